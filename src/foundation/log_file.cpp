// The log file writer: a queue the log's tap fills and one thread that
// empties it into the day's file.
#include "foundation/log_file.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "foundation/log.h"
#include "foundation/thread.h"
#include "foundation/util.h"
#include "sys/clock.h"
#include "sys/files.h"

namespace {

constexpr std::size_t kQueueMaxBytes = 8u << 20;  // past this, entries reach memory only
constexpr int kBatchPauseMs = 50;                 // a busy log is written in batches this far apart
constexpr int kRetryAfterS = 30;                  // after a failure, the next try
constexpr int kStopWaitMs = 5000;
constexpr std::uint64_t kMb = 1024 * 1024;
constexpr std::int64_t kDay = 86400;
// Kept with the files: the order they were begun in and the last time the
// writer saw, so that neither depends on a clock that may be set wrong.
constexpr const char* kIndexName = "日志文件顺序.txt";

struct Queued {
  std::int64_t time;
  std::string rest;  // "[source] [tag] text\n"
};

std::mutex g_mu;
std::condition_variable g_wake;  // the writer waits here for entries
std::condition_variable g_done;  // a batch was written
std::vector<Queued> g_queue;     // guarded by g_mu, as is everything down to g_current
std::size_t g_queuedBytes = 0;
std::uint64_t g_pushed = 0, g_handled = 0;
std::uint64_t g_overflow = 0;  // entries the full queue turned away
bool g_writerIdle = false;
bool g_stopping = false;
std::string g_current;
std::uint64_t g_fileMaxOverride = 0, g_totalMaxOverride = 0;
std::optional<HxLogFileSettings> g_newLimits;  // set while running: the writer takes them at once

std::atomic<bool> g_running{false};
HxThread g_thread;

std::string local_date(std::int64_t t) {
  SysLocalTime lt{};
  if (!sys_local_time(t, lt)) lt = {1970, 1, 1, 0, 0, 0};
  char buf[16];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", lt.year, lt.month, lt.day);
  return buf;
}

// "YYYY-MM-DD.log" or "YYYY-MM-DD-N.log": its date and number (1 for the
// first), or false for any other name.
bool parse_name(const std::string& name, std::string* date, int* index) {
  auto digits = [&](std::size_t at, std::size_t n) {
    for (std::size_t i = at; i < at + n; ++i) {
      if (i >= name.size() || name[i] < '0' || name[i] > '9') return false;
    }
    return true;
  };
  if (name.size() < 14 || !digits(0, 4) || name[4] != '-' || !digits(5, 2) || name[7] != '-' || !digits(8, 2)) {
    return false;
  }
  if (name.compare(name.size() - 4, 4, ".log") != 0) return false;
  *date = name.substr(0, 10);
  if (name.size() == 14) {
    *index = 1;
    return true;
  }
  if (name[10] != '-') return false;
  const std::string number = name.substr(11, name.size() - 15);
  if (number.empty() || number.size() > 6 || !digits(11, number.size())) return false;
  *index = std::atoi(number.c_str());
  return *index >= 2;
}

// "[source] [tag] text\n": the line without its time.
std::string format_rest(const hx_log_entry& e) {
  std::string rest;
  rest.reserve(std::char_traits<char>::length(e.text) + 48);
  rest += '[';
  rest += e.source;
  rest += "] [";
  rest += e.tag;
  rest += "] ";
  rest += e.text;
  rest += '\n';
  return rest;
}

struct LogFileInfo {
  std::string date;
  int index;
  std::string path;
  long long size;
  std::uint64_t seq;  // when it was begun, among the files; 0: before the order was kept
};

// The writer thread's own state.
class Writer {
 public:
  Writer(std::string dir, const HxLogFileSettings& s) : dir_(std::move(dir)) {
    held_ = hx_log_total();
    startWall_ = hx_log_now();
    startTicks_ = sys_ticks_ms();
    std::lock_guard lock(g_mu);
    take_limits(s);
  }

  void run(HxStop& stop) {
    load_index();
    clean_up();
    write_held_entries();
    std::vector<Queued> batch;
    for (;;) {
      std::uint64_t upto, overflow;
      {
        std::unique_lock lock(g_mu);
        while (g_queue.empty() && !g_stopping && !g_newLimits) {
          g_writerIdle = true;
          g_wake.wait(lock);
          g_writerIdle = false;
        }
        if (g_newLimits) {
          take_limits(*g_newLimits);
          g_newLimits.reset();
          lock.unlock();
          clean_up();  // a shorter retention or a smaller cap applies now
          continue;
        }
        if (g_queue.empty()) return;  // stopping, and everything is written
        batch.swap(g_queue);
        g_queuedBytes = 0;
        upto = g_pushed;
        overflow = g_overflow;
        g_overflow = 0;
      }
      write_batch(batch, overflow);
      batch.clear();
      {
        std::lock_guard lock(g_mu);
        g_handled = upto;
      }
      g_done.notify_all();
      stop.sleep_for(kBatchPauseMs);  // entries gather meanwhile; a stop cuts it short
    }
  }

