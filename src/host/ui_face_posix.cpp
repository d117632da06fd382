// Without windows, the console stand-in is the face.
#include "host/host.h"
#include "ui/console/console_ui.h"

const HxUiFace* hx_host_ui_face(bool) { return &HX_CONSOLE_FACE; }
