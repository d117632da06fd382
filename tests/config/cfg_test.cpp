// Framework settings and account files.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "config/backup.h"
#include "config/cfg.h"
#include "config/ini.h"
#include "foundation/log.h"
#include "foundation/util.h"
#include "support/temp_dir.h"
#include "sys/files.h"

namespace {

// Each test gets its own data directory and a 200-line log. TearDown clears the directory and any
// injected file failures, so one test's state does not reach the next.
class Cfg : public ::testing::Test {
 protected:
  void SetUp() override {
    hx_set_data_dir(dir.path());
    hx_log_init(200);
  }
  void TearDown() override {
    hx_log_shutdown();
    hx_set_data_dir("");
    sys_files_inject_failures(0, 0);
  }

  // Writes a whole settings file, with the [设置] header and CRLF line ends, replacing whatever the
  // file held before.
  void write_settings(const std::string& body) {
    hx_dir_create(hx_cfg_data_dir());
    ASSERT_TRUE(hx_write_file(hx_cfg_ini_path(), "[设置]\r\n" + body));
  }
  void write_bot(const std::string& name, const std::string& bytes) {
    hx_dir_create(hx_cfg_bot_dir());
    ASSERT_TRUE(hx_write_file(hx_cfg_bot_dir() + name, bytes));
  }
  // logged_part matches a substring of a line, while logged below needs a whole line to be equal.
  static bool logged_part(const std::string& text) {
    hx_log_entry e;
    for (int i = 0; hx_log_at(i, &e); ++i) {
      if (std::string(e.text).find(text) != std::string::npos) return true;
    }
    return false;
  }
  static bool logged(const std::string& text) {
    hx_log_entry e;
    for (int i = 0; hx_log_at(i, &e); ++i) {
      if (text == e.text) return true;
    }
    return false;
  }

