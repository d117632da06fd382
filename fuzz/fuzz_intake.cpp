// Event intake without sockets: a backend's text through the checks, the
// parse, the classification and the records built for the plugins, with
// every filter and log switch on. The captured record's texts are read whole.
#include <cstring>
#include <string_view>

#include "config/cfg.h"
#include "foundation/log.h"
#include "fuzz.h"
#include "link/onebot.h"
#include "link/onebot_hooks.h"
#include "plugin/records.h"

namespace {

void read_texts(std::initializer_list<const std::string*> texts) {
  for (const std::string* t : texts) (void)std::strlen(t->c_str());
}
void on_event(const HxEvent& e) {
  hx_pl_event(e);
  HxCapture c;
  if (hx_pl_cap_last(&c)) read_texts({&c.group_name, &c.nickname, &c.text, &c.message_id, &c.peer});
}

bool setup() {
  hx_log_init(256);
  for (int level : {HX_LOG_GROUP, HX_LOG_PRIVATE, HX_LOG_EVENT, HX_LOG_API}) hx_log_set_switch(level, 1);
  for (int HxCfg::*f : {&HxCfg::recvGroup, &HxCfg::recvPrivate, &HxCfg::recvEvent, &HxCfg::recvSelf, &HxCfg::msgCache,
                        &HxCfg::logGroup, &HxCfg::logPrivate, &HxCfg::logEvent}) {
    hx_cfg_set(f, 1);
  }
  static HxObHooks hooks;
  hooks.event = on_event;
  hx_ob_set_hooks(&hooks);
  hx_pl_cap_begin();
  return true;
}

}  // namespace

HX_FUZZ_ENTRY(intake) {
  static const bool ready = setup();
  (void)ready;
  hx_ob_feed_event(std::string_view(reinterpret_cast<const char*>(data), size));
  return 0;
}
