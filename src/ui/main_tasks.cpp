#include "ui/main_tasks.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>

namespace {

struct Task {
  std::function<void()> fn;
  bool done = false;  // guarded by g_mu
};

std::mutex g_mu;
std::condition_variable g_doneCv;
std::deque<std::shared_ptr<Task>> g_tasks;  // guarded by g_mu
void (*g_wake)() = nullptr;                 // guarded by g_mu

}  // namespace

bool hx_ui_call_on_main(std::function<void()> fn, int timeout_ms) {
  auto task = std::make_shared<Task>();
  task->fn = std::move(fn);
  void (*wake)() = nullptr;
  {
    std::lock_guard lock(g_mu);
    if (!g_wake) return false;
    g_tasks.push_back(task);
    wake = g_wake;
  }
  wake();
  std::unique_lock lock(g_mu);
  return g_doneCv.wait_for(lock, std::chrono::milliseconds(timeout_ms), [&] { return task->done; });
}

void hx_ui_set_main_waker(void (*wake)()) {
  std::lock_guard lock(g_mu);
  g_wake = wake;
}

void hx_ui_run_main_tasks() {
  for (;;) {
    std::shared_ptr<Task> task;
    {
      std::lock_guard lock(g_mu);
      if (g_tasks.empty()) return;
      task = g_tasks.front();
      g_tasks.pop_front();
    }
    task->fn();
    {
      std::lock_guard lock(g_mu);
      task->done = true;
    }
    g_doneCv.notify_all();
  }
}
