/*
 * Holds the host's settings and its account table. A table of keys with member pointers into HxCfg
 * drives hx_cfg_load, which reads each key from the INI file into g_cfg and clamps it. The same
 * table drives hx_cfg_save, which writes every key back. Both go through the backup code, so a
 * damaged file is restored and each replaced file is kept. Account files are parsed from JSON into
 * a private table and swapped into g_cfg.accounts under hx_cfg_accounts_lock(), the lock each
 * run-time account call takes.
 */
#include "config/cfg.h"

#include <cjson/cJSON.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>

#include "config/backup.h"
#include "foundation/json.h"
#include "foundation/log.h"
#include "foundation/util.h"

// Its account table is filled under hx_cfg_accounts_lock() by the scan and by the run-time calls
// at the end.
HxCfg g_cfg;
// It keeps the parsed INI between load and save, so hx_cfg_save writes into the same sections that
// were read.
HxIni g_ini;

namespace {

// A flag is read by hx_to_bool and written back as 真 or 假; an integer is written in decimal.
enum class Kind { integer, flag, text };

// The helpers below set exactly one of num and text, so a lookup by either pointer can compare
// fields directly, because the other kind's null member never equals a real field. def is unused
// for text keys, which default to empty.
struct CfgKey {
  const char* key;
  Kind kind;
  int HxCfg::*num;
  char (HxCfg::*text)[HX_CFG_TEXT];
  int def;
  HxApply apply;  // when a change takes effect
};

constexpr HxApply kNow = HxApply::at_once;
constexpr HxApply kStart = HxApply::restart;
constexpr CfgKey num(const char* key, int HxCfg::*field, int def, HxApply apply = kNow) {
  return {key, Kind::integer, field, nullptr, def, apply};
}
constexpr CfgKey flag(const char* key, int HxCfg::*field, int def, HxApply apply = kNow) {
  return {key, Kind::flag, field, nullptr, def, apply};
}
constexpr CfgKey text(const char* key, char (HxCfg::*field)[HX_CFG_TEXT], HxApply apply = kNow) {
  return {key, Kind::text, nullptr, field, 0, apply};
}

// Every setting with its default, in the order hx_cfg_save writes new keys,
// and when a change of it takes effect: at once (read where it is used, or
// applied by whoever changed it), or at the next start (kStart: read once
// while the host starts). The faces label the kStart ones "（重启生效）".
const CfgKey kKeys[] = {
    num("悬浮窗左边", &HxCfg::floatLeft, 1545),
    num("悬浮窗顶边", &HxCfg::floatTop, 142),
    num("悬浮窗位置已记录", &HxCfg::floatPlaced, 0),
    num("插件线程数", &HxCfg::pluginThreads, 24, kStart),
    num("日志数量上限", &HxCfg::logCap, 1000, kStart),
    num("反向端口", &HxCfg::reversePort, HX_DEFAULT_REVERSE_PORT, kStart),
    num("颜色", &HxCfg::color, 0),
    flag("自动登录", &HxCfg::autoLogin, 1),
    flag("快速登录", &HxCfg::quickLogin, 1),
    flag("显示悬浮窗", &HxCfg::showFloat, 1),
    flag("显示仪表盘", &HxCfg::showDashboard, 1),
    text("公告", &HxCfg::notice),
    flag("日志滚动", &HxCfg::logScroll, 1),
    flag("开启反向通信模式", &HxCfg::reverseMode, 0, kStart),
    text("标题内容", &HxCfg::title),
    flag("编码_C模式", &HxCfg::encC, 1),
    flag("编码_L模式", &HxCfg::encL, 0),
    flag("输出私聊日志", &HxCfg::logPrivate, 0),
    flag("接收私聊消息", &HxCfg::recvPrivate, 1),
    flag("接收群聊消息", &HxCfg::recvGroup, 1),
    flag("接收事件消息", &HxCfg::recvEvent, 1),
    flag("接收自身消息", &HxCfg::recvSelf, 1),
    flag("输出接收数据包", &HxCfg::logPackets, 0),
    flag("启时直接最小化", &HxCfg::startMinimized, 0),
    flag("悬浮窗", &HxCfg::floatWindow, 1),
    num("心跳", &HxCfg::heartbeat, 600),
    text("钥匙", &HxCfg::token, kStart),
    flag("输出日志", &HxCfg::logDispatch, 1),
    flag("输出API日志", &HxCfg::logApi, 0),
    flag("输出群聊日志", &HxCfg::logGroup, 1),
    flag("输出事件日志", &HxCfg::logEvent, 1),
    flag("拉格朗日解码", &HxCfg::lgrDecode, 0),
    flag("输出调试日志", &HxCfg::logDebug, 0, kStart),
    flag("启用消息缓存", &HxCfg::msgCache, 1),
};
// Changing the key list without changing HX_CFG_KEYS stops the build.
static_assert(sizeof kKeys / sizeof kKeys[0] == HX_CFG_KEYS);

// Section "日志文件", with the limits each number is held to.
const CfgKey kLogFileKeys[] = {
    flag("启用", &HxCfg::logFileOn, 1, kStart),
    num("保留天数", &HxCfg::logKeepDays, 14),
    num("单文件上限MB", &HxCfg::logFileMaxMb, 64),
    num("总上限MB", &HxCfg::logTotalMaxMb, 1024),
};
const CfgKey kSendLimitKeys[] = {
    num("每秒消息数", &HxCfg::sendPerSecond, 0),
    num("突发条数", &HxCfg::sendBurst, 5),
    num("同会话间隔毫秒", &HxCfg::sendIntervalMs, 0),
    num("最长等待秒", &HxCfg::sendMaxWaitS, 10),
};
const CfgKey kRiskKeys[] = {
    num("连续失败次数", &HxCfg::riskFails, 5),
    num("时间窗口分钟", &HxCfg::riskWindowMinutes, 10),
};
struct CfgRange {
  int HxCfg::*field;
  int lo, hi;
};
// Ranges are applied after load and by hx_cfg_clamp, and a value outside is pulled to the nearer
// end: a keep-days of 0 becomes 1, and 5000 becomes 3650. Fields not listed here are not limited.
const CfgRange kRanges[] = {
    {&HxCfg::logKeepDays, 1, 3650},   {&HxCfg::logFileMaxMb, 1, 4096}, {&HxCfg::logTotalMaxMb, 1, 1024 * 1024},
    {&HxCfg::sendPerSecond, 0, 1000}, {&HxCfg::sendBurst, 1, 1000},    {&HxCfg::sendIntervalMs, 0, 600000},
    {&HxCfg::sendMaxWaitS, 1, 300},   {&HxCfg::riskFails, 1, 1000},    {&HxCfg::riskWindowMinutes, 1, 1440},
};

struct CfgSection {
  const char* name;
  const CfgKey* keys;
  std::size_t count;
};
// Load and save walk the sections in this order, with the main section's keys first.
const CfgSection kSections[] = {
    {HX_CFG_SECTION, kKeys, sizeof kKeys / sizeof kKeys[0]},
    {HX_CFG_LOGFILE_SECTION, kLogFileKeys, sizeof kLogFileKeys / sizeof kLogFileKeys[0]},
    {HX_CFG_SENDLIMIT_SECTION, kSendLimitKeys, sizeof kSendLimitKeys / sizeof kSendLimitKeys[0]},
    {HX_CFG_RISK_SECTION, kRiskKeys, sizeof kRiskKeys / sizeof kRiskKeys[0]},
};

constexpr int kLaneDefault = 24;
constexpr int kLegacyLaneCount = 10;  // older versions stored 10 as their default; it means the default now

inline bool valid_port(long long p) { return p >= 1 && p <= 65535; }

const std::string kMain = std::string("main") + HX_SEP + "data" + HX_SEP;

// An account id becomes part of a file name: only a plain name is accepted.
bool plain_id(std::string_view id) {
  // Separators, a colon and ".." are rejected, so "12345" passes while "../x" and "C:x" do not.
  // This keeps bot_file inside the Bot directory.
  return !id.empty() && id.find_first_of("/\\:") == std::string_view::npos && id.find("..") == std::string_view::npos;
}

std::string bot_file(std::string_view id) { return hx_cfg_bot_dir() + "QQ" + std::string(id) + ".json"; }

const char* json_text(const cJSON* obj, const char* key) {
  const cJSON* v = cJSON_GetObjectItemCaseSensitive(obj, key);
  // The result is null for a missing key and for a value that is not a string.
  return cJSON_IsString(v) && v->valuestring ? v->valuestring : nullptr;
}

// The port of an account file: a decimal string or a JSON number; 0 when
// absent; -1 when present but not a port.
long long json_port(const cJSON* obj) {
  const cJSON* v = cJSON_GetObjectItemCaseSensitive(obj, "监听端口");
  // A string goes through hx_to_i64 with 0 as its fallback. A number must be whole and within port
  // range: 8080 gives 8080, while 8080.5, 70000 and a numeric 0 all give -1.
  if (cJSON_IsString(v) && v->valuestring) return hx_to_i64(v->valuestring, 0);
  if (cJSON_IsNumber(v)) {
    double d = v->valuedouble;
    return d >= 1 && d <= 65535 && d == static_cast<double>(static_cast<long long>(d)) ? static_cast<long long>(d) : -1;
  }
  return 0;
}

// Where JSON text stops parsing: "第 L 行第 C 个字符" (characters counted
// in UTF-8), or "" when it parses.
std::string json_error_where(const std::string& text) {
  const char* end = nullptr;
  // The text is parsed again only to get the stop position that cJSON_ParseWithLengthOpts reports
  // through end.
  HxJson root(cJSON_ParseWithLengthOpts(text.c_str(), text.size(), &end, 0));
  if (root) return {};
  const std::size_t at = end && end >= text.c_str() ? std::min<std::size_t>(end - text.c_str(), text.size()) : 0;
  int line = 1, column = 1;
  for (std::size_t i = 0; i < at; ++i) {
    if (text[i] == '\n') {
      ++line;
      column = 1;
    } else if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) {
      ++column;
    }
  }
  std::string where;
  sb_printf(where, "第 %d 行第 %d 个字符", line, column);
  return where;
}

