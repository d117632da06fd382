// The console stand-in for the main window: the log goes to the terminal,
// the main loop is a one-second tick, and SIGINT/SIGTERM (Ctrl-C,
// Ctrl-Break on Windows) end it so that the normal shutdown runs.
#pragma once

#include "ui/ui.h"

extern const HxUiFace HX_CONSOLE_FACE;
