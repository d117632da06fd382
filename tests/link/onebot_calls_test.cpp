// Action calls against the scripted backend.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <future>
#include <thread>
#include <vector>

#include <cjson/cJSON.h>

#include "config/cfg.h"
#include "foundation/json.h"
#include "foundation/log.h"
#include "foundation/util.h"
#include "link/onebot.h"
#include "link/send_limit.h"
#include "plugin/plugin.h"
#include "support/backend.h"
#include "support/link_fixture.h"
#include "support/plugin_capture.h"
#include "support/temp_dir.h"
#include "support/wait.h"

namespace {

bool logged(const std::string& text) {
  hx_log_entry e;
  for (int i = 0; hx_log_at(i, &e); ++i) {
    if (std::string(e.text).find(text) != std::string::npos) return true;
  }
  return false;
}

const char* kScript = R"({"replies": {
  "slow_action": {"mode": "late", "delay_ms": 600, "data": "slow"},
  "quick_action": {"mode": "ok", "data": "quick"},
  "too_late": {"mode": "late", "delay_ms": 1500, "data": "late"},
  "silent": {"mode": "never"},
  "stringy": {"mode": "string_echo", "data": "s"},
  "wrong": {"mode": "wrong_echo"},
  "refuse": {"mode": "failed", "retcode": 102},
  "send_group_msg": {"mode": "failed", "retcode": 1200},
  "get_friend_list": {"mode": "ok", "data": [{"user_id": 7, "nickname": "好友七"}]},
  "get_group_list": {"mode": "ok", "data": [{"group_id": 8, "group_name": "群八"}, {"group_id": 9, "group_name": "群九"}]}
}})";

class Calls : public LinkFixture {
 protected:
  void SetUp() override {
    LinkFixture::SetUp();
    if (IsSkipped()) return;
    backend = std::make_unique<Backend>(
        std::vector<std::string>{"forward", "--self-id", "10001", "--nickname", "机器人"}, kScript);
    add_account("10001", backend->port());
    ASSERT_TRUE(hx_ob_login("10001"));
    ASSERT_TRUE(wait_until([] { return hx_ob_online("10001"); }));
  }
  void TearDown() override {
    hx_ob_stop();
    backend.reset();
    LinkFixture::TearDown();
  }
  // A member of the reply, printed compactly ("<none>" without a reply).
  static std::string member(const std::optional<std::string>& reply, const char* name = "data") {
    if (!reply) return "<none>";
    cJSON* root = cJSON_Parse(reply->c_str());
    char* text = cJSON_PrintUnformatted(cJSON_GetObjectItemCaseSensitive(root, name));
    std::string out = text ? text : "<absent>";
    cJSON_free(text);
    cJSON_Delete(root);
    return out;
  }

  TempDir dir;
  std::unique_ptr<Backend> backend;
};

