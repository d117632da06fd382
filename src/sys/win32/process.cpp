/*
 * Starts and watches child processes and reads facts about the current one. sys_spawn builds a
 * quoted command line and, if asked, a changed environment block, then starts the child in its own
 * process group. The SysProcess it returns holds the process handle and, when output is captured,
 * the read end of one pipe that serves both stdout and stderr. Moves leave the source with
 * sentinel values, and release() terminates any child that wait() has not reaped. read() polls the
 * pipe, request_stop() asks the child to end and kill() terminates it.
 */
#include <windows.h>

#include <psapi.h>
#include <shellapi.h>
#include <tlhelp32.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <thread>
#include <vector>

#include "sys/process.h"
#include "wide.h"

namespace {

// Quotes one argument by the rules CommandLineToArgvW reads back.
std::wstring quote_arg(const std::wstring& a) {
  // Plain arguments pass unquoted; empty ones and any containing a space, tab or quote are wrapped
  // in quotes.
  if (!a.empty() && a.find_first_of(L" \t\"") == std::wstring::npos) return a;
  std::wstring out = L"\"";
  size_t slashes = 0;
  for (wchar_t c : a) {
    if (c == L'\\') {
      ++slashes;
      continue;
    }
    // Backslashes are doubled only before a quote, plus one more to escape the quote itself: a\"b
    // becomes "a\\\"b", while a\b keeps its single backslash.
    out.append(c == L'"' ? slashes * 2 + 1 : slashes, L'\\');
    slashes = 0;
    out += c;
  }
  out.append(slashes * 2, L'\\');
  out += L'"';
  return out;
}

}  // namespace

int sys_pid() { return static_cast<int>(GetCurrentProcessId()); }

// argc and argv are unused; the tail comes from the raw wide command line, so the arguments keep
// their original quoting.
std::string sys_command_tail(int, char**) {
  const wchar_t* p = GetCommandLineW();
  // Skip the program name: quoted up to the next quote, else up to white space.
  if (*p == L'"') {
    ++p;
    while (*p && *p != L'"') ++p;
    if (*p) ++p;
  } else {
    while (*p && *p != L' ' && *p != L'\t') ++p;
  }
  while (*p == L' ' || *p == L'\t') ++p;
  return sys_narrow(p);
}

void sys_setenv(std::string_view name, const char* value) {
  // A null value removes the variable.
  SetEnvironmentVariableW(sys_widen(name).c_str(), value ? sys_widen(value).c_str() : nullptr);
}

std::optional<std::string> sys_getenv(std::string_view name) {
  std::wstring w = sys_widen(name);
  DWORD n = GetEnvironmentVariableW(w.c_str(), nullptr, 0);
  // A zero answer means absent only when the error is not-found; any other zero answer is returned
  // as an empty string.
  if (n == 0) return GetLastError() == ERROR_ENVVAR_NOT_FOUND ? std::nullopt : std::optional<std::string>("");
  std::wstring buf(n, L'\0');
  // The second call returns the length without the terminator, and the resize cuts the terminator
  // off.
  n = GetEnvironmentVariableW(w.c_str(), buf.data(), n);
  buf.resize(n);
  return sys_narrow(buf);
}

bool sys_wait_pid(int pid, int timeout_ms) {
  HANDLE h = OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(pid));
  if (!h) return true;  // gone already (or not ours to wait for)
  // A negative timeout converts to a huge DWORD; -1 becomes INFINITE.
  DWORD r = WaitForSingleObject(h, static_cast<DWORD>(timeout_ms));
  CloseHandle(h);
  // Only a timeout returns false; a signalled process or a failed wait returns true.
  return r != WAIT_TIMEOUT;
}

SysProcess::~SysProcess() { release(); }

// Ownership passes to the new object; the source keeps pid 0 and handles of -1, so its release()
// closes nothing.
SysProcess::SysProcess(SysProcess&& o) noexcept
    : pid_(o.pid_), out_(o.out_), handle_(o.handle_), reaped_(o.reaped_), exitCode_(o.exitCode_) {
  o.pid_ = 0;
  o.out_ = -1;
  o.handle_ = -1;
}

SysProcess& SysProcess::operator=(SysProcess&& o) noexcept {
  if (this != &o) {
    // Release comes first, so whatever child this object held is terminated and closed before o's
    // is taken.
    release();
    pid_ = o.pid_;
    out_ = o.out_;
    handle_ = o.handle_;
    reaped_ = o.reaped_;
    exitCode_ = o.exitCode_;
    o.pid_ = 0;
    o.out_ = -1;
    o.handle_ = -1;
  }
  return *this;
}