  TempDir dir;
};

// The key order a fresh save must write, with one name per setting; the static_assert below ties
// its size to HX_CFG_KEYS.
const char* const kSaveOrder[] = {
    "悬浮窗左边",   "悬浮窗顶边",   "悬浮窗位置已记录", "插件线程数",       "日志数量上限",
    "反向端口",     "颜色",         "自动登录",         "快速登录",         "显示悬浮窗",
    "显示仪表盘",   "公告",         "日志滚动",         "开启反向通信模式", "标题内容",
    "编码_C模式",   "编码_L模式",   "输出私聊日志",     "接收私聊消息",     "接收群聊消息",
    "接收事件消息", "接收自身消息", "输出接收数据包",   "启时直接最小化",   "悬浮窗",
    "心跳",         "钥匙",         "输出日志",         "输出API日志",      "输出群聊日志",
    "输出事件日志", "拉格朗日解码", "输出调试日志",     "启用消息缓存"};

// Loading from an empty directory fills in the defaults and creates the account directory; the
// save then writes every key in this order.
TEST_F(Cfg, FreshDirectoryGivesTheDefaultsAndSavesAllKeysInOrder) {
  hx_cfg_load();
  const HxCfg& c = g_cfg;
  EXPECT_EQ(c.floatLeft, 1545);
  EXPECT_EQ(c.floatTop, 142);
  EXPECT_EQ(c.floatPlaced, 0);
  EXPECT_EQ(c.pluginThreads, 24);
  EXPECT_EQ(c.logCap, 1000);
  EXPECT_EQ(c.msgCache, 1);
  EXPECT_EQ(c.reversePort, 8070);
  EXPECT_EQ(c.color, 0);
  EXPECT_EQ(c.heartbeat, 600);
  int on[] = {c.autoLogin, c.quickLogin, c.showFloat, c.showDashboard, c.logScroll,   c.encC,     c.recvPrivate,
              c.recvGroup, c.recvEvent,  c.recvSelf,  c.floatWindow,   c.logDispatch, c.logGroup, c.logEvent};
  int off[] = {c.reverseMode, c.encL, c.logPrivate, c.logPackets, c.startMinimized, c.logApi, c.lgrDecode, c.logDebug};
  for (int v : on) EXPECT_EQ(v, 1);
  for (int v : off) EXPECT_EQ(v, 0);
  EXPECT_STREQ(c.token, "");
  EXPECT_STREQ(c.title, "");
  EXPECT_STREQ(c.notice, "");
  EXPECT_EQ(c.accountCount, 0);
  EXPECT_TRUE(hx_dir_exists(hx_cfg_bot_dir()));

  // Each saved value is read back from g_ini, then the three other sections follow with their
  // defaults. Booleans are written as 真 and 假.
  ASSERT_TRUE(hx_cfg_save());
  std::string expect = "[设置]\r\n";
  static_assert(sizeof kSaveOrder / sizeof kSaveOrder[0] == HX_CFG_KEYS);
  for (const char* key : kSaveOrder) {
    expect += std::string(key) + "=" + hx_ini_get(g_ini, "设置", key, "?") + "\r\n";
  }
  expect += "[日志文件]\r\n启用=真\r\n保留天数=14\r\n单文件上限MB=64\r\n总上限MB=1024\r\n";
  expect += "[发送限速]\r\n每秒消息数=0\r\n突发条数=5\r\n同会话间隔毫秒=0\r\n最长等待秒=10\r\n";
  expect += "[风控提示]\r\n连续失败次数=5\r\n时间窗口分钟=10\r\n";
  EXPECT_EQ(hx_read_file(hx_cfg_ini_path()), expect);
  EXPECT_NE(expect.find("\r\n插件线程数=24\r\n"), std::string::npos);
  EXPECT_NE(expect.find("\r\n自动登录=真\r\n"), std::string::npos);
  EXPECT_NE(expect.find("\r\n编码_L模式=假\r\n"), std::string::npos);
}

// A rejected or malformed value falls back to the default: 10 threads gives 24 while 8 is
// accepted, and an empty value or "8x" gives 24. Ports 0 and 70000 give 8070. The log-file limits
// are clamped: 0 days becomes 1, 99999 MB becomes 4096, and -5 MB becomes 1. A key under the wrong
// section is ignored.
TEST_F(Cfg, ValueRules) {
  struct Case {
    std::string line;
    int HxCfg::*field;
    int want;
  } cases[] = {
      {"插件线程数=10", &HxCfg::pluginThreads, 24},
      {"插件线程数=8", &HxCfg::pluginThreads, 8},
      {"插件线程数=", &HxCfg::pluginThreads, 24},
      {"插件线程数=8x", &HxCfg::pluginThreads, 24},
      {"自动登录=yes", &HxCfg::autoLogin, 1},
      {"自动登录=abc", &HxCfg::autoLogin, 1},
      {"自动登录=假", &HxCfg::autoLogin, 0},
      {"开启反向通信模式=TRUE", &HxCfg::reverseMode, 1},
      {"心跳=30", &HxCfg::heartbeat, 30},
      {"反向端口=9000", &HxCfg::reversePort, 9000},
      {"反向端口=70000", &HxCfg::reversePort, 8070},
      {"反向端口=0", &HxCfg::reversePort, 8070},
      {"[日志文件]\r\n启用=假", &HxCfg::logFileOn, 0},
      {"[日志文件]\r\n保留天数=0", &HxCfg::logKeepDays, 1},
      {"[日志文件]\r\n保留天数=30", &HxCfg::logKeepDays, 30},
      {"[日志文件]\r\n单文件上限MB=99999", &HxCfg::logFileMaxMb, 4096},
      {"[日志文件]\r\n总上限MB=-5", &HxCfg::logTotalMaxMb, 1},
      {"保留天数=30", &HxCfg::logKeepDays, 14},  // in [设置]: not this setting
  };
  // write_settings replaces the whole file each time, so only the current case's line is present
  // when each load runs.
  for (const auto& c : cases) {
    write_settings(c.line + "\r\n");
    hx_cfg_load();
    EXPECT_EQ(g_cfg.*c.field, c.want) << c.line;
  }
  EXPECT_TRUE(logged("反向端口 0 无效（应为 1–65535），改用默认端口 8070"));
}

// Unknown keys and sections are kept in place, and known keys update where they stand. Missing
// keys are appended in save order, so 悬浮窗左边 follows the existing 颜色.
TEST_F(Cfg, UnknownKeysAndSectionsSurviveASave) {
  write_settings("自定义=保留\r\n颜色=3\r\n[别的]\r\nx=1\r\n");
  hx_cfg_load();
  EXPECT_EQ(g_cfg.color, 3);
  std::strcpy(g_cfg.token, "秘密");
  ASSERT_TRUE(hx_cfg_save());
  std::string saved = *hx_read_file(hx_cfg_ini_path());
  EXPECT_EQ(saved.rfind("[设置]\r\n自定义=保留\r\n颜色=3\r\n悬浮窗左边=1545\r\n", 0), 0u) << saved;
  EXPECT_NE(saved.find("钥匙=秘密\r\n"), std::string::npos);
  EXPECT_NE(saved.find("[别的]\r\nx=1\r\n"), std::string::npos);
}

TEST_F(Cfg, FailedSaveKeepsTheOldFileAndIsLogged) {
  write_settings("颜色=2\r\n");
  hx_cfg_load();
  g_cfg.color = 5;
  // The injected failure makes the save fail; the old file must stay byte for byte, with one log
  // line naming the path.
  sys_files_inject_failures(0, 1);
  EXPECT_FALSE(hx_cfg_save());
  EXPECT_EQ(hx_read_file(hx_cfg_ini_path()), "[设置]\r\n颜色=2\r\n");
  EXPECT_TRUE(logged("配置保存失败：" + hx_cfg_ini_path()));
}

// Each save backs up the file it replaces. Saves of colors 2 to 25 keep versions 1 to 24, and the
// next save keeps 25. Only the newest 20 are kept, so versions 6 to 25 remain, newest first.
TEST_F(Cfg, EachSaveKeepsThePreviousVersionTheNewest20) {
  hx_cfg_load();
  for (int color = 1; color <= 25; ++color) {
    g_cfg.color = color;
    ASSERT_TRUE(hx_cfg_save());
  }
  ASSERT_TRUE(hx_cfg_save());  // unchanged, but the file (颜色=25) is not backed up yet
  ASSERT_TRUE(hx_cfg_save());  // now the newest backup holds the same bytes: nothing new
  std::vector<std::string> kept = hx_backup_list("框架设置.ini");
  ASSERT_EQ(kept.size(), 20u);
  EXPECT_NE(hx_read_file(kept.front())->find("\r\n颜色=25\r\n"), std::string::npos) << kept.front();
  EXPECT_NE(hx_read_file(kept.back())->find("\r\n颜色=6\r\n"), std::string::npos) << kept.back();

  HxAccount acc{};
  std::strcpy(acc.id, "10001");
  std::strcpy(acc.ip, "127.0.0.1");
  acc.port = 3001;
  ASSERT_TRUE(hx_cfg_save_bot(&acc));
  // The second save of the account backs up the 3001 version, which leaves exactly one backup.
  acc.port = 3002;
  ASSERT_TRUE(hx_cfg_save_bot(&acc));
  kept = hx_backup_list("QQ10001.json");
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_NE(hx_read_file(kept.front())->find("3001"), std::string::npos);
}

TEST_F(Cfg, AFileAPowerCutLeftEmptyIsPutBackFromItsNewestGoodBackup) {
  write_settings("颜色=2\r\n");
  hx_cfg_load();
  g_cfg.color = 3;
  ASSERT_TRUE(hx_cfg_save());  // keeps the file with 颜色=2
  g_cfg.color = 4;
  sys_files_inject_failures(0, 1);  // the disk fails while saving 颜色=4
  EXPECT_FALSE(hx_cfg_save());      // keeps the file with 颜色=3 first
  // What a power cut during that save leaves where writes are not atomic.
  ASSERT_TRUE(hx_write_file(hx_cfg_ini_path(), ""));
  write_bot("QQ10001.json", "");
  // The empty settings file is put back from the newest backup (颜色=3), while the empty account
  // file, which has no backup, is only logged.
  hx_cfg_load();
  EXPECT_EQ(g_cfg.color, 3);
  EXPECT_NE(hx_read_file(hx_cfg_ini_path())->find("\r\n颜色=3\r\n"), std::string::npos);
  bool told = false;
  hx_log_entry e;
  for (int i = 0; hx_log_at(i, &e); ++i) {
    told |= std::string(e.text).find("框架设置.ini 是空的（可能是保存时断电），已用最近的备份") != std::string::npos;
  }
  EXPECT_TRUE(told);
  EXPECT_TRUE(logged(hx_cfg_bot_dir() + "QQ10001.json 是空的（可能是保存时断电），且没有可用的备份"));
}

// What start does with a settings or account file it finds, case by case:
// only what a power cut leaves (nothing, or zeroed blocks) is put back from
// the newest backup; a file it cannot read, or one that does not parse, is
// left exactly as it is, with one line; a deleted account file stays deleted.
TEST_F(Cfg, OnlyAFileAPowerCutDamagedIsPutBackTheRestStaysAsTheUserLeftIt) {
  const std::string good = R"({"昵称":"好","监听IP":"127.0.0.1","监听端口":"3001","钥匙":""})";
  const struct {
    const char* what;
    std::string bytes;  // the account file as found; empty string with `deleted` for none
    bool deleted;
    bool restored;
    const char* line;  // the line that says so
  } cases[] = {
      {"zeroed blocks", std::string(R"({"昵称":"好","监听)") + std::string(40, '\0'), false, true,
       "有被清零的部分（可能是保存时断电），已用最近的备份"},
      {"a syntax error", "{\"昵称\":\"好\",\n  \"监听IP\" \"127.0.0.1\"}", false, false,
       "有错误（第 2 行第 10 个字符）"},
      {"cut short, as an editor may leave it", R"({"昵称":"好","监听IP":"127)", false, false, "有错误（第 1 行第 "},
      {"larger than any account file", std::string(17u << 20, ' '), false, false, "超过 16 MB"},
      {"deleted", "", true, false, nullptr},
  };
  // Every case starts from the same state: a fresh log, a good account file, and one backup of it
  // made by the 3002 save. The cleanup at the end removes the file and all backups.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    hx_log_shutdown();
    hx_log_init(200);
    write_bot("QQ10001.json", good);
    HxAccount acc{};
    std::strcpy(acc.id, "10001");
    std::strcpy(acc.ip, "127.0.0.1");
    acc.port = 3002;
    ASSERT_TRUE(hx_cfg_save_bot(&acc));  // keeps the good one
    const std::string path = hx_cfg_bot_dir() + "QQ10001.json";
    if (c.deleted) {
      ASSERT_TRUE(sys_remove_file(path));
    } else {
      ASSERT_TRUE(hx_write_file(path, c.bytes));
    }
    hx_cfg_load();
    const std::optional<HxAccount> found = hx_cfg_account("10001");
    // Only the zeroed file comes back. For the others, the account is not loaded at all.
    EXPECT_EQ(found.has_value(), c.restored);
    if (c.restored) {
      EXPECT_EQ(found->port, 3001);
      EXPECT_EQ(hx_read_file(path), good);
      bool aside = false;
      for (const SysDirEntry& e : sys_list_dir(hx_backup_dir())) aside |= e.name.find(".damaged") != std::string::npos;
      EXPECT_TRUE(aside) << "the damaged file is kept beside the backups";
    } else if (c.deleted) {
      EXPECT_FALSE(sys_file_exists(path)) << "a deleted account came back";
    } else {
      std::string now;
      // The read limit of 32 MiB is above the 17 MiB case, so the whole file can be compared.
      EXPECT_EQ(sys_read_file(path, 32u << 20, now), SysReadStatus::ok);
      EXPECT_TRUE(now == c.bytes) << "the file was not left as it was";
    }
    if (c.line) {
      EXPECT_TRUE(logged_part(c.line)) << c.line;
    }
    sys_remove_file(path);
    for (const SysDirEntry& e : sys_list_dir(hx_backup_dir())) sys_remove_file(hx_backup_dir() + e.name);
  }
}

