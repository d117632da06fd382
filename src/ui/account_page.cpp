/*
 * Builds the account page's data from the configured accounts and the link layer's live state.
 * hx_acc_rows reads each account's four counters, online flag, login time and risk flag, and
 * hx_acc_row turns them into twelve cells plus a signature. HxAccListSigs compares those
 * signatures to tell a face when to rebuild its list. The menu commands forward to the link layer
 * and the configuration and log each outcome. The floating-window helpers choose a position
 * clamped to a monitor, keep a rotating index inside the table and format one account's texts.
 */
#include "ui/account_page.h"

#include <algorithm>

#include "foundation/log.h"
#include "foundation/util.h"
#include "link/onebot.h"

namespace {

constexpr const char* kSource = "框架";
constexpr const char* kTag = "系统(↓)";
constexpr const char* kDash = "—";

// An empty C string becomes the dash; `text` must not be null.
std::string or_dash(const char* text) { return text[0] ? text : kDash; }

// A negative count means unknown: counted(-1, "人") gives "—", and counted(3, "人") gives "3人".
std::string counted(long long n, const char* unit) { return n < 0 ? kDash : std::to_string(n) + unit; }

}  // namespace

// The order must match the twelve cells filled by hx_acc_row; index 6, "在线", is
// HX_ACC_ONLINE_COLUMN.
const HxAccColumn HX_ACC_COLUMN_DEFS[HX_ACC_COLUMNS] = {{"账号", 92}, {"昵称", 96},   {"状态", 62}, {"等级", 46},
                                                        {"接收", 50}, {"发送", 50},   {"在线", 84}, {"好友", 48},
                                                        {"群组", 52}, {"监听IP", 92}, {"端口", 58}, {"Token", 140}};

// ---- The account list ----

std::string hx_acc_online_text(bool online, std::int64_t login_time, std::int64_t now) {
  // The login time only matters while online; hx_acc_rows passes 0 for an offline account.
  return online ? hx_fmt_dur(now - login_time) : kDash;
}

HxAccRow hx_acc_row(const HxAccount& a, bool online, std::int64_t login_time, const long long (&counters)[4],
                    std::int64_t now, bool risk) {
  HxAccRow r;
  r.id = a.id;
  r.online = online;
  // The risk flag counts only while online, so an offline account always shows the offline state.
  r.risk = online && risk;
  std::copy(std::begin(counters), std::end(counters), r.counters);
  // The level cell always shows the dash. The received and sent cells print the raw counters,
  // while friends and groups go through counted.
  r.cells = {a.id,
             or_dash(a.nickname),
             online ? (r.risk ? HX_ACC_STATE_RISK : HX_ACC_STATE_ONLINE) : HX_ACC_STATE_OFFLINE,
             kDash,
             std::to_string(counters[0]),
             std::to_string(counters[1]),
             hx_acc_online_text(online, login_time, now),
             counted(counters[2], "人"),
             counted(counters[3], "个"),
             or_dash(a.ip),
             std::to_string(a.port),
             or_dash(a.key)};
  // The time online is left out of the signature, so the ticking duration alone never marks the
  // list changed.
  r.signature = hx_acc_signature(a, online, counters, r.risk);
  return r;
}

std::vector<HxAccRow> hx_acc_rows(std::int64_t now) {
  std::vector<HxAccRow> rows;
  for (const HxAccount& a : hx_cfg_accounts()) {
    long long counters[4];
    for (int k = 0; k < 4; ++k) counters[k] = hx_ob_stat_get(a.id, k);
    const bool online = hx_ob_online(a.id);
    rows.push_back(hx_acc_row(a, online, online ? hx_ob_login_time(a.id) : 0, counters, now, hx_ob_risk(a.id)));
  }
  return rows;
}

