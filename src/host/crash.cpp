// The crash report: what the faulting thread's registers held, the API calls
// plugins made just before, and the stack's first words attributed to
// modules and API entries. It runs on the faulting thread in a broken
// process, so it allocates nothing, takes no lock and formats by hand into a
// static buffer.
#include "host/crash.h"

#include <cstdint>
#include <cstring>

#include "api/api.h"
#include "foundation/log.h"
#include "sys/clock.h"
#include "sys/fault.h"
#include "sys/memory.h"

namespace {

constexpr int kStackWords = 24;
constexpr std::size_t kRecentMax = 2048;

// Appends to a fixed buffer; what does not fit is dropped.
class Out {
 public:
  Out(char* buf, std::size_t size) : buf_(buf), size_(size) {}
  Out& text(const char* s) {
    while (s && *s && n_ + 1 < size_) buf_[n_++] = *s++;
    buf_[n_] = '\0';
    return *this;
  }
  Out& hex(std::uintptr_t v, int digits) {
    char tmp[2 * sizeof v + 1];
    for (int i = digits - 1; i >= 0; --i, v >>= 4) tmp[i] = "0123456789ABCDEF"[v & 15];
    tmp[digits] = '\0';
    return text(tmp);
  }
  // "0x" and at least `digits` hex digits (more when the value needs them).
  Out& ox(std::uintptr_t v, int digits) {
    int need = 1;
    for (std::uintptr_t w = v >> 4; w; w >>= 4) ++need;
    return text("0x").hex(v, need > digits ? need : digits);
  }
  Out& index(int i) {  // "%2d" for 0..99
    char tmp[3] = {i < 10 ? ' ' : static_cast<char>('0' + i / 10), static_cast<char>('0' + i % 10), '\0'};
    return text(tmp);
  }
  std::size_t size() const { return n_; }

 private:
  char* buf_;
  std::size_t size_;
  std::size_t n_ = 0;
};

constexpr int kWordDigits = 2 * static_cast<int>(sizeof(std::uintptr_t));

const char* fault_name(std::uint32_t code) {
  switch (code) {
    case 0xC0000005:
      return "访问违规 0xC0000005";
    case 0xC000001D:
      return "非法指令 0xC000001D";
    case 0xC0000094:
      return "整数除以零 0xC0000094";
    case 0xC0000095:
      return "整数溢出 0xC0000095";
    default:
      return "算术异常";
  }
}

// A stack word: raw memory the scan has measured as readable.
SYS_READS_MEASURED std::uintptr_t word_at(std::uintptr_t at) { return *reinterpret_cast<const std::uintptr_t*>(at); }

void stack_lines(Out& out, std::uintptr_t sp) {
  for (int i = 0; i < kStackWords; ++i) {
    const std::uintptr_t at = sp + static_cast<std::uintptr_t>(i) * sizeof(std::uintptr_t);
    if (!sp ||
        sys_readable_extent(reinterpret_cast<const void*>(at), sizeof(std::uintptr_t)) < sizeof(std::uintptr_t)) {
      out.text("  [").index(i).text("] 栈不可读，回溯终止\n");
      return;
    }
    const std::uintptr_t v = word_at(at);
    char module[128];
    std::uintptr_t base = 0;
    const bool known = sys_module_at(v, module, sizeof module, &base);
    const char* api = api_name_at(reinterpret_cast<const void*>(v));
    out.text("  [").index(i).text("] ").ox(v, 8).text("  ").text(known ? module : "?").text("+");
    out.ox(known ? v - base : 0, 1);
    if (api) out.text("  <- API: ").text(api);
    out.text(known ? "\n" : " (无模块)\n");
  }
}

}  // namespace

