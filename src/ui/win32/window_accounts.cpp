// The account page: the twelve-column list with avatars, rebuilt only when
// an account, its state or a counter changed, the "在线" column ticking, and
// the context menu. The rules live in ui/account_page; this file draws them
// and takes input.
#include "foundation/log.h"
#include "foundation/util.h"
#include "link/onebot.h"
#include "ui/avatar.h"
#include "window_internal.h"

namespace hxw {
namespace {

// Avatar size in pixels. Column 0 is widened by this plus an 8 px gap, and its text starts after
// the avatar.
constexpr int kAvatar = 24;

HWND g_list = nullptr;
// Signatures of the rows last drawn. refresh_account_list rebuilds only when hx_acc_rows differs
// from them, or after forget().
HxAccListSigs g_sigs;

// Reads through a 300-wide-character buffer, so longer cell text comes back cut short.
std::string cell(int row, int col) {
  wchar_t buf[300] = {};
  ListView_GetItemText(g_list, row, col, buf, 300);
  return narrow(buf);
}

// Column 0 inserts a new item at `row` rather than setting text. Each row therefore has to be
// written starting with column 0, and writing column 0 of an existing row adds a second item.
void set_cell(int row, int col, const std::string& text) {
  std::wstring t = wide(text);
  if (col == 0) {
    LVITEMW item{};
    item.mask = LVIF_TEXT;
    item.iItem = row;
    item.pszText = t.data();
    ListView_InsertItem(g_list, &item);
  } else {
    ListView_SetItemText(g_list, row, col, t.data());
  }
}

// Logged instead of acting when a menu item needs an account and none is selected.
void pick_first() { hx_log(HX_LOG_SYSTEM, "框架", "系统(↓)", HX_ACC_PICK_FIRST); }

void changed() { accounts_changed(); }

}  // namespace

HWND account_list() { return g_list; }

// The list is owner-drawn with fixed row height, so every row is painted by account_draw_item, and
// it allows only one selected row.
void build_account_page() {
  const int top = kPageTop;
  g_list =
      add_page_control(HX_PAGE_ACCOUNTS, "acclist", WC_LISTVIEWW,
                       WS_VSCROLL | WS_HSCROLL | LVS_REPORT | LVS_SHOWSELALWAYS | LVS_SINGLESEL | LVS_OWNERDRAWFIXED, 0,
                       {20, top + 42, kWidth - 20, kHeight - 20}, true);
  ListView_SetExtendedListViewStyle(g_list, LVS_EX_FULLROWSELECT | LVS_EX_DOUBLEBUFFER);
  for (int i = 0; i < HX_ACC_COLUMNS; ++i) {
    std::wstring t = wide(HX_ACC_COLUMN_DEFS[i].header);
    LVCOLUMNW col{};
    col.mask = LVCF_TEXT | LVCF_WIDTH;
    col.pszText = t.data();
    // The first column also holds the avatar.
    col.cx = HX_ACC_COLUMN_DEFS[i].width + (i == 0 ? kAvatar + 8 : 0);
    ListView_InsertColumn(g_list, i, &col);
  }
}

// The selection is saved by id and restored on the rebuilt row with that id. Redraw is switched
// off while all items are deleted and re-added, then the list is repainted once.
void refresh_account_list(bool force) {
  if (!g_list) return;
  const std::vector<HxAccRow> rows = hx_acc_rows(hx_now());
  if (force) g_sigs.forget();
  if (!g_sigs.changed(rows)) return;
  const std::string keep = selected_account();
  SendMessageW(g_list, WM_SETREDRAW, FALSE, 0);
  ListView_DeleteAllItems(g_list);
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const int row = static_cast<int>(i);
    for (int col = 0; col < HX_ACC_COLUMNS; ++col) set_cell(row, col, rows[i].cells[static_cast<std::size_t>(col)]);
    if (rows[i].id == keep)
      ListView_SetItemState(g_list, row, LVIS_SELECTED | LVIS_FOCUSED, LVIS_SELECTED | LVIS_FOCUSED);
  }
  SendMessageW(g_list, WM_SETREDRAW, TRUE, 0);
  InvalidateRect(g_list, nullptr, TRUE);
}

// Updates only the online column, and writes a cell only when its text differs, which keeps the
// once-a-second tick from repainting unchanged rows.
void tick_account_online() {
  if (!g_list) return;
  const int n = std::min(ListView_GetItemCount(g_list), HX_MAX_ACCOUNTS);
  const std::int64_t now = hx_now();
  for (int row = 0; row < n; ++row) {
    const std::string id = cell(row, 0);
    const bool online = hx_ob_online(id);
    const std::string text = hx_acc_online_text(online, online ? hx_ob_login_time(id) : 0, now);
    if (text != cell(row, HX_ACC_ONLINE_COLUMN)) set_cell(row, HX_ACC_ONLINE_COLUMN, text);
  }
}

std::string selected_account() {
  const int row = g_list ? ListView_GetNextItem(g_list, -1, LVNI_SELECTED) : -1;
  return row >= 0 ? cell(row, 0) : std::string();
}

