// The log on disk: every entry of the running log also goes to
// <dir>/YYYY-MM-DD.log (UTF-8, one line per entry as the console shows it),
// written by one background thread. Logging threads only queue the entry;
// a full disk or an unwritable folder costs one error line, never a wait,
// and never an entry of the in-memory log.
//
// A file reaches its size cap or the day changes: the next file begins
// (YYYY-MM-DD-2.log, -3, ... within a day). At start and after each new file,
// files older than the retention are deleted, then the oldest until the
// folder is within its total cap.
#pragma once

#include <cstdint>
#include <string>

struct HxLogFileSettings {
  bool on = true;
  int keepDays = 14;
  int fileMaxMb = 64;
  int totalMaxMb = 1024;
};

// Starts writing to `dir` (made when missing) from the next entry on, after
// the entries already in memory. False when the writer cannot start (with
// a line saying so) or when the settings switch it off.
bool hx_logfile_start(const std::string& dir, const HxLogFileSettings& settings);
// Writes what is queued, then stops; entries after it stay in memory only.
void hx_logfile_stop();
// New limits for the running writer (its switch aside, which applies at the
// next start): the retention and the caps apply at once, and a clean-up runs.
void hx_logfile_set_limits(const HxLogFileSettings& settings);
// Waits until every entry queued so far is written (or given up); false on
// timeout.
bool hx_logfile_flush(int timeout_ms);
bool hx_logfile_running();
// The file being written ("" when none), for the user interface.
std::string hx_logfile_current();

// The settings' limits, applied when they are read.
inline constexpr int HX_LOGFILE_KEEP_DAYS_MAX = 3650;
inline constexpr int HX_LOGFILE_FILE_MB_MAX = 4096;
inline constexpr int HX_LOGFILE_TOTAL_MB_MAX = 1024 * 1024;

// Sizes in bytes instead of MB, for tests that rotate small files.
void hx_logfile_set_limits_bytes(std::uint64_t file_max, std::uint64_t total_max);
