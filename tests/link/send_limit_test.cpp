// The outgoing send limiter on its own: which actions it holds, the order
// of one conversation's sends under eight threads, and the refusals of sends
// that would wait too long. Times are only ever checked from below: a send
// may go later than its slot on a busy machine, never earlier.
#include "link/send_limit.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "foundation/json.h"
#include "foundation/log.h"
#include "support/wait.h"

namespace {

using Clock = std::chrono::steady_clock;

class SendLimit : public ::testing::Test {
 protected:
  void SetUp() override {
    hx_log_init(2000);
    hx_send_limit_reset();
  }
  void TearDown() override {
    hx_send_limit_reset();
    hx_log_shutdown();
  }
  static int lines(const std::string& text) {
    int n = 0;
    hx_log_entry e;
    for (int i = 0; hx_log_at(i, &e); ++i) n += std::string(e.text).find(text) != std::string::npos ? 1 : 0;
    return n;
  }
};

TEST_F(SendLimit, HoldsOnlyActionsThatPostIntoAConversation) {
  const struct {
    const char* action;
    const char* params;
    const char* conversation;  // null: let by
  } cases[] = {
      {"send_group_msg", R"({"group_id":20001,"message":"x"})", "group:20001"},
      {"send_private_msg", R"({"user_id":"30001","message":"x"})", "user:30001"},
      {"send_msg", R"({"message_type":"group","group_id":5,"user_id":6})", "group:5"},
      {"send_msg", R"({"message_type":"private","group_id":5,"user_id":6})", "user:6"},
      {"send_msg", R"({"group_id":5})", "group:5"},
      {"send_group_forward_msg", R"({"group_id":7})", "group:7"},
      {"send_private_forward_msg", R"({"user_id":8})", "user:8"},
      {"send_poke", R"({"group_id":9,"user_id":10})", "group:9"},
      {"send_poke", R"({"user_id":10})", "user:10"},
      {"upload_group_file", R"({"group_id":11})", "group:11"},
      {"upload_private_file", R"({"user_id":12})", "user:12"},
      {"send_like", R"({"user_id":12})", nullptr},
      {"get_group_list", "{}", nullptr},
      {"set_group_ban", R"({"group_id":1})", nullptr},
  };
  for (const auto& c : cases) {
    HxJson params(cJSON_Parse(c.params));
    const std::optional<std::string> got = hx_send_conversation(c.action, params.get());
    if (c.conversation) {
      EXPECT_EQ(got.value_or("<let by>"), c.conversation) << c.action << " " << c.params;
    } else {
      EXPECT_FALSE(got) << c.action;
    }
  }
  // Both limits 0: nothing is held or counted.
  const HxSendLimits off{0, 5, 0, 1000};
  for (int i = 0; i < 100; ++i) EXPECT_TRUE(hx_send_limit_enter("10001", "group:1", off).granted());
  EXPECT_EQ(hx_send_limit_figures("10001").waited, 0u);
}

TEST_F(SendLimit, OneConversationsSendsGoInTheOrderTheyCameAndApart) {
  const HxSendLimits limits{0, 1, 60, 10000};  // 60 ms between two sends to one group
  constexpr int kThreads = 8;
  std::mutex mu;
  std::vector<int> granted;
  std::vector<std::thread> threads;
  std::atomic<bool> first_done{false};
  const Clock::time_point start = Clock::now();
  Clock::time_point last_grant;
  for (int t = 0; t < kThreads; ++t) {
    // Each thread comes once the ones before it are queued; the first one's
    // send is going out until they all are.
    ASSERT_TRUE(wait_until([&] { return hx_send_limit_figures("10001").waiting == t; }, 10000)) << t;
    threads.emplace_back([&, t] {
      HxSendPermit permit = hx_send_limit_enter("10001", "group:20001", limits);
      {
        std::lock_guard lock(mu);
        EXPECT_TRUE(permit.granted()) << t;
        granted.push_back(t);
        last_grant = Clock::now();
      }
      if (t == 0) wait_until([&] { return first_done.load(); }, 10000);
    });
  }
  ASSERT_TRUE(wait_until([&] { return hx_send_limit_figures("10001").waiting == kThreads; }, 10000));
  first_done = true;
  for (auto& th : threads) th.join();
  ASSERT_EQ(granted.size(), static_cast<std::size_t>(kThreads));
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(granted[t], t) << "the order they came in";
  EXPECT_GE(last_grant - start, std::chrono::milliseconds(60 * (kThreads - 1))) << "the interval held";
  EXPECT_EQ(hx_send_limit_figures("10001").waiting, 0);
  EXPECT_EQ(hx_send_limit_figures("10001").refused, 0u);

  // Another conversation of the same account does not wait for this one.
  EXPECT_TRUE(hx_send_limit_enter("10001", "group:20002", limits).granted());
}

TEST_F(SendLimit, ABucketRefusesWhatWouldWaitLongerThanAllowedAndSaysSo) {
  // One a second, two at once, a second's wait at most: of eight sends at
  // once three can go (two now, one a second later), the rest are refused.
  const HxSendLimits limits{1, 2, 0, 1000};
  constexpr int kThreads = 8;
  std::atomic<int> ok{0}, refused{0};
  std::atomic<bool> go{false};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      while (!go.load()) std::this_thread::yield();
      HxSendPermit permit = hx_send_limit_enter("10002", "user:" + std::to_string(t), limits);
      (permit.granted() ? ok : refused).fetch_add(1);
    });
  }
  const Clock::time_point start = Clock::now();
  go = true;
  for (auto& th : threads) th.join();
  EXPECT_EQ(ok + refused, kThreads);
  EXPECT_GE(ok.load(), 3);
  EXPECT_GE(refused.load(), 4) << "the late ones fail at once rather than wait past the limit";
  if (ok > 2) {
    EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(900)) << "the third waited its turn";
  }
  const HxSendLimitFigures f = hx_send_limit_figures("10002");
  EXPECT_EQ(f.refused, static_cast<std::uint64_t>(refused.load()));
  EXPECT_GE(f.waited, 1u);
  EXPECT_EQ(lines("账号 10002 发往好友"), refused.load()) << "one line per refused send";
  EXPECT_EQ(lines("超过最长等待 1 秒（发送限速：每秒 1 条，突发 2 条，同会话间隔 0 毫秒）"), refused.load());
}

