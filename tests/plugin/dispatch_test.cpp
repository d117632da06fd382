// The dispatch lanes and the priority chain, with in-process stand-in
// plugins whose handlers the tests script (blocking, intercepting, counting).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "config/cfg.h"
#include "foundation/log.h"
#include "foundation/util.h"
#include "plugin/plugin.h"
#include "plugin/plugin_internal.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "support/wait.h"
#include "sys/process.h"

namespace {

// A plugin made of test code: its handlers run the scripted functions.
struct Fake {
  HxPlugin rec;
  std::function<int(const HxGroupMsg&)> onGroup = [](const HxGroupMsg&) { return 0; };
  std::function<int(const HxEventMsg&)> onEvent;  // no event handler unless set
  std::mutex mu;
  std::vector<std::string> groups;  // "<bot>:<message>" in arrival order
  std::atomic<int> groupCalls{0}, exportCalls{0}, eventCalls{0}, enabledCalls{0}, panelCalls{0};
};

constexpr int kFakes = 4;
Fake* g_fakes[kFakes] = {};

template <int I>
std::int32_t HX_STDCALL group_thunk(const HxGroupMsg* m) {
  Fake& f = *g_fakes[I];
  {
    std::lock_guard lock(f.mu);
    f.groups.push_back(std::to_string(m->bot_qq) + ":" + m->message);
  }
  ++f.groupCalls;
  return f.onGroup(*m);
}
template <int I>
std::int32_t HX_STDCALL export_thunk(const HxGroupMsg*) {
  ++g_fakes[I]->exportCalls;
  return 0;
}
template <int I>
std::int32_t HX_STDCALL event_thunk(const HxEventMsg* m) {
  ++g_fakes[I]->eventCalls;
  return g_fakes[I]->onEvent(*m);
}

template <int I>
std::int32_t HX_STDCALL enabled_thunk(const char*) {
  ++g_fakes[I]->enabledCalls;
  return 0;
}
template <int I>
std::int32_t HX_STDCALL panel_thunk(void*) {
  ++g_fakes[I]->panelCalls;
  return 0;
}

template <int... I>
void install_all(std::integer_sequence<int, I...>, std::vector<Fake*>& fakes) {
  const void* groups[] = {reinterpret_cast<void*>(&group_thunk<I>)...};
  const void* exports[] = {reinterpret_cast<void*>(&export_thunk<I>)...};
  const void* events[] = {reinterpret_cast<void*>(&event_thunk<I>)...};
  const void* enabled[] = {reinterpret_cast<void*>(&enabled_thunk<I>)...};
  const void* panels[] = {reinterpret_cast<void*>(&panel_thunk<I>)...};
  std::lock_guard lock(g_plCs);
  for (std::size_t i = 0; i < fakes.size(); ++i) {
    Fake& f = *fakes[i];
    g_fakes[i] = &f;
    f.rec.name = "fake" + std::to_string(i);
    f.rec.module = static_cast<SysLibHandle>(0x1000 + i);
    f.rec.state = HX_PL_ENABLED;
    f.rec.cbSlot = static_cast<int>(40 + i);
    f.rec.order = g_pluginCount;
    f.rec.cb[HX_CB_GROUP] = const_cast<void*>(groups[i]);
    f.rec.entryGroup = const_cast<void*>(exports[i]);
    if (f.onEvent) f.rec.cb[HX_CB_EVENT] = const_cast<void*>(events[i]);
    f.rec.cb[HX_CB_ENABLED] = const_cast<void*>(enabled[i]);
    f.rec.cb[HX_CB_PANEL] = const_cast<void*>(panels[i]);
    g_plugins[g_pluginCount++] = &f.rec;
  }
}

class Dispatch : public ::testing::Test {
 protected:
  void SetUp() override {
    hx_log_init(20000);
    std::memset(&g_cfg, 0, sizeof g_cfg);
    g_cfg.logDispatch = 1;
  }
  void TearDown() override {
    release();
    hx_pl_stop_pool();
    {
      // Past the count too: a shutdown may have emptied the table and left
      // the records where spares wait.
      std::lock_guard lock(g_plCs);
      for (Fake* f : g_fakes) {
        for (HxPlugin*& p : g_plugins) {
          if (f && p == &f->rec) p = nullptr;
        }
      }
      g_pluginCount = 0;
    }
    for (Fake*& f : g_fakes) f = nullptr;
    hx_log_shutdown();
  }

