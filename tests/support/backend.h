// One scripted backend, started through the backend controller so that
// tests on every target can use it: OneBot (tools/onebot_backend), Milky
// (tools/milky_backend), the update service (tools/update_service), or a
// WebSocket peer of tools/ws_peers (Python's websockets, Node's ws).
#pragma once

#include <string>
#include <vector>

class Backend {
 public:
  // Whether backends can be had here; `why` tells what is missing.
  static bool available(std::string* why);

  enum class Kind { onebot, milky, update, py_peer, node_peer };
  // The backend's arguments (backend.py: mode first; backend.mjs: --token
  // T) and an optional JSON script.
  explicit Backend(const std::vector<std::string>& args, const std::string& script_json = "", Kind kind = Kind::onebot);
  ~Backend();
  Backend(const Backend&) = delete;
  Backend& operator=(const Backend&) = delete;

  bool started() const { return id_ > 0; }
  // Why it did not start, as the controller said (empty when it did).
  const std::string& error() const { return error_; }
  int port() const { return port_; }
  // The first line it printed ("PORT n", "CONNECTED", "REFUSED 403").
  const std::string& first_line() const { return first_; }
  std::string output();
  // Every frame it received, as JSON lines.
  std::vector<std::string> records();
  // Waits until some record line contains `text`.
  bool wait_record(const std::string& text, int ms);
  // Waits for it to end by itself: its exit code in *code; false when it
  // still runs after `ms` (scaled for emulators).
  bool wait_exit(int* code, int ms);
  // Kills it (idempotent).
  void stop();

 private:
  int id_ = 0;
  int port_ = 0;
  std::string first_;
  std::string error_;
};
