/*
 * Carries texts between the plugin API's GBK world and the OneBot JSON the backend speaks, and
 * hands results back to plugins through per-thread rings. Outgoing parameters are built with
 * add_id, add_str_u8 and json_add_gbk, then sent by call_ok or call_data, which report each
 * outcome to api_trace_result. Returned texts go to GBK through jgbk or tmpgbk_big and are parked
 * in a ring slot. Each thread gets its own Rings, so a returned pointer stays valid only until its
 * ring comes round to that slot again.
 */
#include "api/api_conv.h"

#include <array>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "foundation/json.h"
#include "foundation/util.h"
#include "link/onebot.h"
#include "plugin/plugin.h"
#include "sys/thread_slot.h"

namespace {

// A ring of growable buffers with a size cap. A buffer that grew for a
// large result gives the memory back when its turn comes again for a small
// one, so a thread keeps only what its recent results need.
constexpr std::size_t kKeepCapacity = 1 << 20;

// Slots are handed out round-robin. A text that needs more than HX_UPLOAD_MAX bytes with its
// terminator yields "" rather than a cut copy.
struct GrowRing {
  std::array<std::string, HX_UPLOAD_RING> slot;
  unsigned next = 0;
  const char* put(std::string_view text) noexcept {
    if (text.size() + 1 > HX_UPLOAD_MAX) return "";
    std::string& s = slot[next++ % slot.size()];
    // With kKeepCapacity at 1 MiB, a slot that grew to 4 MiB and now gets 100 KiB is released
    // first, since 100 KiB is under 2 MiB. The assign then allocates only what the new text needs.
    if (s.capacity() > kKeepCapacity && text.size() < s.capacity() / 2) std::string().swap(s);
    try {
      s.assign(text);
    } catch (const std::bad_alloc&) {
      // On allocation failure the slot is emptied and "" returned, which keeps put noexcept.
      std::string().swap(s);
      return "";
    }
    return s.c_str();
  }
};

// tmp holds short results cut to HX_TMP_SIZE, and big holds larger GBK results. bigGrow takes
// those beyond HX_TMPB_SIZE whole, and upload serves upload_ret alone.
struct Rings {
  char tmp[HX_TMP_RING][HX_TMP_SIZE];
  unsigned tmpIdx = 0;
  char big[HX_TMPB_RING][HX_TMPB_SIZE];
  unsigned bigIdx = 0;
  GrowRing bigGrow;
  GrowRing upload;
};

// This thread's rings; null when they could not be allocated. Freed when
// the thread ends (plugins' own threads call the API and end all day long).
Rings* rings() noexcept {
  static SysThreadObject<Rings> r;
  return r.get();
}

}  // namespace

std::string api_id_text(hx_i64 id) { return std::to_string(static_cast<long long>(id)); }

const char* api_source() {
  const char* name = hx_pl_current_name();
  return name && *name ? name : "框架";
}

// Only a non-empty all-digit text becomes a JSON number. "12345" gives 12345, while "12a", "-5"
// and "" stay strings.
void add_id(cJSON* obj, const char* key, const char* text) {
  if (!obj || !key) return;
  std::string_view t = text ? text : "";
  const bool digits = !t.empty() && t.find_first_not_of("0123456789") == std::string_view::npos;
  if (digits) {
    cJSON_AddNumberToObject(obj, key, static_cast<double>(hx_to_i64(t, 0)));
  } else {
    cJSON_AddStringToObject(obj, key, std::string(t).c_str());
  }
}

void add_str_u8(cJSON* obj, const char* key, const char* text) {
  if (!obj || !key) return;
  // The text may be GBK or UTF-8. If it cannot be converted, the key gets an empty string.
  std::optional<std::string> u8 = hx_auto_to_utf8(text ? text : "");
  cJSON_AddStringToObject(obj, key, u8 ? u8->c_str() : "");
}

bool api_reply_ok(std::string_view reply) {
  return HxObReply{HxJson(cJSON_ParseWithLength(reply.data(), reply.size()))}.ok();
}

bool call_ok(hx_i64 bot, const char* action, const cJSON* params) {
  HxObReply reply;
  // Every outcome reaches api_trace_result, so a refused backend action marks the caller's current
  // API call as failed.
  hx_ob_call(api_id_text(bot), action ? action : "", params, &reply, HX_CALL_OK_MS);
  api_trace_result(reply.ok());
  return reply.ok();
}