  // Under g_mu.
  void take_limits(const HxLogFileSettings& s) {
    settings_ = s;
    fileMax_ = g_fileMaxOverride ? g_fileMaxOverride : static_cast<std::uint64_t>(s.fileMaxMb) * kMb;
    totalMax_ = g_totalMaxOverride ? g_totalMaxOverride : static_cast<std::uint64_t>(s.totalMaxMb) * kMb;
  }

  void close() {
    file_.close();
    std::lock_guard lock(g_mu);
    g_current.clear();
  }

 private:
  std::string path_of(const std::string& date, int index) const {
    return dir_ + SYS_PATH_SEP + date + (index > 1 ? "-" + std::to_string(index) : std::string()) + ".log";
  }

  // The log files, oldest first: in the order they were begun (files from
  // before that order was kept come first, by their names).
  std::vector<LogFileInfo> list() const {
    std::vector<LogFileInfo> files;
    for (const SysDirEntry& e : sys_list_dir(dir_)) {
      LogFileInfo f;
      if (e.isDir || !parse_name(e.name, &f.date, &f.index)) continue;
      f.path = dir_ + SYS_PATH_SEP + e.name;
      f.size = sys_file_size(f.path);
      const auto known = order_.find(e.name);
      f.seq = known == order_.end() ? 0 : known->second;
      if (f.size >= 0) files.push_back(std::move(f));
    }
    std::sort(files.begin(), files.end(), [](const LogFileInfo& a, const LogFileInfo& b) {
      if (a.seq != b.seq) return a.seq < b.seq;
      return a.date != b.date ? a.date < b.date : a.index < b.index;
    });
    return files;
  }

  // Why the clock cannot be trusted to date the files, or "" when it can: a
  // file dated after today, the clock more than a day behind the last time
  // the writer saw, or more than a day ahead of the time this run has lasted.
  std::string clock_doubt(const std::vector<LogFileInfo>& files, std::int64_t now) const {
    const std::string today = local_date(now);
    for (const LogFileInfo& f : files) {
      if (f.date > today) return "日志文件 " + f.date + " 的日期晚于今天 " + today;
    }
    if (lastSeen_ > 0 && now < lastSeen_ - kDay)
      return "时钟比上次记录的时间 " + hx_fmt_time(lastSeen_) + " 早了一天以上";
    const auto ran = static_cast<std::int64_t>((sys_ticks_ms() - startTicks_) / 1000);
    if (now - startWall_ > ran + kDay) return "时钟在运行中向前跳了一天以上";
    return {};
  }

  // Files past the retention go; then the oldest, until the folder is
  // within its cap. The file being written stays. When the clock looks
  // wrong, dates say nothing: only the cap deletes.
  void clean_up() {
    std::vector<LogFileInfo> files = list();
    const std::int64_t now = hx_log_now();
    const std::string doubt = clock_doubt(files, now);
    const std::int64_t keep = std::max(1, settings_.keepDays);
    const std::string oldest_kept = local_date(now - (keep - 1) * kDay);
    std::uint64_t total = 0;
    std::vector<LogFileInfo> kept;
    for (LogFileInfo& f : files) {
      if (doubt.empty() && f.date < oldest_kept && f.path != file_path_) {
        sys_remove_file(f.path);
      } else {
        total += static_cast<std::uint64_t>(f.size);
        kept.push_back(std::move(f));
      }
    }
    for (const LogFileInfo& f : kept) {
      if (total <= totalMax_) break;
      if (f.path == file_path_) continue;
      if (sys_remove_file(f.path)) total -= static_cast<std::uint64_t>(f.size);
    }
    if (!doubt.empty() && !toldDoubt_) {
      hx_logf(HX_LOG_ERROR, "框架", "错误(↓)",
              "系统时钟看起来不对（%s）：日志文件暂不按保留天数删除，只按总上限 %llu MB 删除最早开始的", doubt.c_str(),
              static_cast<unsigned long long>(totalMax_ / kMb));
    }
    toldDoubt_ = !doubt.empty();
    lastSeen_ = std::max(lastSeen_, now);
    save_index();
  }

