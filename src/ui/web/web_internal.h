// What the web console's files share: the answers every handler gives and
// the routes beyond the pages' basics (web_host_ops.cpp).
#pragma once

#include <httplib.h>

#include <functional>
#include <string>

#include "foundation/json.h"

namespace hxweb {

// A JSON answer (the tree is taken and freed).
void reply_json(httplib::Response& res, cJSON* root, int status = 200);
// {"error": message} with that status.
void reply_error(httplib::Response& res, int status, const std::string& message);
// The request body as a JSON object, or null after an error answer.
HxJson body_object(const httplib::Request& req, httplib::Response& res);
// A string member, "" when missing.
std::string field(const cJSON* o, const char* name);
// Runs `op` on the main thread; false (answered 503) when it was not taken in time.
bool on_main(httplib::Response& res, std::function<void()> op);
// Answers with the state as the pages show it.
void get_state(httplib::Response& res);

using Handler = void (*)(const httplib::Request&, httplib::Response&);
using AddRoute = std::function<void(const char* path, bool post, Handler handler)>;
// The log cleared, account files rescanned and exported, the update check,
// stopping and restarting the host, the log files.
void add_host_routes(const AddRoute& api);

}  // namespace hxweb
