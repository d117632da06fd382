// GDI+ as the window's files include it: its headers want min and max, which
// NOMINMAX keeps out of the global namespace.
#pragma once

#include <windows.h>

#include <objidl.h>

#include <algorithm>

namespace Gdiplus {
using std::max;
using std::min;
}  // namespace Gdiplus

#include <gdiplus.h>
