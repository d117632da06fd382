// The window's dialogs: the identity dialog (adding or editing an account),
// the log detail dialog and the custom popup menu.
#include <algorithm>
#include <optional>

#include "foundation/log.h"
#include "ui/anim.h"
#include "window_internal.h"

namespace hxw {
namespace {

// Builds and runs three kinds of popup owned by the main window: a modal account form with four
// edit fields, a read-only log viewer, and an owner-drawn context menu that runs its own message
// loop until a choice or a dismissal. The two dialogs are tracked in file-level handles, so at
// most one of each exists at a time. make_popup starts their fade on animation channel 7, and
// dialog_fade_step turns it into window opacity. dialog_key handles Tab, Enter and Escape for them
// given a queued message. The form disables the main window until close_identity re-enables it.
// Confirming hands the four texts to hx_ui_identity_confirm, and the form stays open while that
// returns a problem.
constexpr wchar_t kIdClass[] = L"HXIdDlg";
constexpr wchar_t kLogClass[] = L"HXLogDlg";
constexpr wchar_t kMenuClass[] = L"HXPopMenu";
constexpr int kIdW = 456, kIdH = 316, kLogW = 620, kLogH = 360;
// Both dialogs share these button ids: kIdOk is also the log viewer's Close button, and kIdClose
// is the × in the corner of each.
constexpr int kIdCancel = 1, kIdOk = 2, kIdClose = 3, kIdEdit = 10;  // edits 10..13

// Each handle is null while its dialog is closed; the procedures and dialog_key test them to
// decide which dialog a message belongs to.
HWND g_idDlg = nullptr, g_logDlg = nullptr;
std::string g_editingId;  // the account being edited, empty when adding
// The four edit handles, in the order of kIdLabels; they are only meaningful while g_idDlg is set.
HWND g_idEdits[4] = {};
// It indexes g_idEdits and kIdLabels, so it stays within 0..3.
int g_idField = 0;  // the field Tab last went to (the system's focus may be elsewhere under test)
constexpr const char* kIdLabels[4] = {"QQ号", "监听IP", "监听端口", "钥匙"};

// Returns a w×h screen rectangle with the same centre as the main window; e.g. a main window
// spanning 100..900 gives x = (100 + 900 - 456) / 2 = 272 for the identity dialog.
RECT centred_over_main(int w, int h) {
  RECT m{};
  GetWindowRect(g_main, &m);
  const int x = (m.left + m.right - w) / 2, y = (m.top + m.bottom - h) / 2;
  return {x, y, x + w, y + h};
}

// A dialog fades in: layered, its opacity driven by animation channel 7
// (key: which dialog) from the window's timer.
constexpr int kFadeChannel = 7, kFadeMs = 160;
// Separate keys let the two dialogs fade on the same channel without sharing a value.
constexpr int kIdFadeKey = 0, kLogFadeKey = 1;

// Creates a layered tool popup owned by the main window, not yet shown, with rounded corners,
// fully transparent, and a 0→1 fade started over kFadeMs. The caller adds the children and shows
// it. On failure it returns null and starts no fade.
HWND make_popup(const wchar_t* cls, const std::string& title, int w, int h, int fade_key) {
  const RECT r = centred_over_main(w, h);
  HWND dlg = CreateWindowExW(WS_EX_TOOLWINDOW | WS_EX_LAYERED, cls, wide(title).c_str(), WS_POPUP | WS_CLIPCHILDREN,
                             r.left, r.top, w, h, g_main, nullptr, g_hInst, nullptr);
  if (dlg) {
    // The region is one pixel larger than the window so that the right and bottom edges are kept;
    // once set, the system owns the region.
    SetWindowRgn(dlg, CreateRoundRectRgn(0, 0, w + 1, h + 1, 28, 28), TRUE);
    // Alpha 0 keeps the window invisible until dialog_fade_step raises it.
    SetLayeredWindowAttributes(dlg, 0, 0, LWA_ALPHA);
    hxanim_from(kFadeChannel, fade_key, reinterpret_cast<std::uintptr_t>(dlg), nullptr, 0, 1, kFadeMs);
  }
  return dlg;
}

// Creates a visible child with the given control id and gives it the shared 11-point font.
HWND child(HWND parent, const wchar_t* cls, const std::string& text, DWORD style, int x, int y, int w, int h, int id) {
  HWND c = CreateWindowExW(0, cls, wide(text).c_str(), WS_CHILD | WS_VISIBLE | style, x, y, w, h, parent,
                           reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), g_hInst, nullptr);
  SendMessageW(c, WM_SETFONT, reinterpret_cast<WPARAM>(font(11)), TRUE);
  return c;
}

// The main window is re-enabled before the form is destroyed, so activation can pass back to it
// instead of to some other window. Does nothing when no form is open.
void close_identity() {
  if (!g_idDlg) return;
  EnableWindow(g_main, TRUE);
  DestroyWindow(g_idDlg);
  g_idDlg = nullptr;
  SetForegroundWindow(g_main);
}

// Reads the four fields in label order and lets hx_ui_identity_confirm check and apply them
// against g_editingId (empty means add). It then either reports the returned problem or closes the
// form and calls accounts_changed.
void confirm_identity() {
  const HxIdentityForm form{text_of(g_idEdits[0]), text_of(g_idEdits[1]), text_of(g_idEdits[2]), text_of(g_idEdits[3])};
  if (std::optional<std::string> problem = hx_ui_identity_confirm(form, g_editingId)) {
    // A problem containing this phrase gets the error title and icon; any other problem is shown
    // as a notice.
    const bool saving = problem->find("保存失败") != std::string::npos;
    MessageBoxW(g_idDlg, wide(*problem).c_str(), saving ? L"错误" : L"提示",
                MB_OK | (saving ? MB_ICONERROR : MB_ICONINFORMATION));
    return;  // the dialog stays
  }
  close_identity();
  accounts_changed();
}

// Paints the shared dialog background: the card colour, a bold title, and either four
// label-and-box rows 46 pixels apart for the form or one large box behind the log text. Each box
// surrounds its edit; e.g. row 0's box spans y 68..102, while its edit spans 75..97.
void paint_dialog(HWND w, const char* title, bool fields) {
  PAINTSTRUCT ps;
  HDC dc = BeginPaint(w, &ps);
  RECT r;
  GetClientRect(w, &r);
  const HxPalette& p = palette();
  FillRect(dc, &r, brush(rgb(p.card)));
  RECT t{24, 16, r.right - 60, 52};
  draw_text(dc, title, t, font(14, FW_BOLD), rgb(p.text));
  if (fields) {
    for (int i = 0; i < 4; ++i) {
      RECT label{32, 70 + i * 46, 112, 100 + i * 46};
      draw_text(dc, kIdLabels[i], label, font(11), rgb(p.muted));
      RECT box{120, 68 + i * 46, kIdW - 32, 102 + i * 46};
      fill_round(dc, box, 10, rgb(p.soft), rgb(p.line));
    }
  } else {
    RECT box{16, 56, r.right - 16, r.bottom - 60};
    fill_round(dc, box, 12, rgb(p.soft), rgb(p.line));
  }
  EndPaint(w, &ps);
}

// Draws a WM_DRAWITEM button. The close id becomes a × on the card colour. Any other id becomes a
// rounded button, primary when it is kIdOk and pressed while ODS_SELECTED is set. Returning TRUE
// tells the system the item was drawn.
LRESULT draw_button_item(LPARAM lp) {
  auto* d = reinterpret_cast<DRAWITEMSTRUCT*>(lp);
  const int id = static_cast<int>(d->CtlID);
  const std::string text = text_of(d->hwndItem);
  if (id == kIdClose) {
    FillRect(d->hDC, &d->rcItem, brush(rgb(palette().card)));
    draw_text(d->hDC, "×", d->rcItem, font(14), rgb(palette().muted), DT_CENTER | DT_VCENTER | DT_SINGLELINE);
  } else {
    draw_button(d->hDC, d->rcItem, text, id == kIdOk, (d->itemState & ODS_SELECTED) != 0, rgb(palette().card));
  }
  return TRUE;
}

// Window procedure for the account form; its title follows g_editingId, reading as add when that
// is empty and as edit otherwise.
LRESULT CALLBACK id_proc(HWND w, UINT msg, WPARAM wp, LPARAM lp) {
  switch (msg) {
    case WM_PAINT:
      paint_dialog(w, g_editingId.empty() ? "添加身份" : "修改身份", true);
      return 0;
    case WM_CTLCOLOREDIT:
      // Colours the edits to match the soft boxes painted behind them.
      return soft_field(wp);
    case WM_DRAWITEM:
      return draw_button_item(lp);
    case WM_COMMAND:
      // Confirm may leave the form open when the input is refused; Cancel and the × always close
      // it.
      if (LOWORD(wp) == kIdOk) confirm_identity();
      if (LOWORD(wp) == kIdCancel || LOWORD(wp) == kIdClose) close_identity();
      return 0;
    // Handled here instead of by DefWindowProcW, so the window is destroyed through close_identity
    // and the main window does not stay disabled.
    case WM_CLOSE:
      close_identity();
      return 0;
  }
  return DefWindowProcW(w, msg, wp, lp);
}

// Window procedure for the log viewer; it never disabled the main window, so closing is a plain
// DestroyWindow.
LRESULT CALLBACK log_proc(HWND w, UINT msg, WPARAM wp, LPARAM lp) {
  switch (msg) {
    case WM_PAINT:
      paint_dialog(w, "日志详情", false);
      return 0;
    // A read-only edit asks for its colours with WM_CTLCOLORSTATIC, so both messages are answered.
    case WM_CTLCOLORSTATIC:
    case WM_CTLCOLOREDIT:
      return soft_field(wp);
    case WM_DRAWITEM:
      return draw_button_item(lp);
    case WM_COMMAND:
      if (LOWORD(wp) == kIdOk || LOWORD(wp) == kIdClose) DestroyWindow(w);
      return 0;
    case WM_DESTROY:
      // The handle is cleared only while it still names this window, so destroying an untracked
      // viewer leaves the current one recorded.
      if (g_logDlg == w) g_logDlg = nullptr;
      return 0;
  }
  return DefWindowProcW(w, msg, wp, lp);
}

// ---- The popup menu ----

struct Menu {
  // Entries in display order: an empty text marks a separator, and the bool marks an entry as
  // selectable.
  std::vector<std::pair<std::string, bool>> items;
  // hot is the row under the pointer and chosen is the clicked row, each -1 for none; done ends
  // popup_menu's loop.
  int hot = -1, chosen = -1;
  bool done = false;
};
constexpr int kItemH = 32, kSepH = 9, kMenuW = 168;

// Returns the top y of entry i: 6 pixels of padding plus the height of each earlier row; e.g.
// text, separator, text gives tops 6, 38 and 47.
int item_top(const Menu& m, int i) {
  int y = 6;
  for (int k = 0; k < i; ++k) y += m.items[static_cast<std::size_t>(k)].first.empty() ? kSepH : kItemH;
  return y;
}
// Returns the index of the selectable row containing y, or -1 over a separator, the padding or
// outside. Each probe rescans from the first row through item_top.
int item_at(const Menu& m, int y) {
  for (std::size_t i = 0; i < m.items.size(); ++i) {
    const int top = item_top(m, static_cast<int>(i));
    const int h = m.items[i].first.empty() ? kSepH : kItemH;
    if (y >= top && y < top + h) return m.items[i].first.empty() ? -1 : static_cast<int>(i);
  }
  return -1;
}

// The Menu lives on popup_menu's stack and is reached through GWLP_USERDATA, which is null before
// popup_menu sets it and after it clears it, so each branch checks m.
LRESULT CALLBACK menu_proc(HWND w, UINT msg, WPARAM wp, LPARAM lp) {
  auto* m = reinterpret_cast<Menu*>(GetWindowLongPtrW(w, GWLP_USERDATA));
  switch (msg) {
    case WM_PAINT: {
      PAINTSTRUCT ps;
      HDC dc = BeginPaint(w, &ps);
      RECT r;
      GetClientRect(w, &r);
      const HxPalette& p = palette();
      fill_round(dc, r, 12, rgb(p.card), rgb(p.line));
      for (std::size_t i = 0; m && i < m->items.size(); ++i) {
        const int top = item_top(*m, static_cast<int>(i));
        const auto& [text, enabled] = m->items[i];
        if (text.empty()) {
          RECT line{12, top + 4, r.right - 12, top + 5};
          FillRect(dc, &line, brush(rgb(p.line)));
          continue;
        }
        RECT row{6, top, r.right - 6, top + kItemH};
        // Only enabled rows get the hover highlight; disabled rows are drawn muted.
        if (static_cast<int>(i) == m->hot && enabled) fill_round(dc, row, 8, rgb(p.soft), rgb(p.soft));
        row.left += 14;
        draw_text(dc, text, row, font(11), rgb(enabled ? p.text : p.muted));
      }
      EndPaint(w, &ps);
      return 0;
    }
    case WM_MOUSEMOVE: {
      // The signed cast keeps positions above the window negative while captured, so they map to
      // no row.
      const int hot = m ? item_at(*m, static_cast<short>(HIWORD(lp))) : -1;
      if (m && hot != m->hot) {
        m->hot = hot;
        InvalidateRect(w, nullptr, FALSE);
      }
      return 0;
    }
    // A release on a selectable row records it and ends the menu. A release on a separator or a
    // disabled row keeps the menu open. A release outside ends it with chosen still -1.
    case WM_LBUTTONUP: {
      if (!m) return 0;
      POINT pt{static_cast<short>(LOWORD(lp)), static_cast<short>(HIWORD(lp))};
      RECT r;
      GetClientRect(w, &r);
      if (PtInRect(&r, pt)) {
        const int i = item_at(*m, pt.y);
        if (i < 0 || !m->items[static_cast<std::size_t>(i)].second) return 0;
        m->chosen = i;
      }
      m->done = true;
      return 0;
    }
    // Losing capture or a cancel request dismisses the menu without a choice.
    case WM_CAPTURECHANGED:
    case WM_CANCELMODE:
      if (m) m->done = true;
      return 0;
  }
  return DefWindowProcW(w, msg, wp, lp);
}

}  // namespace

