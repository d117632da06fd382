// Milky backends end to end: the scripted backend of tools/milky_backend
// checks every request against the protocol's own schemas; the host logs in,
// turns its events into plugin records and carries plugin actions to it.
#include <gtest/gtest.h>

#include <cjson/cJSON.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "api/api.h"
#include "foundation/json.h"
#include "foundation/log.h"
#include "foundation/util.h"
#include "link/milky.h"
#include "link/onebot.h"
#include "link/send_limit.h"
#include "support/link_fixture.h"
#include "support/plugin_capture.h"
#include "support/scoped_env.h"
#include "support/wait.h"

namespace {

// The bot QQ as a number, matching the account "10001" that most tests log in. Sequence entries
// and direct API sends use it.
constexpr long long kBot = 10001;

// Each test starts in Milky mode with an empty sequence table and an empty plugin capture. The
// backends a test starts through `online` are already logged in.
class MilkyLink : public LinkFixture {
 protected:
  void SetUp() override {
#if !HX_HAVE_HTTP
    GTEST_SKIP() << "no HTTP client on this target: Milky backends cannot be served here";
#endif
    LinkFixture::SetUp();
    // A skip from LinkFixture ends SetUp here, so no marker file is written.
    if (IsSkipped()) return;
    // The mode must still be off before the marker exists, so a mode left on by an earlier test
    // shows up as a failure here.
    EXPECT_FALSE(hx_milky_mode()) << "no marker file yet";
    ASSERT_TRUE(hx_write_file(hx_path_join(hx_data_dir(), "milky.txt"), ""));
    hx_milky_detect();
    ASSERT_TRUE(hx_milky_mode());
    milky_seq_clear();
    capture_.clear();
  }

  // A Milky backend for `qq` (its login info names that QQ), logged in.
  std::unique_ptr<Backend> online(const std::string& qq, const std::string& replies = "{}",
                                  const std::string& events = "[]", const std::string& token = "") {
    // The script pairs the scripted replies, with a login reply for `qq` added when needed, with
    // the timed events the backend pushes.
    const std::string script = R"({"replies":)" + with_login(replies, qq) + R"(,"events":)" + events + "}";
    // A non-empty token becomes the backend's --token argument. The same token is given to
    // add_account, so the host presents it.
    auto b = std::make_unique<Backend>(
        token.empty() ? std::vector<std::string>{} : std::vector<std::string>{"--token", token}, script,
        Backend::Kind::milky);
    EXPECT_TRUE(b->started()) << b->first_line();
    add_account(qq, b->port(), token);
    EXPECT_TRUE(hx_ob_login(qq));
    // Login is asynchronous, so the test polls for up to 10 seconds. On failure it prints the
    // backend's output.
    EXPECT_TRUE(wait_until([&] { return hx_ob_online(qq); }, 10000)) << b->output();
    return b;
  }
  // A caller that scripts get_login_info keeps its own. Otherwise the login entry is put at the
  // front: "{}" becomes "{login}", and `{"a":1}` becomes `{login,"a":1}` by dropping the caller's
  // opening brace.
  static std::string with_login(const std::string& replies, const std::string& qq) {
    if (replies.find("get_login_info") != std::string::npos) return replies;
    const std::string login = R"("get_login_info":{"mode":"ok","data":{"uin":)" + qq + R"(,"nickname":"bot"}})";
    return replies == "{}" ? "{" + login + "}" : "{" + login + "," + replies.substr(1);
  }

