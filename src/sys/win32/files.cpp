// Files on Windows through the wide-character functions, so that any file
// name works whatever the ANSI code page of the machine.
#include <windows.h>

#include <algorithm>
#include <string>

#include "sys/files.h"
#include "wide.h"

namespace {

// A file handle that closes itself.
class Handle {
 public:
  // Takes ownership of h; CreateFileW reports failure as INVALID_HANDLE_VALUE, which valid()
  // rejects along with null.
  explicit Handle(HANDLE h) : h_(h) {}
  ~Handle() {
    if (valid()) CloseHandle(h_);
  }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  HANDLE get() const { return h_; }
  bool valid() const { return h_ != INVALID_HANDLE_VALUE && h_ != nullptr; }
  // Closes early so the result of CloseHandle can be reported; h_ is marked invalid first so the
  // destructor does not close it again.
  bool close() {
    HANDLE h = h_;
    h_ = INVALID_HANDLE_VALUE;
    return h != INVALID_HANDLE_VALUE && CloseHandle(h);
  }

 private:
  HANDLE h_;
};

// Gives INVALID_FILE_ATTRIBUTES when the path does not exist or cannot be reached.
DWORD attributes(std::string_view path) { return GetFileAttributesW(sys_widen(path).c_str()); }

}  // namespace

