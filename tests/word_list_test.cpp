#include "block_end.h"
#include "transcript.h"
#include "word_list.h"

#include <gtest/gtest.h>

#include <iostream>
#include <sstream>
#include <streambuf>
#include <string>
#include <vector>

namespace {

using testing_words::fillerSize;
using testing_words::listing;
using testing_words::numbered;
using testing_words::PastBlockEnd;
using testing_words::patterned;
using testing_words::WordSize;

// Stands in for standard output: keeps every byte and where each flush fell.
class RecordingBuffer : public std::streambuf {
  public:
    std::string bytes;
    std::vector<std::size_t> flushes; // bytes.size() at each flush

  protected:
    int_type overflow(int_type c) override {
        if (!traits_type::eq_int_type(c, traits_type::eof())) {
            bytes += traits_type::to_char_type(c);
        }
        return traits_type::not_eof(c);
    }
    std::streamsize xsputn(const char* s, std::streamsize n) override {
        bytes.append(s, static_cast<std::size_t>(n));
        return n;
    }
    int sync() override {
        flushes.push_back(bytes.size());
        return 0;
    }
};

class WordList : public ::testing::Test {
  protected:
    void SetUp() override {
        saved_ = std::cout.rdbuf(&out_);
    }
    void TearDown() override {
        std::cout.rdbuf(saved_);
        clear();
    }

    void clear() {
        deleteLinkedList(head_);
    }

    void insertAll(const std::vector<std::string>& words) {
        for (const auto& word : words) {
            insertAtHead(head_, word);
        }
    }

    // What one printLinkedList call wrote; it must have ended in a flush.
    std::string print() {
        out_.bytes.clear();
        out_.flushes.clear();
        printLinkedList(head_);
        EXPECT_FALSE(out_.flushes.empty());
        if (!out_.flushes.empty()) {
            EXPECT_EQ(out_.flushes.back(), out_.bytes.size()) << "bytes left unflushed";
        }
        return out_.bytes;
    }

