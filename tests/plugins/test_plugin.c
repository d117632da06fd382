/* A test plugin as users' plugins are built: GBK texts, stdcall entry
 * points, Chinese export names as GBK bytes. One source, several variants
 * (see CMakeLists.txt); each build carries its own identity so that distinct
 * variants never have identical bytes. */
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#ifdef _WIN32
/* kernel32's, declared here: plugins need no system header for a few calls. */
__declspec(dllimport) void __stdcall Sleep(unsigned long ms);
#else
#include <time.h>
#endif
#if defined(TP_THREADS) && !defined(_WIN32)
#include <pthread.h>
#endif
#if defined(TP_CJSON) && !defined(_WIN32)
#include <dlfcn.h>
#endif

#include "test_plugin_state.h"
#include "tolvex_sdk.h"

#ifndef TP_ID
#define TP_ID "default"
#endif

#ifdef _WIN32
#define TP_EXPORT
#define TP_AS(name)
#else
#define TP_EXPORT __attribute__((visibility("default")))
#define TP_AS(name) __asm__(name)
#endif

/* Not every variant uses every handler. */
#define TP_UNUSED __attribute__((unused))

static const char tp_identity[] = "tolvex test plugin " TP_ID;
static TestPluginState g_state;

static void keep(char* dst, size_t size, const char* src) {
  size_t n = src ? strlen(src) : 0;
  if (n >= size) n = size - 1;
  if (n) memcpy(dst, src, n);
  dst[n] = '\0';
}

TP_EXPORT TestPluginState* tp_state(void) {
  g_state.identity = tp_identity;
  return &g_state;
}

TP_UNUSED static void sleep_ms(int ms) {
#ifdef _WIN32
  Sleep((unsigned long)ms);
#else
  struct timespec t = {ms / 1000, (long)(ms % 1000) * 1000000L};
  nanosleep(&t, NULL);
#endif
}

/* Busy for about `us` microseconds without giving the processor away. */
TP_UNUSED static void spin(int us) {
  volatile unsigned long n = 0;
  unsigned long i, steps = (unsigned long)us * 100UL;
  for (i = 0; i < steps; ++i) n += i;
}

#ifdef TP_FAULT
/* Faults the way broken plugins do, when a group message says "fault". */
static volatile int* volatile g_nowhere;
static volatile int g_zero, g_seven = 7;
/* The faults are the point: the sanitizers of a checking build must let them
 * happen. */
__attribute__((no_sanitize("undefined", "address"))) static void tp_fault(void) {
  typedef void (*Jump)(void);
#if TP_FAULT == 1
  g_nowhere[4] = 1; /* a write through a null record pointer, to its fifth field */
#elif TP_FAULT == 2
  ((Jump)(uintptr_t)16)(); /* a call into an address nothing is mapped at */
#elif TP_FAULT == 3
  g_state.group_result = g_seven / g_zero; /* an integer division by zero */
#else
  __builtin_trap(); /* an illegal instruction */
#endif
  (void)sizeof(Jump);
}
#endif

TP_UNUSED static int32_t HX_STDCALL on_group(const HxGroupMsg* m) {
#ifdef TP_FAULT
  if (m && m->message && strcmp(m->message, "fault") == 0) tp_fault();
#endif
  if (__atomic_add_fetch(&g_state.inside, 1, __ATOMIC_SEQ_CST) > 1)
    __atomic_add_fetch(&g_state.overlaps, 1, __ATOMIC_SEQ_CST);
  while (g_state.hold) sleep_ms(1);
  if (g_state.spin_us) spin(g_state.spin_us);
  __atomic_sub_fetch(&g_state.inside, 1, __ATOMIC_SEQ_CST);
  __atomic_add_fetch(&g_state.group_calls, 1, __ATOMIC_SEQ_CST);
  keep(g_state.last_text, sizeof g_state.last_text, m ? m->message : "");
  g_state.last_bot = m ? m->bot_qq : 0;
  return g_state.group_result;
}
TP_UNUSED static int32_t HX_STDCALL on_private(const HxPrivateMsg* m) {
  ++g_state.private_calls;
  keep(g_state.last_text, sizeof g_state.last_text, m ? m->message : "");
  return 0;
}
TP_UNUSED static int32_t HX_STDCALL on_event(const HxEventMsg* m) {
  ++g_state.event_calls;
  keep(g_state.last_text, sizeof g_state.last_text, m ? m->content : "");
  g_state.last_bot = m ? m->bot_qq : 0;
  g_state.last_event_type = m ? m->event_type : 0;
  return 0;
}
TP_UNUSED static int32_t HX_STDCALL on_enabled(const char* qq) {
  ++g_state.enabled_calls;
  keep(g_state.last_qq, sizeof g_state.last_qq, qq);
  return 0;
}
TP_UNUSED static int32_t HX_STDCALL on_disabled(const char* qq) {
  ++g_state.disabled_calls;
  keep(g_state.last_qq, sizeof g_state.last_qq, qq);
  return 0;
}

