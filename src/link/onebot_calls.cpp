// Action calls: requests with echo numbers, the pending-call table and reply
// matching; the roster threads.
#include <cjson/cJSON.h>

#include <condition_variable>
#include <cstdarg>
#include <cstdio>
#include <memory>
#include <vector>

#include "foundation/env.h"
#include "foundation/json.h"
#include "foundation/log.h"
#include "foundation/thread.h"
#include "foundation/util.h"
#include "link/milky.h"
#include "link/onebot_internal.h"
#include "link/send_limit.h"
#include "sys/clock.h"
#include "sys/cpu.h"
#include "sys/process.h"

namespace {

constexpr int kPending = 64;
constexpr long long kEchoStart = 1000;
constexpr int kReplySpinUs = 50;  // looks for a reply this long before sleeping on it

struct Pend {
  bool used;
  const ws_conn* conn;  // only a reply that arrives on this connection completes the call
  long long echo;
  bool answered;
  HxJson reply;
  std::string text;  // the reply as it arrived, kept only while 输出API日志 is on
};
Pend g_pend[kPending];  // guarded by g_pendCs
// Set with `answered`, read without the lock by a caller that looks for its
// reply for a moment before it sleeps.
std::atomic<bool> g_arrived[kPending];
std::condition_variable g_pendCv[kPending];
std::mutex g_pendCs;
std::atomic<long long> g_echoSeq{kEchoStart};

// The request text: the action, its parameters (the caller's tree, referred
// to, not copied; null or not an object counts as {}) and the echo.
std::string build_request(std::string_view action, const cJSON* params, long long echo) {
  HxJson root(cJSON_CreateObject());
  cJSON_AddStringToObject(root.get(), "action", std::string(action).c_str());
  if (cJSON_IsObject(params)) {
    cJSON_AddItemReferenceToObject(root.get(), "params", const_cast<cJSON*>(params));
  } else {
    cJSON_AddItemToObject(root.get(), "params", cJSON_CreateObject());
  }
  cJSON_AddNumberToObject(root.get(), "echo", static_cast<double>(echo));
  HxJsonText text(cJSON_PrintUnformatted(root.get()));
  return text ? std::string(text.get()) : std::string();
}

}  // namespace

bool HxObReply::ok() const {
  if (!tree) return false;
  const cJSON* status = cJSON_GetObjectItemCaseSensitive(tree.get(), "status");
  if (cJSON_IsString(status) && std::string_view(status->valuestring) == "ok") return true;
  const cJSON* retcode = cJSON_GetObjectItemCaseSensitive(tree.get(), "retcode");
  return cJSON_IsNumber(retcode) && retcode->valuedouble == 0;
}

const cJSON* HxObReply::data() const { return tree ? cJSON_GetObjectItemCaseSensitive(tree.get(), "data") : nullptr; }

void ob_calls_reset() {
  std::lock_guard lock(g_pendCs);
  for (auto& p : g_pend) p = Pend{};
}

