/*
 * Turns the running host's figures and settings into the texts, cards and form values every face
 * shows, and carries the settings page's and identity dialog's edits back into the configuration.
 * hx_ui_figures samples the link, configuration and plugin subsystems once, and the status, title,
 * tray and dashboard texts are all built from that one snapshot. The settings page reads g_cfg
 * through hx_ui_settings_form and writes it back through hx_ui_apply_settings, which also pushes
 * the log switches and log-file limits to the running writers before saving. Palette choice, the
 * nickname retry and the identity confirm each change configuration or log a line as they act.
 */
#include "ui/view_model.h"

#include <cstring>

#include "foundation/log.h"
#include "foundation/log_file.h"
#include "foundation/util.h"
#include "link/onebot.h"
#include "plugin/plugin.h"

namespace {

constexpr const char* kSource = "框架";
constexpr const char* kTag = "系统(↓)";

}  // namespace

// ---- Figures and texts ----

HxUiFigures hx_ui_figures(std::int64_t uptime) {
  HxUiFigures f;
  f.reverse = hx_ob_is_reverse();
  f.online = hx_ob_link_count();
  const std::vector<HxAccount> accounts = hx_cfg_accounts();
  f.accounts = static_cast<int>(accounts.size());
  // firstAccount stays empty without accounts, and hx_ui_title_text turns that into 未登录.
  if (!accounts.empty()) f.firstAccount = accounts.front().id;
  f.pluginsEnabled = hx_pl_count_enabled();
  f.pluginsLoaded = hx_pl_count();
  long long capacity = 0;
  hx_pl_pool_stats(&f.queued, &capacity);
  f.lanes = hx_pl_lanes_running();
  f.threadsSetting = hx_cfg_get(&HxCfg::pluginThreads);
  f.uptime = uptime;
  return f;
}

std::string hx_ui_status_text(const HxUiFigures& f) {
  std::string s;
  // The "线程" pair is queued tasks over running lanes, not over the setting: 3 waiting on 4 lanes
  // reads "线程 3/4".
  sb_printf(s, "%s   在线 %d   插件 %d/%d   线程 %lld/%d", f.reverse ? "反向" : "正向", f.online, f.pluginsEnabled,
            f.pluginsLoaded, f.queued, f.lanes);
  return s;
}

std::string hx_ui_title_text(const HxUiFigures& f) {
  return "Tolvex框架  （" + (f.firstAccount.empty() ? std::string("未登录") : f.firstAccount) + "）";
}

std::string hx_ui_tray_tip(const HxUiFigures& f) {
  std::string s;
  sb_printf(s, "Tolvex Ver %s\r\n账号数量：%d个\r\n应用数量：%d个\r\n框架运行：%s", HX_UI_VERSION, f.accounts,
            f.pluginsLoaded, hx_fmt_dur_dhm(f.uptime).c_str());
  return s;
}

std::string hx_ui_running_time(std::int64_t secs) {
  // Negative uptime counts as 0. Past a day, seconds are dropped: 90061 s gives 1 day, then 3661 s
  // left, so "1天01:01". Under a day, 3725 s gives "01:02:05".
  const auto s = static_cast<unsigned>(secs < 0 ? 0 : secs);
  std::string out;
  if (s >= 86400) {
    sb_printf(out, "%u天%02u:%02u", s / 86400, s % 86400 / 3600, s % 3600 / 60);
  } else {
    sb_printf(out, "%02u:%02u:%02u", s / 3600, s % 3600 / 60, s % 60);
  }
  return out;
}

std::array<HxDashCard, 4> hx_ui_dashboard(const HxUiFigures& f) {
  std::array<HxDashCard, 4> cards;
  std::string second;
  // 全部已连接 needs at least one account and live links covering all of them. With 0 accounts this
  // reads 部分离线.
  sb_printf(second, "/ %d · %s", f.accounts, f.accounts > 0 && f.online >= f.accounts ? "全部已连接" : "部分离线");
  // With exactly one account the caption names it as the current one; otherwise it counts online
  // accounts.
  cards[0] = {f.accounts == 1 ? "当前账号" : "在线账号", std::to_string(f.online), second};
  second.clear();
  // Disabled is loaded minus enabled: 5 loaded and 3 enabled gives "/ 5 · 2 个已停用".
  sb_printf(second, "/ %d · %d 个已停用", f.pluginsLoaded, f.pluginsLoaded - f.pluginsEnabled);
  cards[1] = {"插件", std::to_string(f.pluginsEnabled), second};
  second.clear();
  sb_printf(second, "%s · 线程 %d", f.queued > 0 ? "排队中" : "无积压", f.threadsSetting);
  cards[2] = {"任务队列", std::to_string(f.queued), second};
  // The second line reports the link mode.
  cards[3] = {"运行时长", hx_ui_running_time(f.uptime), f.reverse ? "反向模式" : "正向模式"};
  return cards;
}

