/*
 * Keeps up to HXANIM_SLOTS eased values in a fixed file-level table keyed by channel and key. The
 * start functions claim or reuse a slot. hxanim_tick advances each running slot against the
 * replaceable clock and calls the repaint callback for its window or rectangle. The getters only
 * read the stored value.
 */
#include "ui/anim.h"

#include "sys/clock.h"

namespace {

struct Anim {
  bool used = false, running = false;
  int channel = 0, key = 0;
  std::uintptr_t window = 0;
  bool hasRect = false;
  HxAnimRect rect;
  double from = 0, to = 0, value = 0;
  std::uint64_t start = 0;
  int duration = 0;
};

Anim g_anim[HXANIM_SLOTS];
HxAnimRepaint g_repaint = nullptr;
std::uint64_t system_now() { return sys_ticks_ms(); }
std::uint64_t (*g_now)() = system_now;

// slot_for reuses a matching slot first, so each channel and key has at most one slot and this
// linear search finds it.
Anim* find(int channel, int key) {
  for (Anim& a : g_anim)
    if (a.used && a.channel == channel && a.key == key) return &a;
  return nullptr;
}

// A free slot, else a finished one, else the one that started earliest.
Anim& slot_for(int channel, int key) {
  if (Anim* a = find(channel, key)) return *a;
  for (Anim& a : g_anim)
    if (!a.used) return a;
  for (Anim& a : g_anim)
    if (!a.running) return a;
  // Every slot is running here; on equal start times the earliest slot in the table is taken.
  Anim* oldest = &g_anim[0];
  for (Anim& a : g_anim)
    if (a.start < oldest->start) oldest = &a;
  return *oldest;
}

void repaint(const Anim& a) {
  if (g_repaint) g_repaint(a.window, a.hasRect ? &a.rect : nullptr);
}

}  // namespace

void hxanim_set_repaint(HxAnimRepaint repaint) { g_repaint = repaint; }
void hxanim_set_clock(std::uint64_t (*now_ms)()) { g_now = now_ms ? now_ms : system_now; }

int hxanim_default_ms(int channel) {
  switch (channel) {
    case 1:
      return 190;
    case 2:
      return 130;
    case 3:
      return 220;
    case 4:
      return 150;
    case 5:
      return 130;
    case 6:
      return 180;
    default:
      return 160;
  }
}

void hxanim_from(int channel, int key, std::uintptr_t window, const HxAnimRect* rect, double from, double to,
                 int duration_ms) {
  Anim& a = slot_for(channel, key);
  // The slot is wiped whole, so a reused slot keeps nothing of its previous owner.
  a = Anim{};
  a.used = a.running = true;
  a.channel = channel;
  a.key = key;
  a.window = window;
  a.hasRect = rect != nullptr;
  if (rect) a.rect = *rect;
  a.from = a.value = from;
  a.to = to;
  a.start = g_now();
  a.duration = duration_ms < 1 ? hxanim_default_ms(channel) : duration_ms;
}

void hxanim_to(int channel, int key, std::uintptr_t window, const HxAnimRect* rect, double to, int duration_ms) {
  const Anim* a = find(channel, key);
  // Retargeting starts from the current value, so a hover standing at 0.4 that heads to 1
  // continues from 0.4 instead of jumping.
  hxanim_from(channel, key, window, rect, a ? a->value : to, to, duration_ms);
}

void hxanim_jump(int channel, int key, double value) {
  Anim& a = slot_for(channel, key);
  // An existing slot keeps its window and rectangle; a newly claimed one starts cleared.
  const bool existed = a.used && a.channel == channel && a.key == key;
  if (!existed) a = Anim{};
  a.used = true;
  a.running = false;
  a.channel = channel;
  a.key = key;
  a.from = a.to = a.value = value;
  a.start = g_now();
}

void hxanim_stop(int channel, int key) {
  if (Anim* a = find(channel, key)) a->running = false;
}

double hxanim_get(int channel, int key, double def) {
  const Anim* a = find(channel, key);
  return a && a->running ? a->value : def;
}

double hxanim_current(int channel, int key, double def) {
  const Anim* a = find(channel, key);
  return a ? a->value : def;
}

bool hxanim_active() {
  for (const Anim& a : g_anim)
    if (a.used && a.running) return true;
  return false;
}

void hxanim_reset() {
  for (Anim& a : g_anim) a = Anim{};
}

void hxanim_tick() {
  const std::uint64_t now = g_now();
  for (Anim& a : g_anim) {
    if (!a.used || !a.running) continue;
    // With duration 160 and 80 ms elapsed, t = 0.5 and u = 0.5, so value = from + (to - from) *
    // 0.875.
    const double t = static_cast<double>(now - a.start) / a.duration;
    if (t >= 1) {
      a.value = a.to;
      a.running = false;
    } else {
      const double u = 1 - t;
      a.value = a.from + (a.to - a.from) * (1 - u * u * u);
    }
    // The final step repaints too, so the target value gets drawn.
    repaint(a);
  }
}