// State comes from the text in column 2, and the risk state also counts as online for the avatar
// ring. Unselected rows alternate background by row parity. The avatar shows the id's last two
// characters: "12345" shows "45", and an id of two or fewer characters is shown whole.
bool account_draw_item(const DRAWITEMSTRUCT& d) {
  if (d.hwndItem != g_list) return false;
  const HxPalette& p = palette();
  const int row = static_cast<int>(d.itemID);
  const bool selected = (d.itemState & ODS_SELECTED) != 0;
  RECT r = d.rcItem;
  FillRect(d.hDC, &r, brush(rgb(selected ? p.soft : (row % 2 ? p.bg : p.card))));
  RECT line{r.left, r.bottom - 1, r.right, r.bottom};
  FillRect(d.hDC, &line, brush(rgb(p.line)));
  const std::string id = cell(row, 0);
  const std::string state = cell(row, 2);
  const bool risk = state == HX_ACC_STATE_RISK;
  const bool online = risk || state == HX_ACC_STATE_ONLINE;
  int x = r.left;
  for (int col = 0; col < HX_ACC_COLUMNS; ++col) {
    const int w = ListView_GetColumnWidth(g_list, col);
    RECT c{x + 5, r.top, x + w - 2, r.bottom};
    if (col == 0) {
      hx_av_request(id);
      const std::string_view tail = std::string_view(id).substr(id.size() > 2 ? id.size() - 2 : 0);
      img_draw_circle(d.hDC, hx_av_bitmap(id), c.left, r.top + (r.bottom - r.top - kAvatar) / 2, kAvatar,
                      rgb(online ? p.accent : p.line), rgb(p.muted), tail, font(8, FW_BOLD));
      c.left += kAvatar + 8;
    }
    const std::uint32_t state_colour = risk ? p.danger : online ? p.accent : p.muted;
    draw_text(d.hDC, cell(row, col), c, font(col == 0 ? 10 : 9, col == 0 || risk ? FW_SEMIBOLD : FW_NORMAL),
              rgb(col == 2 ? state_colour : p.text));
    x += w;
  }
  return true;
}

void account_notify(const NMHDR& n) {
  if (n.hwndFrom != g_list) return;
  // The menu is built for whatever row is selected when the click arrives; with no selection the
  // id is empty and the online flag false.
  if (n.code == NM_RCLICK) {
    POINT at;
    GetCursorPos(&at);
    const std::string id = selected_account();
    std::vector<std::pair<std::string, bool>> entries;
    for (const HxMenuEntry& e : hx_acc_menu(id, !id.empty() && hx_ob_online(id)))
      entries.emplace_back(e.text, e.enabled);
    const int choice = popup_menu(g_main, at, entries);
    if (choice >= 0) account_menu_item(-1, choice);
  } else if (n.code == NM_DBLCLK) {
    account_menu_item(-1, HX_ACCM_EDIT);
  }
}

// Row -1 acts on the current selection. A row of 0 or more first clears every selection and
// selects that row, which is how press_menu picks a row. Out-of-range items return false;
// everything else returns true, even when nothing was done.
bool account_menu_item(int row, int item) {
  if (item < 0 || item >= HX_ACCM_ITEMS) return false;
  if (row >= 0) {
    ListView_SetItemState(g_list, -1, 0, LVIS_SELECTED | LVIS_FOCUSED);
    ListView_SetItemState(g_list, row, LVIS_SELECTED | LVIS_FOCUSED, LVIS_SELECTED | LVIS_FOCUSED);
  }
  const std::string id = selected_account();
  const bool needs = item == HX_ACCM_EDIT || item == HX_ACCM_DELETE || item == HX_ACCM_LOGIN ||
                     item == HX_ACCM_LOGOUT || item == HX_ACCM_EXPORT;
  if (needs && id.empty()) {
    pick_first();
    return true;
  }
  switch (item) {
    case HX_ACCM_REFRESH:
      hx_acc_refresh();
      refresh_account_list(true);
      changed();
      break;
    case HX_ACCM_ADD:
      show_identity_dialog(nullptr);
      break;
    case HX_ACCM_EDIT:
      if (const std::optional<HxAccount> a = hx_cfg_account(id)) show_identity_dialog(&*a);
      break;
    case HX_ACCM_DELETE:
      if (message_box(HX_ACC_DELETE_QUESTION, "删除账号", MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2) == IDYES &&
          hx_acc_delete(id)) {
        changed();
      }
      break;
    case HX_ACCM_LOGIN:
      hx_acc_login(id);
      refresh_account_list(true);
      break;
    case HX_ACCM_LOGOUT:
      if (!hx_ob_online(id)) break;  // greyed in the menu
      hx_acc_logout(id);
      refresh_account_list(true);
      break;
    // With no account selected this opens the account directory, creating it first; otherwise it
    // shows that account's file.
    case HX_ACCM_LOCATE:
      if (id.empty()) {
        hx_dir_create(hx_cfg_bot_dir());
        open_in_shell(hx_cfg_bot_dir());
      } else {
        open_in_shell(hx_acc_file_path(id), true);
      }
      break;
    case HX_ACCM_EXPORT: {
      const std::string path =
          ask_save_file("导出账号配置", "JSON 配置 (*.json)", "*.json", "json", hx_acc_file_name(id));
      if (!path.empty()) hx_acc_export(id, path);
      break;
    }
    default:
      break;
  }
  return true;
}

}  // namespace hxw
