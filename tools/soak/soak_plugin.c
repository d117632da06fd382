/* The soak run's plugin, built eight times with different roles (SOAK_ROLE).
 *
 * Every build records each message and event it is given, one line each, to
 * "seen.txt" in its data directory; the soak reads the files at the end:
 *   E <bot> g<group> <n> <ms>     a group message whose text is "soak <n>"
 *   E <bot> p<user> <n> <ms>      a private message "soak <n>"
 *   E <bot> j<group> <user> <ms>  a member-joined notice (the user is the number)
 * where <ms> is the Unix time in milliseconds when the plugin was given it.
 * The replying roles also write one line per send, after the call returned:
 *   A <key> <result>         key as sent ("soak-r-…"), result "1" or "0"
 *   Q <count>                a query's record count (-1: failed)
 * and the faulting role "F <unix ms>" just before it faults. A call from a
 * handler that took 4 s or more is written "H <start ms> <end ms>": meanwhile
 * the host takes the handler for hung and lets messages go past the plugin.
 *
 * Roles: 0 counts only; 1 also answers every 5th group message with 发送群消息
 * and every 3rd private message with 发送好友消息 from the lane; 2 also runs a
 * thread of its own that sends a private message and asks for the group list
 * four times a second; 3 also asks for a member's record every 20th group
 * message; 4 faults (a write through a null pointer) on every 1000th
 * message it is given, which the host contains by cutting it off.
 * Handlers always return 0, so every plugin in the chain sees everything. */
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "tolvex_sdk.h"

#ifdef _WIN32
#include <direct.h>
#include <windows.h>
#define SOAK_EXPORT
#define SOAK_AS(name)
typedef CRITICAL_SECTION soak_lock;
#define soak_lock_init(l) InitializeCriticalSection(l)
#define soak_lock_take(l) EnterCriticalSection(l)
#define soak_lock_give(l) LeaveCriticalSection(l)
#define soak_mkdir(p) _mkdir(p)
#define soak_sleep_ms(ms) Sleep(ms)
#else
#include <pthread.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <time.h>
#define SOAK_EXPORT __attribute__((visibility("default")))
#define SOAK_AS(name) __asm__(name)
typedef pthread_mutex_t soak_lock;
#define soak_lock_init(l) pthread_mutex_init(l, NULL)
#define soak_lock_take(l) pthread_mutex_lock(l)
#define soak_lock_give(l) pthread_mutex_unlock(l)
#define soak_mkdir(p) mkdir(p, 0755)
static void soak_sleep_ms(int ms) {
  struct timespec t;
  t.tv_sec = ms / 1000;
  t.tv_nsec = (long)(ms % 1000) * 1000000L;
  nanosleep(&t, NULL);
}
#endif

#ifndef SOAK_ROLE
#define SOAK_ROLE 0
#endif
#ifndef SOAK_NAME
#define SOAK_NAME "soak"
#endif

typedef int32_t(HX_STDCALL* SetHandler)(void*);

static HxApi_send_group_msg g_sendGroup;
static HxApi_send_private_msg g_sendPrivate;
static HxApi_get_group_list g_groupList;
static HxApi_get_plugin_datadir g_dataDir;
static HxApi_get_member_info g_memberInfo;

static soak_lock g_lock;
static FILE* g_out;
static long g_messages; /* under g_lock */

static void* api_address(const char* apidata, const char* gbk_name) {
  char pattern[64];
  const char* at;
  unsigned long long v = 0;
  snprintf(pattern, sizeof pattern, "\"%s\":", gbk_name);
  at = apidata ? strstr(apidata, pattern) : NULL;
  if (!at) return NULL;
  at += strlen(pattern);
  if (*at == '"') ++at;
  if (sscanf(at, "%llu", &v) != 1) return NULL;
  return (void*)(uintptr_t)v;
}

