#pragma once

// Runs the words program as a child process, for tests that look at it from
// outside: its bytes on standard output and error, and how it ended.

#include <map>
#include <memory>
#include <string>
#include <vector>

#include <sys/types.h>

namespace testing_words {

// How a child ended: exitCode for a normal exit, otherwise the signal.
struct Ending {
    int exitCode = -1;
    int signal = 0;
};

struct Launch {
    std::vector<std::string> args; // after the program's name
    std::vector<std::string> env;  // NAME=VALUE, each in place of an inherited NAME
    bool ignoreSigpipe = false;
    bool ignoreSigxfsz = false;
    // Resource limits (RLIMIT_AS, RLIMIT_STACK, ...) in bytes, each set as
    // both the soft and the hard limit. Output files are limited to 1 GiB
    // unless RLIMIT_FSIZE is set here.
    std::map<int, long> limits;
    // Runs this program instead of the one under test. It runs on its own,
    // unless wrapped is set: then it runs under WORDS_WRAPPER, as the program
    // under test always does.
    std::string program;
    bool wrapped = false;
    // Preloads the failing-calls library, which fails the calls named here
    // (see failing_calls.cpp); empty means none. The library is
    // WORDS_FAILING_CALLS if set, else the one built here: a program built
    // for another machine needs one built alike.
    std::string failCalls;
};

// The program under test: WORDS_PROGRAM if set, else the one built here.
std::string programUnderTest();

// The failing-calls probe (failing_calls_probe.cpp): WORDS_PROBE if set, else
// the one built here. It is built and run like the program under test.
std::string probeUnderTest();

// A temporary file holding bytes, removed when the object goes.
class TempFile {
  public:
    explicit TempFile(const std::string& bytes = "");
    ~TempFile();
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;

    const std::string& path() const {
        return path_;
    }
    std::string contents() const;
    // A new descriptor on the file, opened with these open(2) flags.
    int open(int flags) const;

  private:
    std::string path_;
};

// A channel between the test and the program: a pipe, or a pair of connected
// sockets used as one. readEnd() and writeEnd() are its descriptors. Its ends
// close when it is destroyed, or earlier through closeRead() and closeWrite().
// A records socket keeps each write a record of its own.
class Channel {
  public:
    enum class Kind { pipe, socket, records };
    explicit Channel(Kind kind = Kind::pipe);
    ~Channel();
    Channel(const Channel&) = delete;
    Channel& operator=(const Channel&) = delete;

    int readEnd() const {
        return fds_[0];
    }
    int writeEnd() const {
        return fds_[1];
    }
    void closeRead() {
        closeEnd(0);
    }
    void closeWrite() {
        closeEnd(1);
    }

  private:
    void closeEnd(int end);

    int fds_[2] = {-1, -1};
};

// What the program gets as one of its standard streams.
class Stream {
  public:
    // No descriptor: the program finds the stream closed.
    static Stream closed() {
        return Stream(Kind::closed);
    }
    // For standard output or error only: a file of the run's own, whose bytes
    // the run's Result holds.
    static Stream collected() {
        return Stream(Kind::collected);
    }
    // A descriptor of the test's, which the test keeps and closes itself.
    static Stream fd(int descriptor);
    // The end of the channel that faces the program. The test's copy of that
    // end is closed once the program has started, so that the channel ends
    // with the program. Not explicit, so that a test can pass a Channel where a Stream
    // is asked for.
    Stream(Channel& channel) : kind_(Kind::channel), channel_(&channel) {}

  private:
    friend class Program;
    enum class Kind { closed, collected, fd, channel };
    explicit Stream(Kind kind) : kind_(kind) {}

    Kind kind_;
    int fd_ = -1;
    Channel* channel_ = nullptr;
};

// The program's standard input, output and error. Output and error are
// collected unless given.
struct Streams {
    Streams(Stream inStream, Stream outStream = Stream::collected(),
            Stream errStream = Stream::collected())
        : in(inStream), out(outStream), err(errStream) {}
    Stream in, out, err;
};

struct Result {
    std::string out;
    std::string err;
    Ending ending;
};

// The program started on the given streams, with the default action for
// every signal the tests use and no signal blocked, whatever the test runner
// inherited. It is waited for, and killed after a timeout, so that a hang
// fails a test instead of stalling it; one still running when the object
// goes is killed.
class Program {
  public:
    explicit Program(Streams streams, const Launch& launch = {});
    ~Program();
    Program(Program&&) noexcept;
    Program(const Program&) = delete;
    Program& operator=(const Program&) = delete;
    Program& operator=(Program&&) = delete;

    pid_t pid() const {
        return pid_;
    }
    // Waits for the end, killing it after timeoutSeconds (then it reads as
    // ended by SIGKILL), and gives the bytes of the streams collected.
    Result finish(double timeoutSeconds = 60);

  private:
    pid_t pid_ = -1;
    bool reaped_ = false;
    std::unique_ptr<TempFile> out_, err_;
};

// Runs the program with input as its whole standard input, a regular file.
Result runWords(const std::string& input, const Launch& launch = {});

// Runs the program once for each launch, up to atOnce runs at the same time,
// and gives their results in the launches' order. Each run's standard input
// is a descriptor of its own on the file at inPath. Its standard output goes
// to outPath or, if that is empty, is collected; its standard error is
// collected.
std::vector<Result> runAll(const std::vector<Launch>& launches, const std::string& inPath,
                           const std::string& outPath = "", std::size_t atOnce = 16);

// Reads from fd until it has gathered `size` bytes, the stream ends, or
// timeoutSeconds pass without enough data.
std::string gatherBytes(int fd, std::size_t size, double timeoutSeconds = 30);

// True when something can be read from fd (data or end) within seconds.
bool readable(int fd, double seconds);

// Writes all of bytes to fd.
void writeAll(int fd, const std::string& bytes);

// Whether the tests can make the program's memory fail: by limits on its
// address space, data size or stack, or by failing a malloc through the
// preloaded library. Not when it runs under a wrapper such as valgrind or
// qemu, nor when it has AddressSanitizer, which reserves shadow memory, widens
// stack frames and brings a malloc of its own. The tests' own build tells
// whether the program has AddressSanitizer: the two are built alike.
bool memoryFailuresCanBeMade();

} // namespace testing_words
