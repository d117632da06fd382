/*
 * The plugin page's logic, shared by every face. hx_plug_cards turns the host's snapshot into
 * cards. The button geometry maps pointer positions to a card's three buttons, and the button and
 * menu helpers map those to labels and command numbers. HxPlugDrag keeps a map from display rows
 * to table indices; a drag permutes it by swaps, and commit passes it to hx_pl_reorder and resets
 * it to identity. Commands act through the plugin host and write a line to the plugin log.
 */
#include "ui/plugin_page.h"

#include <cstdlib>
#include <mutex>
#include <numeric>

#include "foundation/log.h"
#include "foundation/util.h"
#include "plugin/pe.h"
#include "plugin/plugin.h"

namespace {

// The source and tag of this page's log lines. Where a plugin's own name is at hand, that name is
// the source instead.
constexpr const char* kSource = "框架";
constexpr const char* kTag = "插件(↓)";
// The buttons' left edges, from the card's right edge.
constexpr int kButtonLeft[HX_PLUG_BUTTONS] = {156, 108, 60};
constexpr int kButtonW = 44, kButtonH = 26, kButtonTop = 19;

}  // namespace

// ---- Cards ----

const char* hx_plug_status_text(int state) {
  return state == HX_PL_ENABLED ? "启用" : state == HX_PL_DISABLED ? "禁用" : "未启用";
}

std::vector<HxPlugCard> hx_plug_cards() {
  std::vector<HxPlugCard> cards;
  for (const HxPluginView& p : hx_pl_snapshot()) {
    HxPlugCard c;
    c.index = p.place;
    c.name = p.name;
    if (!p.author.empty() && !p.version.empty()) {
      c.second = p.author + " · v" + p.version;
    } else if (!p.version.empty()) {
      c.second = "v" + p.version;
    } else {
      c.second = "—";
    }
    c.badge = hx_pe_lang_name(p.lang);
    c.state = p.state;
    c.status = hx_plug_status_text(p.state);
    c.describe = p.describe;
    cards.push_back(std::move(c));
  }
  return cards;
}

HxRect hx_plug_button_rect(int button, int row_right, int row_top) {
  const int left = row_right - kButtonLeft[button];
  // Example: button 0 with row_right 800 and row_top 64 spans x 644..688 and y 83..109.
  return {left, row_top + kButtonTop, left + kButtonW, row_top + kButtonTop + kButtonH};
}

int hx_plug_button_at(int row_right, int row_top, int x, int y) {
  for (int b = 0; b < HX_PLUG_BUTTONS; ++b) {
    const HxRect r = hx_plug_button_rect(b, row_right, row_top);
    // The test is half-open, so a button's right and bottom edges are outside it.
    if (x >= r.left && x < r.right && y >= r.top && y < r.bottom) return b;
  }
  return -1;
}

const char* hx_plug_button_label(int button, bool enabled) {
  if (button == 0) return "菜单";
  // The label names the action a press takes: an enabled plugin shows "禁用".
  if (button == 1) return enabled ? "禁用" : "启用";
  return "卸载";
}

int hx_plug_button_command(int button, bool enabled) {
  switch (button) {
    case 0:
      // The menu button of a plugin that is not enabled returns 0, so nothing is posted.
      return enabled ? HX_CMD_PANEL : 0;
    case 1:
      return HX_CMD_TOGGLE;
    case 2:
      return HX_CMD_UNINSTALL;
    default:
      return 0;
  }
}

// ---- Dragging ----

void HxPlugDrag::reset(int rows) {
  // A negative row count gives an empty map; iota then makes each row show the plugin at its own
  // index.
  map_.resize(static_cast<std::size_t>(rows < 0 ? 0 : rows));
  std::iota(map_.begin(), map_.end(), 0);
  pressed_ = dragging_ = false;
  start_ = current_ = -1;
}

void HxPlugDrag::press(int row, int y) {
  // A press outside the map leaves the state as it was.
  if (row < 0 || row >= static_cast<int>(map_.size())) return;
  pressed_ = true;
  dragging_ = false;
  start_ = current_ = row;
  pressY_ = y;
}

void HxPlugDrag::begin(const char* how) {
  dragging_ = true;
  hx_logf(HX_LOG_PLUGIN, kSource, kTag, "插件列表进入拖动排序（%s）", how);
}

bool HxPlugDrag::hold() {
  // Starts a drag only for a press that is still down and not yet dragging, so the timer firing
  // late does nothing.
  if (!pressed_ || dragging_) return false;
  begin("长按");
  return true;
}

bool HxPlugDrag::move(int y, int row) {
  if (!pressed_) return false;
  if (!dragging_) {
    // A movement of 5 px starts no drag; 6 px does.
    if (std::abs(y - pressY_) <= kMoveSlop) return false;
    begin("拖动");
  }
  const int last = static_cast<int>(map_.size()) - 1;
  // The row is clamped to 0..last. In an empty list last is -1, and the check below stops there
  // before any swap.
  row = row < 0 ? 0 : row > last ? last : row;
  if (row == current_ || last < 0) return false;
  // Only the two entries change places. Moving straight from row 0 to row 2 turns [0,1,2] into
  // [2,1,0].
  std::swap(map_[static_cast<std::size_t>(row)], map_[static_cast<std::size_t>(current_)]);
  current_ = row;
  return true;
}