// Reads an account file; a file that does not parse is left as it is, with
// one line that says where it stops parsing (the account is skipped).
bool read_account(const std::string& path, std::string_view id, HxAccount& acc) {
  std::string raw;
  const HxConfigRead got = hx_backup_read_config(path, raw);
  // An absent file, or one the backup code found damaged or unreadable, skips the account without
  // a line from here.
  if (got != HxConfigRead::read && got != HxConfigRead::restored) return false;
  std::optional<HxAccount> parsed = hx_cfg_parse_account(raw, id);
  if (!parsed) {
    const std::optional<std::string> text = hx_auto_to_utf8(raw);
    const std::string where = text ? json_error_where(*text) : std::string();
    // The message picks one of three causes: text not convertible to UTF-8, text that parses but
    // is no object (empty where), or a parse error at where.
    hx_logf(HX_LOG_ERROR, "框架", "错误(↓)", "账号文件 %s %s，该账号本次未载入（文件保持原样，改好后重新扫描账号即可）",
            hx_path_show(path),
            !text           ? "既不是 UTF-8 也不是 GBK 文本"
            : where.empty() ? "不是一个 JSON 对象"
                            : ("有错误（" + where + "）").c_str());
    return false;
  }
  acc = *parsed;
  return true;
}

// Set when the settings file could not be read or did not parse at start:
// it stays as the user left it, and nothing writes over it.
bool g_iniKept = false;

}  // namespace

