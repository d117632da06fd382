#include "support/backend.h"

#include <cjson/cJSON.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <thread>

#include "foundation/json.h"
#include "foundation/util.h"
#include "support/host_process.h"
#include "support/temp_dir.h"
#include "sys/net.h"

namespace {

int controller_port() {
  std::optional<std::string> text = hx_read_file(HX_BACKEND_PORT_FILE);
  // Takes the number before the first space in the trimmed file text, so "5123 extra" gives 5123.
  // A missing file or an unparsable number gives 0, which controller_alive treats as not running.
  return text ? hx_to_int(hx_split(hx_trim(*text), " ", 2)[0], 0) : 0;
}

bool controller_alive() {
  int port = controller_port();
  if (port <= 0) return false;
  // Liveness means only that a TCP connect succeeds; the socket is not used for anything else.
  SysSocket s = sys_tcp_connect("127.0.0.1", static_cast<std::uint16_t>(port));
  return s.valid();
}

// On Linux (natively or under qemu) a test can start the controller itself;
// under wine it must already run (ctest's fixture starts it).
bool ensure_controller(std::string* why) {
  static std::mutex mu;
  std::lock_guard lock(mu);
  if (controller_alive()) return true;
  // A backslash separator marks the Windows build, where the test cannot start the controller
  // itself.
  if (HX_SEP == '\\') {
    if (why) *why = "the backend controller is not running (ctest starts it; see tools/onebot_backend/README.md)";
    return false;
  }
  if (!hx_file_exists("/usr/bin/python3")) {
    if (why) *why = "/usr/bin/python3 is missing";
    return false;
  }
  ChildProcess start("/bin/sh",
                     {std::string(HX_SOURCE_DIR) + "/tools/onebot_backend/fixture.sh", "start", HX_BACKEND_PORT_FILE});
  int code = -1;
  // The exit code of the start script is not checked. Success is judged only by whether the
  // controller answers afterwards; the wait is 20000 ms, scaled by kTimeoutScale.
  start.wait_exit(&code, 20000);
  if (!controller_alive()) {
    if (why) *why = "could not start the backend controller: " + start.output();
    return false;
  }
  return true;
}

// One request to the controller; null on failure.
HxJson request(cJSON* req, int timeout_ms = 30000 * kTimeoutScale) {
  // The request is printed and then freed here, so callers hand over ownership of req and must not
  // use it afterwards.
  HxJsonText text(cJSON_PrintUnformatted(req));
  cJSON_Delete(req);
  SysSocket s = sys_tcp_connect("127.0.0.1", static_cast<std::uint16_t>(controller_port()));
  if (!s.valid()) return nullptr;
  std::string line = std::string(text.get()) + "\n";
  if (sys_tcp_send(s, line.data(), line.size()) != static_cast<long>(line.size())) return nullptr;
  // This timeout bounds the receive loop, which reads until a newline arrives or a receive returns
  // 0 or less. A reply cut short is parsed as whatever arrived.
  sys_tcp_recv_timeout(s, timeout_ms);
  std::string reply;
  char buf[65536];
  for (long n; reply.find('\n') == std::string::npos && (n = sys_tcp_recv(s, buf, sizeof buf)) > 0;) {
    reply.append(buf, static_cast<std::size_t>(n));
  }
  // An empty or partial reply fails to parse and yields a null HxJson, which every caller treats
  // as failure.
  return HxJson(cJSON_Parse(reply.c_str()));
}

cJSON* command(const char* cmd, int id) {
  cJSON* req = cJSON_CreateObject();
  cJSON_AddStringToObject(req, "cmd", cmd);
  // An id of 0 means no backend yet, as for start, so the field is left out.
  if (id) cJSON_AddNumberToObject(req, "id", id);
  return req;
}

}  // namespace

bool Backend::available(std::string* why) { return ensure_controller(why); }

