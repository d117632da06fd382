// The in-memory log store.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "foundation/log.h"

namespace {

// Each test gets a store of 1000 entries. TearDown clears the sink before shutdown, so a sink
// pointing at one test's stack object is never called by the next.
class LogStore : public ::testing::Test {
 protected:
  void SetUp() override { hx_log_init(1000); }
  void TearDown() override {
    hx_log_set_sink(nullptr, nullptr);
    hx_log_shutdown();
  }

  // Index 0 is the newest entry. A missing entry records a failure but still returns the zeroed
  // entry, so the caller's own checks go on running.
  static hx_log_entry at(int i) {
    hx_log_entry e{};
    EXPECT_TRUE(hx_log_at(i, &e)) << i;
    return e;
  }

  // Writes "0" to "n-1", so an entry's text tells which write it was.
  static void log_numbered(int n) {
    for (int i = 0; i < n; ++i) hx_logf(HX_LOG_SYSTEM, nullptr, nullptr, "%d", i);
  }
};

// Each case writes held+10 entries. The count settles at the clamped capacity: 10 and -1 become
// 50, a million becomes 100000. The total counts every write.
TEST_F(LogStore, CapacityIsClamped) {
  struct Case {
    int asked, held;
  } cases[] = {{10, 50}, {-1, 50}, {1000000, 100000}, {200, 200}};
  for (const auto& c : cases) {
    hx_log_init(c.asked);
    log_numbered(c.held + 10);
    EXPECT_EQ(hx_log_count(), c.held) << c.asked;
    EXPECT_EQ(hx_log_total(), static_cast<std::uint64_t>(c.held + 10)) << c.asked;
  }
}

// 1005 writes into 1000 slots drop the first five, so index 0 is "1004" and index 999 is "5".
TEST_F(LogStore, RingWrapsAndKeepsTheTotal) {
  log_numbered(1005);
  EXPECT_EQ(hx_log_count(), 1000);
  EXPECT_EQ(hx_log_total(), 1005u);
  EXPECT_STREQ(at(0).text, "1004");
  EXPECT_STREQ(at(999).text, "5");  // the sixth entry ever written
  hx_log_entry e;
  EXPECT_FALSE(hx_log_at(1000, &e));
  EXPECT_FALSE(hx_log_at(-1, &e));
  EXPECT_FALSE(hx_log_at(0, nullptr));
  // By number: what the ring still holds, oldest first.
  const struct {
    std::uint64_t seq;
    const char* text;
  } numbered[] = {{4, nullptr}, {5, "5"}, {1004, "1004"}, {1005, nullptr}};
  // Sequence numbers start at 0 like the texts. Number 4 was overwritten, 5 is the oldest kept,
  // 1004 is the newest and 1005 is not yet written.
  for (const auto& n : numbered) {
    EXPECT_EQ(hx_log_at_seq(n.seq, &e), n.text != nullptr) << n.seq;
    if (n.text) {
      EXPECT_STREQ(e.text, n.text) << n.seq;
    }
  }
}

// A resize keeps the newest min(held, new size) entries with all their fields. 150 writes into 100
// slots hold 50 to 149, and shrinking to 60 keeps 90 to 149.
TEST_F(LogStore, ResizingKeepsTheNewestEntriesWhole) {
  struct Case {
    int from, logged, to;
    int held;  // entries after the resize
    const char *newest, *oldest;
  } cases[] = {
      {100, 150, 60, 60, "149", "90"},    // smaller than what is held
      {100, 150, 200, 100, "149", "50"},  // larger: nothing is lost
      {100, 30, 60, 30, "29", "0"},       // the ring had not gone round
  };
  for (const auto& c : cases) {
    hx_log_init(c.from);
    for (int i = 0; i < c.logged; ++i) hx_log(HX_LOG_ERROR, "源", "标签", std::to_string(i).c_str());
    hx_log_resize(c.to);
    EXPECT_EQ(hx_log_count(), c.held) << c.from << "->" << c.to;
    EXPECT_EQ(hx_log_total(), static_cast<std::uint64_t>(c.logged));
    const hx_log_entry newest = at(0), oldest = at(c.held - 1);
    EXPECT_STREQ(newest.text, c.newest);
    EXPECT_STREQ(oldest.text, c.oldest);
    EXPECT_STREQ(oldest.source, "源");
    EXPECT_STREQ(oldest.tag, "标签");
    EXPECT_EQ(oldest.level, HX_LOG_ERROR);
    // Writing goes on where the kept entries end, and wraps in the new size.
    for (int i = 0; i < c.to; ++i) hx_log(HX_LOG_SYSTEM, nullptr, nullptr, ("after " + std::to_string(i)).c_str());
    EXPECT_EQ(hx_log_count(), c.to);
    EXPECT_STREQ(at(0).text, ("after " + std::to_string(c.to - 1)).c_str());
    EXPECT_STREQ(at(c.to - 1).text, "after 0");
  }
}

// Clear drops the entries but not the numbering. After three writes and a clear, the next write is
// number 3, and numbers 0 to 2 stay unreachable.
TEST_F(LogStore, ClearEmptiesButKeepsTheTotal) {
  log_numbered(3);
  hx_log_clear();
  EXPECT_EQ(hx_log_count(), 0);
  EXPECT_EQ(hx_log_total(), 3u);
  log_numbered(1);
  EXPECT_EQ(hx_log_count(), 1);
  EXPECT_EQ(hx_log_total(), 4u);
  hx_log_entry e;
  EXPECT_FALSE(hx_log_at_seq(2, &e)) << "cleared";
  EXPECT_TRUE(hx_log_at_seq(3, &e));
}

// With every switch off, SYSTEM and ERROR are still stored. Levels outside the valid range are
// dropped.
TEST_F(LogStore, LevelFilter) {
  for (int level = 0; level < HX_LOG_LEVELS; ++level) hx_log_set_switch(level, 0);
  struct Case {
    int level;
    bool stored;
  } cases[] = {{HX_LOG_SYSTEM, true}, {HX_LOG_ERROR, true}, {HX_LOG_GROUP, false},
               {HX_LOG_DEBUG, false}, {9, false},           {-1, false}};
  for (const auto& c : cases) {
    std::uint64_t before = hx_log_total();
    hx_log(c.level, nullptr, nullptr, "x");
    EXPECT_EQ(hx_log_total() - before, c.stored ? 1u : 0u) << c.level;
  }
  // A debug switch of 5 makes hx_dbg_on report 1, and the hx_dbgf entry carries the default debug
  // tag.
  hx_log_set_switch(HX_LOG_DEBUG, 5);
  EXPECT_EQ(hx_dbg_on(), 1);
  hx_dbgf("src", "debug %d", 1);
  EXPECT_STREQ(at(0).text, "debug 1");
  EXPECT_STREQ(at(0).tag, "调试");
}

// Levels 0 to 7 start on and debug starts off. Setting a bad level changes nothing, and reading
// one gives 0.
TEST_F(LogStore, SwitchesStartAsSpecifiedAndIgnoreBadLevels) {
  for (int level = 0; level < 8; ++level) EXPECT_EQ(hx_log_get_switch(level), 1) << level;
  EXPECT_EQ(hx_log_get_switch(HX_LOG_DEBUG), 0);
  EXPECT_EQ(hx_dbg_on(), 0);
  for (int bad : {-1, -1000, 9, 1 << 30}) {
    hx_log_set_switch(bad, 1);
    EXPECT_EQ(hx_log_get_switch(bad), 0) << bad;
  }
  EXPECT_EQ(hx_log_get_switch(HX_LOG_DEBUG), 0);
}

// A null source, tag or text falls back to the framework source, the level's default tag or an
// empty string. The time comes from hx_now within two seconds, and an unknown level gets the
// system tag.
TEST_F(LogStore, DefaultsForMissingFields) {
  hx_log(HX_LOG_PLUGIN, nullptr, nullptr, nullptr);
  hx_log_entry e = at(0);
  EXPECT_STREQ(e.source, "框架");
  EXPECT_STREQ(e.tag, "插件");
  EXPECT_STREQ(e.text, "");
  EXPECT_EQ(e.level, HX_LOG_PLUGIN);
  EXPECT_NEAR(static_cast<double>(e.time), static_cast<double>(hx_now()), 2.0);
  hx_log(HX_LOG_SYSTEM, "123456", "登录(↑)", "t");
  EXPECT_STREQ(at(0).source, "123456");
  EXPECT_STREQ(at(0).tag, "登录(↑)");
  EXPECT_STREQ(hx_log_default_tag(0), "系统");
  EXPECT_STREQ(hx_log_default_tag(42), "系统");
}

// ASCII text keeps 1023 bytes. With two-byte characters the cut falls to 1022, 62 and 30 bytes, so
// no character is split.
TEST_F(LogStore, LongFieldsAreCutAtCharacterBoundaries) {
  std::string ascii(2000, 'a');
  hx_log(HX_LOG_SYSTEM, nullptr, nullptr, ascii.c_str());
  EXPECT_EQ(std::string(at(0).text), ascii.substr(0, 1023));

  std::string accents;
  for (int i = 0; i < 600; ++i) accents += "é";  // 1200 bytes of two-byte characters
  hx_log(HX_LOG_SYSTEM, accents.c_str(), accents.c_str(), accents.c_str());
  hx_log_entry e = at(0);
  EXPECT_EQ(std::string(e.text), accents.substr(0, 1022));
  EXPECT_EQ(std::string(e.source), accents.substr(0, 62));
  EXPECT_EQ(std::string(e.tag), accents.substr(0, 30));

  hx_logf(HX_LOG_SYSTEM, nullptr, nullptr, "x%s", accents.c_str());  // odd offset
  std::string text = at(0).text;
  // "x" plus 511 two-byte characters make exactly 1023 bytes, so the odd start uses the full
  // limit.
  EXPECT_EQ(text.size(), 1023u);
  EXPECT_TRUE(is_valid_utf8(text));
}

// Records how many times the sink ran and the text of the last entry it saw.
struct SinkLog {
  std::atomic<int> calls{0};
  std::string last;
};

// Returns 77 so the test can see that hx_log hands back the sink's result.
int record_sink(const hx_log_entry* e, void* user) {
  auto* s = static_cast<SinkLog*>(user);
  ++s->calls;
  s->last = e->text;
  return 77;
}

// After shutdown the sink still receives entries and hx_log returns its 77, yet nothing is stored.
// A debug entry, off by default, reaches neither. A null function removes the sink even when user
// data is given, and hx_log then returns 0.
TEST_F(LogStore, SinkSeesEntriesEvenBeforeInit) {
  hx_log_shutdown();
  SinkLog sink;
  hx_log_set_sink(record_sink, &sink);
  EXPECT_EQ(hx_log(HX_LOG_SYSTEM, nullptr, nullptr, "early"), 77);
  EXPECT_EQ(sink.calls, 1);
  EXPECT_EQ(sink.last, "early");
  EXPECT_EQ(hx_log_count(), 0);
  EXPECT_EQ(hx_log(HX_LOG_DEBUG, nullptr, nullptr, "filtered"), 0);
  EXPECT_EQ(sink.calls, 1);
  hx_log_set_sink(nullptr, &sink);
  EXPECT_EQ(hx_log(HX_LOG_SYSTEM, nullptr, nullptr, "no sink"), 0);
  EXPECT_EQ(sink.calls, 1);
}

// Calls back into the store from inside the sink for every entry that is not a debug entry.
int relogging_sink(const hx_log_entry* e, void*) {
  // A sink may log itself: the store's lock is not held during the call.
  if (e->level != HX_LOG_DEBUG) hx_log_total();
  return 0;
}

// The inner hx_log_total runs while hx_log is still in progress. The call must return with a total
// of 1.
TEST_F(LogStore, SinkRunsOutsideTheLock) {
  hx_log_set_sink(relogging_sink, nullptr);
  hx_log(HX_LOG_SYSTEM, nullptr, nullptr, "x");
  EXPECT_EQ(hx_log_total(), 1u);
}

// Export runs oldest first, so the older entry at index 1 gives the first stamp. Lines end in
// CRLF, unlike the file log's LF, and a cleared store exports an empty string.
TEST_F(LogStore, ExportIsOldestFirstInLineFormat) {
  hx_log(HX_LOG_SYSTEM, nullptr, "系统(↓)", "first");
  hx_log(HX_LOG_ERROR, "10001", "错误(↓)", "second");
  std::string out = hx_log_export_text();
  hx_log_entry e = at(1);
  std::string t = hx_fmt_time(e.time);
  std::string t2 = hx_fmt_time(at(0).time);
  EXPECT_EQ(out, "[" + t + "] [框架] [系统(↓)] first\r\n[" + t2 + "] [10001] [错误(↓)] second\r\n");
  hx_log_clear();
  EXPECT_EQ(hx_log_export_text(), "");
}

// Four threads each write 2000 entries whose source and text are the same thread name. An entry
// mixing fields from two writes would show a mismatch, and the total must be exactly 8000.
TEST_F(LogStore, ConcurrentWritersNeverTearEntries) {
  constexpr int kThreads = 4, kEach = 2000;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t] {
      std::string src = "thread" + std::to_string(t);
      for (int i = 0; i < kEach; ++i) hx_logf(HX_LOG_SYSTEM, src.c_str(), nullptr, "thread%d", t);
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(hx_log_total(), static_cast<std::uint64_t>(kThreads * kEach));
  for (int i = 0; i < hx_log_count(); ++i) {
    hx_log_entry e = at(i);
    ASSERT_STREQ(e.source, e.text) << i;
  }
}

}  // namespace