    Word* head_ = nullptr;
    RecordingBuffer out_;
    std::streambuf* saved_ = nullptr;
};

TEST_F(WordList, ListsWordsNewestFirstWithASeparatorAfterEach) {
    struct Case {
        const char* name;
        std::vector<std::string> inserted;
        std::string expected;
    };
    const Case cases[] = {
        {"empty list", {}, "(empty)\n"},
        {"one word", {"w"}, "w, \n"},
        {"three words", {"one", "two", "three"}, "three, two, one, \n"},
        {"equal words kept apart", {"same", "other", "same"}, "same, other, same, \n"},
        {"empty word", {""}, ", \n"},
        {"empty words between others", {"", "x", ""}, ", x, , \n"},
        {"utf-8 and high bytes", {"h\xC3\xA9llo", "\x80\xFF"}, "\x80\xFF, h\xC3\xA9llo, \n"},
        {"zero bytes kept",
         {std::string("a\0b", 3), std::string(1, '\0')},
         std::string("\0, a\0b, \n", 9)},
        {"separator-like words", {",", ", ", "(empty)"}, "(empty), , , ,, \n"},
        {"lengths around 16 bytes",
         {"a", std::string(15, 'b'), std::string(16, 'c'), std::string(17, 'd'), ""},
         ", " + std::string(17, 'd') + ", " + std::string(16, 'c') + ", " + std::string(15, 'b') +
             ", a, \n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        clear();
        insertAll(c.inserted);
        EXPECT_EQ(print(), c.expected);
    }
}

TEST_F(WordList, InsertMakesANewHeadAndLeavesEarlierNodesAlone) {
    insertAtHead(head_, "old");
    Word* const old = head_;

    std::string word = "new";
    insertAtHead(head_, word);

    EXPECT_EQ(word, "new") << "the caller's string must stay as it was";
    ASSERT_NE(head_, old);
    EXPECT_EQ(head_->text, "new");
    EXPECT_EQ(head_->next, old);
    EXPECT_EQ(old->text, "old");
    EXPECT_EQ(old->next, nullptr);
}

TEST_F(WordList, PrintingLeavesTheListAsItWas) {
    insertAll({"a", "b"});
    const std::string first = print();
    EXPECT_EQ(print(), first);
    EXPECT_EQ(first, "b, a, \n");
}

TEST_F(WordList, ListsThousandsOfWordsOnOneLine) {
    const std::vector<std::string> words = numbered(5000);
    insertAll(words);
    EXPECT_EQ(print(), listing(words));
}

TEST_F(WordList, ListsLongWordsWhole) {
    // Each word between short ones, so that no split, loss or copy of a long
    // word goes unseen. One of 1 KiB, then sizes around the block a listing
    // is gathered in: up to listingBlock - 2 a word fits it with its
    // separator, and from listingBlock - 1 it is written by itself. Copied
    // into the block, a word of a block and a half would run past its end.
    // Last, words of 64 KiB and 1 MiB.
    constexpr std::size_t block = listingBlock;
    std::vector<std::string> words;
    for (std::size_t size : {std::size_t{1} << 10, block - 3, block - 2, block - 1, block,
                             block + 1, block + block / 2, (std::size_t{1} << 16) - 1,
                             std::size_t{1} << 16, std::size_t{1} << 20}) {
        words.push_back(std::string(size, static_cast<char>('a' + words.size())));
        words.push_back("x");
    }
    insertAll(words);
    EXPECT_EQ(print(), listing(words));
}

TEST_F(WordList, ListsWordsWholeAroundTheBlockSize) {
    // A listing is gathered in blocks. A long word of each length near a
    // block's size, up to lengths that only the block's slack could hold:
    // alone, after a short word, and before short words of the lengths where
    // copying changes. The listing then ends just before, at and just past a
    // block's end, and a short word falls at the very end of a block and of
    // the listing. The sanitizer builds see any write past the block.
    constexpr std::size_t block = listingBlock;
    const std::size_t shortSizes[] = {0, 1, 15, 16, 17};
    for (std::size_t size = block - 40; size <= block + 20; ++size) {
        // Each listing's block likely reuses the memory of the one before,
        // bytes and all. So each list's long word gets a pattern of its own:
        // a copy that stops short leaves the last listing's bytes, which
        // differ, instead of the same ones.
        std::size_t seed = size;
        const auto longWord = [&] { return patterned(size, seed++); };
        std::vector<std::vector<std::string>> lists = {{longWord()}, {longWord(), "x"}};
        for (const std::size_t shortSize : shortSizes) {
            const std::string word = patterned(shortSize, 60);
            lists.push_back({word, longWord()});
            lists.push_back({word, word, longWord(), "x"});
        }
        for (const auto& inserted : lists) {
            SCOPED_TRACE("long word of " + std::to_string(size) + " bytes, list of " +
                         std::to_string(inserted.size()));
            clear();
            insertAll(inserted);
            ASSERT_EQ(print(), listing(inserted));
        }
    }
}

// The same text in the kinds of storage a listing meets: read with >> as the
// program reads, copied to a capacity of about its size, shrunk to fit, and
// cut short in a large allocation. A copy must stop at the storage's end;
// the sanitizer builds see one that reads past it, where the storage is an
// allocation of its own.
std::vector<std::pair<std::string, std::string>> storedKinds(const std::string& text) {
    std::string read;
    std::istringstream in(text);
    in >> read;
    std::string shrunk = read;
    shrunk.shrink_to_fit();
    std::string cut(1000, '#');
    cut.replace(0, text.size(), text);
    cut.resize(text.size());
    std::vector<std::pair<std::string, std::string>> kinds;
    kinds.emplace_back("read with >>", std::move(read));
    kinds.emplace_back("copied", std::string(text.data(), text.size()));
    kinds.emplace_back("shrunk to fit", std::move(shrunk));
    kinds.emplace_back("cut short", std::move(cut));
    return kinds;
}

TEST_F(WordList, CopiesWordsOf0To200BytesInEveryKindOfStorage) {
    // Between neighbours whose bytes differ from its own, so that a copy too
    // short or misplaced changes the line in every build. A copy that reads
    // past the word puts the extra bytes where the separator and the next
    // word then go, or past the line's end: the line stays the same, and only
    // the sanitizer builds see the read, where the storage is an allocation
    // of its own.
    for (std::size_t size = 0; size <= 200; ++size) {
        for (auto& [kind, word] : storedKinds(patterned(size, size))) {
            SCOPED_TRACE(std::to_string(size) + " bytes, " + kind);
            ASSERT_EQ(word, patterned(size, size));
            clear();
            insertAtHead(head_, patterned(3, 50));
            insertAtHead(head_, std::move(word));
            insertAtHead(head_, patterned(40, 70));
            ASSERT_EQ(print(),
                      listing({patterned(3, 50), patterned(size, size), patterned(40, 70)}));
        }
    }
}

TEST_F(WordList, CopiesWordsOf0To200BytesAtTheEndOfABlock) {
    // A filler before the word puts its end with its separator from just
    // before to just past the end of the first block, so that the word
    // is the last in a block, fills it, or starts the next one; the
    // sanitizer builds see a piece that leaves the block.
    for (std::size_t size = 0; size <= 200; ++size) {
        for (long past = -3; past <= 3; ++past) {
            const std::string filler = patterned(fillerSize(WordSize{size}, PastBlockEnd{past}), 0);
            for (auto& [kind, word] : storedKinds(patterned(size, size))) {
                SCOPED_TRACE(std::to_string(size) + " bytes, " + kind + ", separator ending " +
                             std::to_string(past) + " bytes past the block");
                clear();
                insertAtHead(head_, "x");
                insertAtHead(head_, std::move(word));
                insertAtHead(head_, filler);
                ASSERT_EQ(print(), listing({"x", patterned(size, size), filler}));
            }
        }
    }
}

TEST(BlockEnd, FillerSizeEndsTheWordsSeparatorWhereAsked) {
    // The layout that the tests above stand on, found in the model's listing
    // by searching: no patterned word holds a blank, so each ", " there is a
    // separator.
    for (std::size_t size = 0; size <= 200; ++size) {
        for (long past = -3; past <= 3; ++past) {
            SCOPED_TRACE(std::to_string(size) + " bytes, " + std::to_string(past) + " past");
            const std::string filler = patterned(fillerSize(WordSize{size}, PastBlockEnd{past}), 0);
            const std::string line = listing({"x", patterned(size, size), filler});
            const std::size_t first = line.find(", ");
            ASSERT_EQ(first, filler.size());
            const auto secondEnd = static_cast<long>(line.find(", ", first + 2) + 2);
            ASSERT_EQ(secondEnd - static_cast<long>(listingBlock), past);
        }
    }
}

TEST_F(WordList, ListsAShortWordHeldInALargeAllocation) {
    // A string that held a long text and was cut short keeps its storage,
    // and the old bytes after the word in it.
    std::string cut(1000, 'y');
    cut.replace(0, 3, "abc");
    cut.resize(3);
    insertAtHead(head_, "first");
    insertAtHead(head_, std::move(cut));
    insertAtHead(head_, "last");
    ASSERT_GE(head_->next->text.capacity(), 1000u) << "the move should keep the storage";
    EXPECT_EQ(print(), "last, abc, first, \n");
}

TEST_F(WordList, DeletingEmptiesEvenAVeryLongList) {
    // Long enough that releasing node by node recursively would overflow the
    // stack; the leak checks of the sanitizer builds see whether all went.
    for (int i = 0; i < 1000000; ++i) {
        insertAtHead(head_, "w");
    }
    deleteLinkedList(head_);
    EXPECT_EQ(head_, nullptr);
    EXPECT_EQ(print(), "(empty)\n");
}

} // namespace
