#include "word_list.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <memory>
#include <new>
#include <streambuf>
#include <string>
#include <utility>

#include <poll.h>
#include <unistd.h>

namespace {

// Puts a standard stream straight onto its descriptor while it lives. Every
// standard library then reads in blocks, tells a failed read from the end of
// input, and keeps the errno of the very call that failed. Output is not
// buffered here: the listing gathers its own blocks, and every line end and
// every read flushes anyway. A descriptor that is not ready is waited for.
class Descriptor : public std::streambuf {
  public:
    Descriptor(std::ios& stream, int fd) : stream_(stream), saved_(stream.rdbuf(this)), fd_(fd) {}
    ~Descriptor() override {
        stream_.rdbuf(saved_);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;

    // The errno of the first call that failed; 0 while none has.
    int error() const {
        return error_;
    }

    // Some file systems report a lost write only when the file is closed.
    void close() {
        if (::close(fd_) != 0) {
            failed();
        }
    }

  protected:
    int_type underflow() override {
        // On the heap, where a failure is a bad_alloc told like any other,
        // not on the stack, whose growth a memory limit may refuse with a
        // crash; and only for the stream that is read.
        if (input_ == nullptr) {
            input_ = std::make_unique<char[]>(readSize);
        }
        ssize_t got = 0;
        do {
            got = ::read(fd_, input_.get(), readSize);
        } while (got < 0 && retry(POLLIN));
        if (got <= 0) {
            if (got < 0) {
                failed();
            }
            return traits_type::eof();
        }
        setg(input_.get(), input_.get(), input_.get() + got);
        return traits_type::to_int_type(input_[0]);
    }

    std::streamsize xsputn(const char* bytes, std::streamsize size) override {
        std::streamsize done = 0;
        while (done < size) {
            const ssize_t put = ::write(fd_, bytes + done, static_cast<std::size_t>(size - done));
            if (put >= 0) {
                done += put;
            } else if (!retry(POLLOUT)) {
                failed();
                break;
            }
        }
        return done;
    }

    int_type overflow(int_type c) override {
        if (traits_type::eq_int_type(c, traits_type::eof())) {
            return traits_type::not_eof(c);
        }
        const char byte = traits_type::to_char_type(c);
        return xsputn(&byte, 1) == 1 ? c : traits_type::eof();
    }

  private:
    // Whether a call that failed is worth making again: it was interrupted,
    // or found the descriptor not ready and it now is. A parent may hand down
    // a non-blocking descriptor; its flags are shared, so it is waited for,
    // not changed.
    bool retry(short events) const {
        if (errno != EAGAIN && errno != EWOULDBLOCK) {
            return errno == EINTR;
        }
        pollfd ready{fd_, events, 0};
        while (::poll(&ready, 1, -1) < 0) {
            if (errno != EINTR) {
                return false;
            }
        }
        return true;
    }

    void failed() {
        if (error_ == 0) {
            error_ = errno;
        }
    }

    std::ios& stream_;
    std::streambuf* saved_;
    int fd_;
    int error_ = 0;
    static constexpr std::size_t readSize = 1 << 16;
    std::unique_ptr<char[]> input_;
};

// Throwing bad_alloc takes memory of its own. libstdc++ sets some aside for
// that at start-up, but under a tight limit even that is refused, and the
// throw would abort. So memory is held back here and given up to the throw.
void* heldBack = nullptr;

[[noreturn]] void giveUpHeldBackMemory() {
    std::free(heldBack);
    heldBack = nullptr;
    std::set_new_handler(nullptr);
    throw std::bad_alloc();
}

// Whether memory could be held back. Freed, it must serve the throw: so it
// is more than malloc's per-size caches take (1 KiB) and less than it maps
// straight from the system even when told to map from 4 KiB. Taken with
// malloc: libstdc++'s nothrow new throws and catches inside.
bool holdBackMemory() {
    heldBack = std::malloc(1 << 11);
    if (heldBack == nullptr) {
        return false;
    }
    std::set_new_handler(giveUpHeldBackMemory);
    return true;
}

// Writes "words: what[: reason]" as one line in one call, allocating nothing:
// it may be telling that memory ran out. Returns the exit status.
int fail(const char* what, int error = 0) {
    char line[256];
    const int size = std::snprintf(line, sizeof line, "words: %s%s%s\n", what,
                                   error != 0 ? ": " : "", error != 0 ? std::strerror(error) : "");
    if (size > 0) {
        std::fwrite(line, 1, std::min(static_cast<std::size_t>(size), sizeof line - 1), stderr);
    }
    return 1;
}

} // namespace

int main() {
    Descriptor input(std::cin, STDIN_FILENO);
    Descriptor output(std::cout, STDOUT_FILENO);
    // Exhausted memory while reading then surfaces as the bad_alloc itself.
    std::cin.exceptions(std::ios::badbit);

    Word* head = nullptr;
    // Without memory held back, running out of it could not be told: then
    // no word is read.
    bool outOfMemory = !holdBackMemory();
    try {
        printLinkedList(head);
        for (;;) {
            // Flushed and checked before the read, so that a failed prompt
            // ends the run instead of waiting for a word it could not list.
            std::cout << "What word would you like to insert? " << std::flush;
            std::string str;
            // A word cut short by a failed read is not stored.
            if (!std::cout || outOfMemory || !(std::cin >> str) || input.error() != 0) {
                break;
            }
            insertAtHead(head, std::move(str));
            printLinkedList(head);
            std::cout << '\n' << std::flush;
        }
    } catch (const std::bad_alloc&) {
        outOfMemory = true;
    }
    // Ends the line of the waiting prompt.
    std::cout << '\n' << std::flush;
    output.close();
    deleteLinkedList(head);

    if (outOfMemory) {
        return fail("out of memory");
    }
    if (input.error() != 0) {
        return fail("read error", input.error());
    }
    if (output.error() != 0) {
        return fail("write error", output.error());
    }
    return 0;
}
