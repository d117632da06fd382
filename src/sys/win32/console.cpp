#include <windows.h>

#include <cstdio>

#include "sys/console.h"

namespace {
std::function<void()> g_onStop;

BOOL WINAPI on_ctrl(DWORD) {
  if (g_onStop) g_onStop();
  return TRUE;
}
}  // namespace

void sys_stop_signals_hold() {}

void sys_console_init(std::function<void()> on_stop) {
  g_onStop = std::move(on_stop);
  SetConsoleOutputCP(CP_UTF8);
  SetConsoleCtrlHandler(on_ctrl, TRUE);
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
