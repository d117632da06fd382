/*
 * Lists the visible top-level windows of this process with their title, class, visible child texts
 * and enabled push buttons, and clicks or closes them. sys_dlg_windows drives EnumWindows through
 * on_top, which fills one SysDlgWindow per window and walks its descendants with on_child. Both
 * callbacks always return TRUE, so each enumeration runs to its end.
 */
#include <windows.h>

#include <string>

#include "sys/dialogs.h"
#include "wide.h"

namespace {

std::string text_of(HWND w) {
  const int n = GetWindowTextLengthW(w);
  if (n <= 0) return {};
  std::wstring buf(static_cast<std::size_t>(n) + 1, L'\0');
  const int got = GetWindowTextW(w, buf.data(), n + 1);
  // The text may change between the two calls; the buffer is cut to what was copied, or emptied
  // when nothing was.
  buf.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
  return sys_narrow(buf);
}

std::string class_of(HWND w) {
  wchar_t name[64] = {};
  // GetClassNameW cuts longer names to 63 characters plus the terminator.
  const int n = GetClassNameW(w, name, 64);
  return n > 0 ? sys_narrow(std::wstring_view(name, static_cast<std::size_t>(n))) : std::string();
}

BOOL CALLBACK on_child(HWND child, LPARAM param) {
  auto* w = reinterpret_cast<SysDlgWindow*>(param);
  if (IsWindowVisible(child)) {
    std::string text = text_of(child);
    if (!text.empty()) w->texts.push_back(text);
  }
  if (IsWindowEnabled(child) && class_of(child) == "Button") {
    // Only plain and default push buttons count; check boxes and radio buttons share the Button
    // class but carry other style types.
    const LONG_PTR type = GetWindowLongPtrW(child, GWL_STYLE) & BS_TYPEMASK;
    if (type == BS_PUSHBUTTON || type == BS_DEFPUSHBUTTON) {
      w->pushButtons.push_back({reinterpret_cast<SysWindow>(child), text_of(child)});
    }
  }
  return TRUE;
}

struct Scan {
  HWND skip;
  std::vector<SysDlgWindow> found;
};

BOOL CALLBACK on_top(HWND w, LPARAM param) {
  auto* scan = static_cast<Scan*>(reinterpret_cast<void*>(param));
  DWORD pid = 0;
  GetWindowThreadProcessId(w, &pid);
  if (pid != GetCurrentProcessId() || !IsWindowVisible(w)) return TRUE;
  // Skips the given window and any top-level window it owns.
  if (scan->skip && (w == scan->skip || GetWindow(w, GW_OWNER) == scan->skip)) return TRUE;
  SysDlgWindow d;
  d.handle = reinterpret_cast<SysWindow>(w);
  d.title = text_of(w);
  d.className = class_of(w);
  EnumChildWindows(w, on_child, reinterpret_cast<LPARAM>(&d));
  scan->found.push_back(std::move(d));
  return TRUE;
}

}  // namespace

bool sys_dlg_supported() { return true; }

std::vector<SysDlgWindow> sys_dlg_windows(SysWindow skip) {
  Scan scan{reinterpret_cast<HWND>(skip), {}};
  EnumWindows(on_top, reinterpret_cast<LPARAM>(&scan));
  return std::move(scan.found);
}

bool sys_dlg_click(SysWindow button, int timeout_ms) {
  // What a click tells the button's window, sent to it directly: BM_CLICK
  // is known to be lost when the box is not the active window.
  const HWND b = reinterpret_cast<HWND>(button);
  const HWND parent = GetParent(b);
  if (!parent) return false;
  DWORD_PTR result = 0;
  const WPARAM command = MAKEWPARAM(static_cast<WORD>(GetDlgCtrlID(b)), BN_CLICKED);
  // SMTO_ABORTIFHUNG gives up at once when the parent's thread is hung; false means time-out or
  // failure, and the handler's result is not looked at.
  return SendMessageTimeoutW(parent, WM_COMMAND, command, reinterpret_cast<LPARAM>(b), SMTO_ABORTIFHUNG,
                             static_cast<UINT>(timeout_ms), &result) != 0;
}

// Posted, not sent, so it returns without waiting for the window to handle it.
void sys_dlg_close(SysWindow window) { PostMessageW(reinterpret_cast<HWND>(window), WM_CLOSE, 0, 0); }
