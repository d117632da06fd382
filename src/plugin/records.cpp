// The records plugins receive, built from the events the links hand on:
// the filters, the records (GBK texts, made GBK-safe), the log lines, the
// message cache and the event-type table.
#include "plugin/records.h"

#include <cjson/cJSON.h>

#include <mutex>
#include <vector>

#include "config/cfg.h"
#include "foundation/env.h"
#include "foundation/log.h"
#include "foundation/util.h"
#include "plugin/plugin.h"

namespace {

// Requests' flags are cut to at most this many bytes, at a character boundary, before they reach
// plugins; unlike the other texts they stay UTF-8.
constexpr std::size_t kFlagMax = 255;  // bytes of a request's flag handed to plugins

struct TypeName {
  int type;
  const char* name;
};
// Searched linearly by hx_pl_event_name; a type missing here still gets a name through that
// function's fallback.
constexpr TypeName kEventNames[] = {
    {0, "未知事件"},
    {1, "群事件_我被邀请加入群"},
    {2, "群事件_某人加入了群"},
    {3, "群事件_某人申请加群"},
    {5, "群事件_某人退出了群"},
    {6, "群事件_某人被踢出群"},
    {7, "群事件_某人被禁言"},
    {8, "群事件_某人撤回事件"},
    {9, "群事件_某人被取消管理"},
    {10, "群事件_某人被赋予管理"},
    {11, "群事件_开启全员禁言"},
    {12, "群事件_关闭全员禁言"},
    {25, "群事件_某人被邀请入群"},
    {28, "群事件_某人被解除禁言"},
    {31, "框架事件_登录成功"},
    {36, "群事件_修改群名片"},
    {38, "框架事件_登录失败"},
    {103, "好友事件_某人撤回事件"},
    {104, "好友事件_有新好友"},
    {105, "好友事件_好友请求"},
    {1001, "群事件_消息被设精华"},
    {1002, "群事件_戳一戳"},
    {1003, "群事件_机器人被点赞"},
    {1004, "群事件_某人上传群文件"},
};

struct NoticeType {
  const char* notice;
  int type;
};
// Notice types that map to one event type whatever the sub_type.
constexpr NoticeType kNoticeTable[] = {
    {"group_recall", 8}, {"friend_add", 104}, {"friend_recall", 103}, {"essence", 1001},
    {"group_card", 36},  {"notify", 1002},    {"group_upload", 1004}, {"group_msg_emoji_like", 1003},
};

// These wrappers hand a record to dispatch, which copies it and its texts. That is why the
// handlers below can point the record's text fields at local strings that die when the handler
// returns.
void tell_event(const HxEventMsg* rec) { hx_pl_dispatch_event(rec); }
void tell_group(const HxGroupMsg* rec) { hx_pl_dispatch_group(rec); }
void tell_private(const HxPrivateMsg* rec) { hx_pl_dispatch_private(rec); }
std::string cached_group_name(std::string_view account, std::string_view id) {
  return hx_pl_group_name_cache(account, id);
}

// What plugins get: UTF-8 or GBK in, GBK out, with markers for what GBK
// cannot hold.
std::string gbk(std::string_view s) { return hx_safe_gbk(s).value_or(std::string()); }

std::int64_t id64(const std::string& s) { return hx_to_i64(s, 0); }
// 32-bit record fields keep the low 32 bits of larger ids.
std::int32_t id32(const std::string& s) {
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(hx_to_i64(s, 0)));
}

const cJSON* member(const cJSON* obj, const char* name) { return cJSON_GetObjectItemCaseSensitive(obj, name); }

// "message" when it is a non-empty string, else "raw_message".
std::string message_text(const cJSON* ev) {
  std::string m = hx_json_str(ev, "message");
  return m.empty() ? hx_json_str(ev, "raw_message") : m;
}

// The capture slot: while capture is on, each group or private record built below overwrites it,
// so only the latest one is kept.
std::mutex g_capMu;
bool g_capOn = false;  // guarded by g_capMu
HxCapture g_cap;       // guarded by g_capMu

