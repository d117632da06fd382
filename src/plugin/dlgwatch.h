// The dialog watch. When the host runs without a main window, nobody would
// answer the modal boxes plugins open (message boxes left in by their
// authors), and the plugin's thread would wait on them for ever. The watch
// looks at the process's top-level windows every 120 ms, logs each box,
// records the first 24, and closes it by pressing its confirm button.
//
// Start and stop belong to the host's start-up and shutdown (main thread);
// the other calls may come from any thread.
#pragma once

#include <cstddef>
#include <string>

#include "sys/dialogs.h"

inline constexpr int HX_DLG_SCAN_MS = 120;
inline constexpr int HX_DLG_CLICK_MS = 800;  // a hung box holds the watch no longer
inline constexpr int HX_DLG_HITS_MAX = 24;
inline constexpr int HX_DLG_SEEN_MAX = 128;
inline constexpr std::size_t HX_DLG_TITLE_MAX = 127;     // bytes of UTF-8
inline constexpr std::size_t HX_DLG_CONTENT_MAX = 1023;  // bytes of UTF-8

// What the watch makes of one window.
struct HxDlgVerdict {
  bool answer = false;  // a box to log, record and close
  std::string title;    // cut to HX_DLG_TITLE_MAX
  std::string content;  // its children's texts joined by spaces, cut to HX_DLG_CONTENT_MAX
  // The button to press: the last one whose caption holds a confirming
  // word ("确定", "OK", "是", ...), else the first push button; 0: none, the
  // box is asked to close instead.
  SysWindow button = 0;
};
HxDlgVerdict hx_dlg_inspect(const SysDlgWindow& w);

// Where the watch finds windows and how it answers them: the platform's
// unless a test puts a fake in (before start).
struct HxDlgSource {
  bool (*supported)();
  std::vector<SysDlgWindow> (*windows)(SysWindow skip);
  bool (*click)(SysWindow button, int timeout_ms);
  void (*close)(SysWindow window);
};
void hx_dlgwatch_set_source(const HxDlgSource* source);  // null: the platform's
// The host's main window, skipped with the windows it owns (0: none).
void hx_dlgwatch_set_main_window(SysWindow window);

// 1 when the watch started now; 0 when it already runs, the platform has no
// such windows, or no thread could be started.
int hx_dlgwatch_start();
// Stops the watch thread, if it runs, waiting up to 2 s for it.
void hx_dlgwatch_stop();
// Forgets every box recorded and handled, for a run of its own (tests).
// Only while the watch is stopped.
void hx_dlgwatch_reset();
// Boxes closed since the process started (or the last reset).
std::uint64_t hx_dlgwatch_closed();
// The recorded boxes as "#1 标题[...] 内容[...] #2 ...", "(空)" for an empty
// part, cut to fit `size` bytes with its terminator; the length written.
// Without a buffer (or with size 0): the size a buffer needs for the whole
// text, terminator included.
std::size_t hx_dlgwatch_dump(char* buffer, std::size_t size);
