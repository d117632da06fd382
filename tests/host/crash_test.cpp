// The crash report's text from a fault record: the register block, the
// access line, the recent API calls and the stack words with their modules.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "foundation/log.h"
#include "foundation/util.h"
#include "host/crash.h"
#include "sys/fault.h"

namespace {

std::string format(const SysFault& f) {
  char buf[16384];
  return std::string(buf, hx_crash_format(f, buf, sizeof buf));
}

TEST(CrashReport, WithoutAContextOnlyTheCodeIsWritten) {
  SysFault f;
  f.code = 0xC0000094;
  EXPECT_EQ(format(f), "EXCEPTION 0xC0000094 (无上下文)\n");
}

TEST(CrashReport, RegistersAccessLineAndStackWords) {
  // A stack of our own: a small integer, an address in this program, and
  // then the end of readable memory is far away, so all 24 words are read.
  std::uintptr_t stack[32] = {};
  stack[0] = 7;
  stack[1] = reinterpret_cast<std::uintptr_t>(&format);
  SysFault f;
  f.code = 0xC0000005;
  f.hasContext = true;
  const char* names[] = {"EIP", "ESP", "EBP", "EAX", "EBX", "ECX", "EDX", "ESI", "EDI", "EFL"};
  for (const char* n : names) {
    f.regNames[f.regCount] = n;
    f.regs[f.regCount] = static_cast<std::uintptr_t>(0x1000 + f.regCount);
    ++f.regCount;
  }
  f.hasAddr = true;
  f.addr = 0x10;
  f.sp = reinterpret_cast<std::uintptr_t>(stack);
  const std::string text = format(f);
  const std::string w = sizeof(void*) == 8 ? "00000000" : "";
  EXPECT_EQ(text.rfind("EXCEPTION 0xC0000005\nEIP=0x" + w + "00001000  ESP=0x" + w + "00001001  EBP=0x" + w +
                           "00001002\nEAX=0x" + w + "00001003",
                       0),
            0u)
      << text;
  EXPECT_NE(text.find("\nESI=0x" + w + "00001007  EDI=0x" + w + "00001008  EFL=0x" + w + "00001009\n"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("\naccess addr=0x00000010\nrecent API calls: "), std::string::npos) << text;
  EXPECT_NE(text.find("\n  [ 0] 0x00000007  ?+0x0 (无模块)\n"), std::string::npos) << text;
  const std::size_t line1 = text.find("\n  [ 1] 0x");
  ASSERT_NE(line1, std::string::npos) << text;
  const std::string program = text.substr(line1, text.find('\n', line1 + 1) - line1);
  EXPECT_NE(program.find("host_tests"), std::string::npos) << "the test program's own file: " << program;
  EXPECT_NE(text.find("\n  [23] 0x"), std::string::npos) << text;
}

}  // namespace

namespace {

// What the user sees of a fault contained in a plugin call.
TEST(CrashReport, AContainedPluginFaultIsLoggedAndAppended) {
  hx_log_init(100);
  SysFault f;
  f.code = 0xC0000005;
  f.hasContext = true;
  f.ip = reinterpret_cast<std::uintptr_t>(&format);
  f.hasAddr = true;
  f.addr = 0;
  hx_crash_plugin_fault("demo", f);
  hx_log_entry e{};
  ASSERT_TRUE(hx_log_at(0, &e));
  const std::string line = e.text;
  EXPECT_EQ(line.rfind("插件代码崩溃（访问违规 0xC0000005，访问地址 0x00000000，位置 host_tests", 0), 0u) << line;
  EXPECT_NE(line.find("已停用该插件，框架与其他插件照常运行；最近的 API 调用："), std::string::npos) << line;
  EXPECT_EQ(e.level, HX_LOG_ERROR);
  EXPECT_STREQ(e.source, "demo");
  EXPECT_NE(hx_read_file("crash.txt")
                .value_or("")
                .find("== 插件「demo」崩溃，已停用（框架继续运行）\nEXCEPTION 0xC0000005\n"),
            std::string::npos);
  hx_log_shutdown();
}

}  // namespace
