// Preloaded into the program by some tests. On demand, it fails calls that
// the system seldom fails, or watches how the program makes them.
// failing_calls_test.cpp tests each form below.
// WORDS_FAIL holds the names below, separated by blanks:
//   close      closing standard output closes it, then fails with EIO, as on
//              a network file system that finds a lost write only then;
//   close=E    the same with errno E, such as EINTR's number: the
//              descriptor is gone all the same, as on Linux;
//   read       standard input gives its first read and fails every later one
//              with EIO;
//   interrupt  reads of standard input, writes of standard output and polls
//              fail with EINTR every other time, from the first on, as if a
//              signal came; each of the three is counted apart. A write of
//              two bytes or more that goes through takes half of them,
//              rounded down;
//   nospace=N  the write of standard output that would carry its byte N
//              (from 0) fails with ENOSPC, once, as on a disk that gets
//              space back a moment later: counted in bytes, not calls, so
//              that it fails the same output however it is split into writes;
//   zero       every write of standard output takes no byte and returns 0,
//              and sets errno to EIO, so that a program that reported errno
//              would show that;
//   zero=N     the same for the write that would carry byte N only, once;
//   spin       a read or write of a standard stream that finds it not ready
//              fails with EDEADLK if it is the second to do so since a poll
//              found a standard stream ready, so that a program that
//              retries without waiting stops;
//   pollfail   every poll fails with ENOMEM, as when the kernel can't get
//              the memory for its table;
//   alloc=N    the first malloc of at least N bytes fails with ENOMEM, once,
//              as when the memory of another process is given back a moment
//              later;
//   sized=N,K  the Kth malloc of exactly N bytes (from 1) fails with ENOMEM,
//              once, so that one allocation can be picked among others of
//              its size; sized=N is sized=N,1.

#include <cerrno>
#include <cstdlib>

#include <dlfcn.h>
#include <poll.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

// How WORDS_FAIL names one call: not at all, alone, as "call=N" or as
// "call=N,K".
struct Named {
    bool named = false;
    bool withNumber = false;
    long number = 0;
    long second = 0; // the K of "call=N,K"
};

bool isBlank(char c) {
    return c == ' ' || c == '\t';
}

// Reads the decimal number at `at` into `value`, and returns where it ends.
// It serves named(), and is left unchecked for the same reason.
[[gnu::no_sanitize_address]] const char* readNumber(const char* at, long& value) {
    for (; *at >= '0' && *at <= '9'; ++at) {
        value = value * 10 + (*at - '0');
    }
    return at;
}

// Finds `call` among the blank-separated names of WORDS_FAIL, as a whole
// name: "zero" matches "zero" and "zero=5", never "zeros". It scans the
// string in place and gets no memory: the malloc below calls it. malloc
// runs even in AddressSanitizer's start, before the memory that its checks
// read is set up, so this function is left unchecked.
[[gnu::no_sanitize_address]] Named named(const char* call) {
    Named found;
    const char* at = std::getenv("WORDS_FAIL");
    while (at != nullptr && *at != '\0') {
        if (isBlank(*at)) {
            ++at;
            continue;
        }
        const char* wanted = call;
        while (*wanted != '\0' && *at == *wanted) {
            ++at;
            ++wanted;
        }
        if (*wanted == '\0' && (*at == '\0' || *at == '=' || isBlank(*at))) {
            found.named = true;
            found.withNumber = *at == '=';
            if (found.withNumber) {
                at = readNumber(at + 1, found.number);
                if (*at == ',') {
                    readNumber(at + 1, found.second);
                }
            }
            return found;
        }
        while (*at != '\0' && !isBlank(*at)) {
            ++at;
        }
    }
    return found;
}

bool failing(const char* call) {
    return named(call).named;
}

// Whether this call is one of every other one, counted by `calls`.
bool interrupted(int& calls) {
    if (failing("interrupt") && calls++ % 2 == 0) {
        errno = EINTR;
        return true;
    }
    return false;
}

bool notReadySincePoll = false;

// Under "spin": the result of a read or write, made a failure when it finds
// its descriptor not ready for the second time since a poll found a standard
// stream ready.
long watched(long result) {
    if (result < 0 && errno == EAGAIN && failing("spin")) {
        if (notReadySincePoll) {
            errno = EDEADLK;
        }
        notReadySincePoll = true;
    }
    return result;
}