std::string hx_acc_signature(const HxAccount& a, bool online, const long long (&counters)[4], bool risk) {
  std::string s;
  // The state word comes first, with the risk mark appended, followed by the four counters and the
  // account's fields, separated by "|".
  sb_printf(s, "%s%s|%lld|%lld|%lld|%lld|%s|%s|%s|%d|%s", online ? "在线" : "离线", risk ? "风控" : "", counters[0],
            counters[1], counters[2], counters[3], a.nickname, a.id, a.ip, a.port, a.key);
  return s;
}

bool HxAccListSigs::changed(const std::vector<HxAccRow>& rows) {
  std::vector<std::string> sigs;
  sigs.reserve(rows.size());
  for (const HxAccRow& r : rows) sigs.push_back(r.signature);
  // The count starts at -1, so the first call after construction or forget reports a change even
  // for zero rows.
  if (static_cast<int>(rows.size()) == count_ && sigs == sigs_) return false;
  sigs_ = std::move(sigs);
  count_ = static_cast<int>(rows.size());
  return true;
}

// ---- The account menu ----

std::vector<HxMenuEntry> hx_acc_menu(const std::string& selected, bool selected_online) {
  // An empty id means nothing is selected. Entries with empty text are separators, and "登出" also
  // needs the selected account online.
  const bool any = !selected.empty();
  return {{"刷新", true},
          {"添加身份", true},
          {"修改", any},
          {"删除", any},
          {"", true},
          {"登录", any},
          {"登出", any && selected_online},
          {"", true},
          {"打开文件位置", true},
          {"导出配置", any}};
}

void hx_acc_rescan() {
  // In reverse mode the files are ignored and the table belongs to the
  // connected backends; the scan logs the ignored files and keeps them.
  hx_cfg_scan_bots();
}

int hx_acc_refresh() {
  hx_acc_rescan();
  const int n = static_cast<int>(hx_cfg_accounts().size());
  hx_logf(HX_LOG_SYSTEM, kSource, kTag, "已刷新账号列表，共 %d 个账号", n);
  return n;
}

bool hx_acc_delete(const std::string& id) {
  // An online account is logged out before its configuration is removed.
  if (hx_ob_online(id)) {
    hx_ob_logout(id);
    hx_logf(HX_LOG_SYSTEM, kSource, kTag, "删除账号 %s 前已断开 ws 连接", id.c_str());
  }
  const std::string file = hx_acc_file_path(id);
  // Failure is reported only when deleting the configuration failed and the file still exists; a
  // file that is already gone counts as deleted.
  if (!hx_cfg_del_bot(id) && hx_file_exists(file)) {
    hx_logf(HX_LOG_ERROR, kSource, "错误(↓)", "删除账号 %s 的配置失败：%s 删不掉", id.c_str(), hx_path_show(file));
    return false;
  }
  hx_acc_rescan();
  hx_logf(HX_LOG_SYSTEM, kSource, kTag, "已删除账号 %s 的配置", id.c_str());
  return true;
}

void hx_acc_login(const std::string& id) {
  hx_ob_login(id);
  hx_logf(HX_LOG_SYSTEM, kSource, kTag, "已对账号 %s 发起登录（建立 ws 连接）", id.c_str());
}

void hx_acc_logout(const std::string& id) {
  hx_ob_logout(id);
  hx_logf(HX_LOG_SYSTEM, kSource, kTag, "已对账号 %s 执行登出（关闭 ws 连接）", id.c_str());
}

bool hx_acc_export(const std::string& id, const std::string& path) {
  const std::optional<HxAccount> a = hx_cfg_account(id);
  // A failure has an unknown account or an empty or unwritable text; the logged reason only checks
  // whether the account was found.
  std::optional<std::string> text = a ? hx_bot_to_json_gbk(&*a) : std::nullopt;
  if (!text || !hx_write_file(path, *text)) {
    hx_logf(HX_LOG_ERROR, kSource, "错误(↓)", "导出账号 %s 配置到 %s 失败（%s）", id.c_str(), hx_path_show(path),
            a ? "写不进去" : "账号不存在");
    return false;
  }
  hx_logf(HX_LOG_SYSTEM, kSource, kTag, "已导出账号 %s 配置到 %s", id.c_str(), hx_path_show(path));
  return true;
}

