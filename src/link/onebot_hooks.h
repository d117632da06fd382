// What the link layer tells the layers above it, and the little it asks them.
//
// The link layer knows nothing of plugins or windows: it announces logins,
// account-list changes and events through these hooks, which the host
// installs once at start-up, before any link starts. A hook left null does
// nothing (a question left unanswered gives the empty answer). Hooks run on
// link threads (receive, recognition, roster) and must not block for long.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "foundation/event.h"
#include "foundation/json.h"

struct ws_conn;
struct cJSON;
struct HxObReply;

struct HxObHooks {
  // An account logged in (on = 1) or went away (on = 0).
  void (*login)(const char* qq, int on) = nullptr;
  // The account table changed (reverse mode adds and removes accounts).
  void (*accounts_changed)() = nullptr;
  // A message, notice or request event, parsed once and in OneBot's shape.
  // It belongs to the caller and lives only for the call: whoever keeps
  // something of it copies it.
  void (*event)(const HxEvent& event) = nullptr;
  // The name caches, fed by the roster refresh.
  void (*cache_group)(std::string_view account, std::string_view id, std::string_view name) = nullptr;
  void (*cache_nick)(std::string_view account, std::string_view id, std::string_view name) = nullptr;
  // Who the calling thread works for (a plugin's name), for log lines; null
  // for the host itself.
  const char* (*caller)() = nullptr;
  // Whether the calling thread has work queued behind it (a dispatch lane
  // that is behind): its sends then do not wait in the send limiter, since
  // every event behind them would wait as long. Null: never.
  bool (*caller_behind)() = nullptr;
};

// Installs the hooks (the record must outlive every link; null removes
// them). Call before the links start: a switch while events flow is safe
// (an atomic pointer) but may split one event's hooks between two records.
void hx_ob_set_hooks(const HxObHooks* hooks);
// The installed hooks; an empty record when none are.
const HxObHooks& hx_ob_hooks();