TP_EXPORT int32_t HX_STDCALL tp_start(void) TP_AS("_AppStartNT");
#ifdef TP_CJSON
static void tp_cjson_in_host(void);
#endif
TP_EXPORT int32_t HX_STDCALL tp_start(void) {
  ++g_state.start_calls;
#ifdef TP_CJSON
  tp_cjson_in_host();
#endif
  return 0;
}
TP_EXPORT int32_t HX_STDCALL tp_end(void) TP_AS("_AppEndNT");
TP_EXPORT int32_t HX_STDCALL tp_end(void) {
  ++g_state.end_calls;
  return 0;
}

#ifdef TP_LIFECYCLE
TP_EXPORT int32_t HX_STDCALL tp_unload(void) TP_AS("_AppUnloadNT");
TP_EXPORT int32_t HX_STDCALL tp_unload(void) {
  ++g_state.unload_calls;
  return 0;
}
TP_EXPORT int32_t HX_STDCALL tp_panel(void* unused) TP_AS("_ControlPanelNT");
TP_EXPORT int32_t HX_STDCALL tp_panel(void* unused) {
  (void)unused;
  ++g_state.panel_calls;
  return 0;
}
static char g_hooked[64];
/* Replaces texts that begin with "swap"; leaves the others alone. */
static const char* HX_STDCALL on_send(const HxSendHookArgs* a) {
  ++g_state.hook_calls;
  keep(g_state.hook_api, sizeof g_state.hook_api, a->api_name);
  keep(g_state.hook_app, sizeof g_state.hook_app, a->plugin_name);
  if (strncmp(a->text, "swap", 4) != 0) return NULL;
  snprintf(g_hooked, sizeof g_hooked, "swapped by %s", TP_ID);
  return g_hooked;
}
#endif

#ifdef TP_QUERY
typedef int32_t(HX_STDCALL* ListFn)(uint32_t w, int64_t bot, int64_t group, void** out);
typedef int32_t(HX_STDCALL* GroupsFn)(uint32_t w, int64_t bot, void** out);
static ListFn g_memberList;
static GroupsFn g_groupList;

/* Frees an array image of members (or groups) with the host's C runtime,
 * which this plugin shares: texts, records, the image. */
static void free_records(void* image, int member) {
  uint32_t i;
  if (!image) return;
  for (i = 0; i < HX_ARRAY_COUNT(image); ++i) {
    if (member) {
      HxMemberInfo* m = HX_ARRAY_AT(image, HxMemberInfo, i);
      free((void*)m->nickname);
      free((void*)m->card);
      free((void*)m->sex);
      free((void*)m->area);
      free((void*)m->role);
      free((void*)m->title);
      free(m);
    } else {
      HxGroupInfo* g = HX_ARRAY_AT(image, HxGroupInfo, i);
      free((void*)g->group_name);
      free(g);
    }
  }
  free(image);
}

/* Calls 取群成员列表 and 取群列表 as a plugin would and copies the first
 * record of each, field by field, into the state. */