void SysProcess::release() {
  if (handle_ != -1) {
    // A child that wait() never reaped is terminated with exit code 1 before its handle closes, so
    // dropping a SysProcess stops its child.
    if (!reaped_) TerminateProcess(reinterpret_cast<HANDLE>(handle_), 1);
    CloseHandle(reinterpret_cast<HANDLE>(handle_));
  }
  if (out_ != -1) CloseHandle(reinterpret_cast<HANDLE>(out_));
  pid_ = 0;
  out_ = -1;
  handle_ = -1;
}

long SysProcess::read(void* buf, std::size_t len) {
  if (out_ == -1) return -1;
  const HANDLE pipe = reinterpret_cast<HANDLE>(out_);
  // The output ends when the child has ended and nothing more waits in the
  // pipe, not only when every writer has closed it: processes the child
  // started may hold its write end for far longer (wine's desktop process
  // keeps that of whoever started it).
  for (;;) {
    DWORD waiting = 0;
    // A pipe with no writers left reports ERROR_BROKEN_PIPE, which maps to 0, the end of output.
    if (!PeekNamedPipe(pipe, nullptr, 0, nullptr, &waiting, nullptr)) {
      return GetLastError() == ERROR_BROKEN_PIPE ? 0 : -1;
    }
    if (waiting > 0) break;
    // A zero-timeout wait checks whether the child has ended without blocking.
    if (handle_ == -1 || WaitForSingleObject(reinterpret_cast<HANDLE>(handle_), 0) != WAIT_TIMEOUT) {
      // Ended: whatever it wrote last is in the pipe by now.
      if (!PeekNamedPipe(pipe, nullptr, 0, nullptr, &waiting, nullptr) || waiting == 0) return 0;
      break;
    }
    // Polls every 5 ms rather than blocking in ReadFile, which would wait as long as any writer
    // holds the pipe.
    Sleep(5);
  }
  DWORD n = 0;
  // The peek saw data, so this returns at most len bytes of what is waiting.
  if (!ReadFile(pipe, buf, static_cast<DWORD>(len), &n, nullptr)) {
    return GetLastError() == ERROR_BROKEN_PIPE ? 0 : -1;
  }
  return static_cast<long>(n);
}

bool SysProcess::wait(int timeout_ms, int* exit_code) {
  if (handle_ == -1) return false;
  // The exit code is read once and cached, and later calls return it at once whatever the timeout.
  if (!reaped_) {
    // A timeout or a failed wait returns false and leaves the child unreaped.
    if (WaitForSingleObject(reinterpret_cast<HANDLE>(handle_), static_cast<DWORD>(timeout_ms)) != WAIT_OBJECT_0) {
      return false;
    }
    DWORD code = 0;
    GetExitCodeProcess(reinterpret_cast<HANDLE>(handle_), &code);
    exitCode_ = static_cast<int>(code);
    reaped_ = true;
  }
  if (exit_code) *exit_code = exitCode_;
  return true;
}

namespace {

// Our entries in the system's handle table, where GetProcessHandleCount
// answers nothing (wine): the extended handle information, which carries
// whole process ids. -1 when the system does not tell.
int handles_in_system_table() {
  // The entries are read as a packed array of this struct that follows the count.
  struct Entry {
    void* object;
    ULONG_PTR pid;
    ULONG_PTR handle;
    ULONG access;
    USHORT backTrace;
    USHORT type;
    ULONG attributes;
    ULONG reserved;
  };
  struct Table {
    ULONG_PTR count;
    ULONG_PTR reserved;
    Entry entries[1];
  };
  using Query = LONG(WINAPI*)(ULONG, void*, ULONG, ULONG*);
  constexpr ULONG kExtendedHandleInformation = 64;
  constexpr LONG kInfoLengthMismatch = static_cast<LONG>(0xC0000004);
  static const auto query = reinterpret_cast<Query>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "NtQuerySystemInformation")));
  if (!query) return -1;
  // Starts at 64 KiB, and on a length mismatch grows to the larger of double the size and the
  // reported need plus 4096. It tries at most 8 times, because the table can grow between calls.
  std::vector<unsigned char> buf(1 << 16);
  for (int attempt = 0; attempt < 8; ++attempt) {
    ULONG need = 0;
    const LONG status = query(kExtendedHandleInformation, buf.data(), static_cast<ULONG>(buf.size()), &need);
    if (status == kInfoLengthMismatch) {
      buf.resize(std::max<std::size_t>(buf.size() * 2, need + 4096));
      continue;
    }
    if (status < 0) return -1;
    const auto* table = reinterpret_cast<const Table*>(buf.data());
    // Only entries that fit in the buffer are counted, even when the reported count is larger.
    const std::size_t fits = (buf.size() - offsetof(Table, entries)) / sizeof(Entry);
    const std::size_t n = std::min<std::size_t>(table->count, fits);
    const ULONG_PTR self = GetCurrentProcessId();
    int ours = 0;
    for (std::size_t i = 0; i < n; ++i) ours += table->entries[i].pid == self;
    return ours;
  }
  return -1;
}

}  // namespace

