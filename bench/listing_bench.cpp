// printLinkedList in-process, into a stream that keeps nothing, against two
// references that need no stream: its floor, the same walk of the list
// copying the same bytes into blocks, and a plain copy of the finished line.
// The listing and its floor compile to the same loop: a ratio near 1 says
// the stream costs next to nothing. Unaligned, where each loop landed moved
// that ratio between 0.7 and 1.3 on one machine. Times here depend on the
// machine; none has a target.

#include "word_list.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <iostream>
#include <random>
#include <streambuf>
#include <string>
#include <vector>

namespace {

// Standard output that takes every byte and keeps none.
class NullBuffer : public std::streambuf {
  protected:
    int_type overflow(int_type c) override {
        return traits_type::not_eof(c);
    }
    std::streamsize xsputn(const char*, std::streamsize n) override {
        return n;
    }
};

std::vector<std::string> randomWords(std::size_t n) {
    std::mt19937 random(20261220);
    std::uniform_int_distribution<int> length(1, 9), letter('a', 'z');
    std::vector<std::string> words(n);
    for (auto& w : words) {
        for (int i = length(random); i > 0; --i) {
            w += static_cast<char>(letter(random));
        }
    }
    return words;
}

void countBytes(benchmark::State& state, std::size_t perIteration) {
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(perIteration));
}

// The list the program would hold after these words, and the bytes of one
// listing of it.
Word* listOf(const std::vector<std::string>& words, std::size_t& bytes) {
    Word* head = nullptr;
    bytes = 1;
    for (const auto& w : words) {
        insertAtHead(head, w);
        bytes += w.size() + 2;
    }
    return head;
}

void listing(benchmark::State& state) {
    std::size_t bytes = 0;
    Word* head = listOf(randomWords(static_cast<std::size_t>(state.range(0))), bytes);
    NullBuffer null;
    std::streambuf* saved = std::cout.rdbuf(&null);
    for (auto _ : state) {
        printLinkedList(head);
    }
    std::cout.rdbuf(saved);
    deleteLinkedList(head);
    countBytes(state, bytes);
}

// Where the listing hands a block to its stream: a call that takes the block,
// so that every copy into it is made, as the listing makes one.
[[gnu::noinline]] void blockDone(const char* block, std::size_t used) {
    benchmark::DoNotOptimize(block);
    benchmark::DoNotOptimize(used);
}

// printLinkedList with no stream: the same walk and copies, in a frame of its
// own, and a full block started again where the listing would write it.
// What the listing costs beyond this is its stream's and the taking of its
// block from the heap. The block stays on the stack here: where it lives
// changes neither the walk nor the copies, and so the floor stays the least
// they can cost. Aligned as the listing is, so that neither gains from where
// its loop lands.
[[gnu::noinline, gnu::aligned(64)]] void fillBlocks(Word* headArg) {
    constexpr std::size_t blockSize = 1 << 14;
    constexpr std::size_t shortCopy = 16;
    char block[blockSize + shortCopy];
    std::size_t used = 0;
    for (Word* temp = headArg; temp != nullptr; temp = temp->next) {
        const std::string& text = temp->text;
        const std::size_t size = text.size();
        if (used + size + 2 > blockSize) {
            blockDone(block, used);
            used = 0;
        }
        if (size < shortCopy && text.capacity() + 1 >= shortCopy) {
            std::memcpy(block + used, text.data(), shortCopy);
            used += size;
        } else if (size + 2 <= blockSize) {
            std::memcpy(block + used, text.data(), size);
            used += size;
        }
        block[used++] = ',';
        block[used++] = ' ';
    }
    block[used++] = '\n';
    blockDone(block, used);
}

void listingWithoutStream(benchmark::State& state) {
    std::size_t bytes = 0;
    Word* head = listOf(randomWords(static_cast<std::size_t>(state.range(0))), bytes);
    for (auto _ : state) {
        fillBlocks(head);
    }
    deleteLinkedList(head);
    countBytes(state, bytes);
}

void copyOfTheBytes(benchmark::State& state) {
    std::string line;
    for (const auto& w : randomWords(static_cast<std::size_t>(state.range(0)))) {
        line += w + ", ";
    }
    std::string to(line.size(), ' ');
    for (auto _ : state) {
        std::memcpy(to.data(), line.data(), line.size());
        benchmark::DoNotOptimize(to.data());
    }
    countBytes(state, line.size());
}

BENCHMARK(listing)->Arg(100)->Arg(300)->Arg(1000)->Arg(10000);
BENCHMARK(listingWithoutStream)->Arg(100)->Arg(300)->Arg(1000)->Arg(10000);
BENCHMARK(copyOfTheBytes)->Arg(1000)->Arg(10000);

} // namespace

BENCHMARK_MAIN();