TP_EXPORT void tp_walk(int64_t bot, int64_t group) {
  void* image = NULL;
  g_state.members = g_memberList ? g_memberList(0, bot, group, &image) : -1;
  if (g_state.members > 0) {
    const HxMemberInfo* m = HX_ARRAY_AT(image, HxMemberInfo, 0);
    g_state.m_group = m->group_id;
    g_state.m_user = m->user_id;
    g_state.m_join = m->join_time;
    g_state.m_last = m->last_sent_time;
    g_state.m_muted = m->shut_up_timestamp;
    g_state.m_age = m->age;
    g_state.m_level = m->level;
    keep(g_state.m_nick, sizeof g_state.m_nick, m->nickname);
    keep(g_state.m_card, sizeof g_state.m_card, m->card);
    keep(g_state.m_sex, sizeof g_state.m_sex, m->sex);
    keep(g_state.m_area, sizeof g_state.m_area, m->area);
    keep(g_state.m_role, sizeof g_state.m_role, m->role);
    keep(g_state.m_title, sizeof g_state.m_title, m->title);
  }
  free_records(image, 1);
  image = NULL;
  g_state.groups = g_groupList ? g_groupList(0, bot, &image) : -1;
  if (g_state.groups > 0) {
    const HxGroupInfo* g = HX_ARRAY_AT(image, HxGroupInfo, 0);
    g_state.g_id = g->group_id;
    g_state.g_members = g->member_count;
    g_state.g_max = g->max_member_count;
    keep(g_state.g_name, sizeof g_state.g_name, g->group_name);
  }
  free_records(image, 0);
}
#endif

#ifdef TP_FPU
/* Leaves the floating-point modes as some plugins' run-times do: the x87 at
 * single precision, rounding toward zero, the invalid-operation exception
 * unmasked; SSE flushing to zero and rounding toward zero. */
TP_EXPORT int32_t HX_STDCALL tp_fpu_change(void) {
#if defined(__i386__) || defined(__x86_64__)
  unsigned short x87 = 0x0C3E;
  unsigned int sse = 0xFF80;
  __asm__ volatile("fldcw %0" : : "m"(x87));
  __asm__ volatile("ldmxcsr %0" : : "m"(sse));
#endif
  return 0;
}
/* A float result: on 32-bit x86 it is left on the x87 stack, which a caller
 * that takes the entry for one returning an integer never pops. */
TP_EXPORT float HX_STDCALL tp_float_result(void) { return 1.25f; }
#endif

#ifdef TP_UPLOAD
typedef const char*(HX_STDCALL* UploadFn)(uint32_t w, int64_t bot, const void* media);
static UploadFn g_uploadImage, g_uploadRecord;
/* An E-language byte array: two header words (dimension count, element
 * count), the elements, and here unrelated bytes after them. */
static uint32_t g_array[2 + 32];

/* Puts media into the byte array and passes its data to an upload function,
 * as E-language plugins do: 0 a PNG to 上传群图片, 1 an Ogg clip (a format
 * that has no length of its own) to 上传群语音. */
TP_EXPORT void tp_upload(int which) {
  static const unsigned char png[] = {
      0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n', 0, 0, 0, 13, 'I', 'H', 'D', 'R', 1,   2,   3,    4,    5,    6,   7,
      8,    9,   10,  11,  12,   13,   0,    0,    0, 0, 0, 0,  0,   0,   'I', 'E', 'N', 'D', 0xAE, 0x42, 0x60, 0x82};
  unsigned char* data = (unsigned char*)(g_array + 2);
  const char* result;
  size_t n = which == 0 ? sizeof png : 40;
  memset(data, 'j', sizeof g_array - 8);
  if (which == 0) {
    memcpy(data, png, sizeof png);
  } else {
    memcpy(data, "OggS", 4);
  }
  g_array[0] = 1;
  g_array[1] = (uint32_t)n;
  g_state.upload_data = data;
  g_state.upload_len = (int32_t)n;
  result = which == 0 ? (g_uploadImage ? g_uploadImage(0, 10001, data) : NULL)
                      : (g_uploadRecord ? g_uploadRecord(0, 10001, data) : NULL);
  keep(g_state.upload_result, sizeof g_state.upload_result, result ? result : "<none>");
}
#endif

#ifdef TP_TRAP
/* Executes a debugging trap as tools leave them in plugins, then returns
 * 100 + kind: 0 "int3" (CC), 1 "int 3" (CD 03), 2 a single step (the trace
 * flag set, trapping after the next instruction). */
