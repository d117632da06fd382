/*
 * Turns log store entries into rows for the log page. hx_logview_kind classifies each entry, and
 * the current chip and search text filter it. append_one adds a minute separator before the first
 * row of each new minute and trims the oldest rows to the capacity. append_latest reads only
 * entries numbered from taken_ up to the store's total, while rebuild, set_chip and set_search
 * refill from the newest ring entries. taken_ is the state both paths share, and it keeps them
 * from reading a line twice.
 */
#include "ui/log_view.h"

#include <algorithm>
#include <vector>

#include "config/cfg.h"
#include "foundation/util.h"

namespace {

// The longest prefix whose GBK form fits `max` bytes, whole characters only.
std::string cut_gbk(std::string_view s, std::size_t max) {
  // i walks the UTF-8 bytes; used counts what the same prefix would take in GBK.
  std::size_t i = 0, used = 0;
  while (i < s.size()) {
    const auto c = static_cast<unsigned char>(s[i]);
    // UTF-8 length from the lead byte: ASCII is 1 byte, 0xF0 and up 4, 0xE0 and up 3, anything
    // else 2.
    std::size_t len = c < 0x80 ? 1 : c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : 2;
    // A character cut short at the end of the input ends the prefix instead of being kept in part.
    if (i + len > s.size()) break;
    const std::size_t cost = c < 0x80 ? 1 : 2;
    // Each non-ASCII character costs 2 whatever its UTF-8 length. With max 63, 31 Chinese
    // characters use 62 and a 32nd would need 64, so the cut keeps 31 (93 UTF-8 bytes).
    if (used + cost > max) break;
    used += cost;
    i += len;
  }
  return std::string(s.substr(0, i));
}

}  // namespace

int hx_logview_kind(int level, std::string_view tag) {
  // The first tag word tested wins, so a tag holding both "错误" and "登录" is kind 7.
  const int own = level >= 0 && level <= 8 ? level : 0;
  if (tag.empty()) return own;
  if (tag.find("错误") != std::string_view::npos) return 7;
  if (tag.find("登录") != std::string_view::npos) return 1;
  if (tag.find("插件") != std::string_view::npos) return 5;
  if (tag.find("系统") != std::string_view::npos) return 0;
  if (tag.find("群聊") != std::string_view::npos) return 2;
  if (tag.find("私聊") != std::string_view::npos) return 3;
  // An event keeps the group or private level it was logged with, so the 消息 chip still shows it.
  if (tag.find("事件") != std::string_view::npos) return own == 2 || own == 3 ? own : 4;
  return own;
}

bool hx_logview_chip_passes(int chip, int kind) {
  switch (chip) {
    case 1:
      return kind >= 2 && kind <= 4;
    case 2:
      return kind == 5;
    case 3:
      return kind == 6;
    case 4:
      return kind == 7;
    default:
      return true;
  }
}

// A cap of exactly 100 or less, zero and negatives included, falls back to 500.
int HxLogView::capacity_for(int log_cap) { return log_cap > 100 ? log_cap : 500; }

int HxLogView::capacity() const {
  // The setting is read at each call, so a changed cap applies from the next append.
  return capacityOverride_ > 0 ? capacityOverride_ : capacity_for(hx_cfg_get(&HxCfg::logCap));
}

void HxLogView::reset_rows() {
  rows_.clear();
  // Clearing lastMinute_ makes the next row start with a separator again.
  lastMinute_.clear();
}

void HxLogView::append_one(const hx_log_entry& e) {
  HxLogRow row;
  row.kind = hx_logview_kind(e.level, e.tag);
  // A row the chip hides is dropped before any formatting is done.
  if (!hx_logview_chip_passes(chip_, row.kind)) return;
  row.time = hx_fmt_hm(e.time);
  row.source = e.source;
  row.tag = e.tag;
  row.message = hx_gbk_safe_utf8(e.text).value_or(e.text);
  // The search matches characters, not bytes: in GBK a text could match
  // across the halves of two neighbouring characters.
  if (!find_.empty() && row.source.find(find_) == std::string::npos && row.tag.find(find_) == std::string::npos &&
      row.message.find(find_) == std::string::npos)
    return;
  // The minute is the "HH:MM" head of "HH:MM:SS". The separator takes the row's kind, so it is
  // coloured like the first row under it.
  const std::string minute = row.time.substr(0, 5);
  if (minute != lastMinute_) {
    HxLogRow sep;
    sep.kind = row.kind;
    sep.separator = true;
    sep.time = minute;
    rows_.push_back(std::move(sep));
    lastMinute_ = minute;
  }
  rows_.push_back(std::move(row));
  // The trim can drop a separator from the front, so the list may then begin with a plain row.
  // Example: with 500 rows and a cap of 500, one more push pops one row.
  const auto cap = static_cast<std::size_t>(capacity());
  while (rows_.size() > cap) rows_.pop_front();
}