TEST_F(Calls, RepliesFindTheirCallersInAnyOrder) {
  auto slow = std::async(std::launch::async, [] {
    std::optional<std::string> r;
    bool ok = hx_ob_call_text("10001", "slow_action", "{\"a\":1}", &r, 5000);
    return std::make_pair(ok, r);
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  std::optional<std::string> quick;
  EXPECT_TRUE(hx_ob_call_text("10001", "quick_action", "", &quick, 5000));
  EXPECT_EQ(member(quick), "\"quick\"");
  auto [ok, r] = slow.get();
  EXPECT_TRUE(ok);
  EXPECT_EQ(member(r), "\"slow\"");
  EXPECT_TRUE(backend->wait_record(R"("action": "slow_action", "params": {"a": 1})", 2000));
  EXPECT_TRUE(backend->wait_record(R"("action": "quick_action", "params": {})", 2000)) << "empty parameters become {}";
}

TEST_F(Calls, StringEchoFailedStatusAndSilence) {
  std::optional<std::string> r;
  EXPECT_TRUE(hx_ob_call_text("10001", "stringy", "{}", &r, 3000));
  EXPECT_EQ(member(r), "\"s\"");
  EXPECT_TRUE(hx_ob_call_text("10001", "refuse", "{}", &r, 3000)) << "a reply is a reply, whatever its status";
  EXPECT_EQ(member(r, "retcode"), "102");
  EXPECT_FALSE(hx_ob_call_text("10001", "silent", "{}", &r, 300));
  EXPECT_FALSE(r);
  EXPECT_FALSE(hx_ob_call_text("10001", "wrong", "{}", &r, 300));
  EXPECT_FALSE(hx_ob_call_text("10001", "too_late", "{}", &r, 300));
  hold_for(1500);  // the late reply lands and is dropped
  EXPECT_TRUE(hx_ob_call_text("10001", "quick_action", "{}", &r, 3000));
  EXPECT_EQ(member(r), "\"quick\"");
  EXPECT_TRUE(hx_ob_call_text("10001", "fire_and_forget", "{}", nullptr, 0));
  EXPECT_FALSE(hx_ob_call_text("10001", "", "{}", nullptr, 0));
}

TEST_F(Calls, SixtyFiveWaitingCalls) {
  std::vector<std::future<bool>> waiting;
  for (int i = 0; i < 64; ++i) {
    waiting.push_back(
        std::async(std::launch::async, [] { return hx_ob_call_text("10001", "silent", "{}", nullptr, 3000); }));
  }
  // Every one of the 64 is pending once the backend has seen it (the roster's
  // own requests after the login do not count).
  auto silent_seen = [&] {
    int n = 0;
    for (const auto& r : backend->records()) n += r.find("\"silent\"") != std::string::npos ? 1 : 0;
    return n;
  };
  ASSERT_TRUE(wait_until([&] { return silent_seen() >= 64; }, 10000));
  std::optional<std::string> r;
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_FALSE(hx_ob_call_text("10001", "quick_action", "{}", &r, 3000));
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(1000)) << "fails at once";
  EXPECT_TRUE(logged("等待回复的动作已达 64 个，动作 quick_action 未发出"));
  EXPECT_TRUE(hx_ob_call_text("10001", "quick_action", "{}", nullptr, 0)) << "calls that do not wait still go";
  for (auto& f : waiting) EXPECT_FALSE(f.get());
  EXPECT_TRUE(hx_ob_call_text("10001", "quick_action", "{}", &r, 3000));
}

TEST_F(Calls, LinkChoiceByBotQq) {
  std::optional<std::string> r;
  EXPECT_TRUE(hx_ob_call_text("", "quick_action", "{}", &r, 3000)) << "no QQ: the first open link";
  EXPECT_TRUE(hx_ob_call_text("99999", "quick_action", "{}", &r, 3000)) << "one link only: it serves";
  Backend second({"forward", "--self-id", "10002"}, kScript);
  add_account("10002", second.port());
  ASSERT_TRUE(hx_ob_login("10002"));
  ASSERT_TRUE(wait_until([] { return hx_ob_online("10002"); }));
  EXPECT_FALSE(hx_ob_call_text("99999", "quick_action", "{}", &r, 3000)) << "several links: no guessing";
  EXPECT_TRUE(logged("账号 99999 没有在线的连接，动作 quick_action 未发出（调用方：框架自身）"));
  EXPECT_TRUE(hx_ob_call_text("10002", "send_private_msg", "{}", &r, 3000));
  EXPECT_EQ(hx_ob_stat_get("10002", 1), 1) << "send_ actions count as sent";
  EXPECT_TRUE(second.wait_record("send_private_msg", 2000));
  EXPECT_TRUE(hx_ob_call_fmt("10002", "send_group_msg", "{\"message\":\"%s\"}", std::string(3000, 'x').c_str()));
  EXPECT_TRUE(second.wait_record(std::string(3000, 'x'), 3000)) << "long formatted parameters go out whole";
}

TEST_F(Calls, RosterAfterLogin) {
  // The login of the fixture started a roster refresh.
  ASSERT_TRUE(wait_until([] { return hx_ob_stat_get("10001", 3) == 2; }));
  EXPECT_EQ(hx_ob_stat_get("10001", 2), 1);
  EXPECT_EQ(hx_pl_group_name_cache("10001", "8"), "群八");
  EXPECT_EQ(hx_pl_nick_cache("10001", "7"), "好友七");
  EXPECT_STREQ(hx_cfg_bot("10001")->nickname, "机器人");
  EXPECT_TRUE(logged("已获取机器人昵称：机器人"));
  EXPECT_TRUE(logged("已获取好友/群组数：1 / 2"));
  // Written back to the account file, in GBK.
  auto file = hx_read_file(hx_cfg_bot_dir() + "QQ10001.json");
  ASSERT_TRUE(file);
  EXPECT_NE(hx_gbk_to_utf8(*file)->find("机器人"), std::string::npos);
}

TEST_F(Calls, EventsFromTheBackendReachThePlugins) {
  PluginCapture capture;
  Backend events({"forward", "--self-id", "10003"}, R"({"events": [
    {"at_ms": 100, "every_ms": 10, "count": 50, "event": {"post_type": "message", "message_type": "group",
     "group_id": 5, "user_id": 6, "message_id": "{n}", "message": "第{n}条", "sender": {"nickname": "丙"}}},
    {"at_ms": 900, "event": {"post_type": "notice", "notice_type": "friend_add", "user_id": 6}}]})");
  add_account("10003", events.port());
  ASSERT_TRUE(hx_ob_login("10003"));
  ASSERT_TRUE(wait_until([&] { return capture.total() >= 52; }));  // with the login event
  auto got = capture.events();
  int groups = 0;
  for (const auto& d : got) groups += d.kind == 0 && d.group.bot_qq == 10003;
  EXPECT_EQ(groups, 50);
  EXPECT_EQ(hx_ob_stat_get("10003", 0), 50);
  // Lanes take events round robin, so the notice need not come last.
  const bool added = std::any_of(got.begin(), got.end(), [](const HxDispatched& d) {
    return d.kind == 2 && d.event.bot_qq == 10003 && d.event.event_type == HX_EV_FRIEND_ADDED;
  });
  EXPECT_TRUE(added);
}