TP_EXPORT int tp_trap(int kind) {
  volatile int after = 100;
#if defined(__x86_64__)
  if (kind == 0) __asm__ volatile("int3" ::: "memory");
  if (kind == 1) __asm__ volatile(".byte 0xCD, 0x03" ::: "memory");
  /* Below the red zone, which the compiler may be using for locals. */
  if (kind == 2)
    __asm__ volatile("subq $128, %%rsp\n\tpushfq\n\torq $0x100, (%%rsp)\n\tpopfq\n\tnop\n\taddq $128, %%rsp" ::
                         : "memory", "cc");
#elif defined(__i386__)
  if (kind == 0) __asm__ volatile("int3" ::: "memory");
  if (kind == 1) __asm__ volatile(".byte 0xCD, 0x03" ::: "memory");
  if (kind == 2) __asm__ volatile("pushfl\n\torl $0x100, (%%esp)\n\tpopfl\n\tnop" ::: "memory", "cc");
#endif
  return after + kind;
}
#endif

#ifdef TP_CJSON
/* Finds cJSON in the host program by name, as plugins that ship no JSON
 * library of their own do — `lookup` is the platform's export lookup on the
 * host's module — and runs a text through it: parsed, printed unformatted
 * into `out`. The calling convention is the one cJSON's own header declares.
 * Returns the printed length, -1 when a function is missing, -2 when the
 * text does not parse. */
#include <cjson/cJSON.h>
typedef cJSON*(CJSON_STDCALL* tp_parse_fn)(const char*);
typedef char*(CJSON_STDCALL* tp_print_fn)(const cJSON*);
typedef void(CJSON_STDCALL* tp_delete_fn)(cJSON*);
typedef void(CJSON_STDCALL* tp_free_fn)(void*);
TP_EXPORT int tp_cjson(void* (*lookup)(const char* name), const char* text, char* out, int size) {
  tp_parse_fn parse = (tp_parse_fn)lookup("cJSON_Parse");
  tp_print_fn print = (tp_print_fn)lookup("cJSON_PrintUnformatted");
  tp_delete_fn del = (tp_delete_fn)lookup("cJSON_Delete");
  tp_free_fn release = (tp_free_fn)lookup("cJSON_free");
  if (!parse || !print || !del || !release) return -1;
  cJSON* doc = parse(text);
  if (!doc) return -2;
  char* printed = print(doc);
  int n = printed ? (int)strlen(printed) : 0;
  if (printed && size > 0) snprintf(out, (size_t)size, "%s", printed);
  release(printed);
  del(doc);
  return n;
}
#endif

#ifdef TP_CJSON
/* The host program's own export, found the way a plugin finds it. */
#ifdef _WIN32
__declspec(dllimport) void* __stdcall GetModuleHandleA(const char* name);
__declspec(dllimport) void* __stdcall GetProcAddress(void* module, const char* name);
static void* tp_in_host(const char* name) { return GetProcAddress(GetModuleHandleA(NULL), name); }
#else
static void* tp_in_host(const char* name) {
  void* self = dlopen(NULL, RTLD_NOW);
  void* fn = self ? dlsym(self, name) : NULL;
  if (self) dlclose(self);
  return fn;
}
#endif
typedef int32_t(HX_STDCALL* TpLogFn)(uint32_t, const char*, uint32_t, uint32_t);
static TpLogFn g_cjsonLog;
/* At start-up inside the host program: a text round-trips through the
 * host's cJSON and the result goes to the log ("tp_cjson: <printed>", or
 * the error code). */
static void tp_cjson_in_host(void) {
  char out[160], line[200];
  int n = tp_cjson(tp_in_host, "{ \"a\": [1, 2], \"b\": \"\xCE\xC4\xB1\xBE\" }", out, sizeof out); /* 文本 */
  if (n >= 0) {
    snprintf(line, sizeof line, "tp_cjson: %s", out);
  } else {
    snprintf(line, sizeof line, "tp_cjson: error %d", n);
  }
  if (g_cjsonLog) g_cjsonLog(0, line, 0, 0);
}
#endif

#ifdef TP_THREADS
/* Threads started with the system's own call, as plugins start them
 * (E-language ones through CreateThread): each calls the sending and query
 * API and ends. */
typedef const char*(HX_STDCALL* TpSendFn)(uint32_t, int64_t, int64_t, const char*, int32_t);
typedef int32_t(HX_STDCALL* TpGroupsFn)(uint32_t, int64_t, void**);
typedef const char*(HX_STDCALL* TpTextFn)(void);
typedef const char*(HX_STDCALL* TpNameFn)(uint32_t, int64_t, int64_t);
static TpSendFn g_threadSend;
static TpGroupsFn g_threadGroups;
static TpTextFn g_threadFrameQq;
static TpNameFn g_threadGroupName;

