// The program at a terminal or behind a held-open pipe: each piece of output
// must be there before the program waits for the next input.

#include "process.h"
#include "transcript.h"

#include <gtest/gtest.h>

#include <string>

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

namespace {

using namespace testing_words;

// A pause long enough for output that is coming to arrive; only used to show
// that nothing more comes while the program waits.
constexpr double kQuiet = 0.2;

TEST(Terminal, EachOutputArrivesBeforeTheProgramWaitsForInput) {
    Pipe in, out;
    TempFile err;
    const int errFd = err.open(O_WRONLY);
    const pid_t pid = spawnWords({in.read(), out.write(), errFd});
    close(errFd);
    in.closeRead();
    out.closeWrite();

    const std::string start = listing({}) + kPrompt;
    EXPECT_EQ(readSome(out.read(), start.size()), start);
    EXPECT_FALSE(readable(out.read(), kQuiet)) << "output beyond the first prompt";

    writeAll(in.write(), "one\n");
    const std::string first = listing({"one"}) + "\n" + kPrompt;
    EXPECT_EQ(readSome(out.read(), first.size()), first);
    EXPECT_FALSE(readable(out.read(), kQuiet));

    writeAll(in.write(), "two three\n");
    const std::string next = listing({"one", "two"}) + "\n" + kPrompt +
                             listing({"one", "two", "three"}) + "\n" + kPrompt;
    EXPECT_EQ(readSome(out.read(), next.size()), next);
    EXPECT_FALSE(readable(out.read(), kQuiet));

    in.closeWrite();
    EXPECT_EQ(readSome(out.read(), 2), "\n") << "the end of input ends the prompt's line";
    const Ending ending = waitFor(pid);
    EXPECT_EQ(ending.exitCode, 0);
    EXPECT_EQ(err.contents(), "");
}

TEST(Terminal, ControlDOnAnEmptyLineEndsTheProgram) {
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

    TempFile err;
    const int errFd = err.open(O_WRONLY);
    const pid_t pid = spawnWords({slave, slave, errFd});
    close(errFd);
    close(slave);

    const std::string start = listing({}) + kPrompt;
    EXPECT_EQ(readSome(master, start.size()), start);

    writeAll(master, "hello world\n");
    const std::string words =
        listing({"hello"}) + "\n" + kPrompt + listing({"hello", "world"}) + "\n" + kPrompt;
    EXPECT_EQ(readSome(master, words.size()), words);
    EXPECT_FALSE(readable(master, kQuiet));

    writeAll(master, "\x04");
    EXPECT_EQ(readSome(master, 1), "\n");
    const Ending ending = waitFor(pid);
    EXPECT_EQ(ending.exitCode, 0);
    EXPECT_EQ(err.contents(), "");
    close(master);
}

} // namespace