TEST_F(Calls, SendsThatFailWhileMessagesArriveRaiseTheRiskControlWarningOnce) {
  Backend heard({"forward", "--self-id", "10004"}, R"({"events": [
    {"at_ms": 50, "every_ms": 20, "count": 400, "event": {"post_type": "message", "message_type": "group",
     "group_id": 5, "user_id": 6, "message_id": "{n}", "message": "第{n}条", "sender": {"nickname": "丙"}}}],
    "replies": {"send_group_msg": {"mode": "failed", "retcode": 1200}, "send_private_msg": {"mode": "ok"},
                "send_like": {"mode": "never"}}})");
  add_account("10004", heard.port());
  ASSERT_TRUE(hx_ob_login("10004"));
  ASSERT_TRUE(wait_until([] { return hx_ob_stat_get("10004", 0) > 0; }));
  const std::string warning = "账号 10004 连续 5 次发送失败但仍在收消息，可能被风控";
  auto warnings = [&] {
    int n = 0;
    hx_log_entry e;
    for (int i = 0; hx_log_at(i, &e); ++i) n += std::string(e.text).find(warning) != std::string::npos;
    return n;
  };
  for (int i = 0; i < 3; ++i) hx_ob_call_text("10004", "send_group_msg", "{}", nullptr, 3000);
  hx_ob_call_text("10004", "send_like", "{}", nullptr, 200);  // no answer counts as a failure too
  EXPECT_FALSE(hx_ob_risk("10004"));
  EXPECT_EQ(warnings(), 0);
  ASSERT_TRUE(wait_until([] { return hx_ob_stat_get("10004", 0) > 20; }));  // messages keep coming
  hx_ob_call_text("10004", "send_group_msg", "{}", nullptr, 3000);
  EXPECT_TRUE(hx_ob_risk("10004"));
  for (int i = 0; i < 3; ++i) hx_ob_call_text("10004", "send_group_msg", "{}", nullptr, 3000);
  EXPECT_EQ(warnings(), 1) << "one line, however long it goes on";
  EXPECT_TRUE(hx_ob_call_text("10004", "send_private_msg", "{}", nullptr, 3000));
  EXPECT_FALSE(hx_ob_risk("10004"));
  EXPECT_TRUE(logged("账号 10004 发送已恢复正常（风控提示解除）"));

  // An account whose messages do not arrive is not warned about: its link
  // or its backend is the likelier cause.
  for (int i = 0; i < 8; ++i) hx_ob_call_text("10001", "send_group_msg", "{}", nullptr, 3000);
  EXPECT_FALSE(hx_ob_risk("10001"));
}

