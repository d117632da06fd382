// Dispatch: the lanes that hand every message and event to the plugins.
//
// Intake threads only copy a record into a task and queue it on a lane; a
// lane offers the copy to the enabled plugins in priority order until one of
// them intercepts it. Each queue holds at most 4,096 tasks: a producer that
// finds its lane full waits, so nothing is dropped for lack of room.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <optional>

#include "config/cfg.h"
#include "foundation/env.h"
#include "foundation/log.h"
#include "foundation/thread.h"
#include "foundation/util.h"
#include "plugin/plugin.h"
#include "plugin/plugin_internal.h"
#include "sys/clock.h"
#include "sys/cpu.h"
#include "sys/process.h"

std::atomic<int> g_cbBusy{0};

namespace {

constexpr int kMaxLanes = 32;
constexpr int kDefaultLanes = 24;
constexpr int kQueueMax = HX_PL_LANE_QUEUE_MAX;
constexpr int kFullWaitMs = 3000;
constexpr int kIdleWaitMs = 1000;
constexpr int kLockSpins = 200;  // tries of a taken call lock before sleeping on it
// Work-conserving routing: a task goes to the first lane that is awake and
// has fewer than this many tasks waiting; only when every awake lane is that
// far behind is a sleeping lane woken.
constexpr int kBehind = 2;
// A lane that runs out of work looks again for this many microseconds
// before it sleeps: a burst's next task then finds it awake and costs no
// wake-up. Between looks it yields, so that on a machine with few cores the
// link's receive thread, which makes the tasks, is not kept waiting for a
// core by lanes that look for them. Idle lanes sleep.
constexpr int kIdleSpinUs = 50;
constexpr int kStopWaitMs = 10000;
// A lane with this many tasks waiting is behind: the sends its plugins make
// do not wait for the send limiter (each wait would hold every task queued),
// nor do those of a call that such a lane waits for.
constexpr int kBehindForSends = 32;
// A call this long inside one plugin is taken for hung: other lanes go past
// that plugin instead of queueing behind its call lock for ever.
constexpr std::uint64_t kHungCallMs = 5000;
constexpr int kBehindSliceMs = 50;  // how often a lane waiting for a call looks whether it is behind
constexpr const char* kHost = "框架";
constexpr const char* kInfoTag = "插件(↓)";
constexpr const char* kErrTag = "错误(↓)";

enum TaskKind { kGroup = 0, kPrivate = 1, kEvent = 2, kLogin = 3 };

const char* kind_name(int kind) {
  static const char* const kNames[] = {"群消息", "私聊消息", "事件消息", "登录通知", "生命周期"};
  return kind >= 0 && kind <= 4 ? kNames[kind] : "未知";
}

// A task and everything it owns live in one allocation: the task, the
// payload record and the block of the record's texts.
struct Task {
  Task* next = nullptr;
  const char* target = nullptr;  // plugin name (login notifications)
  int kind = 0;
  int enable = 0;
  void* payload = nullptr;
};

struct Lane {
  std::mutex mu;
  std::condition_variable notEmpty, notFull;
  Task* head = nullptr;  // guarded by mu, with tail, backlog and the waiter counts
  Task* tail = nullptr;
  int backlog = 0;
  int idleWaiters = 0;
  int fullWaiters = 0;
  HxThread thread;
  std::atomic<std::uint64_t> handled{0};
  std::atomic<std::uint64_t> fullEvents{0};
  // What routing reads without the lock (a hint: a stale value only sends a
  // task to a lane that is a little busier, or wakes one a little early).
  std::atomic<int> depth{0};        // tasks queued and not yet taken
  std::atomic<bool> asleep{false};  // waiting for work on notEmpty
};

// Never freed: a lane stuck in a plugin call outlives every owner.
Lane* const g_lanes = new Lane[kMaxLanes];
thread_local int t_lane = -1;  // the lane this thread runs, if it is one
std::atomic<int> g_laneCount{0};
std::atomic<bool> g_poolStop{false};
std::atomic<std::uint64_t> g_routed{0};  // tasks queued on a lane, ever
// One call lock per plugin (its cbSlot). Re-entrant: a plugin that its own
// call leads back into (a panel, a hook) does not lock itself out.
std::recursive_timed_mutex g_cbCs[HX_MAX_PLUGINS];
// When the call under each call lock began (ms ticks + 1); 0: no call.
std::atomic<std::uint64_t> g_cbCallSince[HX_MAX_PLUGINS];
std::atomic<std::uint64_t> g_cbHungTold[HX_MAX_PLUGINS];     // the call whose hang was logged
std::atomic<std::uint64_t> g_cbHungSkipped[HX_MAX_PLUGINS];  // deliveries that went past that call

bool log_dispatch() { return hx_cfg_get(&HxCfg::logDispatch) != 0; }
bool log_api() { return hx_cfg_get(&HxCfg::logApi) != 0; }

// Unloading clears `module` while lanes read it without the table lock.
// Both are sequentially consistent: a caller raises the busy counter and then
// reads the module, an unload clears the module and then reads the counter,
// and neither order may be swapped.
SysLibHandle module_of(const HxPlugin* p) { return hx_pl_module(p); }

// ---- Records into tasks ----

constexpr std::size_t align_up(std::size_t n) {
  return (n + alignof(std::max_align_t) - 1) & ~(alignof(std::max_align_t) - 1);
}

// Copies a record and its texts (null read as empty) into one new task.
template <class Rec, std::size_t N>
Task* copy_record(int kind, const Rec& rec, const char* Rec::*const (&fields)[N]) {
  std::size_t lens[N];
  std::size_t total = 0;
  for (std::size_t i = 0; i < N; ++i) {
    const char* s = rec.*fields[i];
    lens[i] = s ? std::strlen(s) : 0;
    total += lens[i] + 1;
  }
  const std::size_t head = align_up(sizeof(Task)), body = align_up(sizeof(Rec));
  auto* mem = static_cast<char*>(std::malloc(head + body + total));
  if (!mem) return nullptr;
  Task* task = new (mem) Task;
  Rec* copy = new (mem + head) Rec(rec);
  char* block = mem + head + body;
  copy->owner = block;
  for (std::size_t i = 0; i < N; ++i) {
    if (lens[i]) std::memcpy(block, rec.*fields[i], lens[i]);
    block[lens[i]] = '\0';
    copy->*fields[i] = block;
    block += lens[i] + 1;
  }
  task->kind = kind;
  task->payload = copy;
  return task;
}

Task* login_task(const char* target, const char* qq, int enable) {
  const std::size_t tl = std::strlen(target) + 1, ql = std::strlen(qq) + 1;
  auto* mem = static_cast<char*>(std::malloc(align_up(sizeof(Task)) + tl + ql));
  if (!mem) return nullptr;
  Task* task = new (mem) Task;
  char* texts = mem + align_up(sizeof(Task));
  std::memcpy(texts, target, tl);
  std::memcpy(texts + tl, qq, ql);
  task->target = texts;
  task->payload = texts + tl;
  task->kind = kLogin;
  task->enable = enable;
  return task;
}

void free_task(Task* t) {
  t->~Task();
  std::free(t);
}

// ---- Lanes ----

void lane_push(int index, Task* task) {
  Lane& lane = g_lanes[index];
  std::unique_lock lock(lane.mu);
  if (lane.backlog >= kQueueMax) {
    lane.fullEvents.fetch_add(1, std::memory_order_relaxed);
    if (log_dispatch())
      hx_logf(HX_LOG_PLUGIN, kHost, kInfoTag, "插件积压已达上限(%d)，暂停收件等待处理（worker %d）", kQueueMax, index);
    while (lane.backlog >= kQueueMax && !g_poolStop.load()) {
      ++lane.fullWaiters;
      const bool timed_out =
          lane.notFull.wait_for(lock, std::chrono::milliseconds(kFullWaitMs)) == std::cv_status::timeout;
      --lane.fullWaiters;
      if (timed_out && lane.backlog >= kQueueMax && log_dispatch()) {
        hx_logf(HX_LOG_PLUGIN, kHost, kInfoTag, "插件仍在处理中，积压 %d 条（worker %d）", lane.backlog, index);
      }
    }
  }
  if (lane.tail) {
    lane.tail->next = task;
  } else {
    lane.head = task;
  }
  lane.tail = task;
  ++lane.backlog;
  lane.depth.store(lane.backlog, std::memory_order_relaxed);
  g_routed.fetch_add(1, std::memory_order_relaxed);
  const bool wake = lane.idleWaiters > 0;
  lock.unlock();
  if (wake) lane.notEmpty.notify_one();
}

bool lane_hash_on() { return hx_env().laneHash; }

// Round robin promises no order, so the task may go wherever it costs
// least: to the first lane that is awake and not behind (no wake-up at
// all), else to the first sleeping lane (one wake-up, only when the awake
// ones cannot keep up), else — every lane awake and behind — to the one with
// the fewest waiting (a lane held by a slow call keeps its queue short).
int awake_lane(int lanes) {
  int sleeping = -1, least = 0, least_depth = kQueueMax + 1;
  for (int i = 0; i < lanes; ++i) {
    const Lane& lane = g_lanes[i];
    if (lane.asleep.load(std::memory_order_relaxed)) {
      if (sleeping < 0) sleeping = i;
      continue;
    }
    const int depth = lane.depth.load(std::memory_order_relaxed);
    if (depth < kBehind) return i;
    if (depth < least_depth) {
      least = i;
      least_depth = depth;
    }
  }
  return sleeping >= 0 ? sleeping : least;
}

void task_route(Task* task, std::int64_t key) {
  const int lanes = g_laneCount.load();
  if (lanes <= 0) {
    free_task(task);
    return;
  }
  int index;
  if (lane_hash_on()) {
    std::uint64_t x = key < 0 ? 0 - static_cast<std::uint64_t>(key) : static_cast<std::uint64_t>(key);
    x ^= x >> 33;
    x *= 0xFF51AFD7ED558CCDULL;
    x ^= x >> 33;
    x *= 0xC4CEB9FE1A85EC53ULL;
    x ^= x >> 33;
    index = lanes < 2 ? 0 : static_cast<int>(x % static_cast<std::uint64_t>(lanes));
  } else {
    index = awake_lane(lanes);
  }
  lane_push(index, task);
}

// ---- Calling plugins ----

int slot_of(int kind) { return kind == kGroup ? HX_CB_GROUP : kind == kPrivate ? HX_CB_PRIVATE : HX_CB_EVENT; }
void* export_of(const HxPlugin* p, int kind) {
  return kind == kGroup ? p->entryGroup : kind == kPrivate ? p->entryPrivate : p->entryEvent;
}

// The text a log line shows of a payload, UTF-8.
std::string shown_text(int kind, const void* payload) {
  const char* t = kind == kGroup     ? static_cast<const HxGroupMsg*>(payload)->message
                  : kind == kPrivate ? static_cast<const HxPrivateMsg*>(payload)->message
                                     : static_cast<const HxEventMsg*>(payload)->content;
  return hx_auto_to_utf8(t ? t : "").value_or(std::string());
}

struct DispEntry {
  HxPlugin* plugin;
  void* slot;
  void* exported;
  SysLibHandle module;
  int cbSlot;
  std::uint32_t cutOffs;  // the plugin's count when the list was taken
  char name[128];         // the list's own copy, for its log lines
};

// Takes call lock `slot`; false (after one log line per hung call) when the
// call inside has gone on for kHungCallMs.
bool lane_behind() { return t_lane >= 0 && g_lanes[t_lane].depth.load(std::memory_order_relaxed) >= kBehindForSends; }

bool enter_call(const HxPlugin* p, int slot) {
  // Handlers mostly return within microseconds: a lane that finds the lock
  // taken by another running lane waits a moment on the processor before
  // it sleeps, which costs far less than being put to sleep and woken.
  for (int spin = 0; spin < kLockSpins; ++spin) {
    if (g_cbCs[slot].try_lock()) return true;
    sys_cpu_relax();
  }
  // While it waits behind, the call it waits for knows (its sends then do
  // not wait for the send limiter).
  bool counted = false;
  const auto count = [&](bool behind) {
    if (behind != counted) p->behindWaiters.fetch_add(behind ? 1 : -1, std::memory_order_relaxed);
    counted = behind;
  };
  for (;;) {
    count(lane_behind());
    if (g_cbCs[slot].try_lock_for(std::chrono::milliseconds(kBehindSliceMs))) {
      count(false);
      return true;
    }
    const std::uint64_t since = g_cbCallSince[slot].load();
    if (since == 0 || sys_ticks_ms() + 1 - since < kHungCallMs) continue;
    count(false);
    if (g_cbHungTold[slot].exchange(since) != since) {
      hx_logf(HX_LOG_ERROR, p->name.c_str(), kErrTag,
              "插件的处理函数已超过 %d 秒未返回：在它返回之前，消息跳过该插件（其他插件照常收到）",
              static_cast<int>(kHungCallMs / 1000));
    }
    return false;
  }
}

constexpr std::uint32_t kAnyCutOffs = ~std::uint32_t{0};

// One call into a plugin, under its call lock, with it current; nullopt when
// the plugin is still inside a hung call. With `cut_offs` given, a plugin cut
// off since (its count moved, say by a fault in the call this one waited
// for) is not called: *gone is set and 0 returned.
std::optional<std::int32_t> call_plugin(HxPlugin* p, int slot, const void* fn, const void* arg,
                                        std::uint32_t cut_offs = kAnyCutOffs, bool* gone = nullptr) {
  if (slot < 0 || slot >= HX_MAX_PLUGINS) return std::nullopt;
  HxCurrentPlugin current(p);
  if (!enter_call(p, slot)) return std::nullopt;
  std::lock_guard lock(g_cbCs[slot], std::adopt_lock);
  if (cut_offs != kAnyCutOffs && p->cutOffs.load() != cut_offs) {
    if (gone) *gone = true;
    return 0;
  }
  // A nested call (the same thread, re-entering) keeps the outer call's start.
  const std::uint64_t outer = g_cbCallSince[slot].load();
  const std::uint64_t since = outer ? outer : sys_ticks_ms() + 1;
  if (!outer) g_cbCallSince[slot].store(since);
  std::int32_t r = 0;  // a call that faulted counts as returned 0
  const auto start = std::chrono::steady_clock::now();
  hx_pl_guarded(p, fn, [&] { r = hx_pl_invoke<std::int32_t>(fn, arg); });
  const auto took = std::chrono::steady_clock::now() - start;
  p->stats.add_call(static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(took).count()));
  if (!outer) {
    g_cbCallSince[slot].store(0);
    // A call that was taken for hung says when it ended and what went past it.
    if (g_cbHungTold[slot].load() == since) {
      hx_logf(HX_LOG_ERROR, p->name.c_str(), kErrTag, "插件的处理函数在 %.1f 秒后返回；其间 %llu 条消息跳过了该插件",
              std::chrono::duration<double>(took).count(),
              static_cast<unsigned long long>(g_cbHungSkipped[slot].exchange(0)));
    }
  }
  return r;
}

