// What the processor is told while a thread spins on a lock.
#pragma once

// Tells the processor that this is a spin-wait loop: it saves power and
// gives a sibling hardware thread the core meanwhile.
inline void sys_cpu_relax() {
#if defined(__i386__) || defined(__x86_64__)
  __builtin_ia32_pause();
#endif
}