std::optional<HxAccount> hx_cfg_parse_account(std::string_view raw, std::string_view id) {
  std::optional<std::string> text = hx_auto_to_utf8(raw);
  if (!text) return std::nullopt;
  HxJson root(cJSON_Parse(text->c_str()));
  if (!root || !cJSON_IsObject(root.get())) return std::nullopt;
  HxAccount acc;
  // Zeroing first leaves unset fields as empty strings with port 0. The id comes from the file
  // name, not the content.
  std::memset(&acc, 0, sizeof acc);
  hx_copy_field(acc.id, sizeof acc.id, id);
  if (const char* s = json_text(root.get(), "昵称")) hx_copy_field(acc.nickname, sizeof acc.nickname, s);
  if (const char* s = json_text(root.get(), "监听IP")) hx_copy_field(acc.ip, sizeof acc.ip, s);
  if (const char* s = json_text(root.get(), "钥匙")) hx_copy_field(acc.key, sizeof acc.key, s);
  long long port = json_port(root.get());
  // Port 0 means none was given and passes silently; any other out-of-range value is logged and
  // dropped.
  if (port != 0 && !valid_port(port)) {
    // Cutting it to 16 bits would connect somewhere the user never asked for.
    hx_logf(HX_LOG_ERROR, "框架", "错误(↓)", "账号 %s 的监听端口无效（应为 1–65535），该账号没有可用的地址", acc.id);
    port = 0;
  }
  acc.port = static_cast<std::int32_t>(port);
  return acc;
}

const std::string& hx_root() { return hx_data_dir(); }

std::string hx_cfg_data_dir() { return hx_path_join(hx_root(), kMain); }