Backend::Backend(const std::vector<std::string>& args, const std::string& script_json, Kind kind) {
  if (!ensure_controller(&error_)) return;
  cJSON* req = command("start", 0);
  // Indexed by Kind's value, so this order must match the enum. onebot maps to null, so no program
  // field is sent for it.
  static const char* const kPrograms[] = {nullptr, "milky", "update", "py_peer", "node_peer"};
  if (const char* program = kPrograms[static_cast<int>(kind)]) cJSON_AddStringToObject(req, "program", program);
  cJSON* list = cJSON_AddArrayToObject(req, "args");
  for (const auto& a : args) cJSON_AddItemToArray(list, cJSON_CreateString(a.c_str()));
  // If the script is not valid JSON, cJSON_Parse gives null and nothing is added to the request.
  if (!script_json.empty()) cJSON_AddItemToObject(req, "script", cJSON_Parse(script_json.c_str()));
  HxJson resp = request(req);
  if (!resp) {
    error_ = "no answer from the backend controller";
    return;
  }
  const cJSON* error = cJSON_GetObjectItemCaseSensitive(resp.get(), "error");
  // An error reply still has its id, port and first line read; started() depends only on id_ being
  // positive.
  if (cJSON_IsString(error)) error_ = error->valuestring;
  const cJSON* id = cJSON_GetObjectItemCaseSensitive(resp.get(), "id");
  const cJSON* port = cJSON_GetObjectItemCaseSensitive(resp.get(), "port");
  const cJSON* first = cJSON_GetObjectItemCaseSensitive(resp.get(), "first");
  id_ = cJSON_IsNumber(id) ? static_cast<int>(id->valuedouble) : 0;
  port_ = cJSON_IsNumber(port) ? static_cast<int>(port->valuedouble) : 0;
  first_ = cJSON_IsString(first) ? first->valuestring : "";
}

Backend::~Backend() { stop(); }

void Backend::stop() {
  // A stop is sent only for a positive id, and id_ is then zeroed. Repeated calls, and the
  // destructor after an explicit stop, therefore send nothing.
  if (id_ > 0) request(command("stop", id_));
  id_ = 0;
}

std::string Backend::output() {
  HxJson resp = request(command("output", id_));
  const cJSON* out = resp ? cJSON_GetObjectItemCaseSensitive(resp.get(), "output") : nullptr;
  return cJSON_IsString(out) ? out->valuestring : "";
}

bool Backend::wait_exit(int* code, int ms) {
  cJSON* req = command("wait", id_);
  // The controller waits the scaled ms; the socket timeout is 30 s longer so that its answer can
  // arrive before the receive gives up.
  cJSON_AddNumberToObject(req, "ms", ms * kTimeoutScale);
  HxJson resp = request(req, (ms + 30000) * kTimeoutScale);
  const cJSON* c = resp ? cJSON_GetObjectItemCaseSensitive(resp.get(), "code") : nullptr;
  // No reply, or a reply without a numeric code, returns false and leaves *code untouched.
  if (!cJSON_IsNumber(c)) return false;
  if (code) *code = static_cast<int>(c->valuedouble);
  return true;
}

std::vector<std::string> Backend::records() {
  std::vector<std::string> lines;
  HxJson resp = request(command("record", id_));
  const cJSON* list = resp ? cJSON_GetObjectItemCaseSensitive(resp.get(), "lines") : nullptr;
  const cJSON* item;
  // A null list from a failed request makes the loop run zero times, so the result is an empty
  // vector.
  cJSON_ArrayForEach(item, list) {
    if (cJSON_IsString(item)) lines.emplace_back(item->valuestring);
  }
  return lines;
}

bool Backend::wait_record(const std::string& text, int ms) {
  // Polls every record every 50 ms. The do-while checks at least once, even when ms is 0 or less.
  auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms * kTimeoutScale);
  do {
    for (const auto& l : records()) {
      if (l.find(text) != std::string::npos) return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  } while (std::chrono::steady_clock::now() < until);
  return false;
}