std::optional<HxObReply> call_data(hx_i64 bot, const char* action, const cJSON* params) {
  HxObReply reply;
  hx_ob_call(api_id_text(bot), action ? action : "", params, &reply, HX_CALL_DATA_MS);
  api_trace_result(reply.ok());
  // A refused call has no data, whatever its reply carries ("data": null).
  if (!reply.ok() || !reply.data()) return std::nullopt;
  return reply;
}

std::optional<HxObReply> member_info(hx_i64 bot, hx_i64 group, hx_i64 user) {
  HxJson params(cJSON_CreateObject());
  add_id(params.get(), "group_id", api_id_text(group).c_str());
  add_id(params.get(), "user_id", api_id_text(user).c_str());
  cJSON_AddFalseToObject(params.get(), "no_cache");
  return call_data(bot, "get_group_member_info", params.get());
}

long long jll(const cJSON* obj, const char* key) {
  const cJSON* v = cJSON_GetObjectItemCaseSensitive(obj, key);
  if (cJSON_IsNumber(v)) {
    // A number no 64-bit integer holds (1e300, inf) would make the cast undefined.
    const double d = v->valuedouble;
    // Strings are parsed as integers. Any other type, or a missing key, gives 0.
    return d >= -9.2e18 && d <= 9.2e18 ? static_cast<long long>(d) : 0;
  }
  if (cJSON_IsString(v) && v->valuestring) return hx_to_i64(v->valuestring, 0);
  return 0;
}

std::string jgbk(const cJSON* obj, const char* key) {
  const cJSON* v = cJSON_GetObjectItemCaseSensitive(obj, key);
  if (!cJSON_IsString(v) || !v->valuestring) return {};
  // A value that does not convert comes back as its original UTF-8 bytes.
  return hx_utf8_to_gbk(v->valuestring).value_or(v->valuestring);
}

void json_add_gbk(cJSON* obj, const char* key, const char* value) {
  if (!obj || !key) return;
  std::optional<std::string> k = hx_utf8_to_gbk(key);
  // A key that does not convert is used raw, cut to 63 bytes.
  std::string gkey = k ? *k : std::string(key).substr(0, 63);
  const std::string v = value ? value : "";
  std::optional<std::string> gv = hx_utf8_to_gbk(v);
  cJSON_AddStringToObject(obj, gkey.c_str(), gv ? gv->c_str() : v.c_str());
}

std::optional<std::string> utf8_to_gbk_safe(const char* text) { return hx_safe_gbk(text ? text : ""); }

void json_vals_to_utf8(cJSON* tree) {
  if (!tree) return;
  if (cJSON_IsString(tree) && tree->valuestring) {
    // Only strings whose conversion changes them are rewritten. The loop then walks the children
    // of objects and arrays.
    if (std::optional<std::string> u8 = hx_auto_to_utf8(tree->valuestring); u8 && *u8 != tree->valuestring) {
      cJSON_SetValuestring(tree, u8->c_str());
    }
  }
  for (cJSON* child = tree->child; child; child = child->next) json_vals_to_utf8(child);
}

const char* tmpstr(std::string_view text) {
  Rings* r = rings();
  if (!r) return "";
  // A pointer returned here is overwritten after HX_TMP_RING further calls on the same thread.
  char* buf = r->tmp[r->tmpIdx++ % HX_TMP_RING];
  hx_copy_field_gbk(buf, HX_TMP_SIZE, text);  // results are GBK: never half a character
  return buf;
}

const char* api_ok_text(bool ok) {
  const char* r = tmpstr(ok ? "1" : "0");
  // When this thread's rings could not be allocated, tmpstr gives "", so a string literal is
  // returned and the result still reads as 1 or 0.
  return *r ? r : ok ? "1" : "0";
}

const char* tmpgbk_big(std::string_view utf8) {
  return api_guard("", [&]() -> const char* {
    std::string gbk = hx_safe_gbk(utf8).value_or(std::string());
    Rings* r = rings();
    if (!r) return "";
    if (gbk.size() + 1 > HX_TMPB_SIZE) return r->bigGrow.put(gbk);  // whole, never cut
    // Results that fit go to the fixed ring, which allocates nothing per call.
    char* buf = r->big[r->bigIdx++ % HX_TMPB_RING];
    std::memcpy(buf, gbk.data(), gbk.size());
    buf[gbk.size()] = '\0';
    return buf;
  });
}

const char* upload_ret(std::string_view text) {
  Rings* r = rings();
  // Upload results have their own ring, so they are not pushed out by other results on the same
  // thread.
  return r ? r->upload.put(text) : "";
}