std::string hx_cfg_bot_dir() { return hx_cfg_data_dir() + "Bot" + HX_SEP; }

std::string hx_cfg_ini_path() { return hx_cfg_data_dir() + "框架设置.ini"; }

void hx_cfg_load() {
  // The accounts are cleared too. In reverse mode the scan at the end returns early, leaving the
  // table empty for connecting backends to fill.
  std::memset(&g_cfg, 0, sizeof g_cfg);
  g_ini.path = hx_cfg_ini_path();
  g_ini.sections.clear();
  g_iniKept = false;
  std::string raw;
  switch (hx_backup_read_config(g_ini.path, raw)) {
    case HxConfigRead::read:
    case HxConfigRead::restored: {
      // A restored file comes back as its backup's bytes, so it is parsed just like one read
      // intact.
      if (!hx_ini_parse(g_ini, raw)) {
        g_iniKept = true;
        hx_logf(HX_LOG_ERROR, "框架", "错误(↓)",
                "设置文件 %s 不是 UTF-8 或 GBK 文本（可能是 UTF-16），本次使用默认设置；文件保持原样，本次运行不写回"
                "（请另存为 UTF-8 或 ANSI 后重启）",
                hx_path_show(g_ini.path));
      }
      break;
    }
    case HxConfigRead::unreadable:
      g_iniKept = true;  // its line said why
      break;
    // With no file or an unrepaired one, defaults apply and g_iniKept stays false, so the next
    // save writes a fresh file.
    case HxConfigRead::absent:
    case HxConfigRead::damaged:
      break;
  }
  for (const CfgSection& section : kSections) {
    for (std::size_t i = 0; i < section.count; ++i) {
      const CfgKey& k = section.keys[i];
      // A missing key reads as empty, and the key's default is passed for hx_to_int or hx_to_bool
      // to fall back on. Text keys are copied as they are.
      const std::string_view value = hx_ini_get(g_ini, section.name, k.key, "");
      switch (k.kind) {
        case Kind::integer:
          g_cfg.*k.num = hx_to_int(value, k.def);
          break;
        case Kind::flag:
          g_cfg.*k.num = hx_to_bool(value, k.def);
          break;
        case Kind::text:
          hx_copy_field(g_cfg.*k.text, HX_CFG_TEXT, value);
          break;
      }
    }
  }
  for (const CfgRange& r : kRanges) {
    g_cfg.*r.field = g_cfg.*r.field < r.lo ? r.lo : g_cfg.*r.field > r.hi ? r.hi : g_cfg.*r.field;
  }
  std::string_view lanes = hx_ini_get(g_ini, HX_CFG_SECTION, "插件线程数", "");
  if (lanes.empty() || g_cfg.pluginThreads == kLegacyLaneCount) g_cfg.pluginThreads = kLaneDefault;
  // The reverse port is not in kRanges: an invalid one is replaced by the default with a log line
  // rather than clamped.
  if (!valid_port(g_cfg.reversePort)) {
    hx_logf(HX_LOG_ERROR, "框架", "错误(↓)", "反向端口 %d 无效（应为 1–65535），改用默认端口 %d", g_cfg.reversePort,
            HX_DEFAULT_REVERSE_PORT);
    g_cfg.reversePort = HX_DEFAULT_REVERSE_PORT;
  }
  // The scan comes last because it reads reverseMode, which must already be loaded.
  hx_cfg_scan_bots();
}

HxApply hx_cfg_apply_rule(int HxCfg::*field) {
  for (const CfgSection& section : kSections) {
    for (std::size_t i = 0; i < section.count; ++i) {
      // Text keys have a null num, so they never match here. A field absent from every section
      // gets at_once.
      if (section.keys[i].num == field) return section.keys[i].apply;
    }
  }
  return HxApply::at_once;
}

HxApply hx_cfg_apply_rule(char (HxCfg::*field)[HX_CFG_TEXT]) {
  for (const CfgSection& section : kSections) {
    for (std::size_t i = 0; i < section.count; ++i) {
      // The same search by text member: integer and flag keys have a null text, so only text keys
      // can match.
      if (section.keys[i].text == field) return section.keys[i].apply;
    }
  }
  return HxApply::at_once;
}

int hx_cfg_clamp(int HxCfg::*field, int value) {
  for (const CfgRange& r : kRanges)
    if (r.field == field) return value < r.lo ? r.lo : value > r.hi ? r.hi : value;
  return value;
}

