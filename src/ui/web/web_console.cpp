#include "ui/web/web_console.h"

#include <httplib.h>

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
#include "ui/main_tasks.h"
#include "ui/plugin_page.h"
#include "ui/view_model.h"

namespace {

constexpr const char* kSource = "框架";
constexpr const char* kTag = "系统(↓)";
constexpr int kMainWaitMs = 10000;           // an operation the main thread does not take is refused
constexpr std::size_t kMaxBody = 64u << 20;  // uploads included
constexpr int kLogBatch = 500;               // lines per answer at most

std::unique_ptr<httplib::Server> g_server;
std::thread g_thread;
std::string g_token;  // set before the server starts, read by its threads

std::string random_token() {
  std::random_device rd;
  static const char kHex[] = "0123456789abcdef";
  std::string t;
  for (int i = 0; i < 32; ++i) t += kHex[rd() & 15];
  return t;
}

bool same(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  unsigned diff = 0;
  for (std::size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

void reply_json(httplib::Response& res, cJSON* root, int status = 200) {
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
  if (same(req.get_header_value(HX_WEB_TOKEN_HEADER), g_token)) return true;
  reply_error(res, 401, "令牌不对：请用启动时打印的地址打开控制台");
  return false;
}

// The request body as a JSON object, or an error answer.
HxJson body_object(const httplib::Request& req, httplib::Response& res) {
  HxJson j(cJSON_ParseWithLength(req.body.data(), req.body.size()));
  if (!j || !cJSON_IsObject(j.get())) {
    reply_error(res, 400, "请求体不是 JSON 对象");
    return nullptr;
  }
  return j;
}

std::string field(const cJSON* o, const char* name) {
  const cJSON* v = cJSON_GetObjectItemCaseSensitive(o, name);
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

void get_state(httplib::Response& res) {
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
    cJSON_AddItemToObject(a, "cells", strings({r.cells.begin(), r.cells.end()}));
    cJSON_AddItemToArray(accounts, a);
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
    cJSON_AddItemToArray(plugins, p);
  }
  cJSON* switches = cJSON_AddArrayToObject(root, "switches");
  for (const HxSwitchDef& d : HX_UI_SWITCH_DEFS) {
    cJSON* s = cJSON_CreateObject();
    cJSON_AddStringToObject(s, "label", d.label);
    cJSON_AddBoolToObject(s, "on", hx_cfg_get(d.field) != 0);
    cJSON_AddItemToArray(switches, s);
  }
  reply_json(res, root);
}

// Lines after sequence number `after` (every line ever stored is numbered).
void get_log(const httplib::Request& req, httplib::Response& res) {
  const std::uint64_t after = static_cast<std::uint64_t>(hx_to_i64(req.get_param_value("after"), 0));
  const int count = hx_log_count();
  const std::uint64_t total = hx_log_total();
  const std::uint64_t first = total - static_cast<std::uint64_t>(count);
  cJSON* root = cJSON_CreateObject();
  cJSON* lines = cJSON_AddArrayToObject(root, "lines");
  std::uint64_t seq = std::max(after, first);
  if (total - seq > static_cast<std::uint64_t>(kLogBatch)) seq = total - kLogBatch;
  hx_log_entry e;
  for (; seq < total && hx_log_at(static_cast<int>(seq - first), &e); ++seq) {
    cJSON* l = cJSON_CreateObject();
    cJSON_AddNumberToObject(l, "seq", static_cast<double>(seq));
    cJSON_AddStringToObject(l, "time", hx_fmt_time(e.time).c_str());
    cJSON_AddNumberToObject(l, "level", e.level);
    cJSON_AddStringToObject(l, "source", e.source);
    cJSON_AddStringToObject(l, "tag", e.tag);
    cJSON_AddStringToObject(l, "text", e.text);
    cJSON_AddItemToArray(lines, l);
  }
  cJSON_AddNumberToObject(root, "next", static_cast<double>(seq));
  reply_json(res, root);
}

void post_plugin(const httplib::Request& req, httplib::Response& res) {
  HxJson body = body_object(req, res);
  if (!body) return;
  const std::string name = field(body.get(), "name"), action = field(body.get(), "action");
  if (action != "enable" && action != "disable") return reply_error(res, 400, "action 只能是 enable 或 disable");
  bool known = false;
  if (!on_main(res, [&] {
        known = hx_pl_find(name) != nullptr;
        if (known) hx_pl_set_enabled(name, action == "enable");
      }))
    return;
  if (!known) return reply_error(res, 404, "没有这个插件：" + name);
  get_state(res);
}

void post_order(const httplib::Request& req, httplib::Response& res) {
  HxJson body = body_object(req, res);
  if (!body) return;
  const cJSON* names = cJSON_GetObjectItemCaseSensitive(body.get(), "names");
  if (!cJSON_IsArray(names)) return reply_error(res, 400, "names 应是插件名的数组");
  std::vector<std::string> wanted;
  const cJSON* n = nullptr;
  cJSON_ArrayForEach(n, names) wanted.push_back(cJSON_IsString(n) ? n->valuestring : "");
  bool valid = false;
  if (!on_main(res, [&] {
        std::vector<int> order;
        {
          std::lock_guard lock(g_plCs);
          if (static_cast<int>(wanted.size()) != g_pluginCount) return;
          std::vector<bool> seen(wanted.size());
          for (const std::string& w : wanted) {
            int at = -1;
            for (int i = 0; i < g_pluginCount; ++i)
              if (g_plugins[i]->name == w) at = i;
            if (at < 0 || seen[static_cast<std::size_t>(at)]) return;
            seen[static_cast<std::size_t>(at)] = true;
            order.push_back(at);
          }
        }
        valid = true;
        if (!order.empty()) hx_pl_reorder(order.data(), static_cast<int>(order.size()));
      }))
    return;
  if (!valid) return reply_error(res, 400, "names 必须恰好列出每个插件一次");
  get_state(res);
}

void post_account(const httplib::Request& req, httplib::Response& res) {
  HxJson body = body_object(req, res);
  if (!body) return;
  const std::string id = field(body.get(), "id"), action = field(body.get(), "action");
  if (action != "login" && action != "logout") return reply_error(res, 400, "action 只能是 login 或 logout");
  bool known = false;
  if (!on_main(res, [&] {
        known = hx_cfg_account(id).has_value();
        if (!known) return;
        if (action == "login") {
          hx_acc_login(id);
        } else {
          hx_acc_logout(id);
        }
      }))
    return;
  if (!known) return reply_error(res, 404, "没有这个账号：" + id);
  get_state(res);
}

void post_switch(const httplib::Request& req, httplib::Response& res) {
  HxJson body = body_object(req, res);
  if (!body) return;
  const std::string label = field(body.get(), "label");
  const cJSON* on = cJSON_GetObjectItemCaseSensitive(body.get(), "on");
  int index = -1;
  for (int i = 0; i < HX_UI_SWITCHES; ++i)
    if (label == HX_UI_SWITCH_DEFS[i].label) index = i;
  if (index < 0 || !cJSON_IsBool(on)) return reply_error(res, 400, "没有这个开关，或 on 不是 true/false");
  bool saved = false;
  if (!on_main(res, [&] {
        HxSettingsForm form = hx_ui_settings_form();
        form.on[index] = cJSON_IsTrue(on);
        saved = hx_ui_apply_settings(form);
      }))
    return;
  if (!saved) return reply_error(res, 500, "设置没能保存");
  get_state(res);
}

void routes(httplib::Server& s) {
  s.set_payload_max_length(kMaxBody);
  s.Get("/", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(hx_web_page(), "text/html; charset=utf-8");
  });
  auto api = [&s](const char* path, bool post, void (*handler)(const httplib::Request&, httplib::Response&)) {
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
  api("/api/plugin", true, post_plugin);
  api("/api/order", true, post_order);
  api("/api/account", true, post_account);
  api("/api/switch", true, post_switch);
}

}  // namespace

HxWebSettings hx_web_settings(std::optional<int> port_override) {
  HxWebSettings w;
  w.enabled = hx_ini_get(g_ini, HX_WEB_SECTION, "启用", "假") == std::string_view("真");
  w.address = hx_ini_get(g_ini, HX_WEB_SECTION, "地址", "127.0.0.1");
  if (w.address.empty()) w.address = "127.0.0.1";
  w.port = hx_to_int(hx_ini_get(g_ini, HX_WEB_SECTION, "端口", ""), HX_WEB_DEFAULT_PORT);
  w.token = hx_ini_get(g_ini, HX_WEB_SECTION, "令牌", "");
  if (port_override) {
    w.enabled = true;
    if (*port_override >= 0) w.port = *port_override;
  }
  if (w.port < 0 || w.port > 65535) w.port = HX_WEB_DEFAULT_PORT;
  return w;
}

int hx_web_start(std::optional<int> port_override) {
  if (g_server) return 0;
  HxWebSettings w = hx_web_settings(port_override);
  if (!w.enabled) return 0;
  if (w.token.empty()) {
    w.token = random_token();
    hx_ini_set(g_ini, HX_WEB_SECTION, "令牌", w.token);
    if (!hx_cfg_save()) hx_log(HX_LOG_ERROR, kSource, "错误(↓)", "网页控制台的令牌没能写进设置文件，下次启动会换一个");
  }
  g_token = w.token;
  auto server = std::make_unique<httplib::Server>();
  routes(*server);
  int port = w.port;
  if (port == 0) {
    port = server->bind_to_any_port(w.address.c_str());
  } else if (!server->bind_to_port(w.address.c_str(), port)) {
    port = -1;
  }
  if (port <= 0) {
    hx_logf(HX_LOG_ERROR, kSource, "错误(↓)", "网页控制台无法监听 %s:%d（端口被占用？）", w.address.c_str(), w.port);
    return 0;
  }
  g_server = std::move(server);
  g_thread = std::thread([] { g_server->listen_after_bind(); });
  const std::string shown = w.address == "0.0.0.0" ? "127.0.0.1" : w.address;
  std::string line;
  sb_printf(line, "网页控制台：http://%s:%d/#token=%s\n", shown.c_str(), port, g_token.c_str());
  sys_console_write(line);
  hx_logf(HX_LOG_SYSTEM, kSource, kTag, "网页控制台已开启：http://%s:%d/（令牌见终端或设置文件）", shown.c_str(), port);
  return port;
}

void hx_web_stop() {
  if (!g_server) return;
  g_server->stop();
  if (g_thread.joinable()) g_thread.join();
  g_server.reset();
}