  // The API requests a backend received: {name, body, valid}.
  struct Request {
    std::string name, body;
    bool valid;
  };
  // Only records whose "kind" is "api" count; a record with no kind is read as "" and skipped. The
  // body is printed compactly, or left empty if printing gives nothing. `valid` is true only when
  // the record's field is JSON true.
  static std::vector<Request> requests(Backend& b) {
    std::vector<Request> out;
    for (const std::string& line : b.records()) {
      HxJson rec(cJSON_Parse(line.c_str()));
      if (std::string_view(cJSON_GetStringValue(cJSON_GetObjectItem(rec.get(), "kind"))
                               ? cJSON_GetStringValue(cJSON_GetObjectItem(rec.get(), "kind"))
                               : "") != "api")
        continue;
      HxJsonText body(cJSON_PrintUnformatted(cJSON_GetObjectItem(rec.get(), "body")));
      out.push_back({cJSON_GetStringValue(cJSON_GetObjectItem(rec.get(), "name")), body ? body.get() : "",
                     cJSON_IsTrue(cJSON_GetObjectItem(rec.get(), "valid")) != 0});
    }
    return out;
  }
  // The next request past the first `seen`, waited for.
  static Request next_request(Backend& b, std::size_t seen) {
    std::vector<Request> all;
    wait_until([&] { return (all = requests(b)).size() > seen; }, 5000);
    return all.size() > seen ? all[seen] : Request{"<none>", "", false};
  }
  // Waits until the login's nickname and roster queries went out, so that
  // a test sees only the requests it caused.
  static void settled(Backend& b) {
    // Inside this void helper, a failed ASSERT ends only the helper. The calling test goes on.
    ASSERT_TRUE(wait_until(
        [&] {
          for (const Request& r : requests(b))
            if (r.name == "get_group_list") return true;
          return false;
        },
        10000));
  }

  // Walks the log from entry 0 until hx_log_at reports no entry, counting entries whose text
  // contains `text`. Tests use it to check that a message was logged exactly once.
  static int lines(const std::string& text) {
    int n = 0;
    hx_log_entry e;
    for (int i = 0; hx_log_at(i, &e); ++i) n += std::string(e.text).find(text) != std::string::npos ? 1 : 0;
    return n;
  }

  PluginCapture capture_;
};

// SetUp's detection logs its finding once. The two backends, one with token "k", must each get
// get_login_info as their first request, and it must pass the schema check. Plugins are told "+"
// followed by each QQ.
TEST_F(MilkyLink, EachLinkLogsInAsItsOwnAccount) {
  EXPECT_EQ(lines("协议检测：发现 Milky 标记文件"), 1);
  auto a = online("10001", "{}", "[]", "k");
  auto b = online("10002");
  EXPECT_TRUE(hx_ob_online("10001"));
  EXPECT_TRUE(hx_ob_online("10002"));
  for (Backend* backend : {a.get(), b.get()}) {
    const auto reqs = requests(*backend);
    ASSERT_FALSE(reqs.empty());
    EXPECT_EQ(reqs[0].name, "get_login_info");
    EXPECT_TRUE(reqs[0].valid);
  }
  ASSERT_TRUE(wait_until([] { return PluginCapture::notifications().size() >= 2; }));
  const auto told = PluginCapture::notifications();
  EXPECT_NE(std::find(told.begin(), told.end(), "+10001"), told.end());
  EXPECT_NE(std::find(told.begin(), told.end(), "+10002"), told.end());
}

// The retry interval is set to one second through the environment. The refusing backend must be
// asked at least twice, while the failure line is logged only once. Logging out stops the retries
// before the second backend starts.
TEST_F(MilkyLink, LoginWaitsForTheBackendsAccount) {
  ScopedEnv retry("HX_MILKY_LOGIN_RETRY_SEC", "1");
  Backend refusing({}, R"({"replies":{"get_login_info":{"mode":"failed","message":"not yet"}}})", Backend::Kind::milky);
  add_account("10001", refusing.port());
  ASSERT_TRUE(hx_ob_login("10001"));
  ASSERT_TRUE(wait_until([&] { return requests(refusing).size() >= 2; }, 10000)) << "asked again after a second";
  EXPECT_EQ(lines("Milky：取登录信息失败（第 1 次），每 1 秒重试"), 1);
  EXPECT_FALSE(hx_ob_online("10001"));
  hx_ob_logout("10001");

  // A login reply whose uin is 0 counts as having no QQ, so the account never comes online.
  Backend nobody({}, R"({"replies":{"get_login_info":{"mode":"ok","data":{"uin":0,"nickname":""}}}})",
                 Backend::Kind::milky);
  add_account("10002", nobody.port());
  ASSERT_TRUE(hx_ob_login("10002"));
  ASSERT_TRUE(wait_until([] { return lines("Milky：登录信息里没有 QQ 号") == 1; }, 10000));
  EXPECT_FALSE(hx_ob_online("10002"));
}

// Events of every kind of the protocol, as its schema has them.
const char* const kGroup =
    R"({"group_id":20001,"group_name":"测试群","member_count":3,"max_member_count":200,"remark":"","created_time":0,"description":"","question":"","announcement":""})";
const char* const kMember =
    R"({"user_id":30001,"nickname":"明明","sex":"unknown","group_id":20001,"card":"","title":"","level":1,"role":"member","join_time":0,"last_sent_time":0})";

// Each event is stamped 30 ms after the previous one, starting at 530 ms, and carries self_id
// 10001. The backend therefore pushes the events in list order.
std::string scripted(const std::vector<std::pair<const char*, std::string>>& events) {
  std::string out = "[";
  int at = 500;
  for (const auto& [type, data] : events) {
    if (out.size() > 1) out += ",";
    out += R"({"at_ms":)" + std::to_string(at += 30) + R"(,"event":{"event_type":")" + type +
           R"(","self_id":10001,"data":)" + data + "}}";
  }
  return out + "]";
}

