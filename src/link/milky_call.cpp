// Milky actions over HTTP: the account whose address serves a call, the
// request, the outage guard and the throttled lines of a backend that is
// down or silent, and the reply handed back as OneBot.
#include <cjson/cJSON.h>

#include <vector>

#include "config/cfg.h"
#include "foundation/json.h"
#include "foundation/log.h"
#include "foundation/util.h"
#include "link/milky.h"
#include "link/milky_json.h"
#include "link/onebot.h"
#include "sys/http.h"

namespace {

constexpr const char* kErr = "错误(↓)";
// 32 << 20 bytes is 32 MiB, the cap passed as maxBytes; a larger reply comes back as
// SysHttpStatus::too_large.
constexpr std::size_t kReplyMax = 32u << 20;
constexpr int kDefaultTimeoutMs = 5000;
// Logged only when printing the built reply fails, so the API log still shows an ok line.
constexpr const char* kEmptyOk = R"({"status":"ok","retcode":0,"data":{},"wording":""})";

// The returned pointer borrows qq's buffer, so it is valid only while qq lives unchanged.
const char* source_of(const std::string& qq) { return qq.empty() ? "框架" : qq.c_str(); }

// The account whose address a call uses; nullopt (with the error line)
// when there is none. A QQ the list lacks falls back to the first account
// only when nothing else is possible: no QQ named, or a single account.
std::optional<HxAccount> account_for(const std::string& qq, std::string_view action) {
  // acc points into this local vector, which is why the match is returned by copy at the end and
  // not as a pointer.
  const std::vector<HxAccount> all = hx_cfg_accounts();
  const std::string act(action);
  const HxAccount* acc = nullptr;
  if (!all.empty()) {
    if (qq.empty()) {
      acc = &all.front();
    } else {
      // There is no break, so if ids repeat, the last matching entry wins.
      for (const HxAccount& a : all)
        if (qq == a.id) acc = &a;
      // With accounts {10001} and qq 20002, the single account's address is used and a system line
      // is logged. With accounts {10001, 10002}, the same qq is refused.
      if (!acc && all.size() == 1) {
        hx_logf(HX_LOG_SYSTEM, qq.c_str(), "系统(↓)", "Milky：配置里没有账号 %s，本次 %s 走的是 %s 的监听地址",
                qq.c_str(), act.c_str(), all.front().id);
        acc = &all.front();
      } else if (!acc) {
        hx_logf(HX_LOG_ERROR, qq.c_str(), kErr, "Milky：配置里没有账号 %s，动作 %s 未发出", qq.c_str(), act.c_str());
        return std::nullopt;
      }
    }
  }
  // Also reached with an empty account list, where acc stays null. A match without an ip or with a
  // port below 1 is refused too.
  if (!acc || !acc->ip[0] || acc->port < 1) {
    hx_logf(HX_LOG_ERROR, source_of(qq), kErr, "Milky：账号缺少监听地址，无法调用 %s", act.c_str());
    return std::nullopt;
  }
  return *acc;
}

// What a failed answer says: its own message, or, when it has none (a proxy's
// error page, a crashed backend's 500), the HTTP status and the body's start.
std::string failure_text(std::string message, int http_code, std::string_view body) {
  if (!message.empty()) return message;
  std::string text = "HTTP " + std::to_string(http_code);
  std::string_view start = body.substr(0, hx_utf8_cut(body, 120));
  if (start.empty()) return text + "，回复为空";
  text += "，回复：";
  // Line breaks become spaces so the text stays on one log line; the ellipsis marks a body longer
  // than the kept prefix.
  for (const char c : start) text += (c == '\r' || c == '\n') ? ' ' : c;
  if (start.size() < body.size()) text += "…";
  return text;
}

HxJson failed_reply(std::string_view wording) {
  HxJson o(cJSON_CreateObject());
  cJSON_AddStringToObject(o.get(), "status", "failed");
  // The same -404 retcode is used for every failure built here: an unsupported action, an
  // over-deep reply and a backend failure.
  cJSON_AddNumberToObject(o.get(), "retcode", -404);
  cJSON_AddStringToObject(o.get(), "wording", std::string(wording).c_str());
  return o;
}

// A message the bot sent is entered like a received one, so that it can be
// recalled and replied to by its id.
void remember_sent(const MilkyRequest& req, std::int64_t bot, const cJSON* milky_data) {
  const std::int64_t seq = mk_id(milky_data, "message_seq");
  // Only a positive message_seq is recorded; a missing or zero one leaves nothing to recall.
  if (seq <= 0) return;
  const bool group = req.endpoint == "send_group_message";
  const std::int64_t peer = mk_id(req.params.get(), group ? "group_id" : "user_id");
  // Anything but send_group_message is filed under friend with user_id as peer. seq is both key
  // and stored id, matching what ev_message records for received messages.
  milky_seq_put(group ? "group" : "friend", seq, bot, peer, seq);
}

}  // namespace

