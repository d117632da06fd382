#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include "sys/memory.h"

void* sys_exec_alloc(std::size_t size) {
  void* p = ::mmap(nullptr, size, PROT_READ | PROT_WRITE | PROT_EXEC, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  return p == MAP_FAILED ? nullptr : p;
}

void sys_flush_icache(void* p, std::size_t size) {
  char* c = static_cast<char*>(p);
  __builtin___clear_cache(c, c + size);
}

namespace {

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
  void skip_line() {
    for (int c = next(); c != -1 && c != '\n'; c = next()) {
    }
  }

 private:
  int fd_;
  char buf_[1024];
  std::size_t pos_ = 0, len_ = 0;
};

}  // namespace

std::size_t sys_readable_extent(const void* p, std::size_t cap, std::size_t* before) {
  if (before) *before = 0;
  // The kernel's own list of mappings, sorted by address (qemu shows the
  // guest's). Not cached: a mapping may be gone or protected by the next call.
  const auto addr = static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(p));
  if (!p) return 0;
  MapsReader maps;
  if (!maps.ok()) return 0;
  std::uint64_t lo = 0, hi = 0;
  while (maps.hex('-', lo) && maps.hex(' ', hi)) {
    const int readable = maps.next();
    if (addr < lo) return 0;  // in the gap before this mapping
    if (addr < hi) {
      if (readable != 'r') return 0;
      if (before) *before = static_cast<std::size_t>(addr - lo);
      const std::uint64_t extent = hi - addr;
      return extent < cap ? static_cast<std::size_t>(extent) : cap;
    }
    maps.skip_line();
  }
  return 0;
}

std::size_t sys_page_size() { return static_cast<std::size_t>(::sysconf(_SC_PAGESIZE)); }

namespace {

std::size_t guarded_pages(std::size_t size) { return (size + sys_page_size() - 1) / sys_page_size(); }

}  // namespace

void* sys_guarded_alloc(std::size_t size) {
  const std::size_t page = sys_page_size(), data = guarded_pages(size) * page;
  void* base = ::mmap(nullptr, data + 2 * page, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (base == MAP_FAILED) return nullptr;
  char* first = static_cast<char*>(base) + page;
  if (data && ::mprotect(first, data, PROT_READ | PROT_WRITE) != 0) {
    ::munmap(base, data + 2 * page);
    return nullptr;
  }
  return first + (data - size);
}

void sys_guarded_free(void* p, std::size_t size) {
  if (!p) return;
  const std::size_t page = sys_page_size(), data = guarded_pages(size) * page;
  char* first = static_cast<char*>(p) - (data - size);
  ::munmap(first - page, data + 2 * page);
}