// All three classes are registered from one WNDCLASSW, so earlier fields carry over. CS_DROPSHADOW
// is set just before the last registration, so only the menu class gets it.
void register_dialog_classes() {
  WNDCLASSW wc{};
  wc.hInstance = g_hInst;
  wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
  wc.hIcon = LoadIconW(g_hInst, MAKEINTRESOURCEW(101));
  wc.lpfnWndProc = id_proc;
  wc.lpszClassName = kIdClass;
  RegisterClassW(&wc);
  wc.lpfnWndProc = log_proc;
  wc.lpszClassName = kLogClass;
  RegisterClassW(&wc);
  wc.lpfnWndProc = menu_proc;
  wc.lpszClassName = kMenuClass;
  wc.style = CS_DROPSHADOW;
  RegisterClassW(&wc);
}

// Opens the form for adding when editing is null, or for editing that account, with values
// prefilled by hx_ui_identity_form. Does nothing while a form is already open.
void show_identity_dialog(const HxAccount* editing) {
  if (g_idDlg) return;
  // Set before the window exists, so the first WM_PAINT already shows the matching title.
  g_editingId = editing ? editing->id : "";
  const HxIdentityForm form = hx_ui_identity_form(editing);
  g_idDlg = make_popup(kIdClass, g_editingId.empty() ? "添加身份" : "修改身份", kIdW, kIdH, kIdFadeKey);
  if (!g_idDlg) return;
  const std::string values[4] = {form.qq, form.ip, form.port, form.key};
  for (int i = 0; i < 4; ++i) {
    // Each edit sits inside its painted box (box from x 120, edit from x 132), so the rounded
    // border stays visible. Tab movement comes from dialog_key.
    g_idEdits[i] =
        child(g_idDlg, L"EDIT", values[i], ES_AUTOHSCROLL | WS_TABSTOP, 132, 75 + i * 46, kIdW - 176, 22, kIdEdit + i);
  }
  child(g_idDlg, L"BUTTON", "取消", BS_OWNERDRAW, kIdW - 232, kIdH - 56, 96, 34, kIdCancel);
  child(g_idDlg, L"BUTTON", "确认", BS_OWNERDRAW, kIdW - 128, kIdH - 56, 96, 34, kIdOk);
  child(g_idDlg, L"BUTTON", "", BS_OWNERDRAW, kIdW - 52, 12, 32, 32, kIdClose);
  // The main window is disabled only once the form exists, so a failed creation leaves it usable.
  EnableWindow(g_main, FALSE);
  ShowWindow(g_idDlg, SW_SHOW);
  // The dialog takes over from the window it disabled: active, with the
  // first field ready for typing (Tab goes on from there).
  SetForegroundWindow(g_idDlg);
  SetActiveWindow(g_idDlg);
  // Keeps dialog_focus in step with the focus set below.
  g_idField = 0;
  SetFocus(g_idEdits[0]);
}

