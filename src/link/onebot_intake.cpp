// Event intake: checks each text from a backend, routes action replies to the
// waiting callers and events to their handlers, and drives login detection.
#include <cjson/cJSON.h>

#include <charconv>
#include <cmath>
#include <cstdio>
#include <memory>

#include "foundation/event.h"
#include "foundation/json.h"
#include "foundation/log.h"
#include "foundation/util.h"
#include "link/milky.h"
#include "link/onebot_internal.h"
#include "link/ws_proto.h"

namespace {

constexpr const char* kErr = "错误(↓)";

void tell(HxEvent::Kind kind, bool self, std::string bot, HxJson tree) {
  if (auto* f = hx_ob_hooks().event) f(HxEvent{kind, self, std::move(bot), std::move(tree)});
}

// One parsed text from a backend (or the host itself): a reply goes to its
// caller, an event to the layers above, a lifecycle event to the links.
// `text` is the text the tree was parsed from, for the reply log.
void ob_dispatch(ws_conn* c, HxJson root, std::string_view text) {
  if (!root) {
    hx_log(HX_LOG_ERROR, "框架", kErr, "收到无法解析的 JSON 报文");
    return;
  }
  const cJSON* echo = cJSON_GetObjectItemCaseSensitive(root.get(), "echo");
  if (cJSON_IsNumber(echo)) {
    // Out of range (1e999, NaN) the cast would be undefined: such an echo
    // matches no call.
    const double d = echo->valuedouble;
    ob_reply_match(c, std::isfinite(d) && d >= -9.2e18 && d <= 9.2e18 ? static_cast<long long>(d) : -1, std::move(root),
                   text);
    return;
  }
  if (cJSON_IsString(echo) && echo->valuestring) {
    const long long number = hx_to_i64(echo->valuestring, -1);
    ob_reply_match(c, number, std::move(root), text);
    return;
  }
  // Cut once here to the form the tables store and compare.
  std::string bot(ob_qq(hx_json_id(root.get(), "self_id")));
  if (bot.empty()) bot = "未知";
  if (!ob_touch_link(c, bot)) return;
  const std::string post = hx_json_str(root.get(), "post_type");
  if (post == "message" || post == "message_sent") {
    const bool self = post == "message_sent";
    if (self && !hx_cfg_get(&HxCfg::recvSelf)) return;
    const std::string type = hx_json_str(root.get(), "message_type");
    if (type != "group" && type != "private") return;
    if (!self) hx_ob_stat_bump(bot, 1, 0);
    tell(type == "group" ? HxEvent::group_message : HxEvent::private_message, self, std::move(bot), std::move(root));
  } else if (post == "notice" || post == "request") {
    tell(HxEvent::notice, false, std::move(bot), std::move(root));
  } else if (post == "meta_event" && hx_json_str(root.get(), "meta_event_type") == "lifecycle") {
    ob_lifecycle(c, bot == "未知" ? "" : bot, hx_json_str(root.get(), "sub_type"));
  }
}

void intake(ws_conn* c, std::string_view data) {
  if (data.empty()) return;
  if (data.size() > WS_MAX_MESSAGE) {
    hx_logf(HX_LOG_ERROR, "框架", kErr, "收到 %zu 字节的报文，超过上限 %zu，已丢弃", data.size(), WS_MAX_MESSAGE);
    return;
  }
  std::string text = is_valid_utf8(data) ? std::string(data) : hx_gbk_to_utf8(data).value_or(std::string());
  if (hx_json_depth(text) > HX_JSON_MAX_DEPTH) {
    hx_logf(HX_LOG_ERROR, "框架", kErr, "报文嵌套超过 %d 层，已丢弃（防止解析时递归爆栈）", HX_JSON_MAX_DEPTH);
    return;
  }
  if (hx_cfg_get(&HxCfg::logPackets)) hx_logf(HX_LOG_SYSTEM, "框架", "系统(↓)", "← %s", text.c_str());
  HxJson root(cJSON_ParseWithLength(text.data(), text.size()));  // the only parse of this text
  // The codec chosen at start-up: a Milky event becomes a OneBot tree (or
  // is dropped) without being printed and parsed again.
  if (hx_milky_mode() && cJSON_IsObject(root.get())) {
    if (HxJson onebot = hx_milky_event_tree(root.get())) ob_dispatch(c, std::move(onebot), text);
    return;
  }
  ob_dispatch(c, std::move(root), text);
}

}  // namespace

void on_ws_message(ws_conn* c, const char* data, std::size_t len, void*) {
  t_obReceiveThread = true;
  intake(c, std::string_view(data, len));
}

void hx_ob_feed_event(std::string_view text) {
  if (!text.empty()) intake(nullptr, text);
}

void hx_ob_feed_event_on(ws_conn* c, std::string_view text) {
  if (!text.empty()) ob_dispatch(c, HxJson(cJSON_ParseWithLength(text.data(), text.size())), text);
}