// Eight plugin threads sending at once through a limit of 20 a second, four
// at once: every message reaches the backend, each thread's in its order,
// and the whole takes at least as long as the bucket allows.
TEST_F(Calls, TheSendLimiterHoldsTheRateAndEachConversationsOrder) {
  hx_send_limit_reset();
  hx_cfg_set(&HxCfg::sendPerSecond, 20);
  hx_cfg_set(&HxCfg::sendBurst, 4);
  constexpr int kThreads = 8, kEach = 4;
  const auto start = std::chrono::steady_clock::now();
  std::vector<std::thread> threads;
  std::atomic<int> answered{0};
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t, &answered] {
      for (int k = 0; k < kEach; ++k) {
        const std::string params = R"({"user_id":)" + std::to_string(30000 + t % 2) + R"(,"message":"t)" +
                                   std::to_string(t) + "-" + std::to_string(k) + R"("})";
        answered += hx_ob_call_text("10001", "send_private_msg", params, nullptr, 5000) ? 1 : 0;
      }
    });
  }
  for (auto& th : threads) th.join();
  const auto took = std::chrono::steady_clock::now() - start;
  hx_cfg_set(&HxCfg::sendPerSecond, 0);
  EXPECT_EQ(answered.load(), kThreads * kEach);
  EXPECT_GE(took, std::chrono::milliseconds(1000 * (kThreads * kEach - 4) / 20 - 50));
  EXPECT_GT(hx_send_limit_figures("10001").waited, 0u);
  EXPECT_EQ(hx_send_limit_figures("10001").refused, 0u);
  // In the backend's order of arrival, each thread's messages come in turn.
  std::vector<int> next(kThreads, 0);
  int seen = 0;
  for (const std::string& r : backend->records()) {
    const std::size_t at = r.find("\"message\": \"t");
    if (r.find("send_private_msg") == std::string::npos || at == std::string::npos) continue;
    const int t = r[at + 13] - '0';
    const int k = std::atoi(r.c_str() + at + 15);
    ASSERT_TRUE(t >= 0 && t < kThreads) << r;
    EXPECT_EQ(k, next[t]) << r;
    next[t] = k + 1;
    ++seen;
  }
  EXPECT_EQ(seen, kThreads * kEach);
  hx_send_limit_reset();
}

// After a stall of the backend's answers, the second sends of six groups,
// queued behind their first ones, go as the bucket allows: as the backend
// saw them arrive, no second holds more than rate + burst.
TEST_F(Calls, AfterAStallTheQueuedSendsKeepTheRate) {
  Backend stalling(std::vector<std::string>{"forward", "--self-id", "10002"},
                   R"({"replies": {"send_group_msg": {"mode": "held", "hold_ms": 2500}}})");
  add_account("10002", stalling.port());
  ASSERT_TRUE(hx_ob_login("10002"));
  ASSERT_TRUE(wait_until([] { return hx_ob_online("10002"); }));
  hx_send_limit_reset();
  hx_cfg_set(&HxCfg::sendPerSecond, 4);
  hx_cfg_set(&HxCfg::sendBurst, 1);
  hx_cfg_set(&HxCfg::sendMaxWaitS, 30);
  constexpr int kGroups = 6;
  std::atomic<int> answered{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 2 * kGroups; ++i) {  // A1 A2 B1 B2 …, each in once the ones before it are
    ASSERT_TRUE(wait_until([i] { return hx_send_limit_figures("10002").waiting == i; }, 10000)) << i;
    threads.emplace_back([i, &answered] {
      const std::string params = R"({"group_id":)" + std::to_string(20000 + i / 2) + R"(,"message":"m"})";
      answered += hx_ob_call_text("10002", "send_group_msg", params, nullptr, 20000) ? 1 : 0;
    });
  }
  for (auto& th : threads) th.join();
  hx_cfg_set(&HxCfg::sendPerSecond, 0);
  EXPECT_EQ(answered.load(), 2 * kGroups);
  std::vector<double> arrivals;
  for (const std::string& r : stalling.records()) {
    HxJson rec(cJSON_Parse(r.c_str()));
    const cJSON* action = cJSON_GetObjectItemCaseSensitive(rec.get(), "action");
    const cJSON* t = cJSON_GetObjectItemCaseSensitive(rec.get(), "t");
    if (cJSON_IsString(action) && std::string_view(action->valuestring) == "send_group_msg" && cJSON_IsNumber(t))
      arrivals.push_back(t->valuedouble);
  }
  ASSERT_EQ(arrivals.size(), static_cast<std::size_t>(2 * kGroups));
  std::sort(arrivals.begin(), arrivals.end());
  int busiest = 0;
  for (std::size_t i = 0, j = 0; i < arrivals.size(); ++i) {
    while (arrivals[i] - arrivals[j] > 1.0) ++j;
    busiest = std::max(busiest, static_cast<int>(i - j + 1));
  }
  EXPECT_LE(busiest, 4 + 1) << "sends in the busiest second";
  hx_send_limit_reset();
}

}  // namespace
