#include <windows.h>

#include <cstdio>
#include <thread>

#include "sys/console.h"

namespace {
std::function<void()> g_onStop;

BOOL WINAPI on_ctrl(DWORD) {
  if (g_onStop) g_onStop();
  return TRUE;
}

// A windowed program run without a console (by a service wrapper, another
// program, the task scheduler) has no console to hear Ctrl-C on: it hears
// the stop requests windowed programs get, through a hidden top-level
// window — WM_CLOSE (what taskkill and service wrappers send) and the end
// of the user's session.
LRESULT CALLBACK stop_window_proc(HWND w, UINT m, WPARAM wp, LPARAM lp) {
  switch (m) {
    case WM_CLOSE:
      if (g_onStop) g_onStop();
      return 0;
    case WM_QUERYENDSESSION:
      return TRUE;
    case WM_ENDSESSION:
      if (wp && g_onStop) g_onStop();
      return 0;
    default:
      return DefWindowProcW(w, m, wp, lp);
  }
}

void start_stop_window() {
  std::thread([] {
    WNDCLASSW wc{};
    wc.lpfnWndProc = stop_window_proc;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = L"HXConsoleStop";
    RegisterClassW(&wc);
    const HWND w = CreateWindowExW(WS_EX_TOOLWINDOW, wc.lpszClassName, L"Tolvex", WS_POPUP, 0, 0, 0, 0, nullptr,
                                   nullptr, wc.hInstance, nullptr);
    if (!w) return;  // no desktop to make windows on
    MSG msg;
    while (GetMessageW(&msg, nullptr, 0, 0) > 0) DispatchMessageW(&msg);
  }).detach();
}
}  // namespace

void sys_stop_signals_hold() {}

void sys_console_init(std::function<void()> on_stop) {
  g_onStop = std::move(on_stop);
  SetConsoleOutputCP(CP_UTF8);
  SetConsoleCtrlHandler(on_ctrl, TRUE);
  start_stop_window();
}

bool sys_console_attach() {
  const HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
  if (out && out != INVALID_HANDLE_VALUE) return true;  // pipes, a file, or a console already
  if (!AttachConsole(ATTACH_PARENT_PROCESS) && !AllocConsole()) return false;
  // The C runtime's streams were opened on nothing: open them on the console.
  std::FILE* f = nullptr;
  f = std::freopen("CONOUT$", "w", stdout);
  f = std::freopen("CONOUT$", "w", stderr);
  f = std::freopen("CONIN$", "r", stdin);
  (void)f;
  SetConsoleOutputCP(CP_UTF8);
  return true;
}

void sys_console_write(std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
}
