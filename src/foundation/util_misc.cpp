// Time, base64 and download helpers of util.h.
#include <atomic>
#include <cstdio>

#include "foundation/util.h"
#include "sys/clock.h"
#include "sys/http.h"

namespace {
// Start of the uptime clock in Unix seconds; 0 means no start has been recorded yet, so the first
// hx_uptime call claims it.
std::atomic<std::int64_t> g_upAt{0};

std::string fmt_local(std::int64_t t, bool with_date) {
  SysLocalTime lt{};
  // When the platform cannot convert the time, every field becomes 0 and the result reads
  // "0000-00-00 00:00:00" or "00:00:00".
  if (!sys_local_time(t, lt)) lt = {0, 0, 0, 0, 0, 0};
  char buf[32];
  if (with_date) {
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d", lt.year, lt.month, lt.day, lt.hour, lt.minute,
                  lt.second);
  } else {
    std::snprintf(buf, sizeof buf, "%02d:%02d:%02d", lt.hour, lt.minute, lt.second);
  }
  return buf;
}
}  // namespace

std::int64_t hx_now() { return sys_unix_now(); }

std::string hx_fmt_time(std::int64_t t) { return fmt_local(t, true); }

std::string hx_fmt_hm(std::int64_t t) { return fmt_local(t, false); }

std::string hx_fmt_dur(std::int64_t secs) {
  long long s = secs < 0 ? 0 : static_cast<long long>(secs);
  std::string out;
  // Hours are not capped at a day: 3725 seconds gives 1时2分5秒 and 90000 gives 25时0分0秒.
  sb_printf(out, "%lld时%lld分%lld秒", s / 3600, s % 3600 / 60, s % 60);
  return out;
}

std::string hx_fmt_dur_dhm(std::int64_t secs) {
  long long s = secs < 0 ? 0 : static_cast<long long>(secs);
  std::string out;
  // Seconds below a minute are dropped: 90061 gives 1天1时1分.
  sb_printf(out, "%lld天%lld时%lld分", s / 86400, s % 86400 / 3600, s % 3600 / 60);
  return out;
}

std::int64_t hx_uptime_reset() {
  std::int64_t now = hx_now();
  g_upAt = now;
  return now;
}

std::int64_t hx_uptime() {
  std::int64_t now = hx_now();
  std::int64_t zero = 0;
  // The start is set only while it is still 0, that is before any reset or earlier call; racing
  // threads and later calls keep the stored value.
  g_upAt.compare_exchange_strong(zero, now);
  std::int64_t up = now - g_upAt.load();
  return up < 0 ? 0 : up;
}

std::optional<std::string> hx_base64_encode(std::string_view data) {
  if (data.size() > HX_B64_MAX) return std::nullopt;
  const auto* p = reinterpret_cast<const unsigned char*>(data.data());
  const size_t n = data.size();
  // The output is sized once and prefilled with padding: 5 bytes give 8 characters, the loop
  // encodes bytes 0..2, and the tail writes three of the last four, leaving "=" in the rest.
  std::string out((n + 2) / 3 * 4, '=');
  char* o = out.data();
  size_t i = 0;
  for (; i + 3 <= n; i += 3, o += 4) {
    const unsigned v = p[i] << 16 | p[i + 1] << 8 | p[i + 2];
    o[0] = HX_B64_TABLE[v >> 18];
    o[1] = HX_B64_TABLE[v >> 12 & 63];
    o[2] = HX_B64_TABLE[v >> 6 & 63];
    o[3] = HX_B64_TABLE[v & 63];
  }
  if (n - i) {  // one or two bytes left: "xx==" or "xxx="
    const unsigned v = p[i] << 16 | (n - i == 2 ? p[i + 1] << 8 : 0);
    o[0] = HX_B64_TABLE[v >> 18];
    o[1] = HX_B64_TABLE[v >> 12 & 63];
    if (n - i == 2) o[2] = HX_B64_TABLE[v >> 6 & 63];
  }
  return out;
}

namespace {

std::optional<std::string> download(std::string_view url, SysHttpReply* reply) {
  if (url.empty()) return std::nullopt;
  SysHttpRequest req;
  req.url = url;
  req.agent = HX_HTTP_AGENT;
  req.timeoutMs = HX_HTTP_TIMEOUT_MS;
  req.maxBytes = HX_HTTP_MAX - 1;  // the C form adds a terminator within the same limit
  std::string body;
  // A transport failure or an empty body yields nullopt, so callers never receive an empty string.
  if (sys_http_get(req, body, reply) != SysHttpStatus::ok || body.empty()) return std::nullopt;
  return body;
}

}  // namespace

std::optional<std::string> hx_http_download(std::string_view url) { return download(url, nullptr); }

std::optional<std::string> hx_http_download_ok(std::string_view url) {
  SysHttpReply reply;
  std::optional<std::string> body = download(url, &reply);
  // A body that came through download still fails here when the reply marks it incomplete or its
  // status lies outside 200..299.
  if (!body || !reply.whole || reply.code < 200 || reply.code > 299) return std::nullopt;
  return body;
}

std::uint32_t hx_fnv1a(std::string_view s) {
  std::uint32_t h = 2166136261u;
  for (unsigned char c : s) h = (h ^ c) * 16777619u;
  return h;
}

std::uint64_t hx_fnv1a64(std::string_view s, std::uint64_t basis) {
  std::uint64_t h = basis;
  for (unsigned char c : s) h = (h ^ c) * HX_FNV64_PRIME;
  return h;
}
