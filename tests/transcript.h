#pragma once

// An independent model of what the program writes: the tests build their
// expected output from it instead of from the program's own code.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace testing_words {

inline const std::string kPrompt = "What word would you like to insert? ";

// The six bytes that separate words: space, tab, line feed, vertical tab,
// form feed and carriage return.
inline constexpr std::string_view kWhitespace = " \t\n\v\f\r";

inline bool isSpace(char c) {
    return kWhitespace.find(c) != std::string_view::npos;
}

// The words of input, in the order they were typed.
inline std::vector<std::string> splitWords(const std::string& input) {
    std::vector<std::string> words;
    std::string word;
    bool inWord = false;
    for (char c : input) {
        if (isSpace(c)) {
            if (inWord) {
                words.push_back(word);
                word.clear();
            }
            inWord = false;
        } else {
            word += c;
            inWord = true;
        }
    }
    if (inWord) {
        words.push_back(word);
    }
    return words;
}

// Input that types these words, one a line.
inline std::string lines(const std::vector<std::string>& words) {
    std::string input;
    for (const auto& word : words) {
        input += word + "\n";
    }
    return input;
}

// `count` words: prefix0, prefix1, and so on. All differ, so that a word
// lost, repeated or out of order shows.
inline std::vector<std::string> numbered(std::size_t count, const std::string& prefix = "w") {
    std::vector<std::string> words;
    for (std::size_t i = 0; i < count; ++i) {
        words.push_back(prefix + std::to_string(i));
    }
    return words;
}

// A word of this many bytes in which any 94 bytes in a row all differ, so
// that a piece of it copied from or to the wrong place shows. No blanks: it
// reads back as one word.
inline std::string patterned(std::size_t size, std::size_t seed) {
    std::string word(size, ' ');
    for (std::size_t i = 0; i < size; ++i) {
        word[i] = static_cast<char>('!' + (i + seed) % 94);
    }
    return word;
}

// The listing line of a list whose words were inserted in this order.
inline std::string listing(const std::vector<std::string>& inserted) {
    if (inserted.empty()) {
        return "(empty)\n";
    }
    std::string line;
    for (auto it = inserted.rbegin(); it != inserted.rend(); ++it) {
        line += *it + ", ";
    }
    return line + "\n";
}

// The whole standard output of a run that reads these words and then meets
// the end of its input.
inline std::string transcript(const std::vector<std::string>& words) {
    std::string out = listing({});
    std::vector<std::string> inserted;
    for (const auto& word : words) {
        inserted.push_back(word);
        out += kPrompt + listing(inserted) + "\n";
    }
    return out + kPrompt + "\n";
}

} // namespace testing_words