bool ob_call_conn(ws_conn* c, std::string_view bot_qq, std::string_view action, const cJSON* params, HxObReply* reply,
                  int timeout_ms) {
  if (reply) reply->tree.reset();
  const std::string qq(bot_qq);
  if (timeout_ms > 0 && t_obReceiveThread) {
    // The reply would arrive on this very thread: waiting here can only time out.
    hx_logf(HX_LOG_ERROR, ob_source(qq), "错误(↓)", "不能在连接的收包线程上等待动作回复：%s（已拒绝，调用方：%s）",
            std::string(action).c_str(), ob_caller_name());
    return false;
  }
  const long long echo = ++g_echoSeq;
  const std::string request = build_request(action, params, echo);
  int slot = -1;
  if (timeout_ms > 0) {
    std::lock_guard lock(g_pendCs);
    for (int i = 0; i < kPending; ++i) {
      if (!g_pend[i].used) {
        g_pend[i] = Pend{true, c, echo, false, nullptr, {}};
        g_arrived[i].store(false, std::memory_order_relaxed);
        slot = i;
        break;
      }
    }
  }
  if (timeout_ms > 0 && slot < 0) {
    // The caller needs the reply and none could be waited for: sending anyway
    // would report success for an action whose outcome nobody will learn.
    hx_logf(HX_LOG_ERROR, ob_source(qq), "错误(↓)", "等待回复的动作已达 %d 个，动作 %s 未发出（调用方：%s）", kPending,
            std::string(action).c_str(), ob_caller_name());
    return false;
  }
  if (hx_cfg_get(&HxCfg::logApi)) hx_logf(HX_LOG_API, ob_source(qq), "API", "→ %s", request.c_str());
  const std::size_t sent = hx_ws_send_text(c, request.c_str());
  if (!qq.empty() && sent > 0 && action.substr(0, 5) == "send_") hx_ob_stat_bump(qq, 0, 1);
  if (slot < 0) return sent > 0;

  // A reply often comes back within tens of microseconds: looking for it that
  // long costs less than being woken for it.
  if (sent > 0) sys_spin_until([slot] { return g_arrived[slot].load(std::memory_order_acquire); }, kReplySpinUs);
  std::unique_lock lock(g_pendCs);
  // Nothing written: no reply can come, so there is nothing to wait for.
  bool answered = sent > 0 && g_pendCv[slot].wait_for(lock, std::chrono::milliseconds(timeout_ms),
                                                      [slot] { return g_pend[slot].answered; });
  Pend& p = g_pend[slot];
  if (p.reply) {
    if (answered && !p.text.empty()) hx_logf(HX_LOG_API, ob_source(qq), "API", "← %s", p.text.c_str());
    if (reply) reply->tree = std::move(p.reply);
  }
  p = Pend{};
  return answered;
}

void ob_reply_match(const ws_conn* c, long long echo, HxJson reply, std::string_view text) {
  std::lock_guard lock(g_pendCs);
  for (int i = 0; i < kPending; ++i) {
    if (!g_pend[i].used || g_pend[i].echo != echo || g_pend[i].conn != c) continue;
    g_pend[i].reply = std::move(reply);
    if (hx_cfg_get(&HxCfg::logApi)) g_pend[i].text = std::string(text);
    g_pend[i].answered = true;
    g_arrived[i].store(true, std::memory_order_release);
    g_pendCv[i].notify_all();
    return;
  }
  // A reply nobody waits for (late, a fire-and-forget call, or an echo of a
  // call sent on another connection) is dropped.
}

namespace {

bool call_on_link(std::string_view bot_qq, std::string_view action, const cJSON* params, HxObReply* reply,
                  int timeout_ms);

}  // namespace

bool hx_ob_call(std::string_view bot_qq, std::string_view action, const cJSON* params, HxObReply* reply,
                int timeout_ms) {
  if (reply) reply->tree.reset();
  if (action.empty()) return false;
  const bool sending = timeout_ms > 0 && !bot_qq.empty() && action.substr(0, 5) == "send_";
  HxObReply own;
  if (timeout_ms > 0 && !reply) reply = &own;  // its outcome is counted
  // Messages wait here for the send limiter (held until the call is over,
  // so the conversation's next message goes after this one). Once the host
  // stops, a send fails at once: no link will carry it.
  HxSendPermit permit;
  const std::optional<std::string> conversation = bot_qq.empty() ? std::nullopt : hx_send_conversation(action, params);
  if (g_stop) {
    if (conversation) hx_send_limit_drop_stopped();
    return false;
  }
  if (conversation) {
    HxSendLimits limits = hx_send_limits_now();
    limits.behind = hx_ob_hooks().caller_behind;
    permit = hx_send_limit_enter(bot_qq, *conversation, limits, hx_send_holds_turn(action));
  }
  if (!permit.granted()) {
    ob_stat_action(bot_qq, HX_OB_ACTION_NO_REPLY);
    return false;
  }
  // The codec chosen at start-up: Milky carries actions over its HTTP API.
  const bool answered = hx_milky_mode() ? hx_milky_call(bot_qq, action, params, reply, timeout_ms)
                                        : call_on_link(bot_qq, action, params, reply, timeout_ms);
  if (sending) hx_ob_risk_note(bot_qq, answered && reply->ok());
  const bool failed = answered && timeout_ms > 0 && !reply->ok();
  ob_stat_action(bot_qq, !answered ? HX_OB_ACTION_NO_REPLY : failed ? HX_OB_ACTION_FAILED : HX_OB_ACTION_OK);
  return answered;
}

