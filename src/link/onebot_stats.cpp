// Per-account counters: messages received and sent, friends and groups.
// g_statCs guards the table; a full table drops the counts of new accounts.
#include <cstdint>
#include <mutex>
#include <string>

#include "config/cfg.h"
#include "foundation/log.h"
#include "foundation/util.h"
#include "link/onebot_internal.h"

namespace {

constexpr int kStats = 32;

struct Stat {
  bool used;
  char qq[32];
  long long received, sent, friends, groups;
  long long logins;                         // times the account came online
  long long actions[HX_OB_ACTION_RESULTS];  // by HxObActionResult
  // Sends that failed in a row: how many, since when, the messages received
  // by then, and whether the warning is out.
  int sendFails;
  std::int64_t failingSince;
  long long receivedThen;
  bool riskWarned;
};

Stat g_stat[kStats];  // guarded by g_statCs
std::mutex g_statCs;

Stat* stat_slot(std::string_view qq, bool create) {
  for (auto& s : g_stat) {
    if (s.used && ob_qq(qq) == s.qq) return &s;
  }
  if (!create) return nullptr;
  for (auto& s : g_stat) {
    if (!s.used) {
      s = Stat{true, {}, 0, 0, -1, -1, 0, {}, 0, 0, 0, false};
      ob_copy_qq(s.qq, qq);
      return &s;
    }
  }
  return nullptr;
}

}  // namespace

void hx_ob_stat_bump(std::string_view qq, long long received, long long sent) {
  if (received == 0 && sent == 0) return;
  std::lock_guard lock(g_statCs);
  if (Stat* s = stat_slot(qq, true)) {
    s->received += received;
    s->sent += sent;
  }
}

void hx_ob_stat_set_roster(std::string_view qq, long long friends, long long groups) {
  std::lock_guard lock(g_statCs);
  Stat* s = stat_slot(qq, true);
  if (!s) return;
  if (friends >= 0) s->friends = friends;
  if (groups >= 0) s->groups = groups;
}

long long hx_ob_stat_get(std::string_view qq, int kind) {
  std::lock_guard lock(g_statCs);
  Stat* s = stat_slot(qq, false);
  if (!s) return kind == 0 || kind == 1 ? 0 : -1;
  switch (kind) {
    case 0:
      return s->received;
    case 1:
      return s->sent;
    case 2:
      return s->friends;
    default:
      return s->groups;
  }
}

void ob_stat_login(std::string_view qq) {
  std::lock_guard lock(g_statCs);
  if (Stat* s = stat_slot(qq, true)) ++s->logins;
}

void ob_stat_action(std::string_view qq, HxObActionResult result) {
  if (qq.empty()) return;
  std::lock_guard lock(g_statCs);
  if (Stat* s = stat_slot(qq, true)) ++s->actions[result];
}

HxObFigures hx_ob_figures(std::string_view qq) {
  HxObFigures f;
  {
    std::lock_guard lock(g_statCs);
    if (const Stat* s = stat_slot(qq, false)) {
      f.received = s->received;
      f.sent = s->sent;
      f.logins = s->logins;
      for (int i = 0; i < HX_OB_ACTION_RESULTS; ++i) f.actions[i] = s->actions[i];
      f.risk = s->riskWarned;
    }
  }
  f.online = hx_ob_online(qq);
  return f;
}

namespace {

// Failed sends in a row within the window, while messages arrive, that
// raise the warning (section 风控提示; the defaults where it is unset).
int risk_fails() {
  const int n = hx_cfg_get(&HxCfg::riskFails);
  return n > 0 ? n : 5;
}
int risk_window_s() {
  const int minutes = hx_cfg_get(&HxCfg::riskWindowMinutes);
  return (minutes > 0 ? minutes : 10) * 60;
}

}  // namespace

void hx_ob_risk_note(std::string_view qq, bool sent) {
  const std::int64_t now = hx_now();
  const int need = risk_fails(), window = risk_window_s();
  bool warn = false, cleared = false;
  int fails = 0;
  {
    std::lock_guard lock(g_statCs);
    Stat* s = stat_slot(qq, true);
    if (!s) return;
    if (sent) {
      cleared = s->riskWarned;
      s->sendFails = 0;
      s->riskWarned = false;
    } else {
      if (s->sendFails == 0 || now - s->failingSince > window) {
        s->sendFails = 0;
        s->failingSince = now;
        s->receivedThen = s->received;
      }
      fails = ++s->sendFails;
      // Messages still arrive: the account is online and heard, only its
      // sends are refused — what the platform's risk control looks like.
      if (fails >= need && s->received > s->receivedThen && !s->riskWarned) {
        s->riskWarned = true;
        warn = true;
      }
    }
  }
  const std::string id(qq);
  if (warn) {
    hx_logf(HX_LOG_ERROR, ob_source(id), "错误(↓)",
            "账号 %s 连续 %d 次发送失败但仍在收消息，可能被风控：请降低发送频率，或暂停发送一段时间后再试", id.c_str(),
            fails);
  }
  if (cleared) hx_logf(HX_LOG_SYSTEM, ob_source(id), "系统(↓)", "账号 %s 发送已恢复正常（风控提示解除）", id.c_str());
}

bool hx_ob_risk(std::string_view qq) {
  std::lock_guard lock(g_statCs);
  const Stat* s = stat_slot(qq, false);
  return s && s->riskWarned;
}