// Settings in another encoding (UTF-16, as Notepad saves "Unicode") are
// not taken for damaged: the defaults are used, the file is left alone and
// the save at the end does not write over it.
TEST_F(Cfg, ASettingsFileThatDoesNotParseIsNeitherRestoredNorWrittenOver) {
  write_settings("颜色=2\r\n");
  hx_cfg_load();
  g_cfg.color = 3;
  ASSERT_TRUE(hx_cfg_save());  // a backup exists
  // Settings stored as UTF-16 text are not treated as damaged: load uses the defaults (color 0),
  // the file is left alone, and the later save refuses to write over it.
  const std::string utf16("\xFF\xFE[\0x\0]\0\r\0\n\0", 12);
  ASSERT_TRUE(hx_write_file(hx_cfg_ini_path(), utf16));
  hx_cfg_load();
  EXPECT_EQ(g_cfg.color, 0) << "the defaults";
  EXPECT_TRUE(logged_part("不是 UTF-8 或 GBK 文本（可能是 UTF-16），本次使用默认设置；文件保持原样"));
  g_cfg.color = 5;
  EXPECT_FALSE(hx_cfg_save());
  EXPECT_EQ(hx_read_file(hx_cfg_ini_path()), utf16);
  EXPECT_TRUE(logged_part("设置未保存："));
}

