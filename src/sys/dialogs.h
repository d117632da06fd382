// The top-level windows of this process that plugins open (message boxes,
// dialogs), read and answered for the dialog watch. Only Windows has them;
// elsewhere there are none and nothing can be answered.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// A window as the platform numbers it (0: none).
using SysWindow = std::uintptr_t;

struct SysDlgButton {
  SysWindow handle = 0;
  std::string text;  // UTF-8
};

struct SysDlgWindow {
  SysWindow handle = 0;
  std::string title;      // UTF-8
  std::string className;  // "#32770" for a dialog
  // The texts of its visible children that have one, in the system's order.
  std::vector<std::string> texts;
  // Its enabled children of class "Button" with a plain or default
  // push-button style, in the same order.
  std::vector<SysDlgButton> pushButtons;
};

// Whether this platform has such windows at all.
bool sys_dlg_supported();
// The visible top-level windows of the calling process, except `skip` (the
// host's main window, 0 for none) and the windows it owns. Any thread.
std::vector<SysDlgWindow> sys_dlg_windows(SysWindow skip);
// Clicks a button; gives up after `timeout_ms` when its window does not
// answer (a hung window never holds the caller longer). False when the click
// was not taken.
bool sys_dlg_click(SysWindow button, int timeout_ms);
// Asks a window to close.
void sys_dlg_close(SysWindow window);