bool HxLogView::append_latest() {
  const std::uint64_t total = hx_log_total();
  // A total below taken_ means the store shrank: the rows are emptied and taken_ resynced, with no
  // entries read.
  if (total < taken_) {
    reset_rows();
    taken_ = total;
    return true;
  }
  if (total == taken_) return false;
  // By number, not by distance from the newest: lines logged meanwhile by
  // other threads would shift the distances, and a line would be taken twice.
  const std::uint64_t from = std::max(taken_, total - std::min<std::uint64_t>(total, HX_LOGVIEW_BURST));
  hx_log_entry e;
  for (std::uint64_t seq = from; seq < total; ++seq) {
    // An entry hx_log_at_seq no longer returns is skipped without notice.
    if (hx_log_at_seq(seq, &e)) append_one(e);
  }
  taken_ = total;
  return true;
}

void HxLogView::rebuild() {
  reset_rows();
  const std::uint64_t total = hx_log_total();
  // At most 500 entries: with a total of 120, seq runs from 0 to 119.
  const std::uint64_t n = std::min<std::uint64_t>(total, static_cast<std::uint64_t>(HX_LOGVIEW_REBUILD));
  hx_log_entry e;
  for (std::uint64_t seq = total - n; seq < total; ++seq) {
    if (hx_log_at_seq(seq, &e)) append_one(e);
  }
  taken_ = total;
}

bool HxLogView::set_chip(int chip) {
  // An out-of-range chip or the current one does nothing and returns false.
  if (chip < 0 || chip >= HX_LOGVIEW_CHIPS || chip == chip_) return false;
  chip_ = chip;
  rebuild();
  return true;
}

bool HxLogView::set_search(std::string_view text) {
  // The text is cut before the comparison, so a text that differs only beyond 63 GBK bytes causes
  // no rebuild.
  std::string cut = cut_gbk(text, HX_LOGVIEW_FIND_MAX);
  if (cut == find_) return false;
  find_ = std::move(cut);
  rebuild();
  return true;
}

void HxLogView::clear() {
  reset_rows();
  hx_log_clear();
  // taken_ follows the emptied store, so the next append_latest finds no shrink and nothing new.
  taken_ = hx_log_total();
}

int HxLogView::matches() const {
  return static_cast<int>(std::count_if(rows_.begin(), rows_.end(), [](const HxLogRow& r) { return !r.separator; }));
}

std::string HxLogView::hint() const {
  if (find_.empty()) return "（边打边筛 · 双击/右键看全文）";
  std::string s;
  // Counts only the rows kept, so the figure is bounded by the capacity.
  sb_printf(s, "（边打边筛）命中 %d 条 · 双击看全文", matches());
  return s;
}

std::optional<std::string> HxLogView::copy_text(int row) const {
  if (row < 0 || row >= static_cast<int>(rows_.size()) || rows_[static_cast<std::size_t>(row)].separator) {
    // Writes a system line asking for a selection instead of copying a separator or an
    // out-of-range row.
    hx_log(HX_LOG_SYSTEM, "框架", "系统(↓)", "请先在日志列表里选中一行，再复制（只复制选中项）");
    return std::nullopt;
  }
  const HxLogRow& r = rows_[static_cast<std::size_t>(row)];
  hx_log(HX_LOG_SYSTEM, "框架", "系统(↓)", "已复制选中的 1 条日志");
  return r.time + "\t" + r.tag + "\t" + r.source + "\t" + r.message;
}

std::optional<std::string> HxLogView::detail_text(int row) const {
  if (row < 0 || row >= static_cast<int>(rows_.size()) || rows_[static_cast<std::size_t>(row)].separator)
    return std::nullopt;
  const HxLogRow& r = rows_[static_cast<std::size_t>(row)];
  std::string text = "时间：" + r.time + "\r\n来源：" + r.source + "\r\n类型：" + r.tag + "\r\n\r\n" + r.message;
  // The text is resized to the length hx_utf8_cut gives for the 16,383-byte limit.
  text.resize(hx_utf8_cut(text, HX_LOGVIEW_DETAIL_MAX));
  return text;
}
