// The program in bad surroundings: inputs that can't be read, outputs that
// can't be written, and the signals a filter meets.

#include "expectations.h"
#include "process.h"
#include "transcript.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

namespace {

using namespace testing_words;

// Runs the program with standard output `out` and SIGPIPE ignored, on input
// that never ends: a program that went on reading after a failed write would
// hang.
Result runOnOutput(Stream out, Launch launch = {}) {
    Channel in;
    launch.ignoreSigpipe = true;
    return Program({in, out}, launch).finish(20);
}

// For each byte of the normal output of a run over words, how many words
// the program must have read to write it; words.size() + 1 for the last
// line feed, which also needs the end of input. This is what the bytes need,
// whatever writes carry them.
std::vector<std::size_t> wordsNeeded(const std::vector<std::string>& words) {
    std::vector<std::size_t> needs(listing({}).size(), 0);
    std::vector<std::string> inserted;
    for (const auto& word : words) {
        needs.insert(needs.end(), kPrompt.size(), inserted.size());
        inserted.push_back(word);
        needs.insert(needs.end(), listing(inserted).size() + 1, inserted.size());
    }
    needs.insert(needs.end(), kPrompt.size(), words.size());
    needs.push_back(words.size() + 1);
    return needs;
}

// Runs the program over words, with standard error a pipe: a file size limit
// would cut a file. The input, a pipe, holds just the words that byte `at` of
// the normal output needs, and ends only if that byte needs the end of input.
// A write that carries the byte can't be made with less, and a program that
// read on after that write failed would wait for ever.
Result runUpTo(std::size_t at, const std::vector<std::string>& words, const Launch& launch) {
    const std::vector<std::size_t> needs = wordsNeeded(words);
    const std::size_t need = at < needs.size() ? needs[at] : words.size() + 1;
    Channel in, err;
    Program program({in, Stream::collected(), err}, launch);
    const auto given = words.begin() + static_cast<std::ptrdiff_t>(std::min(need, words.size()));
    const std::string input = lines({words.begin(), given});
    EXPECT_LT(input.size(), 1u << 16) << "the input must fit in the pipe";
    writeAll(in.writeEnd(), input);
    if (need > words.size()) {
        in.closeWrite();
    }
    Result r = program.finish(10);
    EXPECT_EQ(r.ending.signal, 0) << "killed: still waiting for input?";
    r.err = gatherBytes(err.readEnd(), 1 << 16, 5);
    return r;
}

// Runs the program over words with its output limited to `limit` bytes.
// Checks that exactly the first `limit` bytes were kept and the failure was
// reported, or that the run was normal if the whole output fits.
void expectOutputCutAt(std::size_t limit, const std::vector<std::string>& words) {
    const std::string normal = transcript(words);
    Launch launch;
    launch.limits[RLIMIT_FSIZE] = static_cast<long>(limit);
    launch.ignoreSigxfsz = true;
    const Result r = runUpTo(limit, words, launch);
    if (limit < normal.size()) {
        expectFailure(r, normal.substr(0, limit), "write error: File too large");
    } else {
        expectCleanRun(r, normal);
    }
}

TEST(Failures, AreReportedWithTheSystemsReason) {
    // A failed read ends the prompt's line. A failed write stops the run at
    // once, on input that never ends: a program that read on would hang.
    struct Case {
        const char* name;
        Stream in;
        Stream out;
        std::string expectedOut; // of the output collected
        std::string message;
    };
    const int dir = open("/", O_RDONLY | O_DIRECTORY);
    const int full = open("/dev/full", O_WRONLY);
    ASSERT_GE(dir, 0);
    ASSERT_GE(full, 0);
    Channel endless; // the test keeps its write end open and writes nothing
    Channel readerGone;
    readerGone.closeRead();
    const std::string ended = listing({}) + kPrompt + "\n";
    const Stream neverEnds = Stream::fd(endless.readEnd());
    const Case cases[] = {
        {"closed input", Stream::closed(), Stream::collected(), ended,
         "read error: Bad file descriptor"},
        {"a directory as input", Stream::fd(dir), Stream::collected(), ended,
         "read error: Is a directory"},
        {"full device", neverEnds, Stream::fd(full), "", "write error: No space left on device"},
        {"closed output", neverEnds, Stream::closed(), "", "write error: Bad file descriptor"},
        {"broken pipe, SIGPIPE ignored", neverEnds, Stream::fd(readerGone.writeEnd()), "",
         "write error: Broken pipe"},
    };
    Launch launch;
    launch.ignoreSigpipe = true;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        expectFailure(Program({c.in, c.out}, launch).finish(20), c.expectedOut, c.message);
    }
    close(dir);
    close(full);
}