// The most sends any one-second window of grant times holds.
int busiest_second(std::vector<std::int64_t> at) {
  std::sort(at.begin(), at.end());
  int most = 0;
  for (std::size_t i = 0, j = 0; i < at.size(); ++i) {
    while (at[i] - at[j] > 1000000000) ++j;
    most = std::max(most, static_cast<int>(i - j + 1));
  }
  return most;
}

TEST_F(SendLimit, NoSecondCarriesMoreThanRatePlusBurstWhateverTheAnswersDo) {
  // Six conversations with two sends each, in the order A1 A2 B1 B2 …; every
  // first send's answer is stalled until all the slots have passed. The
  // second sends may go only as the bucket allows, not all at once.
  const HxSendLimits limits{4, 1, 0, 30000};
  constexpr int kConvs = 6;
  std::mutex mu;
  std::vector<std::int64_t> grants;
  std::atomic<bool> stalled{true};
  std::vector<std::thread> threads;
  for (int i = 0; i < 2 * kConvs; ++i) {
    ASSERT_TRUE(wait_until([&] { return hx_send_limit_figures("10003").waiting == i; }, 10000)) << i;
    threads.emplace_back([&, i] {
      HxSendPermit permit = hx_send_limit_enter("10003", "group:" + std::to_string(i / 2), limits);
      EXPECT_TRUE(permit.granted()) << i;
      {
        std::lock_guard lock(mu);
        grants.push_back(permit.granted_at());
      }
      if (i % 2 == 0) wait_until([&] { return !stalled.load(); }, 20000);  // its answer is late
    });
  }
  // Every first send has gone and waits for its answer.
  ASSERT_TRUE(wait_until(
      [&] {
        std::lock_guard lock(mu);
        return grants.size() >= kConvs;
      },
      20000));
  std::this_thread::sleep_for(std::chrono::milliseconds(500));  // past the last slot a second send had reserved
  stalled = false;
  for (auto& t : threads) t.join();
  ASSERT_EQ(grants.size(), static_cast<std::size_t>(2 * kConvs));
  EXPECT_LE(busiest_second(grants), limits.perSecond + limits.burst);
}

