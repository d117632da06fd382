// Backups of the settings file and the account files: before each is
// replaced, its current version is kept in main/data/backup/ as
// "<name>.<sequence>.<YYYYMMDD-hhmmss>.bak" (the newest 20 per file). They
// are ordered by the sequence, not by the time in their names: a clock set
// back must not make the newest backup look oldest. Backups of earlier
// versions ("<name>.<YYYYMMDD-hhmmss>-<nn>.bak") count as older than any
// numbered one.
//
// At start a file that a power cut left empty or with zeroed blocks is put
// back from its newest good backup; the damaged file is kept beside the
// backups. A file that cannot be read is left alone, and so is one with
// content that does not parse: the user may be editing it.
#pragma once

#include <mutex>
#include <string>
#include <string_view>
#include <vector>

inline constexpr int HX_BACKUP_KEEP = 20;

// main/data/backup/
std::string hx_backup_dir();
// Held by every save of a settings or account file and by the check before
// one is read, so that no check takes a file a save is replacing for broken.
std::mutex& hx_backup_save_lock();
// Keeps the current version of `path` before it is replaced. Nothing when
// the file is missing or empty, or when the newest backup already holds the
// same bytes. False when a backup was due and could not be written. Called
// under hx_backup_save_lock().
bool hx_backup_keep(std::string_view path);
// The backups of the file named `name`, newest first (full paths).
std::vector<std::string> hx_backup_list(std::string_view name);

enum class HxConfigRead {
  absent,      // no such file (a deleted account file stays deleted)
  read,        // its bytes as they are
  restored,    // it was damaged; the bytes of the backup put in its place
  damaged,     // damaged, and no backup could be put back
  unreadable,  // it exists but cannot be read (one line says why); left alone
};
// Reads a settings or account file before it is used, under
// hx_backup_save_lock(): `bytes` receives what to parse (read, restored).
HxConfigRead hx_backup_read_config(std::string_view path, std::string& bytes);
// Whether a file's bytes are what a power cut leaves of a file being
// written: nothing, or blocks of zero bytes. Text files never hold a NUL
// (UTF-16 text, which does, is left to the parser to refuse).
bool hx_backup_looks_damaged(std::string_view bytes);