void capture(const HxCapture& c) {
  std::lock_guard lock(g_capMu);
  if (g_capOn) g_cap = c;
}

// The first segment of a group message is a file, and it is turned into event 1004. The sender is
// both operator and user, the card and nickname go in text_a and text_b, and the file size goes in
// duration through id32. A size of 4 GiB or more therefore keeps only its low 32 bits.
void handle_file_upload(const std::string& bot, const cJSON* ev, const cJSON* segment) {
  const cJSON* data = member(segment, "data");
  const std::string group = hx_json_id(ev, "group_id");
  const std::string sender = hx_json_id(ev, "user_id");
  const cJSON* who = member(ev, "sender");
  const std::string card = hx_json_str(who, "card"), nick = hx_json_str(who, "nickname");
  const std::string file = hx_json_str(data, "file");
  const std::string size = hx_json_id(data, "file_size");
  const std::string group_name = cached_group_name(bot, group);
  // The GBK copies are locals because the record holds pointers into them until tell_event has
  // copied it.
  const std::string g_name = gbk(group_name), g_card = gbk(card), g_nick = gbk(nick), g_file = gbk(file);
  HxEventMsg rec{};
  rec.bot_qq = id64(bot);
  rec.group_id = id64(group);
  rec.operator_qq = rec.user_qq = id64(sender);
  rec.message_id = id64(hx_json_id(ev, "message_id"));
  rec.time = id32(hx_json_id(ev, "time"));
  rec.group_name = g_name.c_str();
  rec.text_a = g_card.c_str();
  rec.text_b = g_nick.c_str();
  rec.content = g_file.c_str();
  rec.event_type = HX_EV_GROUP_FILE_UPLOADED;
  rec.duration = id32(size);
  rec.flag = "";
  // The log line gets the UTF-8 originals; only plugins get GBK.
  hx_logf(HX_LOG_EVENT, bot.c_str(), "事件(↓)", "[群事件_某人上传群文件] 群[%s](%s) %s 上传了文件 -> %s，大小:%s",
          group_name.c_str(), group.c_str(), sender.c_str(), file.c_str(), size.c_str());
  tell_event(&rec);
}

void handle_group(const std::string& bot, const cJSON* ev, bool self) {
  // All group messages are skipped when group receipt is off; the bot's own messages are also
  // skipped when self receipt is off.
  if (!hx_cfg_get(&HxCfg::recvGroup) || (self && !hx_cfg_get(&HxCfg::recvSelf))) return;
  const cJSON* msg = member(ev, "message");
  // Only the array form is checked, and only its first segment: a file later in the message is not
  // treated as an upload.
  if (cJSON_IsArray(msg)) {
    const cJSON* first = cJSON_GetArrayItem(msg, 0);
    if (hx_json_str(first, "type") == "file") {
      handle_file_upload(bot, ev, first);
      return;
    }
  }
  const std::string group = hx_json_id(ev, "group_id");
  const std::string sender = hx_json_id(ev, "user_id");
  const std::string message_id = hx_json_id(ev, "message_id");
  const cJSON* who = member(ev, "sender");
  std::string card = hx_json_str(who, "card"), nick = hx_json_str(who, "nickname");
  const std::string raw = hx_json_str(ev, "raw_message"), text = message_text(ev);
  if (self && nick.empty()) {
    // A copy taken under the account table's own lock: reverse mode adds
    // and removes accounts while events arrive.
    const std::optional<HxAccount> acc = hx_cfg_account(bot);
    // The account's nickname is used when it has one, else the bot's QQ text.
    nick = acc && acc->nickname[0] ? acc->nickname : bot;
  }
  // Plugins always get a card: the nickname stands in when the sender has none.
  if (card.empty()) card = nick;
  // The cache keeps the UTF-8 text so that a later recall event can report what was withdrawn;
  // hx_pl_msgcache_put checks these same conditions again.
  if (hx_cfg_get(&HxCfg::msgCache) && !bot.empty() && !message_id.empty()) {
    hx_pl_msgcache_put(bot, message_id, group, sender, nick, text);
  }
  const std::string group_name = cached_group_name(bot, group);
  if (hx_cfg_get(&HxCfg::logGroup)) {
    hx_logf(HX_LOG_GROUP, bot.c_str(), "群聊(↓)", "群[%s](%s) %s(%s)%s: %s", group_name.c_str(), group.c_str(),
            nick.c_str(), sender.c_str(), self ? "[自身]" : "", text.c_str());
  }
  // The raw text is most often the message text itself: converted once.
  const std::string g_name = gbk(group_name), g_raw = gbk(raw), g_text = raw == text ? g_raw : gbk(text),
                    g_nick = gbk(nick), g_card = card == nick ? g_nick : gbk(card);
  HxGroupMsg rec{};
  rec.sender_qq = id64(sender);
  rec.bot_qq = id64(bot);
  // The record's 32-bit message id may wrap, but the cache is keyed by the id's text, so recall
  // lookups are unaffected.
  rec.message_id = id32(message_id);
  // recv_time is the host's clock when the record is built; msg_time is the sender's time taken
  // from the event.
  rec.recv_time = static_cast<std::int32_t>(hx_now());
  rec.group_id = id64(group);
  rec.group_name = g_name.c_str();
  rec.card = g_card.c_str();
  rec.msg_time = id32(hx_json_id(ev, "time"));
  rec.raw_message = g_raw.c_str();
  rec.message = g_text.c_str();
  rec.nickname = g_nick.c_str();
  // Kind 1 marks a group capture, with no peer; it holds the GBK texts plugins saw.
  capture({1, bot, sender, "", group, message_id, g_name, g_nick, g_text});
  tell_group(&rec);
}

