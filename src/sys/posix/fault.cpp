#include <fcntl.h>
#include <signal.h>
#include <ucontext.h>
#include <unistd.h>

#include <pthread.h>
#include <setjmp.h>

#include <atomic>
#include <cerrno>
#include <cstring>

#include "maps_reader.h"
#include "sys/fault.h"

namespace {

SysFaultHandler g_handler = nullptr;

// A recovery point of sys_guarded_call, innermost first.
struct Guard {
  sigjmp_buf jump;
  std::uintptr_t moduleBase;
  SysFault* out;
  Guard* outer;
  bool spent;  // a point inside it has recovered a fault: it recovers none
};
thread_local Guard* t_guard = nullptr;
alignas(16) char g_altStack[65536];
constexpr int kSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE};

const char* signal_name(int sig) {
  switch (sig) {
    case SIGSEGV:
      return "SIGSEGV";
    case SIGBUS:
      return "SIGBUS";
    case SIGILL:
      return "SIGILL";
    default:
      return "SIGFPE";
  }
}

// The Windows exception code a Windows user would see for the same fault.
std::uint32_t code_of(int sig, int si_code) {
  switch (sig) {
    case SIGSEGV:
    case SIGBUS:
      return 0xC0000005;  // access violation
    case SIGILL:
      return 0xC000001D;  // illegal instruction
    default:
      return si_code == FPE_INTDIV ? 0xC0000094 : si_code == FPE_INTOVF ? 0xC0000095 : 0xC0000090;
  }
}

void add(SysFault& f, const char* name, unsigned long long v) {
  if (f.regCount >= SYS_FAULT_REGS_MAX) return;
  f.regNames[f.regCount] = name;
  f.regs[f.regCount++] = static_cast<std::uintptr_t>(v);
}

void fill_context(SysFault& f, const void* uc_raw) {
  const auto* uc = static_cast<const ucontext_t*>(uc_raw);
  if (!uc) return;
#if defined(__x86_64__)
  const greg_t* g = uc->uc_mcontext.gregs;
  f.hasContext = true;
  add(f, "RIP", g[REG_RIP]), add(f, "RSP", g[REG_RSP]), add(f, "RBP", g[REG_RBP]);
  add(f, "RAX", g[REG_RAX]), add(f, "RBX", g[REG_RBX]), add(f, "RCX", g[REG_RCX]), add(f, "RDX", g[REG_RDX]);
  add(f, "RSI", g[REG_RSI]), add(f, "RDI", g[REG_RDI]), add(f, "EFL", g[REG_EFL]);
  add(f, "R8", g[REG_R8]), add(f, "R9", g[REG_R9]), add(f, "R10", g[REG_R10]), add(f, "R11", g[REG_R11]);
  add(f, "R12", g[REG_R12]), add(f, "R13", g[REG_R13]), add(f, "R14", g[REG_R14]), add(f, "R15", g[REG_R15]);
  f.sp = static_cast<std::uintptr_t>(g[REG_RSP]);
  f.ip = static_cast<std::uintptr_t>(g[REG_RIP]);
#elif defined(__i386__)
  const greg_t* g = uc->uc_mcontext.gregs;
  f.hasContext = true;
  add(f, "EIP", static_cast<unsigned>(g[REG_EIP])), add(f, "ESP", static_cast<unsigned>(g[REG_ESP]));
  add(f, "EBP", static_cast<unsigned>(g[REG_EBP]));
  add(f, "EAX", static_cast<unsigned>(g[REG_EAX])), add(f, "EBX", static_cast<unsigned>(g[REG_EBX]));
  add(f, "ECX", static_cast<unsigned>(g[REG_ECX])), add(f, "EDX", static_cast<unsigned>(g[REG_EDX]));
  add(f, "ESI", static_cast<unsigned>(g[REG_ESI])), add(f, "EDI", static_cast<unsigned>(g[REG_EDI]));
  add(f, "EFL", static_cast<unsigned>(g[REG_EFL]));
  f.sp = static_cast<std::uintptr_t>(static_cast<unsigned>(g[REG_ESP]));
  f.ip = static_cast<std::uintptr_t>(static_cast<unsigned>(g[REG_EIP]));
#endif
}

void on_fault(int sig, siginfo_t* info, void* uc) {
  const int saved = errno;
  SysFault f;
  f.code = code_of(sig, info ? info->si_code : 0);
  f.signal = signal_name(sig);
  fill_context(f, uc);
  if (info && (sig == SIGSEGV || sig == SIGBUS)) {
    f.hasAddr = true;
    f.addr = reinterpret_cast<std::uintptr_t>(info->si_addr);
  }
  if (Guard* g = t_guard; g && !g->spent && f.hasContext) {
    char module[8];
    std::uintptr_t base = 0;
    if (!sys_module_at(f.ip, module, sizeof module, &base) || base == g->moduleBase) {
      *g->out = f;
      // Once per call path: a fault while recovering, or a second one in
      // the calls around this one, goes to the report.
      t_guard = g->outer;
      for (Guard* o = g->outer; o; o = o->outer) o->spent = true;
      errno = saved;
      siglongjmp(g->jump, 1);
    }
  }
  if (g_handler) g_handler(f);
  errno = saved;
  // The signal, delivered again once this returns, ends the process the
  // usual way.
  ::signal(sig, SIG_DFL);
  ::raise(sig);
}

