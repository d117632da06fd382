// Plugin loading: copying plugin files in, loading each library, finding its
// entry points, the initialisation handshake, and the priority file.
#include <cjson/cJSON.h>

#include <climits>
#include <cstring>
#include <memory>

#include "config/cfg.h"
#include "foundation/env.h"
#include "foundation/json.h"
#include "foundation/log.h"
#include "foundation/util.h"
#include "plugin/pe.h"
#include "plugin/plugin.h"
#include "plugin/plugin_internal.h"
#include "sys/clock.h"
#include "sys/files.h"
#include "sys/memory.h"
#include "sys/process.h"

// Guards the plugin table (g_plugins and g_pluginCount), the call-slot flags and g_allRecords.
// Entries 0 to g_pluginCount-1 are non-null and in priority order. Later entries are left null
// when the table shrinks.
std::mutex g_plCs;
HxPlugin* g_plugins[HX_MAX_PLUGINS] = {};
int g_pluginCount = 0;
// Held for a whole load, reload or shutdown so that these never interleave. Because it is
// recursive, a thread that already holds it may lock it again.
std::recursive_mutex g_plOpMu;

namespace {

constexpr const char* kHost = HX_PL_HOST;
constexpr const char* kInfoTag = HX_PL_INFO_TAG;
constexpr const char* kErrTag = HX_PL_ERR_TAG;
// Seed passed to hx_fnv1a64 when hx_pl_fingerprint hashes a plugin file.
constexpr std::uint64_t kFnvSeed = 0x14650FB0739D0383ULL;
// 1 << 20 is 1048576 bytes. An init result with no end within this span is not taken as text.
constexpr std::size_t kInitTextMax = 1 << 20;  // how far an init result is searched for its end

// One flag per call slot. record_take sets it. hx_pl_release_slot clears it only when that slot's
// call lock is idle, and hx_pl_remove_resident clears it directly.
bool g_cbSlotUsed[HX_MAX_PLUGINS] = {};  // guarded by g_plCs
// Every record ever made, so that none is lost: records are never freed or
// reused, since lanes, plugins (through their info block) and callers of
// hx_pl_find may hold one for the life of the process. Guarded by g_plCs.
std::vector<HxPlugin*>* const g_allRecords = new std::vector<HxPlugin*>;
// The plugin whose code this thread is currently running. run_init sets it around initialisation,
// and hx_pl_current and hx_pl_current_name read it.
thread_local HxPlugin* t_current = nullptr;

// Export names, tried in order (Chinese ones as GBK bytes).
const char* const kInit[] = {HX_EXPORT_INIT_NT, HX_EXPORT_INIT, HX_EXPORT_INIT_ALT};
// In each of these lists the first name the library exports wins, so earlier names take precedence
// over later ones.
const char* const kStart[] = {"_AppStartNT", "_AppStart", "apprunNT"};
const char* const kEnd[] = {"_AppEndNT", "_AppEnd"};
const char* const kUnload[] = {"_AppUnloadNT", "_AppUnload", "apploadNT", HX_EXPORT_UNLOAD_CN};
const char* const kPanel[] = {"_ControlPanelNT", "_ControlPanel", "HX_ControlPanel", HX_EXPORT_PANEL_CN};
const char* const kGroup[] = {"_OnGroupNT", "_OnGroup"};
const char* const kPrivate[] = {"_OnPrivateNT", "_OnPrivate"};
const char* const kEvent[] = {"_OnEventNT", "_OnEvent"};

// Every path this file builds goes through hx_pl_main_path, so all of them sit under <data
// dir>/main.
std::string main_path(std::string_view rel) { return hx_pl_main_path(rel); }
std::string dll_dir() { return main_path("data/dll"); }

// ---- Plugin files into main/data/dll ----

bool is_plugin_file(const HxDirEntry& e) { return !e.isDir && hx_ends_with_ci(e.name, HX_PLUGIN_EXT); }

// Brings main/data/dll up to date before loading. It empties the trash first, then copies every
// plugin file from main/plugin, then moves in leftovers from the legacy main/data/plugin. A
// failure is logged and counted, and the sync still goes on.
void plugin_sync() {
  hx_pl_clean_trash();
  const std::string target_dir = dll_dir();
  hx_dir_create(target_dir);
  const std::string plugin_dir = main_path("plugin");
  // The copy phase runs only when main/plugin exists. A busy result is logged but counted neither
  // as copied nor as failed.
  if (hx_dir_exists(plugin_dir)) {
    int copied = 0, failed = 0;
    for (const HxDirEntry& e : hx_list_dir(plugin_dir)) {
      if (!is_plugin_file(e)) continue;
      unsigned long code = 0;
      switch (sys_copy_file(hx_path_join(plugin_dir, e.name), hx_path_join(target_dir, e.name), &code)) {
        case SysCopyStatus::ok:
          ++copied;
          break;
        case SysCopyStatus::busy:
          hx_logf(HX_LOG_PLUGIN, e.name.c_str(), kInfoTag, "已是最新或正被占用，本次未覆盖（需重启框架才生效）");
          break;
        case SysCopyStatus::failed:
          ++failed;
          hx_logf(HX_LOG_ERROR, e.name.c_str(), kErrTag, "同步到插件目录失败（错误码 %lu）", code);
          break;
      }
    }
    if (failed) hx_logf(HX_LOG_ERROR, kHost, kErrTag, "插件目录同步：%d 个插件未能更新", failed);
    if (copied) {
      hx_logf(HX_LOG_PLUGIN, kHost, kInfoTag, "插件目录同步：已从 main%cplugin%c 更新 %d 个插件到 main%cdata%cdll%c",
              HX_SEP, HX_SEP, copied, HX_SEP, HX_SEP, HX_SEP);
    }
  }
  // The migration phase runs even when main/plugin is missing. It returns early only when there is
  // no legacy directory.
  const std::string legacy_dir = main_path("data/plugin");
  if (!hx_dir_exists(legacy_dir)) return;
  int migrated = 0;
  for (const HxDirEntry& e : hx_list_dir(legacy_dir)) {
    if (!is_plugin_file(e)) continue;
    const std::string target = hx_path_join(target_dir, e.name);
    // A name already present in dll, or still present in main/plugin, is left alone, so the legacy
    // copy never replaces a newer one. A failed copy is skipped silently.
    if (hx_file_exists(target) || hx_file_exists(hx_path_join(plugin_dir, e.name))) continue;
    if (sys_copy_file(hx_path_join(legacy_dir, e.name), target, nullptr) != SysCopyStatus::ok) continue;
    ++migrated;
    hx_logf(HX_LOG_PLUGIN, e.name.c_str(), kInfoTag, "已从旧插件目录 main%cdata%cplugin%c 迁入 main%cdata%cdll%c",
            HX_SEP, HX_SEP, HX_SEP, HX_SEP, HX_SEP, HX_SEP);
  }
  if (migrated) {
    hx_logf(HX_LOG_PLUGIN, kHost, kInfoTag, "插件目录同步：另有 %d 个旧目录遗留插件已迁入 main%cdata%cdll%c", migrated,
            HX_SEP, HX_SEP, HX_SEP);
  }
}

// ---- Loading one plugin ----

// A library still mapped from `path` cannot be loaded again as a new module:
// the platform would hand back the old one. A fresh copy is loaded instead.
std::string hot_copy_if_mapped(const std::string& path, const std::string& name) {
  // When nothing is mapped from this path, the given path is used unchanged.
  if (!sys_dl_is_loaded(path)) return path;
  const std::string hot = main_path("data/hot");
  hx_dir_create(hot);
  // Tries data/hot/1 through data/hot/999 in turn. A candidate that already exists on disk or is
  // mapped is skipped, and so is one whose copy fails. If every candidate fails, the original path
  // is returned, and try_load_one's same-module check then catches the old handle.
  for (int i = 1; i <= 999; ++i) {
    const std::string dir = hx_path_join(hot, std::to_string(i));
    const std::string candidate = hx_path_join(dir, name + HX_PLUGIN_EXT);
    if (hx_file_exists(candidate) || sys_dl_is_loaded(candidate)) continue;
    hx_dir_create(dir);
    if (sys_copy_file(path, candidate, nullptr) != SysCopyStatus::ok) continue;
    hx_logf(HX_LOG_PLUGIN, name.c_str(), kInfoTag, "该路径的模块仍在进程里，改从副本载入：%s", hx_path_show(candidate));
    return candidate;
  }
  return path;
}

// The platform's lookup first: it follows forwarded exports, which the
// table alone names only as text. Our own scan of the export table is the
// fallback for tables the platform cannot search (unsorted names).
void* find_export(SysLibHandle lib, const std::string& path, const char* name) {
  // If neither the platform lookup nor the scan finds the name, the result is null. It is also
  // null when the library exposes no image.
  if (void* f = sys_dl_sym(lib, name)) return f;
  const void* image = sys_dl_image(lib);
  return image ? hx_pe_find_in(image, path, name) : nullptr;
}

template <std::size_t N>
void* find_first(SysLibHandle lib, const std::string& path, const char* const (&names)[N], int* which = nullptr) {
  for (std::size_t i = 0; i < N; ++i) {
    if (void* f = find_export(lib, path, names[i])) {
      if (which) *which = static_cast<int>(i);
      return f;
    }
  }
  return nullptr;
}

}  // namespace

