// The stream buffer's reads, writes and waits (see streams.h).

#include "streams.h"

#include <cerrno>
#include <cstddef>
#include <ios>
#include <memory>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

DescriptorStreambuf::DescriptorStreambuf(std::ios& stream, int fd)
    : stream_(stream), saved_(stream.rdbuf(this)), fd_(fd) {}

DescriptorStreambuf::~DescriptorStreambuf() {
    stream_.rdbuf(saved_);
}

void DescriptorStreambuf::close() {
    if (::close(fd_) != 0) {
        keepError();
    }
}

DescriptorStreambuf::int_type DescriptorStreambuf::underflow() {
    // Only the stream that is read gets a buffer. It is on the heap, where a
    // failure to get it is a bad_alloc, reported like any other. On the stack,
    // a stack limit could crash the program instead.
    if (input_ == nullptr) {
        input_ = std::make_unique<char[]>(readSize);
    }
    ssize_t got = 0;
    do {
        got = ::read(fd_, input_.get(), readSize);
    } while (got < 0 && retryWhenReady(POLLIN));
    if (got <= 0) {
        if (got < 0) {
            keepError();
        }
        return traits_type::eof();
    }
    setg(input_.get(), input_.get(), input_.get() + got);
    return traits_type::to_int_type(input_[0]);
}

std::streamsize DescriptorStreambuf::xsputn(const char* bytes, std::streamsize size) {
    std::streamsize done = 0;
    while (done < size) {
        const ssize_t put = ::write(fd_, bytes + done, static_cast<std::size_t>(size - done));
        if (put > 0) {
            done += put;
        } else if (put == 0) {
            // A write that takes no byte would loop for ever if retried. It is
            // reported as a full disk, as the GNU tools report it. errno is
            // set here: write(2) left it as an earlier call did.
            errno = ENOSPC;
            keepError();
            break;
        } else if (!retryWhenReady(POLLOUT)) {
            keepError();
            break;
        }
    }
    return done;
}

DescriptorStreambuf::int_type DescriptorStreambuf::overflow(int_type c) {
    if (traits_type::eq_int_type(c, traits_type::eof())) {
        return traits_type::not_eof(c);
    }
    const char byte = traits_type::to_char_type(c);
    return xsputn(&byte, 1) == 1 ? c : traits_type::eof();
}

// Whether a call that failed, with errno set, is to be made again; if it is,
// this first waits, with no time limit, until the descriptor is ready.
// - EINTR: yes, at once.
// - EAGAIN on a non-blocking descriptor: yes, once poll finds the descriptor
//   ready or hung up (the call made again then reports the hang-up). The
//   program waits rather than clear O_NONBLOCK: a parent that handed the
//   descriptor down shares its flags. If poll fails, no, with poll's errno.
// - EAGAIN on a blocking descriptor: no. There it means that a timeout the
//   parent set has run out, as on a socket, and that is a failure, as it is
//   for cat. If fcntl cannot tell which kind the descriptor is, no, with
//   EAGAIN.
// - Any other errno: no.
bool DescriptorStreambuf::retryWhenReady(short events) const {
    if (errno != EAGAIN && errno != EWOULDBLOCK) {
        return errno == EINTR;
    }
    const int flags = ::fcntl(fd_, F_GETFL);
    if (flags < 0 || (flags & O_NONBLOCK) == 0) {
        errno = EAGAIN;
        return false;
    }
    pollfd ready{fd_, events, 0};
    while (::poll(&ready, 1, -1) < 0) {
        if (errno != EINTR) {
            return false;
        }
    }
    return true;
}

void DescriptorStreambuf::keepError() {
    if (error_ == 0) {
        error_ = errno;
    }
}
