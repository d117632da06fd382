// The plugin page: cards in priority order with their three buttons, the
// hover animation, pressing, holding and dragging a card to reorder, the
// info area, import, uninstall, the settings panel and the context menu.
// The rules live in ui/plugin_page; this file draws them and takes input.
#include <algorithm>

#include "foundation/log.h"
#include "foundation/util.h"
#include "plugin/plugin.h"
#include "ui/anim.h"
#include "ui/plugin_page.h"
#include "window_internal.h"

namespace hxw {
namespace {

// Timer id, on the list window, for the long press that can start a drag.
constexpr UINT_PTR kHoldTimer = 7;
// Animation channel of the hover highlight, one slot per display row.
constexpr int kHoverChannel = 4;
constexpr int kInfoH = 70;

HWND g_list = nullptr;
// Rows reach these cards through g_drag.plugin_at, so the display order can differ from this
// order.
std::vector<HxPlugCard> g_cards;  // by plugin table index
HxPlugDrag g_drag;
int g_hover = -1;
int g_info = -1;  // the card shown in the info area, by table index
std::string g_infoName, g_infoText;

// Maps a display row to its card through the drag's order. Returns null for a row with no plugin
// or an index past the cards.
const HxPlugCard* card_at_row(int row) {
  const int index = g_drag.plugin_at(row);
  return index >= 0 && index < static_cast<int>(g_cards.size()) ? &g_cards[static_cast<std::size_t>(index)] : nullptr;
}

int selected_row() { return ListView_GetNextItem(g_list, -1, LVNI_SELECTED); }

std::string selected_name() {
  const HxPlugCard* c = card_at_row(selected_row());
  return c ? c->name : std::string();
}

RECT info_rect() { return {20, kHeight - kInfoH - 10, kWidth - 20, kHeight - 10}; }

void show_plugin_info(int row) {
  const HxPlugCard* c = card_at_row(row);
  g_info = c ? c->index : -1;
  g_infoName = c ? c->name : "";
  // A card without a description gets a fixed note instead; a null card clears both texts.
  g_infoText = c ? (c->describe.empty() ? "（这个插件没有写介绍）" : c->describe) : "";
  RECT r = info_rect();
  InvalidateRect(g_main, &r, FALSE);
}

void pl_hide_info() {
  // Item -1 applies the state change to every row, clearing selection and focus.
  ListView_SetItemState(g_list, -1, 0, LVIS_SELECTED | LVIS_FOCUSED);
  show_plugin_info(-1);
}

void select_row(int row) {
  ListView_SetItemState(g_list, -1, 0, LVIS_SELECTED | LVIS_FOCUSED);
  ListView_SetItemState(g_list, row, LVIS_SELECTED | LVIS_FOCUSED, LVIS_SELECTED | LVIS_FOCUSED);
  ListView_EnsureVisible(g_list, row, FALSE);
  show_plugin_info(row);
}

// The display row under a height in the list (not clamped).
int row_at(int y) {
  const int top = ListView_GetTopIndex(g_list);
  // Rounds toward minus infinity for heights above the list. With row height h, y = -1 and y = -h
  // both give top - 1, and y = -h - 1 gives top - 2.
  return top + (y >= 0 ? y / HX_PLUG_ROW_H : -1 - (-y - 1) / HX_PLUG_ROW_H);
}

RECT row_rect(int row) {
  RECT r{};
  ListView_GetItemRect(g_list, row, &r, LVIR_BOUNDS);
  RECT client{};
  GetClientRect(g_list, &client);
  // The bounds are widened to the client's right edge, so the card spans the whole list.
  r.right = client.right;
  return r;
}

void set_hover(int row) {
  if (row == g_hover) return;
  // Only a change animates: the old row eases to 0 and the new one to 1 over 150 ms.
  auto animate = [](int r, double to) {
    // Rows at or past HXANIM_SLOTS, and -1, get no animation.
    if (r < 0 || r >= HXANIM_SLOTS) return;
    const RECT rr = row_rect(r);
    const HxAnimRect ar{rr.left, rr.top, rr.right, rr.bottom};
    hxanim_to(kHoverChannel, r, reinterpret_cast<std::uintptr_t>(g_list), &ar, to, 150);
  };
  animate(g_hover, 0);
  g_hover = row;
  animate(g_hover, 1);
}

void pl_drag_commit() {
  KillTimer(g_list, kHoldTimer);
  // Read before commit, which ends the drag state.
  const bool was = g_drag.dragging();
  if (GetCapture() == g_list) ReleaseCapture();
  const int ended = g_drag.commit();
  SetCursor(LoadCursorW(nullptr, IDC_ARROW));
  // A press that never became a drag changed nothing, so the list is not rebuilt.
  if (!was) return;
  refresh_plugin_list();
  // Reselects the row where the dragged card ended, when commit reports one.
  if (ended >= 0) select_row(ended);
}

void start_drag_feedback() {
  // Once a drag starts the long-press timer is done. Capture keeps moves coming when the pointer
  // leaves the list.
  KillTimer(g_list, kHoldTimer);
  SetCapture(g_list);
  SetCursor(LoadCursorW(nullptr, IDC_SIZENS));
}

void on_button_down(int x, int y) {
  const int row = row_at(y);
  // A press above the list's rows, or past the last card, clears the selection and the info area.
  if (row < 0 || row >= static_cast<int>(g_cards.size()) || y < 0) {
    pl_hide_info();
    return;
  }
  g_drag.press(row, y);
  // Holding still for kLongPressMs can start a drag through WM_TIMER, even without movement.
  SetTimer(g_list, kHoldTimer, HxPlugDrag::kLongPressMs, nullptr);
  select_row(row);
  const RECT r = row_rect(row);
  // Hit-tests the card's buttons against the row's right edge and top.
  const int button = hx_plug_button_at(r.right, r.top, x, y);
  if (button < 0) return;
  const HxPlugCard* c = card_at_row(row);
  // The command depends on whether the plugin is enabled; 0 means nothing to send.
  const int command = c ? hx_plug_button_command(button, c->enabled()) : 0;
  g_drag.cancel();  // a button press is no drag
  KillTimer(g_list, kHoldTimer);
  // Posted, so the command runs after this mouse message has been handled.
  if (command) PostMessageW(g_main, WM_COMMAND, static_cast<WPARAM>(command), 0);
}

void on_move(int y, bool button) {
  // A move with the button up commits any drag still running and drops the press.
  if (!button) {
    if (g_drag.dragging()) pl_drag_commit();
    g_drag.cancel();
    return;
  }
  if (!g_drag.pressed()) return;
  const bool was = g_drag.dragging();
  // move reports whether the card swapped with a neighbour. On a swap the list is redrawn and the
  // selection follows the dragged card.
  const bool swapped = g_drag.move(y, row_at(y));
  if (!was && g_drag.dragging()) start_drag_feedback();
  if (g_drag.dragging()) SetCursor(LoadCursorW(nullptr, IDC_SIZENS));
  if (swapped) {
    InvalidateRect(g_list, nullptr, FALSE);
    select_row(g_drag.current_row());
  }
}

void show_plugin_menu(POINT screen) {
  const std::vector<HxMenuEntry> items = hx_plug_menu();
  std::vector<std::pair<std::string, bool>> entries;
  for (const HxMenuEntry& e : items) entries.emplace_back(e.text, e.enabled);
  const int choice = popup_menu(g_main, screen, entries);
  if (choice >= 0) plugin_menu_item(selected_row(), choice);
}

LRESULT CALLBACK list_proc(HWND w, UINT msg, WPARAM wp, LPARAM lp, UINT_PTR, DWORD_PTR) {
  // Coordinates are signed because positions above or left of the client arrive as negatives while
  // the mouse is captured.
  const int x = static_cast<short>(LOWORD(lp)), y = static_cast<short>(HIWORD(lp));
  switch (msg) {
    case WM_LBUTTONDOWN:
      SetFocus(w);
      on_button_down(x, y);
      return 0;  // the list view's own drag detection would swallow the moves
    case WM_LBUTTONDBLCLK:
      // Double clicks are swallowed, so the list view does not act on them.
      return 0;
    case WM_MOUSEMOVE: {
      on_move(y, (wp & MK_LBUTTON) != 0);
      const int row = row_at(y);
      set_hover(row >= 0 && row < static_cast<int>(g_cards.size()) ? row : -1);
      // Asks for WM_MOUSELEAVE, so the hover highlight goes away when the pointer leaves the list.
      TRACKMOUSEEVENT t{sizeof t, TME_LEAVE, w, 0};
      TrackMouseEvent(&t);
      return 0;
    }
    case WM_MOUSELEAVE:
      set_hover(-1);
      return 0;
    case WM_LBUTTONUP:
      KillTimer(w, kHoldTimer);
      if (g_drag.dragging()) {
        pl_drag_commit();
      } else {
        g_drag.cancel();
      }
      return 0;
    case WM_CAPTURECHANGED:
      // Losing capture to another window commits the drag as a release would; a notice naming this
      // window is ignored.
      if (g_drag.dragging() && reinterpret_cast<HWND>(lp) != w) pl_drag_commit();
      return 0;
    case WM_TIMER:
      if (wp == kHoldTimer) {
        KillTimer(w, kHoldTimer);
        // hold returns true when the long press turns the press into a drag.
        if (g_drag.hold()) start_drag_feedback();
        return 0;
      }
      break;
    case WM_RBUTTONUP: {
      const int row = row_at(y);
      if (row >= 0 && row < static_cast<int>(g_cards.size())) select_row(row);
      POINT at{x, y};
      ClientToScreen(w, &at);
      show_plugin_menu(at);
      return 0;
    }
    case WM_RBUTTONDOWN:
      // The right press is swallowed; the menu opens on the release.
      return 0;
    case WM_CONTEXTMENU: {
      POINT at{x, y};
      // For the menu key the menu opens over the selected row, or over row 0 when none is
      // selected.
      if (lp == -1) {  // the menu key
        const RECT r = row_rect(std::max(0, selected_row()));
        at = {r.left + 40, r.top + 20};
        ClientToScreen(w, &at);
      }
      show_plugin_menu(at);
      return 0;
    }
    case WM_SETCURSOR:
      // Keeps the resize cursor during a drag; otherwise the default handling sets the cursor.
      if (g_drag.dragging()) {
        SetCursor(LoadCursorW(nullptr, IDC_SIZENS));
        return TRUE;
      }
      break;
    default:
      break;
  }
  return DefSubclassProc(w, msg, wp, lp);
}

void set_text(int row, int col, const std::string& text) {
  std::wstring t = wide(text);
  ListView_SetItemText(g_list, row, col, t.data());
}

}  // namespace

HWND plugin_list() { return g_list; }

void build_plugin_page() {
  const int top = kPageTop;
  g_list = add_page_control(
      HX_PAGE_APPS, "applist", WC_LISTVIEWW,
      WS_VSCROLL | LVS_REPORT | LVS_SHOWSELALWAYS | LVS_SINGLESEL | LVS_OWNERDRAWFIXED | LVS_NOCOLUMNHEADER, 0,
      {20, top + 40, kWidth - 20, kHeight - kInfoH - 20}, true);
  ListView_SetExtendedListViewStyle(g_list, LVS_EX_FULLROWSELECT | LVS_EX_DOUBLEBUFFER);
  const char* columns[] = {"名称", "状态", "版本", "作者"};
  for (int i = 0; i < 4; ++i) {
    std::wstring t = wide(columns[i]);
    LVCOLUMNW col{};
    col.mask = LVCF_TEXT | LVCF_WIDTH;
    col.pszText = t.data();
    // Only the first column has width; the other three hold text at zero width.
    col.cx = i == 0 ? kWidth - 64 : 0;
    ListView_InsertColumn(g_list, i, &col);
  }
  // The subclass sees the mouse messages before the list view's own handling.
  SetWindowSubclass(g_list, list_proc, 1, 0);
}

void refresh_plugin_list() {
  // Cards are reloaded and capped at HX_MAX_PLUGINS.
  g_cards = hx_plug_cards();
  if (g_cards.size() > HX_MAX_PLUGINS) g_cards.resize(HX_MAX_PLUGINS);
  // Hover animations stop in every slot, since rows may now hold other cards.
  for (int r = 0; r < HXANIM_SLOTS; ++r) hxanim_stop(kHoverChannel, r);
  g_drag.reset(static_cast<int>(g_cards.size()));  // a drag in progress ends here, unapplied
  KillTimer(g_list, kHoldTimer);
  if (GetCapture() == g_list) ReleaseCapture();
  g_hover = -1;
  // Redraw is off while the rows are rebuilt, then one full repaint follows.
  SendMessageW(g_list, WM_SETREDRAW, FALSE, 0);
  ListView_DeleteAllItems(g_list);
  for (std::size_t i = 0; i < g_cards.size(); ++i) {
    const int row = static_cast<int>(i);
    std::wstring name = wide(g_cards[i].name);
    LVITEMW item{};
    item.mask = LVIF_TEXT;
    item.iItem = row;
    item.pszText = name.data();
    ListView_InsertItem(g_list, &item);
    set_text(row, 1, g_cards[i].status);
    set_text(row, 2, g_cards[i].second);
    set_text(row, 3, g_cards[i].badge);
  }
  SendMessageW(g_list, WM_SETREDRAW, TRUE, 0);
  InvalidateRect(g_list, nullptr, TRUE);
  // Deleting the items dropped the selection, so the info area is cleared as well.
  show_plugin_info(-1);
}

bool plugin_draw_item(const DRAWITEMSTRUCT& d) {
  // False tells the caller the item belongs to another list.
  if (d.hwndItem != g_list) return false;
  const HxPalette& p = palette();
  const int row = static_cast<int>(d.itemID);
  RECT r = d.rcItem;
  RECT client{};
  GetClientRect(g_list, &client);
  r.right = client.right;
  // The row is filled with the page colour first, so the rounded card's corners show it.
  FillRect(d.hDC, &r, brush(rgb(p.bg)));
  const HxPlugCard* c = card_at_row(row);
  if (!c) return true;
  const bool selected = (d.itemState & ODS_SELECTED) != 0;
  // The dragged card is drawn on the soft colour with an accent border.
  const bool dragged = g_drag.dragging() && row == g_drag.current_row();
  const double hover = hxanim_current(kHoverChannel, row, row == g_hover ? 1 : 0);
  // Blends two 0xRRGGBB colours channel by channel. With t = 0.5, 0x000000 and 0xFF0000 give red
  // 127, so 0x7F0000.
  auto mix = [](std::uint32_t a, std::uint32_t b, double t) {
    auto ch = [&](int s) {
      return static_cast<std::uint32_t>((a >> s & 0xFF) +
                                        ((static_cast<int>(b >> s & 0xFF) - static_cast<int>(a >> s & 0xFF)) * t))
             << s;
    };
    return ch(16) | ch(8) | ch(0);
  };
  const std::uint32_t face = mix(p.card, p.hover, std::clamp(hover, 0.0, 1.0));
  RECT card{r.left + 2, r.top + 3, r.right - 4, r.bottom - 3};
  fill_round(d.hDC, card, 14, rgb(dragged ? p.soft : face), rgb(selected || dragged ? p.accent : p.line));
  // The place in the chain.
  RECT place{card.left + 12, card.top + 13, card.left + 44, card.top + 45};
  fill_round(d.hDC, place, 32, rgb(p.soft), rgb(p.soft));
  // The badge shows the row's place in the chain, counted from 1.
  draw_text(d.hDC, std::to_string(row + 1), place, font(11, FW_BOLD), rgb(p.accent),
            DT_CENTER | DT_VCENTER | DT_SINGLELINE);
  // Text stops 306 pixels short of the right edge, leaving room for the state, the badge and the
  // buttons.
  const int text_right = r.right - 156 - 150;
  RECT name{card.left + 58, card.top + 8, text_right, card.top + 32};
  draw_text(d.hDC, c->name, name, font(12, FW_SEMIBOLD), rgb(p.text));
  RECT second{card.left + 58, card.top + 32, text_right, card.top + 52};
  draw_text(d.hDC, c->second, second, font(9), rgb(p.muted));
  // State and language, left of the buttons.
  RECT state{r.right - 156 - 140, r.top + 19, r.right - 156 - 80, r.top + 45};
  draw_text(d.hDC, c->status, state, font(9, FW_SEMIBOLD), rgb(c->enabled() ? p.accent : p.muted),
            DT_CENTER | DT_VCENTER | DT_SINGLELINE);
  RECT badge{r.right - 156 - 74, r.top + 22, r.right - 156 - 8, r.top + 42};
  fill_round(d.hDC, badge, 20, rgb(p.soft), rgb(p.line));
  draw_text(d.hDC, c->badge, badge, font(8), rgb(p.muted), DT_CENTER | DT_VCENTER | DT_SINGLELINE | DT_END_ELLIPSIS);
  for (int b = 0; b < HX_PLUG_BUTTONS; ++b) {
    const HxRect hr = hx_plug_button_rect(b, r.right, r.top);
    const RECT br{hr.left, hr.top, hr.right, hr.bottom};
    // Button 1 is drawn as primary only while the plugin is disabled.
    draw_button(d.hDC, br, hx_plug_button_label(b, c->enabled()), b == 1 && !c->enabled(), false,
                rgb(dragged ? p.soft : face));
  }
  return true;
}

void paint_plugin_page(HDC dc) {
  const HxPalette& p = palette();
  const int shift = dash_shift();
  // The hint moves down with the dashboard; the info area stays fixed at the bottom.
  RECT hint{24, kPageTop + shift, kWidth - 140, kPageTop + 30 + shift};
  draw_text(dc, "按住卡片上下拖动可调整处理优先级；把插件 DLL 拖到这里即可导入", hint, font(10), rgb(p.muted));
  const RECT box = info_rect();
  fill_round(dc, box, 14, rgb(p.card), rgb(p.line));
  RECT name{box.left + 16, box.top + 8, box.right - 16, box.top + 30};
  draw_text(dc, g_infoName.empty() ? "未选择插件" : g_infoName, name, font(11, FW_BOLD),
            rgb(g_infoName.empty() ? p.muted : p.text));
  RECT text{box.left + 16, box.top + 32, box.right - 16, box.bottom - 6};
  draw_text(dc, g_infoName.empty() ? "点一下卡片查看插件介绍；右键打开更多操作。" : g_infoText, text, font(9),
            rgb(p.muted), DT_LEFT | DT_TOP | DT_WORDBREAK | DT_END_ELLIPSIS | DT_NOPREFIX);
}

void plugin_command(int command) {
  // The selected card's name is read once, before any command can rebuild the list.
  const std::string name = selected_name();
  switch (command) {
    case HX_CMD_IMPORT: {
      const std::string path = ask_open_file("选择要导入的插件 DLL", "Tolvex插件 (*.dll)", "*.dll");
      if (path.empty()) return;
      hx_plug_import(path);
      refresh_plugin_list();
      return;
    }
    case HX_CMD_UNINSTALL:
      if (name.empty()) {
        message_box(HX_PLUG_PICK_FIRST_BOX, "提示", MB_OK | MB_ICONINFORMATION);
        return;
      }
      // Uninstall needs an explicit Yes, and the default button is No.
      if (message_box(hx_plug_uninstall_question(name), "警告！！", MB_YESNO | MB_ICONWARNING | MB_DEFBUTTON2) != IDYES)
        return;
      if (hx_plug_uninstall(name)) refresh_plugin_list();
      return;
    case HX_CMD_TOGGLE: {
      if (name.empty()) return;
      // The row is kept so the same position can be reselected after the rebuild.
      const int row = selected_row();
      hx_plug_toggle(name);
      refresh_plugin_list();
      select_row(row);
      return;
    }
    case HX_CMD_PLUGIN_MENU: {
      POINT at;
      GetCursorPos(&at);
      show_plugin_menu(at);
      return;
    }
    case HX_CMD_PANEL: {
      if (name.empty()) return;
      const HxPlugBox box = hx_plug_open_panel(name);
      // An empty caption shows no message box.
      if (!box.caption.empty()) message_box(box.text, box.caption, MB_OK | MB_ICONINFORMATION);
      return;
    }
    default:
      return;
  }
}

bool plugin_menu_item(int row, int item) {
  if (item < 0 || item >= HX_PLUGM_ITEMS) return false;
  // An in-range row is selected first so the name matches it; any other row keeps the current
  // selection.
  if (row >= 0 && row < static_cast<int>(g_cards.size())) select_row(row);
  const std::string name = selected_name();
  // An item that needs a plugin only logs a hint when none is selected, and still counts as
  // handled.
  if (hx_plug_menu_needs_plugin(item) && name.empty()) {
    hx_log(HX_LOG_SYSTEM, "框架", "系统(↓)", HX_PLUG_PICK_FIRST);
    return true;
  }
  switch (item) {
    case HX_PLUGM_PANEL:
      plugin_command(HX_CMD_PANEL);
      break;
    case HX_PLUGM_PLUGIN_DIR:
      open_in_shell(hx_plug_drop_dir());
      break;
    case HX_PLUGM_DATA_DIR:
      open_in_shell(hx_plug_data_dir(name));
      break;
    case HX_PLUGM_CLEAR_DATA:
      hx_pl_clear_data(name);
      break;
    case HX_PLUGM_SDK: {
      const std::string readme = hx_plug_sdk_readme(hx_exe_dir_utf8());
      if (readme.empty()) {
        hx_log(HX_LOG_ERROR, "框架", "错误(↓)", "没有找到 SDK 说明：它随发布包放在程序目录的 sdk\\README.md");
      } else {
        open_in_shell(readme);
      }
      break;
    }
    case HX_PLUGM_HOT_UPDATE: {
      std::string file = hx_plug_staged_update(name);
      // A staged update file is used when there is one; otherwise the user picks a DLL, and
      // cancelling does nothing.
      if (file.empty()) file = ask_open_file("选择新版插件 DLL", "Tolvex插件 (*.dll)", "*.dll");
      if (file.empty()) break;
      hx_plug_hot_update(name, file);
      refresh_plugin_list();
      break;
    }
    default:
      break;
  }
  // Every item in range is reported as handled.
  return true;
}

// Automation sends mouse input straight to the list window.
bool plugin_mouse(HxMouse what, int x, int y) { return send_mouse(g_list, what, x, y); }

}  // namespace hxw