// Backups go by their sequence: after the clock was set back, the newest
// backup is still the last one made, and it is the one put back.
TEST_F(Cfg, BackupsAreOrderedByTheirSequenceNotTheTimeInTheirNames) {
  write_settings("颜色=1\r\n");
  hx_cfg_load();
  hx_dir_create(hx_backup_dir());
  // Made while the clock was years ahead, and one of an earlier version.
  ASSERT_TRUE(hx_write_file(hx_backup_dir() + "框架设置.ini.000007.20990101-000000.bak", "[设置]\r\n颜色=7\r\n"));
  ASSERT_TRUE(hx_write_file(hx_backup_dir() + "框架设置.ini.20980101-000000-00.bak", "[设置]\r\n颜色=6\r\n"));
  g_cfg.color = 2;
  // The new backup takes the next sequence number, 8, and becomes newest even though its time is
  // earlier than the others' names.
  ASSERT_TRUE(hx_cfg_save());  // keeps 颜色=1 as the eighth
  std::vector<std::string> kept = hx_backup_list("框架设置.ini");
  ASSERT_EQ(kept.size(), 3u);
  EXPECT_NE(kept[0].find("框架设置.ini.000008."), std::string::npos) << kept[0];
  EXPECT_NE(kept[1].find(".000007."), std::string::npos) << kept[1];
  EXPECT_NE(kept[2].find(".20980101-000000-00.bak"), std::string::npos) << kept[2];
  ASSERT_TRUE(hx_write_file(hx_cfg_ini_path(), ""));
  hx_cfg_load();
  EXPECT_EQ(g_cfg.color, 1) << "put back from the newest backup";
}

