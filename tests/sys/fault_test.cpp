// Recovery points around calls into foreign code: a fault there ends only
// that call and the thread goes on; a fault in code the point does not
// cover, or a second one on a path that already recovered one, ends the
// process.
#include <gtest/gtest.h>

#include <cstdint>

#include "sys/fault.h"

namespace {

using Jump = void (*)();
volatile int* volatile g_nowhere;

void jump_nowhere(void*) { reinterpret_cast<Jump>(static_cast<std::uintptr_t>(16))(); }
void write_null(void*) { g_nowhere[4] = 1; }  // a field of a null record
void nothing(void* ran) { *static_cast<bool*>(ran) = true; }

// The module of this test program: its own code stands in for a plugin's.
std::uintptr_t own_base() {
  char name[8];
  std::uintptr_t base = 0;
  sys_module_at(reinterpret_cast<std::uintptr_t>(&own_base), name, sizeof name, &base);
  return base;
}

TEST(GuardedCall, AFaultInCoveredCodeEndsOnlyTheCall) {
  const struct {
    const char* what;
    void (*fn)(void*);
    std::uintptr_t base;
  } cases[] = {{"a jump into nowhere", jump_nowhere, 1},
               {"a null write in the covered module", write_null, own_base()}};
  for (int round = 0; round < 2; ++round) {  // the thread recovers again: nothing stays blocked
    for (const auto& c : cases) {
      SCOPED_TRACE(c.what);
      SysFault f;
      EXPECT_FALSE(sys_guarded_call(c.fn, nullptr, c.base, &f));
      EXPECT_EQ(f.code, 0xC0000005u);
      EXPECT_TRUE(f.hasContext);
      EXPECT_TRUE(c.fn != jump_nowhere || f.ip == 16u) << f.ip;
      EXPECT_TRUE(c.fn != write_null || (f.hasAddr && f.addr == 4 * sizeof(int)));
    }
  }
  bool ran = false;
  SysFault f;
  EXPECT_TRUE(sys_guarded_call(nothing, &ran, own_base(), &f));
  EXPECT_TRUE(ran);
}

#if defined(_WIN32) && defined(__i386__)
// The head of this thread's chain of SEH frames (the first word of its
// thread information block).
void* seh_head() {
  void* head;
  __asm__ volatile("movl %%fs:0, %0" : "=r"(head));
  return head;
}

extern "C" int __cdecl pass_on(void*, void*, void*, void*) { return 1; }  // ExceptionContinueSearch

// Registers an SEH frame of its own, as code built with structured exception
// handling does (E-language plugins, MSVC's __try), and faults inside it: the
// frame is abandoned with the call and must leave the chain with it.
void fault_inside_own_frame(void*) {
  __asm__ volatile(
      "pushl %0\n\t"
      "pushl %%fs:0\n\t"
      "movl %%esp, %%fs:0\n\t"
      "xorl %%eax, %%eax\n\t"
      "movl %%eax, 16(%%eax)\n\t"
      :
      : "r"(pass_on)
      : "eax", "memory");
}

// After a recovered fault the thread's SEH chain is what it was before the
// call, and the next faults — on the same call path again, in other code —
// are recovered too: a stale head would send them to a dead frame.
TEST(GuardedCall, TheSehChainIsWhatItWasAfterEachRecoveredFault) {
  void* const before = seh_head();
  const struct {
    const char* what;
    void (*fn)(void*);
    std::uintptr_t base;
  } calls[] = {{"a fault inside a frame of its own", fault_inside_own_frame, own_base()},
               {"the same path again", fault_inside_own_frame, own_base()},
               {"a jump into nowhere", jump_nowhere, 1},
               {"a null write", write_null, own_base()},
               {"a frame of its own once more", fault_inside_own_frame, own_base()}};
  for (const auto& c : calls) {
    SCOPED_TRACE(c.what);
    SysFault f;
    EXPECT_FALSE(sys_guarded_call(c.fn, nullptr, c.base, &f));
    EXPECT_EQ(f.code, 0xC0000005u);
    EXPECT_EQ(seh_head(), before);
  }
}
#endif

#if GTEST_HAS_DEATH_TEST
void twice_on_one_path(void*) {
  SysFault inner;
  if (sys_guarded_call(jump_nowhere, nullptr, 1, &inner)) return;
  jump_nowhere(nullptr);  // the point around this call has been spent
}

TEST(GuardedCallDeathTest, FaultsThePointDoesNotCoverEndTheProcess) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  SysFault f;
  EXPECT_DEATH(sys_guarded_call(write_null, nullptr, 1, &f), "") << "a fault in code of another module";
  EXPECT_DEATH(sys_guarded_call(twice_on_one_path, nullptr, 1, &f), "") << "a second fault on one path";
  EXPECT_DEATH(write_null(nullptr), "") << "no point armed";
}
#endif

}  // namespace