// The kind is 0 for a group message, 1 for a private message and 2 for other events. For kind 2,
// `event_type` is the code the plugins must see.
TEST_F(MilkyLink, EveryEventReachesThePluginsAsItsRecord) {
  const struct {
    const char* type;
    std::string data;
    int kind;        // 0 group, 1 private, 2 event
    int event_type;  // for events
  } cases[] = {
      {"message_receive",
       std::string(
           R"({"message_scene":"group","peer_id":20001,"message_seq":11,"sender_id":30001,"time":1700000000,"segments":[{"type":"text","data":{"text":"你好,"}},{"type":"mention","data":{"user_id":10001}}],"group":)") +
           kGroup + R"(,"group_member":)" + kMember + "}",
       0, 0},
      {"message_receive",
       R"({"message_scene":"friend","peer_id":30001,"message_seq":12,"sender_id":30001,"time":1700000000,"segments":[{"type":"text","data":{"text":"hi"}}],"friend":{"user_id":30001,"nickname":"f","sex":"unknown","qid":"","remark":"","category":{"category_id":1,"category_name":"好友"}}})",
       1, 0},
      {"message_recall",
       R"({"message_scene":"group","peer_id":20001,"message_seq":11,"sender_id":30001,"operator_id":30001,"display_suffix":""})",
       2, 8},
      {"message_recall",
       R"({"message_scene":"friend","peer_id":30001,"message_seq":12,"sender_id":30001,"operator_id":30001,"display_suffix":""})",
       2, 103},
      {"group_member_increase", R"({"group_id":20001,"user_id":30002,"operator_id":30001,"invitor_id":30001})", 2, 25},
      {"group_member_decrease", R"({"group_id":20001,"user_id":30002,"operator_id":30002})", 2, 5},
      {"group_admin_change", R"({"group_id":20001,"user_id":30001,"operator_id":30003,"is_set":true})", 2, 10},
      {"group_mute", R"({"group_id":20001,"user_id":30001,"operator_id":30003,"duration":600})", 2, 7},
      {"group_whole_mute", R"({"group_id":20001,"operator_id":30003,"is_mute":false})", 2, 12},
      {"friend_request", R"({"initiator_id":30004,"initiator_uid":"u_4","comment":"加我","via":"搜索"})", 2, 105},
      {"group_join_request",
       R"({"group_id":20001,"notification_seq":55,"is_filtered":false,"initiator_id":30005,"comment":"让我进"})", 2, 3},
      {"group_invited_join_request",
       R"({"group_id":20001,"notification_seq":56,"initiator_id":30001,"target_user_id":30006})", 2, 3},
      {"group_invitation", R"({"group_id":20002,"invitation_seq":9,"initiator_id":30001})", 2, 1},
      {"group_nudge",
       R"({"group_id":20001,"sender_id":30001,"receiver_id":10001,"display_action":"戳了戳","display_suffix":"","display_action_img_url":""})",
       2, 1002},
      {"friend_nudge",
       R"({"user_id":30001,"is_self_send":false,"is_self_receive":true,"display_action":"戳了戳","display_suffix":"","display_action_img_url":""})",
       2, 1002},
      {"group_file_upload", R"({"group_id":20001,"user_id":30001,"file_id":"f1","file_name":"a.txt","file_size":12})",
       2, 1004},
      {"group_message_reaction",
       R"({"group_id":20001,"user_id":30001,"message_seq":11,"face_id":"76","reaction_type":"face","is_add":true})", 2,
       1003},
      {"group_essence_message_change", R"({"group_id":20001,"message_seq":11,"operator_id":30003,"is_set":true})", 2,
       1001},
  };
  std::vector<std::pair<const char*, std::string>> events;
  for (const auto& c : cases) events.emplace_back(c.type, c.data);
  // group_name_change has no OneBot counterpart. It is added after the cases, so it dispatches
  // nothing and is only logged as ignored.
  events.emplace_back("group_name_change", R"({"group_id":20001,"new_group_name":"新名","operator_id":30003})");
  auto backend = online("10001", "{}", scripted(events));
  const std::size_t want = std::size(cases);
  // The captured total includes the host's own login event, so it exceeds the case count once
  // every case has arrived.
  ASSERT_TRUE(wait_until([&] { return PluginCapture::total() > want; }, 10000)) << backend->output();
  // Waiting for the "ignored" line shows the last event was handled too.
  ASSERT_TRUE(wait_until([] { return lines("Milky 事件 group_name_change 无 OneBot 对应类型，已忽略") == 1; }));
  std::vector<HxDispatched> got;
  for (const HxDispatched& d : PluginCapture::events())
    if (d.kind != 2 || d.event.event_type != 31) got.push_back(d);  // the host's own login event
  std::string kinds;
  for (const auto& g : got) kinds += std::to_string(g.kind) + "/" + std::to_string(g.event.event_type) + " ";
  // The events arrive in script order, so `got` lines up with `cases` index by index.
  ASSERT_EQ(got.size(), want) << kinds;
  for (std::size_t i = 0; i < want; ++i) {
    SCOPED_TRACE(cases[i].type);
    EXPECT_EQ(got[i].kind, cases[i].kind);
    if (cases[i].kind == 2) {
      EXPECT_EQ(got[i].event.event_type, cases[i].event_type);
    }
  }
  EXPECT_EQ(got[0].group.group_id, 20001);
  EXPECT_EQ(got[0].group.sender_qq, 30001);
  // The mention segment becomes a CQ at code. The comma stays unescaped, and the text reaches
  // plugins in GBK.
  const std::string gbk_text = hx_utf8_to_gbk("你好,[CQ:at,qq=10001]").value_or("?");
  EXPECT_NE(std::find(got[0].texts.begin(), got[0].texts.end(), gbk_text), got[0].texts.end())
      << "the message text, commas as they are";
  EXPECT_EQ(got[1].priv.sender_qq, 30001);
  // Index 9 is friend_request. The flag built from its initiator_uid is the one
  // set_friend_add_request uses in the next test.
  EXPECT_EQ(got[9].texts.at(4), "fr|u_4") << "a friend request is answered by the requester's uid";
}

