/*
 * Runs the program as a whole on chosen standard input and holds its output, standard error and
 * exit status to exact values through expectCleanRun(). The first test spells out its expected
 * bytes by hand, while the later ones build theirs with transcript(), so the first pins the format
 * without that helper.
 */
#include "expectations.h"
#include "process.h"
#include "transcript.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace testing_words;

TEST(EndToEnd, WritesTheListingsOfTwoWordsByteForByte) {
    const std::string prompt = "What word would you like to insert? ";
    // Guards the literal that the expected output is built from: a lost trailing space would give
    // 35, and the test would stop here before running the program.
    ASSERT_EQ(prompt.size(), 36u);
    // clang-format off
    const std::string expected = "(empty)\n" +
                                 prompt + "one, \n" +
                                 "\n" +
                                 prompt + "two, one, \n" +
                                 "\n" +
                                 prompt + "\n";
    // clang-format on
    expectCleanRun(runWords("one\ntwo\n"), expected);
}

TEST(EndToEnd, ReadsTheWordsBetweenWhitespace) {
    struct Case {
        const char* name;
        std::string input;
        std::vector<std::string> words;
    };
    // Two words of 5000 and 5 bytes list as 5009 bytes with their separators, well inside one
    // listingBlock of 20480.
    const std::string longWord(5000, 'L');
    // Input with zero bytes needs its length given: "a\0b \0\n" is 6 bytes, but a string made from
    // the bare literal would end after "a".
    const Case cases[] = {
        {"no input", "", {}},
        {"only whitespace, all six kinds", std::string(kWhitespace) + " \n", {}},
        {"blanks around a word", "   word   \n", {"word"}},
        {"blank lines and tabs between words", "a\n\n\n\tb\t\tc\n", {"a", "b", "c"}},
        {"several words on one line", "one two three\n", {"one", "two", "three"}},
        {"two-byte line ends", "one\r\ntwo\r\n", {"one", "two"}},
        {"vertical tab and form feed split words", "a\vb\fc", {"a", "b", "c"}},
        {"last word without a line feed", "one\ntwo", {"one", "two"}},
        {"words with no special meaning", "quit exit q\n", {"quit", "exit", "q"}},
        {"case kept", "Hello WORLD mIxEd\n", {"Hello", "WORLD", "mIxEd"}},
        {"long word", longWord + "\nshort\n", {longWord, "short"}},
        {"punctuation", "(empty) , ,, \"x\"\n", {"(empty)", ",", ",,", "\"x\""}},
        {"zero bytes", std::string("a\0b \0\n", 6), {std::string("a\0b", 3), std::string(1, '\0')}},
        {"utf-8 and bytes above 0x7f",
         "h\xC3\xA9llo \x85\xA0\xFF\n",
         {"h\xC3\xA9llo", "\x85\xA0\xFF"}},
        {"control bytes other than whitespace",
         "\x01\x1C\x1F\x7F\x1B[0m\n",
         {"\x01\x1C\x1F\x7F\x1B[0m"}},
    };
    for (const auto& c : cases) {
        // The checks sit in a shared helper, so the trace tells which case failed; the remaining
        // cases still run.
        SCOPED_TRACE(c.name);
        expectCleanRun(runWords(c.input), transcript(c.words));
    }
}

TEST(EndToEnd, ListsEveryWordNewestFirst) {
    // Every insert lists all words so far, so 300 words make 300 * 301 / 2 = 45150 listed entries.
    const std::vector<std::string> words = numbered(300);
    expectCleanRun(runWords(lines(words)), transcript(words));
}

TEST(EndToEnd, IgnoresArgumentsAndLocaleSettings) {
    // Unicode counts U+0085 and U+00A0 as white space; in UTF-8 they are the
    // bytes C2 85 and C2 A0. Here they are word bytes whatever the locale,
    // and a locale that is not installed changes nothing either.
    const std::vector<std::vector<std::string>> environments = {
        {"LC_ALL=C.UTF-8", "LANG=C.UTF-8", "POSIXLY_CORRECT=1"},
        {"LC_ALL=xx_XX.UTF-8", "LANG=xx_XX.UTF-8"},
    };
    // The literal is split because b is a hex digit: unsplit, \x85b would be read as one escape.
    const std::string input = "a\xC2\x85"
                              "b \xC2\xA0x\n";
    for (const auto& env : environments) {
        SCOPED_TRACE(env.front());
        Launch launch;
        launch.args = {"--help", "-", "file"};
        launch.env = env;
        expectCleanRun(runWords(input, launch), transcript({"a\xC2\x85"
                                                            "b",
                                                            "\xC2\xA0x"}));
    }
}

} // namespace
