// The outgoing send limiter on its own: which actions it holds, the order
// of one conversation's sends under eight threads, and the refusals of sends
// that would wait too long. Times are only ever checked from below: a send
// may go later than its slot on a busy machine, never earlier.
#include "link/send_limit.h"

#include <gtest/gtest.h>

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

}  // namespace