typedef struct {
  int64_t bot, group;
  int index;
  volatile int sent; /* 1 when the host answered the send with "1" */
} TpThreadJob;

static void tp_thread_work(TpThreadJob* job) {
  char text[48];
  void* list = NULL;
  const char* r;
  snprintf(text, sizeof text, "thread %d", job->index);
  r = g_threadSend ? g_threadSend(0, job->bot, job->group, text, 0) : NULL;
  job->sent = r && strcmp(r, "1") == 0;
  if (g_threadGroups) g_threadGroups(0, job->bot, &list);
  if (g_threadFrameQq) g_threadFrameQq();
  if (g_threadGroupName) g_threadGroupName(0, job->bot, job->group);
}

#ifdef _WIN32
__declspec(dllimport) void* __stdcall CreateThread(void* attributes, size_t stack,
                                                   unsigned long(__stdcall* start)(void*), void* arg,
                                                   unsigned long flags, unsigned long* id);
__declspec(dllimport) unsigned long __stdcall WaitForSingleObject(void* handle, unsigned long ms);
__declspec(dllimport) int __stdcall CloseHandle(void* handle);
static unsigned long __stdcall tp_thread_main(void* arg) {
  tp_thread_work((TpThreadJob*)arg);
  return 0;
}
#else
static void* tp_thread_main(void* arg) {
  tp_thread_work((TpThreadJob*)arg);
  return NULL;
}
#endif

/* Starts `count` (at most 64) threads at once, waits for every one to end
 * and returns how many sends the host accepted; -1 when a thread could not
 * be started. */
TP_EXPORT int tp_threads(int count, int64_t bot, int64_t group) {
  TpThreadJob jobs[64];
  int i, started = 0, sent = 0;
#ifdef _WIN32
  void* handles[64];
#else
  pthread_t handles[64];
#endif
  if (count > 64) count = 64;
  for (i = 0; i < count; ++i) {
    jobs[i].bot = bot;
    jobs[i].group = group;
    jobs[i].index = i;
    jobs[i].sent = 0;
#ifdef _WIN32
    handles[i] = CreateThread(NULL, 0, tp_thread_main, &jobs[i], 0, NULL);
    if (!handles[i]) break;
#else
    if (pthread_create(&handles[i], NULL, tp_thread_main, &jobs[i]) != 0) break;
#endif
    ++started;
  }
  for (i = 0; i < started; ++i) {
#ifdef _WIN32
    WaitForSingleObject(handles[i], 0xFFFFFFFFUL);
    CloseHandle(handles[i]);
#else
    pthread_join(handles[i], NULL);
#endif
    sent += jobs[i].sent;
  }
  return started < count ? -1 : sent;
}
#endif

#if defined(TP_BOXES) && defined(_WIN32)
/* Modal boxes as plugins leave them in: user32's, declared here as an
 * E-language plugin imports them. */
typedef struct {
  void* hwnd;
  unsigned message;
  uintptr_t wparam;
  intptr_t lparam;
  unsigned long time;
  long x, y;
} TpMsg;
typedef intptr_t(__stdcall* TpWndProc)(void*, unsigned, uintptr_t, intptr_t);
typedef struct {
  unsigned style;
  TpWndProc proc;
  int cls_extra, wnd_extra;
  void *instance, *icon, *cursor, *background;
  const wchar_t *menu, *name;
} TpWndClass;
__declspec(dllimport) int __stdcall MessageBoxW(void* owner, const wchar_t* text, const wchar_t* caption,
                                                unsigned type);
__declspec(dllimport) unsigned short __stdcall RegisterClassW(const TpWndClass* c);
__declspec(dllimport) void* __stdcall CreateWindowExW(unsigned long ex, const wchar_t* cls, const wchar_t* title,
                                                      unsigned long style, int x, int y, int w, int h, void* parent,
                                                      void* menu, void* instance, void* param);
__declspec(dllimport) intptr_t __stdcall DefWindowProcW(void* w, unsigned m, uintptr_t wp, intptr_t lp);
__declspec(dllimport) int __stdcall DestroyWindow(void* w);
__declspec(dllimport) int __stdcall PeekMessageW(TpMsg* m, void* w, unsigned lo, unsigned hi, unsigned remove);
__declspec(dllimport) intptr_t __stdcall DispatchMessageW(const TpMsg* m);
__declspec(dllimport) unsigned long __stdcall GetTickCount(void);

