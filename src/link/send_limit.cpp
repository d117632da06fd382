// The limiter keeps, per account, the bucket as a theoretical arrival time
// (a send may go once the time is no further ahead than the burst allows)
// and, per conversation, when its last send was let go and a ticket queue.
// Each send reserves its slot under the one lock, in the order sends come,
// then waits for it on a condition variable with the lock released.
#include "link/send_limit.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <unordered_map>

#include "config/cfg.h"
#include "foundation/log.h"
#include "link/onebot_internal.h"

namespace {

using Clock = std::chrono::steady_clock;
using Nanos = std::int64_t;

constexpr int kMaxWaiting = 1024;         // sends of one account waiting at once
constexpr std::size_t kConvSweep = 4096;  // conversations kept before idle ones are forgotten

struct Account;
struct Conv {
  Account* account = nullptr;
  bool reserved = false;
  Nanos plannedAt = 0;  // the slot its last send reserved
  bool granted = false;
  Nanos grantedAt = 0;        // when its last send was let go
  std::uint64_t next = 0;     // the ticket the next send gets
  std::uint64_t serving = 0;  // the ticket whose send may go
  std::set<std::uint64_t> abandoned;
  int holders = 0;  // permits and waiters of this conversation
};
struct Account {
  Nanos tat = 0;  // the bucket's theoretical arrival time
  int waiting = 0;
  HxSendLimitFigures figures;
  std::unordered_map<std::string, Conv> convs;
};

std::mutex g_mu;
std::condition_variable g_cv;
std::map<std::string, std::unique_ptr<Account>, std::less<>> g_accounts;  // guarded by g_mu

Nanos now_ns() { return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count(); }

Account& account_of(std::string_view id) {
  auto it = g_accounts.find(id);
  if (it == g_accounts.end()) it = g_accounts.emplace(std::string(id), std::make_unique<Account>()).first;
  return *it->second;
}

// Forgets conversations nobody waits in whose interval has passed.
void sweep(Account& a, Nanos now, Nanos interval) {
  for (auto it = a.convs.begin(); it != a.convs.end();) {
    const Conv& c = it->second;
    it = c.holders == 0 && now - std::max(c.plannedAt, c.grantedAt) >= interval ? a.convs.erase(it) : std::next(it);
  }
}

// The next ticket of a conversation goes, skipping those given up.
void advance(Conv& c) {
  ++c.serving;
  while (c.abandoned.erase(c.serving)) ++c.serving;
}

std::string shown(std::string_view conversation) {
  std::string s(conversation);
  if (s.rfind("group:", 0) == 0) return "群 " + s.substr(6);
  if (s.rfind("user:", 0) == 0) return "好友 " + s.substr(5);
  return s;
}

std::string id_text(const cJSON* v) {
  if (cJSON_IsString(v) && v->valuestring) return v->valuestring;
  if (cJSON_IsNumber(v)) return std::to_string(static_cast<long long>(v->valuedouble));
  return {};
}

}  // namespace

HxSendLimits hx_send_limits_now() {
  HxSendLimits l;
  l.perSecond = hx_cfg_get(&HxCfg::sendPerSecond);
  l.burst = std::max(1, hx_cfg_get(&HxCfg::sendBurst));
  l.intervalMs = hx_cfg_get(&HxCfg::sendIntervalMs);
  l.maxWaitMs = std::max(1, hx_cfg_get(&HxCfg::sendMaxWaitS)) * 1000;
  return l;
}

std::optional<std::string> hx_send_conversation(std::string_view action, const cJSON* params) {
  const cJSON* group = cJSON_GetObjectItemCaseSensitive(params, "group_id");
  const cJSON* user = cJSON_GetObjectItemCaseSensitive(params, "user_id");
  bool to_group;
  if (action == "send_group_msg" || action == "send_group_forward_msg" || action == "upload_group_file") {
    to_group = true;
  } else if (action == "send_private_msg" || action == "send_private_forward_msg" || action == "upload_private_file") {
    to_group = false;
  } else if (action == "send_msg") {
    const cJSON* type = cJSON_GetObjectItemCaseSensitive(params, "message_type");
    to_group = cJSON_IsString(type) ? std::string_view(type->valuestring) == "group" : group != nullptr;
  } else if (action == "send_poke") {
    to_group = group != nullptr;
  } else {
    return std::nullopt;
  }
  return (to_group ? "group:" : "user:") + id_text(to_group ? group : user);
}

HxSendPermit::HxSendPermit(HxSendPermit&& o) noexcept : granted_(o.granted_), conv_(o.conv_), ticket_(o.ticket_) {
  o.conv_ = nullptr;
}