TEST_F(SendLimit, AnUploadDoesNotHoldItsConversation) {
  const HxSendLimits limits{0, 1, 0, 1000};
  HxSendPermit upload = hx_send_limit_enter("10004", "group:1", limits, hx_send_holds_turn("upload_group_file"));
  ASSERT_TRUE(upload.granted());
  EXPECT_TRUE(hx_send_limit_enter("10004", "group:1", limits).granted()) << "waited for the upload's answer";
  EXPECT_EQ(hx_send_limit_figures("10004").refused, 0u);
  EXPECT_TRUE(hx_send_holds_turn("send_group_msg"));
}

TEST_F(SendLimit, ASendThatGaveUpLeavesNoSlotTaken) {
  // A1 goes and is not answered; A2 waits behind it and gives up. B1 then
  // finds the bucket as A1 left it: it goes without waiting.
  const HxSendLimits limits{1, 1, 0, 1500};
  HxSendPermit a1 = hx_send_limit_enter("10005", "group:1", limits);
  ASSERT_TRUE(a1.granted());
  EXPECT_FALSE(hx_send_limit_enter("10005", "group:1", limits).granted());
  const std::uint64_t waited = hx_send_limit_figures("10005").waited;
  EXPECT_TRUE(hx_send_limit_enter("10005", "group:2", limits).granted());
  EXPECT_EQ(hx_send_limit_figures("10005").waited, waited) << "B1 waited for the slot A2 had given up";
}

TEST_F(SendLimit, LimitsSwitchedOffKeepAConversationsOrder) {
  // Sends queue at one a second; the limits go off: the next send to the
  // same group goes after the ones queued, which go at once now.
  const HxSendLimits on{1, 1, 0, 60000};
  const HxSendLimits off{0, 1, 0, 60000};
  std::mutex mu;
  std::vector<std::pair<std::int64_t, int>> grants;  // when, which
  std::atomic<int> done{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 4; ++i) {
    // Each comes once the ones before it are queued or gone.
    ASSERT_TRUE(wait_until([&] { return done + hx_send_limit_figures("10006").waiting == i; }, 10000)) << i;
    threads.emplace_back([&, i] {
      {
        HxSendPermit permit = hx_send_limit_enter("10006", "group:1", on);
        std::lock_guard lock(mu);
        grants.emplace_back(permit.granted_at(), i);
      }
      ++done;
    });
  }
  ASSERT_TRUE(wait_until([&] { return done + hx_send_limit_figures("10006").waiting == 4; }, 10000));
  ASSERT_LE(done.load(), 2) << "too slow a machine to find sends still queued";
  {
    HxSendPermit late = hx_send_limit_enter("10006", "group:1", off);
    EXPECT_TRUE(late.granted());
    std::lock_guard lock(mu);
    grants.emplace_back(late.granted_at(), 4);
  }
  for (auto& t : threads) t.join();
  std::sort(grants.begin(), grants.end());
  std::vector<int> order;
  for (const auto& g : grants) order.push_back(g.second);
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4}));
}