static volatile int g_box_clicked;
static intptr_t __stdcall box_proc(void* w, unsigned m, uintptr_t wp, intptr_t lp) {
  if (m == 0x0111 /* WM_COMMAND */ && (wp & 0xFFFF) == 100) g_box_clicked = 1;
  return DefWindowProcW(w, m, wp, lp);
}

/* 0: a yes/no box, returns what was pressed (6 for yes); 1: a window whose
 * one push button is captioned "继续吧", returns 1 once it is pressed, 0
 * after 20 s; 2..: that many OK boxes one after another, returns how many
 * were answered with OK. */
TP_EXPORT int tp_boxes(int kind) {
  if (kind == 0) return MessageBoxW(0, L"要继续吗？", L"提问", 4 /* MB_YESNO */);
  if (kind == 1) {
    static TpWndClass c;
    c.proc = box_proc;
    c.name = L"TpBox";
    RegisterClassW(&c);
    const unsigned long visible_popup = 0x10000000UL | 0x80000000UL | 0x00C00000UL; /* WS_VISIBLE|WS_POPUP|WS_CAPTION */
    void* box = CreateWindowExW(0, L"TpBox", L"奇怪的框", visible_popup, 100, 100, 240, 120, 0, 0, 0, 0);
    CreateWindowExW(0, L"BUTTON", L"继续吧", 0x50000000UL /* WS_CHILD|WS_VISIBLE, BS_PUSHBUTTON */, 10, 10, 80, 30, box,
                    (void*)(uintptr_t)100, 0, 0);
    g_box_clicked = 0;
    const unsigned long until = GetTickCount() + 20000;
    while (!g_box_clicked && GetTickCount() < until) {
      TpMsg m;
      while (PeekMessageW(&m, 0, 0, 0, 1 /* PM_REMOVE */)) DispatchMessageW(&m);
      Sleep(10);
    }
    DestroyWindow(box);
    return g_box_clicked;
  }
  {
    int ok = 0, i;
    for (i = 0; i < kind; ++i) ok += MessageBoxW(0, L"又一个通知", L"通知", 0 /* MB_OK */) == 1;
    return ok;
  }
}
#elif defined(TP_BOXES)
TP_EXPORT int tp_boxes(int kind) { return kind - kind - 1; } /* no such boxes here */
#endif

#ifdef TP_GROUP_EXPORT
TP_EXPORT int32_t HX_STDCALL tp_on_group_export(const HxGroupMsg* m) TP_AS("_OnGroupNT");
TP_EXPORT int32_t HX_STDCALL tp_on_group_export(const HxGroupMsg* m) {
  (void)m;
  ++g_state.group_export_calls;
  return 0;
}
#endif

#ifdef TP_GETTERS
TP_EXPORT void* HX_STDCALL tp_get_group(void) TP_AS("groupmsaddresNT");
TP_EXPORT void* HX_STDCALL tp_get_group(void) { return (void*)on_group; }
TP_EXPORT void* HX_STDCALL tp_get_event(void) TP_AS("eventmsaddresNT");
TP_EXPORT void* HX_STDCALL tp_get_event(void) { return (void*)on_event; }
#endif

#ifdef TP_INIT_NT
#ifdef TP_LIFECYCLE
#define SEND_HOOK on_send
#else
#define SEND_HOOK 0
#endif
#ifdef TP_WRONG_ARGS
/* Handlers declared with the wrong argument count, as E-language plugins
 * sometimes declare them: the group handler takes three arguments (on
 * 32-bit x86 it removes twelve bytes of the caller's stack where it was
 * given four), the private one none (it removes nothing). */
static int32_t HX_STDCALL on_group_three(const HxGroupMsg* m, int32_t a, int32_t b) {
  (void)a;
  (void)b;
  __atomic_add_fetch(&g_state.group_calls, 1, __ATOMIC_SEQ_CST);
  keep(g_state.last_text, sizeof g_state.last_text, m ? m->message : "");
  return 0;
}
static int32_t HX_STDCALL on_private_none(void) {
  __atomic_add_fetch(&g_state.private_calls, 1, __ATOMIC_SEQ_CST);
  return 0;
}
#define GROUP_HANDLER on_group_three
#define PRIVATE_HANDLER on_private_none
#else
#define GROUP_HANDLER on_group
#define PRIVATE_HANDLER on_private
#endif
TP_UNUSED static char g_json[1024];