HWND identity_dialog() { return g_idDlg; }

// Replaces any open log viewer with a new one showing text, leaving the main window enabled. The
// edit's id 20 matches no button, so log_proc ignores its WM_COMMAND notifications.
void show_log_detail(const std::string& text) {
  if (g_logDlg) DestroyWindow(g_logDlg);
  g_logDlg = make_popup(kLogClass, "日志详情", kLogW, kLogH, kLogFadeKey);
  if (!g_logDlg) return;
  child(g_logDlg, L"EDIT", text, ES_MULTILINE | ES_READONLY | ES_AUTOVSCROLL | WS_VSCROLL, 28, 66, kLogW - 56,
        kLogH - 136, 20);
  // Reusing kIdOk makes this the primary-styled button that log_proc treats as close.
  child(g_logDlg, L"BUTTON", "关闭", BS_OWNERDRAW, kLogW - 128, kLogH - 52, 96, 34, kIdOk);
  child(g_logDlg, L"BUTTON", "", BS_OWNERDRAW, kLogW - 52, 12, 32, 32, kIdClose);
  ShowWindow(g_logDlg, SW_SHOW);
}

HWND log_detail_dialog() { return g_logDlg; }

// Copies the current fade value of one of the two dialogs into its layered alpha, and returns
// false for any other window. E.g. a value of 0.5 gives 0.5 * 255 + 0.5 = 128.
bool dialog_fade_step(HWND w) {
  if (!w || (w != g_idDlg && w != g_logDlg)) return false;
  const double a = hxanim_current(kFadeChannel, w == g_idDlg ? kIdFadeKey : kLogFadeKey, 1);
  SetLayeredWindowAttributes(w, 0, static_cast<BYTE>(std::clamp(a, 0.0, 1.0) * 255 + 0.5), LWA_ALPHA);
  return true;
}

