/*
 * Builds the Prometheus text exposition in one pass. hx_metrics_text makes an Exposition buffer
 * and calls each *_figures function in a fixed order: process, accounts, API, plugins, lanes and
 * log. Each family writes its HELP and TYPE lines before its samples, and label() escapes every
 * label value. Every figure is read from its subsystem at call time. A process figure reported as
 * negative is left out together with its family.
 */
#include "ui/metrics.h"

#include <algorithm>
#include <cstdint>
#include <string_view>
#include <vector>

#include "api/api.h"
#include "api/api_list.h"
#include "config/cfg.h"
#include "foundation/log.h"
#include "foundation/util.h"
#include "link/onebot.h"
#include "link/send_limit.h"
#include "plugin/plugin.h"
#include "sys/memory.h"
#include "sys/process.h"

namespace {

#if defined(_WIN64)
// _WIN64 is tested first because 64-bit Windows also defines _WIN32. Any target other than these
// three reports "linux".
constexpr const char* kTarget = "win64";
#elif defined(_WIN32)
constexpr const char* kTarget = "win32";
#elif defined(__i386__)
constexpr const char* kTarget = "linux32";
#else
constexpr const char* kTarget = "linux";
#endif

// kLevelNames[i] names log level i for log_figures, so the order must follow the levels'
// numbering.
constexpr const char* kLevelNames[HX_LOG_LEVELS] = {"system", "login", "group", "private", "event",
                                                    "plugin", "api",   "error", "debug"};
// Indexed by action result r when account_figures writes the per-result action counts.
constexpr const char* kActionResults[HX_OB_ACTION_RESULTS] = {"ok", "failed", "no_reply"};

// HX_API_LIST expands HX_API_NAME once per entry and keeps only the name, so kApiNames[i] names
// API function i in list order.
#define HX_API_NAME(i, name, fn, bytes) name,
constexpr const char* kApiNames[HX_API_COUNT] = {HX_API_LIST(HX_API_NAME)};
#undef HX_API_NAME

// A label value as the format wants it: backslash, double quote and line
// feed escaped.
std::string label(std::string_view v) {
  // The escaping the exposition format wants for label values. Example: a"b becomes a\"b, and a
  // line feed becomes a backslash followed by n. All other bytes, UTF-8 included, pass through
  // unchanged.
  std::string out;
  out.reserve(v.size());
  for (char c : v) {
    if (c == '\\') {
      out += "\\\\";
    } else if (c == '"') {
      out += "\\\"";
    } else if (c == '\n') {
      out += "\\n";
    } else {
      out += c;
    }
  }
  return out;
}

class Exposition {
 public:
  // Starts a metric family: its help line and type.
  void family(const char* name, const char* type, const char* help) {
    // Example: family("x", "gauge", "h") writes "# HELP x h" and "# TYPE x gauge" as two lines.
    sb_printf(text_, "# HELP %s %s\n# TYPE %s %s\n", name, help, name, type);
  }
  // One sample; `labels` is empty or `a="x",b="y"` (values escaped).
  void sample(const char* name, const std::string& labels, double value) {
    text_ += name;
    // Without labels the braces are left out, as in "name 12".
    if (!labels.empty()) text_ += "{" + labels + "}";
    // %.10g keeps ten significant digits: 0.5 prints as 0.5 and 1234567.891 in full.
    sb_printf(text_, " %.10g\n", value);
  }
  void sample(const char* name, const std::string& labels, long long value) {
    text_ += name;
    if (!labels.empty()) text_ += "{" + labels + "}";
    // The long long overload prints counts exactly, with no rounding to significant digits.
    sb_printf(text_, " %lld\n", value);
  }
  // Moves the buffer out, which leaves the Exposition empty, so it serves one exposition.
  std::string take() { return std::move(text_); }

