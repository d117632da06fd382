// The main window's controls and pages: building the controls, the layout
// with and without the dashboard, switching pages, the log list and the
// settings page.
#include <windows.h>

#include <commctrl.h>

#include <cstring>
#include <string>
#include <vector>

#include "foundation/util.h"
#include "ui/anim.h"
#include "ui/plugin_page.h"
#include "window_main.h"

namespace hxw {

// Linear search over every registered control; null when the window is not one of them.
Ctl* find_ctl(HWND w) {
  for (Ctl& c : g_win.ctl)
    if (c.hwnd == w) return &c;
  return nullptr;
}
// Returns the first control with this name. Names such as "nav:…", "switch:…" and "edit:…" are
// built in build_controls.
Ctl* find_ctl(std::string_view name) {
  for (Ctl& c : g_win.ctl)
    if (c.name == name) return &c;
  return nullptr;
}

HWND add(const wchar_t* cls, DWORD style, DWORD ex, const Ctl& wanted, const std::string& text) {
  Ctl c = wanted;
  // The command id is kFirstId plus the control's index in g_win.ctl, so the control appended
  // sixth gets 1005. The id stays tied to that position only while controls are appended and never
  // removed.
  const int id = kFirstId + static_cast<int>(g_win.ctl.size());
  // Created at its dashboard-hidden rectangle; layout moves shifting controls afterwards.
  c.hwnd = CreateWindowExW(ex, cls, wide(text).c_str(), WS_CHILD | WS_CLIPSIBLINGS | style, c.at.left, c.at.top,
                           c.at.right - c.at.left, c.at.bottom - c.at.top, g_main,
                           reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), g_hInst, nullptr);
  // Every control gets the size-11 font; FALSE skips an immediate redraw.
  SendMessageW(c.hwnd, WM_SETFONT, reinterpret_cast<WPARAM>(font(11)), FALSE);
  g_win.ctl.push_back(c);
  return c.hwnd;
}

HWND add_button(int page, const std::string& name, Kind kind, int index, RECT at, bool shifts) {
  // Owner-drawn, so the main window paints it; the name doubles as its window text.
  return add(L"BUTTON", BS_OWNERDRAW, 0, {nullptr, page, name, kind, index, at, shifts}, name);
}

HWND add_edit(int page, const std::string& name, RECT at, DWORD style) {
  return add(L"EDIT", ES_AUTOHSCROLL | style, 0, {nullptr, page, name, kEdit, 0, at, false});
}

HWND add_list(int page, const std::string& name, RECT at, DWORD style) {
  // Lists are always created as shifting with the dashboard, so layout also shrinks them by it.
  HWND w = add(WC_LISTVIEWW, WS_VSCROLL | LVS_REPORT | LVS_SHOWSELALWAYS | LVS_SINGLESEL | style, 0,
               {nullptr, page, name, kList, 0, at, true});
  ListView_SetExtendedListViewStyle(w, LVS_EX_FULLROWSELECT | LVS_EX_DOUBLEBUFFER);
  return w;
}

