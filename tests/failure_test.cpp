// The program in bad surroundings: inputs that can't be read, outputs that
// can't be written, and the signals a filter meets.

#include "expectations.h"
#include "process.h"
#include "transcript.h"

#include <gtest/gtest.h>

#include <csignal>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

using namespace testing_words;

// Runs the program with standard output `out` (-1: closed) and SIGPIPE
// ignored, on input that never ends: a program that went on reading after a
// failed write would hang.
Result runOnOutput(int out, Launch launch = {}) {
    Pipe in;
    TempFile err;
    const int errFd = err.open(O_WRONLY);
    launch.ignoreSigpipe = true;
    const pid_t pid = spawnWords({in.read(), out, errFd}, launch);
    close(errFd);
    Result r;
    r.ending = waitFor(pid, 20);
    r.err = err.contents();
    return r;
}

// The normal output of a run in the pieces it is written in, each with what
// the program must have read to write it. A listing of short words is one
// write, and so is each of the other pieces.
struct Piece {
    std::string bytes;
    std::size_t wordsRead;
    bool inputEnded;
};

std::vector<Piece> pieces(const std::vector<std::string>& words) {
    std::vector<Piece> result{{listing({}), 0, false}};
    std::vector<std::string> inserted;
    for (const auto& word : words) {
        result.push_back({kPrompt, inserted.size(), false});
        inserted.push_back(word);
        result.push_back({listing(inserted), inserted.size(), false});
        result.push_back({"\n", inserted.size(), false});
    }
    result.push_back({kPrompt, words.size(), false});
    result.push_back({"\n", words.size(), true});
    return result;
}

// Runs the program over words, its output a file and its standard error a
// pipe (a file size limit would cut a file). The input, a pipe, holds just
// the words the program needs to write `stop` (all for null), and ends only
// if the program needs its end there too: a program that read on after a
// failed write would wait for ever.
Result runUpTo(const Piece* stop, const std::vector<std::string>& words, const Launch& launch) {
    Pipe in, err;
    TempFile out;
    const int outFd = out.open(O_WRONLY);
    const pid_t pid = spawnWords({in.read(), outFd, err.write()}, launch);
    close(outFd);
    in.closeRead();
    err.closeWrite();
    std::string input;
    for (std::size_t i = 0; i < (stop != nullptr ? stop->wordsRead : words.size()); ++i) {
        input += words[i] + "\n";
    }
    EXPECT_LT(input.size(), 1u << 16) << "the input must fit in the pipe";
    writeAll(in.write(), input);
    if (stop == nullptr || stop->inputEnded) {
        in.closeWrite();
    }
    Result r;
    r.ending = waitFor(pid, 10);
    EXPECT_EQ(r.ending.signal, 0) << "killed: still waiting for input?";
    r.out = out.contents();
    r.err = readSome(err.read(), 1 << 16, 5);
    return r;
}

// Runs the program over words with its output limited to `limit` bytes.
// Checks that exactly the first `limit` bytes were kept and the failure was
// told, or that the run was normal if the whole output fits.
void expectOutputCutAt(std::size_t limit, const std::vector<std::string>& words) {
    std::string whole;
    const std::vector<Piece> all = pieces(words);
    const Piece* failing = nullptr;
    for (const auto& piece : all) {
        if (failing == nullptr && whole.size() + piece.bytes.size() > limit) {
            failing = &piece;
        }
        whole += piece.bytes;
    }
    Launch launch;
    launch.limits[RLIMIT_FSIZE] = static_cast<long>(limit);
    launch.ignoreSigxfsz = true;
    const Result r = runUpTo(failing, words, launch);
    EXPECT_EQ(r.out, whole.substr(0, limit));
    if (failing != nullptr) {
        EXPECT_EQ(r.err, "words: write error: File too large\n");
        EXPECT_EQ(r.ending.exitCode, 1);
    } else {
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.ending.exitCode, 0);
    }
}

TEST(FailedRead, EndsTheOutputAndReportsTheReason) {
    const std::string ended = listing({}) + kPrompt + "\n";

    expectFailure(runWordsOn(-1), ended, "read error: Bad file descriptor");

    const int dir = open("/", O_RDONLY | O_DIRECTORY);
    ASSERT_GE(dir, 0);
    expectFailure(runWordsOn(dir), ended, "read error: Is a directory");
    close(dir);
}

