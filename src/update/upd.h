// The updater. At every start a downloaded, verified update package is
// applied first (the program file swapped, the new version started, this
// process told to end); otherwise a thread asks the update service once
// whether a newer version exists, and a forced one is downloaded into
// <data>/update, verified by SHA-256, and applied at the next start.
//
// The service's settings live in section "更新" of the settings file:
// "服务地址" (base URL), "产品标识" (product identifier) and "签名密钥" (the
// request-signing secret); the device identifier is the machine's own.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "foundation/util.h"

inline constexpr const char* HX_UPD_VERSION = HX_VERSION;
inline constexpr std::size_t HX_UPD_REPLY_MAX = 1 << 20;      // the check's reply
inline constexpr std::size_t HX_UPD_PACKAGE_MAX = 268435456;  // a package (256 MiB)
inline constexpr int HX_UPD_STOP_WAIT_MS = 3000;              // shutdown waits this long for the thread

// Start-up, main thread, before the window: applies a pending package; true
// when the new version was started and this process must end at once.
// Otherwise starts the update thread and returns false.
bool hx_upd_bootstrap();
// The apply step alone: 1 when the new version was started (or, dry-run,
// a verified package was found), 0 otherwise.
int hx_upd_apply_pending();

struct HxUpdCheck {
  bool hasUpdate = false;
  bool force = false;
  std::string version;  // the latest version the service named
};
// One synchronous check-and-fetch: 1 when a forced update was downloaded and
// verified. `out` (optional) gets what the service said.
int hx_upd_check_once(HxUpdCheck* out = nullptr);
// Dry-run: the apply step only reports, and the check takes its service and
// secret from HX_UPD_SERVER / HX_UPD_SECRET when they are set (the
// "--updcheck" self-test).
void hx_upd_set_dryrun(bool on);
// Shutdown: stops the update thread, waiting at most HX_UPD_STOP_WAIT_MS.
void hx_upd_shutdown();

// ---- Rules, exposed for tests ----

// 1 to 31 letters, digits, '-', '.' and '_', not starting with '.'.
bool hx_upd_version_valid(std::string_view v);
// Both contain "://" and agree, ignoring case, up to the first '/' after it.
bool hx_upd_same_origin(std::string_view a, std::string_view b);
// Whether a URL may be used at all: https:// always; plain http:// (or no
// scheme) only to a loopback address, since over plain HTTP the expected
// hash arrives as unprotected as the file it vouches for.
bool hx_upd_url_allowed(std::string_view url);
// The new version's arguments: ours without any --updated-pid, then
// "--updated" unless there, then "--updated-pid=<pid>".
std::vector<std::string> hx_upd_next_args(const std::vector<std::string>& own, int pid);
// The check request's body: the keys in the service's order, no spaces.
std::string hx_upd_check_body(std::string_view product, std::string_view hwid);
// The program file the apply step replaces: the running program unless a
// test names another.
void hx_upd_set_program_path(std::string path);
