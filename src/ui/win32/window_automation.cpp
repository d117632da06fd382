// Automation of the main window for tests and scripts/screenshots: pictures
// of windows as they are on the screen, named controls pressed, menus
// chosen and mouse input sent.
#include <windows.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "foundation/util.h"
#include "window_main.h"

namespace hxw {

// ---- Pictures ----

bool write_bmp(HDC src, int x, int y, int w, int h, const std::string& path) {
  // Copies the area into a memory bitmap, then reads it back as 24-bit bottom-up rows (positive
  // height). The bitmap is deselected first because GetDIBits needs it out of any DC. Rows are
  // padded to 4 bytes: a width of 101 gives 303 bytes, stored as 304.
  HDC mem = CreateCompatibleDC(src);
  HBITMAP bmp = CreateCompatibleBitmap(src, w, h);
  HGDIOBJ old = SelectObject(mem, bmp);
  BitBlt(mem, 0, 0, w, h, src, x, y, SRCCOPY);
  SelectObject(mem, old);
  BITMAPINFOHEADER bih{};
  bih.biSize = sizeof bih;
  bih.biWidth = w;
  bih.biHeight = h;
  bih.biPlanes = 1;
  bih.biBitCount = 24;
  bih.biCompression = BI_RGB;
  const DWORD stride = (static_cast<DWORD>(w) * 3 + 3) & ~3u;
  std::string pixels(stride * static_cast<DWORD>(h), '\0');
  GetDIBits(mem, bmp, 0, static_cast<UINT>(h), pixels.data(), reinterpret_cast<BITMAPINFO*>(&bih), DIB_RGB_COLORS);
  DeleteObject(bmp);
  DeleteDC(mem);
  BITMAPFILEHEADER bfh{};
  bfh.bfType = 0x4D42;
  bfh.bfOffBits = sizeof bfh + sizeof bih;
  bfh.bfSize = bfh.bfOffBits + static_cast<DWORD>(pixels.size());
  std::string file(reinterpret_cast<const char*>(&bfh), sizeof bfh);
  file.append(reinterpret_cast<const char*>(&bih), sizeof bih);
  file += pixels;
  return hx_write_file(path, file);
}

// A window as it is on the screen, once everything in it has been drawn.
bool shoot_window(HWND w, const std::string& path) {
  // Redraws the whole tree, flushes GDI and pumps messages for 200 ms before grabbing. The grab is
  // from the screen, so anything covering the window is captured too.
  if (!w) return false;
  RedrawWindow(w, nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW | RDW_ALLCHILDREN | RDW_ERASE);
  GdiFlush();
  pump_for(200);
  RECT r{};
  GetWindowRect(w, &r);
  HDC screen = GetDC(nullptr);
  const bool ok = write_bmp(screen, r.left, r.top, r.right - r.left, r.bottom - r.top, path);
  ReleaseDC(nullptr, screen);
  return ok;
}

// Runs the window's own message handling for `ms` milliseconds, checking every 10 ms. Dialog keys
// and the log copy key are consumed as the main loop would consume them.
void pump_for(int ms) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (std::chrono::steady_clock::now() < until) {
    MSG m;
    while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) {
      if (m.message == WM_QUIT) return;  // the window is gone: nothing more to run
      if (dialog_key(m)) continue;
      TranslateMessage(&m);
      if (log_copy_key(m)) continue;
      DispatchMessageW(&m);
    }
    Sleep(10);
  }
}

// "all" only schedules the series four seconds of g_win.seconds later; take_shots does the work.
// "pageN" takes one digit, so "page3" shows page 3. Dialogs are closed again after their picture.
bool shot(std::string_view what, const std::string& path) {
  if (!g_main) return false;
  if (what == "all") {  // the series, a few seconds from now, then the end
    g_win.shotDir = path;
    g_win.shotAfter = g_win.seconds + 4;
    return true;
  }
  if (what.size() == 5 && what.substr(0, 4) == "page") {
    show_page(what[4] - '0');
    pump_for(400);  // the highlight slides
    return shoot_window(g_main, path);
  }
  if (what == "float") {
    hx_ui_set_float_visible(true);
    pump_for(400);  // the fade-in
    return shoot_window(float_window(), path);
  }
  if (what == "iddlg") {
    show_identity_dialog(nullptr);
    pump_for(300);
    const bool ok = shoot_window(identity_dialog(), path);
    close_dialogs();
    return ok;
  }
  if (what == "logdlg") {
    show_page(0);
    // Walks back from the last row past separator rows. With no real row the index ends at -1, and
    // the placeholder text is used if detail_text gives nothing.
    int row = static_cast<int>(g_win.logView.rows().size()) - 1;
    while (row >= 0 && g_win.logView.rows()[static_cast<std::size_t>(row)].separator) --row;
    show_log_detail(g_win.logView.detail_text(row).value_or("（没有日志）"));
    pump_for(300);
    const bool ok = shoot_window(log_detail_dialog(), path);
    close_dialogs();
    return ok;
  }
  return false;
}

