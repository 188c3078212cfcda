#pragma once

// Puts the standard streams straight onto their descriptors, so that the
// prompt loop learns of a failed read or write, and its reason.

#include <cstddef>
#include <ios>
#include <memory>
#include <streambuf>

// A stream buffer that puts a standard stream straight onto its descriptor
// for as long as it lives. With it, every standard library reads in large
// blocks, keeps a failed read apart from the end of input, and keeps the errno
// of the call that failed. A non-blocking descriptor that is not ready is
// waited for. Output is not buffered here: the listing gathers its own
// blocks, and every line end and every read flushes anyway.
class DescriptorStreambuf : public std::streambuf {
  public:
    DescriptorStreambuf(std::ios& stream, int fd);
    ~DescriptorStreambuf() override;
    DescriptorStreambuf(const DescriptorStreambuf&) = delete;
    DescriptorStreambuf& operator=(const DescriptorStreambuf&) = delete;

    // The errno of the first call that failed; 0 while none has.
    [[nodiscard]] int error() const {
        return error_;
    }

    // Some file systems report a lost write only when the file is closed.
    void close();

  protected:
    int_type underflow() override;
    std::streamsize xsputn(const char* bytes, std::streamsize size) override;
    int_type overflow(int_type c) override;

  private:
    [[nodiscard]] bool retry(short events) const;
    void failed();

    std::ios& stream_;
    std::streambuf* saved_;
    int fd_;
    int error_ = 0;
    static constexpr std::size_t readSize = 1 << 16;
    std::unique_ptr<char[]> input_;
};