// Asks whether p starts readable text that ends within kInitTextMax bytes. Only then is it viewed
// as text.
std::optional<std::string_view> hx_pl_readable_text(const char* p) { return sys_readable_text(p, kInitTextMax); }

// True only when the single byte at p can be read.
bool hx_safe_readable(const void* p) { return sys_readable_extent(p, 1) == 1; }
bool pl_addr_readable(const void* p) { return sys_readable_extent(p, 1) == 1; }

namespace {

// Whether addresses from the init JSON are mounted as callbacks. The setting comes from the
// environment.
bool json_mounting_on() { return hx_env().jsonCallbacks; }

// Reads an address stored as a JSON number or as a numeric string. For example, 4198400 gives the
// pointer 0x401000. A zero, negative or missing value gives null, and the caller then skips it.
void* json_address(const cJSON* obj, const char* key) {
  const cJSON* v = cJSON_GetObjectItemCaseSensitive(obj, key);
  unsigned long long a = 0;
  if (cJSON_IsNumber(v)) {
    // An address no integer can hold (1e300, inf, NaN) is no address.
    const double d = v->valuedouble;
    // 1.8e19 is just under 2^64, so the cast is always defined. NaN fails d > 0 and becomes 0.
    a = d > 0 && d < 1.8e19 ? static_cast<unsigned long long>(d) : 0;
  } else if (cJSON_IsString(v) && v->valuestring) {
    a = static_cast<unsigned long long>(hx_to_i64(v->valuestring, 0));
  }
  return reinterpret_cast<void*>(static_cast<std::uintptr_t>(a));
}

// A new record with a call slot of its own, not yet in the table; null when
// the table or the slots are full. Under g_plCs.
HxPlugin* record_take() {
  // Gives up when the table is full or when every call slot is still marked used. A slot can stay
  // marked after its record is gone.
  if (g_pluginCount >= HX_MAX_PLUGINS) return nullptr;
  int slot = 0;
  while (slot < HX_MAX_PLUGINS && g_cbSlotUsed[slot]) ++slot;
  if (slot == HX_MAX_PLUGINS) return nullptr;
  // The record is never freed. Pushing it onto g_allRecords keeps it reachable for the rest of the
  // process.
  auto* rec = new HxPlugin;
  g_allRecords->push_back(rec);
  g_cbSlotUsed[slot] = true;
  rec->cbSlot = slot;
  // This order is provisional. record_publish sets it again to the place the record actually gets.
  rec->order = g_pluginCount;
  return rec;
}

// Makes a finished record live: last in priority order. Under g_plCs.
void record_publish(HxPlugin* rec) {
  // With three plugins live, the record gets order 3 at g_plugins[3], and g_pluginCount becomes 4.
  rec->order = g_pluginCount;
  g_plugins[g_pluginCount++] = rec;
}

}  // namespace

