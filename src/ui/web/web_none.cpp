// Builds without an HTTP server library (Windows, or no cpp-httplib) have
// no web console; asking for one says so.
#include "foundation/log.h"
#include "ui/web/web_console.h"

HxWebSettings hx_web_settings(std::optional<int> port_override) {
  HxWebSettings w;
  w.enabled = port_override.has_value();
  return w;
}

int hx_web_start(std::optional<int> port_override) {
  if (port_override) hx_log(HX_LOG_ERROR, "框架", "错误(↓)", "这个版本的框架没有网页控制台");
  return 0;
}

void hx_web_stop() {}

const char* hx_web_page() { return ""; }
