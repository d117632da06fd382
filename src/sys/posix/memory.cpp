/*
 * Page-level memory services. They cover executable anonymous mappings with an instruction-cache
 * flush, and a readability probe that scans /proc/self/maps through MapsReader. Guarded
 * allocations put an inaccessible page on each side of the data and push the data against the
 * upper guard. sys_guarded_free needs the size given to sys_guarded_alloc to find the mapping's
 * start again. The heap calls need glibc and do nothing, or give -1, elsewhere.
 */
#include <fcntl.h>
#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include "maps_reader.h"
#include "sys/memory.h"

void* sys_exec_alloc(std::size_t size) {
  void* p = ::mmap(nullptr, size, PROT_READ | PROT_WRITE | PROT_EXEC, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  return p == MAP_FAILED ? nullptr : p;
}

void sys_flush_icache(void* p, std::size_t size) {
  char* c = static_cast<char*>(p);
  __builtin___clear_cache(c, c + size);
}

// Returns how many bytes from p, up to cap, lie in the one mapping that holds p; *before gets the
// bytes before p in it. Gives 0 when p is null, in a gap or unreadable. Example: mapping
// 0x1000-0x3000 and p 0x1800 give 0x1800, with before 0x800.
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
  // With 4096-byte pages and size 100, the pointer is 3996 bytes into the data page, so byte 100
  // lands on the upper guard page.
  return first + (data - size);
}

void sys_guarded_free(void* p, std::size_t size) {
  if (!p) return;
  const std::size_t page = sys_page_size(), data = guarded_pages(size) * page;
  char* first = static_cast<char*>(p) - (data - size);
  ::munmap(first - page, data + 2 * page);
}

void sys_memory_trim() {
#if defined(__GLIBC__)
  ::malloc_trim(0);
#endif
}

long long sys_heap_in_use() {
#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 33))
  const struct mallinfo2 m = ::mallinfo2();
  return static_cast<long long>(m.uordblks + m.hblkhd);
#else
  return -1;
#endif
}
