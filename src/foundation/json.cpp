#include "foundation/json.h"

#include <charconv>
#include <cmath>
#include <cstdio>

int hx_json_depth(std::string_view s) {
  int depth = 0, max = 0;
  bool in_string = false;
  for (std::size_t i = 0; i < s.size(); ++i) {
    const char c = s[i];
    if (in_string) {
      if (c == '\\') {
        ++i;
      } else if (c == '"') {
        in_string = false;
      }
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (++depth > max) max = depth;
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  return max;
}

HxJson hx_json_parse(std::string_view text, bool* too_deep) {
  const bool deep = hx_json_depth(text) > HX_JSON_MAX_DEPTH;
  if (too_deep) *too_deep = deep;
  if (deep) return nullptr;
  return HxJson(cJSON_ParseWithLength(text.data(), text.size()));
}

std::string hx_json_id(const cJSON* obj, const char* name) {
  const cJSON* v = cJSON_GetObjectItemCaseSensitive(obj, name);
  if (cJSON_IsString(v) && v->valuestring) return v->valuestring;
  if (cJSON_IsNumber(v) && std::isfinite(v->valuedouble)) {
    const double d = v->valuedouble;
    char buf[64];
    // Ids are whole numbers: printed as integers, which is what "%.0f" gives
    // for them, at a fraction of its cost.
    if (d >= -9.2e18 && d <= 9.2e18 && d == std::trunc(d)) {
      const auto end = std::to_chars(buf, buf + sizeof buf, static_cast<long long>(d)).ptr;
      return std::string(buf, end);
    }
    std::snprintf(buf, sizeof buf, "%.0f", d);
    return buf;
  }
  return {};
}

std::string hx_json_str(const cJSON* obj, const char* name) {
  const cJSON* v = cJSON_GetObjectItemCaseSensitive(obj, name);
  return cJSON_IsString(v) && v->valuestring ? v->valuestring : std::string();
}
