// The user interface as the host process sees it: one face at a time, the
// Win32 main window on Windows, or the console stand-in that prints the log
// and runs the main loop (Linux, and Windows with "--console"). The host
// picks the face at start-up (hx_ui_set_face); every call below goes to it.
// Without a face (tests of other subsystems) the calls do nothing.
//
// All of these run on the main thread unless noted.
#pragma once

#include <string>
#include <string_view>
#include <vector>

// What a face shows, for tests and diagnostics.
struct HxUiState {
  bool exists = false;  // a main window exists
  bool visible = false;
  bool iconic = false;        // minimised
  int width = 0, height = 0;  // of the client area
  std::string className, title;
  int page = 0;
  int logRows = 0;                 // rows of the log list
  std::vector<std::string> shown;  // names of the visible controls
};

struct HxUiFace {
  bool (*boot)();
  bool (*windowless)();
  void (*show)(bool minimized);
  int (*loop)();
  void (*quit)();              // any thread
  void (*refresh_plugins)();   // any thread
  void (*refresh_accounts)();  // any thread
  void (*float_invalidate)();  // any thread
  void (*post_log)();          // any thread: new log lines
  // Automation: the window's state; a click on a named control; running the
  // message loop for a while; a page or dialog drawn into a picture file.
  HxUiState (*state)();
  bool (*press)(std::string_view control);
  void (*pump)(int ms);
  bool (*shot)(std::string_view what, const std::string& path);
};
// Chooses the face; before hx_ui_boot.
void hx_ui_set_face(const HxUiFace* face);

// Creates the main window (console: prints the log so far and installs the log
// sink). False when it cannot be created.
bool hx_ui_boot();
// Whether the host runs without a main window (the console stand-in): the
// modal boxes plugins open then have nobody to answer them.
bool hx_ui_windowless();
// Shows the window, minimised when asked.
void hx_ui_show(bool minimized);
// Runs the main loop until the window closes or the process is asked to stop;
// returns the exit code. A one-second timer drives hx_ob_tick.
int hx_ui_loop();
// Ends the main loop. Any thread.
void hx_ui_quit();
// Refresh requests from other threads. Any thread.
void hx_ui_refresh_plugins();
void hx_ui_refresh_accounts();
void hx_ui_float_invalidate();

HxUiState hx_ui_state();
bool hx_ui_press(std::string_view control);
void hx_ui_pump(int ms);
// "page0".."page3", "iddlg", "logdlg": drawn by the window itself into a
// 24-bit BMP file. False without a window or when it cannot be written.
bool hx_ui_shot(std::string_view what, const std::string& path);

// Image and avatar support of the window.
void hx_img_init();
void hx_img_shutdown();
void hx_av_init();
void hx_av_shutdown();
