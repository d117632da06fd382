#include "sys/foreign_call.h"

// The MMX and SSE registers, where the compiler may keep values in them
// (a build that does not use them has nothing there to lose).
#if defined(__MMX__)
#define HX_MMX_CLOBBERS , "mm0", "mm1", "mm2", "mm3", "mm4", "mm5", "mm6", "mm7"
#else
#define HX_MMX_CLOBBERS
#endif
#if defined(__SSE__)
#define HX_SSE_CLOBBERS , "xmm0", "xmm1", "xmm2", "xmm3", "xmm4", "xmm5", "xmm6", "xmm7"
#else
#define HX_SSE_CLOBBERS
#endif

namespace {

std::uintptr_t call_foreign(const void* fn, const std::uintptr_t* args, int words) {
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
      // A callee declared to return an integer that returns a float leaves
      // it on the x87 stack, where the host never pops it: eight such calls
      // fill the stack, and from then on every x87 load the host makes
      // gives NaN. The stack is left empty, as the host's code expects.
      "emms\n\t"
      : "=a"(result), "+c"(n), "+d"(from)
      : "D"(fn)
      // What a foreign callee may change: the registers every x86
      // convention lets it (eax, ecx, edx above), the x87 and MMX registers
      // and the SSE registers.
      : "esi", "memory", "cc", "st", "st(1)", "st(2)", "st(3)", "st(4)", "st(5)", "st(6)",
        "st(7)" HX_MMX_CLOBBERS HX_SSE_CLOBBERS);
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

}  // namespace

#if defined(__i386__) || defined(__x86_64__)
SysFpModes::SysFpModes() {
  __asm__ volatile("fnstcw %0" : "=m"(x87_));
  __asm__ volatile("stmxcsr %0" : "=m"(sse_));
}

void SysFpModes::restore() const {
#if defined(__i386__)
  __asm__ volatile("emms"
                   :
                   :
                   : "st", "st(1)", "st(2)", "st(3)", "st(4)", "st(5)", "st(6)", "st(7)");  // the x87 stack empty
#endif
  std::uint16_t x87_now;
  std::uint32_t sse_now;
  __asm__ volatile("fnstcw %0" : "=m"(x87_now));
  __asm__ volatile("stmxcsr %0" : "=m"(sse_now));
  if (x87_now != x87_) __asm__ volatile("fnclex\n\tfldcw %0" : : "m"(x87_));
  // The exception flags (the low six bits) are the callee's business.
  if ((sse_now & ~0x3Fu) != (sse_ & ~0x3Fu)) __asm__ volatile("ldmxcsr %0" : : "m"(sse_));
}
#else
SysFpModes::SysFpModes() {}
void SysFpModes::restore() const {}
#endif

std::uintptr_t sys_call_foreign(const void* fn, const std::uintptr_t* args, int words) {
  if (words < 0) words = 0;
  if (words > SYS_FOREIGN_ARGS_MAX) words = SYS_FOREIGN_ARGS_MAX;
  const SysFpModes modes;
  const std::uintptr_t result = call_foreign(fn, args, words);
  modes.restore();
  return result;
}