SysProcessUsage sys_process_usage() {
  SysProcessUsage u;
  const DWORD self = GetCurrentProcessId();
  const HANDLE snap = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
  if (snap != INVALID_HANDLE_VALUE) {
    THREADENTRY32 t{};
    t.dwSize = sizeof t;
    int n = 0;
    // Counts threads in a system-wide snapshot whose owner is this process; if the snapshot fails,
    // threads keeps its default.
    for (BOOL more = Thread32First(snap, &t); more; more = Thread32Next(snap, &t)) n += t.th32OwnerProcessID == self;
    CloseHandle(snap);
    u.threads = n;
  }
  DWORD handles = 0;
  // A zero count is treated as no answer and falls back to the system table, which may give -1.
  if (GetProcessHandleCount(GetCurrentProcess(), &handles) && handles > 0) {
    u.handles = static_cast<int>(handles);
  } else {
    u.handles = handles_in_system_table();
  }
  PROCESS_MEMORY_COUNTERS_EX mem{};
  mem.cb = sizeof mem;
  if (GetProcessMemoryInfo(GetCurrentProcess(), reinterpret_cast<PROCESS_MEMORY_COUNTERS*>(&mem), sizeof mem)) {
    // Private bytes; wine leaves them 0 and tells the same as the commit
    // charge, or at least the working set.
    const SIZE_T bytes = mem.PrivateUsage    ? mem.PrivateUsage
                         : mem.PagefileUsage ? mem.PagefileUsage
                                             : mem.WorkingSetSize;
    // A zero result leaves memory at its default.
    if (bytes) u.memory = static_cast<long long>(bytes);
  }
  FILETIME created, exited, kernel, user;
  if (GetProcessTimes(GetCurrentProcess(), &created, &exited, &kernel, &user)) {
    auto ticks = [](const FILETIME& t) {
      return static_cast<double>(ULARGE_INTEGER{{t.dwLowDateTime, t.dwHighDateTime}}.QuadPart);
    };
    // FILETIME durations count 100-ns ticks: 25,000,000 kernel ticks plus 5,000,000 user ticks
    // give 3.0 seconds.
    u.cpuSeconds = (ticks(kernel) + ticks(user)) / 1e7;  // 100-ns units
  }
  return u;
}

namespace {
struct CloseRequest {
  DWORD pid;
  bool sent;
};

// Always returns TRUE so the enumeration goes on and every top-level window of the pid gets
// WM_CLOSE; sent records that at least one post succeeded.
BOOL CALLBACK close_if_owned(HWND w, LPARAM arg) {
  auto* req = reinterpret_cast<CloseRequest*>(arg);
  DWORD owner = 0;
  GetWindowThreadProcessId(w, &owner);
  if (owner == req->pid && PostMessageW(w, WM_CLOSE, 0, 0)) req->sent = true;
  return TRUE;
}
}  // namespace

bool SysProcess::request_stop() {
  if (pid_ <= 0 || reaped_) return false;
  // Ctrl-Break reaches a child on our console; one without a console (a
  // windowed program) is asked through its top-level windows, as taskkill
  // asks. Both may be sent: a stop request is idempotent for the child.
  const bool ctrl = GenerateConsoleCtrlEvent(CTRL_BREAK_EVENT, static_cast<DWORD>(pid_));
  CloseRequest req{static_cast<DWORD>(pid_), false};
  EnumWindows(close_if_owned, reinterpret_cast<LPARAM>(&req));
  // True when either request was delivered; it does not mean the child has stopped.
  return ctrl || req.sent;
}

void SysProcess::kill() {
  // Only an unreaped child is terminated, and the handle stays open so wait() can still collect
  // the exit code.
  if (handle_ != -1 && !reaped_) TerminateProcess(reinterpret_cast<HANDLE>(handle_), 1);
}