// Fills callback addresses and metadata from the plugin's init answer. The text is converted to
// UTF-8 when possible and used raw otherwise. If it is not a JSON object, p is left untouched.
void hx_pl_read_init_json(HxPlugin& p, std::string_view text) {
  const std::string u8 = hx_auto_to_utf8(text).value_or(std::string(text));
  HxJson root(cJSON_ParseWithLength(u8.data(), u8.size()));
  const char* src = p.name.c_str();
  if (!cJSON_IsObject(root.get())) {
    hx_dbgf(src, "初始化返回值不是有效 JSON，跳过回调地址解析");
    return;
  }
  const cJSON* obj = root.get();
  // Each key holding a non-null address overwrites its callback slot. A missing or zero key keeps
  // whatever the slot already held.
  if (json_mounting_on()) {
    static const struct {
      const char* key;
      int slot;
    } kMounts[] = {{"groupmsaddresNT", HX_CB_GROUP},
                   {"friendmsaddresNT", HX_CB_PRIVATE},
                   {"eventmsaddresNT", HX_CB_EVENT},
                   {"PmDealFuncNT", HX_CB_SEND_HOOK}};
    for (const auto& m : kMounts) {
      if (void* a = json_address(obj, m.key)) p.cb[m.slot] = a;
    }
    // "useproaddresNT", "banproaddresNT", "unitproaddresNT", "setproaddresNT"
    // are part of the same answer but play no part in dispatch.
  } else if (cJSON_HasObjectItem(obj, "groupmsaddresNT") || cJSON_HasObjectItem(obj, "useproaddresNT")) {
    hx_dbgf(src, "JSON 回调地址已解析但未挂载（HX_JSONCB=0 主动关闭；去掉该环境变量即恢复默认挂载）");
  }
  // For each metadata key, the text is copied into the record's fixed buffer and the info block's
  // pointer is aimed at that buffer. A key that is missing, not a string or empty leaves the empty
  // text set by run_init.
  struct Field {
    const char* key;
    char* buf;
    std::size_t size;
    const char** word;
  } fields[] = {{"author", p.author, sizeof p.author, &p.info.author},
                {"appv", p.version, sizeof p.version, &p.info.version},
                {"describe", p.describe, sizeof p.describe, &p.info.describe}};
  bool given[3] = {};
  for (int i = 0; i < 3; ++i) {
    const cJSON* v = cJSON_GetObjectItemCaseSensitive(obj, fields[i].key);
    if (!cJSON_IsString(v) || !v->valuestring || !*v->valuestring) continue;
    hx_copy_field(fields[i].buf, fields[i].size, v->valuestring);
    *fields[i].word = fields[i].buf;
    given[i] = true;
  }
  hx_dbgf(src, "初始化返回 JSON 已解析（回调地址/元数据已回填）：作者%s 版本%s 说明%s", given[0] ? "√" : "×",
          given[1] ? "√" : "×", given[2] ? "√" : "×");
  // The detail line is logged only when an author or a version was given.
  if (given[0] || given[1]) {
    hx_dbgf(src, "应用信息：作者=%s 版本=%s 说明(%d 字节)", p.author, p.version,
            static_cast<int>(std::strlen(p.describe)));
  }
}