  // Puts the fakes in the table in this order (all enabled) and starts lanes.
  void start(std::vector<Fake*> fakes, int lanes) {
    install_all(std::make_integer_sequence<int, kFakes>{}, fakes);
    hx_pl_start_lanes(lanes);
  }

  static void group(std::int64_t bot, const std::string& text) {
    HxGroupMsg m{};
    m.bot_qq = bot;
    m.group_id = 5;
    m.message = text.c_str();
    hx_pl_dispatch_group(&m);
  }
  static void event(std::int64_t bot, int type) {
    HxEventMsg e{};
    e.bot_qq = bot;
    e.event_type = type;
    hx_pl_dispatch_event(&e);
  }
  static bool logged(const std::string& text) {
    hx_log_entry e;
    for (int i = 0; hx_log_at(i, &e); ++i) {
      if (std::string(e.text).find(text) != std::string::npos) return true;
    }
    return false;
  }
  static std::uint64_t handled() {
    std::uint64_t h = 0;
    hx_pl_lane_stats(nullptr, &h, nullptr, nullptr, nullptr);
    return h;
  }

  static void without_group_handler(Fake& f) {
    std::lock_guard lock(g_plCs);
    f.rec.cb[HX_CB_GROUP] = nullptr;
    f.rec.entryGroup = nullptr;
  }

  // A gate that handlers wait at until the test opens it.
  void hold() {
    std::lock_guard lock(gateMu_);
    gateOpen_ = false;
  }
  void release() {
    {
      std::lock_guard lock(gateMu_);
      gateOpen_ = true;
    }
    gateCv_.notify_all();
  }
  bool wait_gate(int ms) {
    std::unique_lock lock(gateMu_);
    return gateCv_.wait_for(lock, std::chrono::milliseconds(ms), [this] { return gateOpen_; });
  }

  // Its group handler, given "faults", waits at the gate and then cuts the
  // plugin off, as a contained fault does.
  void cut_off_at_the_gate(Fake& cut) {
    cut.onGroup = [this, &cut](const HxGroupMsg& m) {
      if (std::strcmp(m.message, "faults") == 0) {
        wait_gate(60000);
        std::lock_guard lock(g_plCs);
        hx_pl_cut_off(&cut.rec);
      }
      return 0;
    };
  }

