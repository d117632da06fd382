// Faults that nothing else handled: the platform's last-chance hook
// (Windows' unhandled-exception filter; Linux signal handlers for SIGSEGV,
// SIGBUS, SIGILL and SIGFPE on an alternate stack), what it saw, and the
// few calls a report may make while the process is in that state: none of
// them allocates or takes a lock.
#pragma once

#include <cstddef>
#include <cstdint>

inline constexpr int SYS_FAULT_REGS_MAX = 20;

struct SysFault {
  std::uint32_t code = 0;        // the Windows exception code (Linux: its equivalent)
  const char* signal = nullptr;  // Linux: "SIGSEGV", ...; null on Windows
  bool hasContext = false;
  int regCount = 0;  // registers in the order a report shows them
  const char* regNames[SYS_FAULT_REGS_MAX] = {};
  std::uintptr_t regs[SYS_FAULT_REGS_MAX] = {};
  std::uintptr_t ip = 0;  // the faulting instruction
  std::uintptr_t sp = 0;  // where the stack scan starts
  bool hasAddr = false;   // a data address that could not be accessed
  std::uintptr_t addr = 0;
};

// Called once on the faulting thread; the process ends after it returns.
using SysFaultHandler = void (*)(const SysFault& fault);

// Installs the hook for the whole process (and an alternate signal stack for
// the calling thread, so that a stack overflow there is still reported).
void sys_fault_install(SysFaultHandler handler);

// The module (executable or library) that holds `addr`: its file name without
// the directory, cut to `size`, and its load base. False when no module
// holds it.
bool sys_module_at(std::uintptr_t addr, char* name, std::size_t size, std::uintptr_t* base);

// Raw output for the report: a file created or truncated (-1 when it cannot
// be), the standard error stream, whole writes, close.
using SysFaultFile = std::intptr_t;
SysFaultFile sys_fault_open(const char* path);
SysFaultFile sys_fault_open_append(const char* path);
SysFaultFile sys_fault_stderr();
void sys_fault_write(SysFaultFile f, const char* data, std::size_t len);
void sys_fault_close(SysFaultFile f);

// A breakpoint or single-step trap. `ip` is the instruction pointer as the
// platform saved it: past the trap instruction when `ipAfterTrap` (Linux
// reports traps after the instruction), else where the platform put it.
struct SysTrap {
  std::uintptr_t ip = 0;
  bool singleStep = false;
  bool ipAfterTrap = false;
};
// Returns true to continue at `trap.ip` (a single step's trace flag is
// cleared), false to pass the trap on to whatever handled it before.
using SysTrapHandler = bool (*)(SysTrap& trap);
// Installs the handler for the whole process, in front of what was there.
void sys_trap_install(SysTrapHandler handler);

// Runs fn(arg) with a recovery point armed on this thread. When fn faults
// (access violation, illegal instruction, arithmetic fault) at an
// instruction of the module loaded at `module_base` (a base as
// sys_module_at gives it), or at an address no module holds (a jump into
// nowhere), the thread comes back here: false, with `*fault` filled. The
// faulting frames are abandoned, not unwound, so fn must be foreign code
// that holds none of the host's locks or objects. Every other fault goes on
// to the crash report: one anywhere else (the host's own code, the system's
// libraries), one with no point armed, and one in a call path where a point
// has already recovered one (no fault loops). The innermost point decides.
// Cheap enough for every call into a plugin: no system call, no allocation.
bool sys_guarded_call(void (*fn)(void*), void* arg, std::uintptr_t module_base, SysFault* fault);