std::optional<std::string> milky_http_post(std::string_view host, int port, std::string_view token,
                                           std::string_view endpoint, std::string_view body, int timeout_ms,
                                           bool* too_large, int* http_code) {
  // Outputs are reset first so callers see false and 0 on every early return.
  if (too_large) *too_large = false;
  if (http_code) *http_code = 0;
  if (host.empty() || port < 1) return std::nullopt;
  const bool v6 = host.find(':') != std::string_view::npos && host.front() != '[';
  const std::string url = "http://" + (v6 ? "[" + std::string(host) + "]" : std::string(host)) + ":" +
                          std::to_string(port) + "/api/" + std::string(endpoint);
  std::string headers = "Content-Type: application/json\r\nAccept: application/json";
  if (!token.empty()) headers += "\r\nAuthorization: Bearer " + std::string(token);
  SysHttpRequest req;
  req.url = url;
  req.agent = "Tolvex/8.0";
  req.timeoutMs = timeout_ms < 1 ? kDefaultTimeoutMs : timeout_ms;
  req.maxBytes = kReplyMax;
  req.body = body;
  req.headers = headers;
  std::string reply;
  SysHttpReply meta;
  const SysHttpStatus status = sys_http_post(req, reply, &meta);
  // Recorded whatever the outcome, before the status is checked.
  if (http_code) *http_code = meta.code;
  if (status == SysHttpStatus::too_large && too_large) *too_large = true;
  // Only too_large is told apart; every other non-ok status is just nullopt.
  if (status != SysHttpStatus::ok) return std::nullopt;
  return reply;
}

