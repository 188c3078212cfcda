// The reference for the pipe figure: the program's whole output, finished and
// held in memory, written to standard output in blocks of the size the
// listing writes. Not part of the program.
//
//     finished_bytes FILE
//
// The load is not part of that cost: once FILE is in memory, the monotonic
// clock is read and its nanoseconds put on standard error before the first
// write, and the harness times the run from that reading.

#include "word_list.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Writes of the size the listing makes.
constexpr std::size_t blockSize = listingBlock;

bool load(const char* path, std::vector<char>& bytes) {
    const int fd = ::open(path, O_RDONLY);
    if (fd < 0) {
        return false;
    }
    struct stat status = {};
    bool loaded = ::fstat(fd, &status) == 0 && S_ISREG(status.st_mode);
    if (loaded) {
        bytes.resize(static_cast<std::size_t>(status.st_size));
        std::size_t done = 0;
        while (loaded && done < bytes.size()) {
            const ssize_t got = ::read(fd, bytes.data() + done, bytes.size() - done);
            if (got > 0) {
                done += static_cast<std::size_t>(got);
            } else {
                loaded = got < 0 && errno == EINTR;
            }
        }
    }
    ::close(fd);
    return loaded;
}

bool writeAll(const char* bytes, std::size_t size) {
    while (size > 0) {
        const ssize_t put = ::write(STDOUT_FILENO, bytes, size);
        if (put < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        bytes += put;
        size -= static_cast<std::size_t>(put);
    }
    return true;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fputs("usage: finished_bytes FILE\n", stderr);
        return 2;
    }
    std::vector<char> bytes;
    if (!load(argv[1], bytes)) {
        std::fprintf(stderr, "finished_bytes: cannot read %s\n", argv[1]);
        return 1;
    }
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    std::fprintf(stderr, "%lld\n", static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec);
    for (std::size_t done = 0; done < bytes.size(); done += blockSize) {
        if (!writeAll(bytes.data() + done, std::min(blockSize, bytes.size() - done))) {
            std::fprintf(stderr, "finished_bytes: write error: %s\n", std::strerror(errno));
            return 1;
        }
    }
    return 0;
}