// A delivery that went past plugin `p` because it is inside a hung call.
void count_skipped(HxPlugin* p, int slot) {
  p->stats.skipped.fetch_add(1, std::memory_order_relaxed);
  if (slot >= 0 && slot < HX_MAX_PLUGINS) g_cbHungSkipped[slot].fetch_add(1);
}

void run_chain(int kind, void* payload) {
  // On the lane's stack: as a thread_local it would be laid out, zeroed, in
  // every thread the process starts.
  DispEntry chain[HX_MAX_PLUGINS];
  int n = 0;
  {
    std::lock_guard lock(g_plCs);
    const int slot = slot_of(kind);
    for (int i = 0; i < g_pluginCount && n < HX_MAX_PLUGINS; ++i) {
      HxPlugin* p = g_plugins[i];
      if (p->state != HX_PL_ENABLED || p->cbSlot < 0) continue;
      void* registered = p->cb[slot];
      void* exported = export_of(p, kind);
      if (!registered && !exported) continue;
      DispEntry& e = chain[n++];
      e = {p, registered, exported, module_of(p), p->cbSlot, p->cutOffs.load(), {}};
      hx_copy_field(e.name, sizeof e.name, p->name);
    }
  }
  for (int i = 0; i < n; ++i) {
    const DispEntry& e = chain[i];
    const char* name = e.name;
    if (log_api()) {
      hx_logf(HX_LOG_API, name, kInfoTag, "→调用处理函数[%s]（第 %d 位，入口=%s）：%s", kind_name(kind), i,
              e.slot ? "注册" : "直连导出", shown_text(kind, payload).c_str());
    }
    std::optional<std::int32_t> called;
    bool gone = false;
    {
      HxPlBusy busy(e.plugin);
      const SysLibHandle now = module_of(e.plugin);
      if (!now || now != e.module) {
        if (log_api()) hx_log(HX_LOG_API, name, kInfoTag, "（该插件在本次投递前已卸载，跳过）");
        continue;
      }
      called = call_plugin(e.plugin, e.cbSlot, e.slot ? e.slot : e.exported, payload, e.cutOffs, &gone);
    }
    if (gone) {
      if (log_api()) hx_log(HX_LOG_API, name, kInfoTag, "（该插件在本次投递前已被切断，跳过）");
      continue;
    }
    if (!called) {  // hung in an earlier call: this one goes past it
      count_skipped(e.plugin, e.cbSlot);
      continue;
    }
    const std::int32_t r = *called;
    if (log_api())
      hx_logf(HX_LOG_API, name, kInfoTag, "←处理函数返回 %d（%s）", r,
              r == 1 ? "拦截，停止后续分发" : "忽略，继续分发");
    if (r == 1) {
      if (log_dispatch()) {
        hx_logf(HX_LOG_PLUGIN, name, kInfoTag, "消息处理_拦截：已停止向后续插件分发（下标 %d，%s：%s）", i,
                kind_name(kind), shown_text(kind, payload).c_str());
      }
      break;
    }
  }
}