TEST(FailedRead, WordCutShortIsNotStored) {
    // The first read gets "one tw"; the next one fails.
    Launch launch;
    launch.failCalls = "read";
    const Result r = runWords("one tw", launch);
    expectFailure(r, transcript({"one"}), "read error: Input/output error");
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

TEST(FailedWrite, KeepsEveryByteBeforeItAndReadsNoFurther) {
    // Every byte of a short run, the last line feed included; a limit in a
    // prompt leaves the input open and empty, so a program that waited for
    // a word after its prompt failed would hang here.
    const std::vector<std::string> words = {"one", "two"};
    const std::size_t size = transcript(words).size();
    for (std::size_t limit = 0; limit <= size && !HasFailure(); ++limit) {
        SCOPED_TRACE("output limited to " + std::to_string(limit) + " bytes");
        expectOutputCutAt(limit, words);
    }
}

TEST(FailedWrite, KeepsEveryByteBeforeItAcrossOutputBlocks) {
    // Listings of up to 60 KB, written in several blocks: a limit at and
    // just before each flush, and a stride through the longest listing.
    std::vector<std::string> words;
    for (char c = 'a'; c < 'a' + 20; ++c) {
        words.push_back(std::string(3000, c));
    }
    std::vector<std::size_t> limits;
    std::size_t end = 0;
    for (const auto& piece : pieces(words)) {
        if (piece.bytes.size() > 50000) {
            for (std::size_t at = 1; at < piece.bytes.size(); at += 4097) {
                limits.push_back(end + at);
            }
        }
        end += piece.bytes.size();
        limits.push_back(end - 1);
        limits.push_back(end);
    }
    for (std::size_t i = 0; i < limits.size() && !HasFailure(); ++i) {
        SCOPED_TRACE("output limited to " + std::to_string(limits[i]) + " bytes");
        expectOutputCutAt(limits[i], words);
    }
}

TEST(FailedWrite, StopsAtAWriteThatFailsOnlyOnce) {
    // Later writes would go through, as on a disk that gets space back: the
    // run must stop at the failed one all the same.
    const std::vector<std::string> words = {"one", "two"};
    const std::vector<Piece> all = pieces(words);
    std::string before;
    for (std::size_t n = 1; n <= all.size() && !HasFailure(); ++n) {
        SCOPED_TRACE("write " + std::to_string(n) + " fails");
        Launch launch;
        launch.failCalls = "nospace=" + std::to_string(n);
        const Result r = runUpTo(&all[n - 1], words, launch);
        expectFailure(r, before, "write error: No space left on device");
        before += all[n - 1].bytes;
    }
}

TEST(FailedWrite, AWriteThatTakesNoByteIsToldAsNoSpace) {
    // Retried, such a write would spin for ever. The library leaves errno at
    // EIO, so a message from a stale errno would show.
    const std::vector<std::string> words = {"one", "two"};
    const std::vector<Piece> all = pieces(words);
    struct Case {
        std::string failCalls;
        std::size_t failing; // the piece whose write takes no byte
    };
    std::vector<Case> cases = {{"zero", 0}};
    for (std::size_t n = 1; n <= all.size(); ++n) {
        cases.push_back({"zero=" + std::to_string(n), n - 1});
    }
    for (std::size_t k = 0; k < cases.size() && !HasFailure(); ++k) {
        const Case& c = cases[k];
        SCOPED_TRACE(c.failCalls);
        std::string before;
        for (std::size_t i = 0; i < c.failing; ++i) {
            before += all[i].bytes;
        }
        Launch launch;
        launch.failCalls = c.failCalls;
        const Result r = runUpTo(&all[c.failing], words, launch);
        expectFailure(r, before, "write error: No space left on device");
    }
}

TEST(FailedWrite, ReportedWhenClosingTheOutputFails) {
    Launch launch;
    launch.failCalls = "close";
    const Result r = runWords("one two\n", launch);
    expectFailure(r, transcript({"one", "two"}), "write error: Input/output error");
}

TEST(Failures, OnlyTheFirstIsTold) {
    Launch launch;
    launch.failCalls = "read close";
    expectFailure(runWords("one tw", launch), transcript({"one"}),
                  "read error: Input/output error");

    launch.failCalls = "close";
    const int full = open("/dev/full", O_WRONLY);
    ASSERT_GE(full, 0);
    expectFailure(runOnOutput(full, launch), "", "write error: No space left on device");
    close(full);
}

TEST(Failures, EachIsToldInOneWrite) {
    // Standard error is a socket that keeps each write a record of its own,
    // so a line written in pieces shows as several records. Several programs
    // sharing one standard error would mangle such lines.
    struct Case {
        const char* name;
        std::string in;
        std::string out;
        std::string message;
        Launch launch;
    };
    Launch tightMemory;
    tightMemory.limits[RLIMIT_AS] = 64L << 20; // for a word that never ends
    const Case cases[] = {
        {"read error", "/", "/dev/null", "words: read error: Is a directory\n", {}},
        {"write error",
         "/dev/null",
         "/dev/full",
         "words: write error: No space left on device\n",
         {}},
        {"out of memory", "/dev/zero", "/dev/null", "words: out of memory\n", tightMemory},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (!c.launch.limits.empty() && !memoryCanBeLimited()) {
            continue; // sanitizers and valgrind tell exhausted memory their own way
        }
        int err[2] = {-1, -1};
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_SEQPACKET, 0, err), 0);
        const int in = open(c.in.c_str(), O_RDONLY);
        const int out = open(c.out.c_str(), O_WRONLY);
        ASSERT_GE(in, 0);
        ASSERT_GE(out, 0);
        const pid_t pid = spawnWords({in, out, err[1]}, c.launch);
        close(in);
        close(out);
        close(err[1]);
        std::vector<std::string> records;
        char record[4096];
        for (ssize_t got = 0;
             readable(err[0], 30) && (got = read(err[0], record, sizeof record)) > 0;) {
            records.emplace_back(record, static_cast<std::size_t>(got));
        }
        close(err[0]);
        EXPECT_EQ(records, std::vector<std::string>{c.message});
        EXPECT_EQ(waitFor(pid).exitCode, 1);
    }
}

TEST(InterruptedCalls, AreRetriedAndShortWritesFinished) {
    // Long words too, so that a listing takes several writes.
    const std::vector<std::string> words = {"one", std::string(40000, 'L'), "two"};
    std::string input;
    for (const auto& word : words) {
        input += word + "\n";
    }
    Launch launch;
    launch.failCalls = "interrupt";
    expectCleanRun(runWords(input, launch), transcript(words));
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

TEST(Signals, FileSizeLimitEndsTheProgramUnderTheDefaultAction) {
    // As for any filter: no message, and what was written before stays.
    Launch launch;
    launch.limits[RLIMIT_FSIZE] = 20;
    const Result r = runWords("one two\n", launch);
    EXPECT_EQ(r.ending.signal, SIGXFSZ);
    EXPECT_EQ(r.out, transcript({"one", "two"}).substr(0, 20));
    EXPECT_EQ(r.err, "");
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