static long long now_ms(void) {
#ifdef _WIN32
  FILETIME ft;
  unsigned long long t;
  GetSystemTimeAsFileTime(&ft);
  t = ((unsigned long long)ft.dwHighDateTime << 32) | ft.dwLowDateTime;
  return (long long)(t / 10000ULL) - 11644473600000LL;
#else
  struct timeval tv;
  gettimeofday(&tv, NULL);
  return (long long)tv.tv_sec * 1000 + tv.tv_usec / 1000;
#endif
}

/* Appends a line to seen.txt, opening it on first use (the data directory is
 * known only once the host calls the plugin). Caller holds g_lock. */
static void put_line_locked(const char* line) {
  if (!g_out && g_dataDir) {
    char path[600];
    const char* dir = g_dataDir();
    size_t n = dir ? strlen(dir) : 0;
    if (n == 0 || n > 500) return;
    snprintf(path, sizeof path, "%s", dir);
    if (path[n - 1] == '/' || path[n - 1] == '\\') path[n - 1] = 0;
    soak_mkdir(path);
    snprintf(path + strlen(path), sizeof path - strlen(path), "%cseen.txt", dir[n - 1] == '\\' ? '\\' : '/');
    g_out = fopen(path, "ab");
  }
  if (!g_out) return;
  fputs(line, g_out);
  fputc('\n', g_out);
  fflush(g_out); /* a faulting or unloaded copy never gets to flush later */
}

static void put_line(const char* line) {
  soak_lock_take(&g_lock);
  put_line_locked(line);
  soak_lock_give(&g_lock);
}

/* The number in a message "soak <n>", else -1. */
static long long soak_number(const char* text) {
  long long n;
  if (!text || strncmp(text, "soak ", 5) != 0) return -1;
  if (sscanf(text + 5, "%lld", &n) != 1) return -1;
  return n;
}

/* The fault is the point: a checking build's sanitizers must let it happen. */
static volatile int* volatile g_nowhere;
#if defined(__GNUC__) && !defined(_WIN32)
__attribute__((no_sanitize("undefined", "address")))
#endif
static void
fault_now(void) {
  char line[64];
  snprintf(line, sizeof line, "F %lld", now_ms());
  soak_lock_take(&g_lock);
  put_line_locked(line);
  /* A cut-off copy is never told it goes away: its file is closed here. */
  if (g_out) fclose(g_out);
  g_out = NULL;
  soak_lock_give(&g_lock);
  *g_nowhere = 1;
}

/* Records one message; returns how many messages this copy has been given. */
static long record(long long bot, char kind, long long conv, long long n) {
  char line[128];
  long count;
  snprintf(line, sizeof line, "E %lld %c%lld %lld %lld", bot, kind, conv, n, now_ms());
  soak_lock_take(&g_lock);
  put_line_locked(line);
  count = ++g_messages;
  soak_lock_give(&g_lock);
  return count;
}

/* Records a handler's call that took long enough to be taken for hung. */
static void note_slow(long long start) {
  long long end = now_ms();
  if (end - start >= 4000) {
    char line[64];
    snprintf(line, sizeof line, "H %lld %lld", start, end);
    put_line(line);
  }
}

static void send_and_record(int group, long long bot, long long to, const char* key) {
  char line[160];
  long long start = now_ms();
  const char* result = group ? g_sendGroup(0, bot, to, key, 1) : g_sendPrivate(0, bot, to, key, 1);
  snprintf(line, sizeof line, "A %s %s", key, result ? result : "(null)");
  put_line(line);
  note_slow(start);
}

static void free_groups(void* image, int32_t count) {
  int32_t i;
  if (!image) return;
  for (i = 0; i < count; ++i) {
    HxGroupInfo* g = HX_ARRAY_AT(image, HxGroupInfo, i);
    if (!g) continue;
    free((void*)g->group_name);
    free(g);
  }
  free(image);
}

