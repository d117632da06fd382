// What the loader, the lifecycle operations and dispatch share inside the
// plugin host. Not for other layers.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

#include "plugin/plugin.h"
#include "sys/fault.h"
#include "sys/foreign_call.h"

// The table in priority order; guarded by g_plCs. Only the plugin layer
// reads it directly: the user interface takes hx_pl_snapshot().
extern std::mutex g_plCs;
extern HxPlugin* g_plugins[HX_MAX_PLUGINS];
extern int g_pluginCount;

// Serialises every change to the set of plugins: loads, unloads, removals,
// imports, hot updates and reorders. Re-entrant, since a plugin called from
// one of them may ask for another. Taken before g_plCs, never under it.
extern std::recursive_mutex g_plOpMu;

inline constexpr const char* HX_PL_HOST = "框架";
inline constexpr const char* HX_PL_INFO_TAG = "插件(↓)";
inline constexpr const char* HX_PL_ERR_TAG = "错误(↓)";

// Whether a plugin name can be a directory name under main/data/app: not
// empty, not "." or "..", no separator.
bool hx_pl_name_usable(std::string_view name);
// The plugin name of a file name: without its last extension, UTF-8, at most
// 127 bytes.
std::string hx_pl_name_of(std::string_view file_name);
// A live plugin that a candidate duplicates (same name ignoring case, or the
// same non-zero fingerprint): the reason and that plugin's path; nullopt when
// there is none.
struct HxPlDuplicate {
  std::string reason, livePath;
};
std::optional<HxPlDuplicate> hx_pl_duplicate_of(const std::string& name, std::uint64_t fingerprint);
// Applies a priority order: the records at the given indices first, the rest
// after them as they were; pointers move, records do not.
void hx_pl_apply_order(const int* order, int count);
// Disconnects a plugin from every entry (slots, start/end/unload/panel) and
// sets state 0; its module stays. Under g_plCs.
void hx_pl_cut_off(HxPlugin* p);
// Gives the plugin's call slot back when no call is inside it (else the slot
// stays taken for good) and clears cbSlot. Under g_plCs.
void hx_pl_release_slot(HxPlugin* p);
// The first configured account's QQ text, or "".
std::string hx_pl_account_text();

// One call into a plugin under its call lock (the caller raised g_cbBusy and
// checked the module), with the plugin current; nullopt when the plugin is
// still inside a call that has hung. `cut_offs` is the plugin's count when
// the caller read `fn`: a plugin cut off since (say by a fault in the call
// this one waited for) is not called, and 0 is returned.
std::optional<std::int32_t> hx_pl_call_locked(HxPlugin* p, int slot, void* fn, const void* arg, std::uint32_t cut_offs);
// Whether nobody is inside call lock `slot`: a slot is given back only then.
bool hx_pl_call_lock_idle(int slot);
// A call into a plugin in progress. Raised before the caller reads the
// module and lowered after the call; an unload clears the module first and
// then waits for the plugin's count to fall to 0. All sequentially
// consistent, so one of the two always sees the other.
class HxPlBusy {
 public:
  explicit HxPlBusy(HxPlugin* p) : p_(p) {
    g_cbBusy.fetch_add(1);
    p_->busy.fetch_add(1);
  }
  ~HxPlBusy() {
    p_->busy.fetch_sub(1);
    g_cbBusy.fetch_sub(1);
  }
  HxPlBusy(const HxPlBusy&) = delete;
  HxPlBusy& operator=(const HxPlBusy&) = delete;

 private:
  HxPlugin* p_;
};

// The text a plugin handed back, when it is one: a NUL inside readable
// memory within the first MiB.
std::optional<std::string_view> hx_pl_readable_text(const char* p);
// Whether the byte at `p` can be read: before the host reads through a
// pointer a plugin handed back, and before the trap filter reads the
// instruction that trapped.
bool hx_safe_readable(const void* p);
bool pl_addr_readable(const void* p);
// The trap filter: breakpoints and single steps raised outside the system's
// own modules are stepped over. Installed once per process (hx_pl_init).
void hx_trap_install();

// Tells a plugin that is going away: its unload callback, its end entry
// (when `with_end`) and its unload entry, each guarded.
void hx_pl_farewell(HxPlugin* p, bool with_end);

// A fault inside a call into a plugin: the plugin is cut off (its module
// stays mapped), the reporter is told, and the call counts as returned.
void hx_pl_contain_fault(HxPlugin* p, const SysFault& fault);
// The load base of the module that holds the plugin's code (`code`: any
// address in it), found once and kept in the record.
std::uintptr_t hx_pl_code_base(HxPlugin* p, const void* code);

// Runs `call`, a call into the code of plugin `p` at `entry`, so that a
// fault in the plugin's own code ends only that call: the plugin is cut off,
// the fault reported, and false returned. Safe for the host because no host
// lock or object lives in the frames a fault abandons: they are the
// plugin's (a fault in host code the plugin called goes to the crash
// report). Resident plugins are host code and run unguarded.
template <class Call>
bool hx_pl_guarded(HxPlugin* p, const void* entry, Call&& call) {
  if (p->resident) {
    call();
    return true;
  }
  union Slot {  // filled only when a fault is recovered
    Slot() {}
    SysFault fault;
  } slot;
  auto thunk = [](void* c) { (*static_cast<std::remove_reference_t<Call>*>(c))(); };
  const SysFpModes modes;  // a fault leaves them as the plugin had set them
  if (sys_guarded_call(thunk, &call, hx_pl_code_base(p, entry), &slot.fault)) return true;
  modes.restore();
  hx_pl_contain_fault(p, slot.fault);
  return false;
}
std::uint64_t hx_trap_stepped();  // traps stepped over so far

// Calls plugin code at `fn` with pointer arguments, keeping the caller's
// stack whole even when the plugin declared its entry point with another
// argument count (see sys/foreign_call.h). R is the entry's result type: an
// integer, a pointer or void.
template <class R, class... A>
R hx_pl_invoke(const void* fn, A*... args) {
  static_assert(sizeof...(A) <= SYS_FOREIGN_ARGS_MAX);
  const std::uintptr_t words[] = {0, reinterpret_cast<std::uintptr_t>(args)...};  // [0] lets the list be empty
  const std::uintptr_t r = sys_call_foreign(fn, words + 1, static_cast<int>(sizeof...(A)));
  if constexpr (std::is_void_v<R>) {
    (void)r;
  } else if constexpr (std::is_pointer_v<R>) {
    return reinterpret_cast<R>(r);
  } else {
    return static_cast<R>(r);
  }
}

// Reads the module word (sequentially consistent).
inline SysLibHandle hx_pl_module(const HxPlugin* p) { return p->module.load(); }
