/*
 * Process services on Linux: usage figures from /proc and getrusage, the environment, the
 * program's own arguments and machine id, waiting on other processes, and starting programs with
 * posix_spawn. SysProcess holds a spawned child's pid and a pipe carrying its stdout and stderr,
 * plus the exit code once reaped. wait() reaps the child and read() drains its output. A child
 * still unreaped when released is killed and waited for.
 */
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "sys/files.h"
#include "sys/process.h"

extern char** environ;

int sys_pid() { return static_cast<int>(::getpid()); }

namespace {
// Entries of a /proc folder, without "." and ".."; -1 when it cannot be read.
int count_entries(const char* dir) {
  DIR* d = ::opendir(dir);
  if (!d) return -1;
  int n = 0;
  while (const dirent* e = ::readdir(d)) n += e->d_name[0] != '.';
  ::closedir(d);
  return n;
}
}  // namespace

SysProcessUsage sys_process_usage() {
  SysProcessUsage u;
  u.threads = count_entries("/proc/self/task");
  const int fds = count_entries("/proc/self/fd");
  u.handles = fds < 0 ? -1 : fds - 1;  // not the one that read the folder
  if (std::FILE* f = std::fopen("/proc/self/statm", "re")) {
    long long size = 0, resident = 0;
    // The second field of statm is resident pages; times the page size, it gives bytes.
    if (std::fscanf(f, "%lld %lld", &size, &resident) == 2) u.memory = resident * ::sysconf(_SC_PAGESIZE);
    std::fclose(f);
  }
  rusage r{};
  if (::getrusage(RUSAGE_SELF, &r) == 0) {
    u.cpuSeconds = static_cast<double>(r.ru_utime.tv_sec + r.ru_stime.tv_sec) +
                   static_cast<double>(r.ru_utime.tv_usec + r.ru_stime.tv_usec) / 1e6;
  }
  return u;
}

// Joined with single spaces and no quoting, so an argument holding a space cannot be told apart
// afterwards.
std::string sys_command_tail(int argc, char** argv) {
  std::string out;
  for (int i = 1; i < argc; ++i) {
    if (i > 1) out += ' ';
    out += argv[i];
  }
  return out;
}

// A null value removes the variable; otherwise an existing value is overwritten.
void sys_setenv(std::string_view name, const char* value) {
  const std::string n(name);
  if (value) {
    ::setenv(n.c_str(), value, 1);
  } else {
    ::unsetenv(n.c_str());
  }
}

std::optional<std::string> sys_getenv(std::string_view name) {
  const char* v = std::getenv(std::string(name).c_str());
  if (!v) return std::nullopt;
  return std::string(v);
}

namespace {
// A process that has exited but was not yet reaped by its parent still
// answers kill(pid, 0); its state in /proc says it is a zombie.
bool is_zombie(int pid) {
  std::string path = "/proc/" + std::to_string(pid) + "/stat";
  FILE* f = std::fopen(path.c_str(), "r");
  if (!f) return false;
  char buf[512] = {};
  size_t n = std::fread(buf, 1, sizeof buf - 1, f);
  std::fclose(f);
  const char* close = std::strrchr(buf, ')');  // the name may hold spaces and parentheses
  // The state letter sits one space after the last ')', so "12 (a) b) Z ..." reads as Z.
  return n > 0 && close && close[1] == ' ' && close[2] == 'Z';
}
}  // namespace

