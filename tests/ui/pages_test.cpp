// The plugin and account pages' rules: cards, buttons and dragging with
// real test plugins; account rows, their signatures and the menu commands;
// the floating window's placement and texts; the avatar cache against a
// local HTTP server.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include "config/cfg.h"
#include "config/ini.h"
#include "foundation/log.h"
#include "foundation/util.h"
#include "link/onebot.h"
#include "plugin/plugin.h"
#include "support/http_fixture.h"
#include "support/media_samples.h"
#include "support/plugin_dir.h"
#include "support/temp_dir.h"
#include "support/wait.h"
#include "sys/http.h"
#include "ui/account_page.h"
#include "ui/avatar.h"
#include "ui/plugin_page.h"
#include "ui/ui.h"

namespace {

// Builds an account from a zeroed record. Each text goes through hx_copy_field into its fixed-size
// field. The nickname defaults to empty.
HxAccount account(const char* id, const char* ip, int port, const char* key, const char* nick = "") {
  HxAccount a{};
  hx_copy_field(a.id, sizeof a.id, id);
  hx_copy_field(a.ip, sizeof a.ip, ip);
  a.port = port;
  hx_copy_field(a.key, sizeof a.key, key);
  hx_copy_field(a.nickname, sizeof a.nickname, nick);
  return a;
}

// Gives each plugin-directory test a freshly loaded configuration. TearDown switches reverse mode
// off and removes every configured account, so accounts added by one test do not reach the next.
class Pages : public PluginDirTest {
 protected:
  void SetUp() override {
    PluginDirTest::SetUp();
    hx_cfg_load();
  }
  void TearDown() override {
    g_cfg.reverseMode = 0;
    for (const HxAccount& a : hx_cfg_accounts()) hx_cfg_account_remove(a.id);
    PluginDirTest::TearDown();
  }
};

// ---- Account rows ----

TEST(AccountRows, CellsShowDashesForWhatIsUnknown) {
  // The unknown counters mix 0 and -1. The first two counters print as "0", while the -1 ones
  // print as dashes. The login and now times are 3725 s apart, which the row shows as 1 h 2 min 5
  // s.
  const long long known[4] = {12, 3, 40, 5}, unknown[4] = {0, 0, -1, -1};
  const HxAccount full = account("10001", "127.0.0.1", 3001, "tok", "小助手");
  const HxAccount bare = account("10002", "", 0, "");
  const std::int64_t login = 1000, now = 1000 + 3725;
  // The risk flag only changes the state cell of an online account: the offline bare account shows
  // the same row with and without it. An empty address or key shows a dash, but port 0 shows "0".
  const struct {
    const HxAccount* a;
    bool online, risk;
    const long long (*counters)[4];
    std::vector<std::string> cells;
  } cases[] = {
      {&full,
       true,
       false,
       &known,
       {"10001", "小助手", "登录成功", "—", "12", "3", "1时2分5秒", "40人", "5个", "127.0.0.1", "3001", "tok"}},
      {&full,
       true,
       true,
       &known,
       {"10001", "小助手", "疑似风控", "—", "12", "3", "1时2分5秒", "40人", "5个", "127.0.0.1", "3001", "tok"}},
      {&bare, false, false, &unknown, {"10002", "—", "未登录", "—", "0", "0", "—", "—", "—", "—", "0", "—"}},
      {&bare, false, true, &unknown, {"10002", "—", "未登录", "—", "0", "0", "—", "—", "—", "—", "0", "—"}},
  };
  for (const auto& c : cases) {
    const HxAccRow r = hx_acc_row(*c.a, c.online, login, *c.counters, now, c.risk);
    EXPECT_EQ(std::vector<std::string>(r.cells.begin(), r.cells.end()), c.cells) << c.a->id;
  }
}

TEST(AccountRows, OnlyAChangeTheRowShowsRebuildsIt) {
  const long long counters[4] = {1, 2, 3, 4};
  // Each call gives two rows: a fixed first row and a second row built from the given account,
  // online flag, first counter and risk flag. A difference can therefore only come from the second
  // row.
  auto rows = [&](const HxAccount& a, bool online = false, long long received = 1, bool risk = false) {
    const long long c[4] = {received, counters[1], counters[2], counters[3]};
    return std::vector<HxAccRow>{hx_acc_row(account("9", "h", 1, "k"), false, 0, counters, 100),
                                 hx_acc_row(a, online, 0, c, 100, risk)};
  };
  const HxAccount base = account("10001", "127.0.0.1", 3001, "tok", "n");
  HxAccListSigs sigs;
  // changed reports true whenever the rows differ from the last ones it was given, including the
  // first time. It reports false when they are the same.
  EXPECT_TRUE(sigs.changed(rows(base))) << "the first time";
  EXPECT_FALSE(sigs.changed(rows(base)));
  const struct {
    const char* what;
    std::vector<HxAccRow> next;
  } changes[] = {
      {"number", rows(account("10009", "127.0.0.1", 3001, "tok", "n"))},
      {"address", rows(account("10001", "10.0.0.2", 3001, "tok", "n"))},
      {"port", rows(account("10001", "127.0.0.1", 3002, "tok", "n"))},
      {"token", rows(account("10001", "127.0.0.1", 3001, "other", "n"))},
      {"nickname", rows(account("10001", "127.0.0.1", 3001, "tok", "m"))},
      {"state", rows(base, true)},
      {"counter", rows(base, false, 7)},
  };
  // Each change and each return to the base rows counts as a change, so the signatures are taken
  // from the rows seen last, not from the first ones.
  for (const auto& c : changes) {
    EXPECT_TRUE(sigs.changed(c.next)) << c.what;
    EXPECT_TRUE(sigs.changed(rows(base))) << "back from " << c.what;
  }
  // The result is not checked; this only sets an online base row for the risk flag to differ from.
  sigs.changed(rows(base, true));
  EXPECT_TRUE(sigs.changed(rows(base, true, 1, true))) << "the risk-control warning raised";
  EXPECT_TRUE(sigs.changed(rows(base, true))) << "and cleared";
  // Going from two rows to none is a change; a second empty list is not.
  EXPECT_TRUE(sigs.changed({})) << "fewer accounts";
  EXPECT_FALSE(sigs.changed({}));
}

// With nothing selected, five items are greyed out. Once an account is selected but offline, only
// the seventh item stays greyed, and online every item is enabled. A separator is an entry with
// empty text.
TEST(AccountMenu, ItemsNeedingAnAccountAreGreyedWithoutOne) {
  const struct {
    std::string selected;
    bool online;
    std::vector<bool> enabled;
  } cases[] = {
      {"", false, {true, true, false, false, true, false, false, true, true, false}},
      {"10001", false, {true, true, true, true, true, true, false, true, true, true}},
      {"10001", true, {true, true, true, true, true, true, true, true, true, true}},
  };
  for (const auto& c : cases) {
    std::vector<bool> got;
    for (const HxMenuEntry& e : hx_acc_menu(c.selected, c.online)) got.push_back(e.enabled);
    EXPECT_EQ(got, c.enabled) << c.selected << c.online;
  }
  const std::vector<HxMenuEntry> items = hx_acc_menu("", false);
  ASSERT_EQ(items.size(), static_cast<std::size_t>(HX_ACCM_ITEMS));
  EXPECT_EQ(items[HX_ACCM_LOGOUT].text, "登出");
  EXPECT_EQ(items[HX_ACCM_SEP2].text, "");
}

// Refresh returns the number of accounts read from the saved files. Export writes that account's
// settings, here found by its port 3001. Delete removes both the file and the configured account.
TEST_F(Pages, RefreshDeleteAndExportWorkOnTheAccountFiles) {
  HxAccount a = account("10001", "127.0.0.1", 3001, "tok");
  ASSERT_TRUE(hx_cfg_save_bot(&a));
  EXPECT_EQ(hx_acc_refresh(), 1);
  EXPECT_TRUE(logged("已刷新账号列表，共 1 个账号"));

  const std::string out = root_ / "out.json";
  ASSERT_TRUE(hx_acc_export("10001", out));
  const std::optional<std::string> text = hx_read_file(out);
  ASSERT_TRUE(text);
  EXPECT_NE(text->find("3001"), std::string::npos) << *text;
  EXPECT_TRUE(logged("已导出账号 10001 配置到 "));
  // A write that cannot happen is reported, not claimed.
  EXPECT_FALSE(hx_acc_export("10001", root_.path()));
  EXPECT_TRUE(logged("导出账号 10001 配置到 "));
  // An account that is not configured cannot be exported.
  EXPECT_FALSE(hx_acc_export("404", out));

  EXPECT_TRUE(hx_acc_delete("10001"));
  EXPECT_FALSE(hx_file_exists(hx_acc_file_path("10001")));
  EXPECT_TRUE(hx_cfg_accounts().empty());
  EXPECT_TRUE(logged("已删除账号 10001 的配置"));
}

// In reverse mode, a rescan keeps the account added in memory (20002) and skips the one saved to a
// file (10001). It logs how many files it ignored, and the returned 1 matches the one account
// left.
TEST_F(Pages, InReverseModeARescanKeepsTheConnectedBackends) {
  HxAccount a = account("10001", "127.0.0.1", 3001, "");
  ASSERT_TRUE(hx_cfg_save_bot(&a));
  g_cfg.reverseMode = 1;
  ASSERT_EQ(hx_cfg_account_add("20002", "10.0.0.5", 40000, "反向"), HxAccountAdd::added);
  EXPECT_EQ(hx_acc_refresh(), 1);
  const std::vector<HxAccount> now = hx_cfg_accounts();
  ASSERT_EQ(now.size(), 1u);
  EXPECT_STREQ(now[0].id, "20002");
  EXPECT_TRUE(logged("反向模式：忽略 main\\data\\Bot\\QQ*.json 共 1 条"));
}

// ---- Floating window ----

HxRect g_monitors[2] = {{0, 0, 1920, 1080}, {1920, 0, 3840, 1200}};
// Stands in for the system's monitor lookup: a centre at x 1920 or beyond lies on the second
// monitor.
HxRect monitor_of(HxPoint c) { return c.x >= 1920 ? g_monitors[1] : g_monitors[0]; }

// Without a saved position, the window goes 24 pixels in from the work area's top right: 1920 -
// 1628 = 292. A saved position is clamped to the monitor holding its centre, not to the work area.
// For example, 1700,1070 becomes 1652,1020, which is 268 short of the 1920 edge and 60 above the
// monitor's 1080 bottom. On the second monitor, 3840 - 3572 and 1200 - 1140 give the same 268 and
// 60. A position left of or above the screen clamps to 0,0.
TEST(FloatWindow, ItsPositionStaysOnTheMonitorOfItsCentre) {
  const HxRect work{0, 0, 1920, 1040};
  const struct {
    const char* what;
    bool placed;
    HxPoint saved;
    HxRect work;
    HxPoint want;
  } cases[] = {
      {"first start: top right of the work area", false, {}, work, {1628, 24}},
      {"a narrow work area", false, {}, {100, 0, 300, 1040}, {104, 24}},
      {"a low work area", false, {}, {0, 1000, 1920, 1080}, {1628, 1020}},
      {"saved inside", true, {500, 300}, work, {500, 300}},
      {"saved past the right and bottom edges", true, {1700, 1070}, work, {1652, 1020}},
      {"saved left of and above the screen", true, {-400, -90}, work, {0, 0}},
      {"saved on the second monitor", true, {3000, 1100}, work, {3000, 1100}},
      {"hanging off the second monitor", true, {3800, 1190}, work, {3572, 1140}},
  };
  for (const auto& c : cases) {
    const HxPoint p = hx_float_position(c.placed, c.saved, c.work, monitor_of);
    EXPECT_EQ(p.x, c.want.x) << c.what;
    EXPECT_EQ(p.y, c.want.y) << c.what;
  }
}

// Clamping keeps the index within 0 and the last account, and gives 0 when there are no accounts.
// The next index follows the clamped one and wraps round: 5 of 3 clamps to 2 and then wraps to 0,
// and -2 of 2 clamps to 0 and goes on to 1.
TEST(FloatWindow, TheShownAccountStaysInsideTheTable) {
  const struct {
    int index, accounts, clamped, next;
  } cases[] = {{0, 0, 0, 0}, {3, 0, 0, 0}, {5, 3, 2, 0}, {1, 3, 1, 2}, {0, 1, 0, 0}, {-2, 2, 0, 1}};
  for (const auto& c : cases) {
    EXPECT_EQ(hx_float_clamp_index(c.index, c.accounts), c.clamped) << c.index << "/" << c.accounts;
    EXPECT_EQ(hx_float_next_index(c.index, c.accounts), c.next) << c.index << "/" << c.accounts;
  }
}

// With nothing configured, any is false and the name is a placeholder. A single account without a
// nickname gets another placeholder and an empty position. Its badge here is 56, the number's last
// two digits. With two accounts, index 9 clamps to the second, so the window shows account 7.
TEST_F(Pages, FloatTextsForNoneOneAndSeveralAccounts) {
  EXPECT_FALSE(hx_float_texts(0, 0).any);
  EXPECT_EQ(hx_float_texts(0, 0).name, "未配置账号");
  ASSERT_EQ(hx_cfg_account_add("123456", "127.0.0.1", 1, ""), HxAccountAdd::added);
  HxFloatTexts t = hx_float_texts(4, 0);
  EXPECT_EQ(t.name, "未设置昵称");
  EXPECT_EQ(t.position, "");
  EXPECT_EQ(t.state, "离线");
  EXPECT_EQ(t.badge, "56");
  EXPECT_EQ(t.received + "|" + t.sent, "收 0|发 0");
  ASSERT_EQ(hx_cfg_account_add("7", "127.0.0.1", 1, "七"), HxAccountAdd::added);
  t = hx_float_texts(9, 0);
  EXPECT_EQ(t.position, "2/2") << "an index past the end shows the last account";
  EXPECT_EQ(t.name, "七");
  hx_cfg_account_remove("7");
  hx_cfg_account_remove("123456");
}

// ---- Plugin page ----

TEST(PluginButtons, GeometryLabelsAndCommands) {
  // The hits describe three buttons 44 pixels wide and 4 apart: 744 to 787, 792 to 835 and 840 to
  // 883, the last ending 17 pixels short of the right edge at 900. They span y 83 to 108, which is
  // top + 19 to top + 44. Any point outside them gives -1.
  const int right = 900, top = 64;
  const struct {
    int x, y, button;
  } hits[] = {{744, 83, 0}, {787, 108, 0}, {788, 90, -1}, {792, 90, 1},   {840, 90, 2},
              {883, 90, 2}, {884, 90, -1}, {760, 82, -1}, {760, 109, -1}, {700, 90, -1}};
  for (const auto& h : hits) EXPECT_EQ(hx_plug_button_at(right, top, h.x, h.y), h.button) << h.x << "," << h.y;
  // The second button's label names the action, so an enabled plugin offers to disable it.
  EXPECT_STREQ(hx_plug_button_label(1, true), "禁用");
  EXPECT_STREQ(hx_plug_button_label(1, false), "启用");
  EXPECT_EQ(hx_plug_button_command(0, false), 0) << "菜单 on a disabled plugin does nothing";
  EXPECT_EQ(hx_plug_button_command(0, true), HX_CMD_PANEL);
  EXPECT_EQ(hx_plug_button_command(1, false), HX_CMD_TOGGLE);
  EXPECT_EQ(hx_plug_button_command(2, true), HX_CMD_UNINSTALL);
}

// A plugin never enabled shows "未启用", while one enabled and then disabled shows "禁用". Each card
// has a badge and a second line of text.
TEST_F(Pages, CardsShowPositionTextsAndState) {
  ASSERT_TRUE(load("tp_json", "a"));
  ASSERT_TRUE(load("tp_info", "b"));
  hx_pl_set_enabled("b", true);
  const std::vector<HxPlugCard> cards = hx_plug_cards();
  ASSERT_EQ(cards.size(), 2u);
  EXPECT_EQ(cards[0].name, "a");
  EXPECT_EQ(cards[0].status, "未启用");
  EXPECT_EQ(cards[1].status, "启用");
  EXPECT_FALSE(cards[0].badge.empty());
  for (const HxPlugCard& c : cards) EXPECT_FALSE(c.second.empty()) << c.name;
  hx_pl_set_enabled("b", false);
  EXPECT_EQ(hx_plug_cards()[1].status, "禁用");
}

TEST_F(Pages, DraggingACardReordersThePlugins) {
  // Four different libraries: a module is loaded once.
  ASSERT_TRUE(load("tp_json", "a"));
  ASSERT_TRUE(load("tp_info", "b"));
  ASSERT_TRUE(load("tp_twin", "c"));
  ASSERT_TRUE(load("tp_both", "d"));
  HxPlugDrag drag;
  // reset sets the number of rows. press takes the row and the pointer's y, and move takes the
  // pointer's y and the row now under it.
  drag.reset(4);
  // A press that does not move far is no drag.
  drag.press(0, 10);
  // A move of 4 pixels, from 10 to 14, does not start a drag, so commit returns -1 and leaves the
  // order alone.
  EXPECT_FALSE(drag.move(14, 0));
  EXPECT_FALSE(drag.dragging());
  EXPECT_EQ(drag.commit(), -1);
  EXPECT_EQ(order(), "a,b,c,d");
  // Moving with the button held drags; the rows follow the pointer.
  drag.press(0, 10);
  EXPECT_TRUE(drag.move(80, 1));
  EXPECT_TRUE(logged("插件列表进入拖动排序（拖动）"));
  EXPECT_TRUE(drag.move(140, 2));
  EXPECT_TRUE(drag.move(200, 7)) << "below the last row counts as the last";
  // map lists, for each slot, the old index of the plugin now there. Plugin 0 has moved to the
  // end, and commit returns its new slot, 3, which the log counts from 1.
  EXPECT_EQ(drag.map(), (std::vector<int>{1, 2, 3, 0}));
  EXPECT_EQ(drag.commit(), 3);
  EXPECT_EQ(order(), "b,c,d,a");
  EXPECT_TRUE(logged("处理优先级已调整（现第 4 位）"));
  // A long press, then back where it started: still committed, no change.
  drag.reset(4);
  drag.press(2, 150);
  // A long press starts the drag without any move.
  EXPECT_TRUE(drag.hold());
  EXPECT_TRUE(logged("插件列表进入拖动排序（长按）"));
  EXPECT_TRUE(drag.move(90, 1));
  EXPECT_TRUE(drag.move(150, 2));
  hx_log_clear();
  // The log is cleared so the following checks see only what this commit logs.
  EXPECT_EQ(drag.commit(), 2);
  EXPECT_EQ(order(), "b,c,d,a");
  EXPECT_TRUE(logged("处理优先级已调整（现第 3 位）"));
  EXPECT_FALSE(logged("处理优先级已重排")) << "the plugin host saw no change";
  // A refresh in the middle of a drag drops it.
  drag.press(0, 10);
  // Row -3 clamps to row 0, the row of the press, so move reports false even though the 60-pixel
  // move has started the drag.
  EXPECT_FALSE(drag.move(-50, -3)) << "above the first row counts as the first";
  EXPECT_TRUE(drag.dragging());
  EXPECT_TRUE(drag.move(200, 3));
  // A reset during the drag discards it, so commit returns -1 and the order stays as it was.
  drag.reset(4);
  EXPECT_EQ(drag.commit(), -1);
  EXPECT_EQ(order(), "b,c,d,a");
}

TEST_F(Pages, CommandsOnTheSelectedPlugin) {
  ASSERT_TRUE(load("tp_json", "a"));
  // A disabled plugin's panel is refused: the returned box carries the message, and the refusal is
  // logged.
  HxPlugBox box = hx_plug_open_panel("a");
  EXPECT_EQ(box.caption, "插件未启用");
  EXPECT_EQ(box.text, "插件「a」当前是禁用状态。\r\n\r\n请先启用该插件，然后才能打开它的设置界面。");
  EXPECT_TRUE(logged("插件未启用，已拒绝打开设置界面"));
  hx_plug_toggle("a");
  EXPECT_EQ(hx_pl_find("a")->state, HX_PL_ENABLED);
  hx_plug_toggle("a");
  EXPECT_EQ(hx_pl_find("a")->state, HX_PL_DISABLED);

  // The extension comes from HX_PLUGIN_EXT, so the expected question names the same files on every
  // platform.
  const std::string ext = HX_PLUGIN_EXT;
  EXPECT_EQ(hx_plug_uninstall_question("a"),
            "确认要卸载以下插件吗？\n\n    《a》\n\n卸载会连同插件数据也一同删除！\n   main\\data\\dll\\a" + ext +
                "\n   main\\plugin\\a" + ext + "\n   main\\data\\app\\a\\\n\n此操作不可恢复。");
  EXPECT_TRUE(hx_plug_uninstall("a"));
  EXPECT_EQ(count(), 0);
  EXPECT_TRUE(logged("插件「a」已卸载并从列表移除（同时删除 "));
  EXPECT_FALSE(hx_plug_uninstall("a")) << "gone already";

  // A missing file fails to import and logs a failure. Importing the built library succeeds and
  // enables the plugin.
  EXPECT_FALSE(hx_plug_import(root_ / "missing.dll"));
  EXPECT_TRUE(logged("插件导入失败（详见日志）"));
  EXPECT_TRUE(hx_plug_import(built("tp_json")));
  EXPECT_TRUE(logged("插件导入完成，已自动启用"));
  // No update is staged until a copy is installed into the main plugin directory. The path then
  // returned is what the hot update is given.
  EXPECT_EQ(hx_plug_staged_update("tp_json"), "");
  install_into(main_dir("plugin"), "tp_json", "tp_json");
  EXPECT_NE(hx_plug_staged_update("tp_json"), "");
  EXPECT_TRUE(hx_plug_hot_update("tp_json", hx_plug_staged_update("tp_json")));
  EXPECT_TRUE(logged("插件「tp_json」已热更新（插件数据已保留）"));
}

TEST(PluginMenu, ItemsInOrder) {
  std::vector<std::string> texts;
  for (const HxMenuEntry& e : hx_plug_menu()) texts.push_back(e.text);
  EXPECT_EQ(texts, (std::vector<std::string>{"插件设置…", "", "打开插件目录", "打开插件数据目录", "清空插件数据", "",
                                             "打开SDK开发插件", "更新插件文件"}));
  // Collects the indices of the items that act on a selected plugin: the panel, the data
  // directory, clearing data and the hot update.
  std::vector<int> needing;
  for (int i = 0; i < HX_PLUGM_ITEMS; ++i)
    if (hx_plug_menu_needs_plugin(i)) needing.push_back(i);
  EXPECT_EQ(needing, (std::vector<int>{HX_PLUGM_PANEL, HX_PLUGM_DATA_DIR, HX_PLUGM_CLEAR_DATA, HX_PLUGM_HOT_UPDATE}));
}

// "打开SDK开发插件" opens the read-me that ships beside the program, and
// nothing when it is not there (no made-up web address).
TEST(PluginMenu, TheSdkItemFindsTheReadMeBesideTheProgram) {
  TempDir dir;
  // A directory with no sdk/README.md gives an empty path.
  EXPECT_EQ(hx_plug_sdk_readme(dir.path()), "");
  const std::string sdk = hx_path_join(dir.path(), "sdk");
  ASSERT_TRUE(hx_dir_create(sdk));
  ASSERT_TRUE(hx_write_file(hx_path_join(sdk, "README.md"), "# SDK"));
  EXPECT_EQ(hx_plug_sdk_readme(dir.path()), hx_path_join(sdk, "README.md"));
}

// ---- Avatars ----

class Avatars : public Pages {
 protected:
  // Points the avatar service address in the settings file at the local server, adding a trailing
  // slash to its root URL.
  void SetUp() override {
    Pages::SetUp();
    HxIni ini;
    hx_ini_load(ini, hx_cfg_ini_path());
    hx_ini_set(ini, HX_AV_SECTION, "服务地址", http_.url("/") + "/");
    ASSERT_TRUE(hx_ini_save(ini));
  }
  void TearDown() override {
    while (hx_av_waiting() > 0) hx_av_fetch_next();
    hx_av_shutdown();
    Pages::TearDown();
  }
  // The path and query that the avatar client requests for a number.
  std::string route(const std::string& qq) const { return "/g?b=qq&nk=" + qq + "&s=100"; }
  HttpFixture http_;
};

TEST_F(Avatars, TheQueueHoldsSixteenAndDropsTheRest) {
  // A number with a non-digit has no avatar path.
  EXPECT_EQ(hx_av_path("12a"), "");
  EXPECT_FALSE(hx_av_request("")) << "no number, nothing";
  // A request returns true only when the avatar is already cached. These fill all HX_AV_QUEUE
  // places.
  for (int i = 0; i < HX_AV_QUEUE; ++i) EXPECT_FALSE(hx_av_request(std::to_string(100 + i)));
  EXPECT_FALSE(hx_av_request("100"));
  EXPECT_EQ(hx_av_waiting(), HX_AV_QUEUE) << "a waiting number is not queued twice";
  EXPECT_FALSE(hx_av_request("999"));
  EXPECT_EQ(hx_av_waiting(), HX_AV_QUEUE) << "the 17th is dropped";
  // The queue is full, so 999 is not taken, and fetching 100 fails because the server has no route
  // for it.
  hx_av_fetch_next();  // 100 fails (no route): a place frees
  EXPECT_FALSE(hx_av_request("999"));
  EXPECT_EQ(hx_av_waiting(), HX_AV_QUEUE) << "asked again by the next drawing, it gets the place";
  EXPECT_FALSE(hx_av_request("100"));
  EXPECT_EQ(hx_av_waiting(), HX_AV_QUEUE) << "a failed number waits a while before it is asked for again";
}

// Each case queues one number and fetches it once. The fetch result, whether the file exists and
// whether a second request finds it cached all match stored. A 404 with a valid picture is
// rejected, and so are a page of HTML, a picture missing its last 6 bytes and one padded past
// HX_AV_MAX_BYTES.
TEST_F(Avatars, OnlyAWholePictureFromA2xxAnswerIsStored) {
  // Skipped when the local server did not start or this target has no HTTP client.
  if (!http_.listening()) GTEST_SKIP() << "no local server";
  std::string probe;
  const std::string probe_url = http_.url("/");
  SysHttpRequest req;
  req.url = probe_url;
  if (sys_http_get(req, probe) == SysHttpStatus::unavailable) {
    GTEST_SKIP() << "no HTTP client on this target";
  }
  const std::string png = media_samples::png();
  const struct {
    const char* qq;
    std::string response;
    bool stored;
  } cases[] = {
      {"1001", HttpFixture::ok(png), true},
      {"1002", HttpFixture::ok(media_samples::jpeg()), true},
      {"1003", "HTTP/1.0 404 Not Found\r\nContent-Length: " + std::to_string(png.size()) + "\r\n\r\n" + png, false},
      {"1004", HttpFixture::ok("<html>no such user</html>"), false},
      {"1005", HttpFixture::ok(png.substr(0, png.size() - 6)), false},
      {"1006", HttpFixture::ok(png + std::string(HX_AV_MAX_BYTES, '\0')), false},
  };
  for (const auto& c : cases) {
    http_.route(route(c.qq), c.response);
    EXPECT_FALSE(hx_av_request(c.qq));
    EXPECT_EQ(hx_av_fetch_next(), c.stored) << c.qq;
    EXPECT_EQ(hx_file_exists(hx_av_path(c.qq)), c.stored) << c.qq;
    EXPECT_EQ(hx_av_request(c.qq), c.stored) << c.qq;
  }
  EXPECT_EQ(http_.last_agent(), "Tolvex/8.0");
  EXPECT_TRUE(logged("已缓存 QQ1001 的头像"));
}

TEST_F(Avatars, TheDownloadThreadFetchesWhatADrawingAsksFor) {
  std::string probe;
  const std::string probe_url = http_.url("/");
  SysHttpRequest req;
  req.url = probe_url;
  if (sys_http_get(req, probe) == SysHttpStatus::unavailable) GTEST_SKIP() << "no HTTP client on this target";
  http_.route(route("2001"), HttpFixture::ok(media_samples::png()));
  // Static, so the capture-less callback can count calls for 2001 without capturing anything.
  static std::atomic<int> told{0};
  hx_av_set_on_cached([](std::string_view qq) { told += qq == "2001"; });
  // hx_av_init starts the download thread, so the request below is fetched without any call to
  // hx_av_fetch_next.
  hx_av_init();
  EXPECT_FALSE(hx_av_request("2001"));
  EXPECT_TRUE(wait_until([] { return hx_file_exists(hx_av_path("2001")); }));
  EXPECT_TRUE(wait_until([] { return told.load() == 1; }));
  EXPECT_TRUE(hx_av_request("2001"));
  hx_av_shutdown();
  hx_av_set_on_cached(nullptr);
}

}  // namespace
