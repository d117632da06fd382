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
  std::vector<std::string> dirty;  // names of the controls waiting to be drawn again
  // The floating window.
  bool floatVisible = false, floatTopmost = false;
  int floatX = 0, floatY = 0, floatW = 0, floatH = 0;
  int floatAlpha = 0;      // its opacity, 0..255
  std::string floatTexts;  // what it shows: "name|position|state|收 N|发 N|…"; "" while hidden
  bool trayIcon = false;   // the notification-area icon is there
  int dialogAlpha = -1;    // the open dialog's opacity, -1 without one
  std::string focus;       // the identity field Tab went to ("identity:QQ号"), "" without the dialog
  std::string clipboard;   // the clipboard's text
  // The work area of the primary monitor.
  int workLeft = 0, workTop = 0, workRight = 0, workBottom = 0;
};

// Mouse input for automation: what the button does at (x, y), in the
// control's own coordinates.
enum class HxMouse { down, move, up, right };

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
  bool (*mouse)(std::string_view control, HxMouse what, int x, int y);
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
// returns the exit code. The faces only read: the links keep their own time.
int hx_ui_loop();
// Ends the main loop. Any thread.
void hx_ui_quit();
// The process's exit status once the loop has ended (0 unless set): a
// restart asked of a service manager ends with HX_EXIT_RESTART.
inline constexpr int HX_EXIT_RESTART = 75;
void hx_ui_set_exit_status(int status);
int hx_ui_exit_status();
// Refresh requests from other threads. Any thread.
void hx_ui_refresh_plugins();
void hx_ui_refresh_accounts();
void hx_ui_float_invalidate();

HxUiState hx_ui_state();
// A click on a named control. "menu:<list>:<row>:<item>" selects the row of
// the list ("acclist", "applist") and runs that item of its context menu.
bool hx_ui_press(std::string_view control);
// Mouse input on a named control ("applist", "float"); false without one.
bool hx_ui_mouse(std::string_view control, HxMouse what, int x, int y);
void hx_ui_pump(int ms);
// "page0".."page3", "iddlg", "logdlg", "float": drawn by the window itself
// into a 24-bit BMP file. False without a window or when it cannot be written.
bool hx_ui_shot(std::string_view what, const std::string& path);

// Image and avatar support of the window.
void hx_img_init();
void hx_img_shutdown();
void hx_av_init();
void hx_av_shutdown();