  std::mutex gateMu_;
  std::condition_variable gateCv_;
  bool gateOpen_ = true;
};

TEST_F(Dispatch, InterceptionByOneStopsTheChain) {
  for (int result : {0, 1, 2}) {
    SCOPED_TRACE(result);
    Fake a, b, c;
    a.onGroup = [result](const HxGroupMsg&) { return result; };
    start({&a, &b, &c}, 2);
    group(10001, "hi");
    ASSERT_TRUE(hx_pl_wait_idle(10000));
    EXPECT_EQ(a.groupCalls, 1);
    EXPECT_EQ(b.groupCalls, result == 1 ? 0 : 1);
    EXPECT_EQ(c.groupCalls, result == 1 ? 0 : 1);
    EXPECT_EQ(logged("消息处理_拦截：已停止向后续插件分发（下标 0，群消息：hi）"), result == 1);
    TearDown();
    SetUp();
  }
}

TEST_F(Dispatch, RegisteredSlotIsCalledInsteadOfTheExport) {
  Fake a, b;
  start({&a, &b}, 1);
  b.rec.cb[HX_CB_GROUP] = nullptr;  // b has only its export
  group(1, "x");
  ASSERT_TRUE(hx_pl_wait_idle(10000));
  EXPECT_EQ(a.groupCalls, 1);
  EXPECT_EQ(a.exportCalls, 0);
  EXPECT_EQ(b.exportCalls, 1);
}

TEST_F(Dispatch, NothingIsQueuedWithoutAHandler) {
  Fake a;
  start({&a}, 2);
  event(1, HX_EV_FRIEND_ADDED);  // a has no event handler
  {
    std::lock_guard lock(g_plCs);
    a.rec.state = HX_PL_DISABLED;
  }
  group(1, "to nobody");
  ASSERT_TRUE(hx_pl_wait_idle(10000));
  EXPECT_EQ(handled(), 0u);
  EXPECT_EQ(a.groupCalls, 0);
}

TEST_F(Dispatch, RecordTextsAreCopiedBeforeTheCallerFreesThem) {
  Fake a;
  start({&a}, 1);
  hold();
  a.onGroup = [this](const HxGroupMsg&) { return wait_gate(10000) ? 0 : 0; };
  {
    std::string text = "first";
    group(7, text);
    text.assign("XXXXX");  // the caller's buffer changes at once
  }
  release();
  ASSERT_TRUE(hx_pl_wait_idle(10000));
  ASSERT_EQ(a.groups.size(), 1u);
  EXPECT_EQ(a.groups[0], "7:first");
}

TEST_F(Dispatch, PluginUnloadedAfterTheListWasBuiltIsSkipped) {
  Fake a, b;
  g_cfg.logApi = 1;
  a.onGroup = [&b](const HxGroupMsg&) {
    std::lock_guard lock(g_plCs);
    b.rec.module.store(0);  // as an unload from another thread
    return 0;
  };
  start({&a, &b}, 1);
  group(1, "x");
  ASSERT_TRUE(hx_pl_wait_idle(10000));
  EXPECT_EQ(a.groupCalls, 1);
  EXPECT_EQ(b.groupCalls, 0);
  EXPECT_TRUE(logged("（该插件在本次投递前已卸载，跳过）"));
}

TEST_F(Dispatch, WithoutHashingALaterMessageMayOvertake) {
  if (sys_getenv("HX_LANE_HASH").value_or("0")[0] != '0') GTEST_SKIP() << "round robin only";
  // An event stuck in a plugin holds the lane that took it, awake. The
  // account's first two messages queue behind it there (an awake lane takes
  // work without a wake-up); with that lane behind, the third goes to a
  // sleeping lane and is handled first.
  Fake blocker, recorder;
  hold();
  blocker.onEvent = [this](const HxEventMsg&) {
    wait_gate(60000);
    return 0;
  };
  start({&blocker, &recorder}, 24);
  without_group_handler(blocker);
  event(10001, HX_EV_FRIEND_ADDED);
  ASSERT_TRUE(wait_until([&] { return blocker.eventCalls == 1; }));
  group(10001, "first");
  group(10001, "second");
  group(10001, "third");
  ASSERT_TRUE(wait_until([&] { return recorder.groupCalls == 1; }));
  release();
  ASSERT_TRUE(hx_pl_wait_idle(20000));
  EXPECT_EQ(recorder.groups, (std::vector<std::string>{"10001:third", "10001:first", "10001:second"}));
}

// Run by ctest with HX_LANE_HASH=1 (read once per process).
TEST_F(Dispatch, HashedRoutingKeepsEachAccountInOrder) {
  if (sys_getenv("HX_LANE_HASH").value_or("0")[0] == '0') GTEST_SKIP() << "needs HX_LANE_HASH=1";
  Fake recorder;
  start({&recorder}, 24);
  constexpr int kPerAccount = 1500;
  const std::int64_t accounts[] = {10001, 10002, 3000000000LL, -5};
  for (int i = 0; i < kPerAccount; ++i) {
    for (std::int64_t bot : accounts) group(bot, std::to_string(i));
  }
  ASSERT_TRUE(hx_pl_wait_idle(60000));
  ASSERT_EQ(recorder.groups.size(), static_cast<std::size_t>(kPerAccount * 4));
  for (std::int64_t bot : accounts) {
    int next = 0;
    const std::string prefix = std::to_string(bot) + ":";
    for (const std::string& g : recorder.groups) {
      if (g.compare(0, prefix.size(), prefix) != 0) continue;
      ASSERT_EQ(g.substr(prefix.size()), std::to_string(next)) << bot;
      ++next;
    }
    EXPECT_EQ(next, kPerAccount);
  }
}

TEST_F(Dispatch, FullQueueMakesTheProducerWaitAndResume) {
  Fake a;
  hold();
  a.onGroup = [this](const HxGroupMsg&) {
    wait_gate(60000);
    return 0;
  };
  start({&a}, 1);
  group(1, "m");
  ASSERT_TRUE(wait_until([&] { return a.groupCalls == 1; }));  // the lane holds it
  for (int i = 0; i < 4096; ++i) group(1, "m");
  long long backlog = 0, capacity = 0;
  hx_pl_pool_stats(&backlog, &capacity);
  EXPECT_EQ(backlog, 4096);
  EXPECT_EQ(capacity, 4096);
  std::atomic<bool> pushed{false};
  std::thread producer([&] {
    group(1, "one more");
    pushed = true;
  });
  ASSERT_TRUE(wait_until([] { return logged("插件仍在处理中，积压 4096 条（worker 0）"); }, 15000 * kTimeoutScale));
  EXPECT_TRUE(logged("插件积压已达上限(4096)，暂停收件等待处理（worker 0）"));
  EXPECT_FALSE(pushed);
  release();
  producer.join();
  EXPECT_TRUE(pushed);
  ASSERT_TRUE(hx_pl_wait_idle(60000));
  EXPECT_EQ(a.groupCalls, 4098);
  std::uint64_t full = 0;
  hx_pl_lane_stats(nullptr, nullptr, &full, nullptr, nullptr);
  EXPECT_EQ(full, 1u);
}

TEST_F(Dispatch, StoppingRunsWhatIsQueuedFirst) {
  Fake a;
  hold();
  a.onGroup = [this](const HxGroupMsg& m) {
    if (std::strcmp(m.message, "0") == 0) wait_gate(10000);
    return 0;
  };
  start({&a}, 1);
  for (int i = 0; i < 20; ++i) group(1, std::to_string(i));
  std::thread opener([this] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    release();
  });
  EXPECT_EQ(hx_pl_stop_pool(), 1);
  opener.join();
  EXPECT_EQ(a.groupCalls, 20);
  EXPECT_EQ(hx_pl_lanes_running(), 0);
}