// Reports the opacity of the form if it is open, otherwise of the log viewer; -1 when neither is
// open or the query fails.
int dialog_alpha() {
  const HWND w = g_idDlg ? g_idDlg : g_logDlg;
  BYTE alpha = 0;
  DWORD flags = 0;
  if (!w || !GetLayeredWindowAttributes(w, nullptr, &alpha, &flags)) return -1;
  return alpha;
}

// Reads the tracked g_idField rather than the system focus, and is empty when no form is open.
std::string dialog_focus() { return g_idDlg ? std::string("identity:") + kIdLabels[g_idField] : std::string(); }

// With the form open this is the tracked edit. Otherwise it is the focused window, falling back to
// the log viewer handle, which may also be null.
HWND dialog_focus_window() {
  if (g_idDlg) return g_idEdits[g_idField];
  const HWND f = GetFocus();
  return f ? f : g_logDlg;
}

void close_dialogs() {
  close_identity();
  if (g_logDlg) DestroyWindow(g_logDlg);
}

// Handles keys for the dialogs before normal dispatch. Tab and Shift+Tab cycle the form's edits,
// Enter confirms the form and Escape cancels it, and Escape closes the log viewer. Returns true
// when the key was used.
bool dialog_key(const MSG& m) {
  if (m.message == WM_KEYDOWN && m.wParam == VK_TAB && g_idDlg && IsChild(g_idDlg, m.hwnd)) {
    // Tab and Shift+Tab go round the four fields.
    int at = 0;
    while (at < 4 && g_idEdits[at] != m.hwnd) ++at;
    // The high bit of GetKeyState is set while the key is held down.
    const bool back = (GetKeyState(VK_SHIFT) & 0x8000) != 0;
    // Adding 3 mod 4 steps back by one: from field 0, Shift+Tab gives 3 and Tab gives 1. A Tab
    // from a form child that is not an edit, such as a button, goes to field 0.
    const int next = at == 4 ? 0 : (at + (back ? 3 : 1)) % 4;
    g_idField = next;
    SetFocus(g_idEdits[next]);
    // Selects the whole text, so typing replaces it.
    SendMessageW(g_idEdits[next], EM_SETSEL, 0, -1);
    return true;
  }
  if (m.message != WM_KEYDOWN || (m.wParam != VK_RETURN && m.wParam != VK_ESCAPE)) return false;
  if (g_idDlg && (m.hwnd == g_idDlg || IsChild(g_idDlg, m.hwnd))) {
    if (m.wParam == VK_RETURN) {
      confirm_identity();
    } else {
      close_identity();
    }
    return true;
  }
  // Enter is not taken in the log viewer, so it still reaches the multiline edit.
  if (g_logDlg && (m.hwnd == g_logDlg || IsChild(g_logDlg, m.hwnd)) && m.wParam == VK_ESCAPE) {
    DestroyWindow(g_logDlg);
    return true;
  }
  return false;
}