// Every action a plugin can cause, as the protocol's schemas accept it.
TEST_F(MilkyLink, EveryActionGoesOutAsARequestTheSchemasAccept) {
  auto backend = online("10001");
  // Waiting here keeps the login's own queries out of the per-case request counts.
  settled(*backend);
  // Message id 500 maps to seq 500 in group 20001. The delete, reply, essence, reaction, get and
  // read cases depend on this entry.
  milky_seq_put("group", 500, kBot, 20001, 500);
  const struct {
    const char* action;
    const char* params;
    const char* endpoint;
  } cases[] = {
      {"send_group_msg",
       R"({"group_id":20001,"message":"hi[CQ:face,id=14][CQ:at,qq=30001][CQ:image,file=https://x/a.png]"})",
       "send_group_message"},
      {"send_private_msg", R"({"user_id":30001,"group_id":20001,"message":[{"type":"text","data":{"text":"hi"}}]})",
       "send_private_message"},
      {"send_msg", R"({"message_type":"group","group_id":20001,"message":"[CQ:reply,id=500]ok"})",
       "send_group_message"},
      {"send_group_forward_msg",
       R"({"group_id":20001,"messages":[{"type":"node","data":{"user_id":30001,"nickname":"A","content":"x"}}]})",
       "send_group_message"},
      {"send_group_msg", R"({"group_id":20001,"message":"[CQ:json,data={}][CQ:xml,data=<x/>]"})", "send_group_message"},
      {"delete_msg", R"({"message_id":500})", "recall_group_message"},
      {"set_group_kick", R"({"group_id":20001,"user_id":30001,"reject_add_request":true})", "kick_group_member"},
      {"set_group_ban", R"({"group_id":20001,"user_id":30001,"duration":60})", "set_group_member_mute"},
      {"set_group_whole_ban", R"({"group_id":20001,"enable":true})", "set_group_whole_mute"},
      {"set_group_admin", R"({"group_id":20001,"user_id":30001})", "set_group_member_admin"},
      {"set_group_card", R"({"group_id":20001,"user_id":30001,"card":"c"})", "set_group_member_card"},
      {"set_group_name", R"({"group_id":20001,"group_name":"n"})", "set_group_name"},
      {"set_group_special_title", R"({"group_id":20001,"user_id":30001,"special_title":"t"})",
       "set_group_member_special_title"},
      {"set_group_leave", R"({"group_id":20001})", "quit_group"},
      {"set_essence_msg", R"({"message_id":500})", "set_group_essence_message"},
      {"send_like", R"({"user_id":30001,"times":5})", "send_profile_like"},
      {"get_login_info", "{}", "get_login_info"},
      {"get_friend_list", "{}", "get_friend_list"},
      {"get_group_list", "{}", "get_group_list"},
      {"get_group_member_list", R"({"group_id":20001})", "get_group_member_list"},
      {"get_group_member_info", R"({"group_id":20001,"user_id":30001})", "get_group_member_info"},
      {"get_group_info", R"({"group_id":20001})", "get_group_info"},
      {"get_stranger_info", R"({"user_id":30001})", "get_user_profile"},
      {"set_friend_add_request", R"({"flag":"fr|u_4","approve":false,"remark":"no"})", "reject_friend_request"},
      {"set_group_add_request", R"({"flag":"join_request|55|20001","approve":true})", "accept_group_request"},
      {"set_group_add_request", R"({"flag":"inv|20002|9","approve":true})", "accept_group_invitation"},
      {"get_msg", R"({"message_id":500})", "get_message"},
      {"get_cookies", R"({"domain":"qun.qq.com"})", "get_cookies"},
      {"get_csrf_token", "{}", "get_csrf_token"},
      {"set_msg_emoji_like", R"({"message_id":500,"emoji_id":76})", "send_group_message_reaction"},
      {"group_poke", R"({"group_id":20001,"user_id":30001})", "send_group_nudge"},
      {"friend_poke", R"({"user_id":30001})", "send_friend_nudge"},
      {"get_essence_msg_list", R"({"group_id":20001})", "get_group_essence_messages"},
      {"_get_group_notice", R"({"group_id":20001})", "get_group_announcements"},
      {"_send_group_notice", R"({"group_id":20001,"content":"c","image":"/tmp/a.png"})", "send_group_announcement"},
      {"set_qq_avatar", R"({"file":"https://x/a.png"})", "set_avatar"},
      {"set_group_portrait", R"({"group_id":20001,"file":"C:\\a.png"})", "set_group_avatar"},
      {"get_version_info", "{}", "get_impl_info"},
      {"get_forward_msg", R"({"id":"fw1"})", "get_forwarded_messages"},
      {"mark_msg_as_read", R"({"message_id":500})", "mark_message_as_read"},
      {"get_group_msg_history", R"({"group_id":20001,"message_seq":40,"count":5})", "get_history_messages"},
      {"upload_private_file", R"({"user_id":30001,"file":"/d/a.txt","name":"a.txt"})", "upload_private_file"},
      {"upload_group_file", R"({"group_id":20001,"file":"/d/a.txt","name":"a.txt"})", "upload_group_file"},
      {"delete_friend", R"({"user_id":30001})", "delete_friend"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.action) + " " + c.params);
    // The count is taken before the call, so next_request returns only the request this action
    // caused.
    const std::size_t seen = requests(*backend).size();
    std::optional<std::string> reply;
    // The flags below reuse numbers from the event test's data: notification 55 in group 20001,
    // and invitation 9 for group 20002.
    EXPECT_TRUE(hx_ob_call_text("10001", c.action, c.params, &reply, 5000));
    const Request r = next_request(*backend, seen);
    EXPECT_EQ(r.name, c.endpoint);
    EXPECT_TRUE(r.valid) << r.body;
    ASSERT_TRUE(reply);
    HxJson parsed(cJSON_Parse(reply->c_str()));
    EXPECT_STREQ(cJSON_GetStringValue(cJSON_GetObjectItem(parsed.get(), "status")), "ok") << *reply;
  }
}

TEST_F(MilkyLink, FailuresAndSilenceBecomeOneBotFailures) {
  // Four failure modes are scripted: a Milky failure with retcode -500, a reply that never comes,
  // an HTTP 502 with a two-line body, and an HTTP error with neither status nor body.
  auto backend =
      online("10001",
             R"({"delete_friend":{"mode":"failed","retcode":-500,"message":"不行"},"get_group_info":{"mode":"never"},)"
             R"("set_group_name":{"mode":"http_error","status":502,"body":"Bad gateway\nupstream down"},)"
             R"("set_group_member_card":{"mode":"http_error"}})");
  settled(*backend);
  std::optional<std::string> reply;
  EXPECT_FALSE(hx_ob_call_text("10001", "delete_friend", R"({"user_id":30001})", &reply, 3000));
  ASSERT_TRUE(reply);
  EXPECT_EQ(*reply, R"({"status":"failed","retcode":-404,"wording":"不行"})");
  EXPECT_EQ(lines("Milky 调用 delete_friend 返回失败：不行"), 1);
  // An answer that is not Milky's (a proxy's page, a backend's bare 500)
  // says what came instead of ending empty.
  EXPECT_FALSE(hx_ob_call_text("10001", "set_group_name", R"({"group_id":20001,"group_name":"n"})", &reply, 3000));
  // The body's newline appears as a space in the log line.
  EXPECT_EQ(lines("Milky 调用 set_group_name 返回失败：HTTP 502，回复：Bad gateway upstream down"), 1);
  ASSERT_TRUE(reply);
  EXPECT_NE(reply->find(R"("wording":"HTTP 502)"), std::string::npos) << *reply;
  EXPECT_FALSE(
      hx_ob_call_text("10001", "set_group_card", R"({"group_id":20001,"user_id":30001,"card":"c"})", &reply, 3000));
  // With no status or body scripted, the log reads HTTP 500 with an empty reply.
  EXPECT_EQ(lines("Milky 调用 set_group_member_card 返回失败：HTTP 500，回复为空"), 1);

  // Ten timeouts of 200 ms each fall within one throttle interval. Each call still fails, but only
  // the first writes a line, and no running-total line appears yet.
  for (int i = 0; i < 10; ++i)
    EXPECT_FALSE(hx_ob_call_text("10001", "get_group_info", R"({"group_id":20001})", &reply, 200));
  // The earlier calls had filled `reply`, so an empty `reply` now shows that a timeout clears it.
  EXPECT_FALSE(reply) << "nothing came back";
  EXPECT_EQ(lines("Milky 调用 get_group_info 超时：200 毫秒内后端没回"), 1) << "one line for ten time-outs";
  EXPECT_EQ(lines("Milky 调用 get_group_info 超时（累计第"), 0);

  const std::size_t seen = requests(*backend).size();
  // An unsupported action fails without a request. The 200 ms pause lets any stray request arrive
  // before the count is checked.
  EXPECT_FALSE(hx_ob_call_text("10001", "get_status", "{}", &reply, 3000)) << "no success for what was never done";
  EXPECT_EQ(lines("Milky 不支持动作 get_status"), 1);
  hold_for(200);
  EXPECT_EQ(requests(*backend).size(), seen) << "it did not go out";

  // A QQ the list lacks is served by the only account there is, never by
  // one of several.
  EXPECT_TRUE(hx_ob_call_text("99999", "get_login_info", "{}", &reply, 3000));
  EXPECT_EQ(lines("Milky：配置里没有账号 99999，本次 get_login_info 走的是 10001 的监听地址"), 1);
  // A second account on a free port means several accounts exist, so an unknown QQ is no longer
  // routed anywhere.
  add_account("10002", free_port());
  const std::size_t before = requests(*backend).size();
  EXPECT_FALSE(hx_ob_call_text("99999", "get_login_info", "{}", &reply, 3000));
  EXPECT_EQ(lines("Milky：配置里没有账号 99999，动作 get_login_info 未发出"), 1);
  hold_for(200);
  EXPECT_EQ(requests(*backend).size(), before);

  // After logout, once no link is left, each call is skipped. Three skips still log one line.
  hx_ob_logout("10001");
  ASSERT_TRUE(wait_until([] { return hx_ob_link_count() == 0; }));
  for (int i = 0; i < 3; ++i) EXPECT_FALSE(hx_ob_call_text("10001", "get_friend_list", "{}", &reply, 3000));
  EXPECT_EQ(lines("Milky 调用 get_friend_list 已跳过：当前到后端没有连接"), 1);
}

// The send limiter holds Milky's sends like OneBot's: eight threads through
// ten a second, two at once, every message out, each thread's in order.
TEST_F(MilkyLink, TheSendLimiterHoldsMilkySendsToo) {
  auto backend = online("10001");
  settled(*backend);
  // 16 sends at 10 per second with a burst of 2: two go out at once, and the other 14 take at
  // least 1400 ms. That gives the 1350 ms floor, with 50 ms of slack.
  hx_send_limit_reset();
  hx_cfg_set(&HxCfg::sendPerSecond, 10);
  hx_cfg_set(&HxCfg::sendBurst, 2);
  constexpr int kThreads = 8, kEach = 2;
  const auto start = std::chrono::steady_clock::now();
  std::vector<std::thread> threads;
  std::atomic<int> answered{0};
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t, &answered] {
      for (int k = 0; k < kEach; ++k) {
        // The threads share three groups, 20001 to 20003. Each text is "t<thread>-<index>".
        const std::string params = R"({"group_id":)" + std::to_string(20001 + t % 3) + R"(,"message":"t)" +
                                   std::to_string(t) + "-" + std::to_string(k) + R"("})";
        answered += hx_ob_call_text("10001", "send_group_msg", params, nullptr, 5000) ? 1 : 0;
      }
    });
  }
  for (auto& th : threads) th.join();
  const auto took = std::chrono::steady_clock::now() - start;
  // The rate is set back to 0 right after the threads finish, before any assertion below can end
  // the test.
  hx_cfg_set(&HxCfg::sendPerSecond, 0);
  EXPECT_EQ(answered.load(), kThreads * kEach);
  EXPECT_GE(took, std::chrono::milliseconds(1000 * (kThreads * kEach - 2) / 10 - 50));
  EXPECT_EQ(hx_send_limit_figures("10001").refused, 0u);
  std::vector<int> next(kThreads, 0);
  int seen = 0;
  for (const Request& r : requests(*backend)) {
    if (r.name != "send_group_message") continue;
    const std::size_t at = r.body.find(R"("text":"t)");
    ASSERT_NE(at, std::string::npos) << r.body;
    // The 9 characters of `"text":"t` put the thread digit at at+9, the dash at at+10 and the
    // index at at+11. Single digits suffice for 8 threads of 2 sends.
    const int t = r.body[at + 9] - '0', k = r.body[at + 11] - '0';
    ASSERT_TRUE(t >= 0 && t < kThreads) << r.body;
    // Each thread's sends must reach the backend in the order that thread made them.
    EXPECT_EQ(k, next[t]) << r.body;
    next[t] = k + 1;
    ++seen;
  }
  EXPECT_EQ(seen, kThreads * kEach);
  hx_send_limit_reset();
}

TEST_F(MilkyLink, WhatThePluginSentCanBeRecalled) {
  // The backend answers the send with seq 77. The host records that seq, so delete_msg with
  // message_id 77 resolves to group 20001, seq 77.
  auto backend = online("10001", R"({"send_group_message":{"mode":"ok","data":{"message_seq":77,"time":1700000000}}})");
  settled(*backend);
  EXPECT_STREQ(api_send_group_msg(0, kBot, 20001, "hi", 0), "1");
  const std::size_t seen = requests(*backend).size();
  EXPECT_TRUE(hx_ob_call_text("10001", "delete_msg", R"({"message_id":77})", nullptr, 3000));
  const Request r = next_request(*backend, seen);
  EXPECT_EQ(r.name, "recall_group_message");
  EXPECT_EQ(r.body, R"({"group_id":20001,"message_seq":77})");
  // The direct API send counts toward the account's statistics under index 1.
  EXPECT_EQ(hx_ob_stat_get("10001", 1), 1) << "the send is counted";
}

}  // namespace
