// Account links to the backends over OneBot v11: one live connection per bot
// account, login detection, reconnection, heartbeat, per-account counters,
// event intake and action calls.
//
// Forward mode: the host connects to each account's backend. Reverse mode:
// backends connect to the host's WebSocket server and are recognised by
// asking them get_login_info. Any thread may call these unless noted.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "foundation/json.h"
#include "foundation/util.h"

inline constexpr int HX_MAX_LINKS = 16;
inline constexpr int HX_RETRY_SEC_DEFAULT = 30;

// Prepares the link layer (once) and clears the stop flag. Main thread.
void hx_ob_init();
// Starts all links: the reverse server, or a forward client per account with
// an address. Returns the connections started (reverse: 1 or 0).
int hx_ob_start();
// Stops everything with bounded waits; a receive thread that does not end
// marks the socket library as stuck (hx_ob_ws_stuck).
void hx_ob_stop();
bool hx_ob_ws_stuck();

// Connects one account (or, in reverse mode, makes sure the server runs).
// True when a connection was started or the account is online already.
bool hx_ob_login(std::string_view qq);
// Closes an account's link and stops its reconnection.
void hx_ob_logout(std::string_view qq);
// Logs in every account when 自动登录 is on; `result` receives a one-line
// summary. Returns the accounts for which a connection was started.
int hx_ob_auto_login_all(std::string& result);

bool hx_ob_online(std::string_view qq);
std::int64_t hx_ob_login_time(std::string_view qq);
int hx_ob_link_count();
bool hx_ob_is_reverse();

// Per-account counters. Kinds: 0 received, 1 sent, 2 friends, else groups;
// an unknown QQ gives 0 for the message counters and -1 for the others.
void hx_ob_stat_bump(std::string_view qq, long long received, long long sent);
void hx_ob_stat_set_roster(std::string_view qq, long long friends, long long groups);
long long hx_ob_stat_get(std::string_view qq, int kind);
// The outcome of one of the account's sends (a send_* action: true when it
// was answered with success). Five failures in a row within ten minutes while
// its messages keep arriving raise the risk-control warning (one line); the
// next success clears it (one line).
void hx_ob_risk_note(std::string_view qq, bool sent);
// Whether the account's risk-control warning stands.
bool hx_ob_risk(std::string_view qq);
// What became of an action that was called on an account's behalf.
enum HxObActionResult {
  HX_OB_ACTION_OK = 0,        // answered with success (or, not waited for, sent)
  HX_OB_ACTION_FAILED = 1,    // answered with a failure
  HX_OB_ACTION_NO_REPLY = 2,  // not sent, or no answer in time
};
inline constexpr int HX_OB_ACTION_RESULTS = 3;
// An account's figures for monitoring, all since the start.
struct HxObFigures {
  long long received = 0, sent = 0;
  long long logins = 0;  // times it came online; the first is no reconnect
  long long actions[HX_OB_ACTION_RESULTS] = {};
  bool online = false;
  bool risk = false;  // the risk-control warning stands
};
HxObFigures hx_ob_figures(std::string_view qq);
// Starts fetching nickname, friend and group counts after a login.
void hx_ob_stat_refresh_roster(std::string_view qq);

// A reply to an action, parsed once where it arrived: the whole reply object
// and what every caller reads of it.
struct HxObReply {
  HxJson tree;  // null when no reply came
  // Success: "status" "ok", or else "retcode" 0.
  bool ok() const;
  // The "data" member; null when there is none.
  const cJSON* data() const;
};

// Sends a OneBot action on the link of `bot_qq` (params: an object, or null
// for {}; the caller keeps it) and, with a timeout above 0, waits for the
// reply carrying the same echo. True when the reply came in time (or,
// without waiting, when the request was sent); `reply` (optional) receives
// the reply when one arrived. The request is printed once on its way out,
// the reply parsed once on its way in. Never waits on a link's receive
// thread: such a call fails at once.
bool hx_ob_call(std::string_view bot_qq, std::string_view action, const cJSON* params, HxObReply* reply,
                int timeout_ms);
// The same with the parameters and the reply as JSON texts (tests, tools):
// unparsable parameters count as {}.
bool hx_ob_call_text(std::string_view bot_qq, std::string_view action, std::string_view params,
                     std::optional<std::string>* reply, int timeout_ms);

// Without waiting, with printf-style parameters; true when sent.
bool hx_ob_call_fmt(std::string_view bot_qq, std::string_view action, const char* fmt, ...) HX_PRINTF_FMT(3, 4);

// A OneBot event text fed in as if it came from a backend (no connection).
void hx_ob_feed_event(std::string_view text);
struct ws_conn;
// A OneBot event the host made itself for connection `c`, handled as if it
// had arrived there (taken as OneBot whatever the links speak).
void hx_ob_feed_event_on(ws_conn* c, std::string_view text);

// Waits (against one deadline) for the roster threads and forgets them.
void hx_ob_roster_join(int ms);
