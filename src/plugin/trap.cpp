// Debugging traps that plugins leave in their code (breakpoints, a set trace
// flag) are stepped over instead of ending the host. Traps in the system's
// own modules are not ours to judge and go on to what handled them before.
#include <atomic>
#include <cstring>
#include <mutex>

#include "plugin/plugin.h"
#include "plugin/plugin_internal.h"
#include "sys/fault.h"
#include "sys/memory.h"

namespace {

std::atomic<bool> g_trapFilterOn{false};
std::atomic<std::uint64_t> g_stepped{0};

bool system_module(const char* name) {
#ifdef _WIN32
  for (const char* s : {"ntdll.dll", "KERNELBASE", "kernel32"})
#else
  for (const char* s : {"libc.so", "libc-", "ld-linux", "ld-"})
#endif
    if (std::strstr(name, s)) return true;
  return false;
}

bool byte_at(std::uintptr_t a, unsigned char b) {
  return pl_addr_readable(reinterpret_cast<const void*>(a)) && *reinterpret_cast<const unsigned char*>(a) == b;
}

bool hx_trap_filter(SysTrap& trap) {
  // A trap reported past its instruction lies in the byte before.
  const std::uintptr_t at = trap.ipAfterTrap && !trap.singleStep ? trap.ip - 1 : trap.ip;
  char module[160];
  std::uintptr_t base = 0;
  if (!sys_module_at(at, module, sizeof module, &base) || system_module(module)) return false;
  g_stepped.fetch_add(1);
  if (trap.singleStep || trap.ipAfterTrap) return true;
  if (byte_at(trap.ip, 0xCC)) {
    trap.ip += 1;
  } else if (byte_at(trap.ip, 0xCD) && byte_at(trap.ip + 1, 0x03)) {
    trap.ip += 2;
  } else if (byte_at(trap.ip, 0x03) && byte_at(trap.ip - 1, 0xCD)) {
    trap.ip += 1;  // left at the operand of "int 3": past it
  } else {
    trap.ip += 1;
  }
  return true;
}

std::atomic<HxPlFaultReporter> g_faultReporter{nullptr};

}  // namespace

void hx_pl_set_fault_reporter(HxPlFaultReporter reporter) { g_faultReporter.store(reporter); }

void hx_pl_contain_fault(HxPlugin* p, const SysFault& fault) {
  p->stats.faults.fetch_add(1, std::memory_order_relaxed);
  {
    std::lock_guard lock(g_plCs);
    hx_pl_cut_off(p);
  }
  if (HxPlFaultReporter report = g_faultReporter.load()) report(p->name.c_str(), fault);
}

std::uintptr_t hx_pl_code_base(HxPlugin* p, const void* code) {
  std::uintptr_t base = p->codeBase.load(std::memory_order_relaxed);
  if (base) return base;
  char module[8];
  // Not in any module (a bad address the plugin gave): only jumps into
  // nowhere are recovered for it.
  if (!sys_module_at(reinterpret_cast<std::uintptr_t>(code), module, sizeof module, &base)) base = ~std::uintptr_t{0};
  p->codeBase.store(base, std::memory_order_relaxed);
  return base;
}

void hx_trap_install() {
  if (g_trapFilterOn.exchange(true)) return;
  sys_trap_install(hx_trap_filter);
}

std::uint64_t hx_trap_stepped() { return g_stepped.load(); }
