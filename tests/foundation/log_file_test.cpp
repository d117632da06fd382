// The log on disk: what reaches the files, when a new file begins, what is
// deleted, and what a folder that cannot be written costs.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "foundation/log.h"
#include "foundation/log_file.h"
#include "foundation/util.h"
#include "support/temp_dir.h"
#include "sys/files.h"

namespace {

std::int64_t g_clock = 0;
std::int64_t test_clock() { return g_clock; }

class LogFile : public ::testing::Test {
 protected:
  void SetUp() override {
    hx_log_init(1000);
    g_clock = 1765584000;  // 2025-12-13 00:00:00 UTC; names follow local dates
    hx_log_set_clock(test_clock);
    hx_logfile_set_limits_bytes(0, 0);
  }
  void TearDown() override {
    hx_logfile_stop();
    hx_logfile_set_limits_bytes(0, 0);
    hx_log_set_clock(nullptr);
    sys_files_inject_failures(0, 0);
    hx_log_shutdown();
  }

  std::string logs() const { return dir / "logs"; }
  static std::string day(std::int64_t t) { return hx_fmt_time(t).substr(0, 10); }
  std::string path(const std::string& name) const { return logs() + SYS_PATH_SEP + name; }
  std::string file(const std::string& name) const { return hx_read_file(path(name)).value_or("<missing>"); }
  std::vector<std::string> names() const {
    std::vector<std::string> out;
    for (const SysDirEntry& e : sys_list_dir(logs())) {
      if (e.name != "日志文件顺序.txt") out.push_back(e.name);  // the writer's own index
    }
    std::sort(out.begin(), out.end());
    return out;
  }
  void start(HxLogFileSettings s = {}) { ASSERT_TRUE(hx_logfile_start(logs(), s)); }
  static void flush() { ASSERT_TRUE(hx_logfile_flush(10000)); }
  static int logged(const std::string& text) {
    int n = 0;
    hx_log_entry e;
    for (int i = 0; hx_log_at(i, &e); ++i) n += std::string(e.text).find(text) != std::string::npos;
    return n;
  }

