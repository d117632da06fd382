/*
 * Keeps numbered copies of a settings or account file in the backup directory before each save. On
 * reading, it checks the file for power-cut damage and puts the newest good copy back when it
 * finds some. kept_of lists a file's backups by parsing their names and sorting them newest first.
 * hx_backup_keep relies on that order to skip an unchanged copy and prune old ones, and
 * hx_backup_read_config relies on it to try backups newest first. hx_backup_read_config holds
 * hx_backup_save_lock() throughout, the lock savers hold around hx_backup_keep and their write.
 */
#include "config/backup.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "config/cfg.h"
#include "foundation/log.h"
#include "foundation/util.h"
#include "sys/clock.h"
#include "sys/files.h"

namespace {

constexpr std::size_t kMaxBytes = 16u << 20;  // larger than any settings or account file
constexpr std::size_t kStampLen = 15;         // YYYYMMDD-hhmmss

std::string file_name_of(std::string_view path) {
  // Either separator ends the directory part, so "a/b\c.json" gives "c.json".
  const std::size_t slash = path.find_last_of("/\\");
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

std::optional<std::string> read_whole(std::string_view path) {
  std::string bytes;
  // Any failure, including a file over 16 MiB, reads as no content.
  if (sys_read_file(path, kMaxBytes, bytes) != SysReadStatus::ok) return std::nullopt;
  return bytes;
}

std::string stamp_now() {
  SysLocalTime lt{};
  // When local time cannot be had, the fallback fields still give the stamp its fixed 15-character
  // shape.
  if (!sys_local_time(sys_unix_now(), lt)) lt = {1970, 1, 1, 0, 0, 0};
  char buf[32];
  std::snprintf(buf, sizeof buf, "%04d%02d%02d-%02d%02d%02d", lt.year, lt.month, lt.day, lt.hour, lt.minute, lt.second);
  return buf;
}

bool all_digits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool is_stamp(std::string_view s) {
  return s.size() == kStampLen && s[8] == '-' && all_digits(s.substr(0, 8)) && all_digits(s.substr(9));
}

struct Kept {
  std::string name;
  unsigned long long seq;  // 0: a backup of an earlier version, named by its time only
};

// What comes between "<name>." and ".bak": "<sequence>.<stamp>", or the
// earlier "<stamp>-<nn>". False for anything else (another file's backups
// whose name starts with this one's, "a.json" and "a.json.old").
bool parse_middle(std::string_view middle, unsigned long long& seq) {
  const std::size_t dot = middle.find('.');
  if (dot != std::string_view::npos) {
    // Capping the sequence at 18 digits keeps strtoull within 64 bits. A sequence of 0 is refused
    // so that 0 stays the mark of the unnumbered kind.
    if (!all_digits(middle.substr(0, dot)) || dot > 18 || !is_stamp(middle.substr(dot + 1))) return false;
    seq = std::strtoull(std::string(middle.substr(0, dot)).c_str(), nullptr, 10);
    return seq > 0;
  }
  // The unnumbered kind is the stamp, a dash and exactly two digits, 18 characters in all.
  if (middle.size() != kStampLen + 3 || middle[kStampLen] != '-' || !is_stamp(middle.substr(0, kStampLen)) ||
      !all_digits(middle.substr(kStampLen + 1))) {
    return false;
  }
  seq = 0;
  return true;
}

std::vector<Kept> kept_of(std::string_view name) {
  const std::string prefix = std::string(name) + ".";
  std::vector<Kept> found;
  for (const SysDirEntry& e : sys_list_dir(hx_backup_dir())) {
    // The length test requires something between the prefix and ".bak". The ".damaged" copies
    // never match, so they are neither counted nor pruned.
    if (e.isDir || e.name.size() <= prefix.size() + 4 || e.name.compare(0, prefix.size(), prefix) != 0) continue;
    if (e.name.compare(e.name.size() - 4, 4, ".bak") != 0) continue;
    unsigned long long seq = 0;
    if (!parse_middle(std::string_view(e.name).substr(prefix.size(), e.name.size() - prefix.size() - 4), seq)) continue;
    found.push_back({e.name, seq});
  }
  // Newest first: by sequence; the unnumbered ones after, newest time first.
  std::sort(found.begin(), found.end(),
            [](const Kept& a, const Kept& b) { return a.seq != b.seq ? a.seq > b.seq : a.name > b.name; });
  return found;
}

// The next name for a copy of the file named `name` ("bak" or "damaged").
std::string next_name(std::string_view name, const std::vector<Kept>& kept, const char* kind) {
  const unsigned long long seq = kept.empty() ? 1 : kept.front().seq + 1;
  char number[24];
  // The sequence is zero-padded to six digits, so 7 becomes 000007. Larger numbers print in full
  // and still order correctly, since sorting uses the parsed value.
  std::snprintf(number, sizeof number, "%06llu", seq);
  return hx_backup_dir() + std::string(name) + "." + number + "." + stamp_now() + "." + kind;
}

const char* damage_of(std::string_view bytes) {
  // The first wording is for an empty file, the second for one holding NUL bytes.
  return bytes.empty() ? "是空的（可能是保存时断电）" : "有被清零的部分（可能是保存时断电）";
}

}  // namespace

std::string hx_backup_dir() { return hx_cfg_data_dir() + "backup" + HX_SEP; }

std::mutex& hx_backup_save_lock() {
  // It is allocated and never freed, so static destruction at exit cannot remove it while a save
  // still runs.
  static std::mutex* const mu = new std::mutex;  // used at exit by the last save
  return *mu;
}

std::vector<std::string> hx_backup_list(std::string_view name) {
  std::vector<std::string> out;
  for (const Kept& k : kept_of(name)) out.push_back(hx_backup_dir() + k.name);
  return out;
}

bool hx_backup_looks_damaged(std::string_view bytes) {
  if (bytes.empty()) return true;
  // A UTF-16 byte-order mark exempts the file, because such text holds NULs as a matter of course.
  if (bytes.size() >= 2 && ((bytes[0] == '\xFF' && bytes[1] == '\xFE') || (bytes[0] == '\xFE' && bytes[1] == '\xFF')))
    return false;  // UTF-16 text: whole, only not ours to read
  return bytes.find('\0') != std::string_view::npos;
}

bool hx_backup_keep(std::string_view path) {
  std::optional<std::string> current = read_whole(path);
  // An unreadable or empty file has nothing worth keeping, and that counts as success.
  if (!current || current->empty()) return true;
  const std::string name = file_name_of(path);
  std::vector<Kept> kept = kept_of(name);
  // If the newest backup already holds these bytes, another copy is pointless. An unreadable
  // newest backup compares unequal, so a copy is made.
  if (!kept.empty() && read_whole(hx_backup_dir() + kept.front().name) == current) return true;
  hx_dir_create(hx_backup_dir());
  const std::string target = next_name(name, kept, "bak");
  // A copy, not a replacing write: the original stays untouched whatever
  // happens to the copy, and a failure injected for the save stays the save's.
  if (sys_copy_file(path, target, nullptr) != SysCopyStatus::ok) {
    hx_logf(HX_LOG_ERROR, "框架", "错误(↓)", "无法备份 %s（保存照常进行）", hx_path_show(path));
    return false;
  }
  // This keeps the new copy plus the newest 19 old ones: with 20 kept before, index 19, the
  // oldest, is removed. Pruning is skipped when the copy failed, so no backup is lost then.
  for (std::size_t i = HX_BACKUP_KEEP - 1; i < kept.size(); ++i) sys_remove_file(hx_backup_dir() + kept[i].name);
  return true;
}

HxConfigRead hx_backup_read_config(std::string_view path, std::string& bytes) {
  bytes.clear();
  std::lock_guard lock(hx_backup_save_lock());
  if (!sys_file_exists(path)) return HxConfigRead::absent;
  switch (sys_read_file(path, kMaxBytes, bytes)) {
    case SysReadStatus::ok:
      break;
    case SysReadStatus::too_large:
      hx_logf(HX_LOG_ERROR, "框架", "错误(↓)", "%s 超过 16 MB，不是本框架写的文件，未读取（文件保持原样）",
              hx_path_show(path));
      return HxConfigRead::unreadable;
    case SysReadStatus::cannot_open:
    case SysReadStatus::failed:
      hx_logf(HX_LOG_ERROR, "框架", "错误(↓)", "无法读取 %s（可能没有权限或正被别的程序占用），文件保持原样",
              hx_path_show(path));
      bytes.clear();
      return HxConfigRead::unreadable;
  }
  if (!hx_backup_looks_damaged(bytes)) return HxConfigRead::read;
  const std::string name = file_name_of(path);
  const std::vector<Kept> kept = kept_of(name);
  const char* damage = damage_of(bytes);
  std::string put_aside;
  if (!bytes.empty()) {  // the damaged file stays beside the backups, for a look
    hx_dir_create(hx_backup_dir());
    put_aside = next_name(name, kept, "damaged");
    // A failed copy clears the name, so the log line leaves out the put-aside note.
    if (sys_copy_file(path, put_aside, nullptr) != SysCopyStatus::ok) put_aside.clear();
  }
  for (const Kept& k : kept) {
    const std::string backup = hx_backup_dir() + k.name;
    std::optional<std::string> good = read_whole(backup);
    // Backups are tried newest first, and unreadable or damaged ones are passed over for older
    // ones.
    if (!good || hx_backup_looks_damaged(*good)) continue;
    // A failed write of the file itself ends the search, and the file is reported damaged.
    if (!hx_write_file(path, *good)) break;
    hx_logf(HX_LOG_ERROR, "框架", "错误(↓)", "%s %s，已用最近的备份 %s 恢复%s%s%s", hx_path_show(path), damage,
            hx_path_show(backup), put_aside.empty() ? "" : "（损坏的文件另存为 ", hx_path_show(put_aside),
            put_aside.empty() ? "" : "）");
    bytes = std::move(*good);
    return HxConfigRead::restored;
  }
  hx_logf(HX_LOG_ERROR, "框架", "错误(↓)", "%s %s，且没有可用的备份", hx_path_show(path), damage);
  // Callers get no bytes to parse when no backup helped.
  bytes.clear();
  return HxConfigRead::damaged;
}