// Shows a menu at a screen point and returns the chosen index, or -1 on dismissal, Escape or
// creation failure. It runs its own message loop, so it returns only after the user acts.
int popup_menu(HWND owner, POINT screen, const std::vector<std::pair<std::string, bool>>& items) {
  Menu m{items};
  // The height is the bottom of the last row plus 6 pixels of padding; e.g. two items give 6 + 32
  // + 32 + 6 = 76.
  const int h = item_top(m, static_cast<int>(items.size())) + 6;
  HWND w = CreateWindowExW(WS_EX_TOOLWINDOW | WS_EX_TOPMOST, kMenuClass, L"", WS_POPUP, screen.x, screen.y, kMenuW, h,
                           owner, nullptr, g_hInst, nullptr);
  if (!w) return -1;
  // The Menu lives in this stack frame, and the pointer is cleared before returning.
  SetWindowLongPtrW(w, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(&m));
  // Shown without activation, so the owner keeps focus; capture sends all mouse input here,
  // letting a click outside end the menu.
  ShowWindow(w, SW_SHOWNOACTIVATE);
  SetCapture(w);
  MSG msg;
  // GetMessageW returning 0 for WM_QUIT, or -1 on error, also ends the loop.
  while (!m.done && GetMessageW(&msg, nullptr, 0, 0) > 0) {
    // Escape is caught from the queue before dispatch, since the unactivated menu has no keyboard
    // focus.
    if (msg.message == WM_KEYDOWN && msg.wParam == VK_ESCAPE) break;
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
  if (GetCapture() == w) ReleaseCapture();
  // The pointer is cleared before DestroyWindow, so menu_proc cannot reach the Menu during
  // destruction.
  SetWindowLongPtrW(w, GWLP_USERDATA, 0);
  DestroyWindow(w);
  return m.chosen;
}

}  // namespace hxw
