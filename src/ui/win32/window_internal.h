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
constexpr UINT kMsgQuit = WM_APP + 9;  // ends the loop from another thread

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
// Enter and Esc in the dialogs; true when taken.
bool dialog_key(const MSG& m);
// The custom popup menu: items (text, enabled); "" is a separator. The
// chosen index, or -1.
int popup_menu(HWND owner, POINT screen, const std::vector<std::pair<std::string, bool>>& items);

// Called by the dialogs when accounts changed.
void accounts_changed();

}  // namespace hxw