TEST_F(SendLimit, AStopFailsEveryWaitingSendAtOnceAndEveryLaterOne) {
  const HxSendLimits limits{1, 1, 0, 120000};
  constexpr int kSends = 10;
  std::atomic<int> granted{0}, failed{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < kSends; ++i) {
    threads.emplace_back([&, i] {
      HxSendPermit permit = hx_send_limit_enter("10007", "user:" + std::to_string(i), limits);
      (permit.granted() ? granted : failed).fetch_add(1);
    });
  }
  // One goes at once; the others wait for their slots.
  ASSERT_TRUE(wait_until([&] { return granted + hx_send_limit_figures("10007").waiting == kSends; }, 10000));
  hx_send_limit_stop();
  for (auto& t : threads) t.join();
  EXPECT_FALSE(hx_send_limit_enter("10007", "user:99", limits).granted());
  EXPECT_FALSE(hx_send_limit_enter("10007", "user:99", HxSendLimits{0, 1, 0, 1000}).granted()) << "off, but stopped";
  EXPECT_EQ(hx_send_limit_dropped_by_stop(), static_cast<std::uint64_t>(failed + 2));
  EXPECT_EQ(hx_send_limit_figures("10007").refused, 0u) << "none waited until its time ran out";
  EXPECT_EQ(hx_send_limit_figures("10007").waiting, 0);
  hx_send_limit_start();
  EXPECT_TRUE(hx_send_limit_enter("10007", "user:100", HxSendLimits{0, 1, 0, 1000}).granted());
  EXPECT_EQ(hx_send_limit_dropped_by_stop(), 0u);
}

// More sends than the rate allows, on and on: once they have had to wait
// for five seconds on end, a send that cannot go within about a slot fails
// at once instead of waiting its longest wait (and keeping its plugin's lane
// that long); the rate still holds.
TEST_F(SendLimit, AStandingExcessIsRefusedAtOnceInsteadOfQueued) {
  const HxSendLimits limits{20, 1, 0, 10000};
  std::atomic<bool> go{true};
  std::atomic<int> granted{0};
  std::mutex mu;
  std::vector<std::int64_t> grants;
  std::vector<std::thread> threads;
  for (int t = 0; t < 3; ++t) {
    threads.emplace_back([&, t] {
      while (go) {
        HxSendPermit p = hx_send_limit_enter("10008", "group:" + std::to_string(t), limits);
        if (!p.granted()) continue;
        ++granted;
        std::lock_guard lock(mu);
        grants.push_back(p.granted_at());
      }
    });
  }
  ASSERT_TRUE(wait_until([&] { return lines("发送已持续") >= 10; }, 30000)) << "never refused at once";
  go = false;
  for (auto& th : threads) th.join();
  EXPECT_LE(busiest_second(grants), limits.perSecond + limits.burst);
  EXPECT_GE(granted.load(), 5 * limits.perSecond) << "the queue went out while it stood";
}

std::atomic<bool> g_behind{false};
bool sender_behind() { return g_behind.load(); }

// A sender with work queued behind it (a lane that is behind) does not wait
// for the bucket: its send goes when it can go about now, else fails at
// once, or as soon as the work piles up while it waits.
TEST_F(SendLimit, ASenderWithWorkQueuedBehindItDoesNotWaitForTheBucket) {
  HxSendLimits limits{1, 1, 0, 10000};
  limits.behind = sender_behind;
  g_behind = false;
  HxSendPermit first = hx_send_limit_enter("10009", "group:1", limits);
  ASSERT_TRUE(first.granted());
  g_behind = true;
  EXPECT_FALSE(hx_send_limit_enter("10009", "group:2", limits).granted()) << "waited a second for its slot";
  EXPECT_EQ(lines("而发送它的插件处理线程已积压了消息，不再等待"), 1);
  // Waiting for its slot when the work piles up: it stops waiting.
  g_behind = false;
  std::atomic<int> result{-1};
  std::thread waiting([&] { result = hx_send_limit_enter("10009", "group:3", limits).granted() ? 1 : 0; });
  ASSERT_TRUE(wait_until([] { return hx_send_limit_figures("10009").waiting == 2; }, 10000));
  g_behind = true;
  waiting.join();
  EXPECT_EQ(result.load(), 0);
  EXPECT_EQ(lines("而发送它的插件处理线程已积压了消息，不再等待"), 2);
  EXPECT_EQ(hx_send_limit_figures("10009").waiting, 1) << "only the first, still out";
  g_behind = false;
}

}  // namespace
