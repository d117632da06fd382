// What the process holds, as the system counts it: threads, open handles or
// descriptors, memory. Leak checks and the figures operators watch read it.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "support/temp_dir.h"
#include "support/wait.h"
#include "sys/files.h"
#include "sys/net.h"
#include "sys/process.h"

namespace {

TEST(ProcessUsage, FollowsThreadsSocketsAndMemory) {
  // What first sockets and threads start once for good (the system's
  // per-thread socket state, the thread library's) is not what is counted.
  for (int i = 0; i < 2; ++i) {
    SysSocket warm = sys_tcp_listen("127.0.0.1", 0, nullptr);
    std::vector<std::thread> warming;
    for (int t = 0; t < 4; ++t) warming.emplace_back([] {});
    for (auto& t : warming) t.join();
  }
  const SysProcessUsage before = sys_process_usage();
  ASSERT_GT(before.threads, 0);
  ASSERT_GT(before.handles, 0);
  ASSERT_GT(before.memory, 0);

  std::atomic<bool> release{false};
  std::vector<std::thread> threads;
  for (int i = 0; i < 4; ++i) {
    threads.emplace_back([&] {
      while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    });
  }
  std::vector<SysSocket> sockets;
  for (int i = 0; i < 8; ++i) sockets.push_back(sys_tcp_listen("127.0.0.1", 0, nullptr));
  std::vector<char> block(32u << 20, 1);  // touched, so it is resident
  const SysProcessUsage during = sys_process_usage();
  EXPECT_GE(during.threads, before.threads + 4);
  EXPECT_GE(during.handles, before.handles + 8);
  EXPECT_GE(during.memory, before.memory + (16 << 20));

  release = true;
  for (auto& t : threads) t.join();
  sockets.clear();
  // A thread's end reaches the system's count a moment after join returns.
  EXPECT_TRUE(wait_until([&] { return sys_process_usage().threads <= before.threads; }));
  // Back to within a couple of handles of the start (the system keeps a
  // little per-thread state for later threads), far below the twelve taken.
  EXPECT_LE(sys_process_usage().handles, before.handles + 2);
  EXPECT_GT(block[block.size() - 1], 0);
}

}  // namespace
