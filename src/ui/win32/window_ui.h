// The Win32 main window: a borderless, custom-drawn 960 x 600 window with
// the four pages, the dashboard, the tray icon, the close question, drag
// and drop of plugins, the identity and log detail dialogs. It draws the
// view model of src/ui and turns what the user does into its commands.
#pragma once

#include "ui/ui.h"

extern const HxUiFace HX_WINDOW_FACE;
