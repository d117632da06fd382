// The updater: the apply step at start-up, and the update thread's one
// signed check with its verified download. Only the update thread and the
// main thread (start-up, shutdown) run here.
#include "update/upd.h"

#include <cjson/cJSON.h>

#include <atomic>
#include <cstdio>
#include <mutex>
#include <random>

#include "config/cfg.h"
#include "config/ini.h"
#include "foundation/json.h"
#include "foundation/log.h"
#include "foundation/thread.h"
#include "foundation/util.h"
#include "sys/clock.h"
#include "sys/crypto.h"
#include "sys/files.h"
#include "sys/http.h"
#include "sys/process.h"

namespace {

constexpr const char* kSource = "框架";
constexpr const char* kInfoTag = "系统(↓)";
constexpr const char* kErrTag = "错误(↓)";
constexpr const char* kAgent = "Tolvex-Upd/8.1";
constexpr const char* kSection = "更新";
constexpr int kCheckTimeoutMs = 8000;
constexpr int kDownloadTimeoutMs = 300000;
constexpr int kStartDelaySteps = 6, kStartDelayStepMs = 500;  // 3 s before the check
// These caps are applied through cut() to the service's version, download URL and hash, and to the
// check body before it is signed; kVersionMax is also the length limit in hx_upd_version_valid.
constexpr std::size_t kVersionMax = 31, kUrlMax = 511, kShaMax = 79, kBodyMax = 1023;

// Set by hx_upd_set_dryrun and read by settings() and the apply step, each of which may run on a
// different thread than the one that set it.
std::atomic<bool> g_dryRun{false};
std::atomic<bool> g_quiet{false};  // shutdown has begun: the thread says nothing more
std::mutex g_mu;                   // guards g_program and the thread's start and stop
std::string g_program;             // a test's program file; empty: the running program
// Started by hx_upd_bootstrap and stopped by hx_upd_shutdown, both while holding g_mu, so the two
// never race on start and stop.
HxThread g_th;

// Every message from this file goes through g_quiet, so once shutdown has given up waiting the
// thread logs nothing. The do-while wrapper makes the macro a single statement after an if.
#define UPD_SAY(level, tag, ...)                                    \
  do {                                                              \
    if (!g_quiet.load()) hx_logf(level, kSource, tag, __VA_ARGS__); \
  } while (0)
#define UPD_INFO(...) UPD_SAY(HX_LOG_SYSTEM, kInfoTag, __VA_ARGS__)
#define UPD_ERROR(...) UPD_SAY(HX_LOG_ERROR, kErrTag, __VA_ARGS__)

// Truncates to at most max bytes; a shorter string comes back unchanged.
std::string cut(std::string s, std::size_t max) {
  if (s.size() > max) s.resize(max);
  return s;
}

bool equal_ci(std::string_view a, std::string_view b) { return hx_icmp(a, b) == 0; }

// The check downloads into this directory and the next start's apply step reads from it, so both
// sides must compute the same path: <data>/update, or <exe dir>/update when the data directory is
// empty.
std::string pending_dir() {
  const std::string& data = hx_data_dir();
  return hx_path_join(data.empty() ? hx_exe_dir_utf8() : data, "update");
}

// Taken under g_mu because hx_upd_set_program_path may replace g_program from another thread.
std::string program_path() {
  std::lock_guard lock(g_mu);
  return g_program.empty() ? sys_exe_path() : g_program;
}

// The SHA-256 of a whole file, or nullopt (unreadable, empty, over 256 MiB).
std::optional<std::string> file_sha256(const std::string& path) {
  std::string data;
  if (sys_read_file(path, HX_UPD_PACKAGE_MAX, data) != SysReadStatus::ok || data.empty()) return std::nullopt;
  return sys_sha256_hex(data);
}

void remove_package(const std::string& exe, const std::string& json) {
  sys_remove_file(exe);
  sys_remove_file(json);
}

// The first descriptor with a valid version whose program file exists; the
// others met on the way are deleted.
std::optional<std::string> first_package(const std::string& dir) {
  // Entries are taken in hx_list_dir's order. The ".json" suffix is matched ignoring case, and the
  // stem names the package, e.g. "8.2.0.json" gives version "8.2.0" and program "8.2.0.exe".
  // Program files with no descriptor are left in place.
  for (const HxDirEntry& e : hx_list_dir(dir)) {
    if (e.isDir || e.name.size() < 5 || !equal_ci(std::string_view(e.name).substr(e.name.size() - 5), ".json"))
      continue;
    const std::string version = cut(e.name.substr(0, e.name.size() - 5), kVersionMax);
    // A file named just ".json" yields an empty stem and is skipped without being deleted.
    if (version.empty()) continue;
    if (!hx_upd_version_valid(version) || !hx_file_exists(hx_path_join(dir, version + ".exe"))) {
      sys_remove_file(hx_path_join(dir, e.name));
      continue;
    }
    return version;
  }
  return std::nullopt;
}

// ---- The check ----

struct Settings {
  std::string base, product, hwid, secret;
};

// Read fresh from the settings file on every check, so edits take effect at the next check without
// a restart.
Settings settings() {
  HxIni ini;
  hx_ini_load(ini, hx_cfg_ini_path());
  Settings s{hx_ini_get(ini, kSection, "服务地址", ""), hx_ini_get(ini, kSection, "产品标识", ""), sys_machine_id(),
             hx_ini_get(ini, kSection, "签名密钥", "")};
  // Environment overrides apply only in dry-run, and only when the variable is set and non-empty.
  if (g_dryRun.load()) {
    if (auto v = sys_getenv("HX_UPD_SERVER"); v && !v->empty()) s.base = *v;
    if (auto v = sys_getenv("HX_UPD_SECRET"); v && !v->empty()) s.secret = *v;
  }
  while (!s.base.empty() && s.base.back() == '/') s.base.pop_back();
  return s;
}

// What a URL is handed to the HTTP client as: text without a scheme is
// host and path over plain HTTP.
std::string with_scheme(std::string_view url) {
  if (url.find("://") != std::string_view::npos) return std::string(url);
  return "http://" + std::string(url);
}

struct Outcome {
  int kind = 3;        // 0 up to date, 1 forced, 2 optional, 3 undetermined
  bool ok = false;     // kind 1: downloaded and verified
  std::string reason;  // kinds 1 and 3
  std::string latest;
};

Outcome undetermined(std::string reason) { return {3, false, std::move(reason), {}}; }

// Runs the whole check: validates the settings, sends a signed POST, reads the reply, and for a
// forced update downloads and verifies the package, then writes its descriptor. Every failure
// before the reply is parsed returns kind 3 with a reason; failures after a forced update is known
// keep kind 1 with ok false.
Outcome check_and_fetch(HxUpdCheck* out) {
  const Settings s = settings();
  // The request is always signed, so a base address without a secret is treated as not configured.
  if (s.base.empty() || s.secret.empty()) return undetermined("没配更新服务地址");
  if (!hx_upd_url_allowed(s.base)) return undetermined("更新服务地址不是 https（明文 HTTP 只用于本机地址）");
  const std::string endpoint = with_scheme(s.base) + "/api/v1/check-update";
  // The body is capped before signing, so the bytes that are signed are the bytes that are sent.
  const std::string body = cut(hx_upd_check_body(s.product, s.hwid), kBodyMax);
  const std::string timestamp = std::to_string(hx_now());
  // 16 hex digits plus the terminator: the low 32 bits of the tick count and 32 bits from
  // random_device, each printed with %08lx.
  char nonce[17];
  std::random_device rd;
  std::snprintf(nonce, sizeof nonce, "%08lx%08lx", static_cast<unsigned long>(sys_ticks_ms() & 0xFFFFFFFFu),
                static_cast<unsigned long>(rd()));
  // The signed text is "timestamp.nonce.body"; the headers carry the timestamp and nonce so the
  // service can rebuild that text and compare signatures.
  const std::optional<std::string> signature = sys_hmac_sha256_hex(s.secret, timestamp + "." + nonce + "." + body);
  if (!signature) return undetermined("签名计算失败");
  std::string headers = "Content-Type: application/json\r\nX-Lic-Timestamp: " + timestamp +
                        "\r\nX-Lic-Nonce: " + nonce + "\r\nX-Lic-Signature: " + *signature;
  SysHttpRequest req;
  req.url = endpoint;
  req.agent = kAgent;
  req.timeoutMs = kCheckTimeoutMs;
  req.maxBytes = HX_UPD_REPLY_MAX;
  req.body = body;
  req.headers = headers;
  req.followRedirects = false;  // an answer from elsewhere would escape the same-origin rule
  std::string reply;
  SysHttpReply status;
  const SysHttpStatus sent = sys_http_post(req, reply, &status);
  // too_large means the reply exceeded req.maxBytes (HX_UPD_REPLY_MAX).
  if (sent == SysHttpStatus::too_large) return undetermined("更新服务的回复超过 1 MiB");
  if (sent != SysHttpStatus::ok) return undetermined("连不上更新服务");
  if (status.code < 200 || status.code > 299) {
    std::string reason;
    sb_printf(reason, "更新服务返回 HTTP %d", status.code);
    return undetermined(reason);
  }
  HxJson root(cJSON_ParseWithLength(reply.data(), reply.size()));
  if (!root || !cJSON_IsObject(root.get())) return undetermined("响应不是合法 JSON");
  // A missing key, or one that is not a string, gives an empty text; a string value is cut to max.
  auto text = [&](const char* key, std::size_t max) {
    const cJSON* v = cJSON_GetObjectItemCaseSensitive(root.get(), key);
    return cJSON_IsString(v) && v->valuestring ? cut(v->valuestring, max) : std::string();
  };
  Outcome o;
  const bool has_update = cJSON_IsTrue(cJSON_GetObjectItemCaseSensitive(root.get(), "has_update"));
  const bool force = cJSON_IsTrue(cJSON_GetObjectItemCaseSensitive(root.get(), "force"));
  o.latest = text("latest_version", kVersionMax);
  // An empty or missing "latest_version" falls back to "version".
  if (o.latest.empty()) o.latest = text("version", kVersionMax);
  const std::string url = text("download_url", kUrlMax), sha = text("sha256", kShaMax);
  // `out` is filled before the version is validated, so a caller sees what the service said even
  // when the answer is then rejected.
  if (out) *out = {has_update, force, o.latest};
  if (!has_update) {
    o.kind = 0;
    return o;
  }
  if (o.latest.empty()) return undetermined("服务端没给版本号");
  if (!hx_upd_version_valid(o.latest)) return undetermined("服务端给的版本号含非法字符");
  // An optional update is only reported here; only a forced update is downloaded.
  o.kind = force ? 1 : 2;
  if (!force) return o;
  // Returns kind 1 with ok false, which summary() reports as a forced update that will be retried.
  if (url.empty() || sha.empty()) {
    o.reason = "服务端要求强制更新但没给下载地址或校验值";
    return o;
  }
  // Only the part up to the first '/' after "://" is compared, ignoring case. The base address is
  // given its scheme first, so a scheme-less base is compared as http.
  if (!hx_upd_same_origin(url, with_scheme(s.base))) {
    UPD_ERROR("更新：服务端给的下载地址与更新服务不同源（%s vs %s），已拒绝下载", url.c_str(), s.base.c_str());
    o.reason = "下载地址与更新服务不同源，已拒绝";
    return o;
  }
  UPD_INFO("更新：发现强制更新 %s，开始后台下载", o.latest.c_str());
  const std::string dir = pending_dir();
  hx_dir_create(dir);
  // Both file names come from a version that passed hx_upd_version_valid. That version holds no
  // path separators and cannot start with '.', so both files stay inside dir.
  const std::string exe = hx_path_join(dir, o.latest + ".exe"), json = hx_path_join(dir, o.latest + ".json");
  SysHttpRequest get;
  get.url = url;
  get.agent = kAgent;
  get.timeoutMs = kDownloadTimeoutMs;
  get.maxBytes = HX_UPD_PACKAGE_MAX;
  get.followRedirects = false;
  // The download is written straight to the package path; a partial file is removed on failure.
  if (sys_http_get_file(get, exe, nullptr) != SysHttpStatus::ok) {
    UPD_ERROR("更新：下载失败，下次启动会再试");
    sys_remove_file(exe);
    o.reason = "下载失败";
    return o;
  }
  // The hash of the file as it lies on disk is compared, ignoring case, with the hash the service
  // sent.
  const std::optional<std::string> actual = file_sha256(exe);
  if (!actual || !equal_ci(*actual, sha)) {
    UPD_ERROR("更新：下载包校验不过（期望 %s，实际 %s），已丢弃，不会替换程序", sha.c_str(),
              actual ? actual->c_str() : "(算不出)");
    sys_remove_file(exe);
    o.reason = "下载包校验不过";
    return o;
  }
  // The descriptor is written only after verification, and it records the expected hash that the
  // apply step checks again.
  HxJson desc(cJSON_CreateObject());
  cJSON_AddStringToObject(desc.get(), "version", o.latest.c_str());
  cJSON_AddStringToObject(desc.get(), "sha256", sha.c_str());
  cJSON_AddNumberToObject(desc.get(), "downloaded_at", static_cast<double>(hx_now()));
  char* printed = cJSON_PrintUnformatted(desc.get());
  // Counts as not written when printing fails as well as when the write fails.
  const bool written = printed && hx_write_file(json, printed);
  cJSON_free(printed);
  if (!written) {
    // Without its descriptor the package would never be applied.
    UPD_ERROR("更新：写入待应用包说明失败（%s），下次启动会重新下载", hx_path_show(json));
    sys_remove_file(exe);
    o.reason = "写入待应用包说明失败";
    return o;
  }
  UPD_INFO("更新：%s 已下载并校验通过，将在下次启动框架时自动应用", o.latest.c_str());
  o.ok = true;
  return o;
}

void summary(const Outcome& o) {
  const char* latest = o.latest.empty() ? "未知" : o.latest.c_str();
  switch (o.kind) {
    case 0:
      UPD_INFO("版本检测：当前版本 %s —— 已是最新版，无需更新", HX_UPD_VERSION);
      break;
    case 1:
      if (o.ok) {
        UPD_INFO("版本检测：当前版本 %s，服务端最新 %s —— 需要更新（强制），已后台下载，下次启动框架时自动生效",
                 HX_UPD_VERSION, latest);
      } else {
        UPD_INFO("版本检测：当前版本 %s，服务端最新 %s —— 需要更新（强制），但本次%s，下次启动会重试", HX_UPD_VERSION,
                 latest, o.reason.empty() ? "下载未成功" : o.reason.c_str());
      }
      break;
    case 2:
      UPD_INFO("版本检测：当前版本 %s，服务端最新 %s —— 有新版本但不强制，暂不更新（需要时请手动更新）", HX_UPD_VERSION,
               latest);
      break;
    default:
      UPD_INFO("版本检测：当前版本 %s —— 本次未能确认是否为最新版（%s），不影响使用，下次启动会自动重试",
               HX_UPD_VERSION, o.reason.empty() ? "未知原因" : o.reason.c_str());
  }
}

// The 3 s delay is six 500 ms sleeps so that a stop request ends the thread at once; a true return
// from sleep_for ends it before any request is made.
void upd_thread(HxStop& stop) {
  for (int i = 0; i < kStartDelaySteps; ++i) {
    if (stop.sleep_for(kStartDelayStepMs)) return;
  }
  // Stop is checked again in case it was requested after the last sleep returned.
  if (!stop) hx_upd_check_once(nullptr);
}

bool is_loopback_host(std::string_view host) {
  if (equal_ci(host, "localhost") || host == "[::1]") return true;
  return host.substr(0, 4) == "127." && host.find_first_not_of("0123456789.") == std::string_view::npos;
}

}  // namespace

