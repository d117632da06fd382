#include "sys/ui_thread.h"

#include <sys/resource.h>
#include <unistd.h>

#include <atomic>

void sys_thread_lower_priority() {
  // On Linux a nice value set for a thread id applies to that thread alone.
  setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), 10);
}

unsigned long sys_thread_id() {
  static std::atomic<unsigned long> next{1};
  thread_local const unsigned long id = next.fetch_add(1);
  return id;
}

void sys_thread_pump_windows() {}

void sys_thread_close_windows(unsigned long) {}
