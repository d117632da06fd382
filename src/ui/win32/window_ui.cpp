// The main window: classes, controls by page, the top bar with its sliding
// navigation highlight, the dashboard, the log list, the settings page, the
// tray icon, timer 1, the close question, dropped plugins, the private
// messages and the activation request. The rules it follows live in the
// view model (src/ui); this file draws them and routes input to them.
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
#include "window_internal.h"

namespace hxw {

HWND g_main = nullptr;
HINSTANCE g_hInst = nullptr;

namespace {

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

std::vector<Ctl> g_ctl;
int g_page = 0;
bool g_swSilent = false;
HxLogView g_logView;
std::atomic<bool> g_logFlushPending{false};
UINT g_activateMsg = 0;
std::uint64_t g_lastSecond = 0;
int g_seconds = 0;
std::int64_t g_createdAt = 0;
std::string g_status, g_title, g_topAccount;
HxNickRetry g_nickRetry;
NOTIFYICONDATAW g_tray{};
bool g_trayAdded = false;
std::string g_shotDir;  // the screenshot series asked for, done after a few seconds
int g_shotAfter = 0;

HWND g_logList = nullptr, g_search = nullptr;
HWND g_edits[4] = {};  // 日志上限, 反向端口, Token, 插件处理线程数

Ctl* find_ctl(HWND w) {
  for (Ctl& c : g_ctl)
    if (c.hwnd == w) return &c;
  return nullptr;
}
Ctl* find_ctl(std::string_view name) {
  for (Ctl& c : g_ctl)
    if (c.name == name) return &c;
  return nullptr;
}

HWND add(const wchar_t* cls, DWORD style, DWORD ex, const Ctl& wanted, const std::string& text = "") {
  Ctl c = wanted;
  const int id = kFirstId + static_cast<int>(g_ctl.size());
  c.hwnd = CreateWindowExW(ex, cls, wide(text).c_str(), WS_CHILD | WS_CLIPSIBLINGS | style, c.at.left, c.at.top,
                           c.at.right - c.at.left, c.at.bottom - c.at.top, g_main,
                           reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), g_hInst, nullptr);
  SendMessageW(c.hwnd, WM_SETFONT, reinterpret_cast<WPARAM>(font(11)), FALSE);
  g_ctl.push_back(c);
  return c.hwnd;
}

void post(UINT msg);

HWND add_button(int page, const std::string& name, Kind kind, int index, RECT at, bool shifts = false) {
  return add(L"BUTTON", BS_OWNERDRAW, 0, {nullptr, page, name, kind, index, at, shifts}, name);
}

HWND add_edit(int page, const std::string& name, RECT at, DWORD style = 0) {
  return add(L"EDIT", ES_AUTOHSCROLL | style, 0, {nullptr, page, name, kEdit, 0, at, false});
}

HWND add_list(int page, const std::string& name, RECT at, DWORD style) {
  HWND w = add(WC_LISTVIEWW, WS_VSCROLL | LVS_REPORT | LVS_SHOWSELALWAYS | LVS_SINGLESEL | style, 0,
               {nullptr, page, name, kList, 0, at, true});
  ListView_SetExtendedListViewStyle(w, LVS_EX_FULLROWSELECT | LVS_EX_DOUBLEBUFFER);
  return w;
}

void add_column(HWND list, int i, const char* title, int width) {
  std::wstring t = wide(title);
  LVCOLUMNW col{};
  col.mask = LVCF_TEXT | LVCF_WIDTH;
  col.pszText = t.data();
  col.cx = width;
  ListView_InsertColumn(list, i, &col);
}

// ---- Building the controls ----

void build_controls() {
  for (int p = 0; p < HX_UI_PAGES; ++p) {
    const int x = kNavX + p * (kNavW + kNavGap);
    add_button(-1, std::string("nav:") + HX_UI_PAGE_NAMES[p], kNav, p, {x, 12, x + kNavW, 48});
  }
  add_button(-1, "min", kMin, 0, {kWidth - 84, 14, kWidth - 52, 42});
  add_button(-1, "close", kClose, 0, {kWidth - 46, 14, kWidth - 14, 42});

  // Log page: chips, search, auto-scroll, clear, the list.
  const int top = kTopH + 12;
  for (int i = 0; i < HX_LOGVIEW_CHIPS; ++i) {
    const int x = 20 + i * 64;
    add_button(0, std::string("chip:") + HX_LOGVIEW_CHIP_NAMES[i], kChip, i, {x, top, x + 58, top + 28}, true);
  }
  g_search = add_edit(0, "search", {356, top + 5, 596, top + 24});
  g_ctl.back().shiftsWithDashboard = true;
  SendMessageW(g_search, EM_SETCUEBANNER, TRUE, reinterpret_cast<LPARAM>(L"搜索日志…"));
  SendMessageW(g_search, EM_LIMITTEXT, 63, 0);
  add_button(0, "switch:自动滚动", kSwitch, 13, {620, top, 736, top + 28}, true);
  add_button(0, "清空日志", kButton, kClear, {850, top, 940, top + 28}, true);
  g_logList = add_list(0, "loglist", {20, top + 40, kWidth - 20, kHeight - 34},
                       LVS_OWNERDATA | LVS_OWNERDRAWFIXED | LVS_NOCOLUMNHEADER);
  add_column(g_logList, 0, "日志", kWidth - 64);

  // Accounts page: two buttons over the list; the list and its menu live
  // with the page.
  add_button(1, "添加账号", kButton, kAddAccount, {20, top, 120, top + 30}, true);
  add_button(1, "编辑账号", kButton, kEditAccount, {128, top, 228, top + 30}, true);
  build_account_page();

  // Applications page.
  add_button(2, "导入插件", kButton, kImport, {kWidth - 120, top, kWidth - 20, top + 30}, true);
  build_plugin_page();

  // Settings page: two columns of grouped controls.
  auto sw = [&](int i, int x, int y, int width = kColW) {
    const int t = kPageTop + y;
    add_button(3, std::string("switch:") + HX_UI_SWITCH_DEFS[i].label, kSwitch, i, {x, t, x + width, t + 28});
  };
  auto field = [&](int slot, const char* name, int x, int y, DWORD style) {
    const int t = kPageTop + y;
    g_edits[slot] = add_edit(3, name, {x + kFieldX, t, x + kColW - 8, t + 20}, style);
  };
  sw(0, kLeftX, kCard1 + 36);  // 反向通信模式（重启生效）
  field(1, "edit:反向端口", kLeftX, kCard1 + 72, ES_NUMBER);
  field(2, "edit:Token", kLeftX, kCard1 + 102, 0);
  field(3, "edit:插件处理线程数", kLeftX, kCard2 + 38, ES_NUMBER);
  sw(1, kLeftX, kCard2 + 66);
  sw(2, kLeftX, kCard2 + 98);
  sw(3, kLeftX, kCard2 + 130);
  // 消息接收: private, group and event side by side.
  for (int k = 0; k < 3; ++k) sw(4 + k, kLeftX + 96 + k * 108, kCard2 + 162, 100);
  for (int i = 7; i <= 12; ++i) sw(i, kRightX, kCard3 + 36 + (i - 7) * 32);
  field(0, "edit:日志上限", kRightX, kCard3 + 236, ES_NUMBER);
  sw(13, kRightX, kCard3 + 266);
  sw(14, kRightX, kCard4 + 36);
  sw(15, kRightX, kCard4 + 68);
  const int t = kPageTop + kCard4 + 102;
  add_button(3, "皮肤方案", kButton, kPaletteMenu, {kRightX + 100, t, kRightX + 220, t + 28});
  add_button(3, "随机皮肤", kButton, kPaletteRandom, {kRightX + 228, t, kRightX + 328, t + 28});
}

// ---- Pages and layout ----

void layout() {
  const int shift = dash_shift();
  for (Ctl& c : g_ctl) {
    if (!c.shiftsWithDashboard) continue;
    const bool list = c.kind == kList;
    // Lists keep their bottom edge: they grow or shrink by the dashboard.
    MoveWindow(c.hwnd, c.at.left, c.at.top + shift, c.at.right - c.at.left, c.at.bottom - c.at.top - (list ? shift : 0),
               FALSE);
  }
  InvalidateRect(g_main, nullptr, TRUE);
}

void show_page(int page) {
  if (page < 0 || page >= HX_UI_PAGES) return;
  const int from_x = kNavX + g_page * (kNavW + kNavGap);
  g_page = page;
  for (Ctl& c : g_ctl)
    if (c.page != -1 && c.page != page) ShowWindow(c.hwnd, SW_HIDE);
  for (Ctl& c : g_ctl)
    if (c.page == -1 || c.page == page) ShowWindow(c.hwnd, SW_SHOW);
  const int to_x = kNavX + page * (kNavW + kNavGap);
  hxanim_from(3, 0, reinterpret_cast<std::uintptr_t>(g_main), nullptr, from_x, to_x, 0);
  if (page == HX_PAGE_ACCOUNTS) {
    refresh_account_list();
    tick_account_online();
  }
  if (page == HX_PAGE_APPS) refresh_plugin_list();
  InvalidateRect(g_main, nullptr, TRUE);
}

// ---- Lists ----

void log_rows_changed() {
  const int n = static_cast<int>(g_logView.rows().size());
  ListView_SetItemCountEx(g_logList, n, LVSICF_NOSCROLL);
  if (n > 0 && hx_cfg_get(&HxCfg::logScroll)) ListView_EnsureVisible(g_logList, n - 1, FALSE);
  InvalidateRect(g_logList, nullptr, FALSE);
  // The hint under the list.
  RECT hint{20, kHeight - 30, 600, kHeight - 6};
  InvalidateRect(g_main, &hint, FALSE);
}

int selected_log_row() { return ListView_GetNextItem(g_logList, -1, LVNI_SELECTED); }

void copy_to_clipboard(const std::string& utf8) {
  const std::wstring w = wide(utf8);
  if (!OpenClipboard(g_main)) return;
  EmptyClipboard();
  if (HGLOBAL mem = GlobalAlloc(GMEM_MOVEABLE, (w.size() + 1) * sizeof(wchar_t))) {
    std::memcpy(GlobalLock(mem), w.c_str(), (w.size() + 1) * sizeof(wchar_t));
    GlobalUnlock(mem);
    if (!SetClipboardData(CF_UNICODETEXT, mem)) GlobalFree(mem);
  }
  CloseClipboard();
}

void log_menu(POINT screen) {
  const bool selected =
      selected_log_row() >= 0 && !g_logView.rows()[static_cast<std::size_t>(selected_log_row())].separator;
  const int choice =
      popup_menu(g_main, screen, {{"查看详情…", selected}, {"复制日志", selected}, {"", false}, {"清空日志", true}});
  if (choice == 0) {
    if (auto text = g_logView.detail_text(selected_log_row())) show_log_detail(*text);
  } else if (choice == 1) {
    if (auto text = g_logView.copy_text(selected_log_row())) copy_to_clipboard(*text);
  } else if (choice == 3) {
    g_logView.clear();
    log_rows_changed();
  }
}

void draw_log_row(const DRAWITEMSTRUCT& d) {
  const HxPalette& p = palette();
  const auto i = static_cast<std::size_t>(d.itemID);
  RECT r = d.rcItem;
  if (i >= g_logView.rows().size()) return;
  const HxLogRow& row = g_logView.rows()[i];
  const bool selected = (d.itemState & ODS_SELECTED) != 0;
  FillRect(d.hDC, &r, brush(rgb(selected ? p.soft : p.card)));
  if (row.separator) {
    RECT line{r.left + 70, (r.top + r.bottom) / 2, r.right - 12, (r.top + r.bottom) / 2 + 1};
    FillRect(d.hDC, &line, brush(rgb(p.line)));
    RECT t{r.left + 12, r.top, r.left + 66, r.bottom};
    draw_text(d.hDC, row.time, t, font(11, FW_SEMIBOLD), rgb(p.muted));
    return;
  }
  static constexpr std::uint32_t kKindColors[9] = {0x8A94A6, 0x22A06B, 0x3B82F6, 0x8B5CF6, 0xD08A2E,
                                                   0x0EA5A4, 0x64748B, 0xE5484D, 0x9CA3AF};
  RECT t{r.left + 12, r.top, r.left + 82, r.bottom};
  draw_text(d.hDC, row.time, t, font(11), rgb(p.muted));
  RECT mark{r.left + 86, r.top + 9, r.left + 94, r.bottom - 9};
  fill_round(d.hDC, mark, 8, rgb(kKindColors[row.kind]), rgb(kKindColors[row.kind]));
  RECT tag{r.left + 100, r.top, r.left + 190, r.bottom};
  draw_text(d.hDC, row.tag, tag, font(11, FW_SEMIBOLD), rgb(kKindColors[row.kind]));
  RECT src{r.left + 194, r.top, r.left + 314, r.bottom};
  draw_text(d.hDC, row.source, src, font(11), rgb(p.muted));
  RECT msg{r.left + 318, r.top, r.right - 8, r.bottom};
  draw_text(d.hDC, row.message, msg, font(11), rgb(p.text));
}

// ---- Settings ----

void fill_settings() {
  g_swSilent = true;
  const HxSettingsForm f = hx_ui_settings_form();
  SetWindowTextW(g_edits[0], wide(f.logCap).c_str());
  SetWindowTextW(g_edits[1], wide(f.reversePort).c_str());
  SetWindowTextW(g_edits[2], wide(f.token).c_str());
  SetWindowTextW(g_edits[3], wide(f.threads).c_str());
  g_swSilent = false;
}

void apply_settings(int flipped_switch) {
  if (g_swSilent) return;
  HxSettingsForm f = hx_ui_settings_form();
  f.logCap = text_of(g_edits[0]);
  f.reversePort = text_of(g_edits[1]);
  f.token = text_of(g_edits[2]);
  f.threads = text_of(g_edits[3]);
  if (flipped_switch >= 0) f.on[flipped_switch] = !f.on[flipped_switch];
  const bool dashboard = hx_cfg_get(&HxCfg::showDashboard) != 0;
  hx_ui_apply_settings(f, hx_ui_set_float_visible);
  if (dashboard != (hx_cfg_get(&HxCfg::showDashboard) != 0)) layout();
  for (Ctl& c : g_ctl)
    if (c.kind == kSwitch) InvalidateRect(c.hwnd, nullptr, FALSE);
}

void apply_theme() {
  const HxPalette& p = palette();
  for (HWND list : {g_logList, account_list(), plugin_list()}) {
    ListView_SetBkColor(list, rgb(p.card));
    ListView_SetTextBkColor(list, rgb(p.card));
    ListView_SetTextColor(list, rgb(p.text));
  }
  InvalidateRect(g_main, nullptr, TRUE);
  for (Ctl& c : g_ctl) InvalidateRect(c.hwnd, nullptr, TRUE);
}

void palette_menu() {
  std::vector<std::pair<std::string, bool>> items;
  for (const HxPalette& p : PAL_PRESET) items.emplace_back(p.name, true);
  const Ctl* button = find_ctl("皮肤方案");
  RECT r{};
  GetWindowRect(button->hwnd, &r);
  const int choice = popup_menu(g_main, {r.left, r.bottom + 4}, items);
  if (choice >= 0 && hx_ui_choose_palette(choice)) apply_theme();
}

// ---- Status, tray and the one-second work ----

HICON app_icon(int size) {
  HICON icon = static_cast<HICON>(LoadImageW(g_hInst, MAKEINTRESOURCEW(101), IMAGE_ICON, size, size, 0));
  return icon ? icon : LoadIconW(nullptr, IDI_APPLICATION);
}

void update_tray(DWORD what) {
  const std::string tip = hx_ui_tray_tip(hx_ui_figures(hx_now() - g_createdAt));
  g_tray.uFlags = NIF_TIP | (what == NIM_ADD ? NIF_ICON | NIF_MESSAGE : 0);
  const std::wstring w = wide(tip.substr(0, hx_utf8_cut(tip, 127)));
  wcsncpy(g_tray.szTip, w.c_str(), ARRAYSIZE(g_tray.szTip) - 1);
  if (Shell_NotifyIconW(what, &g_tray) && what == NIM_ADD) g_trayAdded = true;
}

void refresh_status() {
  const HxUiFigures f = hx_ui_figures(hx_now() - g_createdAt);
  const std::string status = hx_ui_status_text(f), title = hx_ui_title_text(f);
  if (title != g_title) {
    g_title = title;
    SetWindowTextW(g_main, wide(title).c_str());
  }
  std::string top;
  const std::vector<HxAccount> accounts = hx_cfg_accounts();
  if (accounts.size() == 1 && hx_ob_online(accounts[0].id)) {
    top = std::string(accounts[0].nickname[0] ? accounts[0].nickname : accounts[0].id) + "|" + accounts[0].id;
  }
  if (status != g_status || top != g_topAccount) {
    g_status = status;
    g_topAccount = top;
    RECT bar{0, 0, kWidth - 92, kTopH};
    InvalidateRect(g_main, &bar, FALSE);
  }
  g_nickRetry.tick(static_cast<int>(accounts.size()), accounts.empty() ? "" : accounts[0].id,
                   !accounts.empty() && hx_ob_online(accounts[0].id), !accounts.empty() && accounts[0].nickname[0],
                   sys_ticks_ms(), [](std::string_view id) { hx_ob_stat_refresh_roster(id); });
}

bool write_bmp(HDC src, int x, int y, int w, int h, const std::string& path);
void take_shots();

void every_second() {
  ++g_seconds;
  if (g_logView.append_latest()) log_rows_changed();
  if (g_seconds % 5 == 0 && g_trayAdded) update_tray(NIM_MODIFY);
  refresh_status();
  if (g_page == HX_PAGE_ACCOUNTS) {
    refresh_account_list();
    tick_account_online();
  }
  if (hx_cfg_get(&HxCfg::showDashboard)) {
    RECT dash{0, kTopH, kWidth, kTopH + kDashH};
    InvalidateRect(g_main, &dash, FALSE);
  }
  if (!g_shotDir.empty() && g_seconds >= g_shotAfter) take_shots();
}

void on_timer() {
  hxanim_tick();
  const std::uint64_t now = GetTickCount64();
  if (now - g_lastSecond >= 1000) {
    g_lastSecond = now;
    every_second();
  }
}

// ---- Painting ----

void paint_main(HDC dc) {
  const HxPalette& p = palette();
  RECT all{0, 0, kWidth, kHeight};
  FillRect(dc, &all, brush(rgb(p.bg)));
  // The top bar.
  RECT bar{0, 0, kWidth, kTopH};
  FillRect(dc, &bar, brush(rgb(p.card)));
  RECT under{0, kTopH - 1, kWidth, kTopH};
  FillRect(dc, &under, brush(rgb(p.line)));
  RECT logo{20, 14, 48, 42};
  fill_round(dc, logo, 10, rgb(p.accent), rgb(p.accent));
  draw_text(dc, "T", logo, font(14, FW_BOLD), rgb(0xFFFFFF), DT_CENTER | DT_VCENTER | DT_SINGLELINE);
  RECT title{58, 8, 200, 30};
  draw_text(dc, "Tolvex框架", title, font(13, FW_BOLD), rgb(p.text));
  RECT ver{156, 12, 196, 28};
  fill_round(dc, ver, 16, rgb(p.soft), rgb(p.soft));
  draw_text(dc, HX_UI_VERSION, ver, font(9, FW_SEMIBOLD), rgb(p.accent), DT_CENTER | DT_VCENTER | DT_SINGLELINE);
  RECT who{58, 30, kNavX - 8, 50};
  draw_text(dc, g_topAccount.empty() ? "未登录" : g_topAccount, who, font(9), rgb(p.muted));
  // The status between the navigation and the window buttons.
  RECT status{kNavX + HX_UI_PAGES * (kNavW + kNavGap) + 8, 14, kWidth - 92, 42};
  draw_text(dc, g_status, status, font(9), rgb(p.muted),
            DT_RIGHT | DT_VCENTER | DT_SINGLELINE | DT_END_ELLIPSIS | DT_NOPREFIX);

  int top = kTopH;
  // The settings page keeps its place: the dashboard is not shown over it.
  if (hx_cfg_get(&HxCfg::showDashboard) && g_page != HX_PAGE_SETTINGS) {
    const auto cards = hx_ui_dashboard(hx_ui_figures(hx_now() - g_createdAt));
    for (int i = 0; i < 4; ++i) {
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
  const int shift = dash_shift();
  if (g_page == HX_PAGE_LOG) {
    RECT box{350, kTopH + 12 + shift, 604, kTopH + 40 + shift};
    fill_round(dc, box, 12, rgb(p.card), rgb(p.line));
    RECT hint{24, kHeight - 30, 600, kHeight - 8};
    draw_text(dc, g_logView.hint(), hint, font(9), rgb(p.muted));
  } else if (g_page == HX_PAGE_APPS) {
    paint_plugin_page(dc);
  } else if (g_page == HX_PAGE_SETTINGS) {
    struct Group {
      const char* title;
      int x, y, h;
    };
    const Group groups[] = {{"通信设置", 20, kCard1, kCard1H},
                            {"运行设置", 20, kCard2, kCard2H},
                            {"日志设置", 490, kCard3, kCard3H},
                            {"界面设置", 490, kCard4, kCard4H}};
    for (const Group& g : groups) {
      RECT r{g.x, kPageTop + g.y, g.x + 450, kPageTop + g.y + g.h};
      fill_round(dc, r, 16, rgb(p.card), rgb(p.line));
      RECT head{r.left + 16, r.top + 8, r.right - 16, r.top + 30};
      draw_text(dc, g.title, head, font(11, FW_BOLD), rgb(p.text));
    }
    auto label = [&](const char* text, int x, int y, COLORREF color, int size = 11) {
      RECT r{x, kPageTop + y, x + 400, kPageTop + y + 20};
      draw_text(dc, text, r, font(size), color);
    };
    label("反向端口", kLeftX, kCard1 + 72, rgb(p.text));
    label("Token", kLeftX, kCard1 + 102, rgb(p.text));
    label("正向模式读取 Bot 目录下的 QQ*.json；反向模式由后端主动连入框架。", kLeftX, kCard1 + 126, rgb(p.muted), 9);
    label("插件处理线程数", kLeftX, kCard2 + 38, rgb(p.text));
    label("消息接收", kLeftX, kCard2 + 166, rgb(p.text));
    label("日志上限", kRightX, kCard3 + 236, rgb(p.text));
    label("皮肤方案：", kRightX, kCard4 + 106, rgb(p.text));
    RECT name{kRightX + 336, kPageTop + kCard4 + 102, 934, kPageTop + kCard4 + 130};
    draw_text(dc, palette().name, name, font(11, FW_SEMIBOLD), rgb(p.accent));
  }
  // Boxes behind the edit fields of the page.
  for (const Ctl& c : g_ctl) {
    if (c.kind != kEdit || (c.page != g_page) || c.name == "search") continue;
    RECT r{};
    GetWindowRect(c.hwnd, &r);
    MapWindowPoints(nullptr, g_main, reinterpret_cast<POINT*>(&r), 2);
    InflateRect(&r, 6, 5);
    fill_round(dc, r, 10, rgb(p.soft), rgb(p.line));
  }
}

void draw_control(const DRAWITEMSTRUCT& d) {
  const Ctl* c = find_ctl(d.hwndItem);
  if (!c) return;
  const HxPalette& p = palette();
  const bool pressed = (d.itemState & ODS_SELECTED) != 0;
  RECT r = d.rcItem;
  switch (c->kind) {
    case kNav: {
      FillRect(d.hDC, &r, brush(rgb(p.card)));
      const bool current = c->index == g_page;
      draw_text(d.hDC, HX_UI_PAGE_NAMES[c->index], r, font(12, current ? FW_BOLD : FW_NORMAL),
                rgb(current ? p.accent : p.muted), DT_CENTER | DT_VCENTER | DT_SINGLELINE);
      // The sliding highlight, in the part of it that lies on this item.
      const double x = hxanim_current(3, 0, kNavX + g_page * (kNavW + kNavGap));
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
      FillRect(d.hDC, &r, brush(rgb(pressed ? (c->kind == kClose ? p.danger : p.soft) : p.card)));
      draw_text(d.hDC, c->kind == kMin ? "—" : "×", r, font(13), rgb(pressed && c->kind == kClose ? 0xFFFFFF : p.muted),
                DT_CENTER | DT_VCENTER | DT_SINGLELINE);
      break;
    case kChip:
      draw_chip(d.hDC, r, HX_LOGVIEW_CHIP_NAMES[c->index], c->index == g_logView.chip());
      break;
    case kSwitch: {
      const bool on = hx_cfg_get(HX_UI_SWITCH_DEFS[c->index].field) != 0;
      const bool log_page = c->page == 0;
      // 消息接收's three switches are labelled by what they let in.
      draw_switch(d.hDC, r, log_page ? "自动滚动" : HX_UI_SWITCH_DEFS[c->index].label, on, pressed,
                  rgb(log_page ? p.bg : p.card));
      break;
    }
    default:
      draw_button(d.hDC, r, c->name, c->index == kAddAccount || c->index == kPaletteMenu || c->index == kImport,
                  pressed, rgb(c->page == 3 ? p.card : p.bg));
  }
}

// ---- Commands ----

void quit_window() {
  if (g_main) DestroyWindow(g_main);
}

void activate() {
  ShowWindow(g_main, IsIconic(g_main) ? SW_RESTORE : SW_SHOW);
  const HWND fg = GetForegroundWindow();
  const DWORD fg_thread = fg ? GetWindowThreadProcessId(fg, nullptr) : 0, self = GetCurrentThreadId();
  if (fg_thread && fg_thread != self) AttachThreadInput(self, fg_thread, TRUE);
  SetForegroundWindow(g_main);
  BringWindowToTop(g_main);
  if (fg_thread && fg_thread != self) AttachThreadInput(self, fg_thread, FALSE);
  hx_log(HX_LOG_SYSTEM, "框架", "系统(↓)", "已有实例在运行，已将其显示到前台");
}

void on_close() {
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
      if (g_logView.set_chip(c.index)) {
        log_rows_changed();
        for (Ctl& chip : g_ctl)
          if (chip.kind == kChip) InvalidateRect(chip.hwnd, nullptr, FALSE);
      }
      break;
    case kSwitch:
      apply_settings(c.index);
      break;
    case kEdit:
      if (notification != EN_CHANGE) break;
      if (c.hwnd == g_search) {
        if (g_logView.set_search(text_of(g_search))) log_rows_changed();
      } else {
        apply_settings(-1);
      }
      break;
    case kButton:
      if (c.index == kClear) {
        g_logView.clear();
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
  if (g_page != HX_PAGE_APPS) {
    DragFinish(drop);
    return;
  }
  const UINT n = DragQueryFileW(drop, 0xFFFFFFFF, nullptr, 0);
  int imported = 0, others = 0;
  for (UINT i = 0; i < n; ++i) {
    wchar_t path[MAX_PATH * 2] = {};
    DragQueryFileW(drop, i, path, ARRAYSIZE(path));
    const std::string file = narrow(path);
    const bool dll = file.size() > 4 && hx_icmp(std::string_view(file).substr(file.size() - 4), ".dll") == 0;
    if (!dll) {
      ++others;
      continue;
    }
    if (hx_pl_import(file) == 1) ++imported;
  }
  DragFinish(drop);
  if (imported > 0) {
    refresh_plugin_list();
    hx_logf(HX_LOG_PLUGIN, "框架", "插件(↓)", "拖拽导入完成：已导入 %d 个插件", imported);
  } else if (others > 0) {
    hx_log(HX_LOG_ERROR, "框架", "错误(↓)", "拖进来的不是 .dll 插件文件，已忽略");
  }
}

void tray_menu() {
  POINT at;
  GetCursorPos(&at);
  const bool float_on = hx_cfg_get(&HxCfg::showFloat) != 0;
  const int choice =
      popup_menu(g_main, at, {{"显示主窗口", true}, {float_on ? "隐藏悬浮窗" : "显示悬浮窗", true}, {"退出", true}});
  if (choice == 0) {
    activate();
  } else if (choice == 1) {
    hx_cfg_set(&HxCfg::showFloat, float_on ? 0 : 1);
    hx_ui_set_float_visible(!float_on);
    hx_cfg_save();
  } else if (choice == 2) {
    hx_cfg_save();
    quit_window();
  }
}

int log_sink(const hx_log_entry*, void*) {
  if (!g_logFlushPending.exchange(true) && g_main) PostMessageW(g_main, kMsgLog, 0, 0);
  return 0;
}

LRESULT CALLBACK main_proc(HWND w, UINT msg, WPARAM wp, LPARAM lp) {
  if (msg == g_activateMsg && g_activateMsg != 0) {
    if (wp == 0 || wp == hx_inst_atom()) activate();
    return 0;
  }
  switch (msg) {
    case WM_CREATE:
      g_main = w;
      return 0;
    case WM_ERASEBKGND:
      return 1;
    case WM_PAINT: {
      PAINTSTRUCT ps;
      HDC dc = BeginPaint(w, &ps);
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
      const bool search = reinterpret_cast<HWND>(lp) == g_search;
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
        if (!plugin_draw_item(*d) && !account_draw_item(*d)) draw_log_row(*d);
      } else {
        draw_control(*d);
      }
      return TRUE;
    }
    case WM_COMMAND:
      if (lp == 0) {
        plugin_command(LOWORD(wp));  // the plugin page's commands, posted
      } else if (Ctl* c = find_ctl(reinterpret_cast<HWND>(lp))) {
        on_command(*c, HIWORD(wp));
      }
      return 0;
    case WM_NOTIFY: {
      auto* n = reinterpret_cast<NMHDR*>(lp);
      account_notify(*n);
      if (n->hwndFrom == g_logList) {
        if (n->code == NM_DBLCLK) {
          if (auto text = g_logView.detail_text(selected_log_row())) show_log_detail(*text);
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
      g_logFlushPending.store(false);
      if (g_logView.append_latest()) log_rows_changed();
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
      if (HWND list = account_list()) InvalidateRect(list, nullptr, FALSE);
      float_invalidate();
      g_logFlushPending.store(false);
      if (g_logView.append_latest()) log_rows_changed();
      return 0;
    case kMsgTray:
      if (lp == WM_LBUTTONDBLCLK) activate();
      if (lp == WM_RBUTTONUP) tray_menu();
      return 0;
    case kMsgShow:
      ShowWindow(w, wp ? SW_MINIMIZE : SW_SHOW);
      return 0;
    case kMsgQuit:
      quit_window();
      return 0;
    case WM_SIZE:
      SetWindowRgn(w, CreateRoundRectRgn(0, 0, kWidth + 1, kHeight + 1, 20, 20), TRUE);
      return 0;
    case WM_CLOSE:
      on_close();
      return 0;
    case WM_DESTROY:
      hx_log_set_sink(nullptr, nullptr);
      if (g_trayAdded) Shell_NotifyIconW(NIM_DELETE, &g_tray);
      g_trayAdded = false;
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

// ---- Pictures ----

bool write_bmp(HDC src, int x, int y, int w, int h, const std::string& path) {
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

void pump_for(int ms);

// A window as it is on the screen, once everything in it has been drawn.
bool shoot_window(HWND w, const std::string& path) {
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

void pump_for(int ms) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (std::chrono::steady_clock::now() < until) {
    MSG m;
    while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) {
      if (m.message == WM_QUIT) return;  // the window is gone: nothing more to run
      if (dialog_key(m)) continue;
      TranslateMessage(&m);
      DispatchMessageW(&m);
    }
    Sleep(10);
  }
}

bool shot(std::string_view what, const std::string& path) {
  if (!g_main) return false;
  if (what == "all") {  // the series, a few seconds from now, then the end
    g_shotDir = path;
    g_shotAfter = g_seconds + 4;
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
    int row = static_cast<int>(g_logView.rows().size()) - 1;
    while (row >= 0 && g_logView.rows()[static_cast<std::size_t>(row)].separator) --row;
    show_log_detail(g_logView.detail_text(row).value_or("（没有日志）"));
    pump_for(300);
    const bool ok = shoot_window(log_detail_dialog(), path);
    close_dialogs();
    return ok;
  }
  return false;
}

void take_shots() {
  const std::string dir = g_shotDir;
  g_shotDir.clear();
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

// ---- The face ----

bool boot() {
  g_hInst = GetModuleHandleW(nullptr);
  g_createdAt = hx_now();
  INITCOMMONCONTROLSEX icc{sizeof icc, ICC_LISTVIEW_CLASSES | ICC_STANDARD_CLASSES};
  InitCommonControlsEx(&icc);
  g_activateMsg = RegisterWindowMessageW(L"HXFrame_Activate_Request");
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
  const int x = std::max<int>(work.left, (work.left + work.right - kWidth) / 2);
  const int y = std::max<int>(work.top, (work.top + work.bottom - kHeight) / 2);
  HWND w = CreateWindowExW(WS_EX_ACCEPTFILES, kMainClass, L"Tolvex框架  （未登录）",
                           WS_POPUP | WS_SYSMENU | WS_MINIMIZEBOX | WS_CLIPCHILDREN, x, y, kWidth, kHeight, nullptr,
                           nullptr, g_hInst, nullptr);
  if (!w) return false;
  g_main = w;
  SendMessageW(w, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(app_icon(32)));
  SendMessageW(w, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(app_icon(16)));
  build_controls();
  fill_settings();
  apply_theme();
  layout();
  refresh_status();
  hxanim_set_repaint([](std::uintptr_t window, const HxAnimRect* rect) {
    const HWND target = reinterpret_cast<HWND>(window);
    if (target == g_main) {
      // The highlight is drawn by the navigation items.
      for (Ctl& c : g_ctl)
        if (c.kind == kNav) InvalidateRect(c.hwnd, nullptr, FALSE);
    } else if (target && target == float_window()) {
      float_anim_step();
    } else if (target) {
      const RECT r = rect ? RECT{rect->left, rect->top, rect->right, rect->bottom} : RECT{};
      InvalidateRect(target, rect ? &r : nullptr, FALSE);
    }
  });
  show_page(0);
  g_logView.rebuild();
  log_rows_changed();
  g_tray.cbSize = sizeof g_tray;
  g_tray.hWnd = w;
  g_tray.uID = 1;
  g_tray.uCallbackMessage = kMsgTray;
  g_tray.hIcon = app_icon(16);
  update_tray(NIM_ADD);
  SetTimer(w, kTimer, kTimerMs, nullptr);
  SetWindowRgn(w, CreateRoundRectRgn(0, 0, kWidth + 1, kHeight + 1, 20, 20), TRUE);
  hx_log_set_sink(log_sink, nullptr);
  hx_av_set_on_cached([](std::string_view) { post(kMsgAvatar); });
  create_float();
  return true;
}

void show(bool minimized) {
  if (!g_main) return;
  ShowWindow(g_main, minimized ? SW_SHOWMINNOACTIVE : SW_SHOW);
  UpdateWindow(g_main);
}

int loop() {
  MSG m;
  while (GetMessageW(&m, nullptr, 0, 0) > 0) {
    if (dialog_key(m)) continue;
    TranslateMessage(&m);
    DispatchMessageW(&m);
  }
  return 0;
}

void post(UINT msg) {
  if (HWND w = g_main) PostMessageW(w, msg, 0, 0);
}

HxUiState state() {
  HxUiState s;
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
  s.page = g_page;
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
  }
  RECT work{};
  SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
  s.workLeft = work.left;
  s.workTop = work.top;
  s.workRight = work.right;
  s.workBottom = work.bottom;
  s.logRows = g_logView.matches();
  for (const Ctl& c : g_ctl)
    if (IsWindowVisible(c.hwnd)) s.shown.push_back(c.name);
  return s;
}

// "menu:<list>:<row>:<item>".
bool press_menu(std::string_view request) {
  const std::vector<std::string_view> parts = hx_split(request, ":", 4);
  if (parts.size() != 4) return false;
  const int row = hx_to_int(parts[2], -1), item = hx_to_int(parts[3], -1);
  if (parts[1] == "acclist") return account_menu_item(row, item);
  if (parts[1] == "applist") return plugin_menu_item(row, item);
  return false;
}

bool mouse(std::string_view control, HxMouse what, int x, int y) {
  if (!g_main) return false;
  if (control == "applist") return plugin_mouse(what, x, y);
  if (control == "float") return float_mouse(what, x, y);
  return false;
}

bool press(std::string_view name) {
  if (name.substr(0, 5) == "menu:") return press_menu(name);
  Ctl* c = find_ctl(name);
  if (!c || !g_main) return false;
  SendMessageW(g_main, WM_COMMAND, MAKEWPARAM(GetDlgCtrlID(c->hwnd), BN_CLICKED), reinterpret_cast<LPARAM>(c->hwnd));
  return true;
}

}  // namespace

int dash_shift() { return hx_cfg_get(&HxCfg::showDashboard) ? kDashH : 0; }
int current_page() { return g_page; }
void bring_main_to_front() { activate(); }

HWND add_page_control(int page, const std::string& name, const wchar_t* cls, DWORD style, DWORD ex, RECT at,
                      bool shifts, const std::string& text) {
  return add(cls, style, ex,
             {nullptr, page, name, cls == std::wstring_view(WC_LISTVIEWW) ? kList : kButton, 0, at, shifts}, text);
}

int message_box(const std::string& text, const std::string& caption, UINT flags) {
  return MessageBoxW(g_main, wide(text).c_str(), wide(caption).c_str(), flags);
}

void open_in_shell(const std::string& target, bool select_file) {
  if (target.empty()) return;
  if (select_file) {
    const std::wstring args = L"/select,\"" + wide(target) + L"\"";
    ShellExecuteW(g_main, L"open", L"explorer.exe", args.c_str(), nullptr, SW_SHOWNORMAL);
  } else {
    ShellExecuteW(g_main, L"open", wide(target).c_str(), nullptr, nullptr, SW_SHOWNORMAL);
  }
}

namespace {

// "name\0pattern\0\0" as the file dialogs take their filter.
std::wstring filter_of(const char* name, const char* pattern) {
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
  wcsncpy(path, initial.c_str(), ARRAYSIZE(path) - 1);
  const std::wstring filter = filter_of(filter_name, pattern), caption = wide(title), def = wide(ext ? ext : "");
  OPENFILENAMEW ofn{};
  ofn.lStructSize = sizeof ofn;
  ofn.hwndOwner = g_main;
  ofn.lpstrFilter = filter.c_str();
  ofn.lpstrFile = path;
  ofn.nMaxFile = ARRAYSIZE(path);
  ofn.lpstrTitle = caption.c_str();
  ofn.lpstrDefExt = ext ? def.c_str() : nullptr;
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
  refresh_account_list(true);
  refresh_status();
  float_invalidate();
}
