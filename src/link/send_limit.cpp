// The limiter keeps, per account, the bucket as a theoretical arrival time
// (a send may go once the time is no further ahead than the burst allows)
// and, per conversation, a ticket queue and when its last send was let go.
//
// A send takes its bucket slot when it really goes, not when it comes: one
// held behind the previous send of its conversation (that send's answer is
// slow, or the backend stalled) would otherwise go out on a slot that has
// long passed, together with every other such send. So a send waits for its
// turn in the conversation, then for the conversation's interval, then, as
// one of the account's ready sends, in the order they came, for the bucket.
// Under the one lock; waits are on a condition variable with it released.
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
// Sends that have had to wait for the bucket this long on end are a
// standing queue: the account sends more than its rate, not a burst. Then
// only a send that can go within about one slot waits; the others fail at
// once. Waiting would make every message late by the longest wait and keep
// the lanes of the plugins that send them (and every event behind them) for
// as long, without one more message going out.
constexpr std::int64_t kStandingNs = 5'000'000'000;
// An impatient sender (work queued behind it) waits at most this long.
constexpr std::int64_t kPromptNs = 50'000'000;

struct Account;
struct Conv {
  std::uint64_t next = 0;     // the ticket the next send gets
  std::uint64_t serving = 0;  // the ticket whose send may go
  std::set<std::uint64_t> abandoned;
  int holders = 0;  // sends of the conversation waiting or holding its turn
  bool granted = false;
  Nanos grantedAt = 0;  // when its last send was let go
};
struct Account {
  HxSendLimits limits;    // as the newest send found them: a change applies to the waiting too
  Nanos tat = 0;          // the bucket's theoretical arrival time
  Nanos behindSince = 0;  // since when sends have had to wait for the bucket; 0: they need not
  int waiting = 0;        // sends waiting or going out
  int queued = 0;         // sends not yet let go
  std::uint64_t arrivals = 0;
  std::set<std::uint64_t> ready;  // sends that wait only for the bucket, by arrival
  HxSendLimitFigures figures;
  std::unordered_map<std::string, Conv> convs;
};

struct State {
  std::mutex mu;
  std::condition_variable cv;
  std::map<std::string, std::unique_ptr<Account>, std::less<>> accounts;  // guarded by mu
  bool stopping = false;                                                  // guarded by mu
  std::uint64_t droppedByStop = 0;                                        // guarded by mu
};

// Never destroyed: a lane still inside a send when the process ends must
// not find the state torn down under it.
State& state() {
  static State* const s = new State;
  return *s;
}

Nanos now_ns() { return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count(); }

Account& account_of(State& st, std::string_view id) {
  auto it = st.accounts.find(id);
  if (it == st.accounts.end()) it = st.accounts.emplace(std::string(id), std::make_unique<Account>()).first;
  return *it->second;
}

// Forgets conversations nobody waits in whose interval has passed.
void sweep(Account& a, Nanos now, Nanos interval) {
  for (auto it = a.convs.begin(); it != a.convs.end();) {
    const Conv& c = it->second;
    it = c.holders == 0 && now - c.grantedAt >= interval ? a.convs.erase(it) : std::next(it);
  }
}

// The next ticket of a conversation goes, skipping those given up.
void advance(Conv& c) {
  ++c.serving;
  while (c.abandoned.erase(c.serving)) ++c.serving;
}

