// The web console: the host managed from a browser where it has no window.
// Off unless section 网页控制台 has 启用=真 or the host was started with
// --webconsole[=PORT]. Bound to 127.0.0.1 unless 地址 says otherwise; every
// API request carries the token (令牌, generated and stored on first use)
// in the X-Tolvex-Token header (or as "Authorization: Bearer <token>").
// GET /metrics gives the host's figures for a monitoring system. Operations
// run on the main thread through the same view model as the desktop window.
#pragma once

#include <optional>
#include <string>

inline constexpr const char* HX_WEB_SECTION = "网页控制台";
inline constexpr int HX_WEB_DEFAULT_PORT = 8077;
inline constexpr const char* HX_WEB_TOKEN_HEADER = "X-Tolvex-Token";

struct HxWebSettings {
  bool enabled = false;
  std::string address = "127.0.0.1";
  int port = HX_WEB_DEFAULT_PORT;
  std::string token;
  bool pages = true;  // 页面: the console's pages and API; /metrics is served either way
};
// The settings as the file has them; `port_override` (from the command
// line) turns the console on: -1 at the configured port, 0 at any free
// port, else at that port.
HxWebSettings hx_web_settings(std::optional<int> port_override);

// Starts the console when enabled: a token is generated and saved when
// there is none, and the address with the token is printed once on the
// terminal. Returns the port it listens on, 0 when off or when it could
// not listen (logged).
int hx_web_start(std::optional<int> port_override);
void hx_web_stop();
// The port the console listens on, 0 when it does not run.
int hx_web_port();
// The console's page (HTML, CSS and JavaScript in one).
const char* hx_web_page();