int HxPlugDrag::commit() {
  const bool was = dragging_;
  // Both flags are cleared first, so a press that never became a drag ends here with -1.
  pressed_ = dragging_ = false;
  if (!was) return -1;
  const int ended = current_;
  std::string name;
  const std::vector<HxPluginView> plugins = hx_pl_snapshot();
  // The name is looked up before the reorder, at the table index the map gives for the plugin's
  // new row.
  const int moved = plugin_at(ended);
  if (moved >= 0 && moved < static_cast<int>(plugins.size())) name = plugins[static_cast<std::size_t>(moved)].name;
  hx_pl_reorder(map_.data(), static_cast<int>(map_.size()));
  // After hx_pl_reorder the table is in display order, so the identity map describes the list
  // again.
  std::iota(map_.begin(), map_.end(), 0);
  // The position is reported counting from 1: a plugin ending on row 0 is "第 1 位".
  hx_logf(HX_LOG_PLUGIN, name.empty() ? kSource : name.c_str(), kTag, "处理优先级已调整（现第 %d 位）", ended + 1);
  return ended;
}

// ---- Commands ----

void hx_plug_toggle(const std::string& name) {
  const std::optional<HxPluginView> p = hx_pl_view(name);
  if (!p) return;
  // Any state other than enabled, "未启用" included, is switched to enabled.
  hx_pl_set_enabled(name, p->state != HX_PL_ENABLED);
}

HxPlugBox hx_plug_open_panel(const std::string& name) {
  const std::optional<HxPluginView> p = hx_pl_view(name);
  // An unknown name gives an empty caption, so the face shows nothing.
  if (!p) return {};
  if (p->state == HX_PL_ENABLED) {
    hx_pl_show_panel(name);
    return {};
  }
  hx_log(HX_LOG_PLUGIN, name.c_str(), kTag, "插件未启用，已拒绝打开设置界面");
  std::string text;
  sb_printf(text, "插件「%s」当前是禁用状态。\r\n\r\n请先启用该插件，然后才能打开它的设置界面。", name.c_str());
  return {"插件未启用", text};
}

bool hx_plug_import(const std::string& path) {
  // hx_pl_import is taken to have succeeded on any nonzero result.
  const bool ok = hx_pl_import(path) != 0;
  hx_log(HX_LOG_PLUGIN, kSource, kTag, ok ? "插件导入完成，已自动启用" : "插件导入失败（详见日志）");
  return ok;
}

std::string hx_plug_uninstall_question(std::string_view name_in) {
  const std::string name(name_in);
  const char* n = name.c_str();
  const char* ext = HX_PLUGIN_EXT;
  std::string text;
  // The name fills four places: the title and the three paths, two of which also take the
  // extension.
  sb_printf(text,
            "确认要卸载以下插件吗？\n\n    《%s》\n\n卸载会连同插件数据也一同删除！\n"
            "   main\\data\\dll\\%s%s\n   main\\plugin\\%s%s\n   main\\data\\app\\%s\\\n\n此操作不可恢复。",
            n, n, ext, n, ext, n);
  return text;
}

bool hx_plug_uninstall(const std::string& name) {
  // Removal is tried only once unloading succeeds, and files are deleted only after both succeed.
  if (!hx_pl_unload(name) || !hx_pl_remove(name)) return false;
  const int files = hx_pl_delete_files(name);
  hx_logf(HX_LOG_PLUGIN, kSource, kTag, "插件「%s」已卸载并从列表移除（同时删除 %d 个文件）", name.c_str(), files);
  return true;
}

// ---- The context menu ----

std::vector<HxMenuEntry> hx_plug_menu() {
  // Entries with an empty label are separators; their positions match the HxPlugMenuItem values.
  return {{"插件设置…", true},    {"", true}, {"打开插件目录", true},    {"打开插件数据目录", true},
          {"清空插件数据", true}, {"", true}, {"打开SDK开发插件", true}, {"更新插件文件", true}};
}

bool hx_plug_menu_needs_plugin(int item) {
  return item == HX_PLUGM_PANEL || item == HX_PLUGM_DATA_DIR || item == HX_PLUGM_CLEAR_DATA ||
         item == HX_PLUGM_HOT_UPDATE;
}

std::string hx_plug_staged_update(std::string_view name) {
  // The staged file is main/plugin/<name><ext>, found through hx_pl_main_path.
  const std::string file = hx_path_join(hx_pl_main_path("plugin"), std::string(name) + HX_PLUGIN_EXT);
  return hx_file_exists(file) ? file : std::string();
}

bool hx_plug_hot_update(const std::string& name, const std::string& file) {
  // An empty file path skips the update call and logs the failure line.
  const bool ok = !file.empty() && hx_pl_hot_update(name, file) != 0;
  hx_logf(HX_LOG_PLUGIN, kSource, kTag,
          ok ? "插件「%s」已热更新（插件数据已保留）" : "插件「%s」热更新失败（详见日志）", name.c_str());
  return ok;
}

std::string hx_plug_data_dir(const std::string& name) {
  std::string dir;
  for (const HxPluginView& p : hx_pl_snapshot()) {
    // There is no early exit, so the last plugin with a matching name gives the directory.
    if (p.name == name) dir = p.dataDir;
  }
  // A directory is created only when one was found; an unknown plugin gives "".
  if (!dir.empty()) hx_dir_create(dir);
  return dir;
}

std::string hx_plug_drop_dir() {
  std::string dir = hx_pl_main_path("plugin");
  hx_dir_create(dir);
  return dir;
}

std::string hx_plug_sdk_readme(std::string_view program_dir) {
  // Looks for sdk/README.md under the program directory and returns the path only when the file
  // exists.
  const std::string readme = hx_path_join(hx_path_join(program_dir, "sdk"), "README.md");
  return hx_file_exists(readme) ? readme : std::string();
}