void deliver_login(const Task& t) {
  HxPlugin* p = nullptr;
  void* fn = nullptr;
  SysLibHandle module = 0;
  int slot = -1;
  std::uint32_t cut_offs = 0;
  {
    std::lock_guard lock(g_plCs);
    for (int i = 0; i < g_pluginCount; ++i) {
      HxPlugin* c = g_plugins[i];
      if (hx_icmp(c->name, t.target) != 0) continue;
      module = module_of(c);
      if (module && c->state == HX_PL_ENABLED && c->cbSlot >= 0) {
        p = c;
        fn = c->cb[t.enable ? HX_CB_ENABLED : HX_CB_DISABLED];
        slot = c->cbSlot;
        cut_offs = c->cutOffs.load();
      }
      break;
    }
  }
  if (!p || !fn) return;
  // Busy first, then the module, as in the priority chain; a plugin cut off
  // while this waited for its call lock is not called.
  HxPlBusy busy(p);
  bool gone = false;
  if (module_of(p) == module) call_plugin(p, slot, fn, t.payload, cut_offs, &gone);
  if (gone && log_api()) hx_log(HX_LOG_API, t.target, kInfoTag, "（该插件在本次通知前已被切断，跳过）");
}

void lane_main(int index) {
  Lane& lane = g_lanes[index];
  t_lane = index;
  for (;;) {
    Task* task;
    // Out of work: a moment's look before sleeping (see kIdleSpinUs).
    sys_yield_until([&lane] { return lane.depth.load(std::memory_order_relaxed) > 0 || g_poolStop.load(); },
                    kIdleSpinUs);
    {
      std::unique_lock lock(lane.mu);
      while (!lane.head) {
        if (g_poolStop.load()) return;
        ++lane.idleWaiters;
        lane.asleep.store(true, std::memory_order_relaxed);
        lane.notEmpty.wait_for(lock, std::chrono::milliseconds(kIdleWaitMs));
        --lane.idleWaiters;
      }
      // Asleep until work came (a timed look at an empty queue changes nothing).
      lane.asleep.store(false, std::memory_order_relaxed);
      task = lane.head;
      lane.head = task->next;
      if (!lane.head) lane.tail = nullptr;
      --lane.backlog;
      lane.depth.store(lane.backlog, std::memory_order_relaxed);
    }
    if (task->kind == kLogin) {
      deliver_login(*task);
    } else {
      run_chain(task->kind, task->payload);
    }
    free_task(task);
    lane.handled.fetch_add(1, std::memory_order_release);
    // A producer waiting for room goes on once a task is finished.
    std::unique_lock lock(lane.mu);
    const bool wake = lane.fullWaiters > 0;
    lock.unlock();
    if (wake) lane.notFull.notify_all();
  }
}

