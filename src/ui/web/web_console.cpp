/*
 * Serves the host over HTTP: an authorised /metrics endpoint always, and, when pages are on, the
 * console page plus a JSON API that mirrors the window's pages. Each API call checks the token and
 * parses its JSON body. It then runs its change on the main thread through hx_ui_call_on_main,
 * waiting at most 10 s, and answers with the full state, which is also built on the main thread.
 * /api/events streams new log lines and state changes as server-sent events from a request thread,
 * ticking every 250 ms. hx_web_start reads the settings, fixes a token, binds and starts the
 * listening thread; hx_web_stop flags the streams to end and joins that thread.
 */
#include "ui/web/web_console.h"

#include <httplib.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <random>
#include <thread>

#include "config/cfg.h"
#include "config/ini.h"
#include "foundation/json.h"
#include "foundation/log.h"
#include "foundation/util.h"
#include "plugin/plugin.h"
#include "sys/console.h"
#include "ui/account_page.h"
#include "ui/log_view.h"
#include "ui/main_tasks.h"
#include "ui/metrics.h"
#include "ui/plugin_page.h"
#include "ui/ui.h"
#include "ui/view_model.h"
#include "ui/web/web_internal.h"

namespace hxweb {

constexpr const char* kSource = "框架";
constexpr const char* kTag = "系统(↓)";
constexpr int kMainWaitMs = 10000;           // an operation the main thread does not take is refused
constexpr std::size_t kMaxBody = 64u << 20;  // uploads included
constexpr int kLogBatch = 500;               // lines per answer at most
constexpr int kMaxStreams = 4;               // live streams at once: request threads stay free
// Each open stream builds and checks the state at most once per tick, plus the time the main
// thread takes to build it.
constexpr int kStreamTickMs = 250;

// Open event streams. It is incremented before the limit check, and decremented on refusal or in
// the stream's release callback.
std::atomic<int> g_streams{0};
// Set by hx_web_stop, so every stream provider ends at its next check rather than holding the
// server open.
std::atomic<bool> g_stopping{false};

std::unique_ptr<httplib::Server> g_server;
std::thread g_thread;
std::string g_token;  // set before the server starts, read by its threads
// The bound port while the server runs, and 0 before start and after stop.
std::atomic<int> g_port{0};

// 32 hex digits, each taken from the low four bits of one random_device draw.
std::string random_token() {
  std::random_device rd;
  static const char kHex[] = "0123456789abcdef";
  std::string t;
  for (int i = 0; i < 32; ++i) t += kHex[rd() & 15];
  return t;
}

// Every byte difference is ORed together instead of returning at the first mismatch, so the time
// taken depends only on the lengths.
bool same(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  unsigned diff = 0;
  for (std::size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

// Takes ownership of root and frees it; if printing fails the answer is "{}" with the same status.
void reply_json(httplib::Response& res, cJSON* root, int status) {
  HxJson owned(root);
  HxJsonText text(cJSON_PrintUnformatted(owned.get()));
  res.status = status;
  res.set_content(text ? text.get() : "{}", "application/json; charset=utf-8");
}

void reply_error(httplib::Response& res, int status, const std::string& message) {
  cJSON* o = cJSON_CreateObject();
  cJSON_AddStringToObject(o, "error", message.c_str());
  reply_json(res, o, status);
}

bool authorised(const httplib::Request& req, httplib::Response& res) {
  // The console's own header is tried first, then an Authorization header of the form "Bearer
  // <token>".
  if (same(req.get_header_value(HX_WEB_TOKEN_HEADER), g_token)) return true;
  // Scrapers and other tools send it the standard way.
  const std::string auth = req.get_header_value("Authorization");
  constexpr std::string_view kBearer = "Bearer ";
  // The length test requires at least one character after "Bearer ".
  if (auth.size() > kBearer.size() && auth.compare(0, kBearer.size(), kBearer) == 0 &&
      same(std::string_view(auth).substr(kBearer.size()), g_token))
    return true;
  // The 401 is written here, so callers only need to return when this is false.
  reply_error(res, 401, "令牌不对：请用启动时打印的地址打开控制台");
  return false;
}

// The request body as a JSON object, or an error answer.
HxJson body_object(const httplib::Request& req, httplib::Response& res) {
  // A body that fails to parse, or parses to something other than an object, answers 400 and
  // yields null, on which every caller returns.
  HxJson j(cJSON_ParseWithLength(req.body.data(), req.body.size()));
  if (!j || !cJSON_IsObject(j.get())) {
    reply_error(res, 400, "请求体不是 JSON 对象");
    return nullptr;
  }
  return j;
}

std::string field(const cJSON* o, const char* name) {
  const cJSON* v = cJSON_GetObjectItemCaseSensitive(o, name);
  // Absent or non-string members read as "", so a missing name reaches the handler as empty and
  // meets its 404 or 400.
  return cJSON_IsString(v) ? v->valuestring : "";
}

// Runs an operation where the window would run it; false (answered 503)
// when the main thread did not take it in time.
bool on_main(httplib::Response& res, std::function<void()> op) {
  if (hx_ui_call_on_main(std::move(op), kMainWaitMs)) return true;
  reply_error(res, 503, "主线程忙，稍后再试");
  return false;
}

cJSON* strings(const std::vector<std::string>& items) {
  cJSON* a = cJSON_CreateArray();
  for (const std::string& s : items) cJSON_AddItemToArray(a, cJSON_CreateString(s.c_str()));
  return a;
}

// The whole state in one tree. The dashboard is an empty array while showDashboard is off, and an
// account row carries ip, port and key only while its configuration can still be found.
cJSON* state_json() {
  const HxUiFigures f = hx_ui_figures(hx_uptime());
  cJSON* root = cJSON_CreateObject();
  cJSON_AddStringToObject(root, "status", hx_ui_status_text(f).c_str());
  cJSON_AddStringToObject(root, "title", hx_ui_title_text(f).c_str());
  cJSON* headers = cJSON_AddArrayToObject(root, "accountColumns");
  for (const HxAccColumn& c : HX_ACC_COLUMN_DEFS) cJSON_AddItemToArray(headers, cJSON_CreateString(c.header));
  cJSON* accounts = cJSON_AddArrayToObject(root, "accounts");
  for (const HxAccRow& r : hx_acc_rows(hx_now())) {
    cJSON* a = cJSON_CreateObject();
    cJSON_AddStringToObject(a, "id", r.id.c_str());
    cJSON_AddBoolToObject(a, "online", r.online);
    cJSON_AddBoolToObject(a, "risk", r.risk);
    cJSON_AddItemToObject(a, "cells", strings({r.cells.begin(), r.cells.end()}));
    if (const std::optional<HxAccount> acc = hx_cfg_account(r.id)) {
      cJSON_AddStringToObject(a, "ip", acc->ip);
      cJSON_AddNumberToObject(a, "port", acc->port);
      cJSON_AddStringToObject(a, "key", acc->key);
    }
    cJSON_AddItemToArray(accounts, a);
  }
  cJSON* dash = cJSON_AddArrayToObject(root, "dashboard");
  if (hx_cfg_get(&HxCfg::showDashboard)) {
    for (const HxDashCard& c : hx_ui_dashboard(f)) {
      cJSON* card = cJSON_CreateObject();
      cJSON_AddStringToObject(card, "caption", c.caption.c_str());
      cJSON_AddStringToObject(card, "value", c.value.c_str());
      cJSON_AddStringToObject(card, "second", c.second.c_str());
      cJSON_AddItemToArray(dash, card);
    }
  }
  cJSON* plugins = cJSON_AddArrayToObject(root, "plugins");
  for (const HxPlugCard& c : hx_plug_cards()) {
    cJSON* p = cJSON_CreateObject();
    cJSON_AddStringToObject(p, "name", c.name.c_str());
    cJSON_AddStringToObject(p, "second", c.second.c_str());
    cJSON_AddStringToObject(p, "badge", c.badge.c_str());
    cJSON_AddStringToObject(p, "status", c.status.c_str());
    cJSON_AddBoolToObject(p, "enabled", c.enabled());
    cJSON_AddStringToObject(p, "describe", c.describe.c_str());
    const std::optional<HxPluginView> view = hx_pl_view(c.name);
    // panel is false when the plugin can no longer be viewed.
    cJSON_AddBoolToObject(p, "panel", view && view->panel);
    cJSON_AddItemToArray(plugins, p);
  }
  const HxSettingsForm form = hx_ui_settings_form();
  cJSON* fields = cJSON_AddObjectToObject(root, "fields");
  cJSON_AddStringToObject(fields, "logCap", form.logCap.c_str());
  cJSON_AddStringToObject(fields, "reversePort", form.reversePort.c_str());
  cJSON_AddStringToObject(fields, "token", form.token.c_str());
  cJSON_AddStringToObject(fields, "threads", form.threads.c_str());
  // What the page shows beside each field, with the note of those whose
  // change waits for the next start.
  cJSON* labels = cJSON_AddObjectToObject(root, "fieldLabels");
  // The keys are in the order of HxUiField, so index i names field i.
  const char* const kFieldKeys[HX_UI_FIELDS] = {"logCap", "reversePort", "token", "threads"};
  for (int i = 0; i < HX_UI_FIELDS; ++i) cJSON_AddStringToObject(labels, kFieldKeys[i], hx_ui_field_label(i).c_str());
  // "label" is the name a client sends back; "text" what the page shows.
  cJSON* numbers = cJSON_AddArrayToObject(root, "numbers");
  for (int i = 0; i < HX_UI_NUMBERS; ++i) {
    cJSON* n = cJSON_CreateObject();
    cJSON_AddStringToObject(n, "label", HX_UI_NUMBER_DEFS[i].label);
    cJSON_AddStringToObject(n, "value", form.numbers[i].c_str());
    cJSON_AddStringToObject(n, "text", hx_ui_number_label(i).c_str());
    cJSON_AddItemToArray(numbers, n);
  }
  cJSON* switches = cJSON_AddArrayToObject(root, "switches");
  for (int i = 0; i < HX_UI_SWITCHES; ++i) {
    cJSON* sw = cJSON_CreateObject();
    cJSON_AddStringToObject(sw, "label", HX_UI_SWITCH_DEFS[i].label);
    cJSON_AddBoolToObject(sw, "on", form.on[i]);
    cJSON_AddStringToObject(sw, "text", hx_ui_switch_label(i).c_str());
    cJSON_AddItemToArray(switches, sw);
  }
  return root;
}

std::string state_text() {
  HxJson root(state_json());
  HxJsonText text(cJSON_PrintUnformatted(root.get()));
  return text ? text.get() : "{}";
}

// The state as the main thread sees it (the settings' texts change there).
std::optional<std::string> state_on_main() {
  std::string text;
  // Gives nullopt when the main thread did not run the build within kMainWaitMs.
  if (!hx_ui_call_on_main([&] { text = state_text(); }, kMainWaitMs)) return std::nullopt;
  return text;
}

void get_state(httplib::Response& res) {
  std::optional<std::string> text = state_on_main();
  if (!text) return reply_error(res, 503, "主线程忙，稍后再试");
  res.status = 200;
  res.set_content(*text, "application/json; charset=utf-8");
}

// Lines after sequence number `after` (every line ever stored is numbered),
// each with its chip kind by the log view's rule, and the chips.
cJSON* log_json(std::uint64_t after) {
  const std::uint64_t total = hx_log_total();
  // held is the sequence number of the oldest line still kept: total minus the count held, never
  // below 0. For example, total 1200 with 1000 kept gives held 200.
  const std::uint64_t held = total - std::min<std::uint64_t>(total, static_cast<std::uint64_t>(hx_log_count()));
  cJSON* root = cJSON_CreateObject();
  cJSON* lines = cJSON_AddArrayToObject(root, "lines");
  std::uint64_t seq = std::max(after, held);
  if (total > seq && total - seq > static_cast<std::uint64_t>(kLogBatch)) seq = total - kLogBatch;
  hx_log_entry e;
  for (; seq < total; ++seq) {
    if (!hx_log_at_seq(seq, &e)) continue;  // pushed out of the ring meanwhile
    cJSON* l = cJSON_CreateObject();
    cJSON_AddNumberToObject(l, "seq", static_cast<double>(seq));
    cJSON_AddStringToObject(l, "time", hx_fmt_time(e.time).c_str());
    cJSON_AddNumberToObject(l, "level", e.level);
    cJSON_AddNumberToObject(l, "kind", hx_logview_kind(e.level, e.tag));
    cJSON_AddStringToObject(l, "source", e.source);
    cJSON_AddStringToObject(l, "tag", e.tag);
    cJSON_AddStringToObject(l, "text", e.text);
    cJSON_AddItemToArray(lines, l);
  }
  // next is where the client should ask from next time: total after a full pass, as the loop
  // always runs to the end.
  cJSON_AddNumberToObject(root, "next", static_cast<double>(seq));
  cJSON* chips = cJSON_AddArrayToObject(root, "chips");
  for (int c = 0; c < HX_LOGVIEW_CHIPS; ++c) {
    cJSON* chip = cJSON_CreateObject();
    cJSON_AddStringToObject(chip, "name", HX_LOGVIEW_CHIP_NAMES[c]);
    cJSON* kinds = cJSON_AddArrayToObject(chip, "kinds");
    // Each chip lists which of the kinds 0..8 it lets through.
    for (int k = 0; k <= 8; ++k)
      if (hx_logview_chip_passes(c, k)) cJSON_AddItemToArray(kinds, cJSON_CreateNumber(k));
    cJSON_AddItemToArray(chips, chip);
  }
  return root;
}

std::uint64_t after_param(const httplib::Request& req) {
  // A negative or non-numeric "after" counts as 0, which means starting from the oldest line held.
  return static_cast<std::uint64_t>(std::max<std::int64_t>(0, hx_to_i64(req.get_param_value("after"), 0)));
}

void get_log(const httplib::Request& req, httplib::Response& res) { reply_json(res, log_json(after_param(req))); }

// Server-sent events: "log" with new lines, "state" whenever the state
// changed. The stream ends when the client goes or the console stops.
void get_events(const httplib::Request& req, httplib::Response& res) {
  // The increment comes before the test, so simultaneous requests cannot all pass the limit. The
  // fifth open stream is refused with 429 and undoes its own increment.
  if (g_streams.fetch_add(1) >= kMaxStreams) {
    g_streams.fetch_sub(1);
    return reply_error(res, 429, "实时连接太多（最多 4 个），请关掉别的控制台页面");
  }
  struct Stream {
    std::uint64_t next = 0;
    std::string lastState;
  };
  // Held through a shared pointer because the provider lambda outlives this function and keeps its
  // position between ticks.
  auto stream = std::make_shared<Stream>();
  stream->next = after_param(req);
  res.set_header("Cache-Control", "no-store");
  res.set_chunked_content_provider(
      "text/event-stream",
      [stream](std::size_t, httplib::DataSink& sink) {
        std::string out;
        if (hx_log_total() > stream->next) {
          HxJson lines(log_json(stream->next));
          // The position moves on to log_json's "next", so a stream more than 500 lines behind
          // skips ahead to the newest batch.
          stream->next =
              static_cast<std::uint64_t>(cJSON_GetNumberValue(cJSON_GetObjectItemCaseSensitive(lines.get(), "next")));
          HxJsonText text(cJSON_PrintUnformatted(lines.get()));
          if (text) out += std::string("event: log\ndata: ") + text.get() + "\n\n";
        }
        // The state is rebuilt on the main thread every tick but sent only when its text differs
        // from the last one sent. A busy main thread just skips the state for this tick.
        std::optional<std::string> state = state_on_main();
        if (state && *state != stream->lastState) {
          out += "event: state\ndata: " + *state + "\n\n";
          stream->lastState = std::move(*state);
        }
        if (out.empty()) out = ": idle\n\n";  // a write is how a gone client is found
        // Returning false ends the stream, after which the release callback gives back its slot in
        // g_streams.
        if (g_stopping.load() || !sink.write(out.data(), out.size())) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(kStreamTickMs));
        // The flag is checked again after the sleep, so a stop ends the stream within one tick.
        return !g_stopping.load();
      },
      [](bool) { g_streams.fetch_sub(1); });
}

void post_plugin(const httplib::Request& req, httplib::Response& res) {
  HxJson body = body_object(req, res);
  if (!body) return;
  const std::string name = field(body.get(), "name"), action = field(body.get(), "action");
  // The action is checked before the main thread is involved, so a bad request never waits on it.
  if (action != "enable" && action != "disable" && action != "clear" && action != "uninstall")
    return reply_error(res, 400, "action 只能是 enable、disable、clear 或 uninstall");
  bool known = false, done = true;
  if (!on_main(res, [&] {
        // Existence is checked on the main thread, in the same step as the change, so a plugin
        // removed in between gives 404 rather than acting on nothing.
        known = hx_pl_view(name).has_value();
        if (!known) return;
        if (action == "enable" || action == "disable") {
          hx_pl_set_enabled(name, action == "enable");
        } else if (action == "clear") {
          hx_pl_clear_data(name);
        } else {
          // Only uninstall can fail; enable, disable and clear leave done true.
          done = hx_plug_uninstall(name);
        }
        hx_ui_refresh_plugins();
      }))
    return;
  if (!known) return reply_error(res, 404, "没有这个插件：" + name);
  if (!done) return reply_error(res, 409, "插件「" + name + "」没能卸载（详见日志），仍在列表里");
  // The answer is the fresh state, which takes a second trip to the main thread and can itself
  // answer 503.
  get_state(res);
}

void post_order(const httplib::Request& req, httplib::Response& res) {
  HxJson body = body_object(req, res);
  if (!body) return;
  const cJSON* names = cJSON_GetObjectItemCaseSensitive(body.get(), "names");
  if (!cJSON_IsArray(names)) return reply_error(res, 400, "names 应是插件名的数组");
  std::vector<std::string> wanted;
  const cJSON* n = nullptr;
  // Non-string entries become "", so the list keeps its length and each position.
  cJSON_ArrayForEach(n, names) wanted.push_back(cJSON_IsString(n) ? n->valuestring : "");
  // The plugin the user moved ("moved", as the page sends it; else the one
  // that moved furthest) is named in the line the window's drag logs too.
  std::string moved = field(body.get(), "moved");
  bool valid = false;
  if (!on_main(res, [&] {
        // The snapshot from before the reorder gives every plugin's old place, used to find the
        // one to name in the log.
        const std::vector<HxPluginView> before = hx_pl_snapshot();
        valid = hx_pl_reorder_names(wanted);
        if (!valid) return;
        hx_ui_refresh_plugins();
        int place = -1, furthest = 0;
        for (std::size_t i = 0; i < wanted.size(); ++i) {
          for (const HxPluginView& v : before) {
            const int shift = std::abs(v.place - static_cast<int>(i));
            if (v.name != wanted[i] || shift == 0) continue;
            // Take a before order of A0 B1 C2 and wanted B A C. Without "moved", B is the first
            // with a shift above 0, so place is 0. With moved "A", place is 1 and the log says "现第
            // 2 位". A named plugin that did not shift leaves place at -1, and nothing is logged.
            if (moved.empty() ? shift > furthest : v.name == moved) {
              furthest = shift;
              place = static_cast<int>(i);
            }
          }
        }
        if (place < 0) return;  // nothing changed place
        const std::string& name = wanted[static_cast<std::size_t>(place)];
        hx_logf(HX_LOG_PLUGIN, name.c_str(), "插件(↓)", "处理优先级已调整（现第 %d 位）", place + 1);
      }))
    return;
  if (!valid) return reply_error(res, 400, "names 必须恰好列出每个插件一次");
  get_state(res);
}

// A plugin file sent as the request body: "file" names it (a plugin file
// name the host accepts, no directories); with "update" it replaces that
// plugin, else it is imported. Written to main/plugin only.
void upload(const httplib::Request& req, httplib::Response& res, const std::string& body, std::string file) {
  if (file.empty()) file = req.get_param_value("file");
  const std::string update = req.get_param_value("update");
  const std::string ext = HX_PLUGIN_EXT;
  // The name must end in HX_PLUGIN_EXT (case ignored) with 1 to 127 characters before it. It must
  // hold no slash, backslash, colon or "..", and must not start with a dot.
  const bool named = file.size() > ext.size() && file.size() <= 127 + ext.size() &&
                     hx_icmp(std::string_view(file).substr(file.size() - ext.size()), ext) == 0 &&
                     file.find_first_of("/\\:") == std::string::npos && file.find("..") == std::string::npos &&
                     file.front() != '.';
  if (!named) return reply_error(res, 400, "文件名不对：要一个 " + ext + " 插件文件名，不能带目录");
  // The first bytes must match one of the two executable headers; a body shorter than the header
  // fails the comparison.
  const bool binary = body.compare(0, 2, "MZ") == 0 || body.compare(0, 4,
                                                                    "\x7f"
                                                                    "ELF") == 0;
  if (!binary) return reply_error(res, 400, "上传的不是插件文件（DLL/SO）");
  bool known = true, ok = false;
  if (!on_main(res, [&] {
        // "update" must name a plugin that is loaded now, checked on the main thread where the
        // replacement runs.
        if (!update.empty() && !hx_pl_view(update)) {
          known = false;
          return;
        }
        const std::string dir = hx_plug_drop_dir();
        // An update is written as "<update><ext>" in the drop directory, so the checked "file"
        // name only counts for imports.
        const std::string path = hx_path_join(dir, update.empty() ? file : update + ext);
        // A failed write is logged and leaves ok false, which the request then answers with 422.
        if (!hx_write_file(path, body)) {
          hx_logf(HX_LOG_ERROR, kSource, "错误(↓)", "网页控制台：写不进 %s", hx_path_show(path));
          return;
        }
        ok = update.empty() ? hx_plug_import(path) : hx_plug_hot_update(update, path);
        hx_ui_refresh_plugins();
      }))
    return;
  if (!known) return reply_error(res, 404, "没有这个插件：" + update);
  if (!ok) return reply_error(res, 422, update.empty() ? "插件导入失败（详见日志）" : "插件热更新失败（详见日志）");
  get_state(res);
}

// The upload's body is read here whatever its content type: raw bytes
// (what the page and `curl --data-binary` send, the latter as a form), or
// the first file of a multipart form (`curl -F file=@x.dll`), whose file
// name stands in for "file".
void post_upload(const httplib::Request& req, httplib::Response& res, const httplib::ContentReader& read) {
  if (!authorised(req, res)) return;
  std::string body, part_file;
  bool ok;
  if (req.is_multipart_form_data()) {
    // Only the first part's bytes are kept, and its file name is used unless it is empty, in which
    // case the "file" query parameter is used.
    int parts = 0;
    ok = read(
        [&](const httplib::MultipartFormData& part) {
          if (++parts == 1) part_file = part.filename;
          return true;
        },
        [&](const char* data, std::size_t n) {
          if (parts == 1) body.append(data, n);
          return true;
        });
  } else {
    ok = read([&](const char* data, std::size_t n) {
      body.append(data, n);
      return true;
    });
  }
  if (!ok) {
    if (res.status < 400) res.status = 400;  // too large (413) or cut off: the error handler says which
    return;
  }
  upload(req, res, body, part_file);
}

// Every error answer is JSON with a message: those the HTTP library gives
// by itself (no such path, too large, a malformed request) get one here.
httplib::Server::HandlerResponse error_answer(const httplib::Request& req, httplib::Response& res) {
  // A handler that already wrote a body keeps it; only empty error bodies get a JSON message here.
  if (!res.body.empty()) return httplib::Server::HandlerResponse::Unhandled;
  std::string message;
  switch (res.status) {
    case 404:
      message = "没有这个地址：" + req.path;
      break;
    case 405:
      message = "这个地址不接受 " + req.method + " 请求";
      break;
    case 413:
      // kMaxBody >> 20 turns the 64 << 20 byte limit into 64 MiB for the message.
      sb_printf(message, "请求太大：上传的插件文件最多 %zu MiB", kMaxBody >> 20);
      break;
    case 414:
      message = "地址太长";
      break;
    default:
      sb_printf(message, res.status >= 500 ? "服务器出错（HTTP %d）" : "请求不对（HTTP %d）", res.status);
  }
  reply_error(res, res.status, message);
  return httplib::Server::HandlerResponse::Handled;
}

void post_account(const httplib::Request& req, httplib::Response& res) {
  HxJson body = body_object(req, res);
  if (!body) return;
  const std::string id = field(body.get(), "id"), action = field(body.get(), "action");
  if (action != "login" && action != "logout" && action != "delete")
    return reply_error(res, 400, "action 只能是 login、logout 或 delete");
  bool known = false, done = true;
  if (!on_main(res, [&] {
        // The account is looked up on the main thread, in the same step as the action, so one
        // deleted meanwhile answers 404.
        known = hx_cfg_account(id).has_value();
        if (!known) return;
        if (action == "login") {
          hx_acc_login(id);
        } else if (action == "logout") {
          hx_acc_logout(id);
        } else {
          done = hx_acc_delete(id);
        }
        hx_ui_refresh_accounts();
      }))
    return;
  if (!known) return reply_error(res, 404, "没有这个账号：" + id);
  // Only delete can fail; login and logout leave done true.
  if (!done) return reply_error(res, 500, "账号配置没能删除（详见日志）");
  get_state(res);
}

// Adding ("editing" empty) or editing an account: the identity dialog's rules.
void post_account_save(const httplib::Request& req, httplib::Response& res) {
  HxJson body = body_object(req, res);
  if (!body) return;
  const std::string editing = field(body.get(), "editing");
  HxIdentityForm form{field(body.get(), "qq"), field(body.get(), "ip"), field(body.get(), "port"),
                      field(body.get(), "key")};
  std::optional<std::string> refused;
  bool known = true;
  if (!on_main(res, [&] {
        // Editing a number that is no longer configured answers 404 before any file is written.
        if (!editing.empty() && !hx_cfg_account(editing)) {
          known = false;
          return;
        }
        // A refusal text from the identity dialog's rules becomes a 400; the account list is
        // refreshed either way.
        refused = hx_ui_identity_confirm(form, editing);
        hx_ui_refresh_accounts();
      }))
    return;
  if (!known) return reply_error(res, 404, "没有这个账号：" + editing);
  if (refused) return reply_error(res, 400, *refused);
  get_state(res);
}

void post_switch(const httplib::Request& req, httplib::Response& res) {
  HxJson body = body_object(req, res);
  if (!body) return;
  const std::string label = field(body.get(), "label");
  const cJSON* on = cJSON_GetObjectItemCaseSensitive(body.get(), "on");
  int index = -1;
  // The match is on exact label text, the same "label" that state_json sends for each switch.
  for (int i = 0; i < HX_UI_SWITCHES; ++i)
    if (label == HX_UI_SWITCH_DEFS[i].label) index = i;
  if (index < 0 || !cJSON_IsBool(on)) return reply_error(res, 400, "没有这个开关，或 on 不是 true/false");
  bool saved = false;
  if (!on_main(res, [&] {
        // Starting from the current form means only this switch changes, while the apply step
        // rewrites every other setting with its present value and saves.
        HxSettingsForm form = hx_ui_settings_form();
        form.on[index] = cJSON_IsTrue(on);
        // No float_visible callback is given, so this call does not itself show or hide the
        // floating window.
        saved = hx_ui_apply_settings(form);
      }))
    return;
  if (!saved) return reply_error(res, 500, "设置没能保存");
  get_state(res);
}

// The settings page's four fields; those not given keep their value.
void post_fields(const httplib::Request& req, httplib::Response& res) {
  HxJson body = body_object(req, res);
  if (!body) return;
  bool saved = false;
  if (!on_main(res, [&] {
        HxSettingsForm form = hx_ui_settings_form();
        // Only string members replace a field: {"reversePort": 8080} as a JSON number leaves the
        // port as it was.
        auto take = [&](const char* name, std::string& into) {
          if (cJSON_IsString(cJSON_GetObjectItemCaseSensitive(body.get(), name))) into = field(body.get(), name);
        };
        take("logCap", form.logCap);
        take("reversePort", form.reversePort);
        take("token", form.token);
        take("threads", form.threads);
        // {"numbers": {"<label>": "<value>"}}: the card 日志文件与发送限速.
        const cJSON* numbers = cJSON_GetObjectItemCaseSensitive(body.get(), "numbers");
        for (int i = 0; i < HX_UI_NUMBERS; ++i) {
          // When "numbers" is absent or not an object, the lookup finds nothing and all six values
          // keep their current text.
          const cJSON* v = cJSON_GetObjectItemCaseSensitive(numbers, HX_UI_NUMBER_DEFS[i].label);
          if (cJSON_IsString(v)) form.numbers[i] = v->valuestring;
        }
        saved = hx_ui_apply_settings(form);
      }))
    return;
  if (!saved) return reply_error(res, 500, "设置没能保存");
  get_state(res);
}

void routes(httplib::Server& s, bool pages) {
  s.set_payload_max_length(kMaxBody);
  // An answer goes out as headers and body in two writes: without this the
  // second waits for the client's delayed acknowledgement (40 ms a request).
  s.set_tcp_nodelay(true);
  s.set_error_handler(httplib::Server::HandlerWithResponse(error_answer));
  // Registered before the pages test, so /metrics answers even when the console pages are off.
  s.Get("/metrics", [](const httplib::Request& req, httplib::Response& res) {
    if (!authorised(req, res)) return;
    res.set_header("Cache-Control", "no-store");
    res.set_content(hx_metrics_text(), HX_METRICS_CONTENT_TYPE);
  });
  if (!pages) return;
  s.Get("/", [](const httplib::Request&, httplib::Response& res) {
    res.set_header("Cache-Control", "no-store");
    res.set_content(hx_web_page(), "text/html; charset=utf-8");
  });
  using Handler = void (*)(const httplib::Request&, httplib::Response&);
  // Every API route goes through this wrapper, so the token is checked before the handler runs.
  auto api = [&s](const char* path, bool post, Handler handler) {
    auto guarded = [handler](const httplib::Request& req, httplib::Response& res) {
      if (authorised(req, res)) handler(req, res);
    };
    if (post) {
      s.Post(path, guarded);
    } else {
      s.Get(path, guarded);
    }
  };
  api("/api/state", false, [](const httplib::Request&, httplib::Response& res) { get_state(res); });
  api("/api/log", false, get_log);
  api("/api/events", false, get_events);
  api("/api/plugin", true, post_plugin);
  api("/api/order", true, post_order);
  // Registered directly because it needs the content reader, and it checks the token itself before
  // reading the body.
  s.Post("/api/upload", post_upload);
  api("/api/account", true, post_account);
  api("/api/account/save", true, post_account_save);
  api("/api/switch", true, post_switch);
  api("/api/settings", true, post_fields);
  add_host_routes(api);
}

}  // namespace hxweb

using namespace hxweb;

HxWebSettings hx_web_settings(std::optional<int> port_override) {
  HxWebSettings w;
  w.enabled = hx_ini_get(g_ini, HX_WEB_SECTION, "启用", "假") == std::string_view("真");
  w.address = hx_ini_get(g_ini, HX_WEB_SECTION, "地址", "127.0.0.1");
  if (w.address.empty()) w.address = "127.0.0.1";
  w.port = hx_to_int(hx_ini_get(g_ini, HX_WEB_SECTION, "端口", ""), HX_WEB_DEFAULT_PORT);
  w.token = hx_ini_get(g_ini, HX_WEB_SECTION, "令牌", "");
  w.pages = hx_ini_get(g_ini, HX_WEB_SECTION, "页面", "真") != std::string_view("假");
  // An override always turns the console on. A negative override keeps the configured port, while
  // 0 asks for any free port.
  if (port_override) {
    w.enabled = true;
    if (*port_override >= 0) w.port = *port_override;
  }
  // A port outside 0..65535 falls back to the default.
  if (w.port < 0 || w.port > 65535) w.port = HX_WEB_DEFAULT_PORT;
  return w;
}

int hx_web_start(std::optional<int> port_override) {
  // A second start while running returns 0, not the port in use.
  if (g_server) return 0;
  HxWebSettings w = hx_web_settings(port_override);
  if (!w.enabled) return 0;
  // A generated token is written to the settings and saved, so the printed address still works
  // after a restart. A failed save is only logged.
  if (w.token.empty()) {
    w.token = random_token();
    hx_ini_set(g_ini, HX_WEB_SECTION, "令牌", w.token);
    if (!hx_cfg_save()) hx_log(HX_LOG_ERROR, kSource, "错误(↓)", "网页控制台的令牌没能写进设置文件，下次启动会换一个");
  }
  g_token = w.token;
  auto server = std::make_unique<httplib::Server>();
  routes(*server, w.pages);
  int port = w.port;
  // Port 0 lets the system pick a free port. Both branches leave port at or below 0 when binding
  // fails.
  if (port == 0) {
    port = server->bind_to_any_port(w.address.c_str());
  } else if (!server->bind_to_port(w.address.c_str(), port)) {
    port = -1;
  }
  if (port <= 0) {
    // The message shows the configured port, which is 0 when any free port was asked for.
    hx_logf(HX_LOG_ERROR, kSource, "错误(↓)", "网页控制台无法监听 %s:%d（端口被占用？）", w.address.c_str(), w.port);
    return 0;
  }
  // The flag is cleared and the port published before the listening thread starts.
  g_stopping.store(false);
  g_port.store(port);
  g_server = std::move(server);
  g_thread = std::thread([] { g_server->listen_after_bind(); });
  const std::string shown = w.address == "0.0.0.0" ? "127.0.0.1" : w.address;
  std::string line;
  if (w.pages) {
    // The address carrying the token goes to the console only; the log line leaves the token out.
    sb_printf(line, "网页控制台：http://%s:%d/#token=%s\n", shown.c_str(), port, g_token.c_str());
    sys_console_write(line);
    hx_logf(HX_LOG_SYSTEM, kSource, kTag, "网页控制台已开启：http://%s:%d/（令牌见终端或设置文件）", shown.c_str(),
            port);
  }
  hx_logf(HX_LOG_SYSTEM, kSource, kTag, "运行指标：http://%s:%d/metrics（Authorization: Bearer 令牌）%s", shown.c_str(),
          port, w.pages ? "" : "；控制台页面已关闭（网页控制台 页面=假）");
  return port;
}

int hx_web_port() { return g_port.load(); }

void hx_web_stop() {
  if (!g_server) return;
  // The port is zeroed first so hx_web_port reports stopped, and the flag is set before stop so
  // stream providers end. The thread is joined before the server is freed, so nothing still runs
  // on it.
  g_port.store(0);
  g_stopping.store(true);
  g_server->stop();
  if (g_thread.joinable()) g_thread.join();
  g_server.reset();
}
