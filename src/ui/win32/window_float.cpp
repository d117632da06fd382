// The floating window: a small layered, topmost panel showing one account
// (avatar, name, state, counters and their ratio), drawn with per-pixel
// alpha, placed by the rules of ui/account_page, faded in, turning to the
// next account every minute, moved by dragging and remembered.
#include "foundation/util.h"
#include "gdiplus_inc.h"
#include "ui/anim.h"
#include "ui/avatar.h"
#include "window_internal.h"

namespace hxw {
namespace {

// Keeps one topmost tool window that never takes activation. It is drawn off-screen into a
// premultiplied DIB and pushed with UpdateLayeredWindow, at an opacity taken from animation
// channel 6. File statics hold the handle, the shown account index, the key of the texts last
// drawn and the alpha last pushed. A render happens on show, on the one-minute rotate timer, in
// float_invalidate, and when float_tick sees the texts change or float_anim_step sees the alpha
// change. A drag captures the mouse, and its final position is saved to the config.
constexpr wchar_t kClass[] = L"HXFloatWnd";
constexpr UINT_PTR kRotateTimer = 1;
constexpr int kFadeChannel = 6;
constexpr int kW = HX_FLOAT_W, kH = HX_FLOAT_H;

HWND g_float = nullptr;
int g_index = 0;
std::string g_drawnTexts;  // what the last drawing showed (texts_key)
int g_alpha = 0;           // the opacity last pushed
// True from button down until the button is released or capture is lost.
bool g_moving = false;
POINT g_grab{};     // the pointer on the screen when the move began
POINT g_grabPos{};  // the window's position then

// Returns the full bounds of the monitor nearest the point; hx_float_position uses it to look up
// monitors.
HxRect monitor_of(HxPoint centre) {
  MONITORINFO mi{sizeof mi, {}, {}, 0};
  GetMonitorInfoW(MonitorFromPoint(POINT{centre.x, centre.y}, MONITOR_DEFAULTTONEAREST), &mi);
  return {mi.rcMonitor.left, mi.rcMonitor.top, mi.rcMonitor.right, mi.rcMonitor.bottom};
}

// Passes hx_float_position the saved-position flag and coordinates from the config, the primary
// monitor's work area and monitor_of.
HxPoint placement() {
  RECT work{};
  SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
  return hx_float_position(hx_cfg_get(&HxCfg::floatPlaced) != 0,
                           {hx_cfg_get(&HxCfg::floatLeft), hx_cfg_get(&HxCfg::floatTop)},
                           {work.left, work.top, work.right, work.bottom}, monitor_of);
}

// Splits a 0xRRGGBB value into a GDI+ colour with the given alpha; e.g. 0x336699 gives red 0x33,
// green 0x66 and blue 0x99.
Gdiplus::Color argb(std::uint32_t c, BYTE alpha = 255) {
  return Gdiplus::Color(alpha, static_cast<BYTE>(c >> 16), static_cast<BYTE>(c >> 8), static_cast<BYTE>(c));
}

// Adds a closed rounded rectangle to path; r is the size of the arcs' bounding square, so each
// corner has radius r/2.
void round_rect(Gdiplus::GraphicsPath& path, float x, float y, float w, float h, float r) {
  path.AddArc(x, y, r, r, 180, 90);
  path.AddArc(x + w - r, y, r, r, 270, 90);
  path.AddArc(x + w - r, y + h - r, r, r, 0, 90);
  path.AddArc(x, y + h - r, r, r, 90, 90);
  path.CloseFigure();
}

// Draws one line, no taller than 20 pixels, in a box w wide, cut with an ellipsis and aligned left
// or right. The GDI+ font is built from the GDI font in dc.
void text(Gdiplus::Graphics& g, HDC dc, const std::string& s, HFONT f, std::uint32_t color, float x, float y, float w,
          bool right = false) {
  Gdiplus::Font font(dc, f);
  Gdiplus::SolidBrush b(argb(color));
  Gdiplus::StringFormat fmt;
  fmt.SetAlignment(right ? Gdiplus::StringAlignmentFar : Gdiplus::StringAlignmentNear);
  fmt.SetTrimming(Gdiplus::StringTrimmingEllipsisCharacter);
  fmt.SetFormatFlags(Gdiplus::StringFormatFlagsNoWrap);
  const std::wstring t = wide(s);
  g.DrawString(t.c_str(), static_cast<INT>(t.size()), &font, Gdiplus::RectF(x, y, w, 20), &fmt, &b);
}

// Everything the texts put on the window: a drawing is due when it changes.
std::string texts_key(const HxFloatTexts& t) {
  std::string k;
  // The ratio is rounded to four decimals, so smaller changes do not trigger a new drawing.
  sb_printf(k, "%s|%s|%s|%s|%s|%d|%.4f|%s", t.name.c_str(), t.position.c_str(), t.state.c_str(), t.received.c_str(),
            t.sent.c_str(), t.online ? 1 : 0, t.ratio, t.avatarQq.c_str());
  return k;
}

// Draws the whole window into 32-bit premultiplied pixels.
void draw(HDC dc, void* bits) {
  const HxPalette& p = palette();
  // The bitmap wraps the DIB's own memory at 4 bytes a pixel, so drawing writes straight into what
  // float_render pushes.
  Gdiplus::Bitmap canvas(kW, kH, kW * 4, PixelFormat32bppPARGB, static_cast<BYTE*>(bits));
  Gdiplus::Graphics g(&canvas);
  g.SetSmoothingMode(Gdiplus::SmoothingModeAntiAlias);
  g.SetTextRenderingHint(Gdiplus::TextRenderingHintAntiAliasGridFit);
  // Clearing to full transparency leaves the area outside the rounded panel see-through.
  g.Clear(Gdiplus::Color(0, 0, 0, 0));
  Gdiplus::GraphicsPath panel;
  round_rect(panel, 0.5f, 0.5f, kW - 1.0f, kH - 1.0f, 22);
  Gdiplus::SolidBrush fill(argb(p.card, 240));
  g.FillPath(&fill, &panel);
  Gdiplus::Pen edge(argb(p.line), 1);
  g.DrawPath(&edge, &panel);

  const int accounts = static_cast<int>(hx_cfg_accounts().size());
  // Clamps the stored index to the current account count, which may have shrunk since the last
  // turn, and records the key that float_tick compares against.
  g_index = hx_float_clamp_index(g_index, accounts);
  const HxFloatTexts t = hx_float_texts(g_index, hx_now());
  g_drawnTexts = texts_key(t);
  const Gdiplus::RectF face(4, 4, 52, 52);
  HBITMAP picture = nullptr;
  if (t.any) {
    // The avatar is requested on every render; while no bitmap comes back, a coloured circle with
    // the badge text is drawn instead.
    hx_av_request(t.avatarQq);
    picture = hx_av_bitmap(t.avatarQq);
  }
  if (picture) {
    Gdiplus::Bitmap bmp(picture, nullptr);
    Gdiplus::GraphicsPath circle;
    circle.AddEllipse(face);
    g.SetClip(&circle);
    g.SetInterpolationMode(Gdiplus::InterpolationModeHighQualityBicubic);
    g.DrawImage(&bmp, face);
    g.ResetClip();
  } else {
    Gdiplus::SolidBrush b(argb(t.any ? p.accent : p.line));
    g.FillEllipse(&b, face);
    Gdiplus::Font font(dc, hxw::font(13, FW_BOLD));
    Gdiplus::SolidBrush white(Gdiplus::Color(255, 255, 255, 255));
    Gdiplus::StringFormat centred;
    centred.SetAlignment(Gdiplus::StringAlignmentCenter);
    centred.SetLineAlignment(Gdiplus::StringAlignmentCenter);
    // With no account to show, the circle is in the line colour and carries a question mark.
    const std::wstring badge = wide(t.any ? t.badge : "?");
    g.DrawString(badge.c_str(), static_cast<INT>(badge.size()), &font, face, &centred, &white);
  }
  Gdiplus::Pen ring(argb(t.online ? p.accent : p.muted), 2);
  g.DrawEllipse(&ring, 5.0f, 5.0f, 50.0f, 50.0f);

  // The name gets 196 pixels, or 160 when the position label takes the 46 pixels on the right;
  // both end at x 260.
  text(g, dc, t.name, font(10, FW_BOLD), p.text, 64, 5, t.position.empty() ? 196 : 160);
  if (!t.position.empty()) text(g, dc, t.position, font(8), p.muted, 214, 7, 46, true);
  if (t.any) {
    text(g, dc, t.state, font(8), t.online ? p.accent : p.muted, 64, 22, 110);
    text(g, dc, t.received, font(8), p.text, 170, 22, 44);
    text(g, dc, t.sent, font(8), p.text, 214, 22, 46, true);
  }
  // The ratio of received to sent messages.
  Gdiplus::GraphicsPath track;
  round_rect(track, 64, 44, 196, 6, 6);
  Gdiplus::SolidBrush trackFill(argb(p.soft));
  g.FillPath(&trackFill, &track);
  // A bar is drawn only for a positive ratio, and it is at least 6 pixels wide so its rounded ends
  // stay whole; e.g. a ratio of 0.5 gives 98 pixels.
  if (t.ratio > 0) {
    Gdiplus::GraphicsPath bar;
    round_rect(bar, 64, 44, std::max(6.0f, static_cast<float>(196 * t.ratio)), 6, 6);
    Gdiplus::SolidBrush barFill(argb(p.accent));
    g.FillPath(&barFill, &bar);
  }
}

// Does nothing until the window exists and img_ready is true. Each call creates a new DIB, draws
// into it, stores the current fade value in g_alpha and hands both to UpdateLayeredWindow, then
// frees the GDI objects.
void float_render() {
  if (!g_float || !img_ready()) return;
  HDC screen = GetDC(nullptr);
  HDC mem = CreateCompatibleDC(screen);
  BITMAPINFO bi{};
  bi.bmiHeader.biSize = sizeof bi.bmiHeader;
  bi.bmiHeader.biWidth = kW;
  bi.bmiHeader.biHeight = -kH;  // top-down, as GDI+ lays out its rows
  bi.bmiHeader.biPlanes = 1;
  bi.bmiHeader.biBitCount = 32;
  bi.bmiHeader.biCompression = BI_RGB;
  void* bits = nullptr;
  HBITMAP dib = CreateDIBSection(mem, &bi, DIB_RGB_COLORS, &bits, nullptr, 0);
  if (dib && bits) {
    HGDIOBJ old = SelectObject(mem, dib);
    draw(mem, bits);
    // E.g. a fade value of 0.4 gives 0.4 * 255 + 0.5 = 102.5, stored as 102.
    g_alpha = static_cast<int>(std::clamp(hxanim_current(kFadeChannel, 0, 1), 0.0, 1.0) * 255 + 0.5);
    BLENDFUNCTION blend{AC_SRC_OVER, 0, static_cast<BYTE>(g_alpha), AC_SRC_ALPHA};
    SIZE size{kW, kH};
    POINT from{0, 0};
    // A null position leaves the window in place; AC_SRC_ALPHA applies the per-pixel alpha, scaled
    // by g_alpha.
    UpdateLayeredWindow(g_float, screen, nullptr, &size, mem, &from, 0, &blend, ULW_ALPHA);
    SelectObject(mem, old);
  }
  if (dib) DeleteObject(dib);
  DeleteDC(mem);
  ReleaseDC(nullptr, screen);
}

void float_apply_pos() {
  const HxPoint at = placement();
  SetWindowPos(g_float, HWND_TOPMOST, at.x, at.y, kW, kH, SWP_NOACTIVATE);
}

void float_fade_in() {
  // The fade runs 0→1 over 180 ms; the immediate render gives the window content while the fade
  // starts at 0.
  hxanim_from(kFadeChannel, 0, reinterpret_cast<std::uintptr_t>(g_float), nullptr, 0, 1, 180);
  float_render();
}

// The first entry brings the main window forward. The second clears and saves the setting, hides
// the window and repaints the switches so the main window matches. A dismissal returns -1 and
// changes nothing.
void float_menu() {
  POINT at;
  GetCursorPos(&at);
  const int choice = popup_menu(g_float, at, {{"显示主窗口", true}, {"隐藏悬浮窗", true}});
  if (choice == 0) bring_main_to_front();
  if (choice == 1) {
    hx_cfg_set(&HxCfg::showFloat, 0);
    hx_cfg_save();
    hx_ui_set_float_visible(false);
    repaint_switches();
  }
}

// Records the pointer and the window's position in screen coordinates; capture keeps move and
// release messages arriving while the pointer leaves the window.
void begin_move(POINT client) {
  g_moving = true;
  SetCapture(g_float);
  ClientToScreen(g_float, &client);
  g_grab = client;
  RECT r{};
  GetWindowRect(g_float, &r);
  g_grabPos = {r.left, r.top};
}

void follow(POINT client) {
  if (!g_moving) return;
  ClientToScreen(g_float, &client);
  // The new position is the start position plus the pointer's travel; e.g. a window at 400 grabbed
  // at 500 with the pointer now at 530 moves to 430.
  SetWindowPos(g_float, HWND_TOPMOST, g_grabPos.x + client.x - g_grab.x, g_grabPos.y + client.y - g_grab.y, 0, 0,
               SWP_NOSIZE | SWP_NOACTIVATE);
}

// Ends a drag, releases capture if it is still held, and saves the final position with floatPlaced
// set, so the next placement passes it as the saved position.
void end_move() {
  if (!g_moving) return;
  g_moving = false;
  if (GetCapture() == g_float) ReleaseCapture();
  RECT r{};
  GetWindowRect(g_float, &r);
  hx_cfg_set(&HxCfg::floatLeft, r.left);
  hx_cfg_set(&HxCfg::floatTop, r.top);
  hx_cfg_set(&HxCfg::floatPlaced, 1);
  hx_cfg_save();
}

LRESULT CALLBACK FloatProc(HWND w, UINT msg, WPARAM wp, LPARAM lp) {
  // Signed casts keep positions left of or above the window negative while it holds capture.
  const POINT at{static_cast<short>(LOWORD(lp)), static_cast<short>(HIWORD(lp))};
  switch (msg) {
    case WM_LBUTTONDOWN:
      begin_move(at);
      return 0;
    case WM_MOUSEMOVE:
      follow(at);
      return 0;
    case WM_LBUTTONUP:
      end_move();
      return 0;
    case WM_CAPTURECHANGED:
      // Capture going to another window ends the drag. The ReleaseCapture inside end_move brings
      // this message again, by which time g_moving is already false.
      if (reinterpret_cast<HWND>(lp) != w) end_move();
      return 0;
    case WM_LBUTTONDBLCLK:
      bring_main_to_front();
      return 0;
    case WM_RBUTTONUP:
      float_menu();
      return 0;
    case WM_MOUSEACTIVATE:
      // Clicks never activate the window, so the foreground application keeps focus.
      return MA_NOACTIVATE;
    case WM_TIMER:
      if (wp == kRotateTimer) {
        const int accounts = static_cast<int>(hx_cfg_accounts().size());
        // With one account or none, the timer tick does nothing.
        if (accounts > 1) {
          g_index = hx_float_next_index(g_index, accounts);
          float_render();
        }
      }
      return 0;
    case WM_DESTROY:
      KillTimer(w, kRotateTimer);
      // Clearing the handle here lets the other functions see the window as gone.
      g_float = nullptr;
      return 0;
    default:
      return DefWindowProcW(w, msg, wp, lp);
  }
}

}  // namespace

HWND float_window() { return g_float; }
// Zero while the window is hidden, otherwise the alpha last pushed.
int float_alpha() { return g_float && IsWindowVisible(g_float) ? g_alpha : 0; }

// Creates the window at placement(), starts the one-minute rotate timer and sets the fade to 0. It
// is shown only when showFloat is set. Does nothing if the window already exists.
void create_float() {
  if (g_float) return;
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  wc.style = CS_DBLCLKS;
  wc.lpfnWndProc = FloatProc;
  wc.hInstance = g_hInst;
  wc.hCursor = LoadCursorW(nullptr, IDC_SIZEALL);
  wc.lpszClassName = kClass;
  // An existing registration is accepted, so the window can be created again after destroy_float.
  if (!RegisterClassExW(&wc) && GetLastError() != ERROR_CLASS_ALREADY_EXISTS) return;
  const HxPoint at = placement();
  g_float = CreateWindowExW(WS_EX_LAYERED | WS_EX_TOPMOST | WS_EX_TOOLWINDOW | WS_EX_NOACTIVATE, kClass, L"Tolvex",
                            WS_POPUP, at.x, at.y, kW, kH, nullptr, nullptr, g_hInst, nullptr);
  if (!g_float) return;
  SetTimer(g_float, kRotateTimer, 60000, nullptr);
  hxanim_jump(kFadeChannel, 0, 0);
  if (hx_cfg_get(&HxCfg::showFloat)) hx_ui_set_float_visible(true);
}

// Hiding jumps the fade back to 0, so the next show fades in from transparent. Showing creates the
// window if needed, places it from the config and fades it in without activating it.
void hx_ui_set_float_visible(bool visible) {
  if (!visible) {
    if (g_float) ShowWindow(g_float, SW_HIDE);
    hxanim_jump(kFadeChannel, 0, 0);
    return;
  }
  if (!g_float) {
    // create_float can call back into this function, but g_float is set by then, so the recursion
    // stops after one level.
    create_float();
    if (!g_float) return;
  }
  float_apply_pos();
  ShowWindow(g_float, SW_SHOWNOACTIVATE);
  float_fade_in();
}

void float_invalidate() {
  if (g_float && IsWindowVisible(g_float)) float_render();
}

void float_tick() {
  if (!g_float || !IsWindowVisible(g_float)) return;
  const int index = hx_float_clamp_index(g_index, static_cast<int>(hx_cfg_accounts().size()));
  // Renders only when the freshly computed texts differ from those last drawn.
  if (texts_key(hx_float_texts(index, hx_now())) != g_drawnTexts) float_render();
}

std::string float_drawn_texts() { return g_float && IsWindowVisible(g_float) ? g_drawnTexts : std::string(); }

void float_anim_step() {
  // Renders only when the rounded alpha differs from the one last pushed.
  const int alpha = static_cast<int>(std::clamp(hxanim_current(kFadeChannel, 0, 1), 0.0, 1.0) * 255 + 0.5);
  if (alpha != g_alpha) float_render();
}

bool float_mouse(HxMouse what, int x, int y) { return send_mouse(g_float, what, x, y); }

// WM_DESTROY also clears the handle; the assignment here covers the case where no window exists.
void destroy_float() {
  if (g_float) DestroyWindow(g_float);
  g_float = nullptr;
}

}  // namespace hxw
