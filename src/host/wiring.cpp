// Connects the subsystems the way the running host uses them. Lower layers
// know nothing of higher ones: each exposes hooks, and this is the one place
// that fills them in.
#include "api/api.h"
#include "host/crash.h"
#include "host/host.h"
#include "link/onebot_hooks.h"
#include "plugin/plugin.h"
#include "plugin/records.h"
#include "ui/ui.h"

namespace {

const HxObHooks kLinkHooks = [] {
  HxObHooks h;
  h.login = hx_pl_notify_login;
  h.accounts_changed = hx_ui_refresh_accounts;
  h.event = hx_pl_event;
  h.cache_group = hx_pl_cache_group;
  h.cache_nick = hx_pl_cache_nick;
  h.caller = hx_pl_current_name;
  h.caller_behind = hx_pl_caller_holds_up_work;
  return h;
}();

}  // namespace

void hx_host_wire() {
  hx_ob_set_hooks(&kLinkHooks);
  hx_pl_set_api_source(api_forms);
  hx_pl_set_fault_reporter(hx_crash_plugin_fault);
}