TEST_F(Cfg, SaveThatCannotStoreEverySettingSaysSo) {
  // A settings section already full of keys of its own: ours find no room.
  std::string keys;
  // HX_INI_MAX_KEYS keys of its own fill the section, so none of the known settings can be added.
  for (int i = 0; i < HX_INI_MAX_KEYS; ++i) keys += "k" + std::to_string(i) + "=v\r\n";
  write_settings(keys);
  hx_cfg_load();
  g_cfg.color = 4;
  EXPECT_FALSE(hx_cfg_save());
  bool told = false;
  hx_log_entry e;
  // The save reports false and logs a line that starts with the incomplete-save message, while the
  // keys already there are kept.
  for (int i = 0; hx_log_at(i, &e); ++i) told |= std::string(e.text).rfind("配置保存不完整：", 0) == 0;
  EXPECT_TRUE(told);
  EXPECT_NE(hx_read_file(hx_cfg_ini_path())->find("k255=v\r\n"), std::string::npos) << "what was there is kept";
}

TEST_F(Cfg, AccountFilesNamesPortsAndEncodings) {
  // Six files and one directory with varied names: QQ, qq or no prefix. A numeric or string port
  // is accepted, and text may be GBK.
  write_bot("QQ10001.json", R"({"昵称":"机器人","监听IP":"127.0.0.1","监听端口":3001,"钥匙":"k1"})");
  write_bot("qq10002.json", R"({"昵称":"二号","监听端口":"3002"})");
  // GBK: {"昵称":"中文","监听端口":"3003"}
  write_bot("10003.json", "{\"\xEA\xC7\xB3\xC6\":\"\xD6\xD0\xCE\xC4\",\"\xBC\xE0\xCC\xFD\xB6\xCB\xBF\xDA\":\"3003\"}");
  write_bot("10004.json", "not json");
  write_bot("10005.txt", "{}");
  write_bot("QQ10006.json", R"({"监听端口":70000,"昵称":5})");
  hx_dir_create(hx_cfg_bot_dir() + "QQ10007.json");
  hx_cfg_load();
  // Four accounts load: 10004 does not parse, 10005 is not .json, and 10007 is a directory. 10006
  // loads with port 0, logged, and an empty nickname because its nickname is not a string.
  ASSERT_EQ(g_cfg.accountCount, 4);
  struct Want {
    const char* id;
    const char* nick;
    int port;
  } wants[] = {{"10001", "机器人", 3001}, {"10002", "二号", 3002}, {"10003", "中文", 3003}, {"10006", "", 0}};
  for (const auto& w : wants) {
    HxAccount* a = hx_cfg_bot(w.id);
    ASSERT_NE(a, nullptr) << w.id;
    EXPECT_STREQ(a->nickname, w.nick) << w.id;
    EXPECT_EQ(a->port, w.port) << w.id;
  }
  EXPECT_STREQ(hx_cfg_bot("10001")->ip, "127.0.0.1");
  EXPECT_STREQ(hx_cfg_bot("10001")->key, "k1");
  // Ids must match exactly; "1000" is not a prefix match for any account.
  EXPECT_EQ(hx_cfg_bot("1000"), nullptr);
  EXPECT_TRUE(logged("账号 10006 的监听端口无效（应为 1–65535），该账号没有可用的地址"));
}