namespace {

// Producer of the API tables handed to plugins. It is null until hx_pl_set_api_source stores one.
std::atomic<HxPlApiForms (*)()> g_apiSource{nullptr};

// With no source, the result is a zero-length table, null arrays and an empty apidata string.
// run_init then takes its error branch.
HxPlApiForms api_forms() {
  static const std::string kNoApidata;
  if (auto* source = g_apiSource.load()) return source();
  return HxPlApiForms{{0, nullptr, nullptr}, {nullptr, nullptr}, &kNoApidata};
}

bool legacy_info_init() { return hx_env().initLegacyInfo; }

// Steps 11 to 13: the info block, then the plugin's own initialisation.
// False when the initialisation faulted (reported; the plugin is not loaded).
bool run_init(HxPlugin& p) {
  static const char kEmpty[] = "";
  std::memset(static_cast<void*>(&p.info), 0, sizeof p.info);
  p.info.sdk_version = HX_SDK_VERSION;
  // plugin_name points into nameCopy, a string owned by the record, so the pointer stays valid
  // until shutdown clears both.
  p.nameCopy = p.name;
  p.info.plugin_name = p.nameCopy.c_str();
  p.info.plugin_record = &p;
  hx_copy_field(p.nameBuf, sizeof p.nameBuf, p.name);
  p.info.name_buf = p.nameBuf;
  // These fields start as the empty string, never null. hx_pl_read_init_json and hx_pl_apply_order
  // may later aim them at the record's own buffers.
  p.info.author = p.info.version = p.info.describe = kEmpty;
  const HxPlApiForms forms = api_forms();
  const HxApiTriple& table = forms.table;
  p.info.table_count = static_cast<std::uintptr_t>(table.count);
  p.info.table_addresses = table.addresses;
  p.info.table_names = table.names;
  const HxEplArrays& arrays = forms.arrays;
  if (arrays.names && arrays.addresses) {
    auto* names = static_cast<HxEplArray*>(arrays.names);
    auto* addresses = static_cast<HxEplArray*>(arrays.addresses);
    // All three count fields and all name and address pairs get the same arrays.
    p.info.api_count = p.info.api_count2 = p.info.api_count3 = HX_API_COUNT;
    p.info.applications = p.info.applications2 = addresses;
    p.info.api_names = p.info.api_names2 = p.info.api_names3 = names;
    hx_dbgf(p.name.c_str(),
            "API 目录已按易语言数组格式回填：%d 项（_Api_names=文本型数组映像，Applications=整数型数组映像）",
            HX_API_COUNT);
  } else {
    hx_logf(HX_LOG_ERROR, p.name.c_str(), kErrTag, "易语言数组映像分配失败，真实易语言插件将取不到任何 API 地址");
  }

  const std::string& apidata = *forms.apidata;
  const char* result = nullptr;
  bool returned = true;
  hx_pl_set_current(&p);
  // Only the two-argument form returns text. The legacy setting decides whether it receives (info
  // block, apidata) or (apidata, key).
  if (p.initTwoArgs) {
    hx_dbgf(p.name.c_str(), "调用插件初始化（%s，入口 %p，apidata=%p）…", "初始化NT / 2 参数", p.entryInit,
            static_cast<const void*>(apidata.c_str()));
    const void* init = p.entryInit;
    if (legacy_info_init()) {
      returned = hx_pl_guarded(&p, init, [&] {
        result = hx_pl_invoke<const char*>(init, reinterpret_cast<const char*>(&p.info), apidata.c_str());
      });
    } else {
      // The key is the environment's plugin key, or the plugin name when none is set. If
      // conversion to GBK fails, the raw name is passed instead.
      const std::string key = hx_env().pluginKey.value_or(p.name);
      const std::optional<std::string> key_gbk = hx_utf8_to_gbk(key);
      const char* key_arg = key_gbk ? key_gbk->c_str() : p.name.c_str();
      returned = hx_pl_guarded(&p, init, [&] { result = hx_pl_invoke<const char*>(init, apidata.c_str(), key_arg); });
    }
  } else {
    hx_dbgf(p.name.c_str(), "调用插件初始化（%s，入口 %p，apidata=%p）…", "初始化 / 1 参数", p.entryInit,
            static_cast<const void*>(apidata.c_str()));
    const void* init = p.entryInit;
    returned = hx_pl_guarded(&p, init, [&] { hx_pl_invoke<void>(init, &p.info); });
  }
  // t_current is reset after any outcome, because hx_pl_guarded returns even when the call faults.
  hx_pl_set_current(nullptr);
  if (!returned) return false;  // it faulted: reported, and not loaded

  // The one-argument form returns nothing, so there is nothing more to read.
  if (!p.initTwoArgs) return true;
  // A null result is logged as the plugin's own failure report, but true is still returned and the
  // load goes on.
  if (!result) {
    hx_logf(HX_LOG_ERROR, p.name.c_str(), kErrTag, "插件初始化失败：初始化函数返回 0（插件自报失败）");
    return true;
  }
  hx_dbgf(p.name.c_str(), "插件初始化已返回（返回值 %p）", static_cast<const void*>(result));
  // The result is parsed only if it points at readable text. Any other value is logged as a raw
  // pointer and ignored.
  std::optional<std::string_view> text = hx_pl_readable_text(result);
  if (!text) {
    hx_dbgf(p.name.c_str(), "初始化返回值不是文本指针：%p", static_cast<const void*>(result));
    return true;
  }
  if (hx_dbg_on()) {
    hx_dbgf(p.name.c_str(), "初始化返回值(JSON)=%s", hx_auto_to_utf8(*text).value_or(std::string(*text)).c_str());
  }
  hx_pl_read_init_json(p, *text);
  return true;
}

// Steps 15 to 17: registrations win over JSON addresses; getters fill gaps.
void settle_callbacks(HxPlugin& p) {
  for (int i = 0; i < 8; ++i) {
    if (p.info.reg[i]) p.cb[i] = p.info.reg[i];
  }
  int n = 0;
  for (void* c : p.cb) n += c ? 1 : 0;
  auto mark = [&](int i) { return p.cb[i] ? "√" : "×"; };
  hx_dbgf(p.name.c_str(), "回调注册：群%s 私聊%s 事件%s 被启用%s 被禁用%s 被卸载%s 被设置%s 输出替换%s（共%d/8）",
          mark(HX_CB_GROUP), mark(HX_CB_PRIVATE), mark(HX_CB_EVENT), mark(HX_CB_ENABLED), mark(HX_CB_DISABLED),
          mark(HX_CB_UNLOAD), mark(HX_CB_PANEL), mark(HX_CB_SEND_HOOK), n);
  // Calls a getter export under fault protection. A null getter, or one that faults, yields null.
  auto ask = [&p](void* getter) {
    void* address = nullptr;
    if (getter) hx_pl_guarded(&p, getter, [&] { address = hx_pl_invoke<void*>(getter); });
    return address;
  };
  if (!p.cb[HX_CB_GROUP]) p.cb[HX_CB_GROUP] = ask(p.getGroupCb);
  // For the private slot, the alternative getter is tried only when the first getter gives
  // nothing.
  if (!p.cb[HX_CB_PRIVATE]) {
    p.cb[HX_CB_PRIVATE] = ask(p.getPrivateCb);
    if (!p.cb[HX_CB_PRIVATE]) p.cb[HX_CB_PRIVATE] = ask(p.getAltPrivateCb);
  }
  if (!p.cb[HX_CB_EVENT]) p.cb[HX_CB_EVENT] = ask(p.getEventCb);
}

// Frees the record's call slot while holding the table lock.
void give_back_slot(HxPlugin& p) {
  std::lock_guard lock(g_plCs);
  hx_pl_release_slot(&p);
}

// Undoes a load that got as far as the library; the record never reaches the
// table. A module whose initialisation ran stays mapped: threads or timers it
// started would run into freed code. It is cut off instead.
void drop(HxPlugin& p, bool init_ran) {
  const SysLibHandle lib = p.module.exchange(0);
  if (!init_ran) sys_dl_close(lib);
  {
    std::lock_guard lock(g_plCs);
    hx_pl_cut_off(&p);
  }
  give_back_slot(p);
}

// Loads one plugin file. The steps run in a fixed order: name check, hot copy, duplicate check,
// open, same-module check, record, entry points, init, callbacks, declared-name check, data
// directory, publish. After the record exists, every failure goes through drop.
bool try_load_one(std::string_view path_in, std::string_view file_name) {
  const std::string name = hx_pl_name_of(file_name);
  const std::string given_path = hx_path_u8(path_in);
  if (!hx_pl_name_usable(name)) {
    // Its data directory would be main/data/app itself, its parent, or elsewhere.
    hx_logf(HX_LOG_ERROR, hx_path_show(given_path), kErrTag, "插件文件名无效，未载入：%s",
            std::string(file_name).c_str());
    return false;
  }
  // The hot copy comes before the fingerprint, so the hash describes the file that is actually
  // loaded.
  const std::string path = hot_copy_if_mapped(given_path, name);
  const std::uint64_t fingerprint = hx_pl_fingerprint(path);
  if (std::optional<HxPlDuplicate> dup = hx_pl_duplicate_of(name, fingerprint)) {
    hx_logf(HX_LOG_ERROR, name.c_str(), kErrTag, "拒绝重复导入：%s（已载入：%s）", dup->reason.c_str(),
            hx_path_show(dup->livePath));
    return false;
  }
  SysError error;
  SysLib opened = sys_dl_open(path, &error);
  if (!opened) {
    hx_logf(HX_LOG_ERROR, hx_path_show(path), kErrTag, "载入插件失败（LoadLibrary 错误 %lu）", error.code);
    if (!error.text.empty()) hx_dbgf(hx_path_show(path), "%s", error.text.c_str());
    return false;
  }
  const SysLibHandle lib = opened.get();
  HxPlugin* rec = nullptr;
  std::string same_module;
  {
    std::lock_guard lock(g_plCs);
    // The platform can hand back a handle that is already live, for example when no hot copy could
    // be made. This catches that case before any record is taken.
    for (int i = 0; i < g_pluginCount && same_module.empty(); ++i) {
      if (g_plugins[i]->module.load() == lib) same_module = g_plugins[i]->name;
    }
    // The module check and record_take happen under one lock, so no other load can publish the
    // same module in between.
    if (same_module.empty()) rec = record_take();
  }
  if (!same_module.empty()) {
    // Releases the extra reference that this open added to the already-live module.
    opened.reset();
    hx_logf(HX_LOG_ERROR, name.c_str(), kErrTag, "拒绝重复导入：与已载入插件「%s」是同一个模块", same_module.c_str());
    return false;
  }
  if (!rec) return false;
  HxPlugin& p = *rec;
  p.path = path;
  p.name = name;
  p.fingerprint = fingerprint;
  // From here on, closing the library is up to drop or hx_pl_shutdown, not to opened.
  p.module.store(opened.release());  // the record holds the reference from here on
  p.state = HX_PL_LOADED;
  const void* image = sys_dl_image(lib);
  p.lang = image ? hx_pe_scan_lang(image) : HX_LANG_UNKNOWN;

  int init_form = -1;
  p.entryInit = find_first(lib, path, kInit, &init_form);
  // Only the first name in kInit marks the two-argument init form.
  p.initTwoArgs = init_form == 0;
  p.entryStart = find_first(lib, path, kStart);
  p.entryEnd = find_first(lib, path, kEnd);
  p.entryUnload = find_first(lib, path, kUnload);
  p.entryPanel = find_first(lib, path, kPanel);
  p.entryGroup = find_first(lib, path, kGroup);
  p.entryPrivate = find_first(lib, path, kPrivate);
  p.entryEvent = find_first(lib, path, kEvent);
  // The getter exports are looked up by these exact names only. They carry the same names as the
  // JSON keys.
  p.getGroupCb = find_export(lib, path, "groupmsaddresNT");
  p.getPrivateCb = find_export(lib, path, "friendmsaddresNT");
  p.getEventCb = find_export(lib, path, "eventmsaddresNT");
  p.getAltPrivateCb = find_export(lib, path, "PmDealFuncNT");
  // Without an init entry, no plugin code has run yet, so drop also closes the library.
  if (!p.entryInit) {
    hx_logf(HX_LOG_ERROR, name.c_str(), kErrTag,
            "未找到导出函数「初始化NT / 初始化」，不是有效的Tolvex插件（错误码 %lu）", SYS_DL_NO_EXPORT);
    drop(p, false);
    return false;
  }

  if (!run_init(p)) {
    drop(p, true);
    return false;
  }
  settle_callbacks(p);

  // The plugin may write its own name into nameBuf during init. Any non-empty name that differs
  // ignoring case rejects the load, and the module stays mapped.
  if (p.info.name_buf && *p.info.name_buf && hx_icmp(p.info.name_buf, name) != 0) {
    const std::string declared = hx_auto_to_utf8(p.info.name_buf).value_or(p.info.name_buf);
    hx_logf(HX_LOG_ERROR, name.c_str(), kErrTag,
            "插件内置名[%s]与实际文件名[%s]不一致！请将插件文件名改为：%s%s 再来载入！", declared.c_str(), name.c_str(),
            declared.c_str(), HX_PLUGIN_EXT);
    drop(p, true);
    return false;
  }

  // The data directory exists before the plugin becomes visible in the table.
  p.dataDir = main_path("data/app/" + name);
  hx_dir_create(p.dataDir);
  {
    std::lock_guard lock(g_plCs);
    record_publish(rec);
  }
  hx_logf(HX_LOG_PLUGIN, name.c_str(), kInfoTag, "插件载入成功（作者:%s 版本:%s）", p.author, p.version);
  return true;
}

// Loads every plugin file in main/data/dll and logs each one with its duration. The count read
// here only skips the attempt once the table is full; record_take checks again under its own lock.
void load_dir() {
  const std::string dir = dll_dir();
  if (!hx_dir_exists(dir)) return;
  for (const HxDirEntry& e : hx_list_dir(dir)) {
    if (!is_plugin_file(e)) continue;
    // Stripping strlen(HX_PLUGIN_EXT) characters is valid because is_plugin_file has already
    // matched that suffix.
    const std::string shown = e.name.substr(0, e.name.size() - std::strlen(HX_PLUGIN_EXT));
    hx_logf(HX_LOG_PLUGIN, kHost, kInfoTag, "正在加载插件：%s …", shown.c_str());
    const std::uint64_t t0 = sys_ticks_ms();
    bool ok = false;
    int count;
    {
      std::lock_guard lock(g_plCs);
      count = g_pluginCount;
    }
    if (count < HX_MAX_PLUGINS) ok = try_load_one(hx_path_join(dir, e.name), e.name);
    const std::uint64_t ms = sys_ticks_ms() - t0;
    // For example, 1234 ms is shown as 1.23 seconds.
    hx_logf(HX_LOG_PLUGIN, kHost, kInfoTag, "正在加载插件：%s → %s（%u.%02u 秒）", shown.c_str(), ok ? "完成" : "失败",
            static_cast<unsigned>(ms / 1000), static_cast<unsigned>(ms % 1000 / 10));
  }
}

std::string priority_path() { return main_path("data/插件优先级.txt"); }

}  // namespace

