// The dialog watch: which boxes it answers and with which button, what it
// records and logs; against a scripted window list everywhere, and against
// real message boxes of a plugin on Windows.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "foundation/log.h"
#include "foundation/util.h"
#include "plugin/dlgwatch.h"
#include "support/plugin_dir.h"
#include "support/wait.h"

namespace {

// Builds a box in SysDlgWindow field order: handle, title, class, texts, buttons. The parameters
// take the class before the title, so the two are swapped in the braced list.
SysDlgWindow box(SysWindow h, const char* cls, const char* title, std::vector<std::string> texts,
                 std::vector<SysDlgButton> buttons) {
  return {h, title, cls, std::move(texts), std::move(buttons)};
}

// Each case gives the verdict expected for one box. A button of 0 with answer true means no button
// is pressed and the box is asked to close instead.
TEST(DialogWatch, WhatIsAnsweredAndWithWhichButton) {
  const struct {
    const char* what;
    SysDlgWindow w;
    bool answer;
    SysWindow button;
  } cases[] = {
      {"yes before no", box(1, "#32770", "提问", {"要继续吗？"}, {{11, "是(&Y)"}, {12, "否(&N)"}}), true, 11},
      {"OK after cancel", box(2, "#32770", "t", {}, {{21, "取消"}, {22, "确定"}}), true, 22},
      {"the last confirming one", box(3, "#32770", "t", {}, {{31, "OK"}, {32, "知道了"}, {33, "取消"}}), true, 32},
      {"a lone unusual caption", box(4, "TpBox", "", {"继续吧"}, {{41, "继续吧"}}), true, 41},
      {"a dialog without buttons is closed", box(5, "#32770", "t", {"正在处理"}, {}), true, 0},
      {"not a dialog, no push button", box(6, "ToolWindow", "t", {"x"}, {}), false, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const HxDlgVerdict v = hx_dlg_inspect(c.w);
    EXPECT_EQ(v.answer, c.answer);
    EXPECT_EQ(v.button, c.button);
  }
  // Texts joined by spaces, cut whole characters short of the limit.
  const HxDlgVerdict joined = hx_dlg_inspect(box(7, "#32770", "标", {"甲", "乙"}, {}));
  EXPECT_EQ(joined.content, "甲 乙");
  // The 200-byte title and the 3000-byte ASCII text both run past their limits. With single-byte
  // characters nothing stops the cut early, so each comes out at exactly its limit.
  const HxDlgVerdict cut =
      hx_dlg_inspect(box(8, "#32770", std::string(200, 'x').c_str(),
                         {std::string(3000, 'a'), "长长长长长长长长长长长长长长长长长长长长"}, {}));
  EXPECT_EQ(cut.title.size(), HX_DLG_TITLE_MAX);
  EXPECT_EQ(cut.content.size(), HX_DLG_CONTENT_MAX);
  std::vector<std::string> many(400, "长");
  const HxDlgVerdict utf8 = hx_dlg_inspect(box(9, "#32770", "t", many, {}));
  EXPECT_LE(utf8.content.size(), HX_DLG_CONTENT_MAX);
  // Each "长" is three bytes in UTF-8, and the spaces between them make one byte more. Whole
  // characters joined this way are 4n−1 bytes long, so a cut after a whole character leaves a
  // length of 3 modulo 4.
  EXPECT_EQ(utf8.content.size() % 4, 3u) << "cut after a whole character";
}

// A scripted desktop: boxes that close when their button is pressed (or
// stay), and what the watch did to them.
struct Desk {
  // Guards every field below, since the watch calls the source functions from its own thread while
  // the test reads and edits the desk.
  std::mutex mu;
  std::vector<SysDlgWindow> open;
  std::vector<SysWindow> stays;  // boxes a click does not close
  std::vector<SysWindow> clicked, closed;
  int scans = 0;
};
Desk* g_desk = nullptr;

// The four functions handle, in order: whether dialogs are supported, listing the open boxes (a
// copy taken under the lock, counted in scans), pressing a button, and closing a window. Each
// removes what it answered from the open list.
const HxDlgSource kDesk = {
    [] { return true; },
    [](SysWindow) {
      std::lock_guard lock(g_desk->mu);
      ++g_desk->scans;
      return g_desk->open;
    },
    [](SysWindow button, int) {
      std::lock_guard lock(g_desk->mu);
      g_desk->clicked.push_back(button);
      auto& open = g_desk->open;
      // A press removes only the box that owns the pressed button, and only when that box is not
      // in stays.
      open.erase(std::remove_if(open.begin(), open.end(),
                                [&](const SysDlgWindow& w) {
                                  const bool mine =
                                      std::any_of(w.pushButtons.begin(), w.pushButtons.end(),
                                                  [&](const SysDlgButton& b) { return b.handle == button; });
                                  return mine && std::find(g_desk->stays.begin(), g_desk->stays.end(), w.handle) ==
                                                     g_desk->stays.end();
                                }),
                 open.end());
      return true;
    },
    [](SysWindow window) {
      std::lock_guard lock(g_desk->mu);
      g_desk->closed.push_back(window);
      auto& open = g_desk->open;
      open.erase(std::remove_if(open.begin(), open.end(), [&](const SysDlgWindow& w) { return w.handle == window; }),
                 open.end());
    },
};

class DialogWatchRun : public ::testing::Test {
 protected:
  void SetUp() override {
    hx_log_init(1000);
    hx_dlgwatch_reset();
  }
  // Stops the watch before the source and g_desk are cleared, so its thread cannot call into a
  // desk that no longer exists.
  void TearDown() override {
    hx_dlgwatch_stop();
    hx_dlgwatch_set_source(nullptr);
    g_desk = nullptr;
    hx_log_shutdown();
  }
  // Counts the matching entries rather than reporting whether any matched, because the test checks
  // how many times each line was logged.
  static int logged(const std::string& part) {
    int n = 0;
    hx_log_entry e;
    for (int i = 0; hx_log_at(i, &e); ++i) n += std::string(e.text).find(part) != std::string::npos ? 1 : 0;
    return n;
  }
};

TEST_F(DialogWatchRun, LogsEveryBoxRecordsTwentyFourAndPressesTheRightButton) {
  Desk desk;
  g_desk = &desk;
  desk.open = {box(1, "#32770", "提问", {"要继续吗？", "是(&Y)", "否(&N)"}, {{11, "是(&Y)"}, {12, "否(&N)"}}),
               box(2, "TpBox", "", {"继续吧"}, {{21, "继续吧"}}), box(3, "#32770", "请稍候", {}, {}),
               box(4, "ToolWindow", "工具", {"x"}, {})};
  desk.stays = {2};
  // Adds 22 notices with handles 100 to 121. Each has a single OK button whose handle is ten times
  // the box handle.
  for (SysWindow h = 100; h < 122; ++h) desk.open.push_back(box(h, "#32770", "通知", {"又一个"}, {{h * 10, "确定"}}));
  hx_dlgwatch_set_source(&kDesk);
  ASSERT_EQ(hx_dlgwatch_start(), 1);
  EXPECT_EQ(hx_dlgwatch_start(), 0) << "already running";
  // 25 answered boxes: 1, 2 and 3 plus the 22 notices. The tool window has no push button and is
  // not a dialog, so it is left open.
  ASSERT_TRUE(wait_until([] { return hx_dlgwatch_closed() == 25; }));
  const int scans = [&] {
    std::lock_guard lock(desk.mu);
    return desk.scans;
  }();
  // Lets three more scans pass after the 25th answer, so box 2 (which stays open) is seen again
  // without being answered a second time.
  ASSERT_TRUE(wait_until([&] {
    std::lock_guard lock(desk.mu);
    return desk.scans >= scans + 3;
  }));
  // A new box under the handle of one that has gone is answered again.
  {
    std::lock_guard lock(desk.mu);
    // Reuses handle 1 after its box has gone; the watch must treat this as a new box.
    desk.open.push_back(box(1, "#32770", "提问", {"又问"}, {{11, "是(&Y)"}}));
  }
  ASSERT_TRUE(wait_until([] { return hx_dlgwatch_closed() == 26; }));
  hx_dlgwatch_stop();

  EXPECT_EQ(hx_dlgwatch_closed(), 26) << "the box that stayed open is handled once";
  // Button 11 is pressed once for the first box 1 and once for the new box under the same handle.
  // Button 12 is never pressed, because yes is chosen over no.
  EXPECT_EQ(std::count(desk.clicked.begin(), desk.clicked.end(), 11u), 2);
  EXPECT_EQ(std::count(desk.clicked.begin(), desk.clicked.end(), 12u), 0);
  EXPECT_EQ(std::count(desk.clicked.begin(), desk.clicked.end(), 21u), 1);
  EXPECT_EQ(desk.closed, std::vector<SysWindow>{3}) << "no button: asked to close";
  ASSERT_EQ(desk.open.size(), 2u) << "the tool window and the box that stayed";
  EXPECT_EQ(logged("插件弹出模态窗口（无头模式已自动关闭）："), 26);
  EXPECT_EQ(logged("标题[提问] 内容[要继续吗？ 是(&Y) 否(&N)]"), 1);
  EXPECT_EQ(logged("标题[(空)] 内容[继续吧]"), 1);
  EXPECT_EQ(logged("无头模式：已启动模态弹窗看门狗"), 1);

  // With no buffer, the dump returns the size the whole text needs, terminator included. A full
  // write therefore returns one less.
  const std::size_t need = hx_dlgwatch_dump(nullptr, 0);
  std::string all(need, '\0');
  const std::size_t wrote = hx_dlgwatch_dump(all.data(), all.size());
  EXPECT_EQ(wrote + 1, need) << "the bound is what the whole text needs";
  all.resize(wrote);
  EXPECT_EQ(
      all.rfind("#1 标题[提问] 内容[要继续吗？ 是(&Y) 否(&N)] #2 标题[(空)] 内容[继续吧] #3 标题[请稍候] 内容[(空)] ",
                0),
      0u)
      << all;
  EXPECT_NE(all.find("#24 标题[通知] 内容[又一个]"), std::string::npos);
  // Only 24 boxes are kept in the record, while all 26 are counted and logged.
  EXPECT_EQ(all.find("#25"), std::string::npos) << "the 25th box is closed, not recorded";
  char small[9];
  // In 9 bytes, "#1 " takes 3 and "标" takes 3. Adding "题" would need 9 bytes plus the terminator,
  // so the text stops after the whole character "标".
  const std::size_t cut = hx_dlgwatch_dump(small, sizeof small);
  EXPECT_EQ(cut, std::strlen(small));
  EXPECT_STREQ(small, "#1 标");
}

// Real boxes a plugin opens on its own thread, answered by the watch.
class DialogWatchPlugin : public PluginDirTest {};

TEST_F(DialogWatchPlugin, AnswersThePluginsMessageBoxes) {
  if (!sys_dlg_supported()) GTEST_SKIP() << "no modal boxes on this platform";
  hx_dlgwatch_reset();
  HxPlugin* p = load("tp_boxes");
  ASSERT_NE(p, nullptr);
  // Looks up the plugin's own export in its loaded module and calls it directly, so the boxes open
  // on this test thread while the watch answers them.
  auto boxes = reinterpret_cast<int (*)(int)>(sys_dl_sym(p->module.load(), "tp_boxes"));
  ASSERT_NE(boxes, nullptr);
  ASSERT_EQ(hx_dlgwatch_start(), 1);
  EXPECT_EQ(boxes(0), 6) << "the yes button pressed";
  EXPECT_EQ(boxes(1), 1) << "the lone unusual button pressed";
  EXPECT_EQ(boxes(25), 25);
  hx_dlgwatch_stop();
  // One box from each of the first two calls and 25 from the last make 27 closed. The record still
  // stops at the 24th.
  EXPECT_EQ(hx_dlgwatch_closed(), 27);
  std::string all(hx_dlgwatch_dump(nullptr, 0), '\0');
  all.resize(hx_dlgwatch_dump(all.data(), all.size()));
  EXPECT_EQ(all.rfind("#1 标题[提问] 内容[", 0), 0u) << all;
  EXPECT_NE(all.find("#2 标题[奇怪的框] 内容[继续吧]"), std::string::npos) << all;
  EXPECT_NE(all.find("#24 标题[通知]"), std::string::npos) << all;
  EXPECT_EQ(all.find("#25"), std::string::npos) << all;
}

}  // namespace
