// Files and directories. Every path is UTF-8; the Windows implementation
// converts to UTF-16 inside and uses the wide functions. Re-entrant.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The platform's path separator; the build names its character code.
inline constexpr char SYS_PATH_SEP = static_cast<char>(SYS_PATH_SEP_CODE);

enum class SysReadStatus { ok, cannot_open, too_large, failed };

// Reads a whole file. A file larger than `max_bytes` is refused unread.
SysReadStatus sys_read_file(std::string_view path, std::size_t max_bytes, std::string& out);

// Creates or truncates `path`, writes all of `data`, flushes it to the disk and
// closes it. False on any failure (the partial file is left for the caller).
bool sys_write_new_file(std::string_view path, std::string_view data);

// Moves `from` onto `to`, replacing `to`, and makes the move durable.
bool sys_replace_file(std::string_view from, std::string_view to);

bool sys_remove_file(std::string_view path);
// Moves a file to a name that does not exist yet (same volume; a loaded
// library's file may be moved). `code` receives the platform's error code.
bool sys_move_file(std::string_view from, std::string_view to, unsigned long* code);
// Removes an empty directory.
bool sys_remove_dir(std::string_view path);
// Lets the file be run as a program (Linux: execute permission wherever it
// may be read; Windows: nothing to do). False on failure.
bool sys_make_executable(std::string_view path);
bool sys_file_exists(std::string_view path);  // exists and is not a directory
bool sys_dir_exists(std::string_view path);
// Creates one directory; false when it exists already or cannot be made.
bool sys_make_dir(std::string_view path);

struct SysDirEntry {
  std::string name;  // UTF-8, without the directory
  bool isDir = false;
};
// The entries of a directory in file-system order, "." and ".." left out.
// Empty when the directory cannot be read.
std::vector<SysDirEntry> sys_list_dir(std::string_view path);

// A file that text is appended to, created when missing (a log). Writes are
// not synced: a crash may lose what the system had not written out yet.
class SysAppendFile {
 public:
  SysAppendFile() = default;
  ~SysAppendFile() { close(); }
  SysAppendFile(const SysAppendFile&) = delete;
  SysAppendFile& operator=(const SysAppendFile&) = delete;
  // Opens `path` for appending (closing what was open); false when it cannot.
  bool open(std::string_view path);
  // Appends all of `data`; false when the system took less (a full disk) or
  // a write failure was injected (sys_files_inject_failures).
  bool write(std::string_view data);
  void close();
  bool is_open() const { return handle_ != kNone; }
  // The file's length: as found when opened, plus what was written since.
  std::uint64_t size() const { return size_; }

 private:
  static constexpr std::intptr_t kNone = -1;
  std::intptr_t handle_ = kNone;  // a descriptor or a HANDLE
  std::uint64_t size_ = 0;
};

// A file read in pieces, open for the reader's life (a download streamed
// from it). Others may go on writing to it, or rename it, meanwhile.
class SysFileReader {
 public:
  SysFileReader() = default;
  ~SysFileReader() { close(); }
  SysFileReader(const SysFileReader&) = delete;
  SysFileReader& operator=(const SysFileReader&) = delete;
  // Opens `path` for reading (closing what was open); false when it cannot.
  bool open(std::string_view path);
  // Reads up to `n` bytes from `offset` into `buf`: the count read, 0 at the
  // end of the file, -1 on failure. Any one thread at a time.
  long long read_at(std::uint64_t offset, char* buf, std::size_t n);
  void close();
  // The file's length when it was opened.
  std::uint64_t size() const { return size_; }

 private:
  static constexpr std::intptr_t kNone = -1;
  std::intptr_t handle_ = kNone;  // a descriptor or a HANDLE
  std::uint64_t size_ = 0;
};

// A file's length in bytes; -1 when it cannot be read.
long long sys_file_size(std::string_view path);

enum class SysCopyStatus { ok, busy, failed };
// Copies a file over `to` (overwriting; a read-only target is made writable
// first). `busy`: the target is in use (mapped, shared, or access denied).
// `code` receives the platform's error code on failure.
SysCopyStatus sys_copy_file(std::string_view from, std::string_view to, unsigned long* code);

// The running program's full file name; empty when it cannot be had.
std::string sys_exe_path();
// The current working directory; empty when it cannot be read.
std::string sys_cwd();
// `path` made absolute against the working directory, "." and ".." resolved
// as text (the path need not exist). Empty on failure.
std::string sys_full_path(std::string_view path);

// Test seam, in the manner of a full disk: the next `writes` calls of
// sys_write_new_file and the next `replaces` calls of sys_replace_file fail.
void sys_files_inject_failures(int writes, int replaces);
// Used by the implementations: consumes one injected failure if any is pending.
bool sys_files_take_write_failure();
bool sys_files_take_replace_failure();