bool hx_ui_close_asks(const std::optional<std::string>& no_exit_prompt) {
  // Only the first character is looked at: "0" or "0x" asks first, while "1" or "no" hides to the
  // tray without asking.
  return !no_exit_prompt || no_exit_prompt->empty() || (*no_exit_prompt)[0] == '0';
}

// ---- Palettes ----

// Window background, card, soft background, text, muted text, accent,
// pressed accent, lines, hover, danger.
const HxPalette PAL_PRESET[HX_PALETTES] = {
    {"晨雾蓝", 0xEEF2F7, 0xFFFFFF, 0xE4EBF4, 0x1F2A37, 0x6B7785, 0x3B82F6, 0x2563EB, 0xD9E1EC, 0xF3F7FC, 0xE5484D},
    {"琥珀灰", 0xF2F0EC, 0xFFFFFF, 0xE9E5DE, 0x2B2723, 0x7A736A, 0xD08A2E, 0xB37420, 0xDDD7CD, 0xF7F5F1, 0xD9483B},
    {"青瓷", 0xEAF3F1, 0xFFFFFF, 0xDCEBE7, 0x1D2B28, 0x66807A, 0x2E9C8A, 0x237F70, 0xCFE2DD, 0xF2F8F6, 0xE0564B},
    {"靛蓝", 0xECEEF8, 0xFFFFFF, 0xE0E4F4, 0x1E2235, 0x6A7090, 0x4F5BD5, 0x3E48B5, 0xD6DBEF, 0xF4F5FC, 0xE5484D},
    {"紫藤", 0xF1EDF7, 0xFFFFFF, 0xE8E0F3, 0x2A2135, 0x7B6E8C, 0x8B5CF6, 0x7445DB, 0xDFD5EC, 0xF7F3FB, 0xE5484D},
    {"藕荷粉", 0xF8EEF2, 0xFFFFFF, 0xF2E2E9, 0x35222A, 0x8C6F7B, 0xD9608C, 0xBE4A75, 0xEBD6DF, 0xFCF4F7, 0xD9483B},
    {"丹枫红", 0xF8EDEC, 0xFFFFFF, 0xF2E0DE, 0x352220, 0x8C6E6B, 0xD64545, 0xB83535, 0xEBD3D0, 0xFCF4F3, 0xB83535},
    {"蜜柑橙", 0xF9F0E8, 0xFFFFFF, 0xF3E4D6, 0x35271C, 0x8C7665, 0xEE7D22, 0xD16A14, 0xEBDACB, 0xFCF6F1, 0xD9483B},
    {"秋叶棕", 0xF3EEE9, 0xFFFFFF, 0xEAE1D8, 0x2E241C, 0x7D6D60, 0xA0673A, 0x86542D, 0xDFD2C6, 0xF8F4F0, 0xD9483B},
    {"松柏绿", 0xEDF4EE, 0xFFFFFF, 0xDFECE1, 0x1E2B20, 0x687F6B, 0x2F8F4E, 0x24753F, 0xD2E3D5, 0xF4F9F5, 0xE0564B},
    {"橄榄青", 0xF1F3EA, 0xFFFFFF, 0xE6EAD9, 0x272B1E, 0x767D66, 0x7E9235, 0x677829, 0xDCE1CB, 0xF7F8F2, 0xD9483B},
    {"湖光青", 0xEAF4F7, 0xFFFFFF, 0xDCEDF2, 0x1C2A2F, 0x647E86, 0x1F9BB8, 0x17829B, 0xCFE4EA, 0xF2F9FB, 0xE5484D},
    {"石板蓝", 0xEDF0F3, 0xFFFFFF, 0xE1E6EB, 0x222A33, 0x6C7782, 0x4A6A8A, 0x3B5773, 0xD6DDE4, 0xF5F7F9, 0xE5484D},
    {"暮山紫", 0xF0EEF4, 0xFFFFFF, 0xE5E1EC, 0x27232F, 0x766F82, 0x6B5B95, 0x58497C, 0xDBD5E3, 0xF6F4F8, 0xE5484D},
    {"酒红", 0xF5ECEE, 0xFFFFFF, 0xEDDDE1, 0x32202A, 0x86686F, 0x9B2C4A, 0x81223C, 0xE5CFD5, 0xFAF3F5, 0xC73C3C},
};