bool hx_cfg_save() {
  if (g_ini.path.empty()) g_ini.path = hx_cfg_ini_path();
  // A file left alone at load is never overwritten. told lets only the first refused save log,
  // even when saves race on different threads.
  if (g_iniKept) {
    static std::atomic<bool> told{false};
    if (!told.exchange(true)) {
      hx_logf(HX_LOG_ERROR, "框架", "错误(↓)",
              "设置未保存：%s 启动时无法读取或有错误，保持原样；本次的设置改动只在运行中有效",
              hx_path_show(g_ini.path));
    }
    return false;
  }
  hx_dir_create(hx_cfg_data_dir());
  int unstored = 0;
  for (const CfgSection& section : kSections) {
    for (std::size_t i = 0; i < section.count; ++i) {
      const CfgKey& k = section.keys[i];
      std::string value;
      switch (k.kind) {
        case Kind::integer:
          value = std::to_string(g_cfg.*k.num);
          break;
        case Kind::flag:
          value = g_cfg.*k.num ? "真" : "假";
          break;
        case Kind::text:
          value = g_cfg.*k.text;
          break;
      }
      // Each key that hx_ini_set refuses is counted, and the remaining keys are still set.
      if (!hx_ini_set(g_ini, section.name, k.key, value)) ++unstored;
    }
  }
  // What could be stored is written all the same; the caller learns the rest was not.
  bool saved;
  {
    // The backup and the write share one hold of the lock, so hx_backup_read_config never sees the
    // file between the two. A failed backup is logged by hx_backup_keep and does not stop the
    // write.
    std::lock_guard lock(hx_backup_save_lock());
    hx_backup_keep(g_ini.path);
    saved = hx_ini_save(g_ini);
  }
  if (unstored > 0) {
    hx_logf(HX_LOG_ERROR, "框架", "错误(↓)", "配置保存不完整：%d 项设置无法写入 %s（分节或键的数量已达上限）", unstored,
            hx_path_show(g_ini.path));
  }
  // The result is true only when the file was written with every key in it.
  return saved && unstored == 0;
}

void hx_cfg_scan_bots() {
  std::string dir = hx_cfg_bot_dir();
  hx_dir_create(dir);
  // Read into a table of our own: the links read the live one meanwhile.
  std::vector<HxAccount> found(HX_MAX_ACCOUNTS);
  int count = 0;
  for (const HxDirEntry& e : hx_list_dir(dir)) {
    if (count >= HX_MAX_ACCOUNTS) break;
    if (e.isDir || !hx_ends_with_ci(e.name, ".json")) continue;
    std::string_view id = std::string_view(e.name).substr(0, e.name.size() - 5);
    // ".json" and a leading QQ are stripped in either case, so "qq12345.JSON" gives the id
    // "12345".
    if (id.size() >= 2 && hx_icmp(id.substr(0, 2), "QQ") == 0) id.remove_prefix(2);
    // A failed read leaves found[count] as it was, for the next file to overwrite.
    if (read_account(dir + e.name, id, found[count])) ++count;
  }
  if (g_cfg.reverseMode) {
    // The table belongs to the backends that connected: a rescan keeps them.
    if (count > 0) {
      hx_logf(HX_LOG_SYSTEM, "框架", "系统(↓)",
              "反向模式：忽略 main\\data\\Bot\\QQ*.json 共 %d 条（账号列表将由后端接入动态填充，不写盘）", count);
    }
    return;
  }
  std::lock_guard lock(hx_cfg_accounts_lock());
  // Zeroing the whole table first means slots past the new count hold no stale account.
  std::memset(g_cfg.accounts, 0, sizeof g_cfg.accounts);
  std::memcpy(g_cfg.accounts, found.data(), sizeof(HxAccount) * static_cast<std::size_t>(count));
  g_cfg.accountCount = count;
}

HxAccount* hx_cfg_bot(std::string_view id) {
  for (int i = 0; i < g_cfg.accountCount; ++i) {
    // The pointer is into the live table; the run-time calls below hold hx_cfg_accounts_lock()
    // while using it.
    if (id == g_cfg.accounts[i].id) return &g_cfg.accounts[i];
  }
  return nullptr;
}