// Whether any enabled plugin handles this kind.
std::atomic<std::uint64_t> g_dropped{0};  // records not queued: no memory for the copy

bool anyone_handles(int kind) {
  std::lock_guard lock(g_plCs);
  const int slot = slot_of(kind);
  for (int i = 0; i < g_pluginCount; ++i) {
    const HxPlugin* p = g_plugins[i];
    if (p->state == HX_PL_ENABLED && (p->cb[slot] || export_of(p, kind))) return true;
  }
  return false;
}

template <class Rec, std::size_t N>
void dispatch(int kind, const Rec* rec, const char* Rec::*const (&fields)[N], std::int64_t key) {
  if (!rec || g_laneCount.load() <= 0 || !anyone_handles(kind)) return;
  Task* task = copy_record(kind, *rec, fields);
  if (!task) {
    g_dropped.fetch_add(1, std::memory_order_relaxed);
    if (log_dispatch()) hx_logf(HX_LOG_PLUGIN, kHost, kInfoTag, "内存不足，%s 投递失败（已丢弃）", kind_name(kind));
    return;
  }
  task_route(task, key);
}

constexpr const char* HxGroupMsg::*kGroupTexts[] = {
    &HxGroupMsg::group_name, &HxGroupMsg::card, &HxGroupMsg::raw_message, &HxGroupMsg::message, &HxGroupMsg::nickname};