// Checks every 20 ms until timeout_ms passes; a time-out of 0 or less checks once. A process of
// another user gives EPERM, not ESRCH, and so counts as alive.
bool sys_wait_pid(int pid, int timeout_ms) {
  // Not our child: poll for its existence.
  auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    if ((::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH) || is_zombie(pid)) return true;
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

SysProcess::~SysProcess() { release(); }

SysProcess::SysProcess(SysProcess&& o) noexcept
    : pid_(o.pid_), out_(o.out_), handle_(o.handle_), reaped_(o.reaped_), exitCode_(o.exitCode_) {
  o.pid_ = 0;
  o.out_ = -1;
}

SysProcess& SysProcess::operator=(SysProcess&& o) noexcept {
  if (this != &o) {
    release();
    pid_ = o.pid_;
    out_ = o.out_;
    reaped_ = o.reaped_;
    exitCode_ = o.exitCode_;
    o.pid_ = 0;
    o.out_ = -1;
  }
  return *this;
}

// Kills and reaps an unreaped child so no zombie is left, then closes the pipe.
void SysProcess::release() {
  if (pid_ > 0 && !reaped_) {
    ::kill(pid_, SIGKILL);
    int status;
    ::waitpid(pid_, &status, 0);
  }
  if (out_ >= 0) ::close(static_cast<int>(out_));
  pid_ = 0;
  out_ = -1;
}

long SysProcess::read(void* buf, std::size_t len) {
  if (out_ < 0) return -1;
  ssize_t n;
  do {
    n = ::read(static_cast<int>(out_), buf, len);
  } while (n < 0 && errno == EINTR);
  return static_cast<long>(n);
}

// Polls waitpid without blocking every 10 ms. Once reaped, later calls return the stored code at
// once.
bool SysProcess::wait(int timeout_ms, int* exit_code) {
  if (pid_ <= 0) return false;
  auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (!reaped_) {
    int status = 0;
    pid_t r = ::waitpid(pid_, &status, WNOHANG);
    if (r == pid_) {
      reaped_ = true;
      // Death by a signal becomes 128 plus its number, the way shells report it: SIGKILL (9) gives
      // 137.
      exitCode_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      break;
    }
    if (r < 0 && errno != EINTR) return false;
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  if (exit_code) *exit_code = exitCode_;
  return true;
}

bool SysProcess::request_stop() { return pid_ > 0 && !reaped_ && ::kill(pid_, SIGTERM) == 0; }

void SysProcess::kill() {
  if (pid_ > 0 && !reaped_) ::kill(pid_, SIGKILL);
}

SysProcess sys_spawn(const SysSpawn& req) {
  SysProcess p;
  int pipefd[2] = {-1, -1};
  if (req.captureOutput && ::pipe2(pipefd, O_CLOEXEC) != 0) return p;

  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  if (req.captureOutput) {
    // The pipe is close-on-exec, but dup2 clears that flag on the copies, so the child keeps only
    // fds 1 and 2 of it.
    posix_spawn_file_actions_adddup2(&fa, pipefd[1], 1);
    posix_spawn_file_actions_adddup2(&fa, pipefd[1], 2);
  }
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  std::string cwd = req.cwd;

  std::vector<std::string> args{req.exe};
  args.insert(args.end(), req.args.begin(), req.args.end());
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    std::string_view entry(*e);
    bool replaced = false;
    // Entries whose name matches a key in req.env are dropped. A key is then added back only with
    // a non-empty value, so an empty value removes the variable.
    for (const auto& [k, v] : req.env) replaced |= entry.substr(0, entry.find('=')) == k;
    if (!replaced) env.emplace_back(entry);
  }
  for (const auto& [k, v] : req.env) {
    if (!v.empty()) env.push_back(k + "=" + v);
  }
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);

  // glibc's extension: the child changes directory just before exec.
  if (!cwd.empty()) posix_spawn_file_actions_addchdir_np(&fa, cwd.c_str());

  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attr, &none);  // the child starts with no signal blocked
  sigset_t all;
  sigfillset(&all);
  posix_spawnattr_setsigdefault(&attr, &all);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  pid_t pid = 0;
  int rc = ::posix_spawn(&pid, req.exe.c_str(), &fa, &attr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&fa);
  posix_spawnattr_destroy(&attr);
  // The parent must drop its write end, or read() would never see the end of output after the
  // child exits.
  if (req.captureOutput) ::close(pipefd[1]);
  if (rc != 0) {
    if (req.captureOutput) ::close(pipefd[0]);
    return p;
  }
  p.pid_ = pid;
  p.out_ = req.captureOutput ? pipefd[0] : -1;
  return p;
}

std::vector<std::string> sys_own_args() {
  // The kernel's file reports no size: read it to its end.
  std::string raw;
  const int fd = ::open("/proc/self/cmdline", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return {};
  char buf[4096];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    raw.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  std::vector<std::string> args;
  std::size_t at = 0;
  // Each argument ends in a zero byte; "a\0\0b\0" gives "a", "" and "b".
  while (at < raw.size()) {
    const std::size_t end = raw.find('\0', at);
    args.emplace_back(raw.substr(at, end == std::string::npos ? std::string::npos : end - at));
    at = end == std::string::npos ? raw.size() : end + 1;
  }
  if (!args.empty()) args.erase(args.begin());  // the program name
  return args;
}

// exe is not looked up in PATH. Returns the pid, or 0 with the posix_spawn error in *error. No
// SysProcess owns the new process.
int sys_start_detached(const std::string& exe, const std::vector<std::string>& args, unsigned long* error) {
  std::vector<std::string> all{exe};
  all.insert(all.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : all) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attr, &none);  // the stop signals we hold back are the new program's to take
  sigset_t all_signals;
  sigfillset(&all_signals);
  posix_spawnattr_setsigdefault(&attr, &all_signals);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  pid_t pid = 0;
  const int rc = ::posix_spawn(&pid, exe.c_str(), nullptr, &attr, argv.data(), environ);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) {
    if (error) *error = static_cast<unsigned long>(rc);
    return 0;
  }
  return static_cast<int>(pid);
}

// The first file that reads and is still non-empty after trailing newlines, carriage returns and
// spaces are stripped wins.
std::string sys_machine_id() {
  for (const char* path : {"/etc/machine-id", "/var/lib/dbus/machine-id"}) {
    std::string id;
    if (sys_read_file(path, 256, id) != SysReadStatus::ok) continue;
    while (!id.empty() && (id.back() == '\n' || id.back() == '\r' || id.back() == ' ')) id.pop_back();
    if (!id.empty()) return id;
  }
  return {};
}