void handle_private(const std::string& bot, const cJSON* ev, bool self) {
  if (!hx_cfg_get(&HxCfg::recvPrivate) || (self && !hx_cfg_get(&HxCfg::recvSelf))) return;
  const std::string sender = hx_json_id(ev, "user_id");
  const std::string group = hx_json_id(ev, "group_id");
  const std::string message_id = hx_json_id(ev, "message_id");
  std::string peer = sender;
  // For the bot's own message the peer is the target, when the target is given and is not the bot.
  // Otherwise the peer stays the sender, and a debug line notes when that sender is the bot
  // itself.
  if (self) {
    const std::string target = hx_json_id(ev, "target_id");
    if (!target.empty() && target != bot) {
      peer = target;
    } else if (sender == bot) {
      hx_dbgf("自身消息", "自身私聊消息缺 target_id，来源事件QQ 仍是机器人自己(%s)", bot.c_str());
    }
  }
  std::string nick = hx_json_str(member(ev, "sender"), "nickname");
  // A self message without a nickname shows the peer's QQ instead.
  if (self && nick.empty()) nick = peer;
  const std::string raw = hx_json_str(ev, "raw_message"), text = message_text(ev);
  if (hx_cfg_get(&HxCfg::logPrivate)) {
    std::string label;
    if (self) {
      sb_printf(label, "对方%s(发送者%s)[自身]", peer.c_str(), sender.c_str());
    } else if (!nick.empty()) {
      sb_printf(label, "%s(%s)", nick.c_str(), sender.c_str());
    } else {
      sb_printf(label, "对方%s", sender.c_str());
    }
    // A group id of "0" counts as no group, the same as an empty one.
    if (!group.empty() && group != "0") {
      hx_logf(HX_LOG_PRIVATE, bot.c_str(), "私聊(↓)", "私聊[群%s] %s: %s", group.c_str(), label.c_str(), text.c_str());
    } else {
      hx_logf(HX_LOG_PRIVATE, bot.c_str(), "私聊(↓)", "私聊 %s: %s", label.c_str(), text.c_str());
    }
  }
  // This is the same aliasing as in group messages, but keyed the other way: raw reuses the
  // converted text.
  const std::string g_text = gbk(text), g_nick = gbk(nick), g_raw = raw == text ? g_text : gbk(raw);
  HxPrivateMsg rec{};
  rec.sender_qq = id64(sender);
  rec.bot_qq = id64(bot);
  rec.message_id = id32(message_id);
  rec.msg_time = id32(hx_json_id(ev, "time"));
  rec.message = g_text.c_str();
  rec.peer_qq = id64(peer);
  rec.nickname = g_nick.c_str();
  rec.raw_message = g_raw.c_str();
  rec.temp_group_id = id64(group);
  rec.empty = "";
  // Kind 2 marks a private capture, with no group name.
  capture({2, bot, sender, peer, group, message_id, "", g_nick, g_text});
  tell_private(&rec);
}

