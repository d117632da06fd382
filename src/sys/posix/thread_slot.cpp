/*
 * Backs a slot with a pthread key that runs `destroy` at thread end; when no key can be made, key_
 * stays -1, get gives null and set fails.
 */
#include <pthread.h>

#include "sys/thread_slot.h"

SysThreadSlot::SysThreadSlot(void (*destroy)(void*)) noexcept : destroy_(destroy) {
  pthread_key_t key;
  if (pthread_key_create(&key, destroy) == 0) key_ = static_cast<long>(key);
}

void* SysThreadSlot::get() const noexcept {
  return key_ >= 0 ? pthread_getspecific(static_cast<pthread_key_t>(key_)) : nullptr;
}

bool SysThreadSlot::set(void* value) noexcept {
  return key_ >= 0 && pthread_setspecific(static_cast<pthread_key_t>(key_), value) == 0;
}
