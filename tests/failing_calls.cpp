// Preloaded into the program by some tests to make the system fail calls
// that it seldom fails on demand. WORDS_FAIL names the failures, separated
// by blanks:
//   close      closing standard output reports EIO, as a network file system
//              may when a write is lost only then;
//   read       standard input gives its first read and fails every later one
//              with EIO;
//   interrupt  every other read of standard input and write of standard
//              output fails with EINTR, as if a signal had come, and a write
//              that goes through takes at most half of its bytes.

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <sys/syscall.h>
#include <unistd.h>

namespace {

bool failing(const char* call) {
    const char* which = std::getenv("WORDS_FAIL");
    return which != nullptr && std::strstr(which, call) != nullptr;
}

// Whether this call is one of every other one, counted by `calls`.
bool interrupted(int& calls) {
    if (failing("interrupt") && calls++ % 2 == 0) {
        errno = EINTR;
        return true;
    }
    return false;
}

int readsOfInput = 0;
int readCalls = 0;
int writeCalls = 0;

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
    }
    return syscall(SYS_read, fd, buffer, size);
}

extern "C" ssize_t write(int fd, const void* bytes, size_t size) {
    if (fd == STDOUT_FILENO && failing("interrupt")) {
        if (interrupted(writeCalls)) {
            return -1;
        }
        size = size > 1 ? size / 2 : size;
    }
    return syscall(SYS_write, fd, bytes, size);
}

extern "C" int close(int fd) {
    const long result = syscall(SYS_close, fd);
    if (fd == STDOUT_FILENO && result == 0 && failing("close")) {
        errno = EIO;
        return -1;
    }
    return static_cast<int>(result);
}
