/*
 * Dialog automation is unsupported here: no windows are listed, and clicks fail.
 */
#include "sys/dialogs.h"

bool sys_dlg_supported() { return false; }
std::vector<SysDlgWindow> sys_dlg_windows(SysWindow) { return {}; }
bool sys_dlg_click(SysWindow, int) { return false; }
void sys_dlg_close(SysWindow) {}
