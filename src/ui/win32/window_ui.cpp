// The main window: its class and procedure, the top bar with its sliding
// navigation highlight, the dashboard, painting, the commands, the close
// question, dropped plugins, the private messages, the activation request
// and the face the host runs. The rules it follows live in the view model
// (src/ui); these files draw them and route input to them. Controls and
// pages: window_pages.cpp; status and tray: window_tray.cpp; automation:
// window_automation.cpp; the shared state: window_main.h.
#include "ui/win32/window_ui.h"

#include <windows.h>

#include <commdlg.h>
#include <shellapi.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <random>
#include <thread>

#include "foundation/log.h"
#include "foundation/util.h"
#include "link/onebot.h"
#include "plugin/plugin.h"
#include "sys/clock.h"
#include "sys/process.h"
#include "ui/anim.h"
#include "ui/avatar.h"
#include "ui/log_view.h"
#include "ui/plugin_page.h"
#include "window_main.h"

namespace hxw {

// Set on WM_CREATE and after CreateWindowExW, and cleared on WM_DESTROY. post and quit_window test
// it, so they do nothing once the window is gone.
HWND g_main = nullptr;
HINSTANCE g_hInst = nullptr;
MainWindow g_win;

namespace {

// ---- Painting ----

void paint_main(HDC dc) {
  // Draws the whole client area into the memory DC from WM_PAINT. The order is background, top
  // bar, optional dashboard, page decorations, and last the boxes behind the edit fields; each
  // later fill paints over earlier ones.
  const HxPalette& p = palette();
  RECT all{0, 0, kWidth, kHeight};
  FillRect(dc, &all, brush(rgb(p.bg)));
  // The top bar.
  RECT bar{0, 0, kWidth, kTopH};
  FillRect(dc, &bar, brush(rgb(p.card)));
  // A one-pixel line along the bottom of the top bar.
  RECT under{0, kTopH - 1, kWidth, kTopH};
  FillRect(dc, &under, brush(rgb(p.line)));
  RECT logo{20, 14, 48, 42};
  fill_round(dc, logo, 10, rgb(p.accent), rgb(p.accent));
  draw_text(dc, "T", logo, font(14, FW_BOLD), rgb(0xFFFFFF), DT_CENTER | DT_VCENTER | DT_SINGLELINE);
  RECT title{58, 8, 200, 30};
  draw_text(dc, "Tolvex框架", title, font(13, FW_BOLD), rgb(p.text));
  // The version pill is drawn after the title, over the right end of the title's rectangle (the
  // title runs to x 200, the pill starts at 156).
  RECT ver{156, 12, 196, 28};
  fill_round(dc, ver, 16, rgb(p.soft), rgb(p.soft));
  draw_text(dc, HX_UI_VERSION, ver, font(9, FW_SEMIBOLD), rgb(p.accent), DT_CENTER | DT_VCENTER | DT_SINGLELINE);
  RECT who{58, 30, kNavX - 8, 50};
  draw_text(dc, g_win.topAccount.empty() ? "未登录" : g_win.topAccount, who, font(9), rgb(p.muted));
  // The status between the navigation and the window buttons.
  RECT status{kNavX + HX_UI_PAGES * (kNavW + kNavGap) + 8, 14, kWidth - 92, 42};
  draw_text(dc, g_win.status, status, font(9), rgb(p.muted),
            DT_RIGHT | DT_VCENTER | DT_SINGLELINE | DT_END_ELLIPSIS | DT_NOPREFIX);

  int top = kTopH;
  // The settings page keeps its place: the dashboard is not shown over it.
  if (hx_cfg_get(&HxCfg::showDashboard) && g_win.page != HX_PAGE_SETTINGS) {
    const auto cards = hx_ui_dashboard(hx_ui_figures(hx_now() - g_win.createdAt));
    for (int i = 0; i < 4; ++i) {
      // Four cards, each 220 px wide at a 232 px pitch. Card i starts at x = 20 + 232·i, so card 3
      // spans 716 to 936.
      const int x = 20 + i * 232;
      RECT card{x, top + 10, x + 220, top + kDashH - 4};
      fill_round(dc, card, 14, rgb(p.card), rgb(p.line));
      RECT cap{x + 16, top + 16, x + 210, top + 34};
      draw_text(dc, cards[static_cast<std::size_t>(i)].caption, cap, font(10), rgb(p.muted));
      RECT val{x + 16, top + 36, x + 120, top + 68};
      draw_text(dc, cards[static_cast<std::size_t>(i)].value, val, font(18, FW_BOLD), rgb(p.text));
      RECT sec{x + 110, top + 42, x + 214, top + 66};
      draw_text(dc, cards[static_cast<std::size_t>(i)].second, sec, font(9), rgb(p.muted),
                DT_RIGHT | DT_VCENTER | DT_SINGLELINE | DT_END_ELLIPSIS);
    }
    top += kDashH;
  }
  // When the dashboard is shown, page content moves down by kDashH; here that applies to the log
  // page's search box.
  const int shift = dash_shift();
  if (g_win.page == HX_PAGE_LOG) {
    RECT box{350, kTopH + 12 + shift, 604, kTopH + 40 + shift};
    fill_round(dc, box, 12, rgb(p.card), rgb(p.line));
    RECT hint{24, kHeight - 30, 600, kHeight - 8};
    draw_text(dc, g_win.logView.hint(), hint, font(9), rgb(p.muted));
  } else if (g_win.page == HX_PAGE_APPS) {
    paint_plugin_page(dc);
  } else if (g_win.page == HX_PAGE_SETTINGS) {
    struct Group {
      const char* title;
      int x, y, h;
    };
    // Left-column cards sit at x 20, right-column cards at x 490, and each is 450 px wide. Their y
    // values are offsets from kPageTop.
    const Group groups[] = {{"通信设置", 20, kCard1, kCard1H},
                            {"运行设置", 20, kCard2, kCard2H},
                            {"日志设置", 490, kCard3, kCard3H},
                            {"界面设置", 490, kCard4, kCard4H},
                            {"日志文件与发送限速", 20, kCard5, kCard5H}};
    for (const Group& g : groups) {
      RECT r{g.x, kPageTop + g.y, g.x + 450, kPageTop + g.y + g.h};
      fill_round(dc, r, 16, rgb(p.card), rgb(p.line));
      RECT head{r.left + 16, r.top + 8, r.right - 16, r.top + 30};
      draw_text(dc, g.title, head, font(11, FW_BOLD), rgb(p.text));
    }
    // One 400×20 text line at a y measured from kPageTop.
    auto label = [&](const char* text, int x, int y, COLORREF color, int size = 11) {
      RECT r{x, kPageTop + y, x + 400, kPageTop + y + 20};
      draw_text(dc, text, r, font(size), color);
    };
    // An edit field's name; a change that waits for the next start says so
    // after the field (kept narrower for it).
    auto field_label = [&](int field, int x, int y) {
      label(hx_ui_field_name(field), x, y, rgb(p.text));
      if (hx_ui_field_restarts(field)) {
        // The note is right-aligned in the last kRestartNoteW px of the column, ending 8 px short
        // of its edge.
        RECT note{x + kColW - kRestartNoteW, kPageTop + y, x + kColW - 8, kPageTop + y + 20};
        draw_text(dc, "重启生效", note, font(9), rgb(p.muted), DT_RIGHT | DT_VCENTER | DT_SINGLELINE);
      }
    };
    field_label(HX_UI_FIELD_REVERSE_PORT, kLeftX, kCard1 + 72);
    field_label(HX_UI_FIELD_TOKEN, kLeftX, kCard1 + 102);
    label("正向模式读取 Bot 目录下的 QQ*.json；反向模式由后端主动连入框架。", kLeftX, kCard1 + 126, rgb(p.muted), 9);
    field_label(HX_UI_FIELD_THREADS, kLeftX, kCard2 + 38);
    label("消息接收", kLeftX, kCard2 + 166, rgb(p.text));
    field_label(HX_UI_FIELD_LOG_CAP, kRightX, kCard3 + 236);
    label("皮肤方案：", kRightX, kCard4 + 106, rgb(p.text));
    for (int i = 0; i < HX_UI_NUMBERS; ++i)
      label(hx_ui_number_label(i).c_str(), kLeftX + (i % 2) * kHalfW, kCard5 + 38 + (i / 2) * 30, rgb(p.text), 10);
    RECT name{kRightX + 336, kPageTop + kCard4 + 102, 934, kPageTop + kCard4 + 130};
    draw_text(dc, palette().name, name, font(11, FW_SEMIBOLD), rgb(p.accent));
  }
  // Boxes behind the edit fields of the page.
  for (const Ctl& c : g_win.ctl) {
    // The search field is skipped because the log page's box drawn above sits behind it.
    if (c.kind != kEdit || (c.page != g_win.page) || c.name == "search") continue;
    RECT r{};
    // GetWindowRect gives screen coordinates. Mapping the rect as two points converts both corners
    // to the main window's client space, and the 6×5 inflation makes the box frame the edit.
    GetWindowRect(c.hwnd, &r);
    MapWindowPoints(nullptr, g_main, reinterpret_cast<POINT*>(&r), 2);
    InflateRect(&r, 6, 5);
    fill_round(dc, r, 10, rgb(p.soft), rgb(p.line));
  }
}

void draw_control(const DRAWITEMSTRUCT& d) {
  // Only handles registered in g_win.ctl are drawn; any other item is left as it is.
  const Ctl* c = find_ctl(d.hwndItem);
  if (!c) return;
  const HxPalette& p = palette();
  const bool pressed = (d.itemState & ODS_SELECTED) != 0;
  RECT r = d.rcItem;
  switch (c->kind) {
    case kNav: {
      FillRect(d.hDC, &r, brush(rgb(p.card)));
      const bool current = c->index == g_win.page;
      draw_text(d.hDC, HX_UI_PAGE_NAMES[c->index], r, font(12, current ? FW_BOLD : FW_NORMAL),
                rgb(current ? p.accent : p.muted), DT_CENTER | DT_VCENTER | DT_SINGLELINE);
      // The sliding highlight, in the part of it that lies on this item.
      const double x = hxanim_current(3, 0, kNavX + g_win.page * (kNavW + kNavGap));
      RECT self{};
      GetWindowRect(d.hwndItem, &self);
      MapWindowPoints(nullptr, g_main, reinterpret_cast<POINT*>(&self), 2);
      const int hl = static_cast<int>(x + 18) - self.left, hr = static_cast<int>(x + kNavW - 18) - self.left;
      RECT line{std::max(0, hl), r.bottom - 4, std::min(static_cast<int>(r.right), hr), r.bottom - 1};
      if (line.right > line.left) FillRect(d.hDC, &line, brush(rgb(p.accent)));
      break;
    }
    case kMin:
    case kClose:
      // A pressed close button turns the danger colour with a white glyph; a pressed minimize
      // button turns soft.
      FillRect(d.hDC, &r, brush(rgb(pressed ? (c->kind == kClose ? p.danger : p.soft) : p.card)));
      draw_text(d.hDC, c->kind == kMin ? "—" : "×", r, font(13), rgb(pressed && c->kind == kClose ? 0xFFFFFF : p.muted),
                DT_CENTER | DT_VCENTER | DT_SINGLELINE);
      break;
    case kChip:
      draw_chip(d.hDC, r, HX_LOGVIEW_CHIP_NAMES[c->index], c->index == g_win.logView.chip());
      break;
    case kSwitch: {
      const bool on = hx_cfg_get(HX_UI_SWITCH_DEFS[c->index].field) != 0;
      // Switches on page 0 are always labelled as auto-scroll, whatever their index.
      const bool log_page = c->page == 0;
      // 消息接收's three switches are labelled by what they let in.
      draw_switch(d.hDC, r, log_page ? std::string("自动滚动") : hx_ui_switch_label(c->index), on, pressed,
                  rgb(log_page ? p.bg : p.card));
      break;
    }
    default:
      // Three buttons get the emphasised look. The background is the card colour on page 3 and the
      // page colour elsewhere, so the corners blend in.
      draw_button(d.hDC, r, c->name, c->index == kAddAccount || c->index == kPaletteMenu || c->index == kImport,
                  pressed, rgb(c->page == 3 ? p.card : p.bg));
  }
}

// ---- Commands ----

}  // namespace

void quit_window() {
  // Destroying the window runs the WM_DESTROY cleanup, whose PostQuitMessage ends loop.
  if (g_main) DestroyWindow(g_main);
}

void activate(bool second_instance) {
  ShowWindow(g_main, IsIconic(g_main) ? SW_RESTORE : SW_SHOW);
  const HWND fg = GetForegroundWindow();
  const DWORD fg_thread = fg ? GetWindowThreadProcessId(fg, nullptr) : 0, self = GetCurrentThreadId();
  // For as long as the input queues are attached, the foreground window's thread and this thread
  // share input state, so SetForegroundWindow can take focus from another process. The attachment
  // is undone right after.
  if (fg_thread && fg_thread != self) AttachThreadInput(self, fg_thread, TRUE);
  SetForegroundWindow(g_main);
  BringWindowToTop(g_main);
  if (fg_thread && fg_thread != self) AttachThreadInput(self, fg_thread, FALSE);
  if (second_instance) hx_log(HX_LOG_SYSTEM, "框架", "系统(↓)", "已有实例在运行，已将其显示到前台");
}

namespace {

void on_close() {
  // The question is asked only when hx_ui_close_asks allows it for the HX_NO_EXIT_PROMPT
  // environment value. Its default button is No, and both No and a skipped question hide the
  // window to the tray instead of quitting.
  if (hx_ui_close_asks(sys_getenv("HX_NO_EXIT_PROMPT"))) {
    const int answer = MessageBoxW(g_main, wide(HX_UI_CLOSE_QUESTION).c_str(), L"Tolvex框架",
                                   MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2);
    if (answer == IDYES) {
      hx_log(HX_LOG_SYSTEM, "框架", "系统(↓)", "用户选择退出，正在关闭框架…");
      quit_window();
      return;
    }
  }
  ShowWindow(g_main, SW_HIDE);
  hx_log(HX_LOG_SYSTEM, "框架", "系统(↓)", "已最小化到托盘，右键托盘图标可退出");
}

void on_command(Ctl& c, int notification) {
  switch (c.kind) {
    case kNav:
      show_page(c.index);
      break;
    case kMin:
      ShowWindow(g_main, SW_MINIMIZE);
      break;
    case kClose:
      on_close();
      break;
    case kChip:
      // Only when the chip really changed: the rows are rebuilt and every chip is repainted, so
      // the old selection loses its highlight.
      if (g_win.logView.set_chip(c.index)) {
        log_rows_changed();
        for (Ctl& chip : g_win.ctl)
          if (chip.kind == kChip) InvalidateRect(chip.hwnd, nullptr, FALSE);
      }
      break;
    case kSwitch:
      apply_settings(c.index);
      break;
    case kEdit:
      // Edits react only to EN_CHANGE. The search field refilters the log, and any other edit
      // re-applies the settings with index -1.
      if (notification != EN_CHANGE) break;
      if (c.hwnd == g_win.search) {
        if (g_win.logView.set_search(text_of(g_win.search))) log_rows_changed();
      } else {
        apply_settings(-1);
      }
      break;
    case kButton:
      if (c.index == kClear) {
        g_win.logView.clear();
        log_rows_changed();
      } else if (c.index == kAddAccount) {
        show_identity_dialog(nullptr);
      } else if (c.index == kEditAccount) {
        account_menu_item(-1, HX_ACCM_EDIT);
      } else if (c.index == kImport) {
        plugin_command(HX_CMD_IMPORT);
      } else if (c.index == kPaletteMenu) {
        palette_menu();
      } else if (c.index == kPaletteRandom) {
        // The generator is seeded once per process. r spans 0 to HX_PALETTES - 2, one fewer value
        // than there are palettes, and is passed with the current palette to
        // hx_palette_random_pick. The theme is reapplied only when the choice is accepted.
        static std::mt19937 rng(std::random_device{}());
        const int current = hx_palette_from_setting(hx_cfg_get(&HxCfg::color));
        const int r = std::uniform_int_distribution<int>(0, HX_PALETTES - 2)(rng);
        if (hx_ui_choose_palette(hx_palette_random_pick(current, r))) apply_theme();
      }
      break;
    default:
      break;
  }
}

void on_drop(HDROP drop) {
  // Drops are handled only on the apps page; elsewhere the drop handle is just released.
  if (g_win.page != HX_PAGE_APPS) {
    DragFinish(drop);
    return;
  }
  const UINT n = DragQueryFileW(drop, 0xFFFFFFFF, nullptr, 0);
  int imported = 0, others = 0;
  for (UINT i = 0; i < n; ++i) {
    wchar_t path[MAX_PATH * 2] = {};
    DragQueryFileW(drop, i, path, ARRAYSIZE(path));
    const std::string file = narrow(path);
    // The suffix test ignores case and needs a name longer than four characters, so a bare ".dll"
    // counts as another file.
    const bool dll = file.size() > 4 && hx_icmp(std::string_view(file).substr(file.size() - 4), ".dll") == 0;
    if (!dll) {
      ++others;
      continue;
    }
    if (hx_pl_import(file) == 1) ++imported;
  }
  DragFinish(drop);
  // One log line is written: the count when anything was imported, else an error when non-DLL
  // files were dropped. DLLs that all failed to import log nothing here.
  if (imported > 0) {
    refresh_plugin_list();
    hx_logf(HX_LOG_PLUGIN, "框架", "插件(↓)", "拖拽导入完成：已导入 %d 个插件", imported);
  } else if (others > 0) {
    hx_log(HX_LOG_ERROR, "框架", "错误(↓)", "拖进来的不是 .dll 插件文件，已忽略");
  }
}

int log_sink(const hx_log_entry*, void*) {
  // The sink can be called for many entries at once. exchange lets only the first entry after a
  // flush post kMsgLog. The handler clears the flag before reading, so entries logged during the
  // read post again.
  if (!g_win.logFlushPending.exchange(true) && g_main) PostMessageW(g_main, kMsgLog, 0, 0);
  return 0;
}

LRESULT CALLBACK main_proc(HWND w, UINT msg, WPARAM wp, LPARAM lp) {
  // The zero checks guard against a failed registration: the stored id would then be 0, the same
  // as WM_NULL. A wParam of 0 or this instance's atom brings the window forward.
  if (msg == g_win.activateMsg && g_win.activateMsg != 0) {
    if (wp == 0 || wp == hx_inst_atom()) activate(true);
    return 0;
  }
  if (msg == g_win.taskbarMsg && g_win.taskbarMsg != 0) {
    // Explorer started again: its notification area is new and empty.
    g_win.trayAdded = false;
    update_tray(NIM_ADD);
    return 0;
  }
  switch (msg) {
    case WM_CREATE:
      g_main = w;
      return 0;
    case WM_ERASEBKGND:
      // Returning 1 skips the erase; WM_PAINT covers the whole client area, so erasing would only
      // flicker.
      return 1;
    case WM_PAINT: {
      PAINTSTRUCT ps;
      HDC dc = BeginPaint(w, &ps);
      // Everything is drawn off screen into a kWidth×kHeight bitmap and copied in one BitBlt. The
      // old bitmap is selected back before the new one is deleted.
      HDC mem = CreateCompatibleDC(dc);
      HBITMAP bmp = CreateCompatibleBitmap(dc, kWidth, kHeight);
      HGDIOBJ old = SelectObject(mem, bmp);
      paint_main(mem);
      BitBlt(dc, 0, 0, kWidth, kHeight, mem, 0, 0, SRCCOPY);
      SelectObject(mem, old);
      DeleteObject(bmp);
      DeleteDC(mem);
      EndPaint(w, &ps);
      return 0;
    }
    case WM_CTLCOLOREDIT: {
      const HxPalette& p = palette();
      // The search edit uses the card colour and the other edits use the soft colour of the boxes
      // that paint_main draws behind them. The returned brush paints the rest of each edit.
      const bool search = reinterpret_cast<HWND>(lp) == g_win.search;
      SetBkColor(reinterpret_cast<HDC>(wp), rgb(search ? p.card : p.soft));
      SetTextColor(reinterpret_cast<HDC>(wp), rgb(p.text));
      return reinterpret_cast<LRESULT>(brush(rgb(search ? p.card : p.soft)));
    }
    case WM_MEASUREITEM: {
      auto* m = reinterpret_cast<MEASUREITEMSTRUCT*>(lp);
      if (m->CtlType == ODT_LISTVIEW) {
        const HWND list = GetDlgItem(w, static_cast<int>(m->CtlID));
        m->itemHeight = list == plugin_list() ? HX_PLUG_ROW_H : list == account_list() ? kAccountRowH : kRowH;
      }
      return TRUE;
    }
    case WM_DRAWITEM: {
      auto* d = reinterpret_cast<DRAWITEMSTRUCT*>(lp);
      if (d->CtlType == ODT_LISTVIEW) {
        // The plugin list is tried first, then the account list; any row neither claims is drawn
        // as a log row.
        if (!plugin_draw_item(*d) && !account_draw_item(*d)) draw_log_row(*d);
      } else {
        draw_control(*d);
      }
      return TRUE;
    }
    case WM_COMMAND:
      if (lp == 0) {
        // lParam 0 means no control sent this, so the low word is a plugin page command id.
        plugin_command(LOWORD(wp));  // the plugin page's commands, posted
      } else if (Ctl* c = find_ctl(reinterpret_cast<HWND>(lp))) {
        on_command(*c, HIWORD(wp));
      }
      return 0;
    case WM_NOTIFY: {
      auto* n = reinterpret_cast<NMHDR*>(lp);
      // Every notification goes to account_notify first. Then the log list opens the entry's
      // detail on double-click and its menu on right-click.
      account_notify(*n);
      if (n->hwndFrom == g_win.logList) {
        if (n->code == NM_DBLCLK) {
          if (auto text = g_win.logView.detail_text(selected_log_row())) show_log_detail(*text);
        } else if (n->code == NM_RCLICK) {
          POINT at;
          GetCursorPos(&at);
          log_menu(at);
        }
      }
      return 0;
    }
    case WM_LBUTTONDOWN:
      // The top bar moves the borderless window.
      if (static_cast<short>(HIWORD(lp)) < kTopH) {
        ReleaseCapture();
        SendMessageW(w, WM_NCLBUTTONDOWN, HTCAPTION, 0);
      }
      return 0;
    case WM_TIMER:
      if (wp == kTimer) on_timer();
      return 0;
    case WM_DROPFILES:
      on_drop(reinterpret_cast<HDROP>(wp));
      return 0;
    case kMsgLog:
      // The flag is cleared before reading, so new entries arriving meanwhile post another
      // kMsgLog.
      g_win.logFlushPending.store(false);
      if (g_win.logView.append_latest()) log_rows_changed();
      return 0;
    case kMsgPlugins:
      refresh_plugin_list();
      return 0;
    case kMsgAccounts:
      refresh_account_list();
      return 0;
    case kMsgFloat:
      float_invalidate();
      return 0;
    case kMsgAvatar:
      // A newly cached avatar repaints the account list and the float window, and flushes the log
      // as kMsgLog does.
      if (HWND list = account_list()) InvalidateRect(list, nullptr, FALSE);
      float_invalidate();
      g_win.logFlushPending.store(false);
      if (g_win.logView.append_latest()) log_rows_changed();
      return 0;
    case kMsgTray:
      // The tray callback carries the mouse message in lParam.
      if (lp == WM_LBUTTONDBLCLK) activate();
      if (lp == WM_RBUTTONUP) tray_menu();
      return 0;
    case kMsgShow:
      // A nonzero wParam minimizes the window; zero shows it.
      ShowWindow(w, wp ? SW_MINIMIZE : SW_SHOW);
      return 0;
    case kMsgQuit:
      quit_window();
      return 0;
    case WM_SIZE:
      // The +1 covers the right and bottom edges, which the region leaves out. The corners are
      // rounded to 20 px.
      SetWindowRgn(w, CreateRoundRectRgn(0, 0, kWidth + 1, kHeight + 1, 20, 20), TRUE);
      return 0;
    case WM_CLOSE:
      on_close();
      return 0;
    case WM_DESTROY:
      // The log sink is detached first, so no thread posts to a window being torn down.
      // PostQuitMessage then ends loop.
      hx_log_set_sink(nullptr, nullptr);
      if (g_win.trayAdded) Shell_NotifyIconW(NIM_DELETE, &g_win.tray);
      g_win.trayAdded = false;
      KillTimer(w, kTimer);
      close_dialogs();
      hx_av_set_on_cached(nullptr);
      destroy_float();
      g_main = nullptr;
      PostQuitMessage(0);
      return 0;
  }
  return DefWindowProcW(w, msg, wp, lp);
}

// ---- The face ----

bool boot() {
  g_hInst = GetModuleHandleW(nullptr);
  // createdAt is the base for every elapsed-time figure in the status, tray tip and dashboard.
  g_win.createdAt = hx_now();
  INITCOMMONCONTROLSEX icc{sizeof icc, ICC_LISTVIEW_CLASSES | ICC_STANDARD_CLASSES};
  InitCommonControlsEx(&icc);
  g_win.activateMsg = RegisterWindowMessageW(L"HXFrame_Activate_Request");
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  wc.style = CS_HREDRAW | CS_VREDRAW;
  wc.lpfnWndProc = main_proc;
  wc.hInstance = g_hInst;
  wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
  wc.hIcon = app_icon(32);
  wc.hIconSm = app_icon(16);
  wc.lpszClassName = kMainClass;
  // A window made again in the same process (tests) finds its classes there.
  if (!RegisterClassExW(&wc) && GetLastError() != ERROR_CLASS_ALREADY_EXISTS) return false;
  register_dialog_classes();
  RECT work{};
  SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
  // The window is centred in the work area and clamped to its left and top edges. A 1000 px wide
  // window in a 0–800 work area would get x = -100, which becomes 0.
  const int x = std::max<int>(work.left, (work.left + work.right - kWidth) / 2);
  const int y = std::max<int>(work.top, (work.top + work.bottom - kHeight) / 2);
  HWND w = CreateWindowExW(WS_EX_ACCEPTFILES, kMainClass, L"Tolvex框架  （未登录）",
                           WS_POPUP | WS_SYSMENU | WS_MINIMIZEBOX | WS_CLIPCHILDREN, x, y, kWidth, kHeight, nullptr,
                           nullptr, g_hInst, nullptr);
  if (!w) return false;
  g_main = w;
  SendMessageW(w, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(app_icon(32)));
  SendMessageW(w, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(app_icon(16)));
  // The controls must exist before the settings, theme and layout act on them. refresh_status sets
  // the title and status before the first paint.
  build_controls();
  fill_settings();
  apply_theme();
  layout();
  refresh_status();
  // Repaints requested by animations go to the navigation items for the main window, to the float
  // window's own step, or to a fading dialog. Any other window has the given rect, or all of it,
  // invalidated.
  hxanim_set_repaint([](std::uintptr_t window, const HxAnimRect* rect) {
    const HWND target = reinterpret_cast<HWND>(window);
    if (target == g_main) {
      // The highlight is drawn by the navigation items.
      for (Ctl& c : g_win.ctl)
        if (c.kind == kNav) InvalidateRect(c.hwnd, nullptr, FALSE);
    } else if (target && target == float_window()) {
      float_anim_step();
    } else if (dialog_fade_step(target)) {
      // its opacity is its drawing
    } else if (target) {
      const RECT r = rect ? RECT{rect->left, rect->top, rect->right, rect->bottom} : RECT{};
      InvalidateRect(target, rect ? &r : nullptr, FALSE);
    }
  });
  show_page(0);
  g_win.logView.rebuild();
  log_rows_changed();
  // The tray structure is filled before the first NIM_ADD; its uID and callback message stay the
  // same for every later modify and delete.
  g_win.tray.cbSize = sizeof g_win.tray;
  g_win.tray.hWnd = w;
  g_win.tray.uID = 1;
  g_win.tray.uCallbackMessage = kMsgTray;
  g_win.tray.hIcon = app_icon(16);
  update_tray(NIM_ADD);
  g_win.taskbarMsg = RegisterWindowMessageW(L"TaskbarCreated");
  SetTimer(w, kTimer, kTimerMs, nullptr);
  SetWindowRgn(w, CreateRoundRectRgn(0, 0, kWidth + 1, kHeight + 1, 20, 20), TRUE);
  // The log sink and the avatar callback are installed last, once the window can take their posted
  // messages.
  hx_log_set_sink(log_sink, nullptr);
  hx_av_set_on_cached([](std::string_view) { post(kMsgAvatar); });
  create_float();
  return true;
}

void show(bool minimized) {
  if (!g_main) return;
  // SW_SHOWMINNOACTIVE starts minimized without taking focus. Nothing happens when boot made no
  // window.
  ShowWindow(g_main, minimized ? SW_SHOWMINNOACTIVE : SW_SHOW);
  UpdateWindow(g_main);
}

int loop() {
  MSG m;
  // The loop ends on WM_QUIT (0) and also on a GetMessageW error (-1). Dialog keys are checked
  // before translation, and log copy keys after it; either one can consume the message.
  while (GetMessageW(&m, nullptr, 0, 0) > 0) {
    if (dialog_key(m)) continue;
    TranslateMessage(&m);
    if (log_copy_key(m)) continue;
    DispatchMessageW(&m);
  }
  return 0;
}

}  // namespace

void post(UINT msg) {
  // Messages are posted, not sent, so any thread can call this; nothing is posted once the window
  // is gone.
  if (HWND w = g_main) PostMessageW(w, msg, 0, 0);
}

namespace {

HxUiState state() {
  HxUiState s;
  // A default state, with exists left unset, when there is no window.
  if (!g_main) return s;
  s.exists = true;
  s.visible = IsWindowVisible(g_main) != 0;
  s.iconic = IsIconic(g_main) != 0;
  RECT r{};
  GetClientRect(g_main, &r);
  s.width = r.right;
  s.height = r.bottom;
  wchar_t cls[64] = {};
  GetClassNameW(g_main, cls, 64);
  s.className = narrow(cls);
  wchar_t title[256] = {};
  GetWindowTextW(g_main, title, 256);
  s.title = narrow(title);
  s.page = g_win.page;
  if (HWND f = float_window()) {
    s.floatVisible = IsWindowVisible(f) != 0;
    s.floatTopmost = (GetWindowLongW(f, GWL_EXSTYLE) & WS_EX_TOPMOST) != 0;
    RECT fr{};
    GetWindowRect(f, &fr);
    s.floatX = fr.left;
    s.floatY = fr.top;
    s.floatW = fr.right - fr.left;
    s.floatH = fr.bottom - fr.top;
    s.floatAlpha = float_alpha();
    s.floatTexts = float_drawn_texts();
  }
  s.trayIcon = g_win.trayAdded;
  s.dialogAlpha = dialog_alpha();
  s.focus = dialog_focus();
  s.clipboard = clipboard_text();
  RECT work{};
  SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
  s.workLeft = work.left;
  s.workTop = work.top;
  s.workRight = work.right;
  s.workBottom = work.bottom;
  s.logRows = g_win.logView.matches();
  for (const Ctl& c : g_win.ctl) {
    if (IsWindowVisible(c.hwnd)) s.shown.push_back(c.name);
    // A nonzero GetUpdateRect means the control still has an unpainted region, so it is listed as
    // dirty.
    if (GetUpdateRect(c.hwnd, nullptr, FALSE)) s.dirty.push_back(c.name);
  }
  return s;
}

}  // namespace

// Page content is moved down by the dashboard height while the dashboard setting is on.
int dash_shift() { return hx_cfg_get(&HxCfg::showDashboard) ? kDashH : 0; }
int current_page() { return g_win.page; }
void bring_main_to_front() { activate(); }

int message_box(const std::string& text, const std::string& caption, UINT flags) {
  return MessageBoxW(g_main, wide(text).c_str(), wide(caption).c_str(), flags);
}

void open_in_shell(const std::string& target, bool select_file) {
  if (target.empty()) return;
  if (select_file) {
    // With select_file, Explorer opens the folder and selects the file; otherwise the shell opens
    // the target with its default handler.
    const std::wstring args = L"/select,\"" + wide(target) + L"\"";
    ShellExecuteW(g_main, L"open", L"explorer.exe", args.c_str(), nullptr, SW_SHOWNORMAL);
  } else {
    ShellExecuteW(g_main, L"open", wide(target).c_str(), nullptr, nullptr, SW_SHOWNORMAL);
  }
}

namespace {

// "name\0pattern\0\0" as the file dialogs take their filter.
std::wstring filter_of(const char* name, const char* pattern) {
  // The dialogs read the filter as NUL-separated pairs ending in a double NUL. std::wstring keeps
  // the embedded NULs.
  std::wstring f = wide(name);
  f.push_back(L'\0');
  f += wide(pattern);
  f.push_back(L'\0');
  f.push_back(L'\0');
  return f;
}

}  // namespace

namespace {

// The system's open or save dialog; the chosen path, empty when cancelled.
std::string file_dialog(bool save, const char* title, const char* filter_name, const char* pattern, const char* ext,
                        const std::string& name) {
  wchar_t path[MAX_PATH * 2] = {};
  const std::wstring initial = wide(name);
  // The initial name is copied into the buffer the dialog also writes into, cut at the buffer's
  // size.
  wcsncpy(path, initial.c_str(), ARRAYSIZE(path) - 1);
  const std::wstring filter = filter_of(filter_name, pattern), caption = wide(title), def = wide(ext ? ext : "");
  OPENFILENAMEW ofn{};
  ofn.lStructSize = sizeof ofn;
  ofn.hwndOwner = g_main;
  ofn.lpstrFilter = filter.c_str();
  ofn.lpstrFile = path;
  ofn.nMaxFile = ARRAYSIZE(path);
  ofn.lpstrTitle = caption.c_str();
  // A default extension is appended only when ext was given.
  ofn.lpstrDefExt = ext ? def.c_str() : nullptr;
  // Saving asks before overwriting; opening requires the file to exist. OFN_NOCHANGEDIR keeps the
  // process's current directory unchanged.
  ofn.Flags = OFN_PATHMUSTEXIST | OFN_NOCHANGEDIR | OFN_EXPLORER | (save ? OFN_OVERWRITEPROMPT : OFN_FILEMUSTEXIST);
  const BOOL chosen = save ? GetSaveFileNameW(&ofn) : GetOpenFileNameW(&ofn);
  return chosen ? narrow(path) : std::string();
}

}  // namespace

std::string ask_open_file(const char* title, const char* filter_name, const char* pattern) {
  return file_dialog(false, title, filter_name, pattern, nullptr, "");
}

std::string ask_save_file(const char* title, const char* filter_name, const char* pattern, const char* ext,
                          const std::string& name) {
  return file_dialog(true, title, filter_name, pattern, ext, name);
}

}  // namespace hxw

// The entries follow the field order of HxUiFace. Requests from other code are posted as messages,
// so their work runs on the window's thread; the second entry always returns false.
const HxUiFace HX_WINDOW_FACE = {
    hxw::boot,
    [] { return false; },
    hxw::show,
    hxw::loop,
    [] { hxw::post(hxw::kMsgQuit); },
    [] { hxw::post(hxw::kMsgPlugins); },
    [] { hxw::post(hxw::kMsgAccounts); },
    [] { hxw::post(hxw::kMsgFloat); },
    [] { hxw::post(hxw::kMsgLog); },
    hxw::state,
    hxw::press,
    hxw::mouse,
    hxw::pump_for,
    hxw::shot,
};

void hxw::accounts_changed() {
  // The account list is refreshed, then the status line and the float window, since both show
  // account figures.
  refresh_account_list(true);
  refresh_status();
  float_invalidate();
}