struct Rates {
  Nanos period, slack, interval;
};
Rates rates_of(const HxSendLimits& l) {
  const Nanos period = l.perSecond > 0 ? 1000000000 / l.perSecond : 0;
  return {period, period * (std::max(1, l.burst) - 1), static_cast<Nanos>(l.intervalMs) * 1000000};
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

bool hx_send_holds_turn(std::string_view action) { return action.substr(0, 7) != "upload_"; }

HxSendPermit::HxSendPermit(HxSendPermit&& o) noexcept
    : granted_(o.granted_), grantedAt_(o.grantedAt_), account_(o.account_), conv_(o.conv_) {
  o.account_ = o.conv_ = nullptr;
}

HxSendPermit& HxSendPermit::operator=(HxSendPermit&& o) noexcept {
  if (this != &o) {
    release();
    granted_ = o.granted_;
    grantedAt_ = o.grantedAt_;
    account_ = o.account_;
    conv_ = o.conv_;
    o.account_ = o.conv_ = nullptr;
  }
  return *this;
}

HxSendPermit::~HxSendPermit() { release(); }

void HxSendPermit::release() {
  if (!account_) return;
  State& st = state();
  {
    std::lock_guard lock(st.mu);
    --static_cast<Account*>(account_)->waiting;
    if (auto* c = static_cast<Conv*>(conv_)) {
      --c->holders;
      advance(*c);
    }
  }
  account_ = conv_ = nullptr;
  st.cv.notify_all();
}

HxSendPermit hx_send_limit_enter(std::string_view account, std::string_view conversation, const HxSendLimits& limits,
                                 bool hold_turn) {
  HxSendPermit permit;
  State& st = state();
  std::unique_lock lock(st.mu);
  if (st.stopping) {
    ++st.droppedByStop;
    permit.granted_ = false;
    return permit;
  }
  const Nanos now = now_ns();
  auto found = st.accounts.find(account);
  if (!limits.on()) {
    // Off: nothing is held, but for sends of a conversation that still has
    // some waiting from before the limits were switched off: after those.
    if (found == st.accounts.end()) return permit;
    found->second->limits = limits;
    auto conv = found->second->convs.find(std::string(conversation));
    if (conv == found->second->convs.end() || conv->second.holders == 0) {
      lock.unlock();
      st.cv.notify_all();  // the waiting see the limits off
      return permit;
    }
  }
  Account& a = found != st.accounts.end() ? *found->second : account_of(st, account);
  a.limits = limits;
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
  Rates r = rates_of(limits);
  if (a.convs.size() >= kConvSweep) sweep(a, now, r.interval);
  auto [it, fresh] = a.convs.try_emplace(std::string(conversation));
  Conv& c = it->second;
  // When it could go at the earliest, as things stand: after the sends
  // already waiting for the bucket and those ahead in its conversation.
  const Nanos bucket_at = r.period > 0 ? a.tat - r.slack + r.period * a.queued : now;
  if (bucket_at <= now) {
    a.behindSince = 0;
  } else if (a.behindSince == 0) {
    a.behindSince = now;
  }
  if (a.behindSince != 0 && now - a.behindSince >= kStandingNs && bucket_at > now + r.period) {
    std::string why;
    sb_printf(why, "发送已持续 %.0f 秒超过限速，这条不再排队", static_cast<double>(now - a.behindSince) / 1e9);
    if (fresh) a.convs.erase(it);
    refuse(why);
    permit.granted_ = false;
    return permit;
  }
  Nanos expected = std::max(now, bucket_at);
  if (r.interval > 0 && c.granted) expected = std::max(expected, c.grantedAt + r.interval * std::max(1, c.holders));
  const auto impatient = [](Nanos wait) {
    std::string why;
    sb_printf(why, "要等 %.1f 秒，而发送它的插件处理线程已积压了消息，不再等待", static_cast<double>(wait) / 1e9);
    return why;
  };
  if (limits.behind && expected > now + kPromptNs && limits.behind()) {
    const std::string why = impatient(expected - now);
    if (fresh) a.convs.erase(it);
    refuse(why);
    permit.granted_ = false;
    return permit;
  }
  if (expected > deadline) {
    std::string why;
    sb_printf(why, "要等 %.1f 秒，超过最长等待 %d 秒", static_cast<double>(expected - now) / 1e9,
              limits.maxWaitMs / 1000);
    if (fresh) a.convs.erase(it);
    refuse(why);
    permit.granted_ = false;
    return permit;
  }
  const std::uint64_t ticket = c.next++;
  const std::uint64_t arrival = a.arrivals++;
  ++c.holders;
  ++a.waiting;
  ++a.queued;
  bool waited = false, in_ready = false;
  // Leaves the queues without having gone.
  auto give_up = [&] {
    if (in_ready) a.ready.erase(arrival);
    if (c.serving == ticket) {
      advance(c);  // its turn passes to the next send of the conversation
    } else {
      c.abandoned.insert(ticket);  // skipped when its turn comes
    }
    --c.holders;
    --a.waiting;
    --a.queued;
    st.cv.notify_all();
  };
  Nanos t = now;
  for (;;) {
    if (st.stopping) {
      give_up();
      ++st.droppedByStop;
      permit.granted_ = false;
      return permit;
    }
    r = rates_of(a.limits);
    Nanos wake = deadline;
    Nanos goes = deadline;  // when it could go, as far as can be told now
    if (c.serving == ticket) {
      const Nanos after_interval = r.interval > 0 && c.granted ? c.grantedAt + r.interval : 0;
      if (t >= after_interval) {
        if (!in_ready) {
          a.ready.insert(arrival);
          in_ready = true;
        }
        const Nanos bucket_at = r.period > 0 ? a.tat - r.slack : 0;
        if (*a.ready.begin() == arrival) {
          if (t >= bucket_at) break;
          wake = goes = bucket_at;
        }
      } else {
        wake = goes = after_interval;
      }
    }
    // A sender whose own work piles up behind it stops waiting, also for its
    // turn: the send ahead of it may itself wait long for the bucket.
    if (limits.behind && goes > t + kPromptNs && limits.behind()) {
      give_up();
      refuse(impatient(goes - t));
      permit.granted_ = false;
      return permit;
    }
    if (limits.behind) wake = std::min(wake, t + kPromptNs);
    if (t >= deadline) {
      give_up();
      refuse("等待超过最长等待时间（前面发往同一会话的消息还没发完）");
      permit.granted_ = false;
      return permit;
    }
    waited = true;
    st.cv.wait_until(lock, Clock::time_point(std::chrono::nanoseconds(std::min(wake, deadline))));
    t = now_ns();
  }
  // It goes: its slot is taken now, and the next ready send may look.
  a.ready.erase(arrival);
  --a.queued;
  if (r.period > 0) a.tat = std::max(a.tat, t) + r.period;
  c.granted = true;
  c.grantedAt = t;
  if (waited) ++a.figures.waited;
  permit.grantedAt_ = t;
  permit.account_ = &a;
  if (hold_turn) {
    permit.conv_ = &c;
  } else {
    // An upload may run for minutes: the conversation's next message does
    // not wait for its answer.
    --c.holders;
    advance(c);
  }
  lock.unlock();
  st.cv.notify_all();
  return permit;
}

HxSendLimitFigures hx_send_limit_figures(std::string_view account) {
  State& st = state();
  std::lock_guard lock(st.mu);
  auto it = st.accounts.find(account);
  if (it == st.accounts.end()) return {};
  HxSendLimitFigures f = it->second->figures;
  f.waiting = it->second->waiting;
  return f;
}

void hx_send_limit_start() {
  State& st = state();
  std::lock_guard lock(st.mu);
  st.stopping = false;
  st.droppedByStop = 0;
}

void hx_send_limit_stop() {
  State& st = state();
  {
    std::lock_guard lock(st.mu);
    st.stopping = true;
  }
  st.cv.notify_all();
}

void hx_send_limit_drop_stopped() {
  State& st = state();
  std::lock_guard lock(st.mu);
  ++st.droppedByStop;
}

std::uint64_t hx_send_limit_dropped_by_stop() {
  State& st = state();
  std::lock_guard lock(st.mu);
  return st.droppedByStop;
}

void hx_send_limit_reset() {
  State& st = state();
  std::lock_guard lock(st.mu);
  st.accounts.clear();
  st.stopping = false;
  st.droppedByStop = 0;
}
