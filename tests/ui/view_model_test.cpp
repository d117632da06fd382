// The window's rules that are not drawing: the log view model, the texts
// and figures, palettes, the settings page, the nickname retry, the
// identity dialog and the animations.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "config/cfg.h"
#include "foundation/log.h"
#include "foundation/log_file.h"
#include "foundation/util.h"
#include "support/temp_dir.h"
#include "support/wait.h"
#include "ui/anim.h"
#include "ui/log_view.h"
#include "ui/main_tasks.h"
#include "ui/view_model.h"

namespace {

// Builds a log line from a zeroed entry. The text is copied with hx_copy_field into its fixed
// field, while tag and source are copied whole.
hx_log_entry entry(std::int64_t time, int level, const char* tag, const char* text, const char* source = "框架") {
  hx_log_entry e{};
  e.time = time;
  e.level = level;
  std::strcpy(e.tag, tag);
  hx_copy_field(e.text, sizeof e.text, text);
  std::strcpy(e.source, source);
  return e;
}

// The messages of the view's rows, skipping minute separators.
std::vector<std::string> messages(const HxLogView& v) {
  std::vector<std::string> out;
  for (const HxLogRow& r : v.rows())
    if (!r.separator) out.push_back(r.message);
  return out;
}

// Each test gets a temporary data directory, a log store of 20000 lines and a freshly loaded
// configuration. TearDown shuts the log down and clears the data directory.
class UiModel : public ::testing::Test {
 protected:
  void SetUp() override {
    hx_set_data_dir(dir_.path());
    hx_log_init(20000);
    hx_cfg_load();
  }
  void TearDown() override {
    hx_log_shutdown();
    hx_set_data_dir("");
  }
  TempDir dir_;
};

// ---- Log view ----

TEST(LogViewKinds, TagsLevelsAndChips) {
  // The kind comes from the level unless the tag decides it. Levels outside the known range give
  // 0. "事件(↓)" follows the level: 2 gives 2, 3 gives 3, and 4 or 6 give 4. "系统(↓)" gives 0 even at
  // level 5.
  const struct {
    int level;
    const char* tag;
    int kind;
  } cases[] = {{0, "", 0},         {7, "", 7},        {12, "", 0},       {-3, "", 0},
               {6, "登录错误", 7}, {2, "登录(↑)", 1}, {0, "插件(↓)", 5}, {5, "系统(↓)", 0},
               {0, "群聊(↓)", 2},  {0, "私聊(↓)", 3}, {3, "事件(↓)", 3}, {2, "事件(↓)", 2},
               {4, "事件(↓)", 4},  {6, "事件(↓)", 4}, {6, "API", 6},     {12, "别的", 0}};
  for (const auto& c : cases) EXPECT_EQ(hx_logview_kind(c.level, c.tag), c.kind) << c.level << " " << c.tag;
  // Chip 0 passes every kind from 0 to 8. Chip 1 passes kinds 2 to 4, and chips 2, 3 and 4 pass
  // only kinds 5, 6 and 7.
  const struct {
    int chip;
    std::vector<int> shown;
  } chips[] = {{0, {0, 1, 2, 3, 4, 5, 6, 7, 8}}, {1, {2, 3, 4}}, {2, {5}}, {3, {6}}, {4, {7}}};
  for (const auto& c : chips) {
    for (int kind = 0; kind <= 8; ++kind) {
      const bool want = std::find(c.shown.begin(), c.shown.end(), kind) != c.shown.end();
      EXPECT_EQ(hx_logview_chip_passes(c.chip, kind), want) << "chip " << c.chip << " kind " << kind;
    }
  }
}

TEST_F(UiModel, ABurstBetweenRefreshesShowsItsNewest64InOrder) {
  HxLogView v;
  v.rebuild();
  // 200 lines arrive before the next take. Only the newest 64 are shown: 200 - 64 + 1 = 137 is the
  // first.
  for (int i = 1; i <= 200; ++i) hx_logf(HX_LOG_SYSTEM, "框架", "系统(↓)", "第%d行", i);
  EXPECT_TRUE(v.append_latest());
  const std::vector<std::string> got = messages(v);
  ASSERT_EQ(got.size(), 64u);
  EXPECT_EQ(got.front(), "第137行");
  EXPECT_EQ(got.back(), "第200行");
  EXPECT_FALSE(v.append_latest()) << "nothing new";
  // A shrunken total (a fresh store) empties the list.
  hx_log_init(100);
  EXPECT_TRUE(v.append_latest());
  EXPECT_TRUE(v.rows().empty());
}

// Lines logged by another thread while the view takes the new ones: each
// line is shown once, in order, none twice (the view once read the newest
// lines by their distance from the newest, which moved under it).
TEST_F(UiModel, LinesLoggedWhileTheViewTakesThemAreShownOnceInOrder) {
  constexpr int kLines = 200000;
  HxLogView v;
  // The capacity is set to the line count, so no line leaves the view for lack of room.
  v.set_capacity(kLines);
  v.rebuild();
  std::atomic<bool> done{false};
  std::thread writer([&] {
    for (int i = 1; i <= kLines; ++i) hx_logf(HX_LOG_SYSTEM, "框架", "系统(↓)", "第%d行", i);
    done = true;
  });
  while (!done) v.append_latest();
  writer.join();
  // A last take after join collects the lines logged after the loop's final pass.
  v.append_latest();
  // A burst of more than 64 between two takes skips the older ones: what is
  // shown must still rise strictly.
  int last = 0, repeated = 0, backwards = 0;
  for (const std::string& m : messages(v)) {
    // Skips the prefix by its byte length and reads the line's number.
    const int n = std::atoi(m.c_str() + std::strlen("第"));
    repeated += n == last;
    backwards += n < last;
    last = n;
  }
  EXPECT_EQ(repeated, 0);
  EXPECT_EQ(backwards, 0);
  EXPECT_EQ(last, kLines);
}

TEST_F(UiModel, ChipsSearchSeparatorsAndCapacity) {
  HxLogView v;
  // Rounded down to a whole minute, so the offsets +1 and +2, +61 and +62, and +121 fall in three
  // different minutes, and each minute starts with a separator.
  const std::int64_t minute = 1700000000 - 1700000000 % 60;
  const hx_log_entry lines[] = {
      entry(minute + 1, 2, "群聊(↓)", "群里说中文"), entry(minute + 2, 5, "插件(↓)", "插件说话"),
      entry(minute + 61, 3, "事件(↓)", "私下的事件"), entry(minute + 62, 7, "错误(↓)", "出错了"),
      entry(minute + 121, 0, "系统(↓)", "hello 😀")};
  for (const hx_log_entry& e : lines) v.append_one(e);
  // One separator per new minute, before its first line.
  int separators = 0;
  for (const HxLogRow& r : v.rows()) separators += r.separator ? 1 : 0;
  EXPECT_EQ(separators, 3);
  EXPECT_TRUE(v.rows().front().separator);
  EXPECT_EQ(v.rows().front().time, hx_fmt_hm(minute + 1).substr(0, 5));
  EXPECT_EQ(messages(v).back(), "hello [emoji]") << "made GBK-safe";
  // The rows are separator, line, line, separator, line, so index 4 is the third line, the event
  // at level 3.
  EXPECT_EQ(v.rows()[4].kind, 3) << "事件 at level 3";

  // The same lines through the chip "消息" and a search.
  const struct {
    int chip;
    const char* find;
    std::vector<std::string> shown;
  } views[] = {
      {1, "", {"群里说中文", "私下的事件"}},
      {2, "", {"插件说话"}},
      {0, "事件", {"私下的事件"}},
      {0, "说", {"群里说中文", "插件说话"}},
      // "形" is GBK D0 CE, the bytes between "中" (D6 D0) and "文" (CE C4):
      // the search matches characters.
      {0, "形", {}},
  };
  for (const auto& c : views) {
    SCOPED_TRACE(std::to_string(c.chip) + " " + c.find);
    HxLogView w;
    w.set_chip(c.chip);
    w.set_search(c.find);
    for (const hx_log_entry& e : lines) w.append_one(e);
    EXPECT_EQ(messages(w), c.shown);
  }

  // Settings up to 100 give 500 rows; larger settings are used as they are.
  for (const auto& [setting, rows] : std::vector<std::pair<int, int>>{{50, 500}, {100, 500}, {101, 101}, {2000, 2000}})
    EXPECT_EQ(HxLogView::capacity_for(setting), rows) << setting;
  HxLogView capped;
  capped.set_capacity(10);
  // Each line starts a new minute, so separators count against the 10 rows too, and only the
  // newest remain.
  for (int i = 0; i < 30; ++i) capped.append_one(entry(minute + 60 * i, 0, "系统(↓)", std::to_string(i).c_str()));
  EXPECT_EQ(capped.rows().size(), 10u);
  EXPECT_EQ(capped.rows().back().message, "29") << "the oldest go first";
}

TEST_F(UiModel, SearchHintCopyDetailsAndClear) {
  // 601 lines in the store, of which the rebuild reads only the newest 500.
  for (int i = 0; i < 600; ++i) hx_logf(HX_LOG_SYSTEM, "框架", "系统(↓)", "行%d", i);
  hx_log(HX_LOG_ERROR, "插件甲", "错误(↓)", "独一无二的错误");
  HxLogView v;
  v.rebuild();
  EXPECT_EQ(v.matches(), 500) << "a rebuild reads the newest 500";
  EXPECT_EQ(v.hint(), "（边打边筛 · 双击/右键看全文）");
  // set_search returns whether the search text changed.
  EXPECT_TRUE(v.set_search("独一无二"));
  EXPECT_FALSE(v.set_search("独一无二")) << "the same text changes nothing";
  EXPECT_EQ(v.matches(), 1);
  EXPECT_EQ(v.hint(), "（边打边筛）命中 1 条 · 双击看全文");
  const int row = static_cast<int>(v.rows().size()) - 1;
  const std::string time = v.rows()[static_cast<std::size_t>(row)].time;
  // Copying joins time, tag, source and text with tabs, and logs a confirmation as the newest line
  // in the store, index 0.
  EXPECT_EQ(v.copy_text(row), time + "\t错误(↓)\t插件甲\t独一无二的错误");
  EXPECT_EQ(v.detail_text(row), "时间：" + time + "\r\n来源：插件甲\r\n类型：错误(↓)\r\n\r\n独一无二的错误");
  hx_log_entry e;
  ASSERT_TRUE(hx_log_at(0, &e));
  EXPECT_STREQ(e.text, "已复制选中的 1 条日志");
  // A row before the first, a separator row and a row past the end all fail, and each failure logs
  // a prompt to select a row.
  for (int bad : {-1, 0 /* a separator */, 99}) {
    EXPECT_FALSE(v.copy_text(bad));
    ASSERT_TRUE(hx_log_at(0, &e));
    EXPECT_STREQ(e.text, "请先在日志列表里选中一行，再复制（只复制选中项）");
  }
  EXPECT_TRUE(v.set_search(""));
  EXPECT_EQ(v.matches(), 500) << "clearing the search restores the last 500";
  // A search text is cut to 63 GBK bytes, whole characters.
  v.set_search(std::string(40, 'a') + "一二三四五六七八九十一二三四五六七八九十");
  EXPECT_EQ(v.search(), std::string(40, 'a') + "一二三四五六七八九十一");
  v.set_search("");
  // clear empties the store as well as the view, and later lines are taken from zero again.
  v.clear();
  EXPECT_TRUE(v.rows().empty());
  EXPECT_EQ(hx_log_count(), 0);
  hx_log(HX_LOG_SYSTEM, "框架", "系统(↓)", "之后的一行");
  EXPECT_TRUE(v.append_latest());
  EXPECT_EQ(messages(v), std::vector<std::string>{"之后的一行"});
}

// ---- Texts and figures ----

TEST(UiTexts, StatusTitleTrayTipAndDashboard) {
  HxUiFigures f;
  f.reverse = false;
  f.online = 1;
  f.accounts = 1;
  f.pluginsEnabled = 2;
  f.pluginsLoaded = 3;
  f.queued = 0;
  f.lanes = 24;
  f.threadsSetting = 24;
  f.uptime = 3725;
  f.firstAccount = "10001";
  // The thread figure in the status text is the queue length over the setting.
  EXPECT_EQ(hx_ui_status_text(f), "正向   在线 1   插件 2/3   线程 0/24");
  EXPECT_EQ(hx_ui_title_text(f), "Tolvex框架  （10001）");
  // 3725 s of uptime reads as 0 days 1 h 2 min here, but as 01:02:05 on the dashboard card.
  EXPECT_EQ(hx_ui_tray_tip(f), "Tolvex Ver 8.0\r\n账号数量：1个\r\n应用数量：3个\r\n框架运行：0天1时2分");
  auto cards = hx_ui_dashboard(f);
  EXPECT_EQ(cards[0].caption, "当前账号");
  EXPECT_EQ(cards[0].second, "/ 1 · 全部已连接");
  EXPECT_EQ(cards[1].value, "2");
  // 3 loaded minus 2 enabled gives the 1 shown as disabled.
  EXPECT_EQ(cards[1].second, "/ 3 · 1 个已停用");
  EXPECT_EQ(cards[2].second, "无积压 · 线程 24");
  EXPECT_EQ(cards[3].value, "01:02:05");
  EXPECT_EQ(cards[3].second, "正向模式");
  f.reverse = true;
  f.accounts = 2;
  f.queued = 7;
  f.firstAccount.clear();
  f.uptime = 2 * 86400 + 3 * 3600 + 4 * 60 + 5;
  cards = hx_ui_dashboard(f);
  EXPECT_EQ(cards[0].caption, "在线账号");
  EXPECT_EQ(cards[0].second, "/ 2 · 部分离线");
  EXPECT_EQ(cards[2].second, "排队中 · 线程 24");
  // Once the uptime passes a day, the card shows days, hours and minutes and drops the seconds.
  EXPECT_EQ(cards[3].value, "2天03:04");
  EXPECT_EQ(cards[3].second, "反向模式");
  EXPECT_EQ(hx_ui_title_text(f), "Tolvex框架  （未登录）");
  f.accounts = 0;
  f.online = 0;
  // With no accounts at all the card still says some are offline; this test pins that text.
  EXPECT_EQ(hx_ui_dashboard(f)[0].second, "/ 0 · 部分离线") << "no accounts";
}

TEST(UiTexts, TheCloseQuestionIsAskedUnlessSwitchedOff) {
  // Unset, empty, "0" and "0x" all leave the question on, while "1" and "yes" switch it off.
  const struct {
    std::optional<std::string> env;
    bool asks;
  } cases[] = {{std::nullopt, true}, {"", true}, {"0", true}, {"0x", true}, {"1", false}, {"yes", false}};
  for (const auto& c : cases) EXPECT_EQ(hx_ui_close_asks(c.env), c.asks) << c.env.value_or("(unset)");
}

// ---- Palettes and settings ----

TEST_F(UiModel, PalettesFromTheSettingRandomAndChosen) {
  EXPECT_EQ(PAL_PRESET[0].name, std::string("晨雾蓝"));
  EXPECT_EQ(PAL_PRESET[14].name, std::string("酒红"));
  // 20, -1 and 15 all fall back to palette 0, so only 0 to 14 are taken as given.
  for (int c : {20, -1, 15}) EXPECT_EQ(hx_palette_from_setting(c), 0) << c;
  EXPECT_EQ(hx_palette_from_setting(7), 7);
  EXPECT_EQ(hx_palette(99).bg, PAL_NEUTRAL.bg);
  // For every current palette and every random input from 0 to HX_PALETTES - 2, the pick is
  // another valid palette.
  for (int current = 0; current < HX_PALETTES; ++current) {
    for (int r = 0; r < HX_PALETTES - 1; ++r) {
      const int pick = hx_palette_random_pick(current, r);
      EXPECT_NE(pick, current);
      EXPECT_TRUE(pick >= 0 && pick < HX_PALETTES);
    }
  }
  hx_cfg_set(&HxCfg::color, 0);
  // Choosing the palette already in use changes nothing and returns false. Any other choice is
  // stored, logged by name and written to the settings file.
  EXPECT_FALSE(hx_ui_choose_palette(0)) << "the current one";
  EXPECT_TRUE(hx_ui_choose_palette(3));
  EXPECT_EQ(g_cfg.color, 3);
  hx_log_entry e;
  ASSERT_TRUE(hx_log_at(0, &e));
  EXPECT_STREQ(e.text, "已切换皮肤：靛蓝");
  EXPECT_NE(hx_read_file(hx_cfg_ini_path()).value_or("").find("颜色=3"), std::string::npos);
}

// Set from a capture-less callback, so it has to live outside the test.
bool g_floatShown = false;

TEST_F(UiModel, TheSettingsPageAppliesAndSavesAtOnce) {
  HxSettingsForm form = hx_ui_settings_form();
  EXPECT_EQ(form.logCap, std::to_string(g_cfg.logCap));
  form.logCap = "3000";
  form.reversePort = "not a number";  // keeps the current value
  form.token = "秘密";
  // The switches are found by the config field they set, not by their position in the table.
  for (int i = 0; i < HX_UI_SWITCHES; ++i) {
    if (HX_UI_SWITCH_DEFS[i].field == &HxCfg::logGroup) form.on[i] = false;
    if (HX_UI_SWITCH_DEFS[i].field == &HxCfg::logApi) form.on[i] = true;
    if (HX_UI_SWITCH_DEFS[i].field == &HxCfg::showFloat) form.on[i] = true;
  }
  // The current port is kept so the test can check that the unparsable port text left it
  // unchanged.
  const int port = g_cfg.reversePort;
  ASSERT_TRUE(hx_ui_apply_settings(form, [](bool on) { g_floatShown = on; }));
  EXPECT_EQ(g_cfg.logCap, 3000);
  EXPECT_EQ(g_cfg.reversePort, port);
  EXPECT_STREQ(g_cfg.token, "秘密");
  EXPECT_EQ(g_cfg.logGroup, 0);
  EXPECT_EQ(hx_log_get_switch(HX_LOG_GROUP), 0);
  EXPECT_EQ(hx_log_get_switch(HX_LOG_API), 1);
  // Applying the form calls the given callback with the float switch's new state.
  EXPECT_TRUE(g_floatShown);
  const std::string file = hx_read_file(hx_cfg_ini_path()).value_or("");
  EXPECT_NE(file.find("日志数量上限=3000"), std::string::npos) << file;
  EXPECT_NE(file.find("输出群聊日志=假"), std::string::npos) << file;
}

// The log file's retention and caps, changed on the page, apply to the
// running writer at once: a shorter retention deletes what it no longer
// keeps, without a restart.
TEST_F(UiModel, TheLogFilesRetentionAppliesAtOnce) {
  const std::string logs = hx_cfg_data_dir() + "logs";
  ASSERT_TRUE(hx_dir_create(logs));
  // The file is named by the date part of a time ten days back, which the first 10 characters of
  // the formatted time give.
  const std::string old_day = hx_fmt_time(hx_now() - 10 * 86400).substr(0, 10) + ".log";
  ASSERT_TRUE(hx_write_file(hx_path_join(logs, old_day), "ten days ago\n"));
  HxLogFileSettings started;
  started.keepDays = 14;
  // The writer starts with a retention of 14 days, so the ten-day-old file is still within it.
  ASSERT_TRUE(hx_logfile_start(logs, started));
  HxSettingsForm form = hx_ui_settings_form();
  for (int i = 0; i < HX_UI_NUMBERS; ++i) {
    if (HX_UI_NUMBER_DEFS[i].field == &HxCfg::logKeepDays) form.numbers[i] = "3";
  }
  ASSERT_TRUE(hx_ui_apply_settings(form));
  EXPECT_TRUE(wait_until([&] { return !hx_file_exists(hx_path_join(logs, old_day)); }, 5000))
      << "kept past the retention set on the page";
  hx_logfile_stop();
}

// Every control of the page either applies at once or says that it waits
// for the next start, as the settings' one table has it.
TEST(UiSettingsLabels, WhatWaitsForARestartSaysSo) {
  // The labels cover all three kinds of control: switches, numbers and text fields.
  const struct {
    std::string label;
    const char* expected;
  } cases[] = {
      {hx_ui_switch_label(0), "反向通信模式（重启生效）"},
      {hx_ui_switch_label(HX_UI_SWITCH_LOG_FILE), "写日志文件（重启生效）"},
      {hx_ui_switch_label(3), "启用消息缓存"},
      {hx_ui_number_label(0), "日志保留天数"},
      {hx_ui_number_label(1), "日志总上限MB"},
      {hx_ui_field_label(HX_UI_FIELD_LOG_CAP), "日志上限（重启生效）"},
      {hx_ui_field_label(HX_UI_FIELD_THREADS), "插件处理线程数（重启生效）"},
      {hx_ui_field_label(HX_UI_FIELD_TOKEN), "Token（重启生效）"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.label, c.expected);
}

// ---- Nickname retry ----

TEST(UiNickRetry, AtMostThreeRetriesFiveSecondsApart) {
  hx_log_init(100);
  static int refreshed = 0;
  refreshed = 0;
  HxNickRetry retry;
  auto refresh = [](std::string_view) { ++refreshed; };
  int retries = 0;
  // tick takes the account count, the number, online, named, the time in milliseconds and the
  // refresh call, and returns true when it retried. Ticking each second for a minute still gives
  // only three retries.
  for (std::uint64_t t = 0; t < 60000; t += 1000) retries += retry.tick(1, "10001", true, false, t, refresh) ? 1 : 0;
  EXPECT_EQ(retries, 3);
  EXPECT_EQ(refreshed, 3);
  hx_log_entry e;
  ASSERT_TRUE(hx_log_at(0, &e));
  EXPECT_STREQ(e.text, "账号昵称为空，重试获取（第 3/3 次）…");
  EXPECT_STREQ(e.source, "10001");
  // Offline, then online again: a fresh count.
  EXPECT_FALSE(retry.tick(1, "10001", false, false, 61000, refresh));
  EXPECT_TRUE(retry.tick(1, "10001", true, false, 62000, refresh));
  EXPECT_FALSE(retry.tick(2, "10001", true, false, 70000, refresh)) << "only with exactly one account";
  EXPECT_FALSE(retry.tick(1, "10001", true, true, 80000, refresh)) << "named";
  hx_log_shutdown();
}

// ---- Identity dialog ----

TEST_F(UiModel, TheIdentityDialogChecksAndSaves) {
  EXPECT_EQ(hx_ui_identity_form(nullptr).port, "3001");
  EXPECT_EQ(hx_ui_identity_form(nullptr).ip, "127.0.0.1");
  // A number made only of spaces counts as empty.
  EXPECT_EQ(hx_ui_identity_confirm({" ", "", "", ""}, ""), "QQ号不能为空");
  EXPECT_EQ(hx_ui_identity_confirm({"12a", "", "", ""}, ""), "QQ号只能为数字");
  // The padded number is trimmed and saved. The empty port becomes 3001 and the empty address
  // 127.0.0.1.
  EXPECT_EQ(hx_ui_identity_confirm({" 10001 ", "", "", "k"}, ""), std::nullopt);
  const std::optional<HxAccount> added = hx_cfg_account("10001");
  ASSERT_TRUE(added);
  EXPECT_EQ(added->port, 3001) << "an empty port";
  EXPECT_STREQ(added->ip, "127.0.0.1");
  hx_log_entry e;
  ASSERT_TRUE(hx_log_at(0, &e));
  EXPECT_STREQ(e.text, "已添加账号 10001（127.0.0.1:3001）");
  // Editing with a new number leaves only the new file.
  EXPECT_EQ(hx_ui_identity_confirm({"10002", "10.0.0.2", "-5", ""}, "10001"), std::nullopt);
  EXPECT_FALSE(hx_file_exists(hx_cfg_bot_dir() + "QQ10001.json"));
  EXPECT_TRUE(hx_file_exists(hx_cfg_bot_dir() + "QQ10002.json"));
  EXPECT_EQ(hx_cfg_account("10002")->port, 3001);
  ASSERT_TRUE(hx_log_at(0, &e));
  EXPECT_STREQ(e.text, "已修改账号 10002 的配置");
}

// ---- Animations ----

std::uint64_t g_clock = 0;
// Counts repaint callbacks, one per tick of a running animation in the checks below.
int g_repaints = 0;

TEST(UiAnim, EaseOutDefaultsAndSlots) {
  hxanim_reset();
  hxanim_set_clock([] { return g_clock; });
  hxanim_set_repaint([](std::uintptr_t, const HxAnimRect*) { ++g_repaints; });
  const struct {
    int channel, ms;
  } defaults[] = {{1, 190}, {2, 130}, {3, 220}, {4, 150}, {5, 130}, {6, 180}, {7, 160}, {0, 160}};
  // Channel 0, which has no duration of its own, falls back to 160 ms.
  for (const auto& d : defaults) EXPECT_EQ(hxanim_default_ms(d.channel), d.ms);
  g_clock = 1000;
  // Runs from 0 to 100. The duration 0 selects the channel's default.
  hxanim_from(3, 0, 1, nullptr, 0, 100, 0);  // 220 ms
  EXPECT_TRUE(hxanim_active());
  g_clock = 1110;  // t = 0.5: 1 - 0.5^3 = 0.875
  hxanim_tick();
  EXPECT_NEAR(hxanim_get(3, 0, -1), 87.5, 1e-9);
  g_clock = 1300;
  hxanim_tick();
  // Once the animation has finished, get returns the fallback and current returns the final value.
  EXPECT_EQ(hxanim_get(3, 0, -1), -1) << "finished: no longer running";
  EXPECT_EQ(hxanim_current(3, 0, -1), 100);
  EXPECT_FALSE(hxanim_active());
  EXPECT_EQ(g_repaints, 2);
  // Runs from the current 100 towards 50 over 100 ms, so 50 ms in is again t = 0.5.
  hxanim_to(3, 0, 1, nullptr, 50, 100);  // from the current value
  g_clock = 1350;
  hxanim_tick();
  EXPECT_NEAR(hxanim_get(3, 0, -1), 100 + (50 - 100) * 0.875, 1e-9);
  hxanim_stop(3, 0);
  EXPECT_FALSE(hxanim_active());
  hxanim_jump(4, 1, 7);
  EXPECT_EQ(hxanim_current(4, 1, 0), 7);
  // Full: a finished one makes room first, then the earliest started.
  hxanim_reset();
  for (int k = 0; k < HXANIM_SLOTS; ++k) {
    g_clock = 2000 + static_cast<std::uint64_t>(k);
    // Fills every slot with start times one millisecond apart, each lasting 1000 ms.
    hxanim_from(5, k, 1, nullptr, 0, 1, 1000);
  }
  // The stopped slot stays occupied until a new animation needs it.
  hxanim_stop(5, 10);
  hxanim_from(6, 0, 1, nullptr, 0, 1, 1000);
  EXPECT_EQ(hxanim_current(5, 10, -1), -1) << "the finished one was replaced";
  hxanim_from(6, 1, 1, nullptr, 0, 1, 1000);
  EXPECT_EQ(hxanim_current(5, 0, -1), -1) << "then the earliest";
  // Key 1 keeps its slot and still reads its start value 0, since no tick has run.
  EXPECT_EQ(hxanim_current(5, 1, -1), 0);
  hxanim_reset();
  // Clears the hooks so later code uses the defaults again.
  hxanim_set_clock(nullptr);
  hxanim_set_repaint(nullptr);
}

}  // namespace

// ---- Work handed to the main thread ----

namespace main_tasks {

// Set by the waker, so the test can see that posting a task woke the loop.
std::atomic<bool> g_woken{false};
void remember_wake() { g_woken = true; }

TEST(MainTasks, RunOnTheLoopOrAreDroppedUnrun) {
  int ran = 0;
  // With no waker set, the call fails within the 50 ms given and nothing runs.
  EXPECT_FALSE(hx_ui_call_on_main([&] { ++ran; }, 50)) << "no loop takes tasks";
  // A loop that does not come round in time: the task is dropped, never run
  // later against the caller's gone locals.
  hx_ui_set_main_waker(remember_wake);
  EXPECT_FALSE(hx_ui_call_on_main([&] { ++ran; }, 50));
  EXPECT_TRUE(g_woken.load());
  // The task timed out and was dropped, so running the queue now runs nothing.
  hx_ui_run_main_tasks();
  EXPECT_EQ(ran, 0);
  // A loop that runs what comes.
  std::atomic<bool> stop{false};
  std::thread loop([&] {
    while (!stop) {
      hx_ui_run_main_tasks();
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  });
  // With a loop polling every 2 ms, the task runs and the call returns true well within 5000 ms.
  EXPECT_TRUE(hx_ui_call_on_main([&] { ++ran; }, 5000));
  EXPECT_EQ(ran, 1);
  stop = true;
  loop.join();
  // Removes the waker so that later calls see no loop again.
  hx_ui_set_main_waker(nullptr);
}

}  // namespace main_tasks