std::string hx_acc_file_name(std::string_view id) { return "QQ" + std::string(id) + ".json"; }

std::string hx_acc_file_path(std::string_view id) { return hx_cfg_bot_dir() + hx_acc_file_name(id); }

// ---- The floating window ----

HxPoint hx_float_position(bool placed, HxPoint saved, const HxRect& work, HxRect (*monitor_of)(HxPoint centre)) {
  HxPoint p = saved;
  if (!placed) {
    // For a 0..1920 work area, x = 1920 - 292 = 1628; an area narrower than 292 puts the window at
    // left + 4. An area taller than 83 puts it 24 below the top, else at bottom - 60, but not
    // above the top.
    p.x = work.right - work.left >= 292 ? work.right - 292 : work.left + 4;
    p.y = work.bottom - work.top > 83 ? work.top + 24 : std::max(work.top, work.bottom - HX_FLOAT_H);
  }
  // The monitor is looked up by the window's centre: p = (1628, 24) asks for (1762, 54). Without
  // monitor_of, the work area is used.
  const HxRect m = monitor_of ? monitor_of({p.x + HX_FLOAT_W / 2, p.y + HX_FLOAT_H / 2}) : work;
  // The left bound is applied last, so on a monitor narrower than HX_FLOAT_W the window sits at
  // its left edge.
  p.x = std::max(std::min(p.x, m.right - HX_FLOAT_W), m.left);
  p.y = std::max(std::min(p.y, m.bottom - HX_FLOAT_H), m.top);
  return p;
}

int hx_float_clamp_index(int index, int accounts) {
  // clamp(5, 3) gives 2, clamp(-1, 3) gives 0, and any index with no accounts gives 0.
  if (accounts <= 0 || index < 0) return 0;
  return index < accounts ? index : accounts - 1;
}

int hx_float_next_index(int index, int accounts) {
  if (accounts <= 1) return 0;
  // next(2, 3) gives 0; next(7, 3) clamps to 2 first and also gives 0.
  return (hx_float_clamp_index(index, accounts) + 1) % accounts;
}

HxFloatTexts hx_float_texts(int index, std::int64_t now) {
  HxFloatTexts t;
  const std::vector<HxAccount> accounts = hx_cfg_accounts();
  if (accounts.empty()) {
    t.name = "未配置账号";
    return t;
  }
  const int n = static_cast<int>(accounts.size());
  const HxAccount& a = accounts[static_cast<std::size_t>(hx_float_clamp_index(index, n))];
  t.any = true;
  t.avatarQq = a.id;
  const std::string_view id(a.id);
  // The badge is the last two characters: "12345" gives "45", and an id of two or fewer characters
  // is used whole.
  t.badge = std::string(id.substr(id.size() > 2 ? id.size() - 2 : 0));
  t.name = a.nickname[0] ? a.nickname : "未设置昵称";
  if (n > 1) t.position = std::to_string(hx_float_clamp_index(index, n) + 1) + "/" + std::to_string(n);
  t.online = hx_ob_online(a.id);
  t.state = t.online ? "在线 " + hx_fmt_dur(now - hx_ob_login_time(a.id)) : "离线";
  const long long received = hx_ob_stat_get(a.id, 0), sent = hx_ob_stat_get(a.id, 1);
  t.received = "收 " + std::to_string(received);
  t.sent = "发 " + std::to_string(sent);
  // Three received and one sent give 0.75; with both at zero the ratio stays 0, so there is no
  // division by zero.
  if (received + sent > 0) t.ratio = static_cast<double>(received) / static_cast<double>(received + sent);
  return t;
}