// The signal handlers, installed once (by the crash report or the first
// guarded call, whichever comes first).
std::atomic<bool> g_handlersOn{false};
void install_handlers() {
  if (g_handlersOn.load(std::memory_order_acquire) || g_handlersOn.exchange(true)) return;
  struct sigaction sa {};
  sa.sa_sigaction = on_fault;
  sa.sa_flags = SA_SIGINFO | SA_ONSTACK;  // kept after a recovered fault
  sigemptyset(&sa.sa_mask);
  for (int sig : kSignals) ::sigaction(sig, &sa, nullptr);
}

// A handler left by siglongjmp leaves its signal blocked on the thread (the
// jump does not restore the mask: saving it would cost a system call on
// every guarded call); a later fault there would then end the process
// without a report.
void unblock_fault_signals() {
  sigset_t set;
  sigemptyset(&set);
  for (int sig : kSignals) sigaddset(&set, sig);
  ::pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
}

}  // namespace

void sys_fault_install(SysFaultHandler handler) {
  g_handler = handler;
  stack_t alt{};
  alt.ss_sp = g_altStack;
  alt.ss_size = sizeof g_altStack;
  ::sigaltstack(&alt, nullptr);
  install_handlers();
}

bool sys_module_at(std::uintptr_t addr, char* name, std::size_t size, std::uintptr_t* base) {
  if (size) name[0] = '\0';
  MapsReader maps;
  if (!maps.ok()) return false;
  std::uint64_t lo = 0, hi = 0, offset = 0;
  const auto a = static_cast<std::uint64_t>(addr);
  while (maps.hex('-', lo) && maps.hex(' ', hi)) {
    if (a < lo) return false;
    if (a >= hi) {
      maps.skip_line();
      continue;
    }
    char path[512];
    if (maps.skip_to(' ') != ' ' || !maps.hex(' ', offset) || maps.skip_to(' ') != ' ' || maps.skip_to(' ') != ' ')
      return false;  // an anonymous mapping ends after its inode
    maps.read_path(path, sizeof path);
    if (path[0] != '/') return false;  // anonymous, [stack], [heap], ...
    const char* file = std::strrchr(path, '/') + 1;
    std::size_t n = std::strlen(file);
    if (n >= size) n = size ? size - 1 : 0;
    if (size) {
      std::memcpy(name, file, n);
      name[n] = '\0';
    }
    // Where offset 0 of the file would lie: the load base of an ELF module.
    if (base) *base = static_cast<std::uintptr_t>(lo - offset);
    return true;
  }
  return false;
}

namespace {

SysTrapHandler g_trapHandler = nullptr;
struct sigaction g_prevTrap {};

#if defined(__x86_64__)
constexpr int kIpReg = REG_RIP;
#elif defined(__i386__)
constexpr int kIpReg = REG_EIP;
#endif

void on_trap(int sig, siginfo_t* info, void* uc_raw) {
  auto* uc = static_cast<ucontext_t*>(uc_raw);
#if defined(__x86_64__) || defined(__i386__)
  if (uc && g_trapHandler) {
    greg_t* g = uc->uc_mcontext.gregs;
    SysTrap trap;
    trap.ip = static_cast<std::uintptr_t>(g[kIpReg]);
    trap.singleStep = (g[REG_EFL] & 0x100) != 0;
    trap.ipAfterTrap = true;
    if (g_trapHandler(trap)) {
      g[kIpReg] = static_cast<greg_t>(trap.ip);
      if (trap.singleStep) g[REG_EFL] &= ~static_cast<greg_t>(0x100);
      return;
    }
  }
#endif
  // Not ours: what was there before decides.
  if (g_prevTrap.sa_flags & SA_SIGINFO) {
    if (g_prevTrap.sa_sigaction) g_prevTrap.sa_sigaction(sig, info, uc_raw);
    return;
  }
  if (g_prevTrap.sa_handler == SIG_IGN) return;
  if (g_prevTrap.sa_handler != SIG_DFL && g_prevTrap.sa_handler) {
    g_prevTrap.sa_handler(sig);
    return;
  }
  ::signal(sig, SIG_DFL);
  ::raise(sig);
}

}  // namespace

void sys_trap_install(SysTrapHandler handler) {
  g_trapHandler = handler;
  struct sigaction sa {};
  sa.sa_sigaction = on_trap;
  sa.sa_flags = SA_SIGINFO | SA_ONSTACK;
  sigemptyset(&sa.sa_mask);
  ::sigaction(SIGTRAP, &sa, &g_prevTrap);
}

SysFaultFile sys_fault_open(const char* path) { return ::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644); }

SysFaultFile sys_fault_open_append(const char* path) {
  return ::open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
}

SysFaultFile sys_fault_stderr() { return STDERR_FILENO; }

bool sys_guarded_call(void (*fn)(void*), void* arg, std::uintptr_t module_base, SysFault* fault) {
  install_handlers();
  Guard guard;
  guard.moduleBase = module_base;
  guard.out = fault;
  guard.outer = t_guard;
  guard.spent = false;
  if (sigsetjmp(guard.jump, 0)) {
    // Back from a fault: the handler has filled *fault and unlinked this point.
    unblock_fault_signals();
    return false;
  }
  t_guard = &guard;
  fn(arg);
  t_guard = guard.outer;
  return true;
}

void sys_fault_write(SysFaultFile f, const char* data, std::size_t len) {
  while (len > 0) {
    const ssize_t n = ::write(static_cast<int>(f), data, len);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    data += n;
    len -= static_cast<std::size_t>(n);
  }
}

void sys_fault_close(SysFaultFile f) {
  if (f >= 0 && f != STDERR_FILENO) ::close(static_cast<int>(f));
}