std::optional<std::string> hx_bot_to_json_gbk(const HxAccount* acc) {
  HxJson root(cJSON_CreateObject());
  if (!root) return std::nullopt;
  // A null account gives an object of empty strings and port "0". The port is stored as a string,
  // which json_port also accepts.
  std::string port = std::to_string(acc ? acc->port : 0);
  bool ok = cJSON_AddStringToObject(root.get(), "昵称", acc ? acc->nickname : "") &&
            cJSON_AddStringToObject(root.get(), "监听IP", acc ? acc->ip : "") &&
            cJSON_AddStringToObject(root.get(), "监听端口", port.c_str()) &&
            cJSON_AddStringToObject(root.get(), "钥匙", acc ? acc->key : "");
  if (!ok) return std::nullopt;
  HxJsonText printed(cJSON_PrintUnformatted(root.get()));
  if (!printed) return std::nullopt;
  return hx_utf8_to_gbk(printed.get());
}

bool hx_cfg_save_bot(const HxAccount* acc) {
  // plain_id is checked before the id ever reaches a path.
  if (!acc || !plain_id(acc->id)) return false;
  std::optional<std::string> text = hx_bot_to_json_gbk(acc);
  if (!text) return false;
  hx_dir_create(hx_cfg_bot_dir());
  std::lock_guard lock(hx_backup_save_lock());
  // The old file is kept among the backups under the same lock the read check takes.
  hx_backup_keep(bot_file(acc->id));
  return hx_write_file(bot_file(acc->id), *text);
}

// The file is deleted without a backup, and a rejected id returns false without touching the disk.
bool hx_cfg_del_bot(std::string_view id) { return plain_id(id) && hx_remove_file(bot_file(id)); }

// ---- the account table at run time ----

std::mutex& hx_cfg_accounts_lock() {
  // The mutex is function-local, so it exists by the first account call whatever the start-up
  // order.
  static std::mutex mu;
  return mu;
}

std::optional<HxAccount> hx_cfg_account(std::string_view id) {
  std::lock_guard lock(hx_cfg_accounts_lock());
  // A copy is returned, so the caller holds nothing into the table once the lock is released.
  if (const HxAccount* a = hx_cfg_bot(id)) return *a;
  return std::nullopt;
}

std::vector<HxAccount> hx_cfg_accounts() {
  std::lock_guard lock(hx_cfg_accounts_lock());
  // This is a snapshot that later changes do not reach.
  return std::vector<HxAccount>(g_cfg.accounts, g_cfg.accounts + g_cfg.accountCount);
}

HxAccountAdd hx_cfg_account_add(std::string_view id, std::string_view ip, int port, std::string_view nickname) {
  std::lock_guard lock(hx_cfg_accounts_lock());
  // A known id keeps its address and port, and only a non-empty nickname is taken over.
  if (HxAccount* a = hx_cfg_bot(id)) {
    if (!nickname.empty()) hx_copy_field(a->nickname, sizeof a->nickname, nickname);
    return HxAccountAdd::known;
  }
  if (g_cfg.accountCount >= HX_MAX_ACCOUNTS) return HxAccountAdd::full;
  HxAccount& a = g_cfg.accounts[g_cfg.accountCount];
  std::memset(&a, 0, sizeof a);
  hx_copy_field(a.id, sizeof a.id, id);
  hx_copy_field(a.ip, sizeof a.ip, ip);
  a.port = port;
  hx_copy_field(a.nickname, sizeof a.nickname, nickname);
  ++g_cfg.accountCount;
  return HxAccountAdd::added;
}

bool hx_cfg_account_remove(std::string_view id) {
  std::lock_guard lock(hx_cfg_accounts_lock());
  for (int i = 0; i < g_cfg.accountCount; ++i) {
    if (id != g_cfg.accounts[i].id) continue;
    // The later entries shift down one slot and keep their order: with 5 accounts, removing index
    // 1 moves 3 entries, and the freed last slot is then zeroed.
    std::memmove(&g_cfg.accounts[i], &g_cfg.accounts[i + 1],
                 sizeof(HxAccount) * static_cast<size_t>(g_cfg.accountCount - i - 1));
    --g_cfg.accountCount;
    std::memset(&g_cfg.accounts[g_cfg.accountCount], 0, sizeof(HxAccount));
    return true;
  }
  return false;
}

std::optional<HxAccount> hx_cfg_account_set_nickname(std::string_view id, std::string_view nickname, bool* changed) {
  // changed is cleared first, so it reads false for an unknown id as well as for an unchanged
  // nickname.
  if (changed) *changed = false;
  std::lock_guard lock(hx_cfg_accounts_lock());
  HxAccount* a = hx_cfg_bot(id);
  if (!a) return std::nullopt;
  if (nickname != a->nickname) {
    hx_copy_field(a->nickname, sizeof a->nickname, nickname);
    if (changed) *changed = true;
  }
  return *a;
}
