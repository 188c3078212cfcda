#pragma once

// The stream buffer that the program's standard streams use.

#include <cstddef>
#include <ios>
#include <memory>
#include <streambuf>

// Replaces a standard stream's buffer while it lives, so that the stream's
// reads and writes call read(2) and write(2) on its descriptor. Then
// libstdc++ and libc++ behave alike: input comes at most readSize bytes at a
// time, and the errno of the first failed call is kept for main to report.
// The stream sees a failed read as the end of input; error() tells the two
// apart. A non-blocking descriptor that is not ready is waited for. Output
// is not buffered here: the listing gathers its own blocks, and the program
// flushes after every prompt and every listing anyway.
class DescriptorStreambuf : public std::streambuf {
  public:
    // Takes over the stream's buffer, and gives it back when it goes.
    DescriptorStreambuf(std::ios& stream, int fd);
    ~DescriptorStreambuf() override;
    DescriptorStreambuf(const DescriptorStreambuf&) = delete;
    DescriptorStreambuf& operator=(const DescriptorStreambuf&) = delete;

    // The errno of the first call that failed; 0 while none has.
    [[nodiscard]] int error() const {
        return error_;
    }

    // Closes the descriptor; a failure is kept like a failed write. Some file
    // systems report a lost write only when the file is closed.
    void close();

  protected:
    int_type underflow() override;
    std::streamsize xsputn(const char* bytes, std::streamsize size) override;
    int_type overflow(int_type c) override;

  private:
    [[nodiscard]] bool retryWhenReady(short events) const;
    // Keeps errno as the error, unless an earlier failure was kept.
    void keepError();

    std::ios& stream_;
    std::streambuf* saved_;
    int fd_;
    int error_ = 0;
    // Large, so that input takes few reads.
    static constexpr std::size_t readSize = 1 << 16;
    std::unique_ptr<char[]> input_;
};