// 20 account files load only up to HX_MAX_ACCOUNTS.
TEST_F(Cfg, AtMostSixteenAccounts) {
  for (int i = 0; i < 20; ++i) write_bot("QQ" + std::to_string(20000 + i) + ".json", "{}");
  hx_cfg_load();
  EXPECT_EQ(g_cfg.accountCount, HX_MAX_ACCOUNTS);
}

TEST_F(Cfg, WrittenAccountFilesAreGbkJson) {
  HxAccount acc{};
  std::strcpy(acc.id, "12345");
  std::strcpy(acc.nickname, "中文");
  std::strcpy(acc.ip, "10.0.0.2");
  acc.port = 6700;
  ASSERT_TRUE(hx_cfg_save_bot(&acc));
  // Written files are GBK JSON with a fixed key order and the port as a string; a null account
  // gives empty fields with port "0".
  std::string want = *hx_utf8_to_gbk(R"({"昵称":"中文","监听IP":"10.0.0.2","监听端口":"6700","钥匙":""})");
  EXPECT_EQ(hx_read_file(hx_cfg_bot_dir() + "QQ12345.json"), want);
  EXPECT_EQ(hx_bot_to_json_gbk(nullptr), hx_utf8_to_gbk(R"({"昵称":"","监听IP":"","监听端口":"0","钥匙":""})"));

  // Rescanning reads the file back and gets the UTF-8 nickname again.
  hx_cfg_scan_bots();
  ASSERT_NE(hx_cfg_bot("12345"), nullptr);
  EXPECT_STREQ(hx_cfg_bot("12345")->nickname, "中文");

  EXPECT_TRUE(hx_cfg_del_bot("12345"));
  // Deleting a second time fails, as does deleting an empty id.
  EXPECT_FALSE(hx_cfg_del_bot("12345"));
  EXPECT_FALSE(hx_cfg_del_bot(""));
}

TEST_F(Cfg, AccountIdsMustBePlainNames) {
  HxAccount acc{};
  EXPECT_FALSE(hx_cfg_save_bot(nullptr));
  EXPECT_FALSE(hx_cfg_save_bot(&acc));  // empty id
  // Ids containing "..", either slash or a colon are rejected for both saving and deleting, and so
  // are null and empty.
  for (const char* bad : {"../evil", "a/b", "a\\b", "C:x"}) {
    std::strcpy(acc.id, bad);
    EXPECT_FALSE(hx_cfg_save_bot(&acc)) << bad;
    EXPECT_FALSE(hx_cfg_del_bot(bad)) << bad;
  }
}

// In reverse mode, account files are counted in the log line but none are loaded.
TEST_F(Cfg, ReverseModeIgnoresAccountFiles) {
  write_settings("开启反向通信模式=真\r\n");
  write_bot("QQ1.json", "{}");
  write_bot("QQ2.json", "{}");
  hx_cfg_load();
  EXPECT_EQ(g_cfg.accountCount, 0);
  EXPECT_EQ(hx_cfg_bot("1"), nullptr);
  EXPECT_TRUE(logged("反向模式：忽略 main\\data\\Bot\\QQ*.json 共 2 条（账号列表将由后端接入动态填充，不写盘）"));
}

}  // namespace