TEST_F(Dispatch, StuckPluginHoldsOnlyItsLaneAndShutdownFreesNoModule) {
  Fake stuck, worker;
  hold();
  stuck.onEvent = [this](const HxEventMsg&) {
    wait_gate(120000);
    return 0;
  };
  start({&stuck, &worker}, 2);
  event(1, HX_EV_FRIEND_ADDED);  // never returns
  ASSERT_TRUE(wait_until([&] { return stuck.eventCalls == 1; }));
  without_group_handler(stuck);
  for (int i = 0; i < 100; ++i) group(1, std::to_string(i));
  // The other lane takes what the stuck one cannot and works through it;
  // what queued behind the stuck call waits there.
  std::uint64_t each[2] = {};
  long long waiting[2] = {};
  int free_lane = -1;
  ASSERT_TRUE(wait_until([&] {
    hx_pl_lane_each(each, waiting, 2);
    free_lane = each[0] > 0 ? 0 : 1;
    return waiting[free_lane] == 0 && each[free_lane] == static_cast<std::uint64_t>(worker.groupCalls) &&
           worker.groupCalls + waiting[1 - free_lane] == 100;
  }));
  EXPECT_GE(worker.groupCalls, 50) << "the free lane did most of the work";
  EXPECT_EQ(each[1 - free_lane], 0u) << "the stuck lane finished nothing";
  int busy = 0;
  hx_pl_lane_stats(nullptr, nullptr, nullptr, nullptr, &busy);
  EXPECT_EQ(busy, 1);
  const int called = worker.groupCalls;

  hx_pl_shutdown();
  EXPECT_TRUE(
      logged("分发线程（worker " + std::to_string(1 - free_lane) + "）10 秒内未退出，本次不卸载任何 DLL 以免崩溃"));
  EXPECT_TRUE(logged("退出：分发线程未收工，已跳过全部插件卸载（回调入口已断开）"));
  EXPECT_EQ(g_pluginCount, 0) << "the table is emptied all the same";
  EXPECT_NE(worker.rec.module, 0);                 // not freed
  EXPECT_EQ(worker.rec.cb[HX_CB_GROUP], nullptr);  // cut off
  release();
  EXPECT_EQ(worker.groupCalls, called);  // what waited behind the stuck call was freed, never called
}