constexpr const char* HxPrivateMsg::*kPrivateTexts[] = {&HxPrivateMsg::message, &HxPrivateMsg::nickname,
                                                        &HxPrivateMsg::raw_message, &HxPrivateMsg::empty};
constexpr const char* HxEventMsg::*kEventTexts[] = {&HxEventMsg::group_name, &HxEventMsg::text_a, &HxEventMsg::text_b,
                                                    &HxEventMsg::content, &HxEventMsg::flag};

}  // namespace

std::uint64_t hx_pl_dropped() { return g_dropped.load(std::memory_order_relaxed); }

bool hx_pl_caller_holds_up_work() {
  if (t_lane < 0) return false;
  if (lane_behind()) return true;
  const HxPlugin* p = hx_pl_current();  // one call at a time: other lanes may wait for it
  return p && p->behindWaiters.load(std::memory_order_relaxed) > 0;
}

void HxPlCallStats::add_call(std::uint64_t ns) {
  // The bounds are powers of ten from 10 µs.
  int b = 0;
  for (std::uint64_t bound = 10000; b < HX_PL_TIME_BUCKETS - 1 && ns > bound; bound *= 10) ++b;
  calls.fetch_add(1, std::memory_order_relaxed);
  nanos.fetch_add(ns, std::memory_order_relaxed);
  bucket[b].fetch_add(1, std::memory_order_relaxed);
}

