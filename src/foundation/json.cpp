#include "foundation/json.h"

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