TP_UNUSED static int32_t HX_STDCALL on_group_registered(const HxGroupMsg* m) {
  (void)m;
  ++g_state.group_reg_calls;
  return 0;
}

/* The address of a GBK-named API in the apidata JSON, or null. */
TP_UNUSED static void* apidata_find(const char* apidata, const char* gbk_name) {
  char pattern[96];
  const char* at;
  unsigned long long v = 0;
  snprintf(pattern, sizeof pattern, "\"%s\":", gbk_name);
  at = apidata ? strstr(apidata, pattern) : NULL;
  if (!at || sscanf(at + strlen(pattern), "%llu", &v) != 1) return NULL;
  return (void*)(uintptr_t)v;
}

TP_EXPORT const char* HX_STDCALL tp_init_nt(const char* apidata, const char* key) TP_AS(HX_EXPORT_INIT_NT);
TP_EXPORT const char* HX_STDCALL tp_init_nt(const char* apidata, const char* key) {
  const char* colon;
  ++g_state.init_calls;
  g_state.init_form = 2;
  keep(g_state.apidata_head, sizeof g_state.apidata_head, apidata);
  keep(g_state.key, sizeof g_state.key, key);
#ifdef TP_UPLOAD
  g_uploadImage = (UploadFn)apidata_find(apidata, "\xC9\xCF\xB4\xAB\xC8\xBA\xCD\xBC\xC6\xAC");  /* 上传群图片 */
  g_uploadRecord = (UploadFn)apidata_find(apidata, "\xC9\xCF\xB4\xAB\xC8\xBA\xD3\xEF\xD2\xF4"); /* 上传群语音 */
#endif
#ifdef TP_CJSON
  g_cjsonLog = (TpLogFn)apidata_find(apidata, "\xCA\xE4\xB3\xF6\xC8\xD5\xD6\xBE"); /* 输出日志 */
#endif
#ifdef TP_THREADS
  g_threadSend = (TpSendFn)apidata_find(apidata, "\xB7\xA2\xCB\xCD\xC8\xBA\xCF\xFB\xCF\xA2"); /* 发送群消息 */
  g_threadGroups = (TpGroupsFn)apidata_find(apidata, "\xC8\xA1\xC8\xBA\xC1\xD0\xB1\xED");     /* 取群列表 */
  g_threadFrameQq = (TpTextFn)apidata_find(apidata, "\xC8\xA1\xBF\xF2\xBC\xDCQQ");            /* 取框架QQ */
  g_threadGroupName = (TpNameFn)apidata_find(apidata, "\xC8\xA1\xC8\xBA\xC3\xFB\xB3\xC6");    /* 取群名称 */
#endif
#ifdef TP_QUERY
  g_memberList = (ListFn)apidata_find(apidata, "\xC8\xA1\xC8\xBA\xB3\xC9\xD4\xB1\xC1\xD0\xB1\xED"); /* 取群成员列表 */
  g_groupList = (GroupsFn)apidata_find(apidata, "\xC8\xA1\xC8\xBA\xC1\xD0\xB1\xED");                /* 取群列表 */
#endif
  colon = apidata ? strchr(apidata, ':') : NULL;
  if (colon) {
    unsigned long long v = 0;
    sscanf(colon + 1, "%llu", &v);
    g_state.apidata_first_addr = (uintptr_t)v;
  }
#ifdef TP_REGISTER
  {
    /* 置群消息处理函数 */
    int32_t(HX_STDCALL * set_group)(void*) = (int32_t(HX_STDCALL*)(void*))apidata_find(
        apidata, "\xD6\xC3\xC8\xBA\xCF\xFB\xCF\xA2\xB4\xA6\xC0\xED\xBA\xAF\xCA\xFD");
    if (set_group && set_group((void*)on_group_registered) == 1) ++g_state.registered;
  }
#endif
#if defined(TP_NULL)
  return NULL;
#elif defined(TP_BADPTR)
  return (const char*)16;
#else
  /* author 测试作者, describe 说明, in GBK */
  snprintf(g_json, sizeof g_json,
           "{\"author\":\"\xB2\xE2\xCA\xD4\xD7\xF7\xD5\xDF\",\"appv\":\"1.2.3\",\"describe\":\"\xCB\xB5\xC3\xF7\","
           "\"groupmsaddresNT\":%llu,\"friendmsaddresNT\":%llu,\"eventmsaddresNT\":%llu,\"PmDealFuncNT\":%llu}",
           (unsigned long long)(uintptr_t)GROUP_HANDLER, (unsigned long long)(uintptr_t)PRIVATE_HANDLER,
           (unsigned long long)(uintptr_t)on_event, (unsigned long long)(uintptr_t)SEND_HOOK);
  return g_json;
#endif
}
#endif

