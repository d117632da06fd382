// Texts from outside are parsed only when they nest no deeper than the host
// allows: cJSON parses, copies and prints by recursion.
#include <gtest/gtest.h>

#include <string>

#include "foundation/json.h"

namespace {

std::string nested(int depth) { return std::string(depth, '[') + std::string(depth, ']'); }

TEST(JsonParse, RefusesTextsNestedTooDeep) {
  const struct {
    const char* what;
    std::string text;
    int depth;
    bool parsed;
  } cases[] = {
      {"flat", R"({"a":1,"b":"x"})", 1, true},
      {"at the limit", nested(HX_JSON_MAX_DEPTH), HX_JSON_MAX_DEPTH, true},
      {"one past it", nested(HX_JSON_MAX_DEPTH + 1), HX_JSON_MAX_DEPTH + 1, false},
      {"brackets inside strings", R"({"a":"[[[[{{{{\"[[["})", 1, true},
      {"not JSON at all", "{{{{ nope", 4, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(hx_json_depth(c.text), c.depth);
    bool too_deep = true;
    HxJson tree = hx_json_parse(c.text, &too_deep);
    EXPECT_EQ(tree != nullptr, c.parsed);
    EXPECT_EQ(too_deep, c.depth > HX_JSON_MAX_DEPTH);
  }
}

}  // namespace
