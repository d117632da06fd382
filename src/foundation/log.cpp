// The in-memory log store. One mutex guards the ring, its counters and the
// sink pointer; formatting happens before the lock is taken and the sink runs
// after it is released, so the work under the lock is a copy of one entry's
// texts.
#include "foundation/log.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <string_view>

namespace {

constexpr const char* kDefaultTags[HX_LOG_LEVELS] = {"系统", "登录", "群聊", "私聊", "事件",
                                                     "插件", "API",  "错误", "调试"};
constexpr const char* kDefaultSource = "框架";

// An entry as the ring keeps it: its three texts one after the other in a
// block sized to them. Entries of fixed fields would keep 1,136 bytes for a
// line of a hundred, all of it resident once the ring has gone round.
struct Stored {
  std::int64_t time = 0;
  std::int32_t level = 0;
  std::uint16_t tagAt = 0, textAt = 0;
  std::string texts;  // source '\0' tag '\0' text

  const char* source() const { return texts.c_str(); }
  const char* tag() const { return texts.c_str() + tagAt; }
  const char* text() const { return texts.c_str() + textAt; }
};

// Writes `e` over the slot `st`, in the block it already has when that is
// big enough and not far too big (a slot that once held a long line gives
// the room back when a short one comes), so that a ring that has gone round
// allocates almost never.
void store(Stored& st, const hx_log_entry& e) {
  st.time = e.time;
  st.level = e.level;
  const std::string_view source(e.source), tag(e.tag), text(e.text);
  const std::size_t need = source.size() + tag.size() + text.size() + 2;
  if (st.texts.capacity() > 2 * need + 128) std::string().swap(st.texts);
  st.texts.clear();
  try {
    st.texts.reserve(need);
  } catch (const std::bad_alloc&) {
    st.tagAt = st.textAt = 0;  // kept with empty texts: the line still reaches the sink
    return;
  }
  st.texts.append(source).push_back('\0');
  st.tagAt = static_cast<std::uint16_t>(st.texts.size());
  st.texts.append(tag).push_back('\0');
  st.textAt = static_cast<std::uint16_t>(st.texts.size());
  st.texts.append(text);
}

void entry_of(const Stored& st, hx_log_entry* out) {
  out->time = st.time;
  out->level = st.level;
  hx_copy_field(out->source, sizeof out->source, st.source());
  hx_copy_field(out->tag, sizeof out->tag, st.tag());
  hx_copy_field(out->text, sizeof out->text, st.text());
}

std::mutex g_cs;
std::unique_ptr<Stored[]> g_buf;  // guarded by g_cs
int g_cap = 0;                    // guarded by g_cs
int g_head = 0;                   // guarded by g_cs
int g_count = 0;                  // guarded by g_cs
std::uint64_t g_total = 0;        // guarded by g_cs
hx_log_sink g_sink = nullptr;     // guarded by g_cs
void* g_sinkUser = nullptr;       // guarded by g_cs

std::atomic<hx_log_tap> g_tap{nullptr};
std::atomic<std::int64_t (*)()> g_clock{nullptr};

// Read without the lock on every log call.
std::atomic<bool> g_switch[HX_LOG_LEVELS] = {true, true, true, true, true, true, true, true, false};
// Entries logged per level since the start (clearing and resizing keep them).
std::atomic<std::uint64_t> g_byLevel[HX_LOG_LEVELS];

inline bool valid_level(int level) { return level >= 0 && level < HX_LOG_LEVELS; }

bool level_passes(int level) {
  if (level == HX_LOG_SYSTEM || level == HX_LOG_ERROR) return true;
  return valid_level(level) && g_switch[level].load(std::memory_order_relaxed);
}

void vformat(char (&buf)[sizeof hx_log_entry::text], const char* fmt, va_list ap) {
  int n = std::vsnprintf(buf, sizeof buf, fmt ? fmt : "", ap);
  if (n < 0) {
    buf[0] = '\0';
  } else if (static_cast<size_t>(n) >= sizeof buf) {
    // vsnprintf cut byte-wise; pull the cut back to a character boundary.
    buf[hx_utf8_cut(std::string_view(buf, sizeof buf - 1), sizeof buf - 1)] = '\0';
  }
}

int write_entry(int level, const char* source, const char* tag, const char* text) {
  hx_log_entry e;
  e.time = hx_log_now();
  e.level = level;
  if (valid_level(level)) g_byLevel[level].fetch_add(1, std::memory_order_relaxed);
  hx_copy_field(e.source, sizeof e.source, source ? source : kDefaultSource);
  hx_copy_field(e.tag, sizeof e.tag, tag ? tag : hx_log_default_tag(level));
  hx_copy_field(e.text, sizeof e.text, text ? text : "");

  hx_log_sink sink;
  void* user;
  {
    std::lock_guard lock(g_cs);
    if (g_cap > 0) {
      store(g_buf[g_head], e);
      g_head = (g_head + 1) % g_cap;
      if (g_count < g_cap) ++g_count;
      ++g_total;
    }
    sink = g_sink;
    user = g_sinkUser;
  }
  if (hx_log_tap tap = g_tap.load(std::memory_order_acquire)) tap(e);
  return sink ? sink(&e, user) : 0;
}

int clamp_cap(int capacity) {
  return capacity < HX_LOG_CAP_MIN ? HX_LOG_CAP_MIN : capacity > HX_LOG_CAP_MAX ? HX_LOG_CAP_MAX : capacity;
}

}  // namespace