HxPlCallFigures HxPlCallStats::figures() const {
  HxPlCallFigures f;
  f.calls = calls.load(std::memory_order_relaxed);
  f.faults = faults.load(std::memory_order_relaxed);
  f.skipped = skipped.load(std::memory_order_relaxed);
  f.seconds = static_cast<double>(nanos.load(std::memory_order_relaxed)) / 1e9;
  for (int i = 0; i < HX_PL_TIME_BUCKETS; ++i) f.bucket[i] = bucket[i].load(std::memory_order_relaxed);
  return f;
}

std::optional<std::int32_t> hx_pl_call_locked(HxPlugin* p, int slot, void* fn, const void* arg,
                                              std::uint32_t cut_offs) {
  return call_plugin(p, slot, fn, arg, cut_offs);
}

bool hx_pl_call_lock_idle(int slot) {
  if (slot < 0 || slot >= HX_MAX_PLUGINS || g_cbCallSince[slot].load() != 0) return false;
  if (!g_cbCs[slot].try_lock()) return false;
  g_cbCs[slot].unlock();
  return true;
}

void hx_pl_dispatch_group(const HxGroupMsg* rec) { dispatch(kGroup, rec, kGroupTexts, rec ? rec->bot_qq : 0); }
void hx_pl_dispatch_private(const HxPrivateMsg* rec) { dispatch(kPrivate, rec, kPrivateTexts, rec ? rec->bot_qq : 0); }
void hx_pl_dispatch_event(const HxEventMsg* rec) { dispatch(kEvent, rec, kEventTexts, rec ? rec->bot_qq : 0); }

