// Per-thread heap objects that are freed when their thread ends, whoever
// started the thread (the host, or a plugin with the system's own call).
//
// Objects with destructors must not be `thread_local` in code that runs on
// Windows builds: MinGW emulates thread-locals, frees their storage and runs
// their destructors from two separate clean-ups of the ending thread in no
// fixed order, so a destructor may run on freed storage (seen as heap
// corruption when a thread that called the API ended). Such objects live on
// the heap behind a slot of the system's own instead — a pthread key on
// Linux, a fiber-local slot on Windows — whose clean-up runs once per ending
// thread with the value the thread held.
#pragma once

#include <new>

// One slot for every thread. Made once and kept for the life of the process
// (a slot's clean-up runs on every thread that set it); any thread may call
// get and set, each reaching its own value.
class SysThreadSlot {
 public:
  // `destroy` runs on a thread's non-null value when that thread ends.
  explicit SysThreadSlot(void (*destroy)(void*)) noexcept;
  SysThreadSlot(const SysThreadSlot&) = delete;
  SysThreadSlot& operator=(const SysThreadSlot&) = delete;

  bool valid() const { return key_ >= 0; }
  // The calling thread's value; null when it set none.
  void* get() const noexcept;
  // Sets the calling thread's value; false (the value not taken) when the
  // slot could not be made or the system refuses.
  bool set(void* value) noexcept;

 private:
  long key_ = -1;
  [[maybe_unused]] void (*destroy_)(void*);  // kept with each value where the system passes only the value
};

// The calling thread's T, made on first use and deleted when the thread ends;
// null when it cannot be allocated.
template <class T>
class SysThreadObject {
 public:
  SysThreadObject() noexcept : slot_([](void* p) { delete static_cast<T*>(p); }) {}

  T* get() noexcept {
    if (void* p = slot_.get()) return static_cast<T*>(p);
    T* made = new (std::nothrow) T();
    if (made && !slot_.set(made)) {
      delete made;
      return nullptr;
    }
    return made;
  }

 private:
  SysThreadSlot slot_;
};