const char* hx_log_default_tag(int level) { return level >= 1 && level <= 8 ? kDefaultTags[level] : kDefaultTags[0]; }

void hx_log_init(int capacity) {
  int cap = clamp_cap(capacity);
  std::unique_ptr<Stored[]> buf(new (std::nothrow) Stored[static_cast<size_t>(cap)]);
  {
    std::lock_guard lock(g_cs);
    g_buf = std::move(buf);
    g_cap = g_buf ? cap : 0;
    g_head = g_count = 0;
    g_total = 0;
  }
  for (int i = 0; i < HX_LOG_LEVELS; ++i) g_switch[i] = i != HX_LOG_DEBUG;
}

void hx_log_resize(int capacity) {
  int cap = clamp_cap(capacity);
  std::unique_ptr<Stored[]> buf(new (std::nothrow) Stored[static_cast<size_t>(cap)]);
  if (!buf) return;  // keep the ring we have
  std::lock_guard lock(g_cs);
  if (g_cap == 0) g_total = 0;
  int keep = g_count < cap ? g_count : cap;  // g_count is 0 without a ring
  for (int i = 0; i < keep; ++i) {           // oldest kept entry first
    buf[i] = std::move(g_buf[((g_head - keep + i) % g_cap + g_cap) % g_cap]);
  }
  buf.swap(g_buf);
  g_cap = cap;
  g_count = keep;
  g_head = keep % cap;
}

void hx_log_shutdown() {
  std::unique_ptr<Stored[]> old;
  std::lock_guard lock(g_cs);
  old = std::move(g_buf);
  g_cap = g_head = g_count = 0;
}

void hx_log_set_switch(int level, int on) {
  if (valid_level(level)) g_switch[level] = on != 0;
}

int hx_log_get_switch(int level) { return valid_level(level) && g_switch[level] ? 1 : 0; }

void hx_log_set_sink(hx_log_sink fn, void* user) {
  std::lock_guard lock(g_cs);
  g_sink = fn;
  g_sinkUser = fn ? user : nullptr;
}

void hx_log_set_tap(hx_log_tap fn) { g_tap.store(fn, std::memory_order_release); }

void hx_log_set_clock(std::int64_t (*now)()) { g_clock.store(now); }

std::int64_t hx_log_now() {
  std::int64_t (*now)() = g_clock.load(std::memory_order_relaxed);
  return now ? now() : hx_now();
}

int hx_log(int level, const char* source, const char* tag, const char* text) {
  if (!level_passes(level)) return 0;
  return write_entry(level, source, tag, text);
}

int hx_logf(int level, const char* source, const char* tag, const char* fmt, ...) {
  char text[sizeof hx_log_entry::text];
  va_list ap;
  va_start(ap, fmt);
  vformat(text, fmt, ap);
  va_end(ap);
  return hx_log(level, source, tag, text);
}

int hx_dbg_on() { return g_switch[HX_LOG_DEBUG].load(std::memory_order_relaxed) ? 1 : 0; }

void hx_dbgf(const char* source, const char* fmt, ...) {
  if (!hx_dbg_on()) return;
  char text[sizeof hx_log_entry::text];
  va_list ap;
  va_start(ap, fmt);
  vformat(text, fmt, ap);
  va_end(ap);
  hx_log(HX_LOG_DEBUG, source, nullptr, text);
}

