/*
 * Runs a program as a child process with chosen standard streams, environment, signals and limits,
 * and reports how it ended and what it wrote. A Program turns each Stream into a descriptor,
 * spawnChild forks and executes, and finish waits for the end before it reads back the temporary
 * files that collected the output. Descriptors are duplicated into the child by fork, so the
 * parent closes its own copies only after the child has started. runWords and runAll wrap that
 * sequence for whole-file input, while Channel, readable, gatherBytes and writeAll serve tests
 * that talk to a running child. Failed system calls mostly surface as exceptions carrying the
 * errno text.
 */
#include "process.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace testing_words {
namespace {

// Reads errno, so it must be called before another library call can change it.
[[noreturn]] void fail(const std::string& what) {
    throw std::runtime_error(what + ": " + std::strerror(errno));
}

// Splits WORDS_WRAPPER at whitespace only, so quotes do not group words. An unset or blank
// variable gives no words, which means no wrapper.
std::vector<std::string> wrapperWords() {
    std::vector<std::string> words;
    if (const char* wrapper = std::getenv("WORDS_WRAPPER")) {
        std::istringstream in(wrapper);
        for (std::string word; in >> word;) {
            words.push_back(word);
        }
    }
    return words;
}

// The value of the environment variable name, or fallback where it is unset
// or empty.
std::string fromEnvironment(const char* name, const char* fallback) {
    const char* value = std::getenv(name);
    return value != nullptr && *value != '\0' ? value : fallback;
}

// The result points into strings, which must therefore outlive it and stay unchanged.
std::vector<char*> pointers(std::vector<std::string>& strings) {
    std::vector<char*> result;
    for (auto& s : strings) {
        result.push_back(s.data());
    }
    // The exec functions find the end of an argument or environment list by this null pointer.
    result.push_back(nullptr);
    return result;
}

// "WORDS_FAIL=spin" gives "WORDS_FAIL". Without an equals sign, find returns npos and the whole
// string is the name.
std::string nameOf(const std::string& setting) {
    return setting.substr(0, setting.find('='));
}

// The inherited environment with each of settings (NAME=VALUE) in place of
// any inherited value of NAME.
std::vector<std::string> withSettings(const std::vector<std::string>& settings) {
    std::vector<std::string> envp;
    for (char** e = environ; *e != nullptr; ++e) {
        const bool replaced = std::any_of(settings.begin(), settings.end(),
                                          [&](const auto& s) { return nameOf(s) == nameOf(*e); });
        if (!replaced) {
            envp.emplace_back(*e);
        }
    }
    // Only inherited entries are filtered: two settings with the same name would both be kept.
    envp.insert(envp.end(), settings.begin(), settings.end());
    return envp;
}

// Among the descriptors handed to the child: leave this stream closed.
constexpr int kClosed = -1;

int openFile(const std::string& path, int flags) {
    const int fd = ::open(path.c_str(), flags);
    if (fd < 0) {
        fail("open " + path);
    }
    return fd;
}

// In the child: put fd at target, or close target.
void place(int fd, int target) {
    if (fd == kClosed) {
        close(target);
    } else {
        dup2(fd, target);
    }
}

// Starts the program, or launch.program, with these descriptors (or kClosed)
// as its standard streams; the caller keeps its own copies.
pid_t spawnChild(const int (&fds)[3], const Launch& launch) {
    std::vector<std::string> argv;
    if (launch.program.empty() || launch.wrapped) {
        argv = wrapperWords();
    }
    // With WORDS_WRAPPER set to "valgrind -q", argv becomes valgrind, -q, the program, then its
    // arguments, so the wrapper is what gets executed.
    argv.push_back(launch.program.empty() ? programUnderTest() : launch.program);
    argv.insert(argv.end(), launch.args.begin(), launch.args.end());
    std::vector<std::string> env = launch.env;
    if (!launch.failCalls.empty()) {
        env.push_back("LD_PRELOAD=" +
                      fromEnvironment("WORDS_FAILING_CALLS", WORDS_BUILT_FAILING_CALLS));
        env.push_back("WORDS_FAIL=" + launch.failCalls);
        // AddressSanitizer refuses to run unless its runtime is loaded first,
        // so that its own malloc is the one found. The library preloaded here
        // hands each malloc it does not fail on to the sanitizer's malloc, so
        // that check is turned off.
        const char* asan = std::getenv("ASAN_OPTIONS");
        // The inherited options are kept and this one is appended: "detect_leaks=0" becomes
        // "detect_leaks=0:verify_asan_link_order=0".
        env.push_back(std::string("ASAN_OPTIONS=") + (asan != nullptr ? asan : "") +
                      ":verify_asan_link_order=0");
    }
    // The strings and pointer arrays are all built before the fork, so the child has nothing left
    // to assemble before it executes. argv and envp must not change after their pointers are
    // taken.
    std::vector<std::string> envp = withSettings(env);
    std::vector<char*> argPointers = pointers(argv);
    std::vector<char*> envPointers = pointers(envp);

    const pid_t pid = fork();
    if (pid < 0) {
        fail("fork");
    }
    if (pid == 0) {
        // Move the descriptors above the standard ones first, so that placing
        // one can't clobber another.
        int moved[3];
        for (int i = 0; i < 3; ++i) {
            // F_DUPFD picks the lowest free descriptor that is at least 10, so no copy can land on
            // 0, 1 or 2. These copies are closed by the loop below.
            moved[i] = fds[i] == kClosed ? kClosed : fcntl(fds[i], F_DUPFD, 10);
        }
        for (int i = 0; i < 3; ++i) {
            place(moved[i], i);
        }
        // This also closes the test's ends of any channels. If the child kept the write end of its
        // own input pipe, it would never see the end of that input.
        for (int fd = 3; fd < 1024; ++fd) {
            close(fd);
        }
        // A runner started in the background by a shell script ignores
        // SIGINT, and its children would inherit that.
        for (int s : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
            std::signal(s, SIG_DFL);
        }
        // An ignored signal stays ignored across exec, so the choice made here reaches the
        // program.
        std::signal(SIGPIPE, launch.ignoreSigpipe ? SIG_IGN : SIG_DFL);
        std::signal(SIGXFSZ, launch.ignoreSigxfsz ? SIG_IGN : SIG_DFL);
        sigset_t none;
        sigemptyset(&none);
        // The signal mask also survives exec, so a signal blocked in the runner would otherwise
        // stay blocked in the program.
        sigprocmask(SIG_SETMASK, &none, nullptr);
        // A program that runs away is stopped by SIGXFSZ at 1 GiB of output
        // instead of filling the disk before its time is up; no test writes
        // near that much.
        const rlimit runaway{rlim_t{1} << 30, rlim_t{1} << 30};
        setrlimit(RLIMIT_FSIZE, &runaway);
        // Applied after the default above, so that a smaller RLIMIT_FSIZE given by the launch
        // takes its place.
        for (const auto& [resource, bytes] : launch.limits) {
            const rlimit both{static_cast<rlim_t>(bytes), static_cast<rlim_t>(bytes)};
            setrlimit(resource, &both);
        }
        execvpe(argPointers[0], argPointers.data(), envPointers.data());
        // Reached only when exec fails. _exit skips the runner's exit handlers and buffered
        // output, which the child holds copies of; the test sees exit code 127.
        _exit(127);
    }
    return pid;
}

// Waits for the child; a child still running after timeoutSeconds is killed
// and reported as ended by SIGKILL.
Ending waitFor(pid_t pid, double timeoutSeconds) {
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::duration<double>(timeoutSeconds);
    int status = 0;
    for (;;) {
        // WNOHANG makes this return 0 while the child still runs, so the loop can check the
        // deadline between polls a millisecond apart.
        const pid_t done = waitpid(pid, &status, WNOHANG);
        if (done == pid) {
            break;
        }
        if (done < 0) {
            fail("waitpid");
        }
        if (Clock::now() > deadline) {
            kill(pid, SIGKILL);
            // Blocks until the killed child is reaped, which also fills in status. If the child
            // ended by itself just before the kill, status holds that ending instead.
            waitpid(pid, &status, 0);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    Ending ending;
    if (WIFEXITED(status)) {
        ending.exitCode = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
        ending.signal = WTERMSIG(status);
    }
    return ending;
}

} // namespace

bool memoryFailuresCanBeMade() {
#if defined(__SANITIZE_ADDRESS__)
    return false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
    return false;
#endif
#endif
    // A wrapper would itself come under the limits and the preloaded library, so any wrapper word
    // rules these tests out.
    return wrapperWords().empty();
}

std::string programUnderTest() {
    return fromEnvironment("WORDS_PROGRAM", WORDS_BUILT_PROGRAM);
}

std::string probeUnderTest() {
    return fromEnvironment("WORDS_PROBE", WORDS_BUILT_PROBE);
}

TempFile::TempFile(const std::string& bytes) {
    std::string pattern = fromEnvironment("TMPDIR", "/tmp") + "/words-test-XXXXXX";
    // mkstemp creates the file and overwrites the X's in pattern, which then holds the real name.
    const int fd = mkstemp(pattern.data());
    if (fd < 0) {
        fail("mkstemp");
    }
    path_ = pattern;
    close(fd);
    // The temporary stream is destroyed at the end of this statement, which flushes the bytes
    // before anyone can open the file.
    std::ofstream(path_, std::ios::binary) << bytes;
}

TempFile::~TempFile() {
    unlink(path_.c_str());
}

int TempFile::open(int flags) const {
    return openFile(path_, flags);
}

std::string TempFile::contents() const {
    // Opens the file anew, so reading starts at its beginning wherever other descriptors on it
    // stand.
    std::ifstream in(path_, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

Stream Stream::fd(int descriptor) {
    // A descriptor of -1 would equal kClosed and quietly give the program a closed stream, so
    // negative values are refused here.
    if (descriptor < 0) {
        throw std::logic_error("a stream given as a descriptor that is not open");
    }
    Stream stream(Kind::fd);
    stream.fd_ = descriptor;
    return stream;
}

Program::Program(Streams streams, const Launch& launch) {
    // The order matches descriptors 0, 1 and 2, so i serves as both index and stream number.
    const Stream* const all[] = {&streams.in, &streams.out, &streams.err};
    int fds[3];
    for (int i = 0; i < 3; ++i) {
        const Stream& s = *all[i];
        switch (s.kind_) {
        case Stream::Kind::closed:
            fds[i] = kClosed;
            break;
        case Stream::Kind::collected: {
            if (i == STDIN_FILENO) {
                throw std::logic_error("standard input given as collected");
            }
            auto& file = i == STDOUT_FILENO ? out_ : err_;
            file = std::make_unique<TempFile>();
            fds[i] = file->open(O_WRONLY);
            break;
        }
        case Stream::Kind::fd:
            fds[i] = s.fd_;
            break;
        case Stream::Kind::channel:
            fds[i] = i == STDIN_FILENO ? s.channel_->readEnd() : s.channel_->writeEnd();
            if (fds[i] < 0) {
                throw std::logic_error("a channel's end given to the program after it was closed");
            }
            break;
        }
    }
    pid_ = spawnChild(fds, launch);
    // Runs only after the fork, when the child has its own copies. While the parent still held a
    // channel's write end, a reader would never see the stream end. One channel may serve as both
    // output and error, since closing an end twice does nothing.
    for (int i = 0; i < 3; ++i) {
        const Stream& s = *all[i];
        if (s.kind_ == Stream::Kind::channel) {
            i == STDIN_FILENO ? s.channel_->closeRead() : s.channel_->closeWrite();
        } else if (s.kind_ == Stream::Kind::collected) {
            close(fds[i]);
        }
    }
}

Program::Program(Program&& other) noexcept
    : pid_(other.pid_), reaped_(other.reaped_), out_(std::move(other.out_)),
      err_(std::move(other.err_)) {
    // Keeps the moved-from object's destructor from killing the child, for instance when the
    // vector in runAll grows.
    other.pid_ = -1;
}

Program::~Program() {
    // Once the child is reaped its pid may belong to another process, so it must not be signalled
    // again.
    if (pid_ > 0 && !reaped_) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
}

// Call this once: a second wait would find no such child and throw. The files are read only after
// the child has ended; a stream that was not collected gives an empty string.
Result Program::finish(double timeoutSeconds) {
    Result result;
    result.ending = waitFor(pid_, timeoutSeconds);
    reaped_ = true;
    result.out = out_ != nullptr ? out_->contents() : "";
    result.err = err_ != nullptr ? err_->contents() : "";
    return result;
}

std::vector<Result> runAll(const std::vector<Launch>& launches, const std::string& inPath,
                           const std::string& outPath, std::size_t atOnce) {
    std::vector<Result> results;
    // Works in batches: 40 launches with atOnce 16 run as 16, 16 and 8, and a batch starts only
    // when the one before has finished entirely. atOnce must be above zero, or first would never
    // advance.
    for (std::size_t first = 0; first < launches.size(); first += atOnce) {
        std::vector<Program> runs;
        for (std::size_t i = first; i < std::min(first + atOnce, launches.size()); ++i) {
            const int in = openFile(inPath, O_RDONLY);
            if (outPath.empty()) {
                runs.emplace_back(Streams{Stream::fd(in)}, launches[i]);
            } else {
                // Opened without O_CREAT, so outPath must already exist.
                const int out = openFile(outPath, O_WRONLY);
                runs.emplace_back(Streams{Stream::fd(in), Stream::fd(out)}, launches[i]);
                close(out);
            }
            close(in);
        }
        for (auto& run : runs) {
            // Finishing in start order keeps the results in launch order. Each run's timeout
            // starts counting only when its turn comes here.
            results.push_back(run.finish());
        }
    }
    return results;
}

Result runWords(const std::string& input, const Launch& launch) {
    TempFile in(input);
    const int inFd = in.open(O_RDONLY);
    Result result = Program({Stream::fd(inFd)}, launch).finish();
    close(inFd);
    return result;
}

Channel::Channel(Kind kind) {
    const int made =
        kind == Kind::pipe
            ? pipe(fds_)
            : socketpair(AF_UNIX, kind == Kind::socket ? SOCK_STREAM : SOCK_SEQPACKET, 0, fds_);
    if (made != 0) {
        fail(kind == Kind::pipe ? "pipe" : "socketpair");
    }
}

Channel::~Channel() {
    closeRead();
    closeWrite();
}

// The -1 makes a repeated close harmless. Without it, the destructor could close an unrelated
// descriptor that had since received the same number.
void Channel::closeEnd(int end) {
    if (fds_[end] >= 0) {
        close(fds_[end]);
        fds_[end] = -1;
    }
}

bool readable(int fd, double seconds) {
    pollfd p{fd, POLLIN, 0};
    // poll counts whole milliseconds, so 0.2 becomes 200 and anything under 0.001 checks without
    // waiting. A hang-up also counts as readable; a failed or interrupted poll gives false.
    return poll(&p, 1, static_cast<int>(seconds * 1000)) > 0;
}

std::string gatherBytes(int fd, std::size_t size, double timeoutSeconds) {
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::duration<double>(timeoutSeconds);
    std::string got;
    char buffer[4096];
    while (got.size() < size) {
        // One deadline covers the whole gathering, so a slow trickle of bytes does not extend it.
        const double left = std::chrono::duration<double>(deadline - Clock::now()).count();
        if (left <= 0 || !readable(fd, left)) {
            break;
        }
        // Never asks for more than is still wanted, leaving later bytes for the next call: for
        // 5000 bytes it asks for at most 4096, then 904 if all of those came.
        const ssize_t n = read(fd, buffer, std::min(sizeof buffer, size - got.size()));
        if (n <= 0) {
            break; // end, or EIO from a terminal whose other side has gone
        }
        got.append(buffer, static_cast<std::size_t>(n));
    }
    return got;
}

void writeAll(int fd, const std::string& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            fail("write");
        }
        // A write may take only part of the bytes: if 4 of 10 are taken, the next write starts at
        // offset 4 with the remaining 6.
        done += static_cast<std::size_t>(n);
    }
}

} // namespace testing_words
