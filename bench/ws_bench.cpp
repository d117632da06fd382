// WebSocket round trips and throughput on 127.0.0.1, ours against Node's ws
// (client and server in separate processes) and raw TCP, in one run:
//   (a) ping-pong of 200-byte messages: messages/s, p50 and p99 round trip
//   (b) pipelined 200-byte echoes: messages/s
//   (c) pipelined 64 KiB echoes: MB/s (payload echoed per second)
//
//   build/linux/bench/ws_bench [pingpong-count pipelined-count big-count rounds]
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "foundation/util.h"
#include "link/ws.h"
#include "sys/net.h"
#include "sys/process.h"
#include "tcp_exact.h"

namespace {

using Clock = std::chrono::steady_clock;
double secs_since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

// One round's figures for one side; a field stays 0 when its phase yields nothing, such as
// percentiles on an empty sample.
struct Result {
  double pp_rate = 0, p50_us = 0, p99_us = 0, pipe_rate = 0, big_mbs = 0;
};

// Takes the samples by value so sorting leaves the caller's vector as it was; with 20000 samples
// p50 is element 10000 and p99 element 19800 of the sorted copy.
void percentiles(std::vector<double> us, Result& r) {
  if (us.empty()) return;
  std::sort(us.begin(), us.end());
  r.p50_us = us[us.size() / 2];
  r.p99_us = us[us.size() * 99 / 100];
}

// ---- ours ----

struct Counter {
  // Guards got and conn, which the receive thread changes while the main thread waits on cv.
  std::mutex mu;
  std::condition_variable cv;
  std::size_t got = 0;
  ws_conn* conn = nullptr;
  // Ping-pong runs on the receive thread, as an event-driven peer does it:
  // each answer sends the next message (no hand-over to another thread).
  int pingLeft = 0;
  Clock::time_point t0;
  std::vector<double>* rtts = nullptr;
  const std::string* msg = nullptr;
};

// Server side: sends each frame back unchanged.
void echo_message(ws_conn* c, const char* data, std::size_t len, void*) { hx_ws_send(c, data, len); }
// Takes no reference of its own; bench_ours adds one once it sees conn set.
void client_open(ws_conn* c, void* user) {
  auto* k = static_cast<Counter*>(user);
  std::lock_guard lock(k->mu);
  k->conn = c;
  k->cv.notify_all();
}
// With pingLeft 3, the first reply records a round trip and sends again (2 left), the second does
// the same (1 left), and the third drops it to 0 and falls through to a single increment of got,
// so the whole ping phase counts as one arrival while each pipelined echo counts as one.
void client_message(ws_conn* c, const char*, std::size_t, void* user) {
  auto* k = static_cast<Counter*>(user);
  if (k->pingLeft > 0) {
    const auto t = Clock::now();
    k->rtts->push_back(std::chrono::duration<double, std::micro>(t - k->t0).count());
    if (--k->pingLeft > 0) {
      k->t0 = Clock::now();
      hx_ws_send(c, k->msg->data(), k->msg->size());
      return;
    }
  }
  std::lock_guard lock(k->mu);
  ++k->got;
  k->cv.notify_all();
}

// got only grows, so waiting for a target that has already been passed returns at once.
void wait_count(Counter& k, std::size_t n) {
  std::unique_lock lock(k.mu);
  k.cv.wait(lock, [&] { return k.got >= n; });
}

// Runs the three phases in order on one connection; each phase times from its first send until got
// reaches that phase's target.
Result bench_ours(int ping_n, int pipe_n, int big_n) {
  Result r;
  ws_server* srv = hx_ws_server_start("127.0.0.1", 0, "", {nullptr, echo_message, nullptr, nullptr});
  Counter k;
  hx_ws_client_start("127.0.0.1", hx_ws_server_port(srv), "/", "", {client_open, client_message, nullptr, &k});
  {
    std::unique_lock lock(k.mu);
    k.cv.wait(lock, [&] { return k.conn != nullptr; });
  }
  // This reference keeps the connection usable from this thread until the release after close.
  ws_conn* c = hx_ws_addref(k.conn);
  const std::string small(200, 'x'), big(65536, 'y');

  std::vector<double> rtts;
  rtts.reserve(static_cast<std::size_t>(ping_n));
  auto start = Clock::now();
  {
    // The ping phase adds exactly one to got, so its target is the current count plus one.
    const std::size_t want = k.got + 1;
    k.rtts = &rtts;
    k.msg = &small;
    k.pingLeft = ping_n;
    k.t0 = Clock::now();
    hx_ws_send(c, small.data(), small.size());
    wait_count(k, want);
  }
  // ping_n round trips divided by the wall time of the whole chain of sends and replies.
  r.pp_rate = ping_n / secs_since(start);
  percentiles(rtts, r);

  std::size_t base = k.got;
  start = Clock::now();
  for (int i = 0; i < pipe_n; ++i) hx_ws_send(c, small.data(), small.size());
  wait_count(k, base + pipe_n);
  r.pipe_rate = pipe_n / secs_since(start);

  base = k.got;
  start = Clock::now();
  for (int i = 0; i < big_n; ++i) hx_ws_send(c, big.data(), big.size());
  wait_count(k, base + big_n);
  // Counts the payload once, not both ways: 5000 echoes of 65536 bytes are 327.68 MB, divided by
  // the seconds taken.
  r.big_mbs = big_n * 65536.0 / 1e6 / secs_since(start);

  hx_ws_close(c);
  hx_ws_release(c);
  hx_ws_server_stop(srv);
  return r;
}

// ---- raw TCP: the same exchanges without any framing ----

Result bench_raw(int ping_n, int pipe_n, int big_n) {
  Result r;
  std::uint16_t port = 0;
  SysSocket listener = sys_tcp_listen("127.0.0.1", 0, &port);
  // Serves the single connection, echoing whatever chunk recv returns; it ends when recv gives 0
  // or an error or a send fails, which the shutdown below brings about.
  std::thread echo([&] {
    SysSocket s = sys_tcp_accept(listener, nullptr);
    sys_tcp_nodelay(s);
    char buf[65536];
    for (;;) {
      long n = sys_tcp_recv(s, buf, sizeof buf);
      if (n <= 0 || !send_exact(s, buf, static_cast<std::size_t>(n))) return;
    }
  });
  SysSocket c = sys_tcp_connect("127.0.0.1", port);
  sys_tcp_nodelay(c);
  // One buffer is the source for both sizes; the ping phase also reads each echo back into it.
  std::vector<char> buf(65536, 'x');

  std::vector<double> rtts;
  auto start = Clock::now();
  for (int i = 0; i < ping_n; ++i) {
    auto t0 = Clock::now();
    send_exact(c, buf.data(), 200);
    recv_exact(c, buf.data(), 200);
    rtts.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
  }
  r.pp_rate = ping_n / secs_since(start);
  percentiles(rtts, r);

  // A second thread drains the echoes while this one sends; if nothing read until all sends were
  // done, the echo side would block once the buffers filled, and so would this sender. Time runs
  // until the last echo is read.
  auto pipelined = [&](int n, std::size_t size) {
    auto t0 = Clock::now();
    std::thread reader([&] {
      std::vector<char> in(size);
      for (int i = 0; i < n; ++i) recv_exact(c, in.data(), size);
    });
    for (int i = 0; i < n; ++i) send_exact(c, buf.data(), size);
    reader.join();
    return secs_since(t0);
  };
  r.pipe_rate = pipe_n / pipelined(pipe_n, 200);
  r.big_mbs = big_n * 65536.0 / 1e6 / pipelined(big_n, 65536);
  // Ends the echo thread's loop by making its recv return 0, so the join can return.
  sys_tcp_shutdown(c);
  echo.join();
  return r;
}

// ---- Node ws ----

bool bench_node(int ping_n, int pipe_n, int big_n, Result& r) {
  // Returns false when no node executable is configured or the server's output ends before its
  // first line; the server prints its port on that line after "PORT ".
  std::string src = HX_SOURCE_DIR;
  std::vector<std::pair<std::string, std::string>> env = {{"NODE_PATH", src + "/.deps/node_modules"}};
  const std::string node = HX_NODE_EXE, script = src + "/bench/ws_bench_node.cjs";
  if (node.empty()) return false;
  SysProcess server = sys_spawn({node, {script, "server"}, "", env, true});
  std::string out;
  char buf[65536];
  while (out.find('\n') == std::string::npos) {
    long n = server.read(buf, sizeof buf);
    if (n <= 0) return false;
    out.append(buf, static_cast<std::size_t>(n));
  }
  std::string port = std::string(hx_trim(out.substr(out.find("PORT ") + 5)));
  SysProcess client =
      sys_spawn({node,
                 {script, "client", port, std::to_string(ping_n), std::to_string(pipe_n), std::to_string(big_n)},
                 "",
                 env,
                 true});
  out.clear();
  // Reads the client's output until it closes, then waits for the client to exit.
  for (long n; (n = client.read(buf, sizeof buf)) > 0;) out.append(buf, static_cast<std::size_t>(n));
  client.wait(10000, nullptr);
  // {"rtts":[...],"ppSecs":x,"pipeSecs":y,"bigSecs":z}
  auto number_after = [&](const char* key) { return std::atof(out.c_str() + out.find(key) + std::strlen(key)); };
  std::vector<double> rtts;
  // Parses the numbers between the first '[' and ']': "[12.5,30]" gives 12.5 then 30, advancing
  // past each comma and stopping at the bracket.
  std::size_t at = out.find('[') + 1, end = out.find(']');
  while (at < end) {
    rtts.push_back(std::atof(out.c_str() + at));
    at = out.find(',', at);
    if (at == std::string::npos || at > end) break;
    ++at;
  }
  // The script reports seconds per phase; rates are derived here in the same way as for the other
  // two sides.
  r.pp_rate = ping_n / number_after("\"ppSecs\":");
  percentiles(rtts, r);
  r.pipe_rate = pipe_n / number_after("\"pipeSecs\":");
  r.big_mbs = big_n * 65536.0 / 1e6 / number_after("\"bigSecs\":");
  server.kill();
  return true;
}

// The median of a row's values over the rounds, with the spread.
struct Spread {
  double median = 0, lo = 0, hi = 0;
};
// Takes the values by value; with an even count the median is the upper middle one, so for four
// values it is element 2 after sorting.
Spread spread(std::vector<double> v) {
  Spread s;
  if (v.empty()) return s;
  std::sort(v.begin(), v.end());
  s.median = v[v.size() / 2];
  s.lo = v.front();
  s.hi = v.back();
  return s;
}

}  // namespace

