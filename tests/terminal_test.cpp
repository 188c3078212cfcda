// The program at a terminal or behind a held-open pipe: each piece of output
// must be there before the program waits for the next input, and a
// descriptor that is not ready is waited for, not taken for a failure.

#include "expectations.h"
#include "process.h"
#include "transcript.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

namespace {

using namespace testing_words;

// A pause long enough for output that is coming to arrive; only used to show
// that nothing more comes while the program waits.
constexpr double kQuiet = 0.2;

// Runs the program behind held-open pipes and gives it the pieces of input
// one at a time. Each piece goes once the output for all before it has come
// and a pause shows that no more comes: the program is then waiting in a
// read, and the piece ends that wait. inFlags are set on the input, a pipe or
// a socket; the program must leave them as they are.
Result converse(const std::vector<std::string>& pieces, const Launch& launch = {}, int inFlags = 0,
                Channel::Kind inKind = Channel::Kind::pipe) {
    Channel in(inKind), out;
    const int flags = fcntl(in.readEnd(), F_GETFL) | inFlags;
    fcntl(in.readEnd(), F_SETFL, flags);
    const int inFd = dup(in.readEnd()); // to see its flags afterwards
    Program program({in, out}, launch);

    std::string got;
    std::string input;
    for (const auto& piece : pieces) {
        // A word not yet ended by whitespace is not read yet.
        const std::string complete = input.substr(0, input.find_last_of(kWhitespace) + 1);
        const std::string expected = transcript(splitWords(complete));
        const std::size_t waiting = expected.size() - 1; // all but the end's line feed
        got += gatherBytes(out.readEnd(), waiting - got.size());
        EXPECT_EQ(got, expected.substr(0, waiting)) << "before the piece " << piece;
        EXPECT_FALSE(readable(out.readEnd(), kQuiet)) << "output before the piece " << piece;
        writeAll(in.writeEnd(), piece);
        input += piece;
    }
    in.closeWrite();
    got += gatherBytes(out.readEnd(), 1 << 30);
    Result r = program.finish();
    r.out = got;
    EXPECT_EQ(fcntl(inFd, F_GETFL), flags) << "the input's flags were changed";
    close(inFd);
    return r;
}

TEST(Interactive, EachOutputArrivesBeforeTheProgramWaitsForInput) {
    // Each prompt and listing, and nothing more, before each read; several
    // words on one line, and the end of input ends the prompt's line.
    expectCleanRun(converse({"one\n", "two three\n"}), transcript({"one", "two", "three"}));
}

TEST(Interactive, EveryReadTakesItsFirstByteWhateverItIs) {
    // As a plain char, a byte 0xFF is -1, which a careless read takes for the
    // end of input: here it starts the input, a read at a word's start and a
    // read in a word's middle.
    const Result r = converse({"\xFF"
                               "a\n",
                               "\xFF\xFF b", "\xFF\n", "\xFF"});
    expectCleanRun(r, transcript({"\xFF"
                                  "a",
                                  "\xFF\xFF", "b\xFF", "\xFF"}));
}

TEST(NonBlocking, InputThatIsNotReadyIsWaitedFor) {
    // The program finds the pipe empty at a word's start and in its middle;
    // a program that tried again at once, without waiting, would fail here.
    // An empty last piece ends the input while the program waits for it.
    struct Case {
        const char* name;
        std::vector<std::string> pieces;
        std::string failCalls;
        Channel::Kind kind = Channel::Kind::pipe;
    };
    const Case cases[] = {
        {"not ready at a word's start and in its middle", {"one\n", "tw", "o three\n"}, "spin"},
        {"ended while the program waits", {"one\n", "tw", ""}, "spin"},
        {"ended while the program waits between words", {"one\n", ""}, "spin"},
        {"interrupted, then not ready", {"one\n", "tw", "o three\n"}, "interrupt spin"},
        // A socket is ready for writing while nothing can be read: only a wait
        // for input, not for either, waits here.
        {"a socket", {"one\n", "tw", "o three\n"}, "spin", Channel::Kind::socket},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Launch launch;
        launch.failCalls = c.failCalls;
        std::string input;
        for (const auto& piece : c.pieces) {
            input += piece;
        }
        const Result r = converse(c.pieces, launch, O_NONBLOCK, c.kind);
        expectCleanRun(r, transcript(splitWords(input)));
    }
}

// Makes fd non-blocking; returns its flags, which the program must leave so.
int makeNonBlocking(int fd) {
    const int flags = fcntl(fd, F_GETFL) | O_NONBLOCK;
    fcntl(fd, F_SETFL, flags);
    return flags;
}

// Makes fd non-blocking and writes to it until it takes no more.
int fill(int fd) {
    const int flags = makeNonBlocking(fd);
    while (write(fd, "f", 1) == 1) {
    }
    return flags;
}

TEST(NonBlocking, OutputThatIsNotReadyIsWaitedFor) {
    // Enough listings to fill the pipe many times over; the reader starts
    // only once the pipe is full.
    const std::vector<std::string> words = numbered(300);
    const std::string expected = transcript(words);
    for (const char* failCalls : {"spin", "interrupt spin"}) {
        SCOPED_TRACE(failCalls);
        TempFile in(lines(words));
        Channel out;
        const int flags = makeNonBlocking(out.writeEnd());
        const int inFd = in.open(O_RDONLY);
        Launch launch;
        launch.failCalls = failCalls;
        Program program({Stream::fd(inFd), Stream::fd(out.writeEnd())}, launch);
        close(inFd);

        // Start reading once the pipe has stopped filling: the program then
        // waits for room.
        int queued = 0;
        for (int before = -1; queued != before;) {
            before = queued;
            std::this_thread::sleep_for(std::chrono::duration<double>(kQuiet));
            ioctl(out.readEnd(), FIONREAD, &queued);
        }
        EXPECT_EQ(gatherBytes(out.readEnd(), expected.size()), expected);
        expectCleanEnd(program.finish());
        EXPECT_EQ(fcntl(out.writeEnd(), F_GETFL), flags) << "the output's flags were changed";
    }
}

TEST(NonBlocking, ErrorOutputThatIsNotReadyIsWaitedFor) {
    // Standard error is full when the failure is reported: the line must come,
    // whole, once the reader drains it.
    struct Case {
        const char* name;
        const char* in;
        std::string failCalls;
        std::string message;
    };
    const Case cases[] = {
        {"read error", "/", "spin", "words: read error: Is a directory\n"},
        {"write error", "/dev/null", "spin close", "words: write error: Input/output error\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const int in = open(c.in, O_RDONLY);
        ASSERT_GE(in, 0);
        Channel out, err;
        const int flags = fill(err.writeEnd());
        Launch launch;
        launch.failCalls = c.failCalls;
        Program program({Stream::fd(in), out, Stream::fd(err.writeEnd())}, launch);
        close(in);

        // Once standard output has been closed, the program reports the failure:
        // give it time to find standard error full.
        EXPECT_EQ(gatherBytes(out.readEnd(), 1 << 20), transcript({}));
        std::this_thread::sleep_for(std::chrono::duration<double>(kQuiet));
        siginfo_t info{};
        waitid(P_PID, static_cast<id_t>(program.pid()), &info, WEXITED | WNOHANG | WNOWAIT);
        EXPECT_EQ(info.si_pid, 0) << "ended without waiting for standard error";

        int queued = 0;
        ioctl(err.readEnd(), FIONREAD, &queued);
        const std::string reported =
            gatherBytes(err.readEnd(), static_cast<std::size_t>(queued) + c.message.size(), 5);
        EXPECT_EQ(reported.substr(static_cast<std::size_t>(queued)), c.message);
        const Ending ending = program.finish().ending;
        EXPECT_EQ(ending.exitCode, 1);
        EXPECT_EQ(ending.signal, 0);
        EXPECT_EQ(fcntl(err.writeEnd(), F_GETFL), flags) << "standard error's flags were changed";
    }
}

TEST(NonBlocking, FailedWaitIsReported) {
    // A poll that fails is reported with its reason, not retried for ever.
    Launch launch;
    launch.failCalls = "pollfail spin";
    const std::string reason = "Cannot allocate memory";
    {
        SCOPED_TRACE("input not ready");
        Channel in;
        makeNonBlocking(in.readEnd());
        const Result r = Program({in}, launch).finish();
        EXPECT_EQ(r.out, listing({}) + kPrompt + "\n");
        EXPECT_EQ(r.err, "words: read error: " + reason + "\n");
        EXPECT_EQ(r.ending.exitCode, 1);
    }
    {
        SCOPED_TRACE("output not ready");
        TempFile in("one\n");
        Channel out;
        fill(out.writeEnd());
        const int inFd = in.open(O_RDONLY);
        const Result r = Program({Stream::fd(inFd), out}, launch).finish(10);
        close(inFd);
        EXPECT_EQ(r.err, "words: write error: " + reason + "\n");
        EXPECT_EQ(r.ending.exitCode, 1);
    }
}

TEST(Interactive, ControlDOnAnEmptyLineEndsTheProgram) {
    const int master = posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    ASSERT_EQ(grantpt(master), 0);
    ASSERT_EQ(unlockpt(master), 0);
    const int slave = open(ptsname(master), O_RDWR | O_NOCTTY);
    ASSERT_GE(slave, 0);
    // Keep the line discipline's editing (Enter, Control-D) but show the
    // program's bytes unchanged: no echo, no line-feed translation.
    termios mode{};
    ASSERT_EQ(tcgetattr(slave, &mode), 0);
    mode.c_lflag |= ICANON;
    mode.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    mode.c_oflag &= ~static_cast<tcflag_t>(OPOST);
    ASSERT_EQ(tcsetattr(slave, TCSANOW, &mode), 0);

    Program program({Stream::fd(slave), Stream::fd(slave)});
    close(slave);

    const std::string start = listing({}) + kPrompt;
    EXPECT_EQ(gatherBytes(master, start.size()), start);

    writeAll(master, "hello world\n");
    const std::string words =
        listing({"hello"}) + "\n" + kPrompt + listing({"hello", "world"}) + "\n" + kPrompt;
    EXPECT_EQ(gatherBytes(master, words.size()), words);
    EXPECT_FALSE(readable(master, kQuiet));

    writeAll(master, "\x04");
    EXPECT_EQ(gatherBytes(master, 1), "\n");
    expectCleanEnd(program.finish());
    close(master);
}

} // namespace