const HxPalette PAL_NEUTRAL = {"",       0xF0F0F0, 0xFFFFFF, 0xE8E8E8, 0x202020, 0x707070,
                               0x505050, 0x383838, 0xD8D8D8, 0xF6F6F6, 0xD04040};

// An out-of-range index gets the neutral colours here, whereas hx_palette_from_setting maps an
// out-of-range stored setting to preset 0 instead.
const HxPalette& hx_palette(int index) { return index >= 0 && index < HX_PALETTES ? PAL_PRESET[index] : PAL_NEUTRAL; }

int hx_palette_from_setting(int color) { return color >= 0 && color < HX_PALETTES ? color : 0; }

// r is expected in 0..HX_PALETTES-2. Values at or above current shift up by one, skipping it: with
// current 4, r 3 gives 3 and r 4 gives 5. With current 14, r 13 stays 13.
int hx_palette_random_pick(int current, int r) { return r >= current ? r + 1 : r; }

bool hx_ui_choose_palette(int index) {
  // The comparison uses the normalised setting, so a stored out-of-range colour counts as 0, and
  // choosing 0 then returns false without saving anything.
  if (index < 0 || index >= HX_PALETTES || index == hx_palette_from_setting(hx_cfg_get(&HxCfg::color))) return false;
  hx_cfg_set(&HxCfg::color, index);
  hx_cfg_save();
  hx_logf(HX_LOG_SYSTEM, kSource, kTag, "已切换皮肤：%s", PAL_PRESET[index].name);
  return true;
}

// ---- Settings page ----

const HxSwitchDef HX_UI_SWITCH_DEFS[HX_UI_SWITCHES] = {
    {"反向通信模式", &HxCfg::reverseMode},
    {"启动时自动登录", &HxCfg::autoLogin},
    {"快速登录", &HxCfg::quickLogin},
    {"启用消息缓存", &HxCfg::msgCache},
    {"私聊", &HxCfg::recvPrivate},
    {"群聊", &HxCfg::recvGroup},
    {"事件", &HxCfg::recvEvent},
    {"输出日志", &HxCfg::logDispatch},
    {"输出群聊", &HxCfg::logGroup},
    {"输出私聊", &HxCfg::logPrivate},
    {"输出事件", &HxCfg::logEvent},
    {"API 日志", &HxCfg::logApi},
    {"输出接收数据包", &HxCfg::logPackets},
    {"日志自动滚动", &HxCfg::logScroll},
    {"显示悬浮窗", &HxCfg::showFloat},
    {"显示仪表盘", &HxCfg::showDashboard},
    {"写日志文件", &HxCfg::logFileOn},
};

const HxNumberDef HX_UI_NUMBER_DEFS[HX_UI_NUMBERS] = {
    {"日志保留天数", &HxCfg::logKeepDays},      {"日志总上限MB", &HxCfg::logTotalMaxMb},
    {"每秒消息数", &HxCfg::sendPerSecond},      {"突发条数", &HxCfg::sendBurst},
    {"同会话间隔毫秒", &HxCfg::sendIntervalMs}, {"风控提示失败次数", &HxCfg::riskFails},
};

namespace {

// Appended to a label whose setting only takes effect at the next start.
constexpr const char* kRestartNote = "（重启生效）";
constexpr const char* kFieldNames[HX_UI_FIELDS] = {"日志上限", "反向端口", "Token", "插件处理线程数"};

std::string labelled(const char* name, bool restarts) { return std::string(name) + (restarts ? kRestartNote : ""); }

}  // namespace