namespace {

bool call_on_link(std::string_view bot_qq, std::string_view action, const cJSON* params, HxObReply* reply,
                  int timeout_ms) {
  const std::string qq(bot_qq);
  ws_conn* c = nullptr;
  int open = 0;
  {
    std::lock_guard lock(g_linkCs);
    ws_conn* first = nullptr;
    for (auto& l : g_links) {
      if (!l.conn || !hx_ws_is_open(l.conn)) continue;
      ++open;
      if (!first) first = l.conn;
      if (!c && !qq.empty() && ob_qq(qq) == l.selfQq) c = l.conn;
    }
    // Without a match, another account's link may serve only when nothing
    // else is possible: no QQ was named, or there is just one link.
    if (!c && (qq.empty() || open == 1)) c = first;
    if (c) hx_ws_addref(c);
  }
  if (!c) {
    if (open == 0) {
      hx_logf(HX_LOG_ERROR, ob_source(qq), "错误(↓)", "无可用连接，无法执行动作：%s（调用方：%s）",
              std::string(action).c_str(), ob_caller_name());
    } else {
      hx_logf(HX_LOG_ERROR, ob_source(qq), "错误(↓)", "账号 %s 没有在线的连接，动作 %s 未发出（调用方：%s）",
              qq.c_str(), std::string(action).c_str(), ob_caller_name());
    }
    return false;
  }
  bool ok = ob_call_conn(c, qq, action, params, reply, timeout_ms);
  hx_ws_release(c);
  return ok;
}

}  // namespace

bool hx_ob_call_text(std::string_view bot_qq, std::string_view action, std::string_view params,
                     std::optional<std::string>* reply, int timeout_ms) {
  if (reply) reply->reset();
  HxJson in(params.empty() ? nullptr : cJSON_ParseWithLength(params.data(), params.size()));
  HxObReply got;
  const bool ok = hx_ob_call(bot_qq, action, in.get(), reply ? &got : nullptr, timeout_ms);
  if (reply && got.tree) {
    HxJsonText text(cJSON_PrintUnformatted(got.tree.get()));
    if (text) *reply = std::string(text.get());
  }
  return ok;
}

bool hx_ob_call_fmt(std::string_view bot_qq, std::string_view action, const char* fmt, ...) {
  if (!fmt) return false;
  va_list ap;
  va_start(ap, fmt);
  va_list again;
  va_copy(again, ap);
  char local[1024];
  int n = std::vsnprintf(local, sizeof local, fmt, ap);
  va_end(ap);
  std::string params;
  if (n >= 0 && static_cast<std::size_t>(n) < sizeof local) {
    params.assign(local, static_cast<std::size_t>(n));
  } else if (n >= 0) {
    params.resize(static_cast<std::size_t>(n) + 1);
    std::vsnprintf(params.data(), params.size(), fmt, again);
    params.resize(static_cast<std::size_t>(n));
  }
  va_end(again);
  if (n < 0) return false;
  return hx_ob_call_text(bot_qq, action, params, nullptr, 0);
}

// ---- roster ----