int hx_log_count() {
  std::lock_guard lock(g_cs);
  return g_count;
}

std::uint64_t hx_log_level_count(int level) {
  return valid_level(level) ? g_byLevel[level].load(std::memory_order_relaxed) : 0;
}

std::uint64_t hx_log_total() {
  std::lock_guard lock(g_cs);
  return g_total;
}

bool hx_log_at(int i, hx_log_entry* out) {
  if (!out) return false;
  std::lock_guard lock(g_cs);
  if (i < 0 || i >= g_count) return false;
  int slot = ((g_head - 1 - i) % g_cap + g_cap) % g_cap;
  entry_of(g_buf[slot], out);
  return true;
}

bool hx_log_at_seq(std::uint64_t seq, hx_log_entry* out) {
  if (!out) return false;
  std::lock_guard lock(g_cs);
  // The newest entry is number g_total - 1; the ring holds the last g_count.
  if (seq >= g_total || g_total - seq > static_cast<std::uint64_t>(g_count)) return false;
  const int i = static_cast<int>(g_total - 1 - seq);
  entry_of(g_buf[((g_head - 1 - i) % g_cap + g_cap) % g_cap], out);
  return true;
}

void hx_log_clear() {
  std::lock_guard lock(g_cs);
  g_head = g_count = 0;
}

std::string hx_log_export_text() {
  std::string out;
  hx_log_entry e;
  // One lock per entry: lines logged meanwhile may shift the window a little.
  for (int i = hx_log_count() - 1; i >= 0; --i) {
    if (!hx_log_at(i, &e)) continue;
    sb_printf(out, "[%s] [%s] [%s] %s\r\n", hx_fmt_time(e.time).c_str(), e.source, e.tag, e.text);
  }
  return out;
}

namespace {

// Appends to a fixed buffer, keeping it terminated; what does not fit is dropped.
struct FixedOut {
  char* buf;
  std::size_t size, n = 0;
  void text(const char* s) {
    while (s && *s && n + 1 < size) buf[n++] = *s++;
    buf[n] = '\0';
  }
  void num(long long v, int digits) {
    char tmp[24];
    for (int i = digits - 1; i >= 0; --i, v /= 10) tmp[i] = static_cast<char>('0' + v % 10);
    tmp[digits] = '\0';
    text(tmp);
  }
};

// "YYYY-MM-DD hh:mm:ss" of Unix seconds, by hand (days to a civil date, as
// in Howard Hinnant's algorithm): no library call that could take a lock.
void civil_time(FixedOut& out, std::int64_t t) {
  std::int64_t days = t >= 0 ? t / 86400 : (t - 86399) / 86400;
  const std::int64_t secs = t - days * 86400;
  days += 719468;
  const std::int64_t era = (days >= 0 ? days : days - 146096) / 146097;
  const std::int64_t doe = days - era * 146097;
  const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const std::int64_t mp = (5 * doy + 2) / 153;
  const std::int64_t day = doy - (153 * mp + 2) / 5 + 1;
  const std::int64_t month = mp < 10 ? mp + 3 : mp - 9;
  const std::int64_t year = yoe + era * 400 + (month <= 2 ? 1 : 0);
  out.num(year, 4);
  out.text("-");
  out.num(month, 2);
  out.text("-");
  out.num(day, 2);
  out.text(" ");
  out.num(secs / 3600, 2);
  out.text(":");
  out.num(secs / 60 % 60, 2);
  out.text(":");
  out.num(secs % 60, 2);
}

}  // namespace

std::size_t hx_log_recent_into(char* buf, std::size_t size, int lines, std::int64_t utc_offset_s) {
  if (!buf || size == 0) return 0;
  FixedOut out{buf, size};
  buf[0] = '\0';
  std::unique_lock lock(g_cs, std::try_to_lock);
  if (!lock.owns_lock()) return 0;
  const int n = lines < g_count ? lines : g_count;
  for (int i = n - 1; i >= 0; --i) {
    const Stored& e = g_buf[((g_head - 1 - i) % g_cap + g_cap) % g_cap];
    out.text("[");
    civil_time(out, e.time + utc_offset_s);
    out.text("] [");
    out.text(e.source());
    out.text("] [");
    out.text(e.tag());
    out.text("] ");
    out.text(e.text());
    out.text("\n");
  }
  return out.n;
}
