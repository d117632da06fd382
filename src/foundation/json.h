// Owners for cJSON trees and for the texts cJSON prints, so that no path
// through a parser or builder can leak one.
#pragma once

#include <cjson/cJSON.h>

#include <memory>
#include <string>
#include <string_view>

struct HxJsonDeleter {
  void operator()(cJSON* j) const { cJSON_Delete(j); }
};
using HxJson = std::unique_ptr<cJSON, HxJsonDeleter>;

struct HxJsonTextDeleter {
  void operator()(char* text) const { cJSON_free(text); }
};
// What cJSON_Print and cJSON_PrintUnformatted return.
using HxJsonText = std::unique_ptr<char, HxJsonTextDeleter>;

// How deep texts from outside may nest: cJSON parses, copies and prints a
// tree by recursion, one level a call, so deeper texts are refused before
// they are parsed.
inline constexpr int HX_JSON_MAX_DEPTH = 64;

// The nesting depth of a JSON text (arrays and objects; strings with their
// escapes skipped). Needs no valid JSON.
int hx_json_depth(std::string_view text);

// Parses a text from outside: null when it is no JSON or nests deeper than
// HX_JSON_MAX_DEPTH (then *too_deep, when given, is set).
HxJson hx_json_parse(std::string_view text, bool* too_deep = nullptr);

// A member read as decimal text: a string as it is, a number printed
// without decimals (never through an int: ids exceed 2^31); "" otherwise.
std::string hx_json_id(const cJSON* obj, const char* name);
// A string member, or "".
std::string hx_json_str(const cJSON* obj, const char* name);