static void query_member(long long bot, long long group, long long user) {
  char line[64];
  void* image = NULL;
  long long start = now_ms();
  int32_t count = g_memberInfo ? g_memberInfo(0, bot, group, user, &image) : -1;
  note_slow(start);
  if (image) {
    int32_t i;
    for (i = 0; i < (int32_t)HX_ARRAY_COUNT(image); ++i) {
      HxMemberInfo* m = HX_ARRAY_AT(image, HxMemberInfo, i);
      if (!m) continue;
      free((void*)m->nickname);
      free((void*)m->card);
      free((void*)m->sex);
      free((void*)m->area);
      free((void*)m->role);
      free((void*)m->title);
      free(m);
    }
    free(image);
  }
  snprintf(line, sizeof line, "Q %d", (int)count);
  put_line(line);
}

static int32_t HX_STDCALL on_group(const HxGroupMsg* m) {
  long long n = soak_number(m->message);
  long count;
  if (n < 0) return 0;
  count = record(m->bot_qq, 'g', m->group_id, n);
  if (SOAK_ROLE == 1 && n % 5 == 0 && g_sendGroup) {
    char key[96];
    snprintf(key, sizeof key, "soak-r-g %lld %lld %lld", (long long)m->bot_qq, (long long)m->group_id, n);
    send_and_record(1, m->bot_qq, m->group_id, key);
  }
  if (SOAK_ROLE == 3 && n % 20 == 0) query_member(m->bot_qq, m->group_id, m->sender_qq);
  if (SOAK_ROLE == 4 && count % 1000 == 0) fault_now();
  return 0;
}

/* The last account and friend seen, for the sending thread. */
static volatile long long g_lastBot, g_lastFriend;

static int32_t HX_STDCALL on_private(const HxPrivateMsg* m) {
  long long n = soak_number(m->message);
  long count;
  if (n < 0) return 0;
  count = record(m->bot_qq, 'p', m->peer_qq, n);
  g_lastBot = m->bot_qq;
  g_lastFriend = m->peer_qq;
  if (SOAK_ROLE == 1 && n % 3 == 0 && g_sendPrivate) {
    char key[96];
    snprintf(key, sizeof key, "soak-r-p %lld %lld %lld", (long long)m->bot_qq, (long long)m->peer_qq, n);
    send_and_record(0, m->bot_qq, m->peer_qq, key);
  }
  if (SOAK_ROLE == 4 && count % 1000 == 0) fault_now();
  return 0;
}

static int32_t HX_STDCALL on_event(const HxEventMsg* m) {
  if (m->event_type == HX_EV_GROUP_MEMBER_JOINED) record(m->bot_qq, 'j', m->group_id, m->user_qq);
  return 0;
}

/* ---- The sending thread (role 2) ---- */
static volatile int g_threadStop;
static int g_threadRunning;
#ifdef _WIN32
static HANDLE g_thread;
#else
static pthread_t g_thread;
#endif

static void thread_round(long seq) {
  long long bot = g_lastBot, to = g_lastFriend;
  char key[96];
  void* image = NULL;
  int32_t count;
  char line[64];
  if (!bot || !to) return;
  snprintf(key, sizeof key, "soak-t %lld %lld %ld %lld", bot, to, seq, now_ms());
  send_and_record(0, bot, to, key);
  count = g_groupList ? g_groupList(0, bot, &image) : -1;
  free_groups(image, count);
  snprintf(line, sizeof line, "Q %d", (int)count);
  put_line(line);
}

