// The main window for real (Windows; under wine with a virtual display):
// created with its class and size, pages showing their controls, a switch
// applied and saved, the activation request of a second instance, a burst
// of log lines, and closing to the tray.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <thread>

#include "config/cfg.h"
#include "foundation/log.h"
#include "foundation/util.h"
#include "host/host.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "sys/instance.h"
#include "ui/ui.h"

namespace {

bool shows(const HxUiState& s, const std::string& control) {
  return std::find(s.shown.begin(), s.shown.end(), control) != s.shown.end();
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

}  // namespace