#ifdef TP_INIT_INFO
/* Finds an API by its GBK name in the arrays the info block carries. */
TP_UNUSED static void* api_by_name(const HxInitInfo* info, const char* gbk_name) {
  const HxEplArray* names = info->api_names;
  const HxEplArray* addrs = info->applications;
  const char* const* name_el;
  void* const* addr_el;
  uint32_t i;
  if (!names || !addrs) return NULL;
  name_el = (const char* const*)(names + 1);
  addr_el = (void* const*)(addrs + 1);
  for (i = 0; i < names->count; ++i) {
    if (name_el[i] && strcmp(name_el[i], gbk_name) == 0) return addr_el[i];
  }
  return NULL;
}

typedef int32_t(HX_STDCALL* SetFn)(void*);
typedef int32_t(HX_STDCALL* SetText)(const char*);

TP_EXPORT void HX_STDCALL tp_init_info(HxInitInfo* info) TP_AS(HX_EXPORT_INIT);
TP_EXPORT void HX_STDCALL tp_init_info(HxInitInfo* info) {
  int i;
  ++g_state.init_calls;
  g_state.init_form = 1;
  for (i = 0; i < 26; ++i) g_state.info_words[i] = ((uintptr_t*)info)[i];
#ifdef TP_REGISTER
  {
    /* 置群消息处理函数, 置私聊消息处理函数, 置事件消息处理函数, 置插件被启用处理函数, 置插件被禁用处理函数, 置应用作者
     */
    SetFn set_group = (SetFn)api_by_name(info, "\xD6\xC3\xC8\xBA\xCF\xFB\xCF\xA2\xB4\xA6\xC0\xED\xBA\xAF\xCA\xFD");
    SetFn set_private =
        (SetFn)api_by_name(info, "\xD6\xC3\xCB\xBD\xC1\xC4\xCF\xFB\xCF\xA2\xB4\xA6\xC0\xED\xBA\xAF\xCA\xFD");
    SetFn set_event =
        (SetFn)api_by_name(info, "\xD6\xC3\xCA\xC2\xBC\xFE\xCF\xFB\xCF\xA2\xB4\xA6\xC0\xED\xBA\xAF\xCA\xFD");
    SetFn set_enabled =
        (SetFn)api_by_name(info, "\xD6\xC3\xB2\xE5\xBC\xFE\xB1\xBB\xC6\xF4\xD3\xC3\xB4\xA6\xC0\xED\xBA\xAF\xCA\xFD");
    SetFn set_disabled =
        (SetFn)api_by_name(info, "\xD6\xC3\xB2\xE5\xBC\xFE\xB1\xBB\xBD\xFB\xD3\xC3\xB4\xA6\xC0\xED\xBA\xAF\xCA\xFD");
    SetText set_author = (SetText)api_by_name(info, "\xD6\xC3\xD3\xA6\xD3\xC3\xD7\xF7\xD5\xDF");
    if (set_group && set_group((void*)on_group) == 1) ++g_state.registered;
    if (set_private && set_private((void*)on_private) == 1) ++g_state.registered;
    if (set_event && set_event((void*)on_event) == 1) ++g_state.registered;
    if (set_enabled && set_enabled((void*)on_enabled) == 1) ++g_state.registered;
    if (set_disabled && set_disabled((void*)on_disabled) == 1) ++g_state.registered;
    if (set_author && set_author("\xD7\xA2\xB2\xE1\xD5\xDF") == 1) ++g_state.registered; /* 注册者 */
  }
#endif
#ifdef TP_DECLARE_OTHER
  {
    SetText set_name = (SetText)api_by_name(info, "\xD6\xC3\xD3\xA6\xD3\xC3\xC3\xFB"); /* 置应用名 */
    if (set_name) set_name("someone_else");
  }
#endif
}
#endif