#ifdef _WIN32
static DWORD WINAPI thread_main(LPVOID unused) {
#else
static void* thread_main(void* unused) {
#endif
  long seq = 0;
  (void)unused;
  while (!g_threadStop) {
    thread_round(++seq);
    soak_sleep_ms(250);
  }
  return 0;
}

static void thread_start(void) {
  if (SOAK_ROLE != 2 || g_threadRunning) return;
  g_threadStop = 0;
#ifdef _WIN32
  g_thread = CreateThread(NULL, 0, thread_main, NULL, 0, NULL);
  g_threadRunning = g_thread != NULL;
#else
  g_threadRunning = pthread_create(&g_thread, NULL, thread_main, NULL) == 0;
#endif
}

static void thread_stop(void) {
  if (!g_threadRunning) return;
  g_threadStop = 1;
#ifdef _WIN32
  WaitForSingleObject(g_thread, INFINITE);
  CloseHandle(g_thread);
#else
  pthread_join(g_thread, NULL);
#endif
  g_threadRunning = 0;
}

/* Unload (hot update, removal) and the host's end: the thread is joined
 * before the module can go away, the file closed. */
static int32_t HX_STDCALL on_unload(const char* unused) {
  (void)unused;
  thread_stop();
  soak_lock_take(&g_lock);
  if (g_out) fclose(g_out);
  g_out = NULL;
  soak_lock_give(&g_lock);
  return 0;
}

SOAK_EXPORT const char* HX_STDCALL soak_init(const char* apidata, const char* key) SOAK_AS(HX_EXPORT_INIT_NT);
SOAK_EXPORT const char* HX_STDCALL soak_init(const char* apidata, const char* key) {
  /* GBK: 置群消息处理函数, 置私聊消息处理函数, 置事件消息处理函数, 置将被卸载处理函数 */
  SetHandler set_group =
      (SetHandler)api_address(apidata, "\xD6\xC3\xC8\xBA\xCF\xFB\xCF\xA2\xB4\xA6\xC0\xED\xBA\xAF\xCA\xFD");
  SetHandler set_private =
      (SetHandler)api_address(apidata, "\xD6\xC3\xCB\xBD\xC1\xC4\xCF\xFB\xCF\xA2\xB4\xA6\xC0\xED\xBA\xAF\xCA\xFD");
  SetHandler set_event =
      (SetHandler)api_address(apidata, "\xD6\xC3\xCA\xC2\xBC\xFE\xCF\xFB\xCF\xA2\xB4\xA6\xC0\xED\xBA\xAF\xCA\xFD");
  SetHandler set_unload =
      (SetHandler)api_address(apidata, "\xD6\xC3\xBD\xAB\xB1\xBB\xD0\xB6\xD4\xD8\xB4\xA6\xC0\xED\xBA\xAF\xCA\xFD");
  (void)key;
  soak_lock_init(&g_lock);
  g_sendGroup = (HxApi_send_group_msg)api_address(apidata, "\xB7\xA2\xCB\xCD\xC8\xBA\xCF\xFB\xCF\xA2"); /* 发送群消息 */
  g_sendPrivate = (HxApi_send_private_msg)api_address(
      apidata, "\xB7\xA2\xCB\xCD\xBA\xC3\xD3\xD1\xCF\xFB\xCF\xA2");                             /* 发送好友消息 */
  g_groupList = (HxApi_get_group_list)api_address(apidata, "\xC8\xA1\xC8\xBA\xC1\xD0\xB1\xED"); /* 取群列表 */
  g_memberInfo = (HxApi_get_member_info)api_address(
      apidata, "\xC8\xA1\xC8\xBA\xB3\xC9\xD4\xB1\xD0\xC5\xCF\xA2"); /* 取群成员信息 */
  g_dataDir = (HxApi_get_plugin_datadir)api_address(
      apidata, "\xC8\xA1\xB2\xE5\xBC\xFE\xCA\xFD\xBE\xDD\xC4\xBF\xC2\xBC"); /* 取插件数据目录 */
  if (set_group) set_group((void*)on_group);
  if (set_private) set_private((void*)on_private);
  if (set_event) set_event((void*)on_event);
  if (set_unload) set_unload((void*)on_unload);
  /* The name makes each build's file differ: the host refuses a second copy of a loaded file. */
  return "{\"author\":\"soak\",\"appv\":\"1.0\",\"describe\":\"soak run: " SOAK_NAME "\"}";
}

SOAK_EXPORT int32_t HX_STDCALL soak_start(void) SOAK_AS("_AppStartNT");
SOAK_EXPORT int32_t HX_STDCALL soak_start(void) {
  thread_start();
  return 0;
}

SOAK_EXPORT int32_t HX_STDCALL soak_end(void) SOAK_AS("_AppEndNT");
SOAK_EXPORT int32_t HX_STDCALL soak_end(void) {
  thread_stop();
  return 0;
}