  // The index: "最后时间=<unix seconds>", then "<sequence> <file name>" lines.
  void load_index() {
    std::string text;
    if (sys_read_file(dir_ + SYS_PATH_SEP + kIndexName, 1u << 20, text) != SysReadStatus::ok) return;
    std::string_view rest = text;
    while (!rest.empty()) {
      const std::size_t nl = rest.find('\n');
      std::string_view line = rest.substr(0, nl);
      rest = nl == std::string_view::npos ? std::string_view{} : rest.substr(nl + 1);
      if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
      if (line.rfind("最后时间=", 0) == 0) {
        lastSeen_ = hx_to_i64(line.substr(std::string_view("最后时间=").size()), 0);
        continue;
      }
      const std::size_t space = line.find(' ');
      if (space == std::string_view::npos) continue;
      const std::uint64_t seq = static_cast<std::uint64_t>(hx_to_i64(line.substr(0, space), 0));
      if (seq == 0) continue;
      order_[std::string(line.substr(space + 1))] = seq;
      nextSeq_ = std::max(nextSeq_, seq + 1);
    }
  }

  void save_index() {
    std::string text;
    sb_printf(text, "最后时间=%lld\r\n", static_cast<long long>(lastSeen_));
    for (auto it = order_.begin(); it != order_.end();) {
      if (!sys_file_exists(dir_ + SYS_PATH_SEP + it->first)) {
        it = order_.erase(it);  // deleted, by us or by hand
        continue;
      }
      sb_printf(text, "%llu %s\r\n", static_cast<unsigned long long>(it->second), it->first.c_str());
      ++it;
    }
    if (text == savedIndex_) return;
    if (hx_write_file(dir_ + SYS_PATH_SEP + kIndexName, text)) savedIndex_ = std::move(text);
  }

  // What was logged before the writer started goes first, oldest first.
  void write_held_entries() {
    const std::uint64_t total = held_;
    const auto ring = static_cast<std::uint64_t>(hx_log_count());
    std::vector<Queued> batch;
    hx_log_entry e;
    for (std::uint64_t seq = total > ring ? total - ring : 0; seq < total; ++seq) {
      if (hx_log_at_seq(seq, &e)) batch.push_back({e.time, format_rest(e)});
    }
    write_batch(batch, 0);
  }

  void write_batch(const std::vector<Queued>& batch, std::uint64_t overflow) {
    std::string out;
    std::uint64_t lines = 0;  // in `out`
    std::int64_t stamped = -1;
    std::string stamp, date;
    auto add = [&](std::int64_t time, std::string_view rest) {
      if (time != stamped) {
        stamped = time;
        stamp = hx_fmt_time(time);
        date = stamp.substr(0, 10);
      }
      const std::size_t line = stamp.size() + 3 + rest.size();
      if (date != date_ || file_.size() + out.size() + line > fileMax_) {
        // The day changed or the file is full: what is gathered goes to the
        // file it belongs to, and the next file begins.
        put(out, lines);
        out.clear();
        lines = 0;
        if (!next_file(date, line)) {
          ++lost_;
          return;
        }
      }
      if (!file_.is_open()) {
        ++lost_;
        return;
      }
      out += '[';
      out += stamp;
      out += "] ";
      out += rest;
      ++lines;
    };
    if (overflow > 0) {
      std::string note;
      sb_printf(note, "[框架] [错误(↓)] 日志写入跟不上，%llu 条日志未写入文件（仍在内存日志中）\n",
                static_cast<unsigned long long>(overflow));
      add(hx_log_now(), note);
    }
    for (const Queued& q : batch) add(q.time, q.rest);
    put(out, lines);
  }

  // Opens the file for `date` that has room for `line` more bytes: the
  // newest of that day, or the next one. False while writing fails.
  bool next_file(const std::string& date, std::size_t line) {
    const std::int64_t now = hx_log_now();
    if (failing_ && now < retryAt_) return false;
    int index = 1;
    if (date == date_ && file_.is_open()) {
      index = index_ + 1;  // the file of the day is full
    } else {
      for (const LogFileInfo& f : list()) {
        if (f.date == date) index = std::max(index, f.index);
      }
    }
    file_.close();
    date_ = date;
    sys_make_dir(dir_);
    for (;; ++index) {
      const std::string path = path_of(date, index);
      if (!file_.open(path)) {
        failed(path);
        return false;
      }
      if (file_.size() == 0 || file_.size() + line <= fileMax_) {
        index_ = index;
        file_path_ = path;
        const std::string name = path.substr(dir_.size() + 1);
        if (order_.find(name) == order_.end()) order_[name] = nextSeq_++;
        break;
      }
      file_.close();
    }
    {
      std::lock_guard lock(g_mu);
      g_current = file_path_;
    }
    clean_up();
    return true;
  }

