// Calls into foreign code keep the caller's stack whole even when the callee
// removes more or fewer argument bytes than it was given, as plugin entry
// points declared with the wrong argument count do on 32-bit x86.
#include <gtest/gtest.h>

#include <cstdint>

#include "sys/foreign_call.h"

namespace {

#if defined(__i386__)
// Callees written in machine terms: each returns its first argument and
// removes 0, 4 or 12 bytes of arguments on return (stdcall with none, one or
// three arguments).
extern "C" std::uintptr_t foreign_removes_0() __asm__("hx_test_foreign_removes_0");
extern "C" std::uintptr_t foreign_removes_4() __asm__("hx_test_foreign_removes_4");
extern "C" std::uintptr_t foreign_removes_12() __asm__("hx_test_foreign_removes_12");
__asm__(
    ".text\n"
    ".globl hx_test_foreign_removes_0\n"
    "hx_test_foreign_removes_0:\n\t"
    "movl 4(%esp), %eax\n\t"
    "ret\n"
    ".globl hx_test_foreign_removes_4\n"
    "hx_test_foreign_removes_4:\n\t"
    "movl 4(%esp), %eax\n\t"
    "ret $4\n"
    ".globl hx_test_foreign_removes_12\n"
    "hx_test_foreign_removes_12:\n\t"
    "movl 4(%esp), %eax\n\t"
    "ret $12\n");
const void* const kRemoves0 = reinterpret_cast<const void*>(&foreign_removes_0);
const void* const kRemoves4 = reinterpret_cast<const void*>(&foreign_removes_4);
const void* const kRemoves12 = reinterpret_cast<const void*>(&foreign_removes_12);
#else
// Elsewhere the caller removes the arguments: any count is harmless.
std::uintptr_t first_argument(std::uintptr_t a, std::uintptr_t, std::uintptr_t, std::uintptr_t) { return a; }
const void* const kRemoves0 = reinterpret_cast<const void*>(&first_argument);
const void* const kRemoves4 = kRemoves0;
const void* const kRemoves12 = kRemoves0;
#endif

TEST(ForeignCall, ACalleeThatRemovesTheWrongArgumentBytesLeavesTheCallerWhole) {
  const struct {
    const char* what;
    const void* fn;
    int words;
  } cases[] = {{"removes all four bytes it was given", kRemoves4, 1},
               {"removes twelve where it was given four", kRemoves12, 1},
               {"removes none of the four", kRemoves0, 1},
               {"removes four of the eight", kRemoves4, 2},
               {"removes twelve where it was given none", kRemoves12, 0}};
  volatile std::uint32_t canary = 0xC0FFEE11u;
  const std::uintptr_t args[SYS_FOREIGN_ARGS_MAX] = {4242, 7, 8, 9};
  for (int round = 0; round < 50; ++round) {
    for (const auto& c : cases) {
      SCOPED_TRACE(c.what);
      const std::uintptr_t r = sys_call_foreign(c.fn, args, c.words);
      if (c.words > 0) {
        EXPECT_EQ(r, 4242u);
      }
    }
  }
  EXPECT_EQ(canary, 0xC0FFEE11u);
}

}  // namespace
