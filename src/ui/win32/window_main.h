// The main window's own state and what its files share: window_ui.cpp (the
// window, its painting, commands and face), window_pages.cpp (controls,
// pages, the log list, the settings page), window_tray.cpp (status, tray
// and the one-second work) and window_automation.cpp (pictures and
// synthetic input for tests and scripts/screenshots). The user-interface
// thread only, but for logFlushPending.
#pragma once

#include <windows.h>

#include <shellapi.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "ui/log_view.h"
#include "window_internal.h"

namespace hxw {

constexpr wchar_t kMainClass[] = L"HXMainWnd";
constexpr UINT_PTR kTimer = 1;
constexpr int kTimerMs = 16;
constexpr int kNavX = 330, kNavW = 76, kNavGap = 4;
constexpr int kRowH = 26;
constexpr int kFirstId = 1000;

enum Kind { kNav, kMin, kClose, kChip, kButton, kSwitch, kEdit, kList };

// The settings page: two columns of cards, rows at these offsets from the
// page's top (kPageTop).
constexpr int kLeftX = 36, kRightX = 506, kColW = 420, kFieldX = 120;
constexpr int kCard1 = 0, kCard1H = 150, kCard2 = 160, kCard2H = 196;  // 通信设置, 运行设置
constexpr int kCard3 = 0, kCard3H = 304, kCard4 = 316, kCard4H = 144;  // 日志设置, 界面设置
constexpr int kCard5 = 368, kCard5H = 132;                             // 日志文件与发送限速
constexpr int kRestartNoteW = 76;  // "重启生效" after an edit field whose change waits for the next start
constexpr int kHalfW = 210, kHalfFieldX = 118;  // the card's two fields a row
// Buttons by what they do.
enum Action { kNone, kClear, kAddAccount, kEditAccount, kPaletteMenu, kPaletteRandom, kImport };

struct Ctl {
  HWND hwnd = nullptr;
  int page = -1;  // -1: every page
  std::string name;
  Kind kind = kButton;
  int index = 0;  // the page of a nav item, the chip, the switch of the settings table, the action
  RECT at{};      // where it sits with the dashboard hidden
  bool shiftsWithDashboard = false;
};

struct MainWindow {
  std::vector<Ctl> ctl;
  int page = 0;
  bool settingsFilling = false;  // the settings page is being filled in: no change is applied
  HxLogView logView;
  std::atomic<bool> logFlushPending{false};  // a log refresh is posted (set from any thread)
  UINT activateMsg = 0;
  UINT taskbarMsg = 0;  // "TaskbarCreated": Explorer (re)started
  std::uint64_t lastSecond = 0;
  int seconds = 0;
  std::int64_t createdAt = 0;
  std::string status, title, topAccount;
  HxNickRetry nickRetry;
  NOTIFYICONDATAW tray{};
  bool trayAdded = false;
  std::string shotDir;  // the screenshot series asked for, done after a few seconds
  int shotAfter = 0;
  HWND logList = nullptr, search = nullptr;
  HWND edits[4] = {};                // 日志上限, 反向端口, Token, 插件处理线程数
  HWND numbers[HX_UI_NUMBERS] = {};  // the fields of HX_UI_NUMBER_DEFS
};
extern MainWindow g_win;

// ---- window_ui.cpp ----
void quit_window();
// Shows the main window in front; only the request of a second instance
// logs that one was running.
void activate(bool second_instance = false);
void post(UINT msg);

// ---- window_pages.cpp ----
Ctl* find_ctl(HWND w);
Ctl* find_ctl(std::string_view name);
HWND add(const wchar_t* cls, DWORD style, DWORD ex, const Ctl& wanted, const std::string& text = "");
HWND add_button(int page, const std::string& name, Kind kind, int index, RECT at, bool shifts = false);
HWND add_edit(int page, const std::string& name, RECT at, DWORD style = 0);
HWND add_list(int page, const std::string& name, RECT at, DWORD style);
void add_column(HWND list, int i, const char* title, int width);
void build_controls();
void layout();
void show_page(int page);
void log_rows_changed();
int selected_log_row();
void copy_to_clipboard(const std::string& utf8);
std::string clipboard_text();
void log_menu(POINT screen);
void draw_log_row(const DRAWITEMSTRUCT& d);
void fill_settings();
void apply_settings(int flipped_switch);
void apply_theme();
void palette_menu();

// ---- window_tray.cpp ----
HICON app_icon(int size);
void update_tray(DWORD what);
void refresh_status();
void every_second();
void on_timer();
void tray_menu();
// What the tray menu's item does (0 show, 1 the floating window, 2 quit);
// false for no item.
bool tray_menu_item(int choice);

// ---- window_automation.cpp ----
bool write_bmp(HDC src, int x, int y, int w, int h, const std::string& path);
bool shoot_window(HWND w, const std::string& path);
void pump_for(int ms);
bool shot(std::string_view what, const std::string& path);
void take_shots();
bool press_menu(std::string_view request);
bool mouse(std::string_view control, HxMouse what, int x, int y);
bool press(std::string_view name);

}  // namespace hxw