// Reorders the table, placing the valid listed indices first and all the others after them in
// their old order. For example, with A B C and order {2, 0}, the result is C A B. Out-of-range and
// repeated indices are ignored.
void hx_pl_apply_order(const int* order, int count) {
  std::lock_guard lock(g_plCs);
  HxPlugin* scratch[HX_MAX_PLUGINS] = {};
  bool taken[HX_MAX_PLUGINS] = {};
  int n = 0;
  // The loop also stops once every live entry has been placed.
  for (int i = 0; i < count && n < g_pluginCount; ++i) {
    const int k = order[i];
    if (k < 0 || k >= g_pluginCount || taken[k]) continue;
    taken[k] = true;
    scratch[n++] = g_plugins[k];
  }
  for (int k = 0; k < g_pluginCount; ++k) {
    if (!taken[k]) scratch[n++] = g_plugins[k];
  }
  for (int i = 0; i < n; ++i) {
    HxPlugin* p = g_plugins[i] = scratch[i];
    p->order = i;
    // The info pointers are aimed again at the record's own buffers. Metadata not given by the
    // init JSON then reads as those buffers' contents rather than as kEmpty.
    p->info.plugin_record = p;
    p->info.name_buf = p->nameBuf;
    p->info.author = p->author;
    p->info.version = p->version;
    p->info.describe = p->describe;
  }
}

