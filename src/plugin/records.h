// The records plugins receive, built from the events the links hand on (in
// OneBot's shape whatever protocol brought them): filters, log lines, the
// GBK records, the message cache for recalled messages, and the event-type
// table. Runs on the link's receive thread; any thread may read the cache.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "foundation/event.h"

// An event from a link: its record goes to every enabled plugin (or, filtered
// out by the settings, nowhere), with its log line.
void hx_pl_event(const HxEvent& event);

// Event types of notices and requests (the codes of the plugin SDK) from the
// event's post_type, notice_type, request_type (and whether it is present),
// sub_type and user_id; and their names for log lines.
int hx_pl_event_type(std::string_view post, std::string_view notice, std::string_view request, bool has_request,
                     std::string_view sub, std::string_view user);
const char* hx_pl_event_name(int type);

// The per-account cache of recent group messages (500 per account, 16
// accounts), for the text of recalled messages. Put stores only when 启用消息缓存
// is on and both bot QQ and message id are given; texts are kept as UTF-8,
// at most 4,095 bytes, cut at a character boundary.
inline constexpr int HX_MSGCACHE_PER_ACCOUNT = 500;
inline constexpr std::size_t HX_MSGCACHE_TEXT_MAX = 4095;
void hx_pl_msgcache_put(std::string_view bot_qq, std::string_view message_id, std::string_view group,
                        std::string_view sender, std::string_view nickname, std::string_view text);
std::optional<std::string> hx_pl_msgcache_get(std::string_view bot_qq, std::string_view message_id);
void hx_pl_msgcache_clear();

// The last message handed to the plugins while capture is on (for self-tests).
struct HxCapture {
  int kind;  // 1 group, 2 private, 0 nothing captured
  std::string bot, sender, peer, group, message_id, group_name, nickname, text;  // GBK, as plugins get them
};
void hx_pl_cap_begin();
void hx_pl_cap_end();
bool hx_pl_cap_last(HxCapture* out);