TEST_F(Dispatch, AHungHandlerIsPassedByTheOtherLanes) {
  // The first plugin never returns from one account's message; the other
  // account's messages on the other lanes go past it to the second plugin.
  Fake hung, after;
  hold();
  hung.onGroup = [this](const HxGroupMsg& m) {
    if (m.bot_qq == 1) wait_gate(60000);
    return 0;
  };
  start({&hung, &after}, 4);
  group(1, "hangs");
  ASSERT_TRUE(wait_until([&] { return hung.groupCalls == 1; }));
  for (int i = 0; i < 20; ++i) group(2, std::to_string(i));  // a few of them queue behind the hang
  // Everything the other lanes took reaches the second plugin; only the hung
  // lane keeps a queue.
  long long waiting[4] = {};
  EXPECT_TRUE(wait_until(
      [&] {
        hx_pl_lane_each(nullptr, waiting, 4);
        int queues = 0;
        long long queued = 0;
        for (long long w : waiting) {
          queues += w > 0;
          queued += w;
        }
        return queues <= 1 && after.groupCalls + queued == 20;
      },
      15000))
      << "called " << after.groupCalls << ", waiting " << waiting[0] << "/" << waiting[1] << "/" << waiting[2] << "/"
      << waiting[3];
  EXPECT_TRUE(logged("插件的处理函数已超过 5 秒未返回"));
  // Each message the second plugin got meanwhile went past the hung one: it
  // is counted, and told when the hung call ends.
  const int passed = after.groupCalls;
  release();
  ASSERT_TRUE(hx_pl_wait_idle(20000));
  EXPECT_EQ(after.groupCalls, 21) << "once the hang ends, the plugin is called again";
  EXPECT_TRUE(logged("其间 " + std::to_string(passed) + " 条消息跳过了该插件"));
  EXPECT_EQ(hung.rec.stats.skipped.load(), static_cast<std::uint64_t>(passed));
  EXPECT_EQ(hung.groupCalls, 1 + 20 - passed) << "the hung lane's own queue still reaches it";
}

TEST_F(Dispatch, APluginCutOffWhileOtherLanesWaitedForItIsNotCalledAgain) {
  // The first plugin is cut off (as a contained fault does) inside a call
  // that other lanes, their lists of plugins already taken, wait for: they
  // go past it to the second plugin.
  Fake cut, after;
  hold();
  cut_off_at_the_gate(cut);
  g_cfg.logApi = 1;
  start({&cut, &after}, 4);
  group(1, "faults");
  ASSERT_TRUE(wait_until([&] { return cut.groupCalls == 1; }));
  for (int bot = 2; bot < 14; ++bot) group(bot, "next");
  EXPECT_TRUE(wait_until([&] { return cut.rec.busy.load() >= 2; }, 5000)) << "another lane waits for the call";
  release();
  ASSERT_TRUE(hx_pl_wait_idle(10000));
  EXPECT_EQ(cut.groupCalls, 1) << "called after it was cut off";
  EXPECT_EQ(after.groupCalls, 13);
  EXPECT_TRUE(logged("（该插件在本次投递前已被切断，跳过）"));
}