std::size_t hx_crash_format(const SysFault& f, char* buf, std::size_t size) {
  if (!buf || size == 0) return 0;
  Out out(buf, size);
  out.text("EXCEPTION ").ox(f.code, 8);
  if (!f.hasContext) {
    out.text(" (无上下文)\n");
    return out.size();
  }
  out.text("\n");
  if (f.signal) out.text("signal ").text(f.signal).text("\n");
  // Three, four, three registers a line (then four and four of the 64-bit ones).
  static constexpr int kPerLine[] = {3, 4, 3, 4, 4};
  int r = 0;
  for (int line : kPerLine) {
    if (r >= f.regCount) break;
    for (int k = 0; k < line && r < f.regCount; ++k, ++r) {
      if (k) out.text("  ");
      out.text(f.regNames[r]).text("=").ox(f.regs[r], kWordDigits);
    }
    out.text("\n");
  }
  if (f.hasAddr) out.text("access addr=").ox(f.addr, 8).text("\n");
  static char recent[kRecentMax];
  api_trace_recent_into(recent, sizeof recent);
  out.text("recent API calls: ").text(recent).text("\n");
  stack_lines(out, f.sp);
  return out.size();
}

namespace {

constexpr int kLogLines = 200;  // the log's newest lines in a report
std::int64_t g_utcOffset = 0;   // local time minus UTC when the filter was installed

// Seconds from 1970-01-01 to a civil date (Howard Hinnant's algorithm).
std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) {
  y -= m <= 2;
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const auto yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

std::int64_t local_offset() {
  const std::int64_t now = sys_unix_now();
  SysLocalTime lt{};
  if (!sys_local_time(now, lt)) return 0;
  const std::int64_t local =
      days_from_civil(lt.year, static_cast<unsigned>(lt.month), static_cast<unsigned>(lt.day)) * 86400 +
      lt.hour * 3600 + lt.minute * 60 + lt.second;
  return local - now;
}

void report(const SysFault& f) {
  static char text[16384];
  static char log[kLogLines * 1200];
  const std::size_t n = hx_crash_format(f, text, sizeof text);
  SysFaultFile file = sys_fault_open("crash.txt");
  const bool to_file = file != -1;
  if (!to_file) file = sys_fault_stderr();
  sys_fault_write(file, text, n);
  static const char kLogHead[] = "\n最近的日志（至多 200 条，旧的在前）：\n";
  sys_fault_write(file, kLogHead, sizeof kLogHead - 1);
  const std::size_t logged = hx_log_recent_into(log, sizeof log, kLogLines, g_utcOffset);
  if (logged == 0) {
    static const char kNone[] = "（无，或日志正被另一个线程占用）\n";
    sys_fault_write(file, kNone, sizeof kNone - 1);
  }
  sys_fault_write(file, log, logged);
  if (to_file) sys_fault_close(file);
}

}  // namespace

void hx_crash_install() {
  g_utcOffset = local_offset();
  sys_fault_install(report);
}

void hx_crash_plugin_fault(const char* plugin, const SysFault& f) {
  // Where it happened, as module+offset (or the bare address).
  char module[128];
  std::uintptr_t base = 0;
  const bool known = sys_module_at(f.ip, module, sizeof module, &base);
  char where[192];
  Out at(where, sizeof where);
  if (known) {
    at.text(module).text("+").ox(f.ip - base, 1);
  } else {
    at.ox(f.ip, 8).text("（不在任何模块内）");
  }
  char recent[512];
  api_trace_recent_into(recent, sizeof recent);
  char what[64];
  Out kind(what, sizeof what);
  kind.text(fault_name(f.code));
  if (f.hasAddr) kind.text("，访问地址 ").ox(f.addr, 8);
  hx_logf(HX_LOG_ERROR, plugin, "错误(↓)",
          "插件代码崩溃（%s，位置 %s），已停用该插件，框架与其他插件照常运行；最近的 API 调用：%s", what, where,
          recent[0] ? recent : "(无)");
  static char text[16384];
  Out head(text, sizeof text);
  head.text("== 插件「").text(plugin).text("」崩溃，已停用（框架继续运行）\n");
  const std::size_t n = head.size();
  const std::size_t body = hx_crash_format(f, text + n, sizeof text - n);
  const SysFaultFile file = sys_fault_open_append("crash.txt");
  if (file == -1) return;
  sys_fault_write(file, text, n + body);
  sys_fault_write(file, "\n", 1);
  sys_fault_close(file);
}