void handle_event(const std::string& bot, const cJSON* ev) {
  if (!hx_cfg_get(&HxCfg::recvEvent)) return;
  const std::string group = hx_json_id(ev, "group_id");
  const std::string op = hx_json_id(ev, "operator_id");
  const std::string user = hx_json_id(ev, "user_id");
  const std::string message_id = hx_json_id(ev, "message_id");
  // has_request receives whether the "request_type" key exists (the pointer converts to bool), not
  // its text.
  const int type =
      hx_pl_event_type(hx_json_str(ev, "post_type"), hx_json_str(ev, "notice_type"), hx_json_str(ev, "request_type"),
                       cJSON_GetObjectItemCaseSensitive(ev, "request_type"), hx_json_str(ev, "sub_type"), user);
  const char* name = hx_pl_event_name(type);
  const char* src = bot.c_str();
  // The default content is the event's "comment"; a recall replaces it with the cached text when
  // it is found.
  std::string content = hx_json_str(ev, "comment");
  if (type == HX_EV_GROUP_RECALL) {
    // The lookup fails when the cache was off when the message arrived, or when the entry has been
    // overwritten by newer ones.
    if (std::optional<std::string> text = hx_pl_msgcache_get(bot, message_id)) {
      content = *text;
      if (hx_cfg_get(&HxCfg::logEvent)) {
        hx_logf(HX_LOG_EVENT, src, "事件(↓)", "[%s] 群%s 操作%s 触发%s，撤回内容：%s", name, group.c_str(), op.c_str(),
                user.c_str(), text->c_str());
      }
    } else if (hx_cfg_get(&HxCfg::logEvent)) {
      hx_logf(HX_LOG_EVENT, src, "事件(↓)",
              "[%s] 群%s 操作%s 触发%s（消息ID=%s，未取到原文：缓存未开启或已超出最近 %d 条）", name, group.c_str(),
              op.c_str(), user.c_str(), message_id.c_str(), HX_MSGCACHE_PER_ACCOUNT);
    }
  } else if (hx_cfg_get(&HxCfg::logEvent)) {
    hx_logf(HX_LOG_EVENT, src, "事件(↓)", "[%s] 群%s 操作%s 触发%s", name, group.c_str(), op.c_str(), user.c_str());
  }
  // The group name comes only from the name cache, so it is empty for a group the host has not
  // cached yet.
  const std::string g_name = gbk(cached_group_name(bot, group)), g_content = gbk(content);
  // Stays UTF-8 (it goes back to the backend), cut whole characters at a time.
  std::string flag = hx_json_str(ev, "flag");
  flag.resize(hx_utf8_cut(flag, kFlagMax));
  HxEventMsg rec{};
  rec.bot_qq = id64(bot);
  rec.group_id = id64(group);
  rec.operator_qq = id64(op);
  rec.user_qq = id64(user);
  rec.message_id = id64(message_id);
  rec.time = id32(hx_json_id(ev, "time"));
  rec.group_name = g_name.c_str();
  rec.text_a = "";
  rec.text_b = "";
  rec.content = g_content.c_str();
  rec.event_type = type;
  rec.duration = id32(hx_json_id(ev, "duration"));
  rec.flag = flag.c_str();
  tell_event(&rec);
}

}  // namespace

