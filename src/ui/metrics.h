// The host's figures for a monitoring system, in the Prometheus text
// exposition format (version 0.0.4): accounts, links and actions, the API by
// function, the plugins' calls, faults and call times, the lanes, the log
// and the process. Every figure is read as it is now; nothing is reset.
#pragma once

#include <string>

inline constexpr const char* HX_METRICS_CONTENT_TYPE = "text/plain; version=0.0.4; charset=utf-8";

// The whole exposition. Any thread.
std::string hx_metrics_text();