bool hx_ui_switch_restarts(int i) {
  // Out-of-range indices answer false, just as the label functions answer "" for them.
  return i >= 0 && i < HX_UI_SWITCHES && hx_cfg_apply_rule(HX_UI_SWITCH_DEFS[i].field) == HxApply::restart;
}

bool hx_ui_number_restarts(int i) {
  return i >= 0 && i < HX_UI_NUMBERS && hx_cfg_apply_rule(HX_UI_NUMBER_DEFS[i].field) == HxApply::restart;
}

bool hx_ui_field_restarts(int field) {
  switch (field) {
    case HX_UI_FIELD_LOG_CAP:
      return hx_cfg_apply_rule(&HxCfg::logCap) == HxApply::restart;
    case HX_UI_FIELD_REVERSE_PORT:
      return hx_cfg_apply_rule(&HxCfg::reversePort) == HxApply::restart;
    case HX_UI_FIELD_TOKEN:
      return hx_cfg_apply_rule(&HxCfg::token) == HxApply::restart;
    case HX_UI_FIELD_THREADS:
      return hx_cfg_apply_rule(&HxCfg::pluginThreads) == HxApply::restart;
    default:
      return false;
  }
}

std::string hx_ui_switch_label(int i) {
  return i >= 0 && i < HX_UI_SWITCHES ? labelled(HX_UI_SWITCH_DEFS[i].label, hx_ui_switch_restarts(i)) : "";
}

std::string hx_ui_number_label(int i) {
  return i >= 0 && i < HX_UI_NUMBERS ? labelled(HX_UI_NUMBER_DEFS[i].label, hx_ui_number_restarts(i)) : "";
}

const char* hx_ui_field_name(int field) { return field >= 0 && field < HX_UI_FIELDS ? kFieldNames[field] : ""; }

// An unknown field gives an empty name and no restart note, so the label is "".
std::string hx_ui_field_label(int field) { return labelled(hx_ui_field_name(field), hx_ui_field_restarts(field)); }

HxSettingsForm hx_ui_settings_form() {
  HxSettingsForm f;
  f.logCap = std::to_string(hx_cfg_get(&HxCfg::logCap));
  f.reversePort = std::to_string(hx_cfg_get(&HxCfg::reversePort));
  // The token is text, so it is copied from g_cfg directly, while every other field is a number
  // turned into a string.
  f.token = g_cfg.token;
  f.threads = std::to_string(hx_cfg_get(&HxCfg::pluginThreads));
  for (int i = 0; i < HX_UI_SWITCHES; ++i) f.on[i] = hx_cfg_get(HX_UI_SWITCH_DEFS[i].field) != 0;
  for (int i = 0; i < HX_UI_NUMBERS; ++i) f.numbers[i] = std::to_string(hx_cfg_get(HX_UI_NUMBER_DEFS[i].field));
  return f;
}

bool hx_ui_apply_settings(const HxSettingsForm& form, void (*float_visible)(bool on)) {
  // Text that does not parse falls back to the current value, so bad input leaves the setting as
  // it was. Only the six numbers below also pass through hx_cfg_clamp.
  hx_cfg_set(&HxCfg::logCap, hx_to_int(form.logCap, hx_cfg_get(&HxCfg::logCap)));
  hx_cfg_set(&HxCfg::reversePort, hx_to_int(form.reversePort, hx_cfg_get(&HxCfg::reversePort)));
  hx_cfg_set(&HxCfg::pluginThreads, hx_to_int(form.threads, hx_cfg_get(&HxCfg::pluginThreads)));
  hx_copy_field(g_cfg.token, sizeof g_cfg.token, form.token);
  for (int i = 0; i < HX_UI_SWITCHES; ++i) hx_cfg_set(HX_UI_SWITCH_DEFS[i].field, form.on[i] ? 1 : 0);
  for (int i = 0; i < HX_UI_NUMBERS; ++i) {
    int HxCfg::*field = HX_UI_NUMBER_DEFS[i].field;
    // For example, "abc" keeps the current value, and a parsed value outside the settings file's
    // range is clamped to that range before it is set.
    hx_cfg_set(field, hx_cfg_clamp(field, hx_to_int(form.numbers[i], hx_cfg_get(field))));
  }
  // The switches were written into g_cfg above; these four are also copied into the log's live
  // filter, so group, private, event and API lines follow at once.
  hx_log_set_switch(HX_LOG_GROUP, hx_cfg_get(&HxCfg::logGroup));
  hx_log_set_switch(HX_LOG_PRIVATE, hx_cfg_get(&HxCfg::logPrivate));
  hx_log_set_switch(HX_LOG_EVENT, hx_cfg_get(&HxCfg::logEvent));
  hx_log_set_switch(HX_LOG_API, hx_cfg_get(&HxCfg::logApi));
  HxLogFileSettings limits;
  limits.keepDays = hx_cfg_get(&HxCfg::logKeepDays);
  limits.fileMaxMb = hx_cfg_get(&HxCfg::logFileMaxMb);
  limits.totalMaxMb = hx_cfg_get(&HxCfg::logTotalMaxMb);
  // The retention and size caps reach the running log-file writer now, not just the saved
  // settings.
  hx_logfile_set_limits(limits);
  // Called after the switches are set, so it sees the new 显示悬浮窗 value.
  if (float_visible) float_visible(hx_cfg_get(&HxCfg::showFloat) != 0);
  // Everything above has already taken effect even when saving fails; the result only reports
  // whether the save worked.
  return hx_cfg_save();
}

