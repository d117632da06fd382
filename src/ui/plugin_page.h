// The plugin page's rules, shared by every face: the cards in priority
// order and their buttons, reordering by dragging with the live row map,
// and what the page's commands and its context menu do. Every action is a
// lifecycle operation of the plugin host; the page keeps only the row map
// and the drag state.
//
// The user-interface thread calls these.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "ui/account_page.h"

inline constexpr int HX_PLUG_ROW_H = 64;

// One card.
struct HxPlugCard {
  int index = 0;  // in the plugin table (priority order)
  std::string name, second, badge, status, describe;
  int state = 0;
  bool enabled() const { return state == 1; }
};
// The plugins as cards, in priority order: the second line is
// "<author> · v<version>", "v<version>", or "—".
std::vector<HxPlugCard> hx_plug_cards();
// "启用", "禁用" or "未启用".
const char* hx_plug_status_text(int state);

// The three buttons at a card's right edge: 0 "菜单", 1 "禁用"/"启用", 2 "卸载".
inline constexpr int HX_PLUG_BUTTONS = 3;
HxRect hx_plug_button_rect(int button, int row_right, int row_top);
// The button under (x, y), or -1.
int hx_plug_button_at(int row_right, int row_top, int x, int y);
const char* hx_plug_button_label(int button, bool enabled);
// The command a press on a button posts: 1012 (settings, only for an enabled
// plugin), 1006 (toggle), 1005 (uninstall); 0 for nothing.
inline constexpr int HX_CMD_IMPORT = 1004, HX_CMD_UNINSTALL = 1005, HX_CMD_TOGGLE = 1006, HX_CMD_PLUGIN_MENU = 1007,
                     HX_CMD_PANEL = 1012;
int hx_plug_button_command(int button, bool enabled);

// Pressing, holding and dragging a card. Rows are display rows; the map
// gives the plugin table index each row shows.
class HxPlugDrag {
 public:
  static constexpr int kLongPressMs = 260;
  static constexpr int kMoveSlop = 5;

  // A fresh list of `rows` rows: the identity map, no press, no drag (a drag
  // in progress is dropped: its map no longer describes the list).
  void reset(int rows);
  void press(int row, int y);
  // The long-press timer fired: starts dragging ("长按"). True when it did.
  bool hold();
  // The pointer moved to `y`, over display row `row` (clamped by the caller
  // to the list). Starts a drag ("拖动") past the slop; while dragging, the
  // dragged plugin takes `row`: its old row and `row` exchange entries.
  // True when the rows changed places.
  bool move(int y, int row);
  // The press or drag ends. When a drag was active the row map becomes the
  // priority order and the dragged plugin's new row is returned; otherwise -1.
  int commit();
  // Ends a press without applying anything.
  void cancel() { pressed_ = dragging_ = false; }

  bool pressed() const { return pressed_; }
  bool dragging() const { return dragging_; }
  int current_row() const { return current_; }
  const std::vector<int>& map() const { return map_; }
  int plugin_at(int row) const { return row >= 0 && row < static_cast<int>(map_.size()) ? map_[row] : -1; }

 private:
  void begin(const char* how);
  std::vector<int> map_;
  bool pressed_ = false, dragging_ = false;
  int start_ = -1, current_ = -1, pressY_ = 0;
};

// ---- Commands ----
// What a command asks the face to show.
struct HxPlugBox {
  std::string caption, text;  // empty caption: nothing to show
};
// 1006: enable unless enabled now, else disable.
void hx_plug_toggle(const std::string& name);
// 1012: an enabled plugin's settings panel, or the "插件未启用" box (logged).
HxPlugBox hx_plug_open_panel(const std::string& name);
// 1004: imports the file; logged either way. True when it was imported.
bool hx_plug_import(const std::string& path);
// 1005: the ten-line question, and the removal once answered yes. False
// (the plugin stays listed) when unloading or removing failed.
std::string hx_plug_uninstall_question(std::string_view name);
inline constexpr const char* HX_PLUG_PICK_FIRST_BOX = "请先选择一个插件";
bool hx_plug_uninstall(const std::string& name);

// ---- The context menu ----
enum HxPlugMenuItem {
  HX_PLUGM_PANEL,
  HX_PLUGM_SEP1,
  HX_PLUGM_PLUGIN_DIR,
  HX_PLUGM_DATA_DIR,
  HX_PLUGM_CLEAR_DATA,
  HX_PLUGM_SEP2,
  HX_PLUGM_SDK,
  HX_PLUGM_HOT_UPDATE,
  HX_PLUGM_ITEMS
};
std::vector<HxMenuEntry> hx_plug_menu();
// Whether the item acts on the selected plugin.
bool hx_plug_menu_needs_plugin(int item);
inline constexpr const char* HX_PLUG_PICK_FIRST = "请先在列表里选中一个插件";
// "打开SDK开发插件": the SDK's read-me that ships beside the program
// (<program dir>/sdk/README.md), or "" when it is not there.
std::string hx_plug_sdk_readme(std::string_view program_dir);
// The file the hot update takes without asking: main/plugin/<name><ext>
// when it exists, else empty (the face asks for one).
std::string hx_plug_staged_update(std::string_view name);
// Hot update from `file`; logged either way.
bool hx_plug_hot_update(const std::string& name, const std::string& file);
// The data directory of a plugin, created; empty for an unknown one.
std::string hx_plug_data_dir(const std::string& name);
// main/plugin, created.
std::string hx_plug_drop_dir();