TEST_F(Dispatch, ALoginNoticeOrPanelForAPluginCutOffWhileItWaitedIsNotCalled) {
  // The plugin is cut off (as a contained fault does) inside a call that a
  // login notice and its settings panel wait for, their entries already
  // taken: neither reaches the plugin. Hashed routing puts the notice on a
  // lane of its own instead of behind the call.
  ScopedEnv hash("HX_LANE_HASH", "1");
  Fake cut;
  hold();
  cut_off_at_the_gate(cut);
  g_cfg.logApi = 1;
  start({&cut}, 8);
  group(2, "faults");
  ASSERT_TRUE(wait_until([&] { return cut.groupCalls == 1; }));
  hx_pl_notify_login("10001", 1);
  hx_pl_show_panel("fake0");
  EXPECT_TRUE(wait_until([&] { return cut.rec.busy.load() == 3; }, 4000)) << "both wait for the call";
  release();
  ASSERT_TRUE(hx_pl_wait_idle(10000));
  ASSERT_TRUE(hx_pl_panel_join(&cut.rec, 10000));
  EXPECT_EQ(cut.enabledCalls, 0) << "the login notice was delivered after the cut-off";
  EXPECT_EQ(cut.panelCalls, 0) << "the panel opened after the cut-off";
  EXPECT_TRUE(logged("（该插件在本次通知前已被切断，跳过）"));
  EXPECT_TRUE(logged("该插件已被切断，未打开设置"));
}

// A lane with 32 tasks or more waiting behind the one it runs says so to
// the plugins' sends (which then do not wait for the send limiter).
TEST_F(Dispatch, ALaneWithWorkQueuedBehindItSaysItIsBehind) {
  Fake a;
  hold();
  std::vector<int> behind;
  a.onGroup = [this, &behind](const HxGroupMsg& m) {
    if (std::strcmp(m.message, "first") == 0) wait_gate(60000);
    behind.push_back(hx_pl_caller_holds_up_work() ? 1 : 0);
    return 0;
  };
  start({&a}, 1);
  group(1, "first");
  ASSERT_TRUE(wait_until([&] { return a.groupCalls == 1; }));
  for (int i = 0; i < 40; ++i) group(1, "next");
  release();
  ASSERT_TRUE(hx_pl_wait_idle(10000));
  ASSERT_EQ(behind.size(), 41u);
  EXPECT_EQ(behind.front(), 1) << "40 tasks waited behind the first";
  EXPECT_EQ(behind.back(), 0) << "none behind the last";
  EXPECT_FALSE(hx_pl_caller_holds_up_work()) << "not a lane";
}

// A call that a lane far behind waits for (one call at a time per plugin)
// holds that lane up: its sends do not wait for the send limiter either. A
// lane that waits but is not behind holds nothing up.
TEST_F(Dispatch, ACallALaneFarBehindWaitsForHoldsItUp) {
  ScopedEnv hash("HX_LANE_HASH", "1");  // the second account on a lane of its own
  for (const int queued : {0, 40}) {
    SCOPED_TRACE(queued);
    Fake a;
    hold();
    std::atomic<int> first{-1};
    a.onGroup = [this, &first](const HxGroupMsg& m) {
      if (std::strcmp(m.message, "first") == 0) {
        wait_gate(60000);
        first = hx_pl_caller_holds_up_work() ? 1 : 0;
      }
      return 0;
    };
    start({&a}, 8);
    group(2, "first");
    ASSERT_TRUE(wait_until([&] { return a.groupCalls == 1; }));
    for (int i = 0; i <= queued; ++i) group(10001, "next");
    ASSERT_TRUE(wait_until([&] { return a.rec.busy.load() == 2; }, 5000)) << "the other lane waits for the call";
    if (queued > 0) {
      EXPECT_TRUE(wait_until([&] { return a.rec.behindWaiters.load() == 1; }, 5000));
    }
    release();
    ASSERT_TRUE(hx_pl_wait_idle(10000));
    EXPECT_EQ(first.load(), queued > 0 ? 1 : 0);
    EXPECT_EQ(a.rec.behindWaiters.load(), 0);
    TearDown();
    SetUp();
  }
}

}  // namespace