  TempDir dir;
};

TEST_F(LogFile, EveryEntryReachesTheDaysFileInTheConsolesFormat) {
  hx_log(HX_LOG_SYSTEM, "框架", "系统(↓)", "before the writer");  // held in memory, written first
  start();
  hx_log(HX_LOG_GROUP, "10001", "群聊(↓)", "大家好");
  hx_log_set_switch(HX_LOG_DEBUG, 0);
  hx_log(HX_LOG_DEBUG, nullptr, nullptr, "switched off: neither in memory nor on disk");
  flush();
  const std::string stamp = hx_fmt_time(g_clock);
  EXPECT_EQ(names(), std::vector<std::string>{day(g_clock) + ".log"});
  EXPECT_EQ(file(day(g_clock) + ".log"),
            "[" + stamp + "] [框架] [系统(↓)] before the writer\n[" + stamp + "] [10001] [群聊(↓)] 大家好\n");
  hx_logfile_stop();
  hx_log(HX_LOG_SYSTEM, nullptr, nullptr, "after the stop: memory only");
  EXPECT_EQ(file(day(g_clock) + ".log").find("after the stop"), std::string::npos);
}

TEST_F(LogFile, ANewFileBeginsAtTheSizeCapAndAtMidnight) {
  hx_logfile_set_limits_bytes(1000, 1 << 20);
  start();
  const std::string text(70, 'x');  // about 110 bytes a line with the stamp and names
  for (int i = 0; i < 20; ++i) hx_logf(HX_LOG_SYSTEM, "框架", "系统", "%02d %s", i, text.c_str());
  flush();
  const std::string today = day(g_clock);
  EXPECT_EQ(names(), (std::vector<std::string>{today + "-2.log", today + "-3.log", today + ".log"}));
  std::string all;
  for (const std::string& name : {today + ".log", today + "-2.log", today + "-3.log"}) {
    const std::string body = file(name);
    EXPECT_LE(body.size(), 1000u) << name;
    all += body;
  }
  auto mark = [](int i) { return std::string("[系统] ") + (i < 10 ? "0" : "") + std::to_string(i) + " "; };
  for (int i = 0; i < 20; ++i) {
    ASSERT_NE(all.find(mark(i)), std::string::npos) << i;
    if (i > 0) {
      EXPECT_LT(all.find(mark(i - 1)), all.find(mark(i))) << "in order";
    }
  }

  // The next local day starts its own file.
  g_clock += 86400;
  hx_log(HX_LOG_SYSTEM, nullptr, nullptr, "tomorrow");
  flush();
  EXPECT_NE(file(day(g_clock) + ".log").find("tomorrow"), std::string::npos);
  EXPECT_EQ(hx_logfile_current(), path(day(g_clock) + ".log"));
}

TEST_F(LogFile, OldFilesGoAtStartAndTheOldestWhileTheFolderIsOverItsCap) {
  ASSERT_TRUE(sys_make_dir(logs()));
  auto put = [&](const std::string& name, std::size_t bytes) {
    ASSERT_TRUE(sys_write_new_file(path(name), std::string(bytes, 'o')));
  };
  const std::string old = day(g_clock - 20 * 86400), recent2 = day(g_clock - 2 * 86400), recent1 = day(g_clock - 86400),
                    today = day(g_clock);
  put(old + ".log", 10);
  put(old + "-2.log", 10);
  put(recent2 + ".log", 600);
  put(recent1 + ".log", 600);
  put("notes.txt", 10);       // not a log file: never touched
  put(today + "-x.log", 10);  // nor this
  hx_logfile_set_limits_bytes(1 << 20, 1100);
  HxLogFileSettings s;
  s.keepDays = 14;
  start(s);
  hx_log(HX_LOG_SYSTEM, nullptr, nullptr, "today");
  flush();
  // 20 days old: past the retention; 600 + 600 > 1100: the older of the two goes.
  EXPECT_EQ(names(), (std::vector<std::string>{recent1 + ".log", today + "-x.log", today + ".log", "notes.txt"}));
}

// The clock jumps forward a month while the host runs: the files are not
// all past the retention, only the clock is wrong. One line says so, and
// nothing goes but what the size cap requires.
TEST_F(LogFile, AClockThatJumpsForwardDeletesNothingByDate) {
  ASSERT_TRUE(sys_make_dir(logs()));
  const std::string d2 = day(g_clock - 2 * 86400), d1 = day(g_clock - 86400), today = day(g_clock);
  ASSERT_TRUE(sys_write_new_file(path(d2 + ".log"), "two days ago\n"));
  ASSERT_TRUE(sys_write_new_file(path(d1 + ".log"), "yesterday\n"));
  start();
  hx_log(HX_LOG_SYSTEM, nullptr, nullptr, "today");
  flush();
  g_clock += 30 * 86400;
  hx_log(HX_LOG_SYSTEM, nullptr, nullptr, "a month later, says the clock");  // a new file: the clean-up runs
  flush();
  flush();
  const std::string later = day(g_clock);
  EXPECT_EQ(names(), (std::vector<std::string>{d2 + ".log", d1 + ".log", today + ".log", later + ".log"}));
  EXPECT_EQ(logged("系统时钟看起来不对（时钟在运行中向前跳了一天以上）"), 1);
}

// The clock goes back ten days: what the host writes then is dated before
// the files written earlier. The size cap deletes the files begun first,
// not the ones whose names look oldest.
TEST_F(LogFile, AfterTheClockWentBackTheCapDeletesTheFilesBegunFirst) {
  const std::string a = day(g_clock);
  start();
  hx_log(HX_LOG_SYSTEM, nullptr, nullptr, std::string(400, 'a').c_str());
  flush();
  hx_logfile_stop();
  g_clock -= 10 * 86400;
  const std::string c1 = day(g_clock), c2 = day(g_clock + 86400);
  hx_logfile_set_limits_bytes(1 << 20, 1300);  // room for three files of about 450 bytes
  start();
  hx_log(HX_LOG_SYSTEM, nullptr, nullptr, std::string(400, 'c').c_str());
  flush();
  g_clock += 86400;
  hx_log(HX_LOG_SYSTEM, nullptr, nullptr, std::string(400, 'd').c_str());
  flush();
  flush();
  EXPECT_EQ(names(), (std::vector<std::string>{c1 + ".log", c2 + ".log"})) << "the file begun first goes: " << a;
  EXPECT_EQ(logged("系统时钟看起来不对（日志文件 " + a + " 的日期晚于今天 " + c1 + "）"), 1);
}

TEST_F(LogFile, AFolderThatCannotBeWrittenCostsOneLineAndNoEntry) {
  // A file where the folder should be.
  ASSERT_TRUE(sys_write_new_file(logs(), "in the way"));
  start();
  for (int i = 0; i < 50; ++i) hx_logf(HX_LOG_SYSTEM, nullptr, nullptr, "line %d", i);
  flush();
  flush();  // the error line itself was queued by the first batch
  EXPECT_EQ(logged("日志文件无法写入"), 1);
  EXPECT_EQ(logged("line "), 50) << "the in-memory log keeps every entry";
}

TEST_F(LogFile, AFailedWriteIsTriedAgainLaterAndSaysWhatWasLost) {
  start();
  hx_log(HX_LOG_SYSTEM, nullptr, nullptr, "first");
  flush();
  sys_files_inject_failures(1, 0);  // a full disk, once
  hx_log(HX_LOG_SYSTEM, nullptr, nullptr, "second");
  flush();
  hx_log(HX_LOG_SYSTEM, nullptr, nullptr, "third");  // within the wait: not tried
  flush();
  EXPECT_EQ(logged("日志文件无法写入"), 1);
  g_clock += 31;
  hx_log(HX_LOG_SYSTEM, nullptr, nullptr, "fourth");
  flush();
  flush();
  EXPECT_EQ(logged("日志文件恢复写入"), 1);
  const std::string body = file(day(g_clock) + ".log");
  EXPECT_NE(body.find("first"), std::string::npos);
  EXPECT_NE(body.find("fourth"), std::string::npos);
  EXPECT_NE(body.find("日志文件恢复写入"), std::string::npos);
}

TEST_F(LogFile, ADiskThatStaysFullIsRecoveredOnlyByAWriteAndWhatWasLostIsCounted) {
  start();
  hx_log(HX_LOG_SYSTEM, nullptr, nullptr, "first");
  flush();
  sys_files_inject_failures(1000, 0);                 // full, and it stays full
  hx_log(HX_LOG_SYSTEM, nullptr, nullptr, "second");  // its batch fails
  flush();
  flush();  // the failure's own line, within the wait: not tried
  for (int round = 0; round < 3; ++round) {
    g_clock += 31;  // the file opens again, its write fails again
    hx_logf(HX_LOG_SYSTEM, nullptr, nullptr, "still full %d", round);
    flush();
  }
  EXPECT_EQ(logged("日志文件恢复写入"), 0) << "told of a recovery that did not happen";
  EXPECT_EQ(logged("日志文件无法写入"), 1);
  sys_files_inject_failures(0, 0);
  g_clock += 31;
  hx_log(HX_LOG_SYSTEM, nullptr, nullptr, "room again");
  flush();
  flush();
  EXPECT_EQ(logged("日志文件恢复写入"), 1);
  // second, the failure's line, and the three rounds.
  EXPECT_EQ(logged("（其间 5 条日志未写入文件）"), 1);
  const std::string body = file(day(g_clock) + ".log");
  EXPECT_NE(body.find("room again"), std::string::npos);
  EXPECT_EQ(body.find("still full"), std::string::npos);
}

TEST_F(LogFile, SwitchedOffWritesNothing) {
  HxLogFileSettings s;
  s.on = false;
  EXPECT_FALSE(hx_logfile_start(logs(), s));
  hx_log(HX_LOG_SYSTEM, nullptr, nullptr, "memory only");
  EXPECT_FALSE(sys_dir_exists(logs()));
}

TEST(LogRecent, TheNewestLinesOldestFirstWrittenByHand) {
  hx_log_init(1000);
  g_clock = 1765584000 + 3 * 3600 + 4 * 60 + 5;  // 2025-12-13 03:04:05 UTC
  hx_log_set_clock(test_clock);
  for (int i = 0; i < 250; ++i) hx_logf(HX_LOG_SYSTEM, "框架", "系统", "entry %d", i);
  hx_log_set_clock(nullptr);
  static char buf[300 * 1200];
  const std::size_t n = hx_log_recent_into(buf, sizeof buf, 200, 8 * 3600);  // shown at UTC+8
  const std::string text(buf, n);
  EXPECT_EQ(text.rfind("[2025-12-13 11:04:05] [框架] [系统] entry 50\n", 0), 0u) << text.substr(0, 80);
  EXPECT_NE(text.find("entry 249\n"), std::string::npos);
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 200);
  char small[40];
  EXPECT_EQ(hx_log_recent_into(small, sizeof small, 200, 0), sizeof small - 1) << "cut, still terminated";
  EXPECT_EQ(small[sizeof small - 1], '\0');
  hx_log_shutdown();
}

}  // namespace