void hx_pl_notify_login(const char* qq, int on) {
  const char* qq_text = qq ? qq : "";
  const char* word = on ? "启用" : "禁用";
  std::vector<std::string> names;
  {
    std::lock_guard lock(g_plCs);
    for (int i = 0; i < g_pluginCount && names.size() < HX_MAX_PLUGINS; ++i) {
      const HxPlugin* p = g_plugins[i];
      if (p->state != HX_PL_ENABLED) continue;
      if (on ? (p->cb[HX_CB_ENABLED] || p->entryStart) : (p->cb[HX_CB_DISABLED] || p->entryEnd))
        names.push_back(p->name);
    }
  }
  const std::int64_t key = hx_to_i64(qq_text, 0);
  int queued = 0;
  for (const std::string& name : names) {
    Task* t = login_task(name.c_str(), qq_text, on ? 1 : 0);
    if (!t) continue;
    task_route(t, key);
    ++queued;
  }
  hx_logf(HX_LOG_PLUGIN, kHost, kInfoTag, "已向 %d 个插件发出「被%s」通知（框架QQ=%s）", queued, word, qq_text);
  HxEventMsg ev{};
  ev.bot_qq = key;
  ev.event_type = on ? HX_EV_HOST_LOGIN_OK : HX_EV_HOST_LOGIN_FAILED;
  hx_pl_dispatch_event(&ev);
  hx_logf(HX_LOG_PLUGIN, kHost, kInfoTag, "已投递事件「%s」给各插件事件处理函数（框架QQ=%s）",
          on ? "框架事件_登录成功" : "框架事件_登录失败", qq_text);
}

int hx_pl_lane_count_for(int setting) {
  if (setting <= 0) return kDefaultLanes;
  return setting > kMaxLanes ? kMaxLanes : setting;
}

