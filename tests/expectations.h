#pragma once

// What the tests that run the program expect of a run as a whole.

#include "process.h"

#include <gtest/gtest.h>

#include <string>

namespace testing_words {

// The end of a normal run whose output the test reads itself: nothing on
// standard error, status 0.
inline void expectCleanEnd(const Result& r) {
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.ending.exitCode, 0);
    EXPECT_EQ(r.ending.signal, 0);
}

// A normal run: exactly this output, nothing on standard error, status 0.
inline void expectCleanRun(const Result& r, const std::string& expectedOut) {
    EXPECT_EQ(r.out, expectedOut);
    expectCleanEnd(r);
}

// How a failed run must look: exactly this output, one line on standard
// error, and status 1.
inline void expectFailure(const Result& r, const std::string& expectedOut,
                          const std::string& message) {
    EXPECT_EQ(r.out, expectedOut);
    EXPECT_EQ(r.err, "words: " + message + "\n");
    EXPECT_EQ(r.ending.exitCode, 1);
    EXPECT_EQ(r.ending.signal, 0);
}

} // namespace testing_words
