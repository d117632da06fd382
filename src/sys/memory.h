// Executable memory for generated code (the API trampolines), and what the
// host may read of memory that plugins point it at.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

// A block that is readable, writable and executable, never freed; null when
// the system refuses.
void* sys_exec_alloc(std::size_t size);
// Makes freshly written code in [p, p + size) visible to instruction fetch.
void sys_flush_icache(void* p, std::size_t size);

// How many bytes from `p` on are readable (up to `cap`): to the end of its
// memory region when that region is committed and readable (not a guard
// page, not no-access); 0 otherwise. Never touches the memory itself and
// takes no lock, allocates nothing (Linux reads the kernel's map afresh on
// every call, so an answer is never older than the call).
// `before`, when given, receives how many bytes of the same region lie in
// front of `p` (0 when `p` is not readable).
std::size_t sys_readable_extent(const void* p, std::size_t cap, std::size_t* before = nullptr);
// Marks code that reads memory a plugin handed over within an extent the
// platform measured (above), not within a C++ object: the address
// sanitizer's object bounds do not apply to such reads.
#if defined(__GNUC__)
#define SYS_READS_MEASURED __attribute__((no_sanitize_address))
#else
#define SYS_READS_MEASURED
#endif

// Whether every byte of [p, p + n) is readable, crossing at most 8 region
// boundaries.
bool sys_range_readable(const void* p, std::size_t n);

// The NUL-terminated text at `p` when it ends within readable memory and
// within `max` bytes; nullopt otherwise (null, unreadable, unterminated).
std::optional<std::string_view> sys_readable_text(const char* p, std::size_t max);

std::size_t sys_page_size();

// Gives the memory the allocator holds free back to the system. The C
// library keeps what threads free (glibc in per-thread arenas, the Windows
// runtime in its heap), so a long-running process grows by what its threads
// once needed at the same time; this takes milliseconds and may run on any
// thread now and then.
void sys_memory_trim();
// Bytes of the C library's heap given out to allocations now; -1 where it
// cannot be told. Walks the allocator's bookkeeping: for figures, not for
// hot paths.
long long sys_heap_in_use();
// `size` bytes of read-write memory that end right where a no-access page
// begins, with another no-access page before the first whole page: reading
// one byte past either end faults. For tests and the fuzzers; null when the
// system refuses. Free with sys_guarded_free and the same size.
void* sys_guarded_alloc(std::size_t size);
void sys_guarded_free(void* p, std::size_t size);
