// Backups of the settings file and the account files: before each is
// replaced, its current version is kept in main/data/backup/ as
// "<name>.<YYYYMMDD-hhmmss>-<nn>.bak" (the newest 20 per file). At start a
// settings file that a power cut left empty, or that cannot be read, is put
// back from its newest good backup.
#pragma once

#include <string>
#include <string_view>
#include <vector>

inline constexpr int HX_BACKUP_KEEP = 20;

// main/data/backup/
std::string hx_backup_dir();
// Keeps the current version of `path` before it is replaced. Nothing when
// the file is missing or empty, or when the newest backup already holds the
// same bytes. False when a backup was due and could not be written.
bool hx_backup_keep(std::string_view path);
// The backups of the file named `name`, newest first (full paths).
std::vector<std::string> hx_backup_list(std::string_view name);
// When `path` exists but is empty or cannot be read, copies its newest
// non-empty backup over it and says so in one line. True when it restored.
bool hx_backup_restore_if_broken(std::string_view path);