bool hx_upd_version_valid(std::string_view v) {
  if (v.empty() || v.size() > kVersionMax || v[0] == '.') return false;
  for (char c : v) {
    const bool ok =
        (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-' || c == '.' || c == '_';
    if (!ok) return false;
  }
  return true;
}

bool hx_upd_same_origin(std::string_view a, std::string_view b) {
  auto origin = [](std::string_view u) -> std::optional<std::string_view> {
    const std::size_t scheme = u.find("://");
    if (scheme == std::string_view::npos) return std::nullopt;
    return u.substr(0, u.find('/', scheme + 3));
  };
  const auto oa = origin(a), ob = origin(b);
  return oa && ob && equal_ci(*oa, *ob);
}

bool hx_upd_url_allowed(std::string_view url) {
  if (url.size() >= 8 && equal_ci(url.substr(0, 8), "https://")) return true;
  if (url.size() >= 7 && equal_ci(url.substr(0, 7), "http://")) url.remove_prefix(7);
  if (url.find("://") != std::string_view::npos) return false;  // another scheme
  std::string_view host = url.substr(0, url.find('/'));
  if (!host.empty() && host[0] == '[') {
    host = host.substr(0, host.find(']') + 1);
  } else {
    host = host.substr(0, host.find(':'));
  }
  return is_loopback_host(host);
}

// rfind(prefix, 0) is a prefix test. For example, own {"--updated", "--updated-pid=12"} with pid
// 40 gives {"--updated", "--updated-pid=40"}.
std::vector<std::string> hx_upd_next_args(const std::vector<std::string>& own, int pid) {
  std::vector<std::string> args;
  bool updated = false;
  for (const std::string& a : own) {
    if (a.rfind("--updated-pid", 0) == 0) continue;  // a stale one names a process long gone
    updated = updated || a == "--updated";
    args.push_back(a);
  }
  if (!updated) args.emplace_back("--updated");
  args.push_back("--updated-pid=" + std::to_string(pid));
  return args;
}

std::string hx_upd_check_body(std::string_view product, std::string_view hwid) {
  HxJson body(cJSON_CreateObject());
  cJSON_AddStringToObject(body.get(), "product_id", std::string(product).c_str());
  cJSON_AddStringToObject(body.get(), "hwid", std::string(hwid).c_str());
  cJSON_AddStringToObject(body.get(), "app_version", HX_UPD_VERSION);
  // The OS name is chosen from the path separator: '\\' reports Windows, anything else Linux.
  cJSON_AddStringToObject(body.get(), "os_info", SYS_PATH_SEP == '\\' ? "Windows" : "Linux");
  cJSON_AddItemToObject(body.get(), "fp_parts", cJSON_CreateObject());
  cJSON_AddStringToObject(body.get(), "channel", "stable");
  cJSON_AddStringToObject(body.get(), "current_version", HX_UPD_VERSION);
  char* printed = cJSON_PrintUnformatted(body.get());
  // An empty string is returned when printing fails.
  std::string out = printed ? printed : "";
  cJSON_free(printed);
  return out;
}

void hx_upd_set_program_path(std::string path) {
  std::lock_guard lock(g_mu);
  g_program = std::move(path);
}

void hx_upd_set_dryrun(bool on) { g_dryRun.store(on); }

// Only the first usable package is handled per start. Returns 1 only when the new version was
// started, or, in dry-run, when a verified package was found.
int hx_upd_apply_pending() {
  const std::string dir = pending_dir();
  const std::optional<std::string> version = first_package(dir);
  if (!version) return 0;
  const char* v = version->c_str();
  const std::string exe = hx_path_join(dir, *version + ".exe"), json = hx_path_join(dir, *version + ".json");
  std::string sha;
  // A missing or unparsable descriptor leaves sha empty, so the package is discarded below.
  if (std::optional<std::string> raw = hx_read_file(json)) {
    HxJson desc(cJSON_ParseWithLength(raw->data(), raw->size()));
    const cJSON* s = cJSON_GetObjectItemCaseSensitive(desc.get(), "sha256");
    if (cJSON_IsString(s) && s->valuestring) sha = cut(s->valuestring, kShaMax);
  }
  if (sha.empty()) {
    UPD_ERROR("更新：待应用包 %s 缺少 sha256，已丢弃（不敢用没校验过的文件替换自己）", v);
    remove_package(exe, json);
    return 0;
  }
  // The package is hashed again here rather than relying on the check that ran at download time.
  const std::optional<std::string> actual = file_sha256(exe);
  if (!actual || !equal_ci(*actual, sha)) {
    UPD_ERROR("更新：待应用包 %s 校验不过（期望 %s，实际 %s），已丢弃", v, sha.c_str(), actual ? actual->c_str() : "");
    remove_package(exe, json);
    return 0;
  }
  const std::string p = program_path();
  // Dry-run stops after verification: nothing is copied or moved, and the package stays in place.
  if (g_dryRun.load()) {
    UPD_INFO("更新：［空跑］检测到待应用包 %s，校验通过 —— 正式运行会替换 %s 并重启", v, hx_path_show(p));
    return 1;
  }
  UPD_INFO("更新：开始应用 %s（校验通过）", v);
  // The swap order is: copy the package to .new, move the current program to .bak, then move .new
  // into place. Each failing step undoes the earlier ones, so the program path ends up holding
  // either the old or the new file.
  const std::string p_new = p + ".new", p_bak = p + ".bak";
  unsigned long code = 0;
  // A leftover .new from an earlier attempt is removed before the copy.
  sys_remove_file(p_new);
  if (sys_copy_file(exe, p_new, &code) != SysCopyStatus::ok || !sys_make_executable(p_new)) {
    UPD_ERROR("更新：写入新版本失败（错误 %lu），本次不更新", code);
    sys_remove_file(p_new);
    return 0;
  }
  // Any earlier .bak is removed so the current program can take its name.
  sys_remove_file(p_bak);
  if (!sys_move_file(p, p_bak, &code)) {
    UPD_ERROR("更新：无法重命名当前程序（错误 %lu），已回退，.bak 仍在原处", code);
    sys_remove_file(p_new);
    return 0;
  }
  if (!sys_move_file(p_new, p, &code)) {
    UPD_ERROR("更新：新版本就位失败（错误 %lu）—— 正在尝试把 .bak 还原回来", code);
    sys_move_file(p_bak, p, nullptr);
    return 0;
  }
  // The new process gets this process's arguments with the --updated markers. If it cannot start,
  // the new file goes back to .new and the old program is restored from .bak.
  if (!sys_start_detached(p, hx_upd_next_args(sys_own_args(), sys_pid()), &code)) {
    UPD_ERROR("更新：新版本启动失败（错误 %lu），已还原上一版", code);
    sys_move_file(p, p_new, nullptr);
    sys_move_file(p_bak, p, nullptr);
    return 0;
  }
  // The package is removed only once the new version is running, so a failed attempt is retried at
  // the next start.
  remove_package(exe, json);
  UPD_INFO("更新：%s 已就位，正在切换到新版本", v);
  return 1;
}

// `out` is reset first, so early failures leave it all false and empty.
int hx_upd_check_once(HxUpdCheck* out) {
  if (out) *out = HxUpdCheck{};
  const Outcome o = check_and_fetch(out);
  summary(o);
  // Returns 1 only for a forced update that was downloaded and verified.
  return o.kind == 1 && o.ok ? 1 : 0;
}

// In dry-run a found package does not end the process; start-up goes on to start the thread.
// g_quiet is cleared so that a start after an earlier shutdown logs again, and the running check
// keeps a second thread from starting.
bool hx_upd_bootstrap() {
  if (hx_upd_apply_pending() == 1 && !g_dryRun.load()) return true;
  std::lock_guard lock(g_mu);
  g_quiet.store(false);
  if (!g_th.running()) g_th.start(upd_thread);
  return false;
}

// g_mu is held for the whole wait, so a concurrent bootstrap cannot start a new thread in the
// meantime.
void hx_upd_shutdown() {
  std::lock_guard lock(g_mu);
  if (!g_th.running()) return;
  // A download may be under way: it is not waited for beyond the limit,
  // and says nothing once the log is going away.
  if (!g_th.stop_and_wait(HX_UPD_STOP_WAIT_MS)) g_quiet.store(true);
}
