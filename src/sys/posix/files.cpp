// Files on POSIX systems. Paths are UTF-8 file names as they stand.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <string>

#include "sys/files.h"

namespace {

// An open descriptor that closes itself.
class Fd {
 public:
  // Takes ownership of `fd`. A negative value means nothing is held, so the destructor and close()
  // do nothing for it.
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  // Closes now and reports whether the close succeeded.
  bool close() {
    // fd_ is cleared before the close, so the destructor cannot close the same number again even
    // when ::close fails. A descriptor that was already -1 reports false.
    int fd = fd_;
    fd_ = -1;
    return fd >= 0 && ::close(fd) == 0;
  }

 private:
  int fd_;
};

// Retries while a signal interrupts open(), and adds O_CLOEXEC so spawned programs never inherit
// the descriptor. Returns -1 with errno set on failure; `mode` only matters with O_CREAT.
int open_retry(const std::string& path, int flags, mode_t mode = 0) {
  int fd;
  do {
    fd = ::open(path.c_str(), flags | O_CLOEXEC, mode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

bool stat_path(std::string_view path, struct stat& st) { return ::stat(std::string(path).c_str(), &st) == 0; }

// Cuts the path at its last slash: "a/b" gives "a", "/b" gives "/", "b" gives ".", and "a/b/"
// gives "a/b".
std::string parent_of(const std::string& path) {
  size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

}  // namespace

// Sizes the buffer from fstat, then reads until it is full. A directory or pipe gives failed, and
// a file over max_bytes gives too_large before any read. If the file grows meanwhile, only its
// first st_size bytes are read.
SysReadStatus sys_read_file(std::string_view path, std::size_t max_bytes, std::string& out) {
  Fd fd(open_retry(std::string(path), O_RDONLY));
  if (fd.get() < 0) return SysReadStatus::cannot_open;
  struct stat st;
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return SysReadStatus::failed;
  if (static_cast<unsigned long long>(st.st_size) > max_bytes) return SysReadStatus::too_large;
  out.resize(static_cast<size_t>(st.st_size));
  size_t got = 0;
  while (got < out.size()) {
    ssize_t n = ::read(fd.get(), out.data() + got, out.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;  // the file shrank while we read it
    got += static_cast<size_t>(n);
  }
  out.resize(got);
  return SysReadStatus::ok;
}

// Creates or truncates the file with mode 0644 (minus the umask). write may take fewer bytes than
// asked, so it loops; fsync puts the contents on disk before a caller renames the file into place.
// On failure the partial file stays, and Fd closes it.
bool sys_write_new_file(std::string_view path, std::string_view data) {
  Fd fd(open_retry(std::string(path), O_WRONLY | O_CREAT | O_TRUNC, 0644));
  if (fd.get() < 0) return false;
  // When sys_files_take_write_failure() returns true, the call fails after the file has already
  // been created and truncated.
  if (sys_files_take_write_failure()) return false;
  size_t put = 0;
  while (put < data.size()) {
    ssize_t n = ::write(fd.get(), data.data() + put, data.size() - put);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    put += static_cast<size_t>(n);
  }
  if (::fsync(fd.get()) != 0) return false;
  // A write error the system deferred can surface only at close, so its result decides the return.
  return fd.close();
}

// rename replaces an existing `to` in one step. Only the rename decides the result: a directory
// that cannot be opened or synced still returns true.
bool sys_replace_file(std::string_view from, std::string_view to) {
  if (sys_files_take_replace_failure()) return false;
  std::string target(to);
  if (::rename(std::string(from).c_str(), target.c_str()) != 0) return false;
  // The rename itself lives in the directory: sync it so the new name survives a crash.
  Fd dir(open_retry(parent_of(target), O_RDONLY | O_DIRECTORY));
  if (dir.get() >= 0) ::fsync(dir.get());
  return true;
}

// Closes any file already held, so reopening is allowed. O_APPEND puts every write at the current
// end. size_ starts from the length at open (0 if fstat fails).
bool SysAppendFile::open(std::string_view path) {
  close();
  const int fd = open_retry(std::string(path), O_WRONLY | O_CREAT | O_APPEND, 0644);
  if (fd < 0) return false;
  struct stat st;
  size_ = ::fstat(fd, &st) == 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
  handle_ = fd;
  return true;
}

// Stops on an error or a zero-byte write, but still adds the bytes that did go out to size_ so it
// keeps following the file. True only when every byte was written; empty data on an open file
// gives true.
bool SysAppendFile::write(std::string_view data) {
  if (handle_ == kNone || sys_files_take_write_failure()) return false;
  size_t put = 0;
  while (put < data.size()) {
    ssize_t n = ::write(static_cast<int>(handle_), data.data() + put, data.size() - put);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    put += static_cast<size_t>(n);
  }
  size_ += put;
  return put == data.size();
}

void SysAppendFile::close() {
  if (handle_ != kNone) ::close(static_cast<int>(handle_));
  handle_ = kNone;
  size_ = 0;
}

bool SysFileReader::open(std::string_view path) {
  close();
  const int fd = open_retry(std::string(path), O_RDONLY);
  if (fd < 0) return false;
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return false;
  }
  size_ = static_cast<std::uint64_t>(st.st_size);
  handle_ = fd;
  return true;
}

// pread reads at `offset` without moving a shared file position, so calls need no order between
// them. Returns 0 at or past the end, and -1 when nothing is open or on error.
long long SysFileReader::read_at(std::uint64_t offset, char* buf, std::size_t n) {
  if (handle_ == kNone) return -1;
  for (;;) {
    const ssize_t got = ::pread(static_cast<int>(handle_), buf, n, static_cast<off_t>(offset));
    if (got < 0 && errno == EINTR) continue;
    return got < 0 ? -1 : static_cast<long long>(got);
  }
}

void SysFileReader::close() {
  if (handle_ != kNone) ::close(static_cast<int>(handle_));
  handle_ = kNone;
  size_ = 0;
}

long long sys_file_size(std::string_view path) {
  struct stat st;
  return stat_path(path, st) && S_ISREG(st.st_mode) ? static_cast<long long>(st.st_size) : -1;
}

bool sys_remove_file(std::string_view path) { return ::unlink(std::string(path).c_str()) == 0; }

// rename() would silently replace an existing target, so one is looked for first. lstat is used so
// that even a dangling symlink at `to` counts as taken. *code gets EEXIST or rename's errno.
bool sys_move_file(std::string_view from, std::string_view to, unsigned long* code) {
  const std::string target(to);
  struct stat st;
  if (::lstat(target.c_str(), &st) == 0) {  // rename() would replace it
    if (code) *code = EEXIST;
    return false;
  }
  if (::rename(std::string(from).c_str(), target.c_str()) == 0) return true;
  if (code) *code = static_cast<unsigned long>(errno);
  return false;
}

bool sys_remove_dir(std::string_view path) { return ::rmdir(std::string(path).c_str()) == 0; }

bool sys_make_executable(std::string_view path) {
  const std::string p(path);
  struct stat st;
  if (::stat(p.c_str(), &st) != 0) return false;
  const mode_t read_bits = st.st_mode & (S_IRUSR | S_IRGRP | S_IROTH);
  // Shifting the read bits right by 2 turns 0400 into 0100, 0040 into 0010 and 0004 into 0001.
  // Example: 0644 has read bits 0444, shifted 0111, so the mode becomes 0755.
  return ::chmod(p.c_str(), st.st_mode | read_bits >> 2) == 0;  // r (4) to x (1) for each class
}

// Anything that is not a directory counts, devices and FIFOs included. Symlinks are followed, so a
// dangling one gives false.
bool sys_file_exists(std::string_view path) {
  struct stat st;
  return stat_path(path, st) && !S_ISDIR(st.st_mode);
}

bool sys_dir_exists(std::string_view path) {
  struct stat st;
  return stat_path(path, st) && S_ISDIR(st.st_mode);
}

bool sys_make_dir(std::string_view path) { return ::mkdir(std::string(path).c_str(), 0755) == 0; }

// An unreadable directory gives an empty list, the same as an empty directory.
std::vector<SysDirEntry> sys_list_dir(std::string_view path) {
  std::vector<SysDirEntry> list;
  std::string dir(path);
  DIR* d = ::opendir(dir.c_str());
  if (!d) return list;
  while (dirent* e = ::readdir(d)) {
    if (!std::strcmp(e->d_name, ".") || !std::strcmp(e->d_name, "..")) continue;
    SysDirEntry entry{e->d_name, e->d_type == DT_DIR};
    // Where readdir gives no type, or gives a symlink, stat on the joined path decides, so a link
    // to a directory counts as a directory.
    if (e->d_type == DT_UNKNOWN || e->d_type == DT_LNK) entry.isDir = sys_dir_exists(dir + "/" + e->d_name);
    list.push_back(std::move(entry));
  }
  ::closedir(d);
  return list;
}

std::string sys_exe_path() {
  std::string buf(PATH_MAX, '\0');
  ssize_t n = ::readlink("/proc/self/exe", buf.data(), buf.size());
  // readlink neither adds a terminating zero nor reports truncation. A result that fills the whole
  // buffer may be cut, so it gives an empty string.
  if (n <= 0 || static_cast<size_t>(n) >= buf.size()) return {};
  buf.resize(static_cast<size_t>(n));
  return buf;
}

std::string sys_cwd() {
  std::string buf(PATH_MAX, '\0');
  if (!::getcwd(buf.data(), buf.size())) return {};
  buf.resize(std::strlen(buf.c_str()));
  return buf;
}

// Makes the path absolute, then drops empty, "." and ".." parts by text alone, without following
// symlinks; ".." at the root stays there. Example: cwd "/home/u" and "a/../b/./c/" give
// "/home/u/b/c/". A trailing slash is kept, and a path that collapses to nothing gives "/".
std::string sys_full_path(std::string_view path) {
  std::string whole;
  if (!path.empty() && path[0] == '/') {
    whole = path;
  } else {
    whole = sys_cwd();
    if (whole.empty()) return {};
    whole += '/';
    whole += path;
  }
  // Resolve "." and ".." by text, as a full-path function does on Windows.
  std::vector<std::string_view> parts;
  std::string_view rest = whole;
  while (!rest.empty()) {
    size_t slash = rest.find('/');
    std::string_view part = rest.substr(0, slash);
    rest = slash == std::string_view::npos ? std::string_view{} : rest.substr(slash + 1);
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      if (!parts.empty()) parts.pop_back();
      continue;
    }
    parts.push_back(part);
  }
  std::string out;
  for (auto part : parts) {
    out += '/';
    out += part;
  }
  if (out.empty() || (whole.size() > 1 && whole.back() == '/')) out += '/';
  return out;
}

SysCopyStatus sys_copy_file(std::string_view from, std::string_view to, unsigned long* code) {
  std::string data;
  // The whole source is held in memory, up to 2^31 bytes; a larger source fails.
  if (sys_read_file(from, static_cast<std::size_t>(1) << 31, data) != SysReadStatus::ok) {
    if (code) *code = static_cast<unsigned long>(errno);
    return SysCopyStatus::failed;
  }
  std::string target(to);
  struct stat st;
  if (::stat(target.c_str(), &st) == 0 && !(st.st_mode & S_IWUSR)) ::chmod(target.c_str(), st.st_mode | S_IWUSR);
  // Written beside and renamed over, so that a process that has the old file
  // mapped keeps its pages.
  std::string tmp = target + ".hxcopy";
  if (!sys_write_new_file(tmp, data) || ::rename(tmp.c_str(), target.c_str()) != 0) {
    int err = errno;
    ::unlink(tmp.c_str());
    if (code) *code = static_cast<unsigned long>(err);
    // Once the write or the rename fails, the temporary file is unlinked. ETXTBSY, EACCES and
    // EBUSY map to busy, every other errno to failed.
    return err == ETXTBSY || err == EACCES || err == EBUSY ? SysCopyStatus::busy : SysCopyStatus::failed;
  }
  return SysCopyStatus::ok;
}