void take_shots() {
  // shotDir is emptied first so the series runs only once. The result of each picture goes to
  // stdout, then the window quits.
  const std::string dir = g_win.shotDir;
  g_win.shotDir.clear();
  const char* names[] = {"page0", "page1", "page2", "page3", "iddlg", "logdlg", "float"};
  const char* files[] = {"1-日志.bmp",       "2-账号.bmp",     "3-应用.bmp",  "4-设置.bmp",
                         "5-身份对话框.bmp", "6-日志详情.bmp", "7-悬浮窗.bmp"};
  for (int i = 0; i < 7; ++i) {
    const std::string path = hx_path_join(dir, files[i]);
    const bool ok = shot(names[i], path);
    std::printf("screenshot %s: %s\n", ok ? "written" : "FAILED", path.c_str());
  }
  std::fflush(stdout);
  show_page(0);
  quit_window();
}

// "menu:<list>:<row>:<item>".
bool press_menu(std::string_view request) {
  // Splits into at most four parts: "menu:acclist:0:2" gives row 0 and item 2. Text that is not a
  // number becomes -1, so the row means the current selection. The tray takes no row.
  const std::vector<std::string_view> parts = hx_split(request, ":", 4);
  if (parts.size() != 4) return false;
  const int row = hx_to_int(parts[2], -1), item = hx_to_int(parts[3], -1);
  if (parts[1] == "acclist") return account_menu_item(row, item);
  if (parts[1] == "applist") return plugin_menu_item(row, item);
  if (parts[1] == "tray") return tray_menu_item(item);
  return false;
}

bool mouse(std::string_view control, HxMouse what, int x, int y) {
  if (!g_main) return false;
  if (control == "applist") return plugin_mouse(what, x, y);
  if (control == "float") return float_mouse(what, x, y);
  return false;
}

// Special names are checked first. Any other name is looked up as a control and clicked by sending
// the main window the same WM_COMMAND/BN_CLICKED a real press would send.
bool press(std::string_view name) {
  if (name.substr(0, 5) == "menu:") return press_menu(name);
  if (name == "key:tab" || name == "key:escape") {  // as the loop gets it, for the control with the focus
    PostMessageW(dialog_focus_window(), WM_KEYDOWN, name == "key:tab" ? VK_TAB : VK_ESCAPE, 0);
    return true;
  }
  if (name == "select:loglast") {
    const int n = ListView_GetItemCount(g_win.logList);
    if (n <= 0) return false;
    ListView_SetItemState(g_win.logList, n - 1, LVIS_SELECTED | LVIS_FOCUSED, LVIS_SELECTED | LVIS_FOCUSED);
    return true;
  }
  if (name == "key:ctrl-c-log") {  // the character Ctrl+C makes, in the log list
    PostMessageW(g_win.logList, WM_CHAR, 3, 0);
    return true;
  }
  if (name == "tray:dblclick") {
    SendMessageW(g_main, kMsgTray, 0, WM_LBUTTONDBLCLK);
    return true;
  }
  if (name == "explorer-restart") {
    // What a restart of Explorer does to us: the icon gone, then the broadcast.
    Shell_NotifyIconW(NIM_DELETE, &g_win.tray);
    g_win.trayAdded = false;
    SendMessageW(g_main, g_win.taskbarMsg, 0, 0);
    return true;
  }
  Ctl* c = find_ctl(name);
  if (!c || !g_main) return false;
  SendMessageW(g_main, WM_COMMAND, MAKEWPARAM(GetDlgCtrlID(c->hwnd), BN_CLICKED), reinterpret_cast<LPARAM>(c->hwnd));
  return true;
}

// x and y are client coordinates. Moves report the left button held, so a down, moves and up form
// a drag.
bool send_mouse(HWND target, HxMouse what, int x, int y) {
  if (!target) return false;
  const LPARAM at = MAKELPARAM(x, y);
  switch (what) {
    case HxMouse::down:
      SendMessageW(target, WM_LBUTTONDOWN, MK_LBUTTON, at);
      return true;
    case HxMouse::move:
      SendMessageW(target, WM_MOUSEMOVE, MK_LBUTTON, at);
      return true;
    case HxMouse::up:
      SendMessageW(target, WM_LBUTTONUP, 0, at);
      return true;
    case HxMouse::right:
      return false;  // menus are modal: tests choose their items directly
  }
  return false;
}

}  // namespace hxw