int main(int argc, char** argv) {
  int ping_n = argc > 1 ? std::atoi(argv[1]) : 20000;
  int pipe_n = argc > 2 ? std::atoi(argv[2]) : 200000;
  int big_n = argc > 3 ? std::atoi(argv[3]) : 5000;
  // Two cores carry the sender, the echoing side and the reader: one round
  // is noisy, so each side runs several rounds, interleaved, and the median
  // is reported with the spread.
  const int rounds = std::max(1, argc > 4 ? std::atoi(argv[4]) : 5);
  hx_ws_global_init();
  std::printf("ping-pong %d x 200 B, pipelined %d x 200 B, pipelined %d x 64 KiB on 127.0.0.1, %d rounds\n", ping_n,
              pipe_n, big_n, rounds);
  std::vector<Result> ours, raw, node;
  bool have_node = true;
  for (int i = 0; i < rounds; ++i) {
    ours.push_back(bench_ours(ping_n, pipe_n, big_n));
    raw.push_back(bench_raw(ping_n, pipe_n, big_n));
    Result n;
    // After the first failure no later round tries node again, and the table then shows '-' and a
    // 0 ratio for it.
    if (have_node && bench_node(ping_n, pipe_n, big_n, n)) {
      node.push_back(n);
    } else {
      have_node = false;
    }
  }
  std::printf("\nmedian [min-max] over %d rounds\n", rounds);
  std::printf("%-24s %24s %24s %24s %8s %8s\n", "", "ours", "node ws", "raw TCP", "ours/ws", "ours/raw");
  // The ratio is flipped for rows where lower is better, so above 1 always favours ours: ours at
  // 20 us against raw at 10 us gives 10 / 20 = 0.50x.
  auto row = [&](const char* name, double Result::*field, bool lower_is_better) {
    auto values = [&](const std::vector<Result>& rs) {
      std::vector<double> v;
      for (const Result& r : rs) v.push_back(r.*field);
      return spread(v);
    };
    const Spread a = values(ours), b = values(node), c = values(raw);
    auto cell = [](const Spread& s) {
      char buf[64];
      std::snprintf(buf, sizeof buf, "%.1f [%.1f-%.1f]", s.median, s.lo, s.hi);
      return std::string(buf);
    };
    const double vs_ws = have_node ? (lower_is_better ? b.median / a.median : a.median / b.median) : 0;
    const double vs_raw = lower_is_better ? c.median / a.median : a.median / c.median;
    std::printf("%-24s %24s %24s %24s %7.2fx %7.2fx\n", name, cell(a).c_str(), have_node ? cell(b).c_str() : "-",
                cell(c).c_str(), vs_ws, vs_raw);
  };
  row("(a) ping-pong msgs/s", &Result::pp_rate, false);
  row("(a) round trip p50 us", &Result::p50_us, true);
  row("(a) round trip p99 us", &Result::p99_us, true);
  row("(b) pipelined msgs/s", &Result::pipe_rate, false);
  row("(c) 64 KiB echo MB/s", &Result::big_mbs, false);
  if (!have_node) std::printf("(node ws not available: run scripts/setup)\n");
  std::printf("ratios of the medians: higher is better for ours (round-trip rows compare time the other way round)\n");
  return 0;
}
