// The program in bad surroundings: inputs that can't be read, outputs that
// can't be written, too little memory, and the signals a filter meets.

#include "process.h"
#include "transcript.h"

#include <gtest/gtest.h>

#include <csignal>
#include <string>

#include <fcntl.h>
#include <unistd.h>

namespace {

using namespace testing_words;

// How a failed run must look: its output ended by a line feed, one line on
// standard error, and status 1.
void expectFailure(const Result& r, const std::string& expectedOut, const std::string& message) {
    EXPECT_EQ(r.out, expectedOut);
    EXPECT_EQ(r.err, "words: " + message + "\n");
    EXPECT_EQ(r.ending.exitCode, 1);
    EXPECT_EQ(r.ending.signal, 0);
}

// Runs the program with standard output `out` (-1: closed) and SIGPIPE
// ignored, on input that never ends: a program that went on reading after a
// failed write would hang.
Result runOnOutput(int out) {
    Pipe in;
    TempFile err;
    const int errFd = err.open(O_WRONLY);
    Launch launch;
    launch.ignoreSigpipe = true;
    const pid_t pid = spawnWords({in.read(), out, errFd}, launch);
    close(errFd);
    Result r;
    r.ending = waitFor(pid, 20);
    r.err = err.contents();
    return r;
}

TEST(FailedRead, EndsTheOutputAndReportsTheReason) {
    const std::string ended = listing({}) + kPrompt + "\n";

    expectFailure(runWordsOn(-1), ended, "read error: Bad file descriptor");

    const int dir = open("/", O_RDONLY | O_DIRECTORY);
    ASSERT_GE(dir, 0);
    expectFailure(runWordsOn(dir), ended, "read error: Is a directory");
    close(dir);
}

TEST(FailedWrite, StopsAtOnceAndReportsTheReason) {
    struct Case {
        const char* name;
        int out;
        std::string message;
    };
    Pipe readerGone;
    readerGone.closeRead();
    const int full = open("/dev/full", O_WRONLY);
    ASSERT_GE(full, 0);
    const Case cases[] = {
        {"full device", full, "write error: No space left on device"},
        {"closed output", -1, "write error: Bad file descriptor"},
        {"broken pipe, SIGPIPE ignored", readerGone.write(), "write error: Broken pipe"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        expectFailure(runOnOutput(c.out), "", c.message);
    }
    close(full);
}

TEST(FailedWrite, ReportedWhenTheReaderGoesAwayMidRun) {
    std::string input;
    for (int i = 0; i < 100000; ++i) {
        input += "word" + std::to_string(i) + "\n";
    }
    TempFile inFile(input);
    for (bool ignoreSigpipe : {false, true}) {
        SCOPED_TRACE(ignoreSigpipe ? "SIGPIPE ignored" : "SIGPIPE as inherited by default");
        const int in = inFile.open(O_RDONLY);
        Pipe out;
        TempFile err;
        const int errFd = err.open(O_WRONLY);
        Launch launch;
        launch.ignoreSigpipe = ignoreSigpipe;
        const pid_t pid = spawnWords({in, out.write(), errFd}, launch);
        close(in);
        close(errFd);
        out.closeWrite();

        // Take some listings, then go away as a pager or `head` would.
        const std::string start = listing({}) + kPrompt + listing({"word0"});
        EXPECT_EQ(readSome(out.read(), start.size()), start);
        out.closeRead();

        // Left running, the rest of this input would take hours to list.
        const Ending ending = waitFor(pid);
        if (ignoreSigpipe) {
            EXPECT_EQ(ending.exitCode, 1);
            EXPECT_EQ(err.contents(), "words: write error: Broken pipe\n");
        } else {
            EXPECT_EQ(ending.signal, SIGPIPE);
            EXPECT_EQ(err.contents(), "");
        }
    }
}

TEST(FailedWrite, ExitStatusTellsWhenStandardErrorIsClosedToo) {
    Pipe in;
    Launch launch;
    launch.ignoreSigpipe = true;
    const pid_t pid = spawnWords({in.read(), -1, -1}, launch);
    const Ending ending = waitFor(pid);
    EXPECT_EQ(ending.exitCode, 1);
}

TEST(ExhaustedMemory, ReportedAfterTheListingsAlreadyMade) {
    if (!addressSpaceCanBeLimited()) {
        GTEST_SKIP() << "an address-space limit needs the program to run on its own";
    }
    // A word larger than the whole address space allowed, after a few normal
    // words; the test feeds it until the program stops reading.
    std::signal(SIGPIPE, SIG_IGN);
    Pipe in;
    TempFile out, err;
    const int outFd = out.open(O_WRONLY);
    const int errFd = err.open(O_WRONLY);
    Launch launch;
    launch.addressSpaceLimit = 64L << 20;
    const pid_t pid = spawnWords({in.read(), outFd, errFd}, launch);
    close(outFd);
    close(errFd);
    in.closeRead();

    writeAll(in.write(), "one two\nthree\n");
    const std::string chunk(1 << 16, 'x');
    std::size_t fed = 0;
    while (fed < (1u << 30) && write(in.write(), chunk.data(), chunk.size()) > 0) {
        fed += chunk.size();
    }
    in.closeWrite();
    std::signal(SIGPIPE, SIG_DFL);

    const Ending ending = waitFor(pid);
    EXPECT_EQ(ending.exitCode, 1);
    EXPECT_EQ(ending.signal, 0);
    const std::string expected = transcript({"one", "two", "three"});
    EXPECT_EQ(out.contents(), expected);
    EXPECT_EQ(err.contents(), "words: out of memory\n");
}

TEST(Signals, InterruptEndsTheProgram) {
    Pipe in, out;
    const pid_t pid = spawnWords({in.read(), out.write(), -1});
    out.closeWrite();
    const std::string start = listing({}) + kPrompt;
    EXPECT_EQ(readSome(out.read(), start.size()), start);
    kill(pid, SIGINT);
    EXPECT_EQ(waitFor(pid).signal, SIGINT);
}

} // namespace