SysReadStatus sys_read_file(std::string_view path, std::size_t max_bytes, std::string& out) {
  // Other processes may go on reading, writing or deleting the file while it is read.
  Handle f(CreateFileW(sys_widen(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                       nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!f.valid()) return SysReadStatus::cannot_open;
  LARGE_INTEGER size;
  if (!GetFileSizeEx(f.get(), &size)) return SysReadStatus::failed;
  // Refused before allocating: a file of max_bytes + 1 bytes gives too_large with out untouched.
  if (static_cast<unsigned long long>(size.QuadPart) > max_bytes) return SysReadStatus::too_large;
  out.resize(static_cast<size_t>(size.QuadPart));
  size_t got = 0;
  while (got < out.size()) {
    DWORD n = 0;
    // ReadFile takes a DWORD count, so reads go in pieces of at most 1 GiB: a 2.5 GiB file takes
    // three calls.
    DWORD want = static_cast<DWORD>(std::min<size_t>(out.size() - got, 1u << 30));
    if (!ReadFile(f.get(), out.data() + got, want, &n, nullptr) || n == 0) break;
    got += n;
  }
  // A file that shrank while being read ends the loop early; out keeps only the bytes read and the
  // status is still ok.
  out.resize(got);
  return SysReadStatus::ok;
}

bool sys_write_new_file(std::string_view path, std::string_view data) {
  Handle f(
      CreateFileW(sys_widen(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!f.valid()) return false;
  // Checked after CreateFileW, so a refused write leaves the file created and empty.
  if (sys_files_take_write_failure()) return false;
  size_t put = 0;
  while (put < data.size()) {
    DWORD n = 0;
    DWORD want = static_cast<DWORD>(std::min<size_t>(data.size() - put, 1u << 30));
    if (!WriteFile(f.get(), data.data() + put, want, &n, nullptr) || n == 0) return false;
    put += n;
  }
  // The flush and the checked close make true mean the data was written out and the handle closed
  // without error.
  if (!FlushFileBuffers(f.get())) return false;
  return f.close();
}

bool sys_replace_file(std::string_view from, std::string_view to) {
  if (sys_files_take_replace_failure()) return false;
  const std::wstring source = sys_widen(from), target = sys_widen(to);
  // Another writer's move onto the same file, or a reader that has it open
  // for a moment, refuses the move: it is tried again for a short while.
  for (int attempt = 0;; ++attempt) {
    // MOVEFILE_WRITE_THROUGH returns only once the move has been flushed to disk.
    if (MoveFileExW(source.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) return true;
    const DWORD error = GetLastError();
    // Up to 41 tries with 5 ms between them, about 200 ms in all; any other error fails at once.
    if ((error != ERROR_ACCESS_DENIED && error != ERROR_SHARING_VIOLATION) || attempt >= 40) return false;
    Sleep(5);
  }
}

bool SysFileReader::open(std::string_view path) {
  // An already open file is closed first, so a failed open leaves the reader closed with size 0.
  close();
  HANDLE h = CreateFileW(sys_widen(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                         nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  LARGE_INTEGER size;
  if (!GetFileSizeEx(h, &size)) {
    CloseHandle(h);
    return false;
  }
  size_ = static_cast<std::uint64_t>(size.QuadPart);
  handle_ = reinterpret_cast<std::intptr_t>(h);
  return true;
}

long long SysFileReader::read_at(std::uint64_t offset, char* buf, std::size_t n) {
  if (handle_ == kNone) return -1;
  OVERLAPPED at{};
  // The 64-bit offset is split into halves: 0x100000010 gives Offset 0x10 and OffsetHigh 1. The
  // read starts there whatever earlier reads did.
  at.Offset = static_cast<DWORD>(offset);
  at.OffsetHigh = static_cast<DWORD>(offset >> 32);
  DWORD got = 0;
  // At most 1 GiB per call; the caller repeats for the rest.
  const DWORD want = static_cast<DWORD>(std::min<std::size_t>(n, 1u << 30));
  if (!ReadFile(reinterpret_cast<HANDLE>(handle_), buf, want, &got, &at)) {
    // Reading at or past the end reports ERROR_HANDLE_EOF, returned as 0 rather than an error.
    return GetLastError() == ERROR_HANDLE_EOF ? 0 : -1;
  }
  return static_cast<long long>(got);
}

void SysFileReader::close() {
  if (handle_ != kNone) CloseHandle(reinterpret_cast<HANDLE>(handle_));
  handle_ = kNone;
  size_ = 0;
}

bool SysAppendFile::open(std::string_view path) {
  close();
  HANDLE h =
      CreateFileW(sys_widen(path).c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                  nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  LARGE_INTEGER size;
  // size_ starts at the file's length, or 0 when it cannot be read, and grows with each write.
  size_ = GetFileSizeEx(h, &size) ? static_cast<std::uint64_t>(size.QuadPart) : 0;
  handle_ = reinterpret_cast<std::intptr_t>(h);
  return true;
}

bool SysAppendFile::write(std::string_view data) {
  if (handle_ == kNone || sys_files_take_write_failure()) return false;
  HANDLE h = reinterpret_cast<HANDLE>(handle_);
  size_t put = 0;
  while (put < data.size()) {
    DWORD n = 0;
    const DWORD want = static_cast<DWORD>(std::min<size_t>(data.size() - put, 1u << 30));
    if (!WriteFile(h, data.data() + put, want, &n, nullptr) || n == 0) break;
    put += n;
  }
  // A failed or zero-byte write ends the loop; size_ still counts the bytes that went out, and
  // false reports the short write.
  size_ += put;
  return put == data.size();
}

void SysAppendFile::close() {
  if (handle_ != kNone) CloseHandle(reinterpret_cast<HANDLE>(handle_));
  handle_ = kNone;
  size_ = 0;
}

long long sys_file_size(std::string_view path) {
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!GetFileAttributesExW(sys_widen(path).c_str(), GetFileExInfoStandard, &data)) return -1;
  // Directories, like missing paths, give -1.
  if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) return -1;
  // The halves are joined: high 1 and low 5 give 4294967301.
  return static_cast<long long>(static_cast<unsigned long long>(data.nFileSizeHigh) << 32 | data.nFileSizeLow);
}

bool sys_remove_file(std::string_view path) { return DeleteFileW(sys_widen(path).c_str()) != 0; }

bool sys_move_file(std::string_view from, std::string_view to, unsigned long* code) {
  // Flags 0: an existing target is not replaced and a move to another volume fails.
  if (MoveFileExW(sys_widen(from).c_str(), sys_widen(to).c_str(), 0)) return true;
  if (code) *code = GetLastError();
  return false;
}

// RemoveDirectoryW removes only an empty directory.
bool sys_remove_dir(std::string_view path) { return RemoveDirectoryW(sys_widen(path).c_str()) != 0; }

bool sys_file_exists(std::string_view path) {
  DWORD a = attributes(path);
  return a != INVALID_FILE_ATTRIBUTES && !(a & FILE_ATTRIBUTE_DIRECTORY);
}

bool sys_dir_exists(std::string_view path) {
  DWORD a = attributes(path);
  return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY);
}

// Makes only the last component; an existing directory or a missing parent fails.
bool sys_make_dir(std::string_view path) { return CreateDirectoryW(sys_widen(path).c_str(), nullptr) != 0; }

std::vector<SysDirEntry> sys_list_dir(std::string_view path) {
  std::vector<SysDirEntry> list;
  std::wstring pattern = sys_widen(path);
  // A separator and a wildcard are added: "C:\data" becomes "C:\data\*"; an empty path becomes
  // "*", the current directory.
  if (!pattern.empty() && pattern.back() != L'\\' && pattern.back() != L'/') pattern += L'\\';
  pattern += L'*';
  WIN32_FIND_DATAW fd;
  HANDLE h = FindFirstFileW(pattern.c_str(), &fd);
  // A missing or unreadable directory gives an empty list, just as an empty directory does.
  if (h == INVALID_HANDLE_VALUE) return list;
  do {
    std::wstring_view name = fd.cFileName;
    if (name == L"." || name == L"..") continue;
    list.push_back({sys_narrow(name), (fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0});
  } while (FindNextFileW(h, &fd));
  FindClose(h);
  return list;
}

std::string sys_exe_path() {
  std::wstring buf(MAX_PATH, L'\0');
  for (;;) {
    DWORD n = GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
    if (n == 0) return {};
    // A result equal to the buffer size means the path was cut; the buffer doubles from 260 up to
    // 33280 characters, and a path still cut there gives empty.
    if (n < buf.size()) {
      buf.resize(n);
      return sys_narrow(buf);
    }
    if (buf.size() >= 32768) return {};
    buf.resize(buf.size() * 2);
  }
}

std::string sys_cwd() {
  DWORD n = GetCurrentDirectoryW(0, nullptr);
  if (n == 0) return {};
  std::wstring buf(n, L'\0');
  // The first call gives the size needed with the terminator, the second the length without it; a
  // length not below the buffer means the directory changed and grew in between.
  n = GetCurrentDirectoryW(n, buf.data());
  if (n == 0 || n >= buf.size()) return {};
  buf.resize(n);
  return sys_narrow(buf);
}

std::string sys_full_path(std::string_view path) {
  std::wstring in = sys_widen(path);
  DWORD n = GetFullPathNameW(in.c_str(), 0, nullptr, nullptr);
  if (n == 0) return {};
  std::wstring buf(n, L'\0');
  n = GetFullPathNameW(in.c_str(), n, buf.data(), nullptr);
  // Same two-call sizing as sys_cwd: a result not below the buffer means the needed size grew
  // between the calls.
  if (n == 0 || n >= buf.size()) return {};
  buf.resize(n);
  return sys_narrow(buf);
}

SysCopyStatus sys_copy_file(std::string_view from, std::string_view to, unsigned long* code) {
  std::wstring target = sys_widen(to);
  DWORD a = GetFileAttributesW(target.c_str());
  // CopyFileW will not overwrite a read-only target, so that attribute is cleared first; it stays
  // cleared if the copy then fails.
  if (a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_READONLY)) {
    SetFileAttributesW(target.c_str(), a & ~FILE_ATTRIBUTE_READONLY);
  }
  if (CopyFileW(sys_widen(from).c_str(), target.c_str(), FALSE)) return SysCopyStatus::ok;
  DWORD err = GetLastError();
  if (code) *code = err;
  // Sharing, mapped-file and access errors are reported as busy, any other error as failed.
  return err == ERROR_SHARING_VIOLATION || err == ERROR_USER_MAPPED_FILE || err == ERROR_ACCESS_DENIED
             ? SysCopyStatus::busy
             : SysCopyStatus::failed;
}

// Windows has no executable permission bit, so there is nothing to set.
bool sys_make_executable(std::string_view) { return true; }
