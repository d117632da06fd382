/*
 * Keeps a disk cache of account pictures, filled by one background thread. hx_av_request returns
 * true when the file exists, else queues the number under g_avMu. The thread starts on the first
 * queued request after hx_av_init. The thread wakes on the condition variable or every 200 ms and
 * calls hx_av_fetch_next, which downloads, checks and writes the picture, removes the number from
 * the queue, and then notifies the callback or records the failure time. hx_av_shutdown clears the
 * queue and the failures, stops the thread and resets the flags so hx_av_init can enable it again.
 */
#include "ui/avatar.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>

#include "api/media_format.h"
#include "config/cfg.h"
#include "config/ini.h"
#include "foundation/log.h"
#include "foundation/thread.h"
#include "foundation/util.h"
#include "sys/clock.h"
#include "sys/http.h"
#include "sys/ui_thread.h"
#include "ui/ui.h"

namespace {

constexpr int kTimeoutMs = 6000;
constexpr int kIdleMs = 200;
// A number whose download failed is not asked for again this soon: the
// drawing asks every time it paints.
constexpr std::uint64_t kRetryMs = 60000;

std::mutex g_avMu;
std::condition_variable g_avCv;
std::deque<std::string> g_queue;                  // guarded by g_avMu
std::map<std::string, std::uint64_t> g_failedAt;  // guarded by g_avMu
bool g_stopping = false;                          // guarded by g_avMu
void (*g_onCached)(std::string_view) = nullptr;   // guarded by g_avMu
HxThread g_thread;                                // started under g_avMu
bool g_enabled = false;                           // hx_av_init ran: requests may start the thread; guarded by g_avMu
bool g_started = false;                           // guarded by g_avMu

bool all_digits(std::string_view s) {
  // Rejecting the empty string makes hx_av_path return empty for it; the length cap is under 32
  // digits.
  return !s.empty() && s.size() < 32 && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::string cache_dir() { return hx_path_join(hx_path_join(hx_cfg_data_dir(), "cache"), "avatar"); }

void thread_body(HxStop& stop) {
  sys_thread_lower_priority();  // a download must not slow the links and lanes
  while (!stop.requested()) {
    {
      std::unique_lock lock(g_avMu);
      // The timed wait lets the loop check stop.requested() at least every 200 ms.
      g_avCv.wait_for(lock, std::chrono::milliseconds(kIdleMs), [] { return g_stopping || !g_queue.empty(); });
      if (g_stopping) return;
      if (g_queue.empty()) continue;
    }
    // The download runs outside the lock, so requests and shutdown are not held up while it lasts.
    hx_av_fetch_next();
  }
}

}  // namespace

std::string hx_av_path(std::string_view qq) {
  if (!all_digits(qq)) return {};
  return hx_path_join(cache_dir(), "qq" + std::string(qq) + ".jpg");
}

std::string hx_av_service() {
  HxIni ini;
  hx_ini_load(ini, hx_cfg_ini_path());
  std::string base = hx_ini_get(ini, HX_AV_SECTION, "服务地址", HX_AV_DEFAULT_SERVICE);
  while (!base.empty() && base.back() == '/') base.pop_back();
  return base.empty() ? HX_AV_DEFAULT_SERVICE : base;
}

std::string hx_av_url(std::string_view service, std::string_view qq) {
  return std::string(service) + "/g?b=qq&nk=" + std::string(qq) + "&s=100";
}

bool hx_av_request(std::string_view qq) {
  const std::string path = hx_av_path(qq);
  if (path.empty()) return false;
  if (hx_file_exists(path)) return true;
  std::lock_guard lock(g_avMu);
  if (g_stopping) return false;
  const std::string key(qq);
  // A failure time stays in the map until a success or shutdown; after 60000 ms the number may be
  // queued again.
  if (auto f = g_failedAt.find(key); f != g_failedAt.end() && sys_ticks_ms() - f->second < kRetryMs) return false;
  if (std::find(g_queue.begin(), g_queue.end(), key) != g_queue.end()) return false;
  // A full queue drops the request; a later paint asks again.
  if (static_cast<int>(g_queue.size()) >= HX_AV_QUEUE) return false;
  g_queue.push_back(key);
  // Before hx_av_init the number is queued but no thread starts until a request after init.
  if (g_enabled && !g_started) {
    g_started = true;
    g_thread.start(thread_body);
  }
  g_avCv.notify_one();
  // Queuing still returns false; true means only that the file was already there.
  return false;
}

int hx_av_waiting() {
  std::lock_guard lock(g_avMu);
  return static_cast<int>(g_queue.size());
}

void hx_av_set_on_cached(void (*on_cached)(std::string_view qq)) {
  std::lock_guard lock(g_avMu);
  g_onCached = on_cached;
}

bool hx_av_is_picture(std::string_view bytes) {
  const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
  const MediaFormat f = media_signature(data, bytes.size());
  if (f != MediaFormat::jpeg && f != MediaFormat::png && f != MediaFormat::gif && f != MediaFormat::bmp) return false;
  return media_format_length(f, data, bytes.size()) > 0;
}

bool hx_av_fetch_next() {
  std::string qq;
  {
    std::lock_guard lock(g_avMu);
    if (g_queue.empty()) return false;
    // The number stays at the front during the download, so duplicate requests are refused
    // meanwhile.
    qq = g_queue.front();
  }
  const std::string url = hx_av_url(hx_av_service(), qq);
  SysHttpRequest req;
  req.url = url;
  req.agent = "Tolvex/8.0";
  req.timeoutMs = kTimeoutMs;
  req.maxBytes = HX_AV_MAX_BYTES;
  std::string body;
  SysHttpReply reply;
  const SysHttpStatus got = sys_http_get(req, body, &reply);
  // Only a whole 2xx answer that is a picture is kept: an error page or a
  // cut-off download would otherwise stand in for the avatar for good.
  bool good =
      got == SysHttpStatus::ok && reply.whole && reply.code >= 200 && reply.code < 300 && hx_av_is_picture(body);
  if (good) {
    hx_dir_create(cache_dir());
    // A failed write counts as a failed download and blocks retries for a minute.
    good = hx_write_file(hx_av_path(qq), body);
  }
  void (*notify)(std::string_view) = nullptr;
  {
    std::lock_guard lock(g_avMu);
    // Erasing by value does nothing when shutdown has already cleared the queue.
    g_queue.erase(std::remove(g_queue.begin(), g_queue.end(), qq), g_queue.end());
    if (good) {
      g_failedAt.erase(qq);
      // The callback is copied under the lock and called after release, so it may call these
      // functions without deadlocking on the non-recursive mutex.
      notify = g_onCached;
    } else {
      g_failedAt[qq] = sys_ticks_ms();
    }
  }
  if (!good) return false;
  hx_logf(HX_LOG_SYSTEM, "框架", "系统(↓)", "已缓存 QQ%s 的头像", qq.c_str());
  if (notify) notify(qq);
  return true;
}

void hx_av_init() {
  hx_dir_create(cache_dir());
  std::lock_guard lock(g_avMu);
  g_stopping = false;
  g_enabled = true;
}

void hx_av_shutdown() {
  {
    std::lock_guard lock(g_avMu);
    g_stopping = true;
    g_queue.clear();
    g_failedAt.clear();
    g_avCv.notify_all();
  }
  // The lock is released first, because the thread needs g_avMu both to see g_stopping and to
  // finish a fetch.
  g_thread.stop_and_wait(4000);
  std::lock_guard lock(g_avMu);
  // Clearing g_started lets a later hx_av_init and request start a new thread.
  g_started = g_enabled = g_stopping = false;
}
