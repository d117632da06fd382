// Debugging traps in plugin code are stepped over: the plugin's function
// goes on after its breakpoint or single step and returns normally.
#include <gtest/gtest.h>

#include <string>

#include "plugin/plugin_internal.h"
#include "support/plugin_dir.h"

namespace {

class Traps : public PluginDirTest {};

TEST_F(Traps, BreakpointsAndSingleStepsInAPluginAreSteppedOver) {
  hx_trap_install();
  HxPlugin* p = load("tp_trap");
  ASSERT_NE(p, nullptr);
  auto trap = reinterpret_cast<int (*)(int)>(sys_dl_sym(p->module.load(), "tp_trap"));
  ASSERT_NE(trap, nullptr);
  const struct {
    int kind;
    const char* name;
  } cases[] = {{0, "int3"}, {1, "int 3 (CD 03)"}, {2, "single step"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::uint64_t before = hx_trap_stepped();
    EXPECT_EQ(trap(c.kind), 100 + c.kind);
    if (c.kind == 2 && hx_trap_stepped() == before && std::string(HX_TEST_EMULATOR).find("qemu") != std::string::npos) {
      std::printf("the emulator raises no single-step trap\n");
      continue;
    }
    EXPECT_EQ(hx_trap_stepped(), before + 1);
  }
}

}  // namespace
