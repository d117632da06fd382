#include <windows.h>

#include "sys/thread_slot.h"

namespace {

// What a thread's fiber-local value points at: the clean-up is told only the
// value, so the value carries its own destroy function.
struct Held {
  void (*destroy)(void*);
  void* value;
};

void NTAPI on_thread_end(void* p) {
  auto* held = static_cast<Held*>(p);
  if (!held) return;
  if (held->value) held->destroy(held->value);
  delete held;
}

}  // namespace

SysThreadSlot::SysThreadSlot(void (*destroy)(void*)) noexcept : destroy_(destroy) {
  const DWORD index = FlsAlloc(on_thread_end);
  if (index != FLS_OUT_OF_INDEXES) key_ = static_cast<long>(index);
}

void* SysThreadSlot::get() const noexcept {
  if (key_ < 0) return nullptr;
  const auto* held = static_cast<const Held*>(FlsGetValue(static_cast<DWORD>(key_)));
  return held ? held->value : nullptr;
}

bool SysThreadSlot::set(void* value) noexcept {
  if (key_ < 0) return false;
  auto* held = static_cast<Held*>(FlsGetValue(static_cast<DWORD>(key_)));
  if (held) {
    held->value = value;
    return true;
  }
  held = new (std::nothrow) Held{destroy_, value};
  if (!held) return false;
  if (FlsSetValue(static_cast<DWORD>(key_), held)) return true;
  delete held;
  return false;
}
