#pragma once

// The standard streams put straight onto their descriptors, so that the
// prompt loop can tell a failed read or write, and why, from the end of input.

#include <cstddef>
#include <ios>
#include <memory>
#include <streambuf>

// The stream buffer that puts a standard stream straight onto its
// descriptor while it lives. Every standard library then reads in blocks,
// tells a failed read from the end of input, and keeps the errno of the very
// call that failed. Output is not buffered here: the listing gathers its own
// blocks, and every line end and every read flushes anyway. A non-blocking
// descriptor that is not ready is waited for.
class DescriptorStreambuf : public std::streambuf {
  public:
    DescriptorStreambuf(std::ios& stream, int fd);
    ~DescriptorStreambuf() override;
    DescriptorStreambuf(const DescriptorStreambuf&) = delete;
    DescriptorStreambuf& operator=(const DescriptorStreambuf&) = delete;

    // The errno of the first call that failed; 0 while none has.
    int error() const {
        return error_;
    }

    // Some file systems report a lost write only when the file is closed.
    void close();

  protected:
    int_type underflow() override;
    std::streamsize xsputn(const char* bytes, std::streamsize size) override;
    int_type overflow(int_type c) override;

  private:
    bool retry(short events) const;
    void failed();

    std::ios& stream_;
    std::streambuf* saved_;
    int fd_;
    int error_ = 0;
    static constexpr std::size_t readSize = 1 << 16;
    std::unique_ptr<char[]> input_;
};
