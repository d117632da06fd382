// The send limiter as the backend sees it: eight plugin threads calling
// 发送群消息 as fast as they can into four groups, through the limiter, to an
// in-process backend that notes when each message arrived. Prints the rate
// the backend got, the most it got in any one second, whether each thread's
// messages kept their order, and — with only the per-conversation interval
// on — the smallest gap between two messages to one group.
//
//   build/linux/bench/send_limit_bench [per-second] [burst] [interval-ms]
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "api/api.h"
#include "config/cfg.h"
#include "foundation/log.h"
#include "foundation/util.h"
#include "host/host.h"
#include "link/onebot.h"
#include "link/send_limit.h"
#include "link/ws.h"
#include "sys/process.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// One message as it arrived: when, to which group, from which thread, which of its.
struct Arrival {
  double s;
  long long group;
  int thread, seq;
};

std::mutex g_mu;
std::vector<Arrival> g_arrivals;
Clock::time_point g_start;
ws_conn* g_conn = nullptr;

long long number_after(std::string_view text, std::string_view key) {
  const std::size_t at = text.find(key);
  return at == std::string_view::npos ? -1 : std::atoll(std::string(text.substr(at + key.size(), 24)).c_str());
}

void on_open(ws_conn* c, void*) {
  std::lock_guard lock(g_mu);
  g_conn = hx_ws_addref(c);
}

// Notes a send_group_msg ("message":"t<thread>-<seq>") and answers ok at once.
void on_message(ws_conn* c, const char* data, std::size_t len, void*) {
  const std::string_view text(data, len);
  if (text.find("send_group_msg") != std::string_view::npos) {
    Arrival a{std::chrono::duration<double>(Clock::now() - g_start).count(), number_after(text, "\"group_id\":"),
              static_cast<int>(number_after(text, "\"t")), static_cast<int>(number_after(text, "-"))};
    std::lock_guard lock(g_mu);
    g_arrivals.push_back(a);
  }
  const std::size_t at = text.find("\"echo\":");
  if (at == std::string_view::npos) return;
  std::string_view echo = text.substr(at + 7);
  echo = echo.substr(0, echo.find_first_of(",}"));
  const std::string reply = R"({"status":"ok","retcode":0,"data":{"message_id":1},"echo":)" + std::string(echo) + "}";
  hx_ws_send(c, reply.data(), reply.size());
}

// Eight threads, `each` messages apiece, thread t into group 20000 + t % groups.
void run(int each, int groups) {
  {
    std::lock_guard lock(g_mu);
    g_arrivals.clear();
  }
  hx_send_limit_reset();
  std::atomic<int> refused{0};
  std::vector<std::thread> threads;
  g_start = Clock::now();
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([t, each, groups, &refused] {
      for (int k = 0; k < each; ++k) {
        const std::string text = "t" + std::to_string(t) + "-" + std::to_string(k);
        if (std::strcmp(api_send_group_msg(0, 10001, 20000 + t % groups, text.c_str(), 0), "") == 0) ++refused;
      }
    });
  }
  for (auto& th : threads) th.join();
  const double took = std::chrono::duration<double>(Clock::now() - g_start).count();
  std::lock_guard lock(g_mu);
  std::vector<Arrival> a = g_arrivals;
  std::sort(a.begin(), a.end(), [](const Arrival& x, const Arrival& y) { return x.s < y.s; });
  // Order: each thread's numbers rise in arrival order.
  std::vector<int> last(8, -1);
  int out_of_order = 0;
  for (const Arrival& m : a) {
    if (m.thread < 0 || m.thread >= 8) continue;
    if (m.seq <= last[m.thread]) ++out_of_order;
    last[m.thread] = m.seq;
  }
  // The most in any window of one second that starts at an arrival.
  std::size_t most = 0;
  for (std::size_t i = 0, j = 0; i < a.size(); ++i) {
    while (j < a.size() && a[j].s < a[i].s + 1.0) ++j;
    most = std::max(most, j - i);
  }
  // The smallest gap between two messages to one group.
  double gap = 1e9;
  for (std::size_t i = 0; i < a.size(); ++i)
    for (std::size_t j = i + 1; j < a.size(); ++j)
      if (a[j].group == a[i].group) {
        gap = std::min(gap, a[j].s - a[i].s);
        break;
      }
  const double steady = a.size() > 1 ? (a.size() - 1) / (a.back().s - a.front().s) : 0;
  std::printf("  sent %zu of %d in %.2f s, refused %d; %.2f msgs/s first to last, at most %zu in any 1 s;\n", a.size(),
              8 * each, took, refused.load(), steady, most);
  std::printf("  each thread's order kept: %s (%d out of order); smallest gap within one group %.0f ms\n",
              out_of_order == 0 ? "yes" : "NO", out_of_order, gap * 1000);
}

}  // namespace

int main(int argc, char** argv) {
  const int rate = argc > 1 ? std::atoi(argv[1]) : 20;
  const int burst = argc > 2 ? std::atoi(argv[2]) : 5;
  const int interval = argc > 3 ? std::atoi(argv[3]) : 500;
  const fs::path tmp = fs::temp_directory_path() / ("hx_send_limit_bench_" + std::to_string(sys_pid()));
  fs::create_directories(tmp);
  hx_set_data_dir(tmp.string());
  hx_host_wire();
  hx_ws_global_init();
  hx_log_init(5000);
  hx_cfg_load();
  ws_server* server = hx_ws_server_start("127.0.0.1", 0, "", {on_open, on_message, nullptr, nullptr});
  if (!server) return 1;
  HxAccount& acc = g_cfg.accounts[g_cfg.accountCount++];
  std::strcpy(acc.id, "10001");
  std::strcpy(acc.ip, "127.0.0.1");
  acc.port = hx_ws_server_port(server);
  hx_ob_init();
  hx_ob_login("10001");
  while (true) {
    std::lock_guard lock(g_mu);
    if (g_conn) break;
  }
  const std::string hello =
      R"({"self_id":10001,"post_type":"meta_event","meta_event_type":"lifecycle","sub_type":"connect"})";
  hx_ws_send(g_conn, hello.data(), hello.size());
  while (!hx_ob_online("10001")) std::this_thread::sleep_for(std::chrono::milliseconds(1));

  std::printf("Send limiter: 8 threads calling 发送群消息 into 4 groups\n");
  std::printf("每秒消息数=%d 突发条数=%d (no interval), 25 messages a thread:\n", rate, burst);
  hx_cfg_set(&HxCfg::sendPerSecond, rate);
  hx_cfg_set(&HxCfg::sendBurst, burst);
  run(25, 4);
  std::printf("同会话间隔毫秒=%d (no bucket), 8 threads into 2 groups, 3 messages a thread:\n", interval);
  hx_cfg_set(&HxCfg::sendPerSecond, 0);
  hx_cfg_set(&HxCfg::sendIntervalMs, interval);
  run(3, 2);
  std::printf("limiter off (both 0), 8 threads into 4 groups, 2000 messages a thread:\n");
  hx_cfg_set(&HxCfg::sendIntervalMs, 0);
  run(2000, 4);

  hx_ob_stop();
  hx_ws_release(g_conn);
  hx_ws_server_stop(server);
  std::error_code ec;
  fs::remove_all(tmp, ec);
  return 0;
}