namespace {

constexpr int kRosterThreads = 16;
constexpr int kRosterWaitMs = 5000;
std::mutex g_rosterCs;
std::unique_ptr<HxThread> g_rosterTh[kRosterThreads];  // guarded by g_rosterCs

// Counts a list reply's "data" array and fills the name caches from it;
// -1 when the call failed or "data" is no array.
long long roster_list(const std::string& qq, const char* action) {
  HxObReply reply;
  if (!hx_ob_call(qq, action, nullptr, &reply, kRosterWaitMs)) return -1;
  const cJSON* data = reply.data();
  if (!cJSON_IsArray(data)) return -1;
  const HxObHooks& hooks = hx_ob_hooks();
  const cJSON* item;
  cJSON_ArrayForEach(item, data) {
    if (cJSON_GetObjectItemCaseSensitive(item, "group_id")) {
      std::string id = hx_json_id(item, "group_id"), name = hx_json_str(item, "group_name");
      if (!name.empty() && hooks.cache_group) hooks.cache_group(qq, id, name);
    } else {
      std::string id = hx_json_id(item, "user_id"), name = hx_json_str(item, "nickname");
      if (!name.empty() && hooks.cache_nick) hooks.cache_nick(qq, id, name);
    }
  }
  return cJSON_GetArraySize(data);
}

void roster_nickname(const std::string& qq) {
  const char* src = qq.c_str();
  std::uint64_t t0 = sys_ticks_ms();
  HxObReply reply;
  if (!hx_ob_call(qq, "get_login_info", nullptr, &reply, kRosterWaitMs)) {
    hx_logf(HX_LOG_ERROR, src, "错误(↓)",
            "获取账号昵称失败：后端未响应 get_login_info（等待 %u ms）。侧栏将退回显示 QQ 号，稍后会自动重试",
            static_cast<unsigned>(sys_ticks_ms() - t0));
    return;
  }
  if (!reply.tree) {
    hx_log(HX_LOG_ERROR, src, "错误(↓)", "获取账号昵称失败：get_login_info 返回空响应");
    return;
  }
  const cJSON* data = reply.data();
  if (!cJSON_IsObject(data)) data = reply.tree.get();
  std::string nick;
  for (const char* key : {"nickname", "user_name", "nick"}) {
    nick = hx_json_str(data, key);
    if (!nick.empty()) break;
  }
  if (nick.empty()) {
    hx_log(HX_LOG_ERROR, src, "错误(↓)", "获取账号昵称失败：响应里没有 nickname/user_name/nick 字段");
    return;
  }
  bool changed = false;
  std::optional<HxAccount> copy = hx_cfg_account_set_nickname(qq, nick, &changed);
  if (!copy) return;
  if (!changed) {
    hx_dbgf("登录", "昵称未变化（仍是 %s），不重复落盘", nick.c_str());
    return;
  }
  // Reverse-mode accounts live in memory only.
  if (!hx_cfg_get(&HxCfg::reverseMode)) hx_cfg_save_bot(&*copy);
  hx_logf(HX_LOG_LOGIN, src, "登录(↑)", "已获取机器人昵称：%s", nick.c_str());
}

void roster_thread(const std::string& qq) {
  if (g_stop) return;
  const char* src = qq.c_str();
  hx_log(HX_LOG_SYSTEM, src, "系统(↓)", "正在获取账号信息：昵称 / 好友数 / 群数 …");
  roster_nickname(qq);
  long long friends = roster_list(qq, "get_friend_list");
  long long groups = -1;
  if (!g_stop) groups = roster_list(qq, "get_group_list");
  hx_ob_stat_set_roster(qq, friends, groups);
  if (friends >= 0 && groups >= 0) {
    hx_logf(HX_LOG_LOGIN, src, "登录(↑)", "已获取好友/群组数：%lld / %lld", friends, groups);
  } else {
    hx_logf(HX_LOG_ERROR, src, "错误(↓)",
            "已获取好友/群组数：%lld / %lld（-1 = 后端未响应 get_friend_list / get_group_list）", friends, groups);
  }
}

}  // namespace

void hx_ob_stat_refresh_roster(std::string_view qq_view) {
  if (qq_view.empty() || g_stop) return;
  std::string qq(qq_view);
  std::lock_guard lock(g_rosterCs);
  for (auto& slot : g_rosterTh) {
    if (slot && slot->finished()) {
      slot->wait(0);
      slot.reset();
    }
  }
  for (auto& slot : g_rosterTh) {
    if (slot) continue;
    slot = std::make_unique<HxThread>();
    if (!slot->start([qq](HxStop&) { roster_thread(qq); })) slot.reset();
    return;
  }
  hx_log(HX_LOG_SYSTEM, qq.c_str(), "系统(↓)", "好友/群数刷新线程已满，本次跳过");
}

void hx_ob_roster_join(int ms) {
  std::unique_ptr<HxThread> taken[kRosterThreads];
  {
    std::lock_guard lock(g_rosterCs);
    for (int i = 0; i < kRosterThreads; ++i) taken[i] = std::move(g_rosterTh[i]);
  }
  const std::uint64_t deadline = sys_ticks_ms() + static_cast<std::uint64_t>(ms < 1 ? 3000 : ms);
  for (auto& th : taken) {
    if (!th) continue;
    std::uint64_t now = sys_ticks_ms();
    th->wait(now >= deadline ? 0 : static_cast<int>(deadline - now));
  }
}