// Maps the backend's event fields to a plugin event type; 0 means unknown. The poke subtype is
// tested before any notice type. Examples: no notice and no request key with sub "poke" gives
// 1002. Request "group" with sub "add" gives 3. Notice "group_ban" with sub "lift_ban" and user
// "12345" gives 28, and with user "0" (the whole group) gives 12.
int hx_pl_event_type(std::string_view post, std::string_view notice, std::string_view request, bool has_request,
                     std::string_view sub, std::string_view user) {
  if (notice.empty() && !has_request) {
    if (post == "request") return 0;
    return sub == "poke" ? 1002 : 0;
  }
  if (post == "request") {
    if (request == "friend") return 105;
    if (request == "group") return sub == "invite" ? 1 : 3;
    return 0;
  }
  if (sub == "poke") return 1002;
  if (notice == "group_ban") {
    const bool member_ban = !user.empty() && user != "0";
    if (member_ban) return sub == "lift_ban" ? 28 : 7;
    return sub == "lift_ban" ? 12 : 11;
  }
  if (notice == "group_admin") return sub == "set" ? 10 : 9;
  if (notice == "group_decrease") return sub == "kick" || sub == "kick_me" ? 6 : 5;
  if (notice == "group_increase") return sub == "invite" ? 25 : 2;
  for (const auto& n : kNoticeTable) {
    if (notice == n.notice) return n.type;
  }
  return 0;
}

// Falls back by range: a missing type up to 105 gets type 1's name, and anything above gets
// 1002's. For example, 4 gives type 1's name and 200 gives 1002's.
const char* hx_pl_event_name(int type) {
  for (const auto& n : kEventNames) {
    if (n.type == type) return n.name;
  }
  return type <= 105 ? "群事件_我被邀请加入群" : "群事件_戳一戳";
}

// An event with no parsed tree is dropped; kinds other than these three do nothing.
void hx_pl_event(const HxEvent& e) {
  if (!e.tree) return;
  switch (e.kind) {
    case HxEvent::group_message:
      handle_group(e.bot, e.tree.get(), e.self);
      break;
    case HxEvent::private_message:
      handle_private(e.bot, e.tree.get(), e.self);
      break;
    case HxEvent::notice:
      handle_event(e.bot, e.tree.get());
      break;
  }
}

// Clears the last capture so that hx_pl_cap_last reports only records built after this call.
void hx_pl_cap_begin() {
  std::lock_guard lock(g_capMu);
  g_capOn = true;
  g_cap = HxCapture{};
}

// Stops capturing but keeps the last capture for hx_pl_cap_last.
void hx_pl_cap_end() {
  std::lock_guard lock(g_capMu);
  g_capOn = false;
}

// out may be null, in which case only the answer is wanted. True when a record was captured, since
// kind is 0 until one is.
bool hx_pl_cap_last(HxCapture* out) {
  std::lock_guard lock(g_capMu);
  if (out) *out = g_cap;
  return g_cap.kind != 0;
}

// ---- message cache ----

namespace {

// The cache holds at most 16 accounts; once all are taken, a further account's messages are not
// cached until hx_pl_msgcache_clear.
constexpr int kCacheAccounts = 16;
constexpr std::size_t kQqMax = 31;  // as the link tables keep a QQ

// A QQ as the cache stores and compares it.
std::string_view qq_key(std::string_view qq) { return qq.substr(0, kQqMax); }

// used tells a filled slot apart from a never-written one in the ring.
struct CacheEntry {
  bool used;
  std::string id, group, sender, nickname, text;
};
// A ring per account: next is the slot written next, and count grows to HX_MSGCACHE_PER_ACCOUNT
// and then stays there.
struct CacheBlock {
  bool used = false;
  std::string qq;
  int next = 0, count = 0;
  std::vector<CacheEntry> entries;
};
CacheBlock g_msgCache[kCacheAccounts];  // guarded by g_msgCacheCs
std::mutex g_msgCacheCs;

// Logs the first 24 bytes in hex only when the environment asks for the probe; the callers run it
// after releasing the cache lock.
void cache_probe(const char* what, std::string_view id, std::string_view text) {
  if (!hx_env().msgcacheProbe) return;
  std::string hex;
  for (std::size_t i = 0; i < text.size() && i < 24; ++i) sb_printf(hex, "%02X ", static_cast<unsigned char>(text[i]));
  hx_logf(HX_LOG_SYSTEM, "框架", "系统(↓)", "[缓存探针] %s id=%s len=%d hex=%s", what, std::string(id).c_str(),
          static_cast<int>(text.size()), hex.c_str());
}

}  // namespace

