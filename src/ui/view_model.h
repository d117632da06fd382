// The main window's rules that are not drawing, shared by every face (the
// Win32 window, the console stand-in, the web console): pages, the status
// and title texts, the dashboard, the tray tip, the close question, the
// palettes, the settings page's apply step, the nickname retry and the
// identity dialog's checks.
//
// The user-interface thread calls these, except where said.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "config/cfg.h"
#include "foundation/util.h"

// ---- Pages ----
inline constexpr int HX_UI_PAGES = 4;
inline constexpr const char* HX_UI_PAGE_NAMES[HX_UI_PAGES] = {"日志", "账号", "应用", "设置"};
enum HxUiPage { HX_PAGE_LOG = 0, HX_PAGE_ACCOUNTS = 1, HX_PAGE_APPS = 2, HX_PAGE_SETTINGS = 3 };
inline constexpr const char* HX_UI_VERSION = HX_VERSION;

// ---- Figures of the running host ----
struct HxUiFigures {
  bool reverse = false;  // link mode
  int online = 0;        // live links
  int accounts = 0;      // configured accounts
  int pluginsEnabled = 0;
  int pluginsLoaded = 0;
  long long queued = 0;      // dispatch tasks waiting
  int lanes = 0;             // dispatch lanes running
  int threadsSetting = 0;    // 插件线程数
  std::int64_t uptime = 0;   // seconds since the window was created
  std::string firstAccount;  // the first account's id, empty without accounts
};
// The figures as the subsystems tell them now. Any thread.
HxUiFigures hx_ui_figures(std::int64_t uptime);

// "反向|正向   在线 N   插件 E/L   线程 Q/T".
std::string hx_ui_status_text(const HxUiFigures& f);
// "Tolvex框架  （<first account>）", or "（未登录）" without one.
std::string hx_ui_title_text(const HxUiFigures& f);
// "Tolvex Ver 8.0\r\n账号数量：N个\r\n应用数量：N个\r\n框架运行：<d天h时m分>".
std::string hx_ui_tray_tip(const HxUiFigures& f);

struct HxDashCard {
  std::string caption, value, second;
};
std::array<HxDashCard, 4> hx_ui_dashboard(const HxUiFigures& f);
// "HH:MM:SS", or "D天HH:MM" from 24 hours on.
std::string hx_ui_running_time(std::int64_t secs);

// Whether closing asks first: HX_NO_EXIT_PROMPT unset, empty, or starting
// with "0" asks; anything else hides to the tray at once.
bool hx_ui_close_asks(const std::optional<std::string>& no_exit_prompt);
inline constexpr const char* HX_UI_CLOSE_QUESTION =
    "是否关闭Tolvex框架？\n\n    是 —— 退出程序（机器人将离线）\n    否 —— 最小化到后台继续运行\n\n"
    "（挂到后台后，右键托盘图标可以再调出来或退出）";

// ---- Palettes ----
struct HxPalette {
  const char* name;
  std::uint32_t bg, card, soft, text, muted, accent, pressed, line, hover, danger;  // 0xRRGGBB
};
inline constexpr int HX_PALETTES = 15;
extern const HxPalette PAL_PRESET[HX_PALETTES];
// Fixed neutral colours for an index outside the presets.
extern const HxPalette PAL_NEUTRAL;
const HxPalette& hx_palette(int index);
// The setting 颜色 as a palette index: outside 0..14 it is 0.
int hx_palette_from_setting(int color);
// The random pick: r from 0 to 13 gives r + 1 when r is not below the
// current index, else r; never the current palette.
int hx_palette_random_pick(int current, int r);
// Makes `index` current: 颜色 set, settings saved, "已切换皮肤：<name>"
// logged. False (nothing done) when it already is current or is out of range.
bool hx_ui_choose_palette(int index);

// ---- Settings page ----
// The switches of the settings page, in the page's order.
struct HxSwitchDef {
  const char* label;
  int HxCfg::*field;
};
inline constexpr int HX_UI_SWITCHES = 17;
inline constexpr int HX_UI_SWITCH_LOG_FILE = 16;  // 写日志文件
// The numbers of the settings page's card 日志文件与发送限速, each held to
// the range the settings file allows.
struct HxNumberDef {
  const char* label;
  int HxCfg::*field;
};
inline constexpr int HX_UI_NUMBERS = 6;
extern const HxNumberDef HX_UI_NUMBER_DEFS[HX_UI_NUMBERS];
extern const HxSwitchDef HX_UI_SWITCH_DEFS[HX_UI_SWITCHES];

// The settings page's four edit fields, in the form's order.
enum HxUiField { HX_UI_FIELD_LOG_CAP, HX_UI_FIELD_REVERSE_PORT, HX_UI_FIELD_TOKEN, HX_UI_FIELD_THREADS, HX_UI_FIELDS };
// Whether a change of what the control holds waits for the next start (the
// settings' own table says; see hx_cfg_apply_rule).
bool hx_ui_switch_restarts(int i);
bool hx_ui_number_restarts(int i);
bool hx_ui_field_restarts(int field);
// A control's name as the faces show it: "（重启生效）" after the name of
// one whose change waits for the next start.
std::string hx_ui_switch_label(int i);
std::string hx_ui_number_label(int i);
std::string hx_ui_field_label(int field);
// The name alone, without that note.
const char* hx_ui_field_name(int field);

// What the page's controls hold.
struct HxSettingsForm {
  std::string logCap, reversePort, token, threads;  // the four edit fields as typed
  bool on[HX_UI_SWITCHES] = {};
  std::string numbers[HX_UI_NUMBERS];  // as typed
};
// The form filled from g_cfg.
HxSettingsForm hx_ui_settings_form();
// The apply step: numbers read with the current value as default, the token
// as text, every switch; the log switches of levels 2, 3, 4 and 6 follow;
// the log file's retention and caps apply to the running writer; then the
// settings are saved. `float_visible` (optional) is told whether
// the floating window should show. False when saving failed.
bool hx_ui_apply_settings(const HxSettingsForm& form, void (*float_visible)(bool on) = nullptr);

// ---- Nickname retry ----
// Once a second: with exactly one account, online, without a nickname, at
// most 3 retries at least 5 s apart (each logged, and the roster asked
// again through `refresh`); the count restarts when the account goes
// offline or gets a nickname. True when it retried now.
class HxNickRetry {
 public:
  static constexpr int kMax = 3;
  static constexpr std::uint64_t kGapMs = 5000;
  bool tick(int accounts, const std::string& id, bool online, bool has_nickname, std::uint64_t now_ms,
            void (*refresh)(std::string_view id));
  int tries() const { return tries_; }

 private:
  int tries_ = 0;
  std::uint64_t last_ = 0;
  bool armed_ = false;
};

// ---- Identity dialog ----
struct HxIdentityForm {
  std::string qq, ip, port, key;
};
// The form for adding ("127.0.0.1", 3001) or editing an account.
HxIdentityForm hx_ui_identity_form(const HxAccount* editing);
// The confirm step: "QQ号不能为空" / "QQ号只能为数字" (the dialog stays),
// "保存失败，请检查 Bot 目录是否可写" (stays), or nullopt when saved (the old
// file deleted when an edit changed the number, the files rescanned, the
// line logged). `editing_id` is the number being edited, empty when adding.
std::optional<std::string> hx_ui_identity_confirm(const HxIdentityForm& form, std::string_view editing_id);
