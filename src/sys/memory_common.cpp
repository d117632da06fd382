// The parts of the memory services that are the same everywhere.
#include "sys/memory.h"

#include <cstring>

// Each pass measures up to the end of one region, capped at the bytes still unchecked; nine passes
// allow eight boundary crossings. An n of 0 returns true without a check.
bool sys_range_readable(const void* p, std::size_t n) {
  const char* at = static_cast<const char*>(p);
  for (int regions = 0; n && regions < 9; ++regions) {
    const std::size_t extent = sys_readable_extent(at, n);
    if (!extent) return false;
    at += extent;
    n -= extent;
  }
  return n == 0;
}

// memchr searches only the extent just measured, so nothing past readable memory is read; the view
// stops before the NUL. A NUL at offset max or later yields nullopt.
std::optional<std::string_view> sys_readable_text(const char* p, std::size_t max) {
  std::size_t seen = 0;
  while (p && seen < max) {
    const std::size_t extent = sys_readable_extent(p + seen, max - seen);
    if (!extent) return std::nullopt;
    if (const void* nul = std::memchr(p + seen, 0, extent)) {
      return std::string_view(p, static_cast<std::size_t>(static_cast<const char*>(nul) - p));
    }
    seen += extent;
  }
  return std::nullopt;
}