void add_column(HWND list, int i, const char* title, int width) {
  // The title's wide copy must outlive the insert call, because the column only points at it.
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
    // Nav buttons sit 80 pixels apart from kNavX; page 2 starts at 330 + 2 * 80 = 490.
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
  g_win.search = add_edit(0, "search", {356, top + 5, 596, top + 24});
  // add_edit makes non-shifting edits, so the search field is flagged by hand through the entry
  // just appended.
  g_win.ctl.back().shiftsWithDashboard = true;
  SendMessageW(g_win.search, EM_SETCUEBANNER, TRUE, reinterpret_cast<LPARAM>(L"搜索日志…"));
  SendMessageW(g_win.search, EM_LIMITTEXT, 63, 0);
  add_button(0, "switch:自动滚动", kSwitch, 13, {620, top, 736, top + 28}, true);
  add_button(0, "清空日志", kButton, kClear, {850, top, 940, top + 28}, true);
  // An owner-data list holds no rows of its own, only a count set in log_rows_changed. Each row is
  // painted by draw_log_row from g_win.logView.
  g_win.logList = add_list(0, "loglist", {20, top + 40, kWidth - 20, kHeight - 34},
                           LVS_OWNERDATA | LVS_OWNERDRAWFIXED | LVS_NOCOLUMNHEADER);
  add_column(g_win.logList, 0, "日志", kWidth - 64);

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
    // Switch i of HX_UI_SWITCH_DEFS sits y pixels below the page top; the width defaults to a full
    // column.
    const int t = kPageTop + y;
    add_button(3, std::string("switch:") + HX_UI_SWITCH_DEFS[i].label, kSwitch, i, {x, t, x + width, t + 28});
  };
  auto field = [&](int slot, const char* name, int x, int y, DWORD style) {
    const int t = kPageTop + y;
    // A field whose change waits for a restart ends kRestartNoteW pixels earlier. Any other field
    // runs to 8 pixels short of the column's edge.
    const int right = x + kColW - 8 - (hx_ui_field_restarts(slot) ? kRestartNoteW : 0);  // room for "重启生效"
    g_win.edits[slot] = add_edit(3, name, {x + kFieldX, t, right, t + 20}, style);
  };
  sw(0, kLeftX, kCard1 + 36);  // 反向通信模式
  field(1, "edit:反向端口", kLeftX, kCard1 + 72, ES_NUMBER);
  field(2, "edit:Token", kLeftX, kCard1 + 102, 0);
  field(3, "edit:插件处理线程数", kLeftX, kCard2 + 38, ES_NUMBER);
  sw(1, kLeftX, kCard2 + 66);
  sw(2, kLeftX, kCard2 + 98);
  sw(3, kLeftX, kCard2 + 130);
  // 消息接收: private, group and event side by side.
  for (int k = 0; k < 3; ++k) sw(4 + k, kLeftX + 96 + k * 108, kCard2 + 162, 100);
  // Switches 7 to 12 stack 32 pixels apart in the right column.
  for (int i = 7; i <= 12; ++i) sw(i, kRightX, kCard3 + 36 + (i - 7) * 32);
  field(0, "edit:日志上限", kRightX, kCard3 + 236, ES_NUMBER);
  sw(13, kRightX, kCard3 + 266);
  sw(14, kRightX, kCard4 + 36);
  sw(15, kRightX, kCard4 + 68);
  // 日志文件与发送限速: the switch in the card's head, two fields a row.
  sw(HX_UI_SWITCH_LOG_FILE, kLeftX + 196, kCard5 + 4, kColW - 196);
  for (int i = 0; i < HX_UI_NUMBERS; ++i) {
    // Two fields a row: even i on the left, odd i kHalfW further right, and a new row every two.
    // For i = 3, x = 246 and the row is 30 pixels below the first.
    const int x = kLeftX + (i % 2) * kHalfW, top5 = kPageTop + kCard5 + 38 + (i / 2) * 30;
    g_win.numbers[i] = add_edit(3, std::string("edit:") + HX_UI_NUMBER_DEFS[i].label,
                                {x + kHalfFieldX, top5, x + kHalfW - 16, top5 + 20}, ES_NUMBER);
  }
  const int t = kPageTop + kCard4 + 102;
  add_button(3, "皮肤方案", kButton, kPaletteMenu, {kRightX + 100, t, kRightX + 220, t + 28});
  add_button(3, "随机皮肤", kButton, kPaletteRandom, {kRightX + 228, t, kRightX + 328, t + 28});
}

// ---- Pages and layout ----

void layout() {
  // Positions always come from the stored rectangle, so repeated calls give the same result.
  // Controls without the flag keep where they were created.
  const int shift = dash_shift();
  for (Ctl& c : g_win.ctl) {
    if (!c.shiftsWithDashboard) continue;
    const bool list = c.kind == kList;
    // Lists keep their bottom edge: they grow or shrink by the dashboard.
    MoveWindow(c.hwnd, c.at.left, c.at.top + shift, c.at.right - c.at.left, c.at.bottom - c.at.top - (list ? shift : 0),
               FALSE);
  }
  // One full invalidation after all moves, which were made without redrawing.
  InvalidateRect(g_main, nullptr, TRUE);
}

