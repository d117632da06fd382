// The dialog watch: one thread, a list of boxes already handled, and the
// record of the first ones for whoever asks (hx_dlgwatch_dump).
#include "plugin/dlgwatch.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <deque>
#include <mutex>
#include <string_view>
#include <vector>

#include "foundation/log.h"
#include "foundation/thread.h"
#include "foundation/util.h"

namespace {

// Button captions that confirm, tried as parts of a button's text.
constexpr const char* kOk[] = {"确定", "OK", "ok", "Ok", "是", "知道了", "知道", "关闭", "好的", "Yes", "yes"};
// Printed in the log and the dump in place of an empty title or content, so every pair of brackets
// always has something in it.
constexpr const char* kEmpty = "(空)";

struct Hit {
  SysWindow handle;
  std::string title, content;
};

// The default source: hx_dlgwatch_set_source falls back to it for null, so g_source is never null.
const HxDlgSource kPlatform = {sys_dlg_supported, sys_dlg_windows, sys_dlg_click, sys_dlg_close};

std::atomic<const HxDlgSource*> g_source{&kPlatform};
std::atomic<SysWindow> g_mainWindow{0};
// Counted as soon as a box is handled, before the click or close is tried, whether or not that
// then succeeds.
std::atomic<std::uint64_t> g_closed{0};

std::mutex g_cs;               // guards g_hits (the watch thread and readers)
std::vector<Hit> g_hits;       // at most HX_DLG_HITS_MAX
// Holds handles already answered, so a box that stays open is not logged and pressed again on
// every scan.
std::deque<SysWindow> g_seen;  // only the watch thread touches it
std::mutex g_runMu;            // start and stop
HxThread g_th;

// A substring match: a caption such as "OK(&O)" still confirms, because it holds "OK".
bool confirms(std::string_view caption) {
  for (const char* ok : kOk)
    if (caption.find(ok) != std::string_view::npos) return true;
  return false;
}

std::string cut(std::string s, std::size_t max) {
  s.resize(hx_utf8_cut(s, max));
  return s;
}

bool seen(SysWindow w) {
  for (SysWindow s : g_seen)
    if (s == w) return true;
  return false;
}

void handle(const HxDlgSource& source, const SysDlgWindow& w) {
  HxDlgVerdict v = hx_dlg_inspect(w);
  // Only boxes that hx_dlg_inspect accepts and that have not been handled yet go further.
  if (!v.answer || seen(w.handle)) return;
  {
    std::lock_guard lock(g_cs);
    // Only the first HX_DLG_HITS_MAX boxes are recorded; later ones are still logged and closed.
    if (g_hits.size() < static_cast<std::size_t>(HX_DLG_HITS_MAX)) g_hits.push_back({w.handle, v.title, v.content});
  }
  hx_logf(HX_LOG_SYSTEM, "弹窗", "错误(↓)", "插件弹出模态窗口（无头模式已自动关闭）：标题[%s] 内容[%s]",
          v.title.empty() ? kEmpty : v.title.c_str(), v.content.empty() ? kEmpty : v.content.c_str());
  // Drops the oldest handle past HX_DLG_SEEN_MAX; if that box is still open, the next scan answers
  // it again.
  if (g_seen.size() >= static_cast<std::size_t>(HX_DLG_SEEN_MAX)) g_seen.pop_front();
  g_seen.push_back(w.handle);
  g_closed.fetch_add(1);
  // Tries the chosen button first, waiting up to HX_DLG_CLICK_MS; with no button, or when the
  // click fails, the box is asked to close.
  if (!v.button || !source.click(v.button, HX_DLG_CLICK_MS)) source.close(w.handle);
}

// A handle that is gone from the screen is forgotten: the system hands it
// out again, and a new box under it would otherwise never be answered.
void forget_gone(const std::vector<SysDlgWindow>& open) {
  std::erase_if(g_seen, [&](SysWindow s) {
    return std::none_of(open.begin(), open.end(), [&](const SysDlgWindow& w) { return w.handle == s; });
  });
}

void watch(HxStop& stop) {
  // The source is read once per run, so a source set after start does not reach the running watch.
  const HxDlgSource& source = *g_source.load();
  // The first scan runs at once; the loop ends when stop.sleep_for reports true.
  do {
    const std::vector<SysDlgWindow> open = source.windows(g_mainWindow.load());
    // Runs before handling, so a handle the system has reused is answered in the same scan.
    forget_gone(open);
    for (const SysDlgWindow& w : open) handle(source, w);
  } while (!stop.sleep_for(HX_DLG_SCAN_MS));
}

std::string dump_text() {
  std::lock_guard lock(g_cs);
  std::string out;
  for (std::size_t i = 0; i < g_hits.size(); ++i) {
    const Hit& h = g_hits[i];
    if (i) out += ' ';
    out += "#" + std::to_string(i + 1) + " 标题[" + (h.title.empty() ? kEmpty : h.title) + "] 内容[" +
           (h.content.empty() ? kEmpty : h.content) + "]";
  }
  return out;
}

}  // namespace

HxDlgVerdict hx_dlg_inspect(const SysDlgWindow& w) {
  HxDlgVerdict v;
  // A window is a box when its class is "#32770" or it has push buttons; otherwise the verdict
  // keeps answer false.
  if (w.className != "#32770" && w.pushButtons.empty()) return v;
  v.answer = true;
  v.title = cut(w.title, HX_DLG_TITLE_MAX);
  std::string content;
  for (const std::string& t : w.texts) {
    if (!content.empty()) content += ' ';
    content += t;
    // Stops joining once the text is over the limit; the cut below then trims it to
    // HX_DLG_CONTENT_MAX bytes.
    if (content.size() > HX_DLG_CONTENT_MAX) break;
  }
  v.content = cut(std::move(content), HX_DLG_CONTENT_MAX);
  for (const SysDlgButton& b : w.pushButtons)
    if (confirms(b.text)) v.button = b.handle;
  if (!v.button && !w.pushButtons.empty()) v.button = w.pushButtons.front().handle;
  return v;
}

void hx_dlgwatch_set_source(const HxDlgSource* source) { g_source.store(source ? source : &kPlatform); }
void hx_dlgwatch_set_main_window(SysWindow window) { g_mainWindow.store(window); }

int hx_dlgwatch_start() {
  std::lock_guard run(g_runMu);
  // Returns 0 both when the watch already runs and when the source reports no support.
  if (g_th.running() || !g_source.load()->supported()) return 0;
  if (!g_th.start(watch)) return 0;
  hx_log(HX_LOG_SYSTEM, "自检", "系统(↓)", "无头模式：已启动模态弹窗看门狗（插件若弹「信息框」会被记录并自动关闭）");
  return 1;
}

void hx_dlgwatch_stop() {
  std::lock_guard run(g_runMu);
  if (g_th.running()) g_th.stop_and_wait(2000);
}

void hx_dlgwatch_reset() {
  std::lock_guard lock(g_cs);
  g_hits.clear();
  g_seen.clear();
  g_closed.store(0);
}

std::uint64_t hx_dlgwatch_closed() { return g_closed.load(); }

std::size_t hx_dlgwatch_dump(char* buffer, std::size_t size) {
  const std::string text = dump_text();
  // A sizing call: a 40-byte text asks for 41.
  if (!buffer || size == 0) return text.size() + 1;
  hx_copy_field(buffer, size, text);
  // The length actually written, which is shorter than the text when it was cut to fit.
  return std::strlen(buffer);
}