void hx_pl_set_api_source(HxPlApiForms (*source)()) { g_apiSource.store(source); }

// Adds a plugin with no library behind it. Its callbacks are given directly, it is enabled at
// once, and it is placed last. Null means the table or the call slots are full.
HxPlugin* hx_pl_add_resident(std::string_view name, void* const (&callbacks)[8]) {
  std::lock_guard lock(g_plCs);
  HxPlugin* rec = record_take();
  if (!rec) return nullptr;
  rec->name = name;
  rec->resident = true;
  rec->module.store(HX_PL_RESIDENT_MODULE);
  for (int i = 0; i < 8; ++i) rec->cb[i] = callbacks[i];
  rec->state = HX_PL_ENABLED;
  record_publish(rec);
  return rec;
}

// Acts only when p is in the table and is resident. Later entries shift up one place and get their
// order renumbered. The slot flag is cleared without the idle check, and the record stays in
// g_allRecords.
void hx_pl_remove_resident(HxPlugin* p) {
  std::lock_guard lock(g_plCs);
  for (int i = 0; i < g_pluginCount; ++i) {
    if (g_plugins[i] != p || !p->resident) continue;
    p->module.store(0);
    hx_pl_cut_off(p);
    for (int k = i + 1; k < g_pluginCount; ++k) {
      g_plugins[k - 1] = g_plugins[k];
      g_plugins[k - 1]->order = k - 1;
    }
    g_plugins[--g_pluginCount] = nullptr;
    if (p->cbSlot >= 0) g_cbSlotUsed[p->cbSlot] = false;
    p->cbSlot = -1;
    return;
  }
}

HxPlugin* hx_pl_current() { return t_current; }
void hx_pl_set_current(HxPlugin* p) { t_current = p; }
const char* hx_pl_current_name() { return t_current ? t_current->name.c_str() : nullptr; }

// Hashes the whole file, up to 2^31 bytes, then XORs in the size. 0 means no fingerprint, which
// hx_pl_duplicate_of never matches. A zero intermediate hash becomes 1.
std::uint64_t hx_pl_fingerprint(std::string_view path) {
  std::string data;
  if (sys_read_file(path, static_cast<std::size_t>(1) << 31, data) != SysReadStatus::ok) return 0;
  const std::uint64_t x = hx_fnv1a64(data, kFnvSeed) ^ static_cast<std::uint64_t>(data.size());
  return x ? x * HX_FNV64_PRIME : 1;
}

// Loads one file while holding the operation lock, so it cannot overlap a reload or a shutdown.
bool hx_pl_load_file(std::string_view path, std::string_view file_name) {
  std::lock_guard op(g_plOpMu);
  return try_load_one(path, file_name);
}

// "data/dll" becomes <data dir>/main/data/dll, with each '/' part joined using the platform
// separator.
std::string hx_pl_main_path(std::string_view rel) {
  std::string p = hx_path_join(hx_data_dir(), "main");
  for (std::string_view part : hx_split(rel, "/", 16)) p = hx_path_join(p, part);
  return p;
}

// Rejects empty, ".", ".." and any name containing a path separator. This keeps data/app/<name> a
// direct child of data/app.
bool hx_pl_name_usable(std::string_view name) {
  return !name.empty() && name != "." && name != ".." && name.find_first_of("/\\") == std::string_view::npos;
}

// "Foo.Bar.dll" gives "Foo.Bar", and a name with no dot is kept whole. The stem is converted to
// UTF-8 when possible, then cut by hx_utf8_cut at 127.
std::string hx_pl_name_of(std::string_view file_name) {
  const std::size_t dot = file_name.rfind('.');
  std::string_view stem = dot == std::string_view::npos ? file_name : file_name.substr(0, dot);
  std::string name = hx_auto_to_utf8(stem).value_or(std::string(stem));
  name.resize(hx_utf8_cut(name, 127));
  return name;
}

