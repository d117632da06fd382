// What the processor is told while a thread spins on a lock or looks for
// work before it sleeps.
#pragma once

#include <chrono>

// Tells the processor that this is a spin-wait loop: it saves power and
// gives a sibling hardware thread the core meanwhile.
inline void sys_cpu_relax() {
#if defined(__i386__) || defined(__x86_64__)
  __builtin_ia32_pause();
#endif
}

// Looks at `ready` until it holds or about `max_us` microseconds have gone
// by (the same time on every processor, however long a pause takes); true
// when it held. For waits that usually end within microseconds, where being
// put to sleep and woken costs more than looking.
template <class Ready>
bool sys_spin_until(Ready ready, int max_us) {
  using Clock = std::chrono::steady_clock;
  const Clock::time_point until = Clock::now() + std::chrono::microseconds(max_us);
  for (;;) {
    for (int i = 0; i < 32; ++i) {
      if (ready()) return true;
      sys_cpu_relax();
    }
    if (Clock::now() >= until) return ready();
  }
}
