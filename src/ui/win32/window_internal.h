// What the files of the Win32 window share: the window, its fonts and
// palette, drawing helpers and the dialogs. The user-interface thread only.
#pragma once

#include <windows.h>

#include <commctrl.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "config/cfg.h"
#include "ui/account_page.h"
#include "ui/ui.h"
#include "ui/view_model.h"

namespace hxw {

constexpr int kWidth = 960, kHeight = 600;
constexpr int kTopH = 56;   // the top bar
constexpr int kDashH = 91;  // the dashboard, when shown

// The private messages of the main window.
constexpr UINT kMsgLog = WM_APP + 1;
constexpr UINT kMsgPlugins = WM_APP + 2;
constexpr UINT kMsgTray = WM_APP + 3;
constexpr UINT kMsgAccounts = WM_APP + 5;
constexpr UINT kMsgShow = WM_APP + 7;
constexpr UINT kMsgQuit = WM_APP + 9;     // ends the loop from another thread
constexpr UINT kMsgFloat = WM_APP + 10;   // the floating window draws again
constexpr UINT kMsgAvatar = WM_APP + 11;  // an avatar arrived
constexpr int kAccountRowH = 34;

extern HWND g_main;
extern HINSTANCE g_hInst;

std::wstring wide(std::string_view utf8);
std::string narrow(std::wstring_view text);
// A window's text, UTF-8.
std::string text_of(HWND w);
// The colours of a text field on the soft surface (for WM_CTLCOLOREDIT):
// the brush to return.
LRESULT soft_field(WPARAM dc);

// "微软雅黑" at a size (11..20) and weight (FW_NORMAL, FW_SEMIBOLD, FW_BOLD).
HFONT font(int size, int weight = FW_NORMAL);
const HxPalette& palette();
inline COLORREF rgb(std::uint32_t c) { return RGB(c >> 16 & 0xFF, c >> 8 & 0xFF, c & 0xFF); }
// A solid brush of a colour, kept for the life of the process.
HBRUSH brush(COLORREF c);

// Drawing helpers.
void fill_round(HDC dc, const RECT& r, int radius, COLORREF fill, COLORREF border);
void draw_text(HDC dc, std::string_view utf8, RECT r, HFONT f, COLORREF color,
               UINT flags = DT_LEFT | DT_VCENTER | DT_SINGLELINE | DT_END_ELLIPSIS | DT_NOPREFIX);
// A switch: the label on the left, a pill on the right, on or off, on the
// surface `under`.
void draw_switch(HDC dc, const RECT& r, std::string_view label, bool on, bool hot, COLORREF under);
// A push button: accent (primary) or soft, on the surface `under`.
void draw_button(HDC dc, const RECT& r, std::string_view text, bool primary, bool pressed, COLORREF under);
// A chip: selected or not.
void draw_chip(HDC dc, const RECT& r, std::string_view text, bool selected);

// Dialogs (window_dialogs.cpp).
void register_dialog_classes();
// The identity dialog for adding (null) or editing an account.
void show_identity_dialog(const HxAccount* editing);
HWND identity_dialog();
// The log detail dialog with its text.
void show_log_detail(const std::string& text);
HWND log_detail_dialog();
void close_dialogs();
// Enter, Esc and Tab in the dialogs; true when taken.
bool dialog_key(const MSG& m);
// A step of a dialog's fade-in; false when `w` is no dialog.
bool dialog_fade_step(HWND w);
// The open dialog's opacity (0..255), -1 without one; the identity field
// that has the focus ("identity:QQ号"), "" for none (tests).
int dialog_alpha();
std::string dialog_focus();
// Where keys for the open dialog go: its current field (tests).
HWND dialog_focus_window();
// Ctrl+C in the log list copies the selected line; true when taken.
bool log_copy_key(const MSG& m);
// The custom popup menu: items (text, enabled); "" is a separator. The
// chosen index, or -1.
int popup_menu(HWND owner, POINT screen, const std::vector<std::pair<std::string, bool>>& items);

// Called by the dialogs when accounts changed.
void accounts_changed();

// ---- What the pages' files share with the main window (window_ui.cpp) ----
constexpr int kPageTop = kTopH + 12;  // the top of a page's controls
// A control of a page: shown and hidden with it; `shifts` moves it down by
// the dashboard (a list also shrinks by it).
HWND add_page_control(int page, const std::string& name, const wchar_t* cls, DWORD style, DWORD ex, RECT at,
                      bool shifts, const std::string& text = "");
int dash_shift();
int current_page();
void bring_main_to_front();
// A message box owned by the main window.
int message_box(const std::string& text, const std::string& caption, UINT flags);
// Opens a folder, a file's folder with the file selected, or a web page.
void open_in_shell(const std::string& target, bool select_file = false);
// The open-file and save-file dialogs; empty when cancelled.
std::string ask_open_file(const char* title, const char* filter_name, const char* pattern);
std::string ask_save_file(const char* title, const char* filter_name, const char* pattern, const char* ext,
                          const std::string& name);
// Automation: a left-button press, move (button held) or release at (x, y)
// sent to a window; false for what cannot be sent (right: menus are modal).
bool send_mouse(HWND target, HxMouse what, int x, int y);

// ---- Pictures (window_images.cpp) ----
bool img_ready();
// An image file decoded onto white; null when it cannot be.
HBITMAP img_load_file(const std::string& path);
// A round picture with a ring, or the fill colour and the placeholder text.
void img_draw_circle(HDC dc, HBITMAP picture, int x, int y, int size, COLORREF ring, COLORREF fill,
                     std::string_view placeholder, HFONT f);
// The decoded avatar of a number, null while there is none.
HBITMAP hx_av_bitmap(std::string_view qq);

// ---- The plugin page (window_plugins.cpp) ----
void build_plugin_page();
void refresh_plugin_list();
// Commands 1004 (import), 1005 (uninstall), 1006 (toggle), 1007 (menu), 1012 (settings).
void plugin_command(int command);
HWND plugin_list();
bool plugin_draw_item(const DRAWITEMSTRUCT& d);
void paint_plugin_page(HDC dc);
bool plugin_mouse(HxMouse what, int x, int y);
// Selects a row and runs an item of the context menu.
bool plugin_menu_item(int row, int item);

// ---- The account page (window_accounts.cpp) ----
void build_account_page();
// Rebuilds the rows when an account, its state or a counter changed (always
// when `force`).
void refresh_account_list(bool force = false);
void tick_account_online();
HWND account_list();
bool account_draw_item(const DRAWITEMSTRUCT& d);
void account_notify(const NMHDR& n);
bool account_menu_item(int row, int item);
std::string selected_account();

// ---- The floating window (window_float.cpp) ----
void create_float();
void hx_ui_set_float_visible(bool visible);
void float_invalidate();
// The settings page's switches draw their state again (a setting changed
// elsewhere: the tray menu, the floating window's menu).
void repaint_switches();
// Once a second: draws the floating window again when what it shows changed
// (a login, a logout, the counters, the time online).
void float_tick();
// What the floating window shows now, "" while hidden (tests).
std::string float_drawn_texts();
void float_anim_step();
HWND float_window();
int float_alpha();
bool float_mouse(HxMouse what, int x, int y);
void destroy_float();

}  // namespace hxw
