// Reading the in-memory log from tests while other threads still write to it.
#pragma once

#include <cstdint>
#include <string>

#include "foundation/log.h"

// How many held entries contain `text`. Entries are read by their sequence
// numbers, each once: reading by age (hx_log_at) while lines arrive shifts
// the ages under the reader and can count one entry twice.
inline int count_logged(const std::string& text) {
  const std::uint64_t end = hx_log_total();
  const std::uint64_t held = static_cast<std::uint64_t>(hx_log_count());
  int n = 0;
  hx_log_entry e;
  for (std::uint64_t seq = end > held ? end - held : 0; seq < end; ++seq) {
    if (hx_log_at_seq(seq, &e)) n += std::string(e.text).find(text) != std::string::npos;
  }
  return n;
}