void show_page(int page) {
  if (page < 0 || page >= HX_UI_PAGES) return;
  // The old tab's position is read before g_win.page is replaced, so the highlight animates from
  // the old tab to the new.
  const int from_x = kNavX + g_win.page * (kNavW + kNavGap);
  g_win.page = page;
  // Controls of other pages are hidden before this page's are shown; controls of page -1 stay
  // visible throughout.
  for (Ctl& c : g_win.ctl)
    if (c.page != -1 && c.page != page) ShowWindow(c.hwnd, SW_HIDE);
  for (Ctl& c : g_win.ctl)
    if (c.page == -1 || c.page == page) ShowWindow(c.hwnd, SW_SHOW);
  const int to_x = kNavX + page * (kNavW + kNavGap);
  // Animation channel 3 carries the nav highlight's x from from_x to to_x.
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
  const int n = static_cast<int>(g_win.logView.rows().size());
  // LVSICF_NOSCROLL keeps the view in place; the jump to the last row happens only when
  // auto-scroll is on.
  ListView_SetItemCountEx(g_win.logList, n, LVSICF_NOSCROLL);
  if (n > 0 && hx_cfg_get(&HxCfg::logScroll)) ListView_EnsureVisible(g_win.logList, n - 1, FALSE);
  InvalidateRect(g_win.logList, nullptr, FALSE);
  // The hint under the list.
  RECT hint{20, kHeight - 30, 600, kHeight - 6};
  // Only the strip under the list is repainted for the hint.
  InvalidateRect(g_main, &hint, FALSE);
}

int selected_log_row() { return ListView_GetNextItem(g_win.logList, -1, LVNI_SELECTED); }

void copy_to_clipboard(const std::string& utf8) {
  const std::wstring w = wide(utf8);
  if (!OpenClipboard(g_main)) return;
  EmptyClipboard();
  // The buffer includes the terminating NUL. Once SetClipboardData succeeds the clipboard owns the
  // memory, so it is freed here only when the call fails.
  if (HGLOBAL mem = GlobalAlloc(GMEM_MOVEABLE, (w.size() + 1) * sizeof(wchar_t))) {
    std::memcpy(GlobalLock(mem), w.c_str(), (w.size() + 1) * sizeof(wchar_t));
    GlobalUnlock(mem);
    if (!SetClipboardData(CF_UNICODETEXT, mem)) GlobalFree(mem);
  }
  CloseClipboard();
}

std::string clipboard_text() {
  std::string text;
  if (!OpenClipboard(g_main)) return text;
  // Only Unicode text is read; without it, or without the clipboard, the result is empty.
  if (HANDLE data = GetClipboardData(CF_UNICODETEXT)) {
    if (const auto* w = static_cast<const wchar_t*>(GlobalLock(data))) {
      text = narrow(w);
      GlobalUnlock(data);
    }
  }
  CloseClipboard();
  return text;
}

bool log_copy_key(const MSG& m) {
  // Ctrl+C arrives as the character 3 once the loop has translated the keys.
  if (m.hwnd != g_win.logList || m.message != WM_CHAR || m.wParam != 3) return false;
  const int row = selected_log_row();
  if (row >= 0)
    if (auto text = g_win.logView.copy_text(row)) copy_to_clipboard(*text);
  return true;
}

void log_menu(POINT screen) {
  // View and copy are enabled only for a selected row that is not a separator.
  const bool selected =
      selected_log_row() >= 0 && !g_win.logView.rows()[static_cast<std::size_t>(selected_log_row())].separator;
  const int choice =
      popup_menu(g_main, screen, {{"查看详情…", selected}, {"复制日志", selected}, {"", false}, {"清空日志", true}});
  // The separator takes index 2, so choice 3 means clear.
  if (choice == 0) {
    if (auto text = g_win.logView.detail_text(selected_log_row())) show_log_detail(*text);
  } else if (choice == 1) {
    if (auto text = g_win.logView.copy_text(selected_log_row())) copy_to_clipboard(*text);
  } else if (choice == 3) {
    g_win.logView.clear();
    log_rows_changed();
  }
}

