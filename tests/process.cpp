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

[[noreturn]] void fail(const std::string& what) {
    throw std::runtime_error(what + ": " + std::strerror(errno));
}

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

std::vector<char*> pointers(std::vector<std::string>& strings) {
    std::vector<char*> result;
    for (auto& s : strings) {
        result.push_back(s.data());
    }
    result.push_back(nullptr);
    return result;
}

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
    envp.insert(envp.end(), settings.begin(), settings.end());
    return envp;
}

// In the child: put fd at target, or close target for -1.
void place(int fd, int target) {
    if (fd < 0) {
        close(target);
    } else {
        dup2(fd, target);
    }
}

} // namespace

bool memoryCanBeLimited() {
#if defined(__SANITIZE_ADDRESS__)
    return false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
    return false;
#endif
#endif
    return wrapperWords().empty();
}

std::string programUnderTest() {
    const char* program = std::getenv("WORDS_PROGRAM");
    return program != nullptr && *program != '\0' ? program : WORDS_BUILT_PROGRAM;
}

pid_t spawnWords(const Streams& streams, const Launch& launch) {
    std::vector<std::string> argv;
    if (launch.program.empty()) {
        argv = wrapperWords();
        argv.push_back(programUnderTest());
    } else {
        argv.push_back(launch.program);
    }
    argv.insert(argv.end(), launch.args.begin(), launch.args.end());
    std::vector<std::string> env = launch.env;
    if (!launch.failCalls.empty()) {
        env.push_back("LD_PRELOAD=" WORDS_FAILING_CALLS);
        env.push_back("WORDS_FAIL=" + launch.failCalls);
        // AddressSanitizer wants its runtime loaded first; the library
        // preloaded here only forwards to the system, so let it be.
        const char* asan = std::getenv("ASAN_OPTIONS");
        env.push_back(std::string("ASAN_OPTIONS=") + (asan != nullptr ? asan : "") +
                      ":verify_asan_link_order=0");
    }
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
        const int in = streams.in < 0 ? -1 : fcntl(streams.in, F_DUPFD, 10);
        const int out = streams.out < 0 ? -1 : fcntl(streams.out, F_DUPFD, 10);
        const int err = streams.err < 0 ? -1 : fcntl(streams.err, F_DUPFD, 10);
        place(in, STDIN_FILENO);
        place(out, STDOUT_FILENO);
        place(err, STDERR_FILENO);
        for (int fd = 3; fd < 1024; ++fd) {
            close(fd);
        }
        // A runner started in the background by a shell ignores SIGINT,
        // and its children would inherit that.
        for (int s : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
            std::signal(s, SIG_DFL);
        }
        std::signal(SIGPIPE, launch.ignoreSigpipe ? SIG_IGN : SIG_DFL);
        std::signal(SIGXFSZ, launch.ignoreSigxfsz ? SIG_IGN : SIG_DFL);
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        // A program that runs away is stopped by SIGXFSZ at 1 GiB of output
        // instead of filling the disk before its time is up; no test writes
        // near that much.
        const rlimit runaway{rlim_t{1} << 30, rlim_t{1} << 30};
        setrlimit(RLIMIT_FSIZE, &runaway);
        for (const auto& [resource, bytes] : launch.limits) {
            const rlimit both{static_cast<rlim_t>(bytes), static_cast<rlim_t>(bytes)};
            setrlimit(resource, &both);
        }
        execvpe(argPointers[0], argPointers.data(), envPointers.data());
        _exit(127);
    }
    return pid;
}

Ending waitFor(pid_t pid, double timeoutSeconds) {
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::duration<double>(timeoutSeconds);
    int status = 0;
    for (;;) {
        const pid_t done = waitpid(pid, &status, WNOHANG);
        if (done == pid) {
            break;
        }
        if (done < 0) {
            fail("waitpid");
        }
        if (Clock::now() > deadline) {
            kill(pid, SIGKILL);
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

TempFile::TempFile(const std::string& bytes) {
    const char* dir = std::getenv("TMPDIR");
    std::string pattern = std::string(dir != nullptr ? dir : "/tmp") + "/words-test-XXXXXX";
    const int fd = mkstemp(pattern.data());
    if (fd < 0) {
        fail("mkstemp");
    }
    path_ = pattern;
    close(fd);
    std::ofstream(path_, std::ios::binary) << bytes;
}

TempFile::~TempFile() {
    unlink(path_.c_str());
}

int TempFile::open(int flags) const {
    const int fd = ::open(path_.c_str(), flags);
    if (fd < 0) {
        fail("open");
    }
    return fd;
}

std::string TempFile::contents() const {
    std::ifstream in(path_, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

Result runWordsOn(int in, const Launch& launch) {
    TempFile out, err;
    const int outFd = out.open(O_WRONLY);
    const int errFd = err.open(O_WRONLY);
    const pid_t pid = spawnWords({in, outFd, errFd}, launch);
    close(outFd);
    close(errFd);
    Result result;
    result.ending = waitFor(pid);
    result.out = out.contents();
    result.err = err.contents();
    return result;
}

std::vector<Result> runAll(const std::vector<Launch>& launches, const std::string& inPath,
                           const std::string& outPath, std::size_t atOnce) {
    struct Run {
        pid_t pid;
        std::unique_ptr<TempFile> out, err;
    };
    std::vector<Result> results;
    for (std::size_t first = 0; first < launches.size(); first += atOnce) {
        std::vector<Run> runs;
        for (std::size_t i = first; i < std::min(first + atOnce, launches.size()); ++i) {
            Run run{-1, std::make_unique<TempFile>(), std::make_unique<TempFile>()};
            const int in = open(inPath.c_str(), O_RDONLY);
            const int out =
                outPath.empty() ? run.out->open(O_WRONLY) : open(outPath.c_str(), O_WRONLY);
            const int err = run.err->open(O_WRONLY);
            if (in < 0 || out < 0) {
                fail("open");
            }
            run.pid = spawnWords({in, out, err}, launches[i]);
            close(in);
            close(out);
            close(err);
            runs.push_back(std::move(run));
        }
        for (auto& run : runs) {
            Result result;
            result.ending = waitFor(run.pid);
            result.out = run.out->contents();
            result.err = run.err->contents();
            results.push_back(std::move(result));
        }
    }
    return results;
}

Result runWords(const std::string& input, const Launch& launch) {
    TempFile in(input);
    const int inFd = in.open(O_RDONLY);
    Result result = runWordsOn(inFd, launch);
    close(inFd);
    return result;
}

Pipe::Pipe(Kind kind) {
    if ((kind == Kind::pipe ? pipe(fds_) : socketpair(AF_UNIX, SOCK_STREAM, 0, fds_)) != 0) {
        fail("pipe");
    }
}

Pipe::~Pipe() {
    closeRead();
    closeWrite();
}

void Pipe::closeEnd(int end) {
    if (fds_[end] >= 0) {
        close(fds_[end]);
        fds_[end] = -1;
    }
}

bool readable(int fd, double seconds) {
    pollfd p{fd, POLLIN, 0};
    return poll(&p, 1, static_cast<int>(seconds * 1000)) > 0;
}

std::string readSome(int fd, std::size_t size, double timeoutSeconds) {
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::duration<double>(timeoutSeconds);
    std::string got;
    char buffer[4096];
    while (got.size() < size) {
        const double left = std::chrono::duration<double>(deadline - Clock::now()).count();
        if (left <= 0 || !readable(fd, left)) {
            break;
        }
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
        done += static_cast<std::size_t>(n);
    }
}

} // namespace testing_words
