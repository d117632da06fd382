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
  bool on() const { return perSecond > 0 || intervalMs > 0; }
};
// The limits section 发送限速 of the settings gives now.
HxSendLimits hx_send_limits_now();

// The conversation a OneBot action posts into ("group:<id>", "user:<id>"),
// or nullopt for actions the limiter lets by (queries, likes, notices).
std::optional<std::string> hx_send_conversation(std::string_view action, const cJSON* params);

// A send's place in its account's queue: granted when it may go now; the
// next send of the conversation waits until this one is destroyed.
class HxSendPermit {
 public:
  HxSendPermit() = default;
  HxSendPermit(HxSendPermit&& o) noexcept;
  HxSendPermit& operator=(HxSendPermit&& o) noexcept;
  ~HxSendPermit();
  bool granted() const { return granted_; }

 private:
  friend HxSendPermit hx_send_limit_enter(std::string_view, std::string_view, const HxSendLimits&);
  void release();
  bool granted_ = true;
  void* conv_ = nullptr;  // the conversation whose turn this holds
  std::uint64_t ticket_ = 0;
};
// Waits until the send may go (granted) or fails it (not granted; one line
// logged): when it would wait past limits.maxWaitMs, or when the account
// already has too many sends waiting. Granted at once when limits are off.
HxSendPermit hx_send_limit_enter(std::string_view account, std::string_view conversation, const HxSendLimits& limits);

// An account's limiter figures since the start.
struct HxSendLimitFigures {
  std::uint64_t waited = 0;   // sends that went out after a wait
  std::uint64_t refused = 0;  // sends failed by the limiter
  int waiting = 0;            // sends waiting or going out now
};
HxSendLimitFigures hx_send_limit_figures(std::string_view account);
// Forgets every account's state and figures (tests).
void hx_send_limit_reset();
