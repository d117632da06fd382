// Builds without an HTTP client library.
#include "sys/http.h"

// Always reports unavailable: any given reply is reset and body is cleared, so callers get the
// same empty result a failed request gives.
SysHttpStatus sys_http_get(const SysHttpRequest&, std::string& body, SysHttpReply* reply) {
  if (reply) *reply = SysHttpReply{};
  body.clear();
  return SysHttpStatus::unavailable;
}

SysHttpStatus sys_http_post(const SysHttpRequest&, std::string& body, SysHttpReply* reply) {
  if (reply) *reply = SysHttpReply{};
  body.clear();
  return SysHttpStatus::unavailable;
}

SysHttpStatus sys_http_get_file(const SysHttpRequest&, const std::string&, SysHttpReply* reply) {
  if (reply) *reply = SysHttpReply{};
  return SysHttpStatus::unavailable;
}