TEST(FailedRead, WordCutShortIsNotStored) {
    // The first read gets "one tw"; the next one fails.
    Launch launch;
    launch.failCalls = "read";
    const Result r = runWords("one tw", launch);
    expectFailure(r, transcript({"one"}), "read error: Input/output error");
}

TEST(FailedWrite, KeepsEveryByteBeforeItAndReadsNoFurther) {
    // Every byte of a short run, the last line feed included.
    const std::vector<std::string> words = {"one", "two"};
    const std::size_t size = transcript(words).size();
    for (std::size_t limit = 0; limit <= size && !HasFailure(); ++limit) {
        SCOPED_TRACE("output limited to " + std::to_string(limit) + " bytes");
        expectOutputCutAt(limit, words);
    }
}

TEST(FailedWrite, KeepsEveryByteBeforeItAcrossOutputBlocks) {
    // Listings of up to 60 KB, which take several writes: a limit at and
    // just before each line's end and each prompt's, and a stride through
    // the longest listing.
    std::vector<std::string> words;
    for (char c = 'a'; c < 'a' + 20; ++c) {
        words.push_back(std::string(3000, c));
    }
    const std::string normal = transcript(words);
    std::vector<std::size_t> limits;
    const std::size_t longest = normal.size() - kPrompt.size() - 2 - listing(words).size();
    for (std::size_t at = 1; at < listing(words).size(); at += 4097) {
        limits.push_back(longest + at);
    }
    for (std::size_t at = 0; at < normal.size(); ++at) {
        // Where a line or a prompt ends.
        const std::size_t end = normal[at] == '\n' ? at + 1
                                : normal.compare(at, kPrompt.size(), kPrompt) == 0
                                    ? at + kPrompt.size()
                                    : 0;
        if (end > 0) {
            limits.push_back(end - 1);
            limits.push_back(end);
        }
    }
    for (std::size_t i = 0; i < limits.size() && !HasFailure(); ++i) {
        SCOPED_TRACE("output limited to " + std::to_string(limits[i]) + " bytes");
        expectOutputCutAt(limits[i], words);
    }
}

TEST(FailedWrite, KeepsEveryByteBeforeAWriteThatFailsOnceAndWritesNoneAfter) {
    // Only one write fails; later ones would go through, as on a disk that
    // gets space back. The run must stop at the failed one all the same. The
    // write that fails is the one that carries each byte of the output in
    // turn, whatever else it carries. A write that takes no byte would spin
    // for ever if retried. It leaves errno at EIO, so a program that reported
    // errno there would show it.
    const std::vector<std::string> words = {"one", "two"};
    const std::string normal = transcript(words);
    struct Case {
        std::string failCalls;
        std::size_t at; // the byte that the failing write carries
    };
    std::vector<Case> cases = {{"zero", 0}};
    for (std::size_t at = 0; at < normal.size(); ++at) {
        cases.push_back({"nospace=" + std::to_string(at), at});
        cases.push_back({"zero=" + std::to_string(at), at});
    }
    for (std::size_t i = 0; i < cases.size() && !HasFailure(); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.failCalls);
        Launch launch;
        launch.failCalls = c.failCalls;
        const Result r = runUpTo(c.at, words, launch);
        EXPECT_LE(r.out.size(), c.at) << "written after the failed write";
        expectFailure(r, normal.substr(0, r.out.size()), "write error: No space left on device");
    }
}

TEST(FailedWrite, ReportedWhenClosingTheOutputFails) {
    // The descriptor is gone even when the close was interrupted, and whether
    // its last bytes arrived is not known.
    struct Case {
        std::string failCalls;
        std::string reason;
    };
    const Case cases[] = {
        {"close", "Input/output error"},
        {"close=" + std::to_string(EINTR), "Interrupted system call"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.failCalls);
        Launch launch;
        launch.failCalls = c.failCalls;
        expectFailure(runWords("one two\n", launch), transcript({"one", "two"}),
                      "write error: " + c.reason);
    }
}

TEST(Failures, OnlyTheFirstIsReported) {
    Launch launch;
    launch.failCalls = "read close";
    expectFailure(runWords("one tw", launch), transcript({"one"}),
                  "read error: Input/output error");

    launch.failCalls = "close";
    const int full = open("/dev/full", O_WRONLY);
    ASSERT_GE(full, 0);
    expectFailure(runOnOutput(Stream::fd(full), launch), "",
                  "write error: No space left on device");
    close(full);
}

