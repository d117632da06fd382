/*
 * Spawns child processes and collects what they write. A reader thread started in the constructor
 * appends each read to out_ under mu_, signals cv_, and sets eof_ when reading ends. wait_for,
 * wait_exit and output read that shared state under the same lock. HostProcess runs the built
 * tolvex host, behind the emulator when HX_TEST_EMULATOR is set. The destructor kills the child
 * before joining the reader, so the reader's pending read can end.
 */
#include "support/host_process.h"

#include <chrono>

#include "foundation/util.h"
#include "support/temp_dir.h"

std::string HostProcess::exe() {
  std::string dir = hx_path_join(hx_exe_dir(), "..");
  // The host is looked for in ../src relative to the test executable's directory, with .exe when
  // the separator is a backslash.
  return hx_path_join(hx_path_join(dir, "src"), HX_SEP == '\\' ? "tolvex.exe" : "tolvex");
}

namespace {
std::vector<std::string> with_emulator(std::vector<std::string> args) {
  // What these tests read is the log on the terminal: on Windows the host
  // shows it there only as the console stand-in.
  if (HX_SEP == '\\') args.insert(args.begin(), "--console");
  if (std::string(HX_TEST_EMULATOR).empty()) return args;
  // Under an emulator the emulator is the executable and the host path becomes its first argument,
  // ahead of --console.
  args.insert(args.begin(), HostProcess::exe());  // the kernel here cannot start 32-bit programs itself
  return args;
}
}  // namespace

HostProcess::HostProcess(std::vector<std::string> args, const std::string& cwd,
                         std::vector<std::pair<std::string, std::string>> env)
    : ChildProcess(std::string(HX_TEST_EMULATOR).empty() ? exe() : HX_TEST_EMULATOR, with_emulator(std::move(args)),
                   cwd, std::move(env)) {}

ChildProcess::ChildProcess(const std::string& exe, std::vector<std::string> args, const std::string& cwd,
                           std::vector<std::pair<std::string, std::string>> env) {
  SysSpawn req;
  req.exe = exe;
  req.args = std::move(args);
  req.cwd = cwd;
  req.env = std::move(env);
  proc_ = sys_spawn(req);
  // After a failed spawn no reader starts and eof_ is never set, so wait_for runs to its full
  // timeout.
  if (!proc_.valid()) return;
  reader_ = std::thread([this] {
    char buf[4096];
    for (;;) {
      long n = proc_.read(buf, sizeof buf);
      // The lock is taken only after the read returns, so a blocking read never holds mu_ against
      // waiters.
      std::lock_guard lock(mu_);
      if (n <= 0) {
        eof_ = true;
        cv_.notify_all();
        return;
      }
      out_.append(buf, static_cast<size_t>(n));
      cv_.notify_all();
    }
  });
}

ChildProcess::~ChildProcess() {
  proc_.kill();
  if (reader_.joinable()) reader_.join();
}

bool ChildProcess::wait_for(const std::string& text, int timeout_ms) {
  std::unique_lock lock(mu_);
  // Also stops waiting at eof_, so the final find decides. The result is false both on timeout and
  // when the child ends without printing the text.
  return cv_.wait_for(lock, std::chrono::milliseconds(timeout_ms * kTimeoutScale), [&] {
    return out_.find(text) != std::string::npos || eof_;
  }) && out_.find(text) != std::string::npos;
}

bool ChildProcess::wait_exit(int* code, int timeout_ms) {
  if (!proc_.wait(timeout_ms * kTimeoutScale, code)) return false;
  std::unique_lock lock(mu_);
  // After the exit, waits up to 5 s (scaled) for the reader to reach end of output, so that
  // output() then holds everything the child wrote.
  return cv_.wait_for(lock, std::chrono::milliseconds(5000 * kTimeoutScale), [&] { return eof_; });
}

std::string ChildProcess::output() {
  std::lock_guard lock(mu_);
  return out_;
}

// Each part is searched from the end of the previous match, so parts must occur in order without
// overlapping. For example, "abcb" with {"b","b"} matches at 1, then at 3. An empty list gives
// true.
bool appears_in_order(const std::string& text, const std::vector<std::string>& parts) {
  size_t at = 0;
  for (const auto& p : parts) {
    at = text.find(p, at);
    if (at == std::string::npos) return false;
    at += p.size();
  }
  return true;
}
