// Animations of the window: up to 96 values, each named by a channel and a
// key (channel 3 key 0: the navigation highlight; 4/n: the hover of plugin
// row n; 7/n: the fade-in of dialog n), eased out (cubic) from a start
// value to a target over a duration, and repainted on every step of the
// 16 ms timer. The user-interface thread only.
#pragma once

#include <cstdint>

inline constexpr int HXANIM_SLOTS = 96;

struct HxAnimRect {
  int left = 0, top = 0, right = 0, bottom = 0;
};
// What repaints: the window (or only the rectangle, when given).
using HxAnimRepaint = void (*)(std::uintptr_t window, const HxAnimRect* rect);
void hxanim_set_repaint(HxAnimRepaint repaint);
// The clock animations run on (milliseconds); the system's tick count
// unless a test sets another.
void hxanim_set_clock(std::uint64_t (*now_ms)());

// A duration below 1 takes the channel's: 190 ms for channel 1, 130 for 2,
// 220 for 3, 150 for 4, 130 for 5, 180 for 6, 160 for any other.
int hxanim_default_ms(int channel);
// Starts (or restarts) an animation from `from` to `to`. When all slots are
// taken it replaces a finished one, else the one that started earliest.
void hxanim_from(int channel, int key, std::uintptr_t window, const HxAnimRect* rect, double from, double to,
                 int duration_ms);
// The same from the current value (or `to` itself when there is none).
void hxanim_to(int channel, int key, std::uintptr_t window, const HxAnimRect* rect, double to, int duration_ms);
// Sets the value at once, without animating.
void hxanim_jump(int channel, int key, double value);
// Freezes the current value.
void hxanim_stop(int channel, int key);
// The value of a running animation, else `def`.
double hxanim_get(int channel, int key, double def);
// The last value of an animation that exists (running or not), else `def`.
double hxanim_current(int channel, int key, double def);
bool hxanim_active();
void hxanim_reset();
// One step for every running animation: t = elapsed / duration; at t >= 1
// the target and the end, else from + (to - from) * (1 - (1 - t)^3).
void hxanim_tick();
