// The account page's rules, shared by every face: the twelve columns of the
// account list and when they need rebuilding, the context menu and what its
// commands do, and the floating window's placement, texts and rotation.
//
// The user-interface thread calls these.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/cfg.h"

// ---- The account list ----
inline constexpr int HX_ACC_COLUMNS = 12;
struct HxAccColumn {
  const char* header;
  int width;
};
extern const HxAccColumn HX_ACC_COLUMN_DEFS[HX_ACC_COLUMNS];
inline constexpr int HX_ACC_ONLINE_COLUMN = 6;

// One account as the list shows it.
struct HxAccRow {
  std::string id;
  bool online = false;
  bool risk = false;           // the risk-control warning stands
  long long counters[4] = {};  // received, sent, friends, groups (negative: unknown)
  std::array<std::string, HX_ACC_COLUMNS> cells;
  std::string signature;  // hx_acc_signature
};
// The state column's texts: logged in, logged in with the risk-control
// warning standing, not logged in.
inline constexpr const char* HX_ACC_STATE_ONLINE = "登录成功";
inline constexpr const char* HX_ACC_STATE_RISK = "疑似风控";
inline constexpr const char* HX_ACC_STATE_OFFLINE = "未登录";
// The cell texts of an account in its state now; `now` is Unix seconds.
HxAccRow hx_acc_row(const HxAccount& a, bool online, std::int64_t login_time, const long long (&counters)[4],
                    std::int64_t now, bool risk = false);
// Every configured account as it is now.
std::vector<HxAccRow> hx_acc_rows(std::int64_t now);
// What a row depends on, but the time online: state, counters, nickname, and
// the account's number, address, port and token (an edited account must get
// a new row, or the menu would act on what the row still shows).
std::string hx_acc_signature(const HxAccount& a, bool online, const long long (&counters)[4], bool risk = false);
// The "在线" column: the time since login while online, else "—".
std::string hx_acc_online_text(bool online, std::int64_t login_time, std::int64_t now);

// The signatures of the last rebuild: a face rebuilds its rows only when
// `changed` says so, which keeps the selection and the scrolling.
class HxAccListSigs {
 public:
  // True (and the new signatures remembered) when the count or any
  // signature differs from the last time.
  bool changed(const std::vector<HxAccRow>& rows);
  void forget() { sigs_.clear(), count_ = -1; }

 private:
  std::vector<std::string> sigs_;
  int count_ = -1;
};

// ---- The account menu ----
enum HxAccMenuItem {
  HX_ACCM_REFRESH,
  HX_ACCM_ADD,
  HX_ACCM_EDIT,
  HX_ACCM_DELETE,
  HX_ACCM_SEP1,
  HX_ACCM_LOGIN,
  HX_ACCM_LOGOUT,
  HX_ACCM_SEP2,
  HX_ACCM_LOCATE,
  HX_ACCM_EXPORT,
  HX_ACCM_ITEMS
};
struct HxMenuEntry {
  std::string text;  // "" for a separator
  bool enabled = true;
};
// The items in order; those that need an account are greyed without one,
// "登出" also while the selected account is offline.
std::vector<HxMenuEntry> hx_acc_menu(const std::string& selected, bool selected_online);
inline constexpr const char* HX_ACC_PICK_FIRST = "请先在列表里选中一个账号";
inline constexpr const char* HX_ACC_DELETE_QUESTION = "确定删除该账号配置吗？此操作不可恢复。";

// Rescans the account files. In reverse mode the table holds the backends
// that are connected now; they stay.
void hx_acc_rescan();
// "刷新": rescan and log the count. Returns the count.
int hx_acc_refresh();
// "删除" after the question was answered yes: logs out first when online,
// deletes the file, rescans. False (and logged) when the file could not be
// deleted.
bool hx_acc_delete(const std::string& id);
// "登录" and "登出", each logged.
void hx_acc_login(const std::string& id);
void hx_acc_logout(const std::string& id);
// "导出配置": writes the account's file text (GBK JSON) to `path`; logs the
// success or the failure. False when the account is unknown or the write
// failed.
bool hx_acc_export(const std::string& id, const std::string& path);
// "QQ<id>.json", the export dialog's default name, and the account file's path.
std::string hx_acc_file_name(std::string_view id);
std::string hx_acc_file_path(std::string_view id);

// ---- The floating window ----
inline constexpr int HX_FLOAT_W = 268, HX_FLOAT_H = 60;
struct HxRect {
  int left = 0, top = 0, right = 0, bottom = 0;
};
// Where the window goes: the saved position when one was recorded, else the
// top right of the work area; then kept on the monitor containing its
// centre (`monitor_of` answers that monitor's rectangle for a point).
struct HxPoint {
  int x = 0, y = 0;
};
HxPoint hx_float_position(bool placed, HxPoint saved, const HxRect& work, HxRect (*monitor_of)(HxPoint centre));
// The shown account's index kept inside the table (0 with no accounts).
int hx_float_clamp_index(int index, int accounts);
// The next account after a rotation (every 60 s, with more than one).
int hx_float_next_index(int index, int accounts);

// What the floating window shows for one account.
struct HxFloatTexts {
  bool any = false;      // an account is shown
  std::string avatarQq;  // whose avatar
  std::string badge;     // the stand-in for a missing picture
  std::string name;      // nickname, "未设置昵称", or "未配置账号"
  std::string position;  // "2/3", empty with one account
  std::string state;     // "在线 1时2分5秒" or "离线"
  bool online = false;
  std::string received, sent;  // "收 N", "发 N"
  double ratio = 0;            // received share of received + sent, 0 when both are 0
};
HxFloatTexts hx_float_texts(int index, std::int64_t now);
