#include <windows.h>

#include <atomic>
#include <cstring>

#include "sys/fault.h"

namespace {

SysFaultHandler g_handler = nullptr;

void add(SysFault& f, const char* name, unsigned long long v) {
  if (f.regCount >= SYS_FAULT_REGS_MAX) return;
  f.regNames[f.regCount] = name;
  f.regs[f.regCount++] = static_cast<std::uintptr_t>(v);
}

void fill(SysFault& f, const EXCEPTION_POINTERS* info) {
  const EXCEPTION_RECORD* rec = info->ExceptionRecord;
  f.code = static_cast<std::uint32_t>(rec->ExceptionCode);
  if (const CONTEXT* c = info->ContextRecord) {
    f.hasContext = true;
#if defined(_M_X64) || defined(__x86_64__)
    add(f, "RIP", c->Rip), add(f, "RSP", c->Rsp), add(f, "RBP", c->Rbp);
    add(f, "RAX", c->Rax), add(f, "RBX", c->Rbx), add(f, "RCX", c->Rcx), add(f, "RDX", c->Rdx);
    add(f, "RSI", c->Rsi), add(f, "RDI", c->Rdi), add(f, "EFL", c->EFlags);
    add(f, "R8", c->R8), add(f, "R9", c->R9), add(f, "R10", c->R10), add(f, "R11", c->R11);
    add(f, "R12", c->R12), add(f, "R13", c->R13), add(f, "R14", c->R14), add(f, "R15", c->R15);
    f.sp = static_cast<std::uintptr_t>(c->Rsp);
    f.ip = static_cast<std::uintptr_t>(c->Rip);
#else
    add(f, "EIP", c->Eip), add(f, "ESP", c->Esp), add(f, "EBP", c->Ebp);
    add(f, "EAX", c->Eax), add(f, "EBX", c->Ebx), add(f, "ECX", c->Ecx), add(f, "EDX", c->Edx);
    add(f, "ESI", c->Esi), add(f, "EDI", c->Edi), add(f, "EFL", c->EFlags);
    f.sp = static_cast<std::uintptr_t>(c->Esp);
    f.ip = static_cast<std::uintptr_t>(c->Eip);
#endif
  }
  if (rec->NumberParameters > 1) {
    f.hasAddr = true;
    f.addr = static_cast<std::uintptr_t>(rec->ExceptionInformation[1]);
  }
}

LONG WINAPI on_unhandled(EXCEPTION_POINTERS* info) {
  if (!info || !info->ExceptionRecord) return EXCEPTION_EXECUTE_HANDLER;
  SysFault f;
  fill(f, info);
  if (g_handler) g_handler(f);
  return EXCEPTION_EXECUTE_HANDLER;
}

SysTrapHandler g_trapHandler = nullptr;
LPTOP_LEVEL_EXCEPTION_FILTER g_prevTop = nullptr;

LONG WINAPI on_top_level(EXCEPTION_POINTERS* info) {
  const EXCEPTION_RECORD* rec = info ? info->ExceptionRecord : nullptr;
  CONTEXT* c = info ? info->ContextRecord : nullptr;
  if (rec && c && g_trapHandler &&
      (rec->ExceptionCode == EXCEPTION_BREAKPOINT || rec->ExceptionCode == EXCEPTION_SINGLE_STEP)) {
    SysTrap trap;
#if defined(_M_X64) || defined(__x86_64__)
    trap.ip = static_cast<std::uintptr_t>(c->Rip);
#else
    trap.ip = static_cast<std::uintptr_t>(c->Eip);
#endif
    trap.singleStep = rec->ExceptionCode == EXCEPTION_SINGLE_STEP;
    if (g_trapHandler(trap)) {
#if defined(_M_X64) || defined(__x86_64__)
      c->Rip = trap.ip;
#else
      c->Eip = static_cast<DWORD>(trap.ip);
#endif
      if (trap.singleStep) c->EFlags &= ~0x100u;
      return EXCEPTION_CONTINUE_EXECUTION;
    }
  }
  return g_prevTop ? g_prevTop(info) : EXCEPTION_CONTINUE_SEARCH;
}

}  // namespace

