// An event from a backend as the link layer hands it on: parsed once, in
// OneBot's shape whatever protocol brought it, with what every consumer
// reads first. The plugin layer builds the plugins' records from it.
#pragma once

#include <string>

#include "foundation/json.h"

struct HxEvent {
  enum Kind { group_message, private_message, notice };  // notices and requests alike
  Kind kind = notice;
  bool self = false;  // the bot's own message (post_type message_sent)
  std::string bot;    // the account: its self_id as the link tables keep it, "未知" without one
  HxJson tree;        // the whole OneBot event
};