 private:
  std::string text_;
};

// Example: one("account", "12") gives account="12".
std::string one(const char* key, std::string_view value) { return std::string(key) + "=\"" + label(value) + "\""; }

// Converts a counter so that the integer overload of sample is chosen.
long long as_ll(std::uint64_t v) { return static_cast<long long>(v); }

void process_figures(Exposition& m) {
  const SysProcessUsage u = sys_process_usage();
  m.family("tolvex_build_info", "gauge", "The host's version and the target it was built for.");
  m.sample("tolvex_build_info", one("version", HX_VERSION) + "," + one("target", kTarget), 1LL);
  m.family("tolvex_uptime_seconds", "gauge", "Seconds since the host started.");
  m.sample("tolvex_uptime_seconds", "", static_cast<long long>(hx_uptime()));
  // A negative figure means the platform gave none, so the family is left out.
  if (u.memory >= 0) {
    m.family("tolvex_process_resident_memory_bytes", "gauge",
             "Memory the process holds: the resident set (Linux), private bytes (Windows).");
    m.sample("tolvex_process_resident_memory_bytes", "", u.memory);
  }
  if (const long long heap = sys_heap_in_use(); heap >= 0) {
    m.family("tolvex_process_heap_bytes", "gauge", "Bytes of the C library's heap given out to allocations.");
    m.sample("tolvex_process_heap_bytes", "", heap);
  }
  if (u.threads >= 0) {
    m.family("tolvex_process_threads", "gauge", "Threads of the process.");
    m.sample("tolvex_process_threads", "", static_cast<long long>(u.threads));
  }
  if (u.handles >= 0) {
    m.family("tolvex_process_open_handles", "gauge",
             "Open file descriptors (Linux) or handles (Windows) of the process.");
    m.sample("tolvex_process_open_handles", "", static_cast<long long>(u.handles));
  }
  if (u.cpuSeconds >= 0) {
    m.family("tolvex_process_cpu_seconds_total", "counter", "Processor time used, user and system.");
    m.sample("tolvex_process_cpu_seconds_total", "", u.cpuSeconds);
  }
}

void account_figures(Exposition& m) {
  std::vector<std::string> ids;
  // The ids are copied first so that figs, limits and ids share the same index i.
  for (const HxAccount& a : hx_cfg_accounts()) ids.emplace_back(a.id);
  std::vector<HxObFigures> figs;
  for (const std::string& id : ids) figs.push_back(hx_ob_figures(id));
  std::vector<HxSendLimitFigures> limits;
  for (const std::string& id : ids) limits.push_back(hx_send_limit_figures(id));

  // Writes the family once and then one sample per account. The generic value lambda maps an
  // account index to its number.
  auto each = [&](const char* name, const char* type, const char* help, auto value) {
    m.family(name, type, help);
    for (std::size_t i = 0; i < ids.size(); ++i) m.sample(name, one("account", ids[i]), value(i));
  };
  each("tolvex_account_link_up", "gauge", "1 while the account's link to its backend is up.",
       [&](std::size_t i) { return figs[i].online ? 1LL : 0LL; });
  each("tolvex_account_messages_received_total", "counter", "Messages received for the account.",
       [&](std::size_t i) { return figs[i].received; });
  each("tolvex_account_messages_sent_total", "counter", "Messages the account sent.",
       [&](std::size_t i) { return figs[i].sent; });
  // Reconnects are logins minus one, floored at zero: 3 logins give 2, and 0 logins give 0.
  each("tolvex_account_reconnects_total", "counter", "Times the account came online again after its first login.",
       [&](std::size_t i) { return std::max(0LL, figs[i].logins - 1); });
  each("tolvex_account_risk_control", "gauge",
       "1 while the risk-control warning stands: sends keep failing while messages arrive.",
       [&](std::size_t i) { return figs[i].risk ? 1LL : 0LL; });
  // Each sample carries two labels, so every account gets one sample per result (ok, failed,
  // no_reply).
  m.family("tolvex_account_actions_total", "counter", "Backend actions called for the account, by result.");
  for (std::size_t i = 0; i < ids.size(); ++i) {
    for (int r = 0; r < HX_OB_ACTION_RESULTS; ++r)
      m.sample("tolvex_account_actions_total", one("account", ids[i]) + "," + one("result", kActionResults[r]),
               figs[i].actions[r]);
  }
  each("tolvex_send_limit_waits_total", "counter", "Sends the send limiter held back before they went out.",
       [&](std::size_t i) { return as_ll(limits[i].waited); });
  each("tolvex_send_limit_queue", "gauge", "Sends of the account waiting in the send limiter or going out.",
       [&](std::size_t i) { return static_cast<long long>(limits[i].waiting); });
  each("tolvex_send_limit_refusals_total", "counter", "Sends the send limiter refused (waited too long or queue full).",
       [&](std::size_t i) { return as_ll(limits[i].refused); });
}

void api_figures(Exposition& m) {
  std::uint64_t calls[HX_API_COUNT], failed[HX_API_COUNT];
  for (int i = 0; i < HX_API_COUNT; ++i) api_call_counts(i, &calls[i], &failed[i]);
  // Functions never called are left out: 125 zero lines say nothing.
  m.family("tolvex_api_calls_total", "counter", "Calls of each API function by the plugins.");
  // The failures family below uses the same calls[i] > 0 test, so both families list the same
  // functions.
  for (int i = 0; i < HX_API_COUNT; ++i)
    if (calls[i] > 0)
      m.sample("tolvex_api_calls_total", one("function", kApiNames[i]), static_cast<long long>(calls[i]));
  m.family("tolvex_api_call_failures_total", "counter", "API calls whose backend action failed or got no answer.");
  for (int i = 0; i < HX_API_COUNT; ++i)
    if (calls[i] > 0)
      m.sample("tolvex_api_call_failures_total", one("function", kApiNames[i]), static_cast<long long>(failed[i]));
}

void plugin_figures(Exposition& m) {
  const std::vector<HxPluginView> plugins = hx_pl_snapshot();
  m.family("tolvex_plugin_enabled", "gauge", "1 while the plugin is loaded and enabled.");
  for (const HxPluginView& p : plugins)
    m.sample("tolvex_plugin_enabled", one("plugin", p.name), p.live && p.state == HX_PL_ENABLED ? 1LL : 0LL);
  m.family("tolvex_plugin_calls_total", "counter", "Calls of the plugin's message and event handlers.");
  for (const HxPluginView& p : plugins)
    m.sample("tolvex_plugin_calls_total", one("plugin", p.name), as_ll(p.calls.calls));
  m.family("tolvex_plugin_faults_total", "counter", "Faults contained in the plugin's code.");
  for (const HxPluginView& p : plugins)
    m.sample("tolvex_plugin_faults_total", one("plugin", p.name), as_ll(p.calls.faults));
  m.family("tolvex_plugin_skipped_total", "counter",
           "Messages and events that went past the plugin while it was inside a hung handler call.");
  for (const HxPluginView& p : plugins)
    m.sample("tolvex_plugin_skipped_total", one("plugin", p.name), as_ll(p.calls.skipped));
  m.family("tolvex_plugin_call_seconds", "histogram", "How long the plugin's handler calls took.");
  // Each plugin's buckets are written cumulatively. Example: bucket counts 3, 2 and 1 give le
  // samples of 3, 5 and 6.
  for (const HxPluginView& p : plugins) {
    const std::string name = one("plugin", p.name);
    std::uint64_t cumulative = 0;
    for (int b = 0; b < HX_PL_TIME_BUCKETS; ++b) {
      cumulative += p.calls.bucket[b];
      std::string le;
      if (b < HX_PL_TIME_BUCKETS - 1) {
        // Every bucket but the last is labelled with its bound; the last one has le="+Inf".
        sb_printf(le, "%g", HX_PL_TIME_BOUNDS_S[b]);
      } else {
        le = "+Inf";
      }
      m.sample("tolvex_plugin_call_seconds_bucket", name + "," + one("le", le), as_ll(cumulative));
    }
    m.sample("tolvex_plugin_call_seconds_sum", name, p.calls.seconds);
    // _count is the final cumulative figure, the total over all buckets.
    m.sample("tolvex_plugin_call_seconds_count", name, as_ll(cumulative));
  }
}

void lane_figures(Exposition& m) {
  long long backlog[64] = {};
  // Samples are written for as many lanes as hx_pl_lane_each reports, with backlog[i] giving lane
  // i's depth.
  const int lanes = hx_pl_lane_each(nullptr, backlog, 64);
  m.family("tolvex_lane_queue_depth", "gauge", "Tasks waiting in each dispatch lane.");
  for (int i = 0; i < lanes; ++i) m.sample("tolvex_lane_queue_depth", one("lane", std::to_string(i)), backlog[i]);
  std::uint64_t full = 0;
  // Only the full-wait count is asked for; the other outputs are passed as null.
  hx_pl_lane_stats(nullptr, nullptr, &full, nullptr, nullptr);
  m.family("tolvex_lane_full_waits_total", "counter",
           "Times intake waited because a lane was full (back-pressure; nothing is dropped for it).");
  m.sample("tolvex_lane_full_waits_total", "", as_ll(full));
  m.family("tolvex_events_dropped_total", "counter", "Events that never reached a lane (no memory to queue them).");
  m.sample("tolvex_events_dropped_total", "", as_ll(hx_pl_dropped()));
}

void log_figures(Exposition& m) {
  m.family("tolvex_log_lines_total", "counter", "Log lines by level.");
  for (int level = 0; level < HX_LOG_LEVELS; ++level)
    m.sample("tolvex_log_lines_total", one("level", kLevelNames[level]), as_ll(hx_log_level_count(level)));
}

}  // namespace

// The order of these calls is the order of the families in the text.
std::string hx_metrics_text() {
  Exposition m;
  process_figures(m);
  account_figures(m);
  api_figures(m);
  plugin_figures(m);
  lane_figures(m);
  log_figures(m);
  return m.take();
}
