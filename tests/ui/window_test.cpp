// The main window for real (Windows; under wine with a virtual display):
// created with its class and size, pages showing their controls, a switch
// applied and saved, the activation request of a second instance, a burst
// of log lines, and closing to the tray.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <thread>

#include "config/cfg.h"
#include "foundation/log.h"
#include "foundation/util.h"
#include "host/host.h"
#include "link/onebot.h"
#include "plugin/plugin.h"
#include "support/backend.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "support/wait.h"
#include "sys/files.h"
#include "sys/instance.h"
#include "ui/account_page.h"
#include "ui/ui.h"

namespace {

bool shows(const HxUiState& s, const std::string& control) {
  return std::find(s.shown.begin(), s.shown.end(), control) != s.shown.end();
}

bool shows_in(const std::vector<std::string>& names, const std::string& control) {
  return std::find(names.begin(), names.end(), control) != names.end();
}

bool logged(const std::string& text) {
  hx_log_entry e;
  for (int i = 0; hx_log_at(i, &e); ++i)
    if (text == e.text) return true;
  return false;
}

class Window : public ::testing::Test {
 protected:
  void SetUp() override {
    hx_ui_set_face(hx_host_ui_face(false));
    if (hx_ui_windowless()) {
      hx_ui_set_face(nullptr);
      GTEST_SKIP() << "no main window on this platform (the console stand-in is the face)";
    }
    hx_set_data_dir(dir_.path());
    hx_log_init(20000);
    hx_cfg_load();
    before_boot();
    ASSERT_TRUE(hx_ui_boot());
    hx_ui_show(false);
    hx_ui_pump(200);
  }
  void TearDown() override {
    if (hx_ui_windowless()) return;
    hx_ui_quit();
    hx_ui_pump(200);
    hx_ui_set_face(nullptr);
    hx_log_shutdown();
    hx_set_data_dir("");
  }
  virtual void before_boot() {}
  TempDir dir_;
};

TEST_F(Window, IsCreatedWithItsClassAndSize) {
  const HxUiState s = hx_ui_state();
  EXPECT_TRUE(s.exists && s.visible);
  EXPECT_EQ(s.className, "HXMainWnd");
  EXPECT_EQ(s.width, 960);
  EXPECT_EQ(s.height, 600);
  EXPECT_EQ(s.title, "Tolvex框架  （未登录）");
  EXPECT_EQ(s.page, 0);
}

TEST_F(Window, PagesShowTheirOwnControls) {
  const struct {
    const char* nav;
    int page;
    const char* mine;
    const char* not_mine;
  } cases[] = {{"nav:设置", 3, "switch:启用消息缓存", "loglist"},
               {"nav:应用", 2, "applist", "search"},
               {"nav:账号", 1, "添加账号", "chip:全部"},
               {"nav:日志", 0, "loglist", "switch:启用消息缓存"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.nav);
    ASSERT_TRUE(hx_ui_press(c.nav));
    hx_ui_pump(100);
    const HxUiState s = hx_ui_state();
    EXPECT_EQ(s.page, c.page);
    EXPECT_TRUE(shows(s, c.mine));
    EXPECT_FALSE(shows(s, c.not_mine));
    EXPECT_TRUE(shows(s, "close")) << "on every page";
  }
}

TEST_F(Window, ASettingsSwitchAppliesAndSavesAtOnce) {
  const int before = g_cfg.msgCache;
  ASSERT_TRUE(hx_ui_press("nav:设置"));
  ASSERT_TRUE(hx_ui_press("switch:启用消息缓存"));
  EXPECT_EQ(g_cfg.msgCache, before ? 0 : 1);
  const std::string file = hx_read_file(hx_cfg_ini_path()).value_or("");
  EXPECT_NE(file.find(std::string("启用消息缓存=") + (before ? "假" : "真")), std::string::npos) << file;
}

TEST_F(Window, ABurstOfLogLinesShowsItsNewest64) {
  hx_ui_pump(100);
  const int before = hx_ui_state().logRows;
  for (int i = 0; i < 200; ++i) hx_logf(HX_LOG_SYSTEM, "框架", "系统(↓)", "第%d行", i);
  hx_ui_pump(300);  // private message 1, posted by the log sink
  EXPECT_EQ(hx_ui_state().logRows, before + 64);
}

TEST_F(Window, ClosingHidesToTheTrayAndTheSecondInstanceBringsItBack) {
  ScopedEnv no_prompt("HX_NO_EXIT_PROMPT", "1");
  ASSERT_TRUE(hx_ui_press("close"));
  hx_ui_pump(100);
  HxUiState s = hx_ui_state();
  EXPECT_TRUE(s.exists) << "still running";
  EXPECT_FALSE(s.visible);
  EXPECT_TRUE(logged("已最小化到托盘，右键托盘图标可退出"));
  // What a second instance does.
  std::thread second([] { sys_activation_send(hx_single_instance_name(), hx_inst_atom()); });
  for (int i = 0; i < 50 && !hx_ui_state().visible; ++i) hx_ui_pump(100);
  second.join();
  s = hx_ui_state();
  EXPECT_TRUE(s.visible);
  EXPECT_TRUE(logged("已有实例在运行，已将其显示到前台"));
}

// Brought back from the tray by the user: no second instance to speak of.
TEST_F(Window, TheTrayBringsTheWindowBackWithoutTheSecondInstanceLine) {
  ScopedEnv no_prompt("HX_NO_EXIT_PROMPT", "1");
  ASSERT_TRUE(hx_ui_press("close"));
  hx_ui_pump(100);
  ASSERT_FALSE(hx_ui_state().visible);
  ASSERT_TRUE(hx_ui_press("tray:dblclick"));
  hx_ui_pump(100);
  EXPECT_TRUE(hx_ui_state().visible);
  EXPECT_FALSE(logged("已有实例在运行，已将其显示到前台"));
}

// The tray menu turns the floating window off and on; the settings page's
// switch for it is drawn again each time, with the new state.
TEST_F(Window, TheTrayMenusFloatingWindowItemRedrawsItsSwitch) {
  ASSERT_TRUE(hx_ui_press("nav:设置"));
  hx_ui_pump(300);
  const int before = hx_cfg_get(&HxCfg::showFloat);
  for (int round = 0; round < 2; ++round) {
    ASSERT_TRUE(hx_ui_press("menu:tray:-1:1"));
    EXPECT_EQ(hx_cfg_get(&HxCfg::showFloat), round == 0 ? !before : before);
    EXPECT_TRUE(shows_in(hx_ui_state().dirty, "switch:显示悬浮窗")) << "round " << round;
    hx_ui_pump(200);
  }
}

// Explorer restarted ("TaskbarCreated"): the icon is put back, or a window
// hidden in the tray could not be had again.
TEST_F(Window, TheTrayIconComesBackAfterExplorerRestarts) {
  ASSERT_TRUE(hx_ui_state().trayIcon);
  ASSERT_TRUE(hx_ui_press("explorer-restart"));
  hx_ui_pump(100);
  EXPECT_TRUE(hx_ui_state().trayIcon);
}

// The dialogs fade in; Tab goes round the identity dialog's fields; Ctrl+C
// in the log list copies the selected line.
TEST_F(Window, DialogsFadeInTabMovesOnAndCtrlCCopiesALogLine) {
  ASSERT_TRUE(hx_ui_press("nav:账号"));
  ASSERT_TRUE(hx_ui_press("添加账号"));
  EXPECT_EQ(hx_ui_state().dialogAlpha, 0) << "nothing drawn before the first step";
  hx_ui_pump(400);
  EXPECT_EQ(hx_ui_state().dialogAlpha, 255);
  EXPECT_EQ(hx_ui_state().focus, "identity:QQ号");
  const char* order[] = {"identity:监听IP", "identity:监听端口", "identity:钥匙", "identity:QQ号"};
  for (const char* next : order) {
    ASSERT_TRUE(hx_ui_press("key:tab"));
    hx_ui_pump(50);
    EXPECT_EQ(hx_ui_state().focus, next);
  }
  ASSERT_TRUE(hx_ui_press("key:escape"));
  hx_ui_pump(100);
  EXPECT_EQ(hx_ui_state().dialogAlpha, -1) << "closed";

  ASSERT_TRUE(hx_ui_press("nav:日志"));
  hx_log(HX_LOG_SYSTEM, "框架", "系统(↓)", "要复制的一行");
  hx_ui_pump(1200);
  ASSERT_TRUE(hx_ui_press("select:loglast"));
  ASSERT_TRUE(hx_ui_press("key:ctrl-c-log"));
  hx_ui_pump(100);
  EXPECT_NE(hx_ui_state().clipboard.find("要复制的一行"), std::string::npos) << hx_ui_state().clipboard;
}

// ---- The plugin page, the account page and the floating window ----

class WindowPages : public Window {
 protected:
  void TearDown() override {
    hx_pl_shutdown();
    hx_ob_stop();
    Window::TearDown();
  }
  // A built test plugin loaded under a name of its own.
  bool load(const char* variant, const std::string& as) {
    const std::string dir = hx_path_join(hx_path_join(hx_path_join(dir_.path(), "main"), "data"), "dll");
    hx_dir_create(dir);
    const std::string to = hx_path_join(dir, as + HX_PLUGIN_EXT);
    const std::string from = std::string(HX_TEST_PLUGIN_DIR) + "/" + variant + HX_PLUGIN_EXT;
    return sys_copy_file(from, to, nullptr) == SysCopyStatus::ok && hx_pl_load_file(to, as + HX_PLUGIN_EXT);
  }
  static std::string order() {
    std::string names;
    for (const HxPluginView& p : hx_pl_snapshot()) names += (names.empty() ? "" : ",") + p.name;
    return names;
  }
};

TEST_F(WindowPages, TheApplicationsPageHasOneImportButton) {
  ASSERT_TRUE(hx_ui_press("nav:应用"));
  const HxUiState s = hx_ui_state();
  EXPECT_EQ(std::count(s.shown.begin(), s.shown.end(), "导入插件"), 1);
}

TEST_F(WindowPages, DraggingAPluginCardReordersThePluginsAndThePriorityFile) {
  ASSERT_TRUE(load("tp_json", "a"));
  ASSERT_TRUE(load("tp_info", "b"));
  ASSERT_TRUE(load("tp_twin", "c"));
  ASSERT_TRUE(hx_ui_press("nav:应用"));
  hx_ui_pump(200);
  // Cards are 64 pixels high; x = 100 is left of the buttons.
  ASSERT_TRUE(hx_ui_mouse("applist", HxMouse::down, 100, 30));
  hx_ui_mouse("applist", HxMouse::move, 100, 33);   // within the slop: no drag yet
  hx_ui_mouse("applist", HxMouse::move, 100, 90);   // over the second card
  hx_ui_mouse("applist", HxMouse::move, 100, 150);  // over the third
  hx_ui_mouse("applist", HxMouse::up, 100, 150);
  hx_ui_pump(200);
  EXPECT_EQ(order(), "b,c,a");
  EXPECT_TRUE(logged("插件列表进入拖动排序（拖动）"));
  EXPECT_TRUE(logged("处理优先级已调整（现第 3 位）"));
  const std::optional<std::string> file =
      hx_read_file(hx_path_join(hx_path_join(hx_path_join(dir_.path(), "main"), "data"), "插件优先级.txt"));
  ASSERT_TRUE(file);
  EXPECT_LT(file->find("b|"), file->find("a|")) << *file;
}

TEST_F(WindowPages, TheAccountMenuLogsTheAccountInAndOut) {
  std::string why;
  if (!Backend::available(&why)) GTEST_SKIP() << why;
  Backend backend({"forward", "--self-id", "10001"});
  ASSERT_GT(backend.port(), 0) << backend.output();
  HxAccount acc{};
  std::strcpy(acc.id, "10001");
  std::strcpy(acc.ip, "127.0.0.1");
  acc.port = backend.port();
  ASSERT_TRUE(hx_cfg_save_bot(&acc));
  hx_ob_init();
  ASSERT_TRUE(hx_ui_press("nav:账号"));
  ASSERT_TRUE(hx_ui_press("menu:acclist:-1:" + std::to_string(HX_ACCM_REFRESH)));
  EXPECT_TRUE(logged("已刷新账号列表，共 1 个账号"));
  ASSERT_TRUE(hx_ui_press("menu:acclist:0:" + std::to_string(HX_ACCM_LOGIN)));
  EXPECT_TRUE(logged("已对账号 10001 发起登录（建立 ws 连接）"));
  EXPECT_TRUE(wait_until([] { return hx_ob_online("10001"); }));
  hx_ui_pump(1200);  // the list follows within a second
  ASSERT_TRUE(hx_ui_press("menu:acclist:0:" + std::to_string(HX_ACCM_LOGOUT)));
  EXPECT_TRUE(logged("已对账号 10001 执行登出（关闭 ws 连接）"));
  EXPECT_TRUE(wait_until([] { return !hx_ob_online("10001"); }));
}

class FloatingWindow : public WindowPages {
 protected:
  void before_boot() override {
    hx_img_init();  // the floating window is drawn through GDI+
    hx_cfg_set(&HxCfg::showFloat, 1);
    hx_cfg_set(&HxCfg::floatPlaced, 0);
  }
  void TearDown() override {
    WindowPages::TearDown();
    hx_img_shutdown();
  }
};

TEST_F(FloatingWindow, AppearsTopmostAtTheTopRightAndMovesWithTheMouse) {
  hx_ui_pump(500);  // the fade-in
  HxUiState s = hx_ui_state();
  ASSERT_TRUE(s.floatVisible);
  EXPECT_TRUE(s.floatTopmost);
  EXPECT_EQ(s.floatW, HX_FLOAT_W);
  EXPECT_EQ(s.floatH, HX_FLOAT_H);
  EXPECT_EQ(s.floatX, s.workRight - 292);
  EXPECT_EQ(s.floatY, s.workTop + 24);
  EXPECT_EQ(s.floatAlpha, 255);
  const int x0 = s.floatX, y0 = s.floatY;
  ASSERT_TRUE(hx_ui_mouse("float", HxMouse::down, 10, 10));
  hx_ui_mouse("float", HxMouse::move, 60, 40);
  hx_ui_mouse("float", HxMouse::up, 60, 40);
  hx_ui_pump(100);
  s = hx_ui_state();
  EXPECT_EQ(s.floatX, x0 + 50);
  EXPECT_EQ(s.floatY, y0 + 30);
  EXPECT_EQ(hx_cfg_get(&HxCfg::floatPlaced), 1);
  EXPECT_EQ(hx_cfg_get(&HxCfg::floatLeft), s.floatX);
  EXPECT_EQ(hx_cfg_get(&HxCfg::floatTop), s.floatY);
}

// The floating window keeps up with the account without anything telling it:
// a forward login and the counters show within a second.
TEST_F(FloatingWindow, FollowsTheAccountsLoginAndCounters) {
  std::string why;
  if (!Backend::available(&why)) GTEST_SKIP() << why;
  Backend backend({"forward", "--self-id", "10001"});
  ASSERT_GT(backend.port(), 0) << backend.output();
  HxAccount acc{};
  std::strcpy(acc.id, "10001");
  std::strcpy(acc.ip, "127.0.0.1");
  acc.port = backend.port();
  ASSERT_TRUE(hx_cfg_save_bot(&acc));
  hx_cfg_scan_bots();
  hx_ob_init();
  hx_ui_pump(1200);
  EXPECT_NE(hx_ui_state().floatTexts.find("|离线|收 0|发 0|"), std::string::npos) << hx_ui_state().floatTexts;
  ASSERT_TRUE(hx_ob_login("10001"));
  ASSERT_TRUE(wait_until([] { return hx_ob_online("10001"); }));
  hx_ui_pump(1200);
  EXPECT_NE(hx_ui_state().floatTexts.find("|在线 "), std::string::npos) << hx_ui_state().floatTexts;
  hx_ob_stat_bump("10001", 7, 3);
  hx_ui_pump(1200);
  EXPECT_NE(hx_ui_state().floatTexts.find("|收 7|发 3|"), std::string::npos) << hx_ui_state().floatTexts;
  hx_ob_stop();
}

}  // namespace
