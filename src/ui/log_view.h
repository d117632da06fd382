// The log page's model: a bounded mirror of the log ring that grows as
// lines arrive, with five category chips, a type-to-filter search, a
// separator row for every new minute, copy, details and clear. The faces
// (the Win32 list, the console, the web console) only draw its rows.
//
// One thread at a time (the user-interface thread); it pulls entries from
// the log store, which locks per call.
#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>

#include "foundation/log.h"

inline constexpr int HX_LOGVIEW_CHIPS = 5;
// "全部" everything, "消息" kinds 2..4, "插件" 5, "API" 6, "错误" 7.
inline constexpr const char* HX_LOGVIEW_CHIP_NAMES[HX_LOGVIEW_CHIPS] = {"全部", "消息", "插件", "API", "错误"};
inline constexpr int HX_LOGVIEW_BURST = 64;             // new lines taken per refresh at most
inline constexpr int HX_LOGVIEW_REBUILD = 500;          // ring entries a rebuild reads at most
inline constexpr std::size_t HX_LOGVIEW_FIND_MAX = 63;  // bytes of the search text, counted in GBK
inline constexpr std::size_t HX_LOGVIEW_DETAIL_MAX = 16383;

struct HxLogRow {
  int kind = 0;                      // 0..8: which chip shows it, and its colour
  bool separator = false;            // a minute separator: `time` holds "HH:MM"
  std::string time;                  // "HH:MM:SS", local time
  std::string source, tag, message;  // UTF-8; the message made GBK-safe
};

// The kind of an entry: by the first of "错误" 7, "登录" 1, "插件" 5, "系统"
// 0, "群聊" 2, "私聊" 3, "事件" (the level when it is 2 or 3, else 4) found
// in its tag; otherwise (or with no tag) its level, a level outside 0..8
// counting as 0.
int hx_logview_kind(int level, std::string_view tag);
bool hx_logview_chip_passes(int chip, int kind);

class HxLogView {
 public:
  // The row capacity: 日志数量上限 when it is above 100, else 500.
  static int capacity_for(int log_cap);

  // Takes the lines logged since the last call, at most the 64 newest, in
  // order. After a shrink of the store's total, empties the list. True when
  // the rows changed.
  bool append_latest();
  // Empties the list and refills it from the newest 500 ring entries.
  void rebuild();
  // A chip other than the current one: selected and the list rebuilt.
  bool set_chip(int chip);
  // A search text other than the current one (cut to 63 GBK bytes): taken
  // and the list rebuilt.
  bool set_search(std::string_view text);
  // Empties the list and the log store.
  void clear();

  int chip() const { return chip_; }
  const std::string& search() const { return find_; }
  const std::deque<HxLogRow>& rows() const { return rows_; }
  int matches() const;  // rows that are not separators
  // "（边打边筛）命中 N 条 · 双击看全文" with a search text, else
  // "（边打边筛 · 双击/右键看全文）".
  std::string hint() const;
  // The row's four columns joined by tabs (time, tag, source, message), and
  // the log line that tells it; without a (non-separator) row, nullopt and
  // the line that asks for one.
  std::optional<std::string> copy_text(int row) const;
  // "时间：…\r\n来源：…\r\n类型：…\r\n\r\n<message>", at most 16,383 bytes.
  std::optional<std::string> detail_text(int row) const;

  // For tests and faces that cap the list differently: the capacity to use
  // instead of the one from the settings (0: the settings').
  void set_capacity(int rows) { capacityOverride_ = rows; }
  // Classifies, filters and appends one entry (what taking and rebuilding
  // do for each line).
  void append_one(const hx_log_entry& e);

 private:
  void reset_rows();
  int capacity() const;

  std::deque<HxLogRow> rows_;
  int chip_ = 0;
  std::string find_;
  std::string lastMinute_;
  std::uint64_t taken_ = 0;  // the store's total already taken in
  int capacityOverride_ = 0;
};
