// /proc/self/maps read without allocating or locking (open, read, close):
// usable in signal handlers. Each line: "lo-hi perms offset dev inode path".
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>

// Reads /proc/self/maps byte by byte through a stack buffer: open, read and
// close only, so it may run anywhere, signal handlers included.
class MapsReader {
 public:
  MapsReader() : fd_(::open("/proc/self/maps", O_RDONLY | O_CLOEXEC)) {}
  ~MapsReader() {
    if (fd_ >= 0) ::close(fd_);
  }
  MapsReader(const MapsReader&) = delete;
  MapsReader& operator=(const MapsReader&) = delete;
  bool ok() const { return fd_ >= 0; }
  // The next byte, or -1 at the end.
  int next() {
    if (pos_ == len_) {
      ssize_t n;
      do n = ::read(fd_, buf_, sizeof buf_);
      while (n < 0 && errno == EINTR);
      if (n <= 0) return -1;
      pos_ = 0;
      len_ = static_cast<std::size_t>(n);
    }
    return static_cast<unsigned char>(buf_[pos_++]);
  }
  // A hexadecimal number ending at `stop`; false on anything else.
  bool hex(char stop, std::uint64_t& v) {
    v = 0;
    for (int c = next(), digits = 0;; c = next(), ++digits) {
      if (c == stop) return digits > 0;
      int d = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
      if (d < 0 || digits >= 16) return false;
      v = v << 4 | static_cast<unsigned>(d);
    }
  }
  // The rest of the field up to `stop` (or the line's end), skipped; the
  // character that ended it (-1 at the end of the file).
  int skip_to(char stop) {
    int c = next();
    while (c != -1 && c != stop && c != '\n') c = next();
    return c;
  }
  // The path at the end of the line after the current field, into `out`
  // (empty for an anonymous mapping); the line is consumed.
  void read_path(char* out, std::size_t size) {
    std::size_t n = 0;
    int c = next();
    while (c == ' ') c = next();
    for (; c != -1 && c != '\n'; c = next())
      if (n + 1 < size) out[n++] = static_cast<char>(c);
    if (size) out[n] = '\0';
  }
  void skip_line() {
    for (int c = next(); c != -1 && c != '\n'; c = next()) {
    }
  }

 private:
  int fd_;
  char buf_[1024];
  std::size_t pos_ = 0, len_ = 0;
};
