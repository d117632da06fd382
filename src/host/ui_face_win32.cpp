// Windows: the main window, or the console stand-in when asked for.
#include "host/host.h"
#include "ui/console/console_ui.h"
#include "ui/win32/window_ui.h"

const HxUiFace* hx_host_ui_face(bool console_asked) { return console_asked ? &HX_CONSOLE_FACE : &HX_WINDOW_FACE; }