SysProcess sys_spawn(const SysSpawn& req) {
  SysProcess p;
  SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
  HANDLE rd = nullptr, wr = nullptr;
  if (req.captureOutput) {
    // The pipe is created inheritable so the child can get the write end; the read end is then
    // made non-inheritable so only the write end passes on.
    if (!CreatePipe(&rd, &wr, &sa, 0)) return p;
    SetHandleInformation(rd, HANDLE_FLAG_INHERIT, 0);
  }
  std::wstring cmd = quote_arg(sys_widen(req.exe));
  for (const auto& a : req.args) cmd += L" " + quote_arg(sys_widen(a));

  // The child's environment: ours with the requested changes.
  std::wstring block;
  // An empty env list leaves the block empty and passes null, so the child inherits this
  // environment unchanged.
  if (!req.env.empty()) {
    wchar_t* cur = GetEnvironmentStringsW();
    for (const wchar_t* e = cur; *e; e += wcslen(e) + 1) {
      std::wstring_view entry(e);
      bool replaced = false;
      // A name is matched up to the first '=' after position 0, so names that themselves begin
      // with '=' stay whole. The comparison is exact, so a key that differs only in case does not
      // replace an entry.
      for (const auto& [k, v] : req.env) replaced |= entry.substr(0, entry.find(L'=', 1)) == sys_widen(k);
      if (!replaced) block.append(entry) += L'\0';
    }
    FreeEnvironmentStringsW(cur);
    for (const auto& [k, v] : req.env) {
      // A requested key with an empty value is not added back, which removes it from the child's
      // environment.
      if (!v.empty()) block.append(sys_widen(k) + L"=" + sys_widen(v)) += L'\0';
    }
    // This extra null ends the block after the last entry's own terminator.
    block += L'\0';
  }

  STARTUPINFOW si{};
  si.cb = sizeof si;
  if (req.captureOutput) {
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdOutput = wr;
    si.hStdError = wr;
    // Standard input is null, so when output is captured the child has none.
    si.hStdInput = nullptr;
  }
  PROCESS_INFORMATION pi{};
  std::wstring cwd = sys_widen(req.cwd);
  // Handles are inherited only when capturing output, and the Unicode flag matches the wide
  // environment block.
  BOOL ok = CreateProcessW(nullptr, cmd.data(), nullptr, nullptr, req.captureOutput,
                           CREATE_UNICODE_ENVIRONMENT | CREATE_NEW_PROCESS_GROUP,
                           block.empty() ? nullptr : block.data(), cwd.empty() ? nullptr : cwd.c_str(), &si, &pi);
  // The parent's copy of the write end is closed so it holds no writer itself; on failure the read
  // end is closed too.
  if (wr) CloseHandle(wr);
  if (!ok) {
    if (rd) CloseHandle(rd);
    return p;
  }
  // Only the process handle is kept.
  CloseHandle(pi.hThread);
  p.pid_ = static_cast<int>(pi.dwProcessId);
  p.handle_ = reinterpret_cast<std::intptr_t>(pi.hProcess);
  // -1 marks no captured output, and read() answers that with -1.
  p.out_ = rd ? reinterpret_cast<std::intptr_t>(rd) : -1;
  return p;
}

std::vector<std::string> sys_own_args() {
  int n = 0;
  wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &n);
  std::vector<std::string> args;
  // Index 0, the program name, is skipped, and a failed parse yields an empty list.
  for (int i = 1; argv && i < n; ++i) args.push_back(sys_narrow(argv[i]));
  if (argv) LocalFree(argv);
  return args;
}

int sys_start_detached(const std::string& exe, const std::vector<std::string>& args, unsigned long* error) {
  std::wstring cmd = quote_arg(sys_widen(exe));
  for (const auto& a : args) cmd += L" " + quote_arg(sys_widen(a));
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  const std::wstring app = sys_widen(exe);
  // The executable is passed as the application name, so no search path is used. Nothing is
  // inherited, and both handles close at once, leaving the child untracked; the result is its pid,
  // or 0 with the error code.
  if (!CreateProcessW(app.c_str(), cmd.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) {
    if (error) *error = GetLastError();
    return 0;
  }
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  return static_cast<int>(pi.dwProcessId);
}

std::string sys_machine_id() {
  // The 64-bit view of the key, also from a 32-bit program.
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Microsoft\\Cryptography", 0, KEY_READ | KEY_WOW64_64KEY, &key) !=
      ERROR_SUCCESS)
    return {};
  wchar_t guid[128] = {};
  // The size leaves room for one wide character, so the zeroed last element stays a terminator
  // even when the value fills the rest.
  DWORD size = sizeof guid - sizeof(wchar_t), type = 0;
  const LONG rc = RegQueryValueExW(key, L"MachineGuid", nullptr, &type, reinterpret_cast<BYTE*>(guid), &size);
  RegCloseKey(key);
  // A missing key, a missing value or a value of another type gives an empty string.
  if (rc != ERROR_SUCCESS || type != REG_SZ) return {};
  return sys_narrow(guid);
}