HxSendPermit& HxSendPermit::operator=(HxSendPermit&& o) noexcept {
  if (this != &o) {
    release();
    granted_ = o.granted_;
    conv_ = o.conv_;
    ticket_ = o.ticket_;
    o.conv_ = nullptr;
  }
  return *this;
}

HxSendPermit::~HxSendPermit() { release(); }

void HxSendPermit::release() {
  if (!conv_) return;
  {
    std::lock_guard lock(g_mu);
    auto* c = static_cast<Conv*>(conv_);
    --c->holders;
    --c->account->waiting;
    advance(*c);
  }
  conv_ = nullptr;
  g_cv.notify_all();
}

HxSendPermit hx_send_limit_enter(std::string_view account, std::string_view conversation, const HxSendLimits& limits) {
  HxSendPermit permit;
  if (!limits.on()) return permit;
  const Nanos interval = static_cast<Nanos>(limits.intervalMs) * 1000000;
  const Nanos period = limits.perSecond > 0 ? 1000000000 / limits.perSecond : 0;
  const Nanos slack = period * (std::max(1, limits.burst) - 1);
  std::unique_lock lock(g_mu);
  Account& a = account_of(account);
  const Nanos now = now_ns();
  const Nanos deadline = now + static_cast<Nanos>(limits.maxWaitMs) * 1000000;
  auto refuse = [&](const std::string& why) {
    ++a.figures.refused;
    lock.unlock();
    const std::string id(account);
    hx_logf(HX_LOG_ERROR, ob_source(id), "错误(↓)",
            "账号 %s 发往%s的消息未发出：%s（发送限速：每秒 %d 条，突发 %d 条，同会话间隔 %d 毫秒）", id.c_str(),
            shown(conversation).c_str(), why.c_str(), limits.perSecond, limits.burst, limits.intervalMs);
  };
  if (a.waiting >= kMaxWaiting) {
    refuse("等待发送的消息太多");
    permit.granted_ = false;
    return permit;
  }
  if (a.convs.size() >= kConvSweep) sweep(a, now, interval);
  auto [it, fresh] = a.convs.try_emplace(std::string(conversation));
  Conv& c = it->second;
  if (fresh) c.account = &a;
  // The slot: after the conversation's interval, within the bucket's burst.
  Nanos at = now;
  if (interval > 0 && c.reserved) at = std::max(at, c.plannedAt + interval);
  if (period > 0) at = std::max(at, a.tat - slack);
  if (at > deadline) {
    std::string why;
    sb_printf(why, "要等 %.1f 秒，超过最长等待 %d 秒", static_cast<double>(at - now) / 1e9, limits.maxWaitMs / 1000);
    if (fresh) a.convs.erase(it);
    refuse(why);
    permit.granted_ = false;
    return permit;
  }
  if (period > 0) a.tat = std::max(a.tat, at) + period;
  c.reserved = true;
  c.plannedAt = at;
  const std::uint64_t ticket = c.next++;
  ++c.holders;
  ++a.waiting;
  bool waited = false;
  for (;;) {
    const Nanos t = now_ns();
    // The send before it may have gone later than planned: the interval
    // counts from when it really went.
    if (c.serving == ticket && interval > 0 && c.granted) at = std::max(at, c.grantedAt + interval);
    if (c.serving == ticket && t >= at) break;
    if (t >= deadline) {
      if (c.serving == ticket) {
        advance(c);  // its turn passes to the next send of the conversation
        g_cv.notify_all();
      } else {
        c.abandoned.insert(ticket);  // skipped when its turn comes
      }
      --c.holders;
      --a.waiting;
      refuse("等待超过最长等待时间（前面发往同一会话的消息还没发完）");
      permit.granted_ = false;
      return permit;
    }
    waited = true;
    const Nanos until = c.serving == ticket ? std::min(at, deadline) : deadline;
    g_cv.wait_until(lock, Clock::time_point(std::chrono::nanoseconds(until)));
  }
  if (waited) ++a.figures.waited;
  c.granted = true;
  c.grantedAt = now_ns();
  permit.conv_ = &c;
  permit.ticket_ = ticket;
  return permit;
}

HxSendLimitFigures hx_send_limit_figures(std::string_view account) {
  std::lock_guard lock(g_mu);
  auto it = g_accounts.find(account);
  if (it == g_accounts.end()) return {};
  HxSendLimitFigures f = it->second->figures;
  f.waiting = it->second->waiting;
  return f;
}

void hx_send_limit_reset() {
  std::lock_guard lock(g_mu);
  g_accounts.clear();
}
