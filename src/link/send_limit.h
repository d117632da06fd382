// The outgoing send limiter: per account a token bucket (so many messages a
// second, so many at once) and a least interval between two sends to the
// same group or friend. A send that may not go yet waits for its turn,
// without holding any lock others need; one that would wait longer than the
// longest wait fails at once. Sends to one conversation go out in the order
// they came, one after the other. Off while both limits are 0.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "foundation/json.h"

struct HxSendLimits {
  int perSecond = 0;   // the bucket's rate; 0: no bucket
  int burst = 5;       // the bucket's size (at least 1)
  int intervalMs = 0;  // between two sends to one conversation; 0: none
  int maxWaitMs = 10000;
  // Whether the sender has work queued behind it, asked as the send comes
  // and every 50 ms while it waits: then a send that would wait longer than
  // 50 ms (for the bucket, the interval or its turn) fails instead. Null:
  // never.
  bool (*behind)() = nullptr;
  bool on() const { return perSecond > 0 || intervalMs > 0; }
};
// The limits section 发送限速 of the settings gives now.
HxSendLimits hx_send_limits_now();

// The conversation a OneBot action posts into ("group:<id>", "user:<id>"),
// or nullopt for actions the limiter lets by (queries, likes, notices).
std::optional<std::string> hx_send_conversation(std::string_view action, const cJSON* params);

// Whether a send of this action holds its conversation until it is
// answered. Uploads do not: one may run for minutes, and the messages to
// the same group after it would all time out behind it.
bool hx_send_holds_turn(std::string_view action);

// A send's place in its account's queue: granted when it may go now; the
// next send of the conversation waits until this one is destroyed (or, for
// a send that holds no turn, only until it was granted).
class HxSendPermit {
 public:
  HxSendPermit() = default;
  HxSendPermit(HxSendPermit&& o) noexcept;
  HxSendPermit& operator=(HxSendPermit&& o) noexcept;
  ~HxSendPermit();
  bool granted() const { return granted_; }
  // When the limiter let it go (its steady clock, ns); 0 when it let it
  // by unheld.
  std::int64_t granted_at() const { return grantedAt_; }

 private:
  friend HxSendPermit hx_send_limit_enter(std::string_view, std::string_view, const HxSendLimits&, bool);
  void release();
  bool granted_ = true;
  std::int64_t grantedAt_ = 0;
  void* account_ = nullptr;  // whose waiting count this holds
  void* conv_ = nullptr;     // the conversation whose turn this holds
};
// Waits until the send may go (granted) or fails it (not granted; one line
// logged): when it would wait past limits.maxWaitMs, when the account
// already has too many sends waiting, or, once its sends have waited for
// the bucket for 5 s on end, when it could not go within about one slot. Granted at once when limits are off,
// but for a conversation that still has sends waiting from before: after
// them. Failed at once, without a line, once the limiter is stopped. Any
// thread; the waiting sends follow the limits the newest send came with.
HxSendPermit hx_send_limit_enter(std::string_view account, std::string_view conversation, const HxSendLimits& limits,
                                 bool hold_turn = true);

// The host's stop: every waiting send fails at once, and so does every send
// that comes after it (counted, not logged one by one) until the limiter
// starts again. Start clears the count.
void hx_send_limit_start();
void hx_send_limit_stop();
// A send that the stopped host did not even try to send (counted with those).
void hx_send_limit_drop_stopped();
// Sends failed by the stop since the limiter started.
std::uint64_t hx_send_limit_dropped_by_stop();

// An account's limiter figures since the start.
struct HxSendLimitFigures {
  std::uint64_t waited = 0;   // sends that went out after a wait
  std::uint64_t refused = 0;  // sends failed by the limiter
  int waiting = 0;            // sends waiting or going out now
};
HxSendLimitFigures hx_send_limit_figures(std::string_view account);
// Forgets every account's state and figures, and starts (tests).
void hx_send_limit_reset();
