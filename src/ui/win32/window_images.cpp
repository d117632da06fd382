// Pictures of the window: GDI+ started once, image files decoded onto white,
// round avatars with a ring, and the decoded avatar table.
#include <cstring>
#include <mutex>

#include "foundation/util.h"
#include "gdiplus_inc.h"
#include "ui/avatar.h"
#include "ui/ui.h"
#include "window_internal.h"

namespace hxw {
namespace {

// The GDI+ token from GdiplusStartup. Zero means GDI+ is not running: drawing then takes the
// plain-GDI path and loading returns null.
ULONG_PTR g_gdiplus = 0;

// Decoded avatars: at most 16 numbers, each tried once per cache file
// (a failed decode is tried again at the next use).
struct AvatarEntry {
  // The number as a NUL-terminated string. An empty first character marks a free slot.
  char qq[32] = {};
  HBITMAP picture = nullptr;
  bool tried = false;
};
constexpr int kAvatarTable = 16;
AvatarEntry g_avatars[kAvatarTable];

// Builds a GDI+ colour from a COLORREF's red, green and blue plus an alpha; RGB(34,160,107)
// becomes ARGB(255,34,160,107).
Gdiplus::Color argb(COLORREF c, BYTE alpha = 255) {
  return Gdiplus::Color(alpha, GetRValue(c), GetGValue(c), GetBValue(c));
}

}  // namespace

bool img_ready() { return g_gdiplus != 0; }

HBITMAP img_load_file(const std::string& path) {
  if (!g_gdiplus) return nullptr;
  Gdiplus::Bitmap file(wide(path).c_str());
  // A file that fails to open or decode leaves a non-Ok status, and a zero width is refused as
  // well.
  if (file.GetLastStatus() != Gdiplus::Ok || file.GetWidth() == 0) return nullptr;
  HBITMAP out = nullptr;
  // GetHBITMAP composes the image onto opaque white, so transparent pixels come out white. The
  // caller owns the returned bitmap.
  if (file.GetHBITMAP(Gdiplus::Color(255, 255, 255, 255), &out) != Gdiplus::Ok) return nullptr;
  return out;
}

void img_draw_circle(HDC dc, HBITMAP picture, int x, int y, int size, COLORREF ring, COLORREF fill,
                     std::string_view placeholder, HFONT f) {
  // Without GDI+ the picture is ignored. A GDI rounded rectangle whose radius equals its size
  // stands in for the circle, with the placeholder text on it.
  if (!g_gdiplus) {
    const RECT r{x, y, x + size, y + size};
    fill_round(dc, r, size, fill, ring);
    draw_text(dc, placeholder, r, f, RGB(255, 255, 255), DT_CENTER | DT_VCENTER | DT_SINGLELINE);
    return;
  }
  Gdiplus::Graphics g(dc);
  g.SetSmoothingMode(Gdiplus::SmoothingModeAntiAlias);
  g.SetInterpolationMode(Gdiplus::InterpolationModeHighQualityBicubic);
  const Gdiplus::RectF box(static_cast<float>(x), static_cast<float>(y), static_cast<float>(size),
                           static_cast<float>(size));
  if (picture) {
    Gdiplus::Bitmap bmp(picture, nullptr);
    Gdiplus::GraphicsPath circle;
    circle.AddEllipse(box);
    // Clipping to the ellipse path crops the square bitmap to a circle. The clip is reset so the
    // ring drawn next is not clipped.
    g.SetClip(&circle);
    g.DrawImage(&bmp, box);
    g.ResetClip();
  } else {
    Gdiplus::SolidBrush b(argb(fill));
    g.FillEllipse(&b, box);
    const RECT r{x, y, x + size, y + size};
    draw_text(dc, placeholder, r, f, RGB(255, 255, 255), DT_CENTER | DT_VCENTER | DT_SINGLELINE);
  }
  Gdiplus::Pen pen(argb(ring), 2.0f);
  // The 2-pixel pen is centred on its path, so insetting by 1 keeps the ring inside the box: size
  // 40 at (10,10) strokes an ellipse at (11,11), 38 wide.
  g.DrawEllipse(&pen, box.X + 1, box.Y + 1, box.Width - 2, box.Height - 2);
}

HBITMAP hx_av_bitmap(std::string_view qq) {
  // The length check keeps room for the terminating NUL, so at most 31 bytes fit the 32-byte
  // field.
  if (qq.empty() || qq.size() >= sizeof AvatarEntry::qq) return nullptr;
  AvatarEntry* entry = nullptr;
  for (AvatarEntry& e : g_avatars) {
    if (qq == e.qq) {
      entry = &e;
      break;
    }
  }
  if (!entry) {
    for (AvatarEntry& e : g_avatars) {
      if (!e.qq[0]) {
        entry = &e;
        // No NUL is copied; the string is terminated by the slot's zero-filled remainder.
        std::memcpy(e.qq, qq.data(), qq.size());
        break;
      }
    }
  }
  if (!entry) return nullptr;  // the table is full
  // Decoding runs only when the cache file exists; until then each call looks for the path again.
  if (!entry->picture && !entry->tried) {
    const std::string path = hx_av_path(qq);
    if (!path.empty() && hx_file_exists(path)) {
      entry->picture = img_load_file(path);
      entry->tried = entry->picture != nullptr;
    }
  }
  return entry->picture;
}

}  // namespace hxw

void hx_img_init() {
  if (hxw::g_gdiplus) return;
  Gdiplus::GdiplusStartupInput input;
  if (Gdiplus::GdiplusStartup(&hxw::g_gdiplus, &input, nullptr) != Gdiplus::Ok) hxw::g_gdiplus = 0;
}

void hx_img_shutdown() {
  // Releases each decoded bitmap and clears its slot before GDI+ is shut down.
  for (hxw::AvatarEntry& e : hxw::g_avatars) {
    if (e.picture) DeleteObject(e.picture);
    e = {};
  }
  if (hxw::g_gdiplus) Gdiplus::GdiplusShutdown(hxw::g_gdiplus);
  hxw::g_gdiplus = 0;
}
