// The main window's status (title, top bar), the tray icon and its menu,
// and the work of every second.
#include <windows.h>

#include <shellapi.h>

#include <string>
#include <vector>

#include "foundation/util.h"
#include "link/onebot.h"
#include "sys/clock.h"
#include "ui/anim.h"
#include "window_main.h"

namespace hxw {

// ---- Status, tray and the one-second work ----

HICON app_icon(int size) {
  // Loads icon resource 101 at the requested size. When that resource can't be loaded it falls
  // back to the stock application icon, so callers always get a handle.
  HICON icon = static_cast<HICON>(LoadImageW(g_hInst, MAKEINTRESOURCEW(101), IMAGE_ICON, size, size, 0));
  return icon ? icon : LoadIconW(nullptr, IDI_APPLICATION);
}

// NIM_ADD also sets the icon and the callback message, while NIM_MODIFY changes only the tip.
// trayAdded turns true only after a successful add, and every_second checks it before its
// five-second refreshes.
void update_tray(DWORD what) {
  const std::string tip = hx_ui_tray_tip(hx_ui_figures(hx_now() - g_win.createdAt));
  g_win.tray.uFlags = NIF_TIP | (what == NIM_ADD ? NIF_ICON | NIF_MESSAGE : 0);
  // The tip is cut at a UTF-8 character boundary within 127 bytes before widening, so no multibyte
  // character is split. wcsncpy then copies at most one less than szTip's length.
  const std::wstring w = wide(tip.substr(0, hx_utf8_cut(tip, 127)));
  wcsncpy(g_win.tray.szTip, w.c_str(), ARRAYSIZE(g_win.tray.szTip) - 1);
  if (Shell_NotifyIconW(what, &g_win.tray) && what == NIM_ADD) g_win.trayAdded = true;
}

void refresh_status() {
  const HxUiFigures f = hx_ui_figures(hx_now() - g_win.createdAt);
  const std::string status = hx_ui_status_text(f), title = hx_ui_title_text(f);
  // The window text is replaced only when the title changed, not on every tick.
  if (title != g_win.title) {
    g_win.title = title;
    SetWindowTextW(g_main, wide(title).c_str());
  }
  std::string top;
  const std::vector<HxAccount> accounts = hx_cfg_accounts();
  // The account line appears only with exactly one configured account that is online: its nickname
  // (or its id when the nickname is empty), then "|" and the id. For example, id "123" with no
  // nickname gives "123|123".
  if (accounts.size() == 1 && hx_ob_online(accounts[0].id)) {
    top = std::string(accounts[0].nickname[0] ? accounts[0].nickname : accounts[0].id) + "|" + accounts[0].id;
  }
  // Only the top bar up to the window buttons (the same kWidth - 92 bound paint_main uses for the
  // status) is invalidated, and only when the status or the account line changed.
  if (status != g_win.status || top != g_win.topAccount) {
    g_win.status = status;
    g_win.topAccount = top;
    RECT bar{0, 0, kWidth - 92, kTopH};
    InvalidateRect(g_main, &bar, FALSE);
  }
  // nickRetry gets the account count, the first id, whether that account is online and has a
  // nickname, and the millisecond clock. It decides when to call the lambda that refreshes that
  // account's roster.
  g_win.nickRetry.tick(static_cast<int>(accounts.size()), accounts.empty() ? "" : accounts[0].id,
                       !accounts.empty() && hx_ob_online(accounts[0].id), !accounts.empty() && accounts[0].nickname[0],
                       sys_ticks_ms(), [](std::string_view id) { hx_ob_stat_refresh_roster(id); });
}

void every_second() {
  ++g_win.seconds;
  if (g_win.logView.append_latest()) log_rows_changed();
  // The tray tip refreshes on seconds 5, 10, 15 and so on, and only once the icon was added.
  if (g_win.seconds % 5 == 0 && g_win.trayAdded) update_tray(NIM_MODIFY);
  refresh_status();
  float_tick();
  if (g_win.page == HX_PAGE_ACCOUNTS) {
    refresh_account_list();
    tick_account_online();
  }
  if (hx_cfg_get(&HxCfg::showDashboard)) {
    RECT dash{0, kTopH, kWidth, kTopH + kDashH};
    InvalidateRect(g_main, &dash, FALSE);
  }
  if (!g_win.shotDir.empty() && g_win.seconds >= g_win.shotAfter) take_shots();
}

// Animations advance on every timer message, but the one-second work runs only after 1000 ms or
// more of GetTickCount64. lastSecond takes the current time rather than adding 1000, so a late
// tick never causes catch-up calls.
void on_timer() {
  hxanim_tick();
  const std::uint64_t now = GetTickCount64();
  if (now - g_win.lastSecond >= 1000) {
    g_win.lastSecond = now;
    every_second();
  }
}

void tray_menu() {
  POINT at;
  GetCursorPos(&at);
  const bool float_on = hx_cfg_get(&HxCfg::showFloat) != 0;
  tray_menu_item(
      popup_menu(g_main, at, {{"显示主窗口", true}, {float_on ? "隐藏悬浮窗" : "显示悬浮窗", true}, {"退出", true}}));
}

bool tray_menu_item(int choice) {
  const bool float_on = hx_cfg_get(&HxCfg::showFloat) != 0;
  // Any value other than 0, 1 or 2 does nothing and returns false.
  if (choice == 0) {
    activate();
  } else if (choice == 1) {
    // The setting is flipped, the float window follows it, the configuration is saved, and the
    // switches are repainted so the settings page shows the new state.
    hx_cfg_set(&HxCfg::showFloat, float_on ? 0 : 1);
    hx_ui_set_float_visible(!float_on);
    hx_cfg_save();
    repaint_switches();
  } else if (choice == 2) {
    // The configuration is saved before the window is destroyed.
    hx_cfg_save();
    quit_window();
  } else {
    return false;
  }
  return true;
}

}  // namespace hxw
