#include "ui/main_tasks.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>

namespace {

enum class TaskState { queued, running, done, cancelled };

struct Task {
  std::function<void()> fn;
  TaskState state = TaskState::queued;  // guarded by g_mu
};

std::mutex g_mu;
std::condition_variable g_doneCv;
std::deque<std::shared_ptr<Task>> g_tasks;  // guarded by g_mu
void (*g_wake)() = nullptr;                 // guarded by g_mu

// Queues a task and wakes the main loop; null when no loop takes tasks.
std::shared_ptr<Task> enqueue(std::function<void()> fn) {
  auto task = std::make_shared<Task>();
  task->fn = std::move(fn);
  void (*wake)() = nullptr;
  {
    std::lock_guard lock(g_mu);
    if (!g_wake) return nullptr;
    g_tasks.push_back(task);
    wake = g_wake;
  }
  wake();
  return task;
}

}  // namespace

bool hx_ui_call_on_main(std::function<void()> fn, int timeout_ms) {
  const std::shared_ptr<Task> task = enqueue(std::move(fn));
  if (!task) return false;
  std::unique_lock lock(g_mu);
  if (g_doneCv.wait_for(lock, std::chrono::milliseconds(timeout_ms), [&] { return task->state == TaskState::done; }))
    return true;
  // Not started in time: it never will be, so nothing it refers to is used
  // after the caller has gone. One that started is waited for to its end.
  if (task->state == TaskState::queued) {
    task->state = TaskState::cancelled;
    return false;
  }
  g_doneCv.wait(lock, [&] { return task->state == TaskState::done; });
  return true;
}

bool hx_ui_post_to_main(std::function<void()> fn) { return enqueue(std::move(fn)) != nullptr; }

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
      if (task->state == TaskState::cancelled) continue;
      task->state = TaskState::running;
    }
    task->fn();
    {
      std::lock_guard lock(g_mu);
      task->state = TaskState::done;
    }
    g_doneCv.notify_all();
  }
}