void draw_log_row(const DRAWITEMSTRUCT& d) {
  const HxPalette& p = palette();
  const auto i = static_cast<std::size_t>(d.itemID);
  RECT r = d.rcItem;
  // An item id past the rows the view holds draws nothing.
  if (i >= g_win.logView.rows().size()) return;
  const HxLogRow& row = g_win.logView.rows()[i];
  const bool selected = (d.itemState & ODS_SELECTED) != 0;
  FillRect(d.hDC, &r, brush(rgb(selected ? p.soft : p.card)));
  // A separator row shows only its time and a one-pixel line across the rest of the row.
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
  // The mark is 8 pixels wide with radius 8, so it comes out as a pill in the kind's colour.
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
  // The flag stays set while the fields are written, so apply_settings ignores the change
  // notifications those writes cause.
  g_win.settingsFilling = true;
  const HxSettingsForm f = hx_ui_settings_form();
  SetWindowTextW(g_win.edits[0], wide(f.logCap).c_str());
  SetWindowTextW(g_win.edits[1], wide(f.reversePort).c_str());
  SetWindowTextW(g_win.edits[2], wide(f.token).c_str());
  SetWindowTextW(g_win.edits[3], wide(f.threads).c_str());
  for (int i = 0; i < HX_UI_NUMBERS; ++i) SetWindowTextW(g_win.numbers[i], wide(f.numbers[i]).c_str());
  g_win.settingsFilling = false;
}

void apply_settings(int flipped_switch) {
  if (g_win.settingsFilling) return;
  // Starts from the current form, so values not shown in edits keep their state. Only the field
  // texts change, plus at most one switch.
  HxSettingsForm f = hx_ui_settings_form();
  f.logCap = text_of(g_win.edits[0]);
  f.reversePort = text_of(g_win.edits[1]);
  f.token = text_of(g_win.edits[2]);
  f.threads = text_of(g_win.edits[3]);
  for (int i = 0; i < HX_UI_NUMBERS; ++i) f.numbers[i] = text_of(g_win.numbers[i]);
  // A negative index means an edit changed rather than a switch.
  if (flipped_switch >= 0) f.on[flipped_switch] = !f.on[flipped_switch];
  // The dashboard setting is read before and after applying, and the layout is redone only when it
  // flipped.
  const bool dashboard = hx_cfg_get(&HxCfg::showDashboard) != 0;
  hx_ui_apply_settings(f, hx_ui_set_float_visible);
  if (dashboard != (hx_cfg_get(&HxCfg::showDashboard) != 0)) layout();
  repaint_switches();
}

void repaint_switches() {
  for (Ctl& c : g_win.ctl)
    if (c.kind == kSwitch) InvalidateRect(c.hwnd, nullptr, FALSE);
}

void apply_theme() {
  const HxPalette& p = palette();
  // The three report lists take the palette's card and text colours. Everything else is repainted
  // with an erase.
  for (HWND list : {g_win.logList, account_list(), plugin_list()}) {
    ListView_SetBkColor(list, rgb(p.card));
    ListView_SetTextBkColor(list, rgb(p.card));
    ListView_SetTextColor(list, rgb(p.text));
  }
  InvalidateRect(g_main, nullptr, TRUE);
  for (Ctl& c : g_win.ctl) InvalidateRect(c.hwnd, nullptr, TRUE);
}

void palette_menu() {
  std::vector<std::pair<std::string, bool>> items;
  for (const HxPalette& p : PAL_PRESET) items.emplace_back(p.name, true);
  const Ctl* button = find_ctl("皮肤方案");
  RECT r{};
  GetWindowRect(button->hwnd, &r);
  // The popup opens 4 pixels below the "皮肤方案" button's bottom-left corner.
  const int choice = popup_menu(g_main, {r.left, r.bottom + 4}, items);
  if (choice >= 0 && hx_ui_choose_palette(choice)) apply_theme();
}

HWND add_page_control(int page, const std::string& name, const wchar_t* cls, DWORD style, DWORD ex, RECT at,
                      bool shifts, const std::string& text) {
  return add(cls, style, ex,
             {nullptr, page, name, cls == std::wstring_view(WC_LISTVIEWW) ? kList : kButton, 0, at, shifts}, text);
}

}  // namespace hxw
