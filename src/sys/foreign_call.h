// Calls into foreign code (plugins' entry points) that keep the caller's
// stack whole whatever the callee does with it.
//
// Plugins declare their entry points with a wrong argument count more often
// than one would think (E-language plugins above all): a 32-bit stdcall
// function that takes one argument where it is given none removes four bytes
// of the caller's stack on return, one that takes none leaves four behind.
// Either way the caller's frame is off from that instruction on. These calls
// put the stack pointer back from a copy kept in a register the callee must
// preserve, so only the callee's own view of its arguments is wrong.
// Thread-safe; no allocation.
#pragma once

#include <cstdint>

// At most this many argument words.
inline constexpr int SYS_FOREIGN_ARGS_MAX = 4;

// The floating-point modes every convention asks a callee to leave as it
// found them: the x87 control word (precision, rounding, exception masks)
// and the SSE control and status register. Plugins are known to return with
// the x87 set to another precision (E-language's run-time does so); the
// host's arithmetic would then round differently, or fault on an exception
// the plugin unmasked. Read when made; restore() puts back what changed
// (the SSE exception flags aside). Nothing on other processors.
class SysFpModes {
 public:
  SysFpModes();
  void restore() const;

 private:
  std::uint16_t x87_ = 0;
  std::uint32_t sse_ = 0;
};

// Calls `fn` as a stdcall function (the platform's C convention where stdcall
// does not exist) with `words` pointer-sized arguments from `args` (the
// first is the first parameter) and returns what it left in the result
// register, as a pointer-sized value: narrow it to the callee's result type.
// The floating-point modes are put back as they were (SysFpModes), and on
// 32-bit x86 the x87 register stack is left empty.
std::uintptr_t sys_call_foreign(const void* fn, const std::uintptr_t* args, int words);
