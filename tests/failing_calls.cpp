// Preloaded into the program by some tests to make the system fail calls
// that it seldom fails on demand. WORDS_FAIL names the failure:
//   close  closing standard output reports EIO, as a network file system may
//          when a write is lost only then;
//   read   standard input gives its first read and fails every later one
//          with EIO.

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <sys/syscall.h>
#include <unistd.h>

namespace {

bool failing(const char* call) {
    const char* which = std::getenv("WORDS_FAIL");
    return which != nullptr && std::strcmp(which, call) == 0;
}

int readsOfInput = 0;

} // namespace

extern "C" ssize_t read(int fd, void* buffer, size_t size) {
    if (fd == STDIN_FILENO && failing("read") && readsOfInput++ > 0) {
        errno = EIO;
        return -1;
    }
    return syscall(SYS_read, fd, buffer, size);
}

extern "C" int close(int fd) {
    const long result = syscall(SYS_close, fd);
    if (fd == STDOUT_FILENO && result == 0 && failing("close")) {
        errno = EIO;
        return -1;
    }
    return static_cast<int>(result);
}
