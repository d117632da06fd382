// The calls of the host to its user interface, handed to the face it chose.
#include "ui/ui.h"

#include <atomic>

namespace {

// The face chosen by hx_ui_set_face. It is atomic because quit and the refresh calls may load it
// from other threads. It stays null until set, so every call below answers with its no-face
// default.
std::atomic<const HxUiFace*> g_face{nullptr};

}  // namespace

void hx_ui_set_face(const HxUiFace* face) { g_face.store(face); }

bool hx_ui_boot() {
  const HxUiFace* f = g_face.load();
  return f && f->boot();
}
bool hx_ui_windowless() {
  const HxUiFace* f = g_face.load();
  // With no face the host counts as windowless (true), which is the opposite of hx_ui_boot's
  // false.
  return !f || f->windowless();
}
void hx_ui_show(bool minimized) {
  if (const HxUiFace* f = g_face.load()) f->show(minimized);
}
int hx_ui_loop() {
  const HxUiFace* f = g_face.load();
  return f ? f->loop() : 0;
}
namespace {
// Kept apart from the face, so the status can be set and read whether or not a face exists; it is
// 0 until set.
std::atomic<int> g_exitStatus{0};
}  // namespace

void hx_ui_set_exit_status(int status) { g_exitStatus.store(status); }
int hx_ui_exit_status() { return g_exitStatus.load(); }

void hx_ui_quit() {
  if (const HxUiFace* f = g_face.load()) f->quit();
}
void hx_ui_refresh_plugins() {
  if (const HxUiFace* f = g_face.load()) f->refresh_plugins();
}
void hx_ui_refresh_accounts() {
  if (const HxUiFace* f = g_face.load()) f->refresh_accounts();
}
void hx_ui_float_invalidate() {
  if (const HxUiFace* f = g_face.load()) f->float_invalidate();
}
HxUiState hx_ui_state() {
  const HxUiFace* f = g_face.load();
  // With no face this gives a default HxUiState: no window, nothing shown, no dialog (dialogAlpha
  // -1).
  return f ? f->state() : HxUiState{};
}
bool hx_ui_press(std::string_view control) {
  const HxUiFace* f = g_face.load();
  return f && f->press(control);
}
bool hx_ui_mouse(std::string_view control, HxMouse what, int x, int y) {
  const HxUiFace* f = g_face.load();
  // mouse is the only slot tested for null here, so a face may leave it empty and the call then
  // answers false.
  return f && f->mouse && f->mouse(control, what, x, y);
}
void hx_ui_pump(int ms) {
  if (const HxUiFace* f = g_face.load()) f->pump(ms);
}
bool hx_ui_shot(std::string_view what, const std::string& path) {
  const HxUiFace* f = g_face.load();
  return f && f->shot(what, path);
}