void sys_trap_install(SysTrapHandler handler) {
  g_trapHandler = handler;
  LPTOP_LEVEL_EXCEPTION_FILTER prev = SetUnhandledExceptionFilter(on_top_level);
  if (prev != on_top_level) g_prevTop = prev;
}

void sys_fault_install(SysFaultHandler handler) {
  g_handler = handler;
  SetUnhandledExceptionFilter(on_unhandled);
}

bool sys_module_at(std::uintptr_t addr, char* name, std::size_t size, std::uintptr_t* base) {
  if (size) name[0] = '\0';
  HMODULE module = nullptr;
  if (!GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                          reinterpret_cast<LPCSTR>(addr), &module) ||
      !module)
    return false;
  char path[MAX_PATH] = {};
  const DWORD n = GetModuleFileNameA(module, path, MAX_PATH);
  const char* file = path;
  for (DWORD i = 0; i < n; ++i)
    if (path[i] == '\\' || path[i] == '/') file = path + i + 1;
  std::size_t len = std::strlen(file);
  if (len >= size) len = size ? size - 1 : 0;
  if (size) {
    std::memcpy(name, file, len);
    name[len] = '\0';
  }
  if (base) *base = reinterpret_cast<std::uintptr_t>(module);
  return true;
}

SysFaultFile sys_fault_open(const char* path) {
  const HANDLE h =
      CreateFileA(path, GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  return h == INVALID_HANDLE_VALUE ? -1 : reinterpret_cast<SysFaultFile>(h);
}

SysFaultFile sys_fault_open_append(const char* path) {
  const HANDLE h =
      CreateFileA(path, FILE_APPEND_DATA, FILE_SHARE_READ, nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  return h == INVALID_HANDLE_VALUE ? -1 : reinterpret_cast<SysFaultFile>(h);
}

namespace {

// A recovery point of sys_guarded_call, innermost first. The thread comes
// back to it through the context of the fault: the vectored handler points
// the instruction pointer at resume() on a small stack inside the point, and
// resume() jumps to where the point was armed. Nothing is unwound on the
// way: the abandoned frames are the plugin's.
struct Guard {
  void* jump[5];  // __builtin_setjmp's buffer
  std::uintptr_t moduleBase;
  SysFault* out;
  Guard* outer;
  bool spent;  // a point inside it has recovered a fault: it recovers none
#if !(defined(_M_X64) || defined(__x86_64__))
  void* sehHead;  // the SEH chain when armed; frames below it are abandoned
#endif
  alignas(16) unsigned char resumeStack[256];
};
// The innermost point of each thread, in a slot of the system's own: the
// handler runs inside whatever faulted, the heap's own probes included, so
// it must not allocate (as the compiler's thread_local may on first use).
std::atomic<DWORD> g_guardSlot{TLS_OUT_OF_INDEXES};

Guard* current_guard() {
  const DWORD error = GetLastError();  // reading a slot clears it
  auto* g = static_cast<Guard*>(TlsGetValue(g_guardSlot.load(std::memory_order_relaxed)));
  SetLastError(error);
  return g;
}
void set_guard(Guard* g) { TlsSetValue(g_guardSlot.load(std::memory_order_relaxed), g); }

// Whether `ip` lies in the image loaded at `base`, or in no image at all (a
// jump into nowhere). Asks the memory map only: the loader's lock may be
// held by whatever faulted.
bool covered(std::uintptr_t ip, std::uintptr_t base) {
  MEMORY_BASIC_INFORMATION mbi{};
  if (!VirtualQuery(reinterpret_cast<const void*>(ip), &mbi, sizeof mbi)) return true;
  if (mbi.State != MEM_COMMIT || mbi.Type != MEM_IMAGE) return true;
  return reinterpret_cast<std::uintptr_t>(mbi.AllocationBase) == base;
}

[[noreturn]] __attribute__((noinline)) void resume(Guard* g) { __builtin_longjmp(g->jump, 1); }

#if !(defined(_M_X64) || defined(__x86_64__))
// The head of the thread's SEH chain (the first word of its TIB, at fs:0).
void* seh_head() {
  void* head;
  __asm__ volatile("movl %%fs:0, %0" : "=r"(head));
  return head;
}
void set_seh_head(void* head) { __asm__ volatile("movl %0, %%fs:0" : : "r"(head) : "memory"); }
#endif

bool containable(DWORD code) {
  switch (code) {
    case EXCEPTION_ACCESS_VIOLATION:
    case EXCEPTION_IN_PAGE_ERROR:
    case EXCEPTION_ILLEGAL_INSTRUCTION:
    case EXCEPTION_PRIV_INSTRUCTION:
    case EXCEPTION_INT_DIVIDE_BY_ZERO:
    case EXCEPTION_INT_OVERFLOW:
    case EXCEPTION_ARRAY_BOUNDS_EXCEEDED:
      return true;
    default:
      return false;
  }
}

LONG CALLBACK on_vectored(EXCEPTION_POINTERS* info) {
  if (!info || !info->ExceptionRecord || !info->ContextRecord || !containable(info->ExceptionRecord->ExceptionCode))
    return EXCEPTION_CONTINUE_SEARCH;
  Guard* g = current_guard();
  if (!g || g->spent) return EXCEPTION_CONTINUE_SEARCH;
  SysFault f;
  fill(f, info);
  if (!covered(f.ip, g->moduleBase)) return EXCEPTION_CONTINUE_SEARCH;
  *g->out = f;
  // Once per call path: a fault while recovering, or a second one in the
  // calls around this one, goes to the report.
  set_guard(g->outer);
  for (Guard* o = g->outer; o; o = o->outer) o->spent = true;
  auto* top = reinterpret_cast<std::uintptr_t*>(g->resumeStack + sizeof g->resumeStack);
  CONTEXT* c = info->ContextRecord;
#if defined(_M_X64) || defined(__x86_64__)
  top[-1] = 0;  // resume's return address: it never returns
  c->Rsp = reinterpret_cast<DWORD64>(top - 1);
  c->Rcx = reinterpret_cast<DWORD64>(g);
  c->Rip = reinterpret_cast<DWORD64>(&resume);
#else
  top[-1] = reinterpret_cast<std::uintptr_t>(g);  // resume's argument
  top[-2] = 0;                                    // and its return address
  c->Esp = static_cast<DWORD>(reinterpret_cast<std::uintptr_t>(top - 2));
  c->Eip = static_cast<DWORD>(reinterpret_cast<std::uintptr_t>(&resume));
#endif
  return EXCEPTION_CONTINUE_EXECUTION;
}

void install_vectored() {
  static const bool installed = [] {
    g_guardSlot.store(TlsAlloc());
    return AddVectoredExceptionHandler(1, on_vectored) != nullptr;
  }();
  (void)installed;
}

}  // namespace

bool sys_guarded_call(void (*fn)(void*), void* arg, std::uintptr_t module_base, SysFault* fault) {
  install_vectored();
  Guard guard;
  guard.moduleBase = module_base;
  guard.out = fault;
  guard.outer = current_guard();
  guard.spent = false;
#if !(defined(_M_X64) || defined(__x86_64__))
  guard.sehHead = seh_head();
#endif
  if (__builtin_setjmp(guard.jump)) {
    // Back from a fault: the handler has filled *fault and unlinked this point.
#if !(defined(_M_X64) || defined(__x86_64__))
    set_seh_head(guard.sehHead);
#endif
    return false;
  }
  set_guard(&guard);
  fn(arg);
  set_guard(guard.outer);
  return true;
}

SysFaultFile sys_fault_stderr() { return reinterpret_cast<SysFaultFile>(GetStdHandle(STD_ERROR_HANDLE)); }

void sys_fault_write(SysFaultFile f, const char* data, std::size_t len) {
  const HANDLE h = reinterpret_cast<HANDLE>(f);
  while (len > 0) {
    DWORD wrote = 0;
    if (!WriteFile(h, data, static_cast<DWORD>(len), &wrote, nullptr) || wrote == 0) return;
    data += wrote;
    len -= wrote;
  }
}

void sys_fault_close(SysFaultFile f) {
  if (f != -1 && f != sys_fault_stderr()) {
    FlushFileBuffers(reinterpret_cast<HANDLE>(f));
    CloseHandle(reinterpret_cast<HANDLE>(f));
  }
}