// Skips unloaded records. A case-insensitive name match is reported before a content match. An
// empty name or a zero fingerprint never matches.
std::optional<HxPlDuplicate> hx_pl_duplicate_of(const std::string& name, std::uint64_t fingerprint) {
  std::lock_guard lock(g_plCs);
  for (int i = 0; i < g_pluginCount; ++i) {
    const HxPlugin* p = g_plugins[i];
    if (!p->module.load()) continue;  // unloaded, waiting to be removed: nothing runs
    HxPlDuplicate dup{{}, p->path};
    if (!name.empty() && !p->name.empty() && hx_icmp(name, p->name) == 0) {
      sb_printf(dup.reason, "插件名「%s」已在运行", p->name.c_str());
      return dup;
    }
    if (fingerprint && p->fingerprint == fingerprint) {
      sb_printf(dup.reason, "文件内容与已载入的「%s」完全相同（改了名的同一份插件）", p->name.c_str());
      return dup;
    }
  }
  return std::nullopt;
}

// The id of the first configured account, or empty text when there is none.
std::string hx_pl_account_text() {
  std::vector<HxAccount> accounts = hx_cfg_accounts();
  return accounts.empty() ? std::string() : std::string(accounts.front().id);
}

namespace {

// The place of the plugin of that name (ignoring case), or -1; under g_plCs.
// An unloaded record waits in the table until it is removed; a new load of
// the same name may live next to it, and the live one is meant.
int place_of(std::string_view name) {
  int dead = -1;
  for (int i = 0; i < g_pluginCount; ++i) {
    const HxPlugin* p = g_plugins[i];
    if (hx_icmp(p->name, name) != 0) continue;
    if (p->module.load()) return i;
    if (dead < 0) dead = i;
  }
  return dead;
}

// The copy the user interface gets of the plugin at `place`; under g_plCs.
HxPluginView view_at(int place) {
  const HxPlugin* p = g_plugins[place];
  HxPluginView v;
  v.place = place;
  v.name = p->name;
  v.path = p->path;
  v.dataDir = p->dataDir;
  v.author = p->author;
  v.version = p->version;
  v.describe = p->describe;
  v.state = p->state;
  v.lang = p->lang;
  v.live = p->module.load() != 0;
  v.calls = p->stats.figures();
  v.panel = p->entryPanel || p->cb[HX_CB_PANEL];
  return v;
}

}  // namespace

// The pointer returned lives for the rest of the process, since records are never freed.
HxPlugin* hx_pl_find(std::string_view name) {
  std::lock_guard lock(g_plCs);
  const int at = place_of(name);
  return at < 0 ? nullptr : g_plugins[at];
}

std::optional<HxPluginView> hx_pl_view(std::string_view name) {
  std::lock_guard lock(g_plCs);
  const int at = place_of(name);
  if (at < 0) return std::nullopt;
  return view_at(at);
}

// All views are taken under one lock, so they describe a single state of the table.
std::vector<HxPluginView> hx_pl_snapshot() {
  std::vector<HxPluginView> views;
  std::lock_guard lock(g_plCs);
  views.reserve(static_cast<std::size_t>(g_pluginCount));
  for (int i = 0; i < g_pluginCount; ++i) views.push_back(view_at(i));
  return views;
}

int hx_pl_count() {
  std::lock_guard lock(g_plCs);
  return g_pluginCount;
}

int hx_pl_count_enabled() {
  std::lock_guard lock(g_plCs);
  int n = 0;
  for (int i = 0; i < g_pluginCount; ++i) n += g_plugins[i]->state == HX_PL_ENABLED ? 1 : 0;
  return n;
}

// Writes one "name|state" line per plugin in priority order, ending in CRLF. The text is built
// under the lock and written to disk after it is released.
bool hx_pl_save_priority() {
  std::string out;
  {
    std::lock_guard lock(g_plCs);
    for (int i = 0; i < g_pluginCount; ++i) {
      sb_printf(out, "%s|%s\r\n", g_plugins[i]->name.c_str(), g_plugins[i]->state == HX_PL_ENABLED ? "启用" : "禁用");
    }
  }
  return hx_write_file(priority_path(), out);
}

// Applies the priority file. Each non-blank line names a plugin and may give its state. A missing
// state, or one containing 启, means enabled. Names that match no plugin are ignored. A name listed
// twice sets the state again but keeps its first place.
void hx_pl_load_priority() {
  std::optional<std::string> raw = hx_read_file(priority_path());
  if (!raw || raw->empty()) return;
  const std::string text = hx_auto_to_utf8(*raw).value_or(*raw);
  int order[HX_MAX_PLUGINS];
  int n = 0;
  for (std::string_view line : hx_split(text, "\n", INT_MAX)) {
    line = hx_trim(line);
    if (line.empty()) continue;
    std::vector<std::string_view> fields = hx_split(line, "|", 3);
    const std::string_view name = hx_trim(fields[0]);
    const bool enabled = fields.size() < 2 || fields[1].find("启") != std::string_view::npos;
    // The lock is taken per line and released before hx_pl_apply_order, which locks g_plCs itself.
    std::lock_guard lock(g_plCs);
    for (int i = 0; i < g_pluginCount; ++i) {
      if (hx_icmp(g_plugins[i]->name, name) != 0) continue;
      g_plugins[i]->state = enabled ? HX_PL_ENABLED : HX_PL_DISABLED;
      bool listed = false;
      for (int k = 0; k < n; ++k) listed = listed || order[k] == i;
      if (!listed && n < HX_MAX_PLUGINS) order[n++] = i;
      break;
    }
  }
  // Plugins the file does not list keep their relative order, after the listed ones.
  if (n) hx_pl_apply_order(order, n);
}

// Sync, load and ordering run in this order, so the priority file reorders what was just loaded.
int hx_pl_reload() {
  std::lock_guard op(g_plOpMu);
  plugin_sync();
  load_dir();
  hx_pl_load_priority();
  std::lock_guard lock(g_plCs);
  return g_pluginCount;
}

