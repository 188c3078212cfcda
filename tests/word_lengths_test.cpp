// Words of each length from 1 to 200 bytes, through the program itself and
// read as it reads them, so that each word is listed from the storage that
// reading gave it.

#include "block_end.h"
#include "expectations.h"
#include "process.h"
#include "transcript.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace testing_words;

TEST(WordLengths, ListsWordsOfEveryLengthFromOneTo200) {
    // In a mixed order, so that each length follows and precedes others.
    std::vector<std::string> words;
    for (std::size_t i = 0; i < 200; ++i) {
        const std::size_t size = i * 73 % 200 + 1;
        words.push_back(patterned(size, i));
    }
    expectCleanRun(runWords(lines(words)), transcript(words));
}

TEST(WordLengths, ListsAWordEndingAroundTheEndOfABlock) {
    // A filler listed before the word puts the word's end, with its
    // separator, from 3 bytes before to 3 bytes past the end of the first
    // block, at lengths around where the copy's pieces change.
    for (std::size_t size :
         {1u, 14u, 15u, 16u, 17u, 31u, 32u, 33u, 47u, 48u, 49u, 64u, 65u, 200u}) {
        for (long past = -3; past <= 3; ++past) {
            SCOPED_TRACE(std::to_string(size) + " bytes, separator ending " + std::to_string(past) +
                         " bytes past the block");
            const std::vector<std::string> words = {
                patterned(size, size),
                patterned(fillerSize(WordSize{size}, PastBlockEnd{past}), 0)};
            expectCleanRun(runWords(lines(words)), transcript(words));
        }
    }
}

} // namespace
