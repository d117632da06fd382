// What the processor is told while a thread spins on a lock or looks for
// work before it sleeps.
#pragma once

#include <chrono>
#include <thread>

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

// The same look, but the processor is handed to any other thread that is
// ready to run between looks. For a thread that waits for work another one
// makes: with fewer cores than busy threads, a pause loop would hold a core
// the maker needs, and the wait would make itself longer.
template <class Ready>
bool sys_yield_until(Ready ready, int max_us) {
  using Clock = std::chrono::steady_clock;
  const Clock::time_point until = Clock::now() + std::chrono::microseconds(max_us);
  for (;;) {
    if (ready()) return true;
    if (Clock::now() >= until) return ready();
    std::this_thread::yield();
  }
}
