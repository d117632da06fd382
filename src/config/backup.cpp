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

std::string file_name_of(std::string_view path) {
  const std::size_t slash = path.find_last_of("/\\");
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

std::optional<std::string> read_whole(std::string_view path) {
  std::string bytes;
  if (sys_read_file(path, kMaxBytes, bytes) != SysReadStatus::ok) return std::nullopt;
  return bytes;
}

std::string stamp_now() {
  SysLocalTime lt{};
  if (!sys_local_time(sys_unix_now(), lt)) lt = {1970, 1, 1, 0, 0, 0};
  char buf[32];
  std::snprintf(buf, sizeof buf, "%04d%02d%02d-%02d%02d%02d", lt.year, lt.month, lt.day, lt.hour, lt.minute, lt.second);
  return buf;
}

}  // namespace

std::string hx_backup_dir() { return hx_cfg_data_dir() + "backup" + HX_SEP; }

std::vector<std::string> hx_backup_list(std::string_view name) {
  const std::string prefix = std::string(name) + ".";
  std::vector<std::string> names;
  for (const SysDirEntry& e : sys_list_dir(hx_backup_dir())) {
    if (e.isDir || e.name.size() <= prefix.size() + 4 || e.name.compare(0, prefix.size(), prefix) != 0) continue;
    if (e.name.compare(e.name.size() - 4, 4, ".bak") != 0) continue;
    // Only "<stamp>-<nn>.bak" after the name: another file's backups whose
    // name starts with this one's ("a.json" and "a.json.old") stay apart.
    const std::string rest = e.name.substr(prefix.size(), e.name.size() - prefix.size() - 4);
    if (rest.size() != 18 || rest[8] != '-' || rest[15] != '-') continue;
    names.push_back(e.name);
  }
  std::sort(names.rbegin(), names.rend());
  for (std::string& n : names) n = hx_backup_dir() + n;
  return names;
}

bool hx_backup_keep(std::string_view path) {
  std::optional<std::string> current = read_whole(path);
  if (!current || current->empty()) return true;
  const std::string name = file_name_of(path);
  std::vector<std::string> kept = hx_backup_list(name);
  if (!kept.empty() && read_whole(kept.front()) == current) return true;
  hx_dir_create(hx_backup_dir());
  // Within one second the number counts on from the newest, so that the
  // names keep sorting in the order the backups were made.
  const std::string base = hx_backup_dir() + name + "." + stamp_now() + "-";
  int n = 0;
  if (!kept.empty() && kept.front().compare(0, base.size(), base) == 0) {
    n = std::atoi(kept.front().c_str() + base.size()) + 1;
  }
  std::string target;
  if (n < 100) target = base + (n < 10 ? "0" : "") + std::to_string(n) + ".bak";
  // A copy, not a replacing write: the original stays untouched whatever
  // happens to the copy, and a failure injected for the save stays the save's.
  if (target.empty() || sys_copy_file(path, target, nullptr) != SysCopyStatus::ok) {
    hx_logf(HX_LOG_ERROR, "框架", "错误(↓)", "无法备份 %s（保存照常进行）", hx_path_show(path));
    return false;
  }
  kept.insert(kept.begin(), target);
  for (std::size_t i = HX_BACKUP_KEEP; i < kept.size(); ++i) sys_remove_file(kept[i]);
  return true;
}

bool hx_backup_restore_if_broken(std::string_view path) {
  if (!sys_file_exists(path)) return false;
  std::optional<std::string> current = read_whole(path);
  if (current && !current->empty()) return false;
  for (const std::string& backup : hx_backup_list(file_name_of(path))) {
    std::optional<std::string> bytes = read_whole(backup);
    if (!bytes || bytes->empty()) continue;
    if (!hx_write_file(path, *bytes)) break;
    hx_logf(HX_LOG_ERROR, "框架", "错误(↓)", "%s %s，已用最近的备份 %s 恢复", hx_path_show(path),
            current ? "是空的（可能是保存时断电）" : "无法读取", hx_path_show(backup));
    return true;
  }
  hx_logf(HX_LOG_ERROR, "框架", "错误(↓)", "%s %s，且没有可用的备份", hx_path_show(path),
          current ? "是空的（可能是保存时断电）" : "无法读取");
  return false;
}
