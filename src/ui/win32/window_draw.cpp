// Fonts, the palette's brushes and the few shapes the window is drawn with.
#include <map>
#include <utility>

#include "window_internal.h"

namespace hxw {

// Converts text between UTF-8 and UTF-16 for the wide Win32 calls and supplies the drawing helpers
// the window's parts share: cached fonts and brushes, the current palette, rounded shapes,
// switches, buttons and chips. Fonts and brushes are created once per key and kept for the whole
// process, so callers must not delete what font or brush returns; fill_round makes and deletes its
// own pen. Each drawing helper restores the objects it selected into the DC before returning.
std::wstring wide(std::string_view utf8) {
  if (utf8.empty()) return {};
  const int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  std::wstring out(static_cast<std::size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), out.data(), n);
  return out;
}

// Two passes: the first call measures the output and the second fills it. Empty input returns
// early, since a zero length cannot be converted.
std::string narrow(std::wstring_view text) {
  if (text.empty()) return {};
  const int n =
      WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n, nullptr, nullptr);
  return out;
}

std::string text_of(HWND w) {
  const int n = GetWindowTextLengthW(w);
  // One extra slot holds the terminator that GetWindowTextW writes; the resize then trims it
  // before the conversion.
  std::wstring buf(static_cast<std::size_t>(n) + 1, L'\0');
  GetWindowTextW(w, buf.data(), n + 1);
  buf.resize(static_cast<std::size_t>(n));
  return narrow(buf);
}

// Answers a WM_CTLCOLOR message: it sets the text and background colours in the control's DC and
// returns the cached soft brush, which stays owned by the cache.
LRESULT soft_field(WPARAM dc) {
  SetBkColor(reinterpret_cast<HDC>(dc), rgb(palette().soft));
  SetTextColor(reinterpret_cast<HDC>(dc), rgb(palette().text));
  return reinterpret_cast<LRESULT>(brush(rgb(palette().soft)));
}

// Fonts are cached by size and weight. E.g. size 11 gives a height of -MulDiv(11, 96, 72) = -15,
// and the negative value asks for that character height.
HFONT font(int size, int weight) {
  static std::map<std::pair<int, int>, HFONT> fonts;
  auto& f = fonts[{size, weight}];
  if (!f) {
    // Sizes are points at 96 dots per inch.
    f = CreateFontW(-MulDiv(size, 96, 72), 0, 0, 0, weight, FALSE, FALSE, FALSE, DEFAULT_CHARSET, OUT_DEFAULT_PRECIS,
                    CLIP_DEFAULT_PRECIS, CLEARTYPE_QUALITY, DEFAULT_PITCH | FF_SWISS, L"微软雅黑");
  }
  return f;
}

// The colour setting is read on every call, so a changed setting shows at the next paint.
const HxPalette& palette() { return hx_palette(hx_palette_from_setting(hx_cfg_get(&HxCfg::color))); }

HBRUSH brush(COLORREF c) {
  static std::map<COLORREF, HBRUSH> brushes;
  auto& b = brushes[c];
  if (!b) b = CreateSolidBrush(c);
  return b;
}

// Fills with a cached brush and outlines with a one-pixel pen of the border colour; radius is the
// width and height of the corner ellipse.
void fill_round(HDC dc, const RECT& r, int radius, COLORREF fill, COLORREF border) {
  HPEN pen = CreatePen(PS_SOLID, 1, border);
  HGDIOBJ old_pen = SelectObject(dc, pen);
  HGDIOBJ old_brush = SelectObject(dc, brush(fill));
  RoundRect(dc, r.left, r.top, r.right, r.bottom, radius, radius);
  SelectObject(dc, old_brush);
  SelectObject(dc, old_pen);
  DeleteObject(pen);
}

void draw_text(HDC dc, std::string_view utf8, RECT r, HFONT f, COLORREF color, UINT flags) {
  const std::wstring w = wide(utf8);
  HGDIOBJ old = SelectObject(dc, f);
  SetBkMode(dc, TRANSPARENT);
  SetTextColor(dc, color);
  DrawTextW(dc, w.c_str(), static_cast<int>(w.size()), &r, flags);
  SelectObject(dc, old);
}

// Draws the label on the left and a 38×20 pill 4 pixels from the right edge, with the white knob
// at the pill's right end when on and at its left when off. hot only changes the outline while on.
void draw_switch(HDC dc, const RECT& r, std::string_view label, bool on, bool hot, COLORREF under) {
  const HxPalette& p = palette();
  FillRect(dc, &r, brush(under));
  RECT text = r;
  text.right -= 52;
  draw_text(dc, label, text, font(11), rgb(p.text));
  const int h = 20, w = 38;
  const int top = (r.top + r.bottom - h) / 2;
  RECT pill{r.right - w - 4, top, r.right - 4, top + h};
  fill_round(dc, pill, h, rgb(on ? p.accent : p.line), rgb(on ? (hot ? p.pressed : p.accent) : p.line));
  const int knob = h - 6;
  const int x = on ? pill.right - knob - 3 : pill.left + 3;
  RECT k{x, top + 3, x + knob, top + 3 + knob};
  fill_round(dc, k, knob, rgb(0xFFFFFF), rgb(0xFFFFFF));
}

void draw_button(HDC dc, const RECT& r, std::string_view text, bool primary, bool pressed, COLORREF under) {
  const HxPalette& p = palette();
  // The corners show the surface the button sits on.
  FillRect(dc, &r, brush(under));
  const COLORREF fill = primary ? rgb(pressed ? p.pressed : p.accent) : rgb(pressed ? p.line : p.soft);
  fill_round(dc, r, 10, fill, primary ? fill : rgb(p.line));
  draw_text(dc, text, r, font(11, FW_SEMIBOLD), primary ? rgb(0xFFFFFF) : rgb(p.text),
            DT_CENTER | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX);
}

void draw_chip(HDC dc, const RECT& r, std::string_view text, bool selected) {
  const HxPalette& p = palette();
  FillRect(dc, &r, brush(rgb(p.bg)));
  // A corner size equal to the height makes the chip's ends semicircles.
  fill_round(dc, r, r.bottom - r.top, rgb(selected ? p.accent : p.card), rgb(selected ? p.accent : p.line));
  draw_text(dc, text, r, font(11, selected ? FW_SEMIBOLD : FW_NORMAL), selected ? rgb(0xFFFFFF) : rgb(p.muted),
            DT_CENTER | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX);
}

}  // namespace hxw
