/*
 * Wraps Windows virtual memory and heap calls: executable allocations, instruction-cache flushes,
 * a check of how far readable memory extends around a pointer, page-guarded blocks for catching
 * overruns, and heap trimming and measuring. sys_guarded_free must get the same size that
 * sys_guarded_alloc got, because it recomputes the reservation's base from that size.
 */
#include <malloc.h>
#include <windows.h>

#include <cstdint>

#include "sys/memory.h"

void* sys_exec_alloc(std::size_t size) {
  return VirtualAlloc(nullptr, size, MEM_COMMIT | MEM_RESERVE, PAGE_EXECUTE_READWRITE);
}

void sys_flush_icache(void* p, std::size_t size) { FlushInstructionCache(GetCurrentProcess(), p, size); }

// Only the single region that VirtualQuery reports is measured; e.g. p at base+0x300 in a
// 0x1000-byte region gives before 0x300 and extent 0xD00, then capped by cap.
std::size_t sys_readable_extent(const void* p, std::size_t cap, std::size_t* before) {
  if (before) *before = 0;
  MEMORY_BASIC_INFORMATION mbi;
  if (!p || VirtualQuery(p, &mbi, sizeof mbi) != sizeof mbi) return 0;
  constexpr DWORD kReadable = PAGE_READONLY | PAGE_READWRITE | PAGE_WRITECOPY | PAGE_EXECUTE_READ |
                              PAGE_EXECUTE_READWRITE | PAGE_EXECUTE_WRITECOPY;
  // Free, reserved, guard and no-access pages all give 0.
  if (mbi.State != MEM_COMMIT || (mbi.Protect & PAGE_GUARD) || !(mbi.Protect & kReadable)) return 0;
  const auto end = reinterpret_cast<std::uintptr_t>(mbi.BaseAddress) + mbi.RegionSize;
  const std::size_t extent = end - reinterpret_cast<std::uintptr_t>(p);
  if (before) *before = reinterpret_cast<std::uintptr_t>(p) - reinterpret_cast<std::uintptr_t>(mbi.BaseAddress);
  return extent < cap ? extent : cap;
}

std::size_t sys_page_size() {
  SYSTEM_INFO info;
  GetSystemInfo(&info);
  return info.dwPageSize;
}

namespace {

// Rounds up to whole pages: with 4096-byte pages, sizes 1 to 4096 take one page and 4097 takes
// two.
std::size_t guarded_pages(std::size_t size) { return (size + sys_page_size() - 1) / sys_page_size(); }

}  // namespace

void* sys_guarded_alloc(std::size_t size) {
  const std::size_t page = sys_page_size(), data = guarded_pages(size) * page;
  // A no-access page sits before and after the data pages, and only the data pages are committed.
  void* base = VirtualAlloc(nullptr, data + 2 * page, MEM_RESERVE, PAGE_NOACCESS);
  if (!base) return nullptr;
  char* first = static_cast<char*>(base) + page;
  if (data && !VirtualAlloc(first, data, MEM_COMMIT, PAGE_READWRITE)) {
    VirtualFree(base, 0, MEM_RELEASE);
    return nullptr;
  }
  // The block ends exactly at the trailing no-access page: with 4096-byte pages and size 100 it
  // starts 3996 bytes in. Size 0 commits nothing and returns the start of that page.
  return first + (data - size);
}

void sys_guarded_free(void* p, std::size_t size) {
  if (!p) return;
  const std::size_t data = guarded_pages(size) * sys_page_size();
  // Undoes the offset and the leading page to reach the reservation base, which MEM_RELEASE with
  // size 0 needs.
  VirtualFree(static_cast<char*>(p) - (data - size) - sys_page_size(), 0, MEM_RELEASE);
}

void sys_memory_trim() {
  _heapmin();  // the runtime's heap: free blocks decommitted
  HeapCompact(GetProcessHeap(), 0);
}

long long sys_heap_in_use() {
  _HEAPINFO entry{};
  long long used = 0;
  int status;
  while ((status = _heapwalk(&entry)) == _HEAPOK) {
    if (entry._useflag == _USEDENTRY) used += static_cast<long long>(entry._size);
  }
  // Any other walk status yields -1 rather than a partial sum.
  return status == _HEAPEND || status == _HEAPEMPTY ? used : -1;
}