void hx_pl_start_lanes(int setting) {
  if (g_laneCount.load() > 0) return;  // started once per process
  const int lanes = hx_pl_lane_count_for(setting);
  g_poolStop.store(false);
  g_routed.store(0);
  int started = 0;
  for (int i = 0; i < lanes; ++i) {
    Lane& lane = g_lanes[i];
    lane.head = lane.tail = nullptr;
    lane.backlog = 0;
    lane.depth.store(0);
    lane.asleep.store(false);
    lane.handled.store(0);
    lane.fullEvents.store(0);
    if (!lane.thread.start([i](HxStop&) { lane_main(i); })) break;
    ++started;
  }
  if (started < lanes) hx_logf(HX_LOG_ERROR, kHost, kErrTag, "分发线程只启动了 %d 条（设定 %d 条）", started, lanes);
  g_laneCount.store(started);
}

int hx_pl_stop_pool() {
  const int lanes = g_laneCount.load();
  if (lanes <= 0) return 1;
  g_poolStop.store(true);
  for (int i = 0; i < lanes; ++i) {
    Lane& lane = g_lanes[i];
    { std::lock_guard lock(lane.mu); }
    lane.notEmpty.notify_all();
    lane.notFull.notify_all();
  }
  // The lanes end side by side, so they share one deadline: a host with 24
  // lanes stuck in plugins waits 10 s, not 24 times that.
  const std::uint64_t deadline = sys_ticks_ms() + kStopWaitMs;
  bool all_ended = true;
  for (int i = 0; i < lanes; ++i) {
    const std::uint64_t now = sys_ticks_ms();
    if (!g_lanes[i].thread.wait(now < deadline ? static_cast<int>(deadline - now) : 0)) {
      all_ended = false;
      hx_logf(HX_LOG_ERROR, kHost, kErrTag, "分发线程（worker %d）10 秒内未退出，本次不卸载任何 DLL 以免崩溃", i);
    }
  }
  for (int i = 0; i < lanes; ++i) {
    Lane& lane = g_lanes[i];
    std::lock_guard lock(lane.mu);
    while (Task* t = lane.head) {
      lane.head = t->next;
      free_task(t);
    }
    lane.tail = nullptr;
    lane.backlog = 0;
  }
  if (all_ended) g_laneCount.store(0);
  return all_ended ? 1 : 0;
}

int hx_pl_lanes_running() { return g_laneCount.load(); }

void hx_pl_pool_stats(long long* backlog, long long* capacity) {
  const int lanes = g_laneCount.load();
  long long sum = 0;
  for (int i = 0; i < lanes; ++i) {
    std::lock_guard lock(g_lanes[i].mu);
    sum += g_lanes[i].backlog;
  }
  if (backlog) *backlog = sum;
  if (capacity) *capacity = static_cast<long long>(lanes > 0 ? lanes : 1) * kQueueMax;
}

void hx_pl_lane_stats(int* lanes_out, std::uint64_t* handled, std::uint64_t* full, long long* backlog, int* busy) {
  const int lanes = g_laneCount.load();
  std::uint64_t h = 0, f = 0;
  long long b = 0;
  for (int i = 0; i < lanes; ++i) {
    Lane& lane = g_lanes[i];
    h += lane.handled.load();
    f += lane.fullEvents.load();
    std::lock_guard lock(lane.mu);
    b += lane.backlog;
  }
  if (lanes_out) *lanes_out = lanes;
  if (handled) *handled = h;
  if (full) *full = f;
  if (backlog) *backlog = b;
  if (busy) *busy = g_cbBusy.load() > 0 ? 1 : 0;
}

int hx_pl_lane_each(std::uint64_t* handled, long long* backlog, int max) {
  const int lanes = g_laneCount.load();
  int n = 0;
  for (; n < lanes && n < max; ++n) {
    Lane& lane = g_lanes[n];
    if (handled) handled[n] = lane.handled.load();
    if (backlog) {
      std::lock_guard lock(lane.mu);
      backlog[n] = lane.backlog;
    }
  }
  return n;
}

bool hx_pl_wait_idle(int timeout_ms) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    std::uint64_t handled = 0;
    const int lanes = g_laneCount.load();
    for (int i = 0; i < lanes; ++i) handled += g_lanes[i].handled.load(std::memory_order_acquire);
    if (handled >= g_routed.load()) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
}