// The trap handler is installed and the lanes are started before any plugin is loaded.
void hx_pl_init(int lanes) {
  hx_trap_install();
  hx_pl_start_lanes(lanes);
  const int count = hx_pl_reload();
  const int running = hx_pl_lanes_running();
  if (hx_env().laneHash) {
    hx_logf(HX_LOG_PLUGIN, kHost, kInfoTag,
            "共载入 %d 个插件，分发 worker %d 条（按账号哈希分派，同号消息保持顺序，单 worker 积压上限 %d）", count,
            running, HX_PL_LANE_QUEUE_MAX);
  } else {
    hx_logf(HX_LOG_PLUGIN, kHost, kInfoTag,
            "共载入 %d 个插件，分发 worker %d 条（全局并发，优先交给醒着的 worker，它们跟不上时才唤醒下一条，"
            "单 worker 积压上限 %d；★ 同号不再保证 FIFO）",
            count, running, HX_PL_LANE_QUEUE_MAX);
    // The reminder is logged only when several lanes run at once and at least one plugin is
    // loaded.
    if (running >= 2 && count >= 1) {
      hx_log(HX_LOG_PLUGIN, kHost, kInfoTag,
             "提醒：worker 全局并发（不按账号分派），同号消息不再保证到达顺序 —— "
             "卡死的插件不会拖死同号后续消息，但插件不能用「上一条消息上下文」做连贯推理");
    }
  }
  std::vector<HxPlugin*> starting;
  {
    std::lock_guard lock(g_plCs);
    for (int i = 0; i < g_pluginCount; ++i) {
      HxPlugin* p = g_plugins[i];
      // Only plugins still in the loaded state are enabled here, so those the priority file
      // disabled stay disabled.
      if (p->state == HX_PL_LOADED) p->state = HX_PL_ENABLED;
      if (p->state == HX_PL_ENABLED && p->entryStart) starting.push_back(p);
    }
  }
  // Start entries are called outside the table lock, each with t_current set to its plugin.
  for (HxPlugin* p : starting) {
    HxCurrentPlugin scope(p);
    void* start = p->entryStart;
    if (start) hx_pl_guarded(p, start, [&] { hx_pl_invoke<std::int32_t>(start); });
  }
  // Saving here writes every plugin in the table back to the priority file.
  hx_pl_save_priority();
}

// A slot whose call lock is still busy stays marked used, so no new record can share it. Either
// way, the record loses the slot.
void hx_pl_release_slot(HxPlugin* p) {
  if (p->cbSlot >= 0 && hx_pl_call_lock_idle(p->cbSlot)) g_cbSlotUsed[p->cbSlot] = false;
  p->cbSlot = -1;
}

// Calls the unload callback with empty text, then the end entry if with_end is set, then the
// unload entry.
void hx_pl_farewell(HxPlugin* p, bool with_end) {
  // Each entry is read afresh: a fault in one cuts the plugin off.
  if (void* farewell = p->cb[HX_CB_UNLOAD])
    hx_pl_guarded(p, farewell, [&] { hx_pl_invoke<std::int32_t>(farewell, ""); });
  if (void* end = with_end ? p->entryEnd : nullptr) hx_pl_guarded(p, end, [&] { hx_pl_invoke<std::int32_t>(end); });
  if (void* unload = p->entryUnload) hx_pl_guarded(p, unload, [&] { hx_pl_invoke<std::int32_t>(unload); });
}

// Counts the cut-off and clears every callback and the start, end, unload and panel entries. The
// state returns to loaded, so nothing is dispatched to the plugin any more.
void hx_pl_cut_off(HxPlugin* p) {
  p->cutOffs.fetch_add(1);
  for (void*& c : p->cb) c = nullptr;
  p->entryStart = p->entryEnd = p->entryUnload = p->entryPanel = nullptr;
  p->state = HX_PL_LOADED;
}

// Works on a copy of the table taken up front. If the pool will not stop, every plugin is cut off
// and the table emptied, but no library is closed. The result is false when any plugin could not
// be ended cleanly.
bool hx_pl_shutdown() {
  std::lock_guard op(g_plOpMu);
  std::vector<HxPlugin*> all;
  {
    std::lock_guard lock(g_plCs);
    all.assign(g_plugins, g_plugins + g_pluginCount);
  }
  if (!hx_pl_stop_pool()) {
    hx_log(HX_LOG_ERROR, kHost, kErrTag, "退出：分发线程未收工，已跳过全部插件卸载（回调入口已断开）");
    std::lock_guard lock(g_plCs);
    for (HxPlugin* p : all) hx_pl_cut_off(p);
    g_pluginCount = 0;  // the records stay (a stuck lane may hold one); the table is empty
    return false;
  }
  bool all_ended = true;
  for (HxPlugin* p : all) {
    // A panel thread still running after 2000 ms keeps its library mapped. The plugin is cut off
    // instead of unloaded.
    if (!hx_pl_panel_join(p, 2000)) {
      {
        std::lock_guard lock(g_plCs);
        hx_pl_cut_off(p);
      }
      hx_log(HX_LOG_ERROR, p->name.c_str(), kErrTag, "退出时面板线程未收工，已断开全部回调入口；该 DLL 不卸载以免崩溃");
      all_ended = false;
      continue;
    }
    // Resident plugins have no library to close, so they skip the farewell calls.
    if (p->module.load() && !p->resident) {
      {
        HxCurrentPlugin scope(p);
        hx_pl_farewell(p, true);
      }
      // Never under the table lock: the library's own teardown may run long.
      sys_dl_close(p->module.exchange(0));
    }
    p->info.plugin_name = nullptr;
    p->nameCopy.clear();
    p->state = HX_PL_LOADED;
  }
  std::lock_guard lock(g_plCs);
  // Slots are released and the table cleared only after every library has been handled.
  for (HxPlugin* p : all) hx_pl_release_slot(p);
  for (int i = 0; i < g_pluginCount; ++i) g_plugins[i] = nullptr;
  g_pluginCount = 0;
  return all_ended;
}