// ---- Nickname retry ----

bool HxNickRetry::tick(int accounts, const std::string& id, bool online, bool has_nickname, std::uint64_t now_ms,
                       void (*refresh)(std::string_view id)) {
  // Any of these conditions clears both the count and the gap, so after a reconnect the account
  // gets its three tries again.
  if (accounts != 1 || !online || has_nickname) {
    tries_ = 0;  // offline, or named: the next time starts afresh
    armed_ = false;
    return false;
  }
  // The first retry fires at once because armed_ is false; later ones wait kGapMs. With ticks
  // every second from t=0, retries happen at 0, 5000 and 10000 ms, then none until a reset.
  if (tries_ >= kMax || (armed_ && now_ms - last_ < kGapMs)) return false;
  ++tries_;
  last_ = now_ms;
  armed_ = true;
  hx_logf(HX_LOG_LOGIN, id.c_str(), "登录(↑)", "账号昵称为空，重试获取（第 %d/%d 次）…", tries_, kMax);
  // The try is counted and logged even when no refresh function is given.
  if (refresh) refresh(id);
  return true;
}

// ---- Identity dialog ----

HxIdentityForm hx_ui_identity_form(const HxAccount* editing) {
  // Adding starts from the local address and port 3001, with the QQ number and key left empty.
  if (!editing) return {"", "127.0.0.1", "3001", ""};
  return {editing->id, editing->ip, std::to_string(editing->port), editing->key};
}

std::optional<std::string> hx_ui_identity_confirm(const HxIdentityForm& form, std::string_view editing_id) {
  // The number is trimmed, then must be digits only: " 12345 " passes as "12345", while "12a" and
  // "-1" are refused.
  const std::string qq(hx_trim(form.qq));
  if (qq.empty()) return std::string("QQ号不能为空");
  for (char c : qq) {
    if (c < '0' || c > '9') return std::string("QQ号只能为数字");
  }
  HxAccount acc{};
  hx_copy_field(acc.id, sizeof acc.id, qq);
  hx_copy_field(acc.ip, sizeof acc.ip, form.ip.empty() ? std::string_view("127.0.0.1") : std::string_view(form.ip));
  const int port = hx_to_int(form.port, 0);
  acc.port = port > 0 ? port : 3001;
  hx_copy_field(acc.key, sizeof acc.key, form.key);
  // Saving happens before the old file is deleted, so a failed save leaves the account being
  // edited untouched.
  if (!hx_cfg_save_bot(&acc)) return std::string("保存失败，请检查 Bot 目录是否可写");
  // When an edit changes the number, the old file goes, so the account is not listed twice after
  // the rescan.
  if (!editing_id.empty() && editing_id != qq) hx_cfg_del_bot(editing_id);
  hx_cfg_scan_bots();
  if (!editing_id.empty()) {
    hx_logf(HX_LOG_SYSTEM, kSource, kTag, "已修改账号 %s 的配置", qq.c_str());
  } else {
    hx_logf(HX_LOG_SYSTEM, kSource, kTag, "已添加账号 %s（%s:%d）", qq.c_str(), acc.ip, acc.port);
  }
  return std::nullopt;
}
