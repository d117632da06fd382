#include "sys/foreign_call.h"

std::uintptr_t sys_call_foreign(const void* fn, const std::uintptr_t* args, int words) {
  if (words < 0) words = 0;
  if (words > SYS_FOREIGN_ARGS_MAX) words = SYS_FOREIGN_ARGS_MAX;
#if defined(__i386__)
  // The arguments are pushed last first onto a stack aligned to 16 bytes at
  // the call (what the i386 System V ABI asks and Windows code tolerates);
  // esi keeps the stack pointer across the call, as every x86 convention
  // obliges the callee to preserve esi.
  std::uintptr_t result;
  int n = words;
  const std::uintptr_t* from = args;
  __asm__ volatile(
      "movl %%esp, %%esi\n\t"
      "leal (,%%ecx,4), %%eax\n\t"
      "subl %%eax, %%esp\n\t"
      "andl $-16, %%esp\n\t"
      "addl %%eax, %%esp\n"
      "1:\n\t"
      "testl %%ecx, %%ecx\n\t"
      "jz 2f\n\t"
      "decl %%ecx\n\t"
      "pushl (%%edx,%%ecx,4)\n\t"
      "jmp 1b\n"
      "2:\n\t"
      "call *%%edi\n\t"
      "movl %%esi, %%esp\n\t"
      : "=a"(result), "+c"(n), "+d"(from)
      : "D"(fn)
      : "esi", "memory", "cc");
  return result;
#else
  // Every argument travels in a register of its own, and the caller removes
  // whatever went on the stack: a wrong count cannot unbalance it here.
  using A = std::uintptr_t;
  switch (words) {
    case 0:
      return reinterpret_cast<A (*)()>(const_cast<void*>(fn))();
    case 1:
      return reinterpret_cast<A (*)(A)>(const_cast<void*>(fn))(args[0]);
    case 2:
      return reinterpret_cast<A (*)(A, A)>(const_cast<void*>(fn))(args[0], args[1]);
    case 3:
      return reinterpret_cast<A (*)(A, A, A)>(const_cast<void*>(fn))(args[0], args[1], args[2]);
    default:
      return reinterpret_cast<A (*)(A, A, A, A)>(const_cast<void*>(fn))(args[0], args[1], args[2], args[3]);
  }
#endif
}