TEST(Failures, EachIsReportedInOneWrite) {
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
        if (!c.launch.limits.empty() && !memoryFailuresCanBeMade()) {
            continue; // sanitizers and valgrind report exhausted memory their own way
        }
        Channel err(Channel::Kind::records);
        const int in = open(c.in.c_str(), O_RDONLY);
        const int out = open(c.out.c_str(), O_WRONLY);
        ASSERT_GE(in, 0);
        ASSERT_GE(out, 0);
        Program program({Stream::fd(in), Stream::fd(out), err}, c.launch);
        close(in);
        close(out);
        std::vector<std::string> records;
        char record[4096];
        for (ssize_t got = 0; readable(err.readEnd(), 30) &&
                              (got = read(err.readEnd(), record, sizeof record)) > 0;) {
            records.emplace_back(record, static_cast<std::size_t>(got));
        }
        EXPECT_EQ(records, std::vector<std::string>{c.message});
        EXPECT_EQ(program.finish().ending.exitCode, 1);
    }
}

TEST(Timeouts, SetOnABlockingStreamAreReportedAsFailures) {
    // A socket's timeout makes a blocking read or write fail as a
    // non-blocking one does when not ready: it is reported, not waited out, and
    // what was written before stays written. Input: no writer; output: a
    // small buffer and no reader, on words enough to fill it.
    const std::vector<std::string> words = numbered(2000);
    const timeval timeout{0, 300000};
    const int small = 4096;
    for (const bool output : {false, true}) {
        SCOPED_TRACE(output ? "standard output" : "standard input");
        TempFile in(lines(words));
        Channel socket(Channel::Kind::socket);
        const int end = output ? socket.writeEnd() : socket.readEnd();
        const int option = output ? SO_SNDTIMEO : SO_RCVTIMEO;
        ASSERT_EQ(setsockopt(end, SOL_SOCKET, option, &timeout, sizeof timeout), 0);
        ASSERT_EQ(setsockopt(end, SOL_SOCKET, SO_SNDBUF, &small, sizeof small), 0);
        const int inFd = in.open(O_RDONLY);
        Result r = Program(output ? Streams{Stream::fd(inFd), socket} : Streams{socket}).finish(20);
        close(inFd);
        if (output) {
            const std::string normal = transcript(words);
            r.out = gatherBytes(socket.readEnd(), normal.size(), 5);
            ASSERT_LT(r.out.size(), normal.size()) << "the socket took the whole output";
            expectFailure(r, normal.substr(0, r.out.size()),
                          "write error: Resource temporarily unavailable");
        } else {
            expectFailure(r, transcript({}), "read error: Resource temporarily unavailable");
        }
    }
}

TEST(InterruptedCalls, AreRetriedAndShortWritesFinished) {
    // Long words too, so that a listing takes several writes.
    const std::vector<std::string> words = {"one", std::string(40000, 'L'), "two"};
    Launch launch;
    launch.failCalls = "interrupt";
    expectCleanRun(runWords(lines(words), launch), transcript(words));
}

TEST(FailedWrite, ReportedWhenTheReaderGoesAwayMidRun) {
    TempFile inFile(lines(numbered(100000, "word")));
    for (bool ignoreSigpipe : {false, true}) {
        SCOPED_TRACE(ignoreSigpipe ? "SIGPIPE ignored" : "SIGPIPE as inherited by default");
        const int in = inFile.open(O_RDONLY);
        Channel out;
        Launch launch;
        launch.ignoreSigpipe = ignoreSigpipe;
        Program program({Stream::fd(in), out}, launch);
        close(in);

        // Take some listings, then go away as a pager or `head` would.
        const std::string start = listing({}) + kPrompt + listing({"word0"});
        EXPECT_EQ(gatherBytes(out.readEnd(), start.size()), start);
        out.closeRead();

        // The rest of this input would take many seconds to list: the program
        // must end at its next write instead.
        const Result r = program.finish();
        if (ignoreSigpipe) {
            EXPECT_EQ(r.ending.exitCode, 1);
            EXPECT_EQ(r.err, "words: write error: Broken pipe\n");
        } else {
            EXPECT_EQ(r.ending.signal, SIGPIPE);
            EXPECT_EQ(r.err, "");
        }
    }
}

TEST(FailedWrite, ExitStatusReportsTheFailureWhenStandardErrorIsClosedToo) {
    Channel in;
    Launch launch;
    launch.ignoreSigpipe = true;
    EXPECT_EQ(Program({in, Stream::closed(), Stream::closed()}, launch).finish().ending.exitCode,
              1);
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
    Channel in, out;
    Program program({in, out, Stream::closed()});
    const std::string start = listing({}) + kPrompt;
    EXPECT_EQ(gatherBytes(out.readEnd(), start.size()), start);
    kill(program.pid(), SIGINT);
    EXPECT_EQ(program.finish().ending.signal, SIGINT);
}

} // namespace
