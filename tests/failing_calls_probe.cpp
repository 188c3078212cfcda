// A probe for the failing-calls library. It makes the calls that its
// arguments name, in order, and reports each call's result on standard
// error, one line a call. Run with the library preloaded, it shows which
// calls a WORDS_FAIL setting fails. It reports through the system call
// itself, which the library does not see. It gets no memory itself except
// in the mallocs it is asked for. libstdc++ gets memory through malloc as it
// loads, before the first call: the test's sizes stay clear of it.
//   malloc=N  gets N bytes and frees them: "ok", or "null" and errno;
//   read=N    reads up to N bytes of standard input;
//   write=N   writes N bytes, up to 4 KiB, to standard output;
//   poll=FD   asks, without waiting, whether standard input (FD 0) can be
//             read, or standard output (FD 1) or error (FD 2) written;
//   close     closes standard output.
// A read, write, poll or close gives its result, and errno after it when
// the result is -1, or 0 from a write.

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <cstring>

#include <poll.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

// A line put together in place, with no memory got for it.
class Line {
  public:
    void add(const char* text) {
        while (*text != '\0' && size_ < sizeof bytes_) {
            bytes_[size_++] = *text++;
        }
    }
    void add(long number) {
        if (number < 0) {
            add("-");
            number = -number;
        }
        char digits[24];
        std::size_t count = 0;
        do {
            digits[count++] = static_cast<char>('0' + number % 10);
            number /= 10;
        } while (number > 0);
        while (count > 0 && size_ < sizeof bytes_) {
            bytes_[size_++] = digits[--count];
        }
    }
    void addErrno(int error) {
        const char* name = nullptr;
        switch (error) {
        case EAGAIN:
            name = "EAGAIN";
            break;
        case EBADF:
            name = "EBADF";
            break;
        case EDEADLK:
            name = "EDEADLK";
            break;
        case EINTR:
            name = "EINTR";
            break;
        case EIO:
            name = "EIO";
            break;
        case ENOMEM:
            name = "ENOMEM";
            break;
        case ENOSPC:
            name = "ENOSPC";
            break;
        default:
            break;
        }
        add(" ");
        if (name != nullptr) {
            add(name);
        } else {
            add(static_cast<long>(error));
        }
    }
    void report() {
        add("\n");
        syscall(SYS_write, STDERR_FILENO, bytes_, size_);
    }

  private:
    char bytes_[128];
    std::size_t size_ = 0;
};

// The number after "name=" if `call` is that, else -1.
long argument(const char* call, const char* name) {
    const std::size_t length = std::strlen(name);
    if (std::strncmp(call, name, length) != 0 || call[length] != '=') {
        return -1;
    }
    return std::strtol(call + length + 1, nullptr, 10);
}

// The bytes that writes take.
char bytes[1 << 12];

std::size_t sizeFor(long size) {
    return std::min(static_cast<std::size_t>(size), sizeof bytes);
}

// Makes a read, write, poll or close and gives its result; sets known to
// false for a call it does not know.
long makeCall(const char* call, bool& known) {
    if (const long size = argument(call, "read"); size >= 0) {
        return read(STDIN_FILENO, bytes, sizeFor(size));
    }
    if (const long size = argument(call, "write"); size >= 0) {
        return write(STDOUT_FILENO, bytes, sizeFor(size));
    }
    if (const long fd = argument(call, "poll"); fd >= 0) {
        pollfd p{static_cast<int>(fd), static_cast<short>(fd == STDIN_FILENO ? POLLIN : POLLOUT),
                 0};
        return poll(&p, 1, 0);
    }
    known = std::strcmp(call, "close") == 0;
    return known ? close(STDOUT_FILENO) : 0;
}

} // namespace

int main(int argc, char** argv) {
    std::memset(bytes, 'w', sizeof bytes);
    for (int i = 1; i < argc; ++i) {
        const char* call = argv[i];
        Line line;
        line.add(call);
        line.add(" -> ");
        errno = 0;
        if (const long size = argument(call, "malloc"); size >= 0) {
            void* block = std::malloc(static_cast<std::size_t>(size));
            const int error = errno;
            line.add(block != nullptr ? "ok" : "null");
            if (block == nullptr) {
                line.addErrno(error);
            }
            std::free(block);
            line.report();
            continue;
        }
        bool known = true;
        const long result = makeCall(call, known);
        const int error = errno;
        if (!known) {
            line.add("unknown call");
            line.report();
            return 2;
        }
        line.add(result);
        if (result == -1 || (result == 0 && argument(call, "write") >= 0)) {
            line.addErrno(error);
        }
        line.report();
    }
    return 0;
}