// Whether a poll found a standard stream ready: input readable, output
// writable, or either hung up or failed.
bool readyForIt(const pollfd& p) {
    const short wanted = p.fd == STDIN_FILENO ? POLLIN : POLLOUT;
    return p.fd >= STDIN_FILENO && p.fd <= STDERR_FILENO &&
           (p.revents & (wanted | POLLHUP | POLLERR | POLLNVAL)) != 0;
}

int readsOfInput = 0;
int readCalls = 0;
int writeCalls = 0;
int pollCalls = 0;
long bytesOfOutput = 0; // written to standard output so far
bool outputFailed = false;
bool allocFailed = false;
long sizedAllocs = 0; // mallocs so far of the size that "sized" names

// Whether this malloc of `size` bytes is one that "alloc" or "sized" fails.
// malloc runs in AddressSanitizer's start too, so this function is left
// unchecked, as named() is. No Named is kept in malloc's own frame, which is
// checked: there it crashed the sanitizer builds as they started.
[[gnu::no_sanitize_address]] bool mallocFails(size_t size) {
    const long least = named("alloc").number;
    if (least > 0 && size >= static_cast<size_t>(least) && !allocFailed) {
        allocFailed = true;
        return true;
    }
    const Named sized = named("sized");
    const long nth = sized.second > 0 ? sized.second : 1;
    return sized.withNumber && size == static_cast<size_t>(sized.number) && ++sizedAllocs == nth;
}

// Whether this write of standard output, of size bytes, is the one that
// carries byte N of "call=N", and no such write has failed yet.
bool carries(const char* call, size_t size) {
    const Named n = named(call);
    return n.withNumber && !outputFailed && n.number >= bytesOfOutput &&
           n.number - bytesOfOutput < static_cast<long>(size);
}

} // namespace

extern "C" ssize_t read(int fd, void* buffer, size_t size) {
    if (fd == STDIN_FILENO) {
        if (failing("read") && readsOfInput++ > 0) {
            errno = EIO;
            return -1;
        }
        if (interrupted(readCalls)) {
            return -1;
        }
        return watched(syscall(SYS_read, fd, buffer, size));
    }
    return syscall(SYS_read, fd, buffer, size);
}

extern "C" ssize_t write(int fd, const void* bytes, size_t size) {
    if (fd == STDERR_FILENO) {
        return watched(syscall(SYS_write, fd, bytes, size));
    }
    if (fd == STDOUT_FILENO) {
        if (carries("nospace", size)) {
            outputFailed = true;
            errno = ENOSPC;
            return -1;
        }
        const Named zero = named("zero");
        if (carries("zero", size) || (zero.named && !zero.withNumber)) {
            outputFailed = true;
            errno = EIO;
            return 0;
        }
        if (interrupted(writeCalls)) {
            return -1;
        }
        if (failing("interrupt")) {
            size = size > 1 ? size / 2 : size;
        }
        const long written = watched(syscall(SYS_write, fd, bytes, size));
        bytesOfOutput += written > 0 ? written : 0;
        return written;
    }
    return syscall(SYS_write, fd, bytes, size);
}

extern "C" int poll(pollfd* fds, nfds_t count, int timeout) {
    using Poll = int (*)(pollfd*, nfds_t, int);
    static const auto next = reinterpret_cast<Poll>(dlsym(RTLD_NEXT, "poll"));
    if (failing("pollfail")) {
        errno = ENOMEM;
        return -1;
    }
    if (interrupted(pollCalls)) {
        return -1;
    }
    const int ready = next(fds, count, timeout);
    for (nfds_t i = 0; ready > 0 && i < count; ++i) {
        if (readyForIt(fds[i])) {
            notReadySincePoll = false;
        }
    }
    return ready;
}

// The real malloc is found with dlsym, not taken as glibc's __libc_malloc:
// under a sanitizer it is the sanitizer's, the only one whose free takes its
// blocks back. dlsym does not call malloc to find a symbol that exists, so
// the lookup does not come back here.
extern "C" void* malloc(size_t size) {
    using Malloc = void* (*)(size_t);
    static Malloc next = nullptr;
    if (next == nullptr) {
        next = reinterpret_cast<Malloc>(dlsym(RTLD_NEXT, "malloc"));
    }
    if (mallocFails(size)) {
        errno = ENOMEM;
        return nullptr;
    }
    return next(size);
}

extern "C" int close(int fd) {
    const long result = syscall(SYS_close, fd);
    if (fd == STDOUT_FILENO && result == 0) {
        const Named failure = named("close");
        if (failure.named) {
            errno = failure.withNumber ? static_cast<int>(failure.number) : EIO;
            return -1;
        }
    }
    return static_cast<int>(result);
}