void hx_pl_msgcache_put(std::string_view bot_qq, std::string_view message_id, std::string_view group,
                        std::string_view sender, std::string_view nickname, std::string_view text) {
  if (!hx_cfg_get(&HxCfg::msgCache) || bot_qq.empty() || message_id.empty()) return;
  std::string stored = hx_auto_to_utf8(text).value_or(std::string());
  // Cut where a character ends, so that the text stays valid UTF-8 and is
  // not taken for GBK when it is read back.
  stored.resize(hx_utf8_cut(stored, HX_MSGCACHE_TEXT_MAX));
  {
    std::lock_guard lock(g_msgCacheCs);
    CacheBlock* block = nullptr;
    for (auto& b : g_msgCache) {
      // The first loop looks for the account's existing block; only when there is none does the
      // second loop claim the first free block.
      if (b.used && b.qq == qq_key(bot_qq)) block = &b;
    }
    for (auto& b : g_msgCache) {
      if (!block && !b.used) {
        // Resetting the block drops anything a cleared block left behind before its entries are
        // sized.
        b = CacheBlock{};
        b.used = true;
        b.qq = qq_key(bot_qq);
        b.entries.resize(HX_MSGCACHE_PER_ACCOUNT);
        block = &b;
      }
    }
    if (!block) return;  // 16 accounts cached already
    // Overwrites the oldest slot. The id is kept to 63 bytes, the group and sender to 31, and the
    // nickname to at most 63 bytes ending on a whole character.
    block->entries[static_cast<std::size_t>(block->next)] =
        CacheEntry{true,
                   std::string(message_id.substr(0, 63)),
                   std::string(group.substr(0, kQqMax)),
                   std::string(sender.substr(0, kQqMax)),
                   std::string(nickname.substr(0, hx_utf8_cut(nickname, 63))),
                   stored};
    // For example, with N slots, next runs 0, 1, …, N-1, 0, so the (N+1)th message replaces the
    // first.
    block->next = (block->next + 1) % HX_MSGCACHE_PER_ACCOUNT;
    if (block->count < HX_MSGCACHE_PER_ACCOUNT) ++block->count;
  }
  cache_probe("put", message_id, stored);
}

// Walks the account's ring from newest to oldest and returns the first matching id's UTF-8 text.
std::optional<std::string> hx_pl_msgcache_get(std::string_view bot_qq, std::string_view message_id) {
  std::optional<std::string> found;
  {
    std::lock_guard lock(g_msgCacheCs);
    for (const auto& b : g_msgCache) {
      if (!b.used || b.qq != qq_key(bot_qq)) continue;
      for (int j = 0; j < b.count && !found; ++j) {
        // The index is kept non-negative. For example, next=0 and j=0 give ((-1 % N) + N) % N =
        // N-1, which is the newest entry.
        const CacheEntry& e = b.entries[static_cast<std::size_t>(
            ((b.next - 1 - j) % HX_MSGCACHE_PER_ACCOUNT + HX_MSGCACHE_PER_ACCOUNT) % HX_MSGCACHE_PER_ACCOUNT)];
        if (e.used && !e.id.empty() && e.id == message_id) found = e.text;
      }
      // Keys are unique per block, so the search stops after the account's block.
      break;
    }
  }
  if (found) cache_probe("get", message_id, *found);
  return found;
}

// Frees every block and its entries; a later put claims the blocks afresh.
void hx_pl_msgcache_clear() {
  std::lock_guard lock(g_msgCacheCs);
  for (auto& b : g_msgCache) b = CacheBlock{};
}