bool hx_milky_call(std::string_view bot_qq, std::string_view action_view, const cJSON* params, HxObReply* reply,
                   int timeout_ms) {
  // Cleared first so a false return never leaves an old tree behind. The no-account, no-link,
  // oversize and timeout paths return with it still empty rather than holding a failed envelope.
  if (reply) reply->tree.reset();
  if (action_view.empty()) return false;
  const std::string qq(bot_qq), action(action_view);
  const char* src = source_of(qq);
  const std::optional<HxAccount> acc = account_for(qq, action);
  if (!acc) return false;

  HxJson empty;
  // A missing or non-object params is replaced by an empty object owned by empty, which must
  // outlive every use of params below.
  if (!cJSON_IsObject(params)) {
    empty.reset(cJSON_CreateObject());
    params = empty.get();
  }
  const std::int64_t bot = hx_to_i64(qq, 0);
  MilkyRequest req;
  if (!milky_build(action, params, bot, req)) {
    // Success would tell the plugin its action happened.
    hx_logf(HX_LOG_ERROR, src, kErr, "Milky 不支持动作 %s，未发出（已按失败返回）", action.c_str());
    if (reply) reply->tree = failed_reply("Milky 不支持该动作");
    return false;
  }
  HxJsonText body_text(cJSON_PrintUnformatted(req.params.get()));
  // If printing fails, the body sent is {}.
  const std::string body = body_text ? body_text.get() : "{}";
  const bool log_api = hx_cfg_get(&HxCfg::logApi) != 0;
  if (log_api) hx_logf(HX_LOG_API, src, "API", "→ Milky /api/%s  %s", req.endpoint.c_str(), body.c_str());

  // With no reverse link and no OneBot link open, the backend is taken as down and the call
  // returns at once instead of waiting out the timeout.
  if (!hx_ob_is_reverse() && hx_ob_link_count() == 0) {
    const MilkyThrottle t = logth_take("off|" + req.endpoint);
    // A count of at most 1 is the first report for this key and gets the long explanation; later
    // reports carry the running count.
    if (t.write && t.count <= 1) {
      hx_logf(HX_LOG_ERROR, src, kErr,
              "Milky 调用 %s 已跳过：当前到后端没有连接（后端多半没起来，这类调用不再逐个等待超时，恢复后自动继续）",
              req.endpoint.c_str());
    } else if (t.write) {
      hx_logf(HX_LOG_ERROR, src, kErr, "Milky 调用 %s 仍无连接，已累计跳过 %ld 次（每 %d 秒只报一次）",
              req.endpoint.c_str(), t.count, logth_sec());
    }
    return false;
  }

  // Same 5000 ms fallback as milky_http_post, repeated here so the timeout log names the value
  // actually used.
  const int timeout = timeout_ms < 1 ? kDefaultTimeoutMs : timeout_ms;
  bool too_large = false;
  int http_code = 0;
  const std::optional<std::string> answer =
      milky_http_post(acc->ip, acc->port, acc->key, req.endpoint, body, timeout, &too_large, &http_code);
  // Checked before answer because an oversized reply also returns nullopt and must not be reported
  // as a timeout.
  if (too_large) {
    hx_logf(HX_LOG_ERROR, src, kErr, "Milky 调用 %s 的回复超过 32 MiB，已丢弃", req.endpoint.c_str());
    return false;
  }
  // Any other transport failure lands here and is logged as a timeout under its own throttle key
  // tmo|endpoint.
  if (!answer) {
    const MilkyThrottle t = logth_take("tmo|" + req.endpoint);
    if (t.write && t.count <= 1) {
      hx_logf(HX_LOG_ERROR, src, kErr,
              "Milky 调用 %s 超时：%d 毫秒内后端没回（多为后端协议层未就绪/未登录，不是框架发不出去；若 "
              "get_login_info 正常而列表类动作挂死，重启 Milky 容器即可）",
              req.endpoint.c_str(), timeout);
    } else if (t.write) {
      hx_logf(HX_LOG_ERROR, src, kErr, "Milky 调用 %s 超时（累计第 %ld 次，后端仍未响应；每 %d 秒只报一次）",
              req.endpoint.c_str(), t.count, logth_sec());
    }
    return false;
  }
  if (log_api) hx_logf(HX_LOG_API, src, "API", "← Milky %s", answer->c_str());

  bool too_deep = false;
  HxJson root = hx_json_parse(*answer, &too_deep);
  // Checked before status, so a too-deep reply is refused even if it says ok.
  if (too_deep) {
    hx_logf(HX_LOG_ERROR, src, kErr, "Milky 调用 %s 的回复嵌套超过 %d 层，已丢弃（防止解析时递归爆栈）",
            req.endpoint.c_str(), HX_JSON_MAX_DEPTH);
    if (reply) reply->tree = failed_reply("回复嵌套过深");
    return false;
  }
  const cJSON* status = cJSON_GetObjectItemCaseSensitive(root.get(), "status");
  // Only a status of exactly ok counts. Anything else, including a reply that did not parse (root
  // null), goes to failure_text.
  if (cJSON_IsString(status) && std::string_view(status->valuestring) == "ok") {
    const cJSON* data = cJSON_GetObjectItemCaseSensitive(root.get(), "data");
    HxJson out(cJSON_CreateObject());
    cJSON_AddStringToObject(out.get(), "status", "ok");
    cJSON_AddNumberToObject(out.get(), "retcode", 0);
    // data may be null when the answer had none; milky_reply_data shapes it by req.kind.
    cJSON_AddItemToObject(out.get(), "data", milky_reply_data(req.kind, data, req.user));
    cJSON_AddStringToObject(out.get(), "wording", "");
    if (log_api) {
      HxJsonText text(cJSON_PrintUnformatted(out.get()));
      hx_logf(HX_LOG_API, src, "API", "→ OneBot（回填插件） %s", text ? text.get() : kEmptyOk);
    }
    // Recorded before out is moved, while data still points into root.
    if (req.kind == MILKY_REPLY_SENT) remember_sent(req, bot, data);
    if (reply) reply->tree = std::move(out);
    // Only send_ actions for a named bot bump the stat counter.
    if (!qq.empty() && action.rfind("send_", 0) == 0) hx_ob_stat_bump(qq, 0, 1);
    return true;
  }
  // Uses the backend's message member when present, otherwise the HTTP status and the start of the
  // body.
  const std::string message = failure_text(mk_str(root.get(), "message"), http_code, *answer);
  hx_logf(HX_LOG_ERROR, src, kErr, "Milky 调用 %s 返回失败：%s", req.endpoint.c_str(), message.c_str());
  if (reply) reply->tree = failed_reply(message);
  return false;
}
