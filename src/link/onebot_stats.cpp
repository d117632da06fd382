// Per-account counters: messages received and sent, friends and groups.
// g_statCs guards the table; a full table drops the counts of new accounts.
#include <cstdint>
#include <mutex>
#include <string>

#include "foundation/log.h"
#include "foundation/util.h"
#include "link/onebot_internal.h"

namespace {

constexpr int kStats = 32;

struct Stat {
  bool used;
  char qq[32];
  long long received, sent, friends, groups;
  // Sends that failed in a row: how many, since when, the messages received
  // by then, and whether the warning is out.
  int sendFails;
  std::int64_t failingSince;
  long long receivedThen;
  bool riskWarned;
};

constexpr int kRiskFails = 5;          // failed sends in a row ...
constexpr int kRiskWindowS = 10 * 60;  // ... within this long, while messages arrive
Stat g_stat[kStats];                   // guarded by g_statCs
std::mutex g_statCs;

Stat* stat_slot(std::string_view qq, bool create) {
  for (auto& s : g_stat) {
    if (s.used && ob_qq(qq) == s.qq) return &s;
  }
  if (!create) return nullptr;
  for (auto& s : g_stat) {
    if (!s.used) {
      s = Stat{true, {}, 0, 0, -1, -1, 0, 0, 0, false};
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

void hx_ob_risk_note(std::string_view qq, bool sent) {
  const std::int64_t now = hx_now();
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
      if (s->sendFails == 0 || now - s->failingSince > kRiskWindowS) {
        s->sendFails = 0;
        s->failingSince = now;
        s->receivedThen = s->received;
      }
      fails = ++s->sendFails;
      // Messages still arrive: the account is online and heard, only its
      // sends are refused — what the platform's risk control looks like.
      if (fails >= kRiskFails && s->received > s->receivedThen && !s->riskWarned) {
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
