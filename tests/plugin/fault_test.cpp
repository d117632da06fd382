// A plugin that faults inside its handler is stopped and reported; the
// lane, the host and the other plugins go on.
#include <gtest/gtest.h>

#include <string>

#include "config/cfg.h"
#include "foundation/util.h"
#include "plugin/plugin_internal.h"
#include "support/plugin_dir.h"
#include "support/temp_dir.h"

namespace {

std::string g_reported;
void record(const char* plugin, const SysFault& f) {
  g_reported += std::string(plugin) + ":" + std::to_string(f.code) + ";";
}

class PluginFaults : public PluginDirTest {
 protected:
  void SetUp() override {
    PluginDirTest::SetUp();
    g_reported.clear();
    hx_pl_set_fault_reporter(record);
  }
  void TearDown() override {
    hx_pl_set_fault_reporter(nullptr);
    PluginDirTest::TearDown();
  }
  static void group(const char* text) {
    HxGroupMsg m{};
    m.bot_qq = 10001;
    m.group_id = 5;
    m.message = text;
    hx_pl_dispatch_group(&m);
  }
};

TEST_F(PluginFaults, AFaultingHandlerIsCutOffAndTheChainGoesOn) {
  hx_pl_start_lanes(2);
  const struct {
    const char* variant;
    std::uint32_t code;
  } cases[] = {
      {"tp_fault1", 0xC0000005}, {"tp_fault2", 0xC0000005}, {"tp_fault3", 0xC0000094}, {"tp_fault4", 0xC000001D}};
  HxPlugin* worker = load("tp_json");
  ASSERT_NE(worker, nullptr);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.variant);
    HxPlugin* faulty = load(c.variant);
    ASSERT_NE(faulty, nullptr);
    hx_pl_set_enabled(faulty->name, true);
    hx_pl_set_enabled(worker->name, true);
    // The faulty one first in the chain.
    const int order[] = {1, 0};
    hx_pl_apply_order(order, 2);
    const int before = state(worker)->group_calls;
    group("fault");
    ASSERT_TRUE(hx_pl_wait_idle(20000 * kTimeoutScale));
    group("after");
    ASSERT_TRUE(hx_pl_wait_idle(20000 * kTimeoutScale));
    EXPECT_EQ(state(worker)->group_calls, before + 2) << "the next plugin got both messages";
    EXPECT_EQ(state(faulty)->group_calls, 0) << "the faulty handler never returned";
    EXPECT_EQ(faulty->state, HX_PL_LOADED) << "cut off";
    EXPECT_EQ(faulty->cb[HX_CB_GROUP], nullptr);
    EXPECT_NE(faulty->module.load(), 0) << "its module stays mapped";
    EXPECT_NE(g_reported.find(std::string(c.variant) + ":" + std::to_string(c.code) + ";"), std::string::npos)
        << g_reported;
    hx_pl_unload(faulty->name);
  }
}

// Plugins declare handlers with the wrong argument count (E-language ones
// do): a group handler that removes twelve bytes of the caller's stack where
// it was given four, a private one that removes none. The host's stack stays
// whole: every message reaches them and the plugin after them, the lanes go
// on, and a caller's own locals survive the calls.
TEST_F(PluginFaults, HandlersWithTheWrongArgumentCountLeaveTheStackWhole) {
  constexpr int kMessages = 200;
  hx_pl_start_lanes(2);
  HxPlugin* odd = load("tp_wrongargs");
  HxPlugin* worker = load("tp_json");
  ASSERT_TRUE(odd && worker);
  hx_pl_set_enabled(odd->name, true);
  hx_pl_set_enabled(worker->name, true);
  const int order[] = {0, 1};  // the odd one first
  hx_pl_apply_order(order, 2);
  for (int i = 0; i < kMessages; ++i) {
    group("odd");
    HxPrivateMsg m{};
    m.bot_qq = 10001;
    m.peer_qq = 30001;
    m.message = "odd";
    hx_pl_dispatch_private(&m);
  }
  ASSERT_TRUE(hx_pl_wait_idle(20000 * kTimeoutScale));
  EXPECT_EQ(state(odd)->group_calls, kMessages);
  EXPECT_EQ(state(odd)->private_calls, kMessages);
  EXPECT_EQ(state(worker)->group_calls, kMessages) << "the plugin after it got every message";
  EXPECT_EQ(state(worker)->private_calls, kMessages);

  volatile int canary = 0x5A5A5A5A;
  HxGroupMsg m{};
  m.message = "direct";
  for (int i = 0; i < 100; ++i) {
    EXPECT_EQ(hx_pl_call_locked(odd, odd->cbSlot, odd->cb[HX_CB_GROUP], &m, odd->cutOffs.load()), 0);
    EXPECT_EQ(hx_pl_call_locked(odd, odd->cbSlot, odd->cb[HX_CB_PRIVATE], &m, odd->cutOffs.load()), 0);
  }
  EXPECT_EQ(canary, 0x5A5A5A5A);
  EXPECT_EQ(g_reported, "") << "nothing faulted";
}

}  // namespace