  // Writes `lines` gathered lines. Recovery is told only here, after a write
  // went through: a disk that stays full lets the file open every time.
  void put(const std::string& out, std::uint64_t lines) {
    if (out.empty() || !file_.is_open()) return;
    if (!file_.write(out)) {
      failed(file_path_);
      lost_ += lines;
      file_.close();
      return;
    }
    if (failing_) recovered();
  }

  void failed(const std::string& path) {
    date_.clear();
    retryAt_ = hx_log_now() + kRetryAfterS;
    if (failing_) return;
    failing_ = true;
    lost_ = 0;
    {
      std::lock_guard lock(g_mu);
      g_current.clear();
    }
    hx_logf(HX_LOG_ERROR, "框架", "错误(↓)", "日志文件无法写入：%s（日志仍保留在内存中，%d 秒后重试）", path.c_str(),
            kRetryAfterS);
  }

  void recovered() {
    failing_ = false;
    hx_logf(HX_LOG_SYSTEM, "框架", "系统(↓)", "日志文件恢复写入：%s（其间 %llu 条日志未写入文件）", file_path_.c_str(),
            static_cast<unsigned long long>(lost_));
    lost_ = 0;
  }

  std::string dir_;
  HxLogFileSettings settings_;
  std::uint64_t fileMax_ = 0, totalMax_ = 0;
  SysAppendFile file_;
  std::string date_;  // of the open file; empty when none
  int index_ = 0;
  std::string file_path_;
  bool failing_ = false;
  std::int64_t retryAt_ = 0;
  std::uint64_t lost_ = 0;                      // entries not written while failing
  std::map<std::string, std::uint64_t> order_;  // file name -> when it was begun
  std::uint64_t nextSeq_ = 1;
  std::int64_t lastSeen_ = 0;  // the latest time the writer saw, kept across runs
  std::int64_t startWall_ = 0;
  std::uint64_t startTicks_ = 0;
  bool toldDoubt_ = false;
  std::string savedIndex_;
  std::uint64_t held_ = 0;  // entries logged before the tap: the memory's, not the queue's
};

void tap(const hx_log_entry& e) {
  std::string rest = format_rest(e);
  bool wake;
  {
    std::lock_guard lock(g_mu);
    if (g_stopping || g_queuedBytes + rest.size() > kQueueMaxBytes) {
      if (!g_stopping) ++g_overflow;
      return;
    }
    g_queuedBytes += rest.size();
    g_queue.push_back({e.time, std::move(rest)});
    ++g_pushed;
    wake = g_writerIdle;
  }
  if (wake) g_wake.notify_one();
}

}  // namespace

bool hx_logfile_start(const std::string& dir, const HxLogFileSettings& settings) {
  if (!settings.on || g_running.load()) return false;
  {
    std::lock_guard lock(g_mu);
    g_queue.clear();
    g_queuedBytes = 0;
    g_pushed = g_handled = g_overflow = 0;
    g_stopping = false;
    g_newLimits.reset();
  }
  sys_make_dir(dir);
  hx_log_set_tap(tap);  // from here on entries are queued; the writer takes the older ones from memory
  auto writer = std::make_shared<Writer>(dir, settings);
  if (!g_thread.start([writer](HxStop& stop) {
        writer->run(stop);
        writer->close();
      })) {
    hx_log_set_tap(nullptr);
    hx_log(HX_LOG_ERROR, "框架", "错误(↓)", "日志文件写入线程创建失败（日志只保留在内存中）");
    return false;
  }
  g_running = true;
  return true;
}

void hx_logfile_stop() {
  if (!g_running.exchange(false)) return;
  hx_log_set_tap(nullptr);
  {
    std::lock_guard lock(g_mu);
    g_stopping = true;
  }
  g_wake.notify_one();
  g_thread.stop_and_wait(kStopWaitMs);
  g_done.notify_all();
}

void hx_logfile_set_limits(const HxLogFileSettings& settings) {
  {
    std::lock_guard lock(g_mu);
    if (!g_running.load() || g_stopping) return;
    g_newLimits = settings;
  }
  g_wake.notify_one();
}

bool hx_logfile_flush(int timeout_ms) {
  std::unique_lock lock(g_mu);
  const std::uint64_t target = g_pushed;
  return g_done.wait_for(lock, std::chrono::milliseconds(timeout_ms),
                         [target] { return g_handled >= target || !g_running.load(); });
}

bool hx_logfile_running() { return g_running.load(); }

std::string hx_logfile_current() {
  std::lock_guard lock(g_mu);
  return g_current;
}

void hx_logfile_set_limits_bytes(std::uint64_t file_max, std::uint64_t total_max) {
  std::lock_guard lock(g_mu);
  g_fileMaxOverride = file_max;
  g_totalMaxOverride = total_max;
}
