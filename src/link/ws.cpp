// Connections, the client connect thread and the server of the WebSocket
// transport. The byte-level protocol is in ws_proto.
#include "link/ws.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "link/ws_proto.h"
#include "sys/net.h"
#include "sys/thread_slot.h"

struct ws_conn {
  SysSocket sock;
  std::atomic<bool> open{true};
  std::atomic<int> refs{1};
  bool mask = false;
  char peer[64] = {};
  ws_callbacks cb{};
  // Sending. One sender at a time writes to the socket (the writer); small
  // frames that others send meanwhile wait whole, in order, in `pending` and
  // go out together in the writer's next system call. No lock is held while
  // the socket blocks.
  std::mutex sendMu;
  std::condition_variable sendCv;  // a write ended, or the connection did
  std::uint64_t maskState = 0;     // guarded by sendMu, as is all below
  bool writing = false;
  std::string pending, outgoing;  // frames waiting; the batch being written
  std::uint64_t queued = 0;       // small frames queued, ever
  std::uint64_t written = 0;      // of those, how many are on the wire
  // While the receive thread handles what one read brought, the frames it
  // sends itself (pongs, a callback's answers) wait for the end of the batch.
  std::thread::id corkedBy;
  std::mutex endMu;
  std::condition_variable endCv;
  bool ended = false;       // guarded by endMu: the receive thread is done
  std::uint64_t pongs = 0;  // guarded by endMu
};

struct ws_server {
  SysSocket listener;
  std::string bindIp;
  std::string token;
  std::uint16_t port = 0;
  ws_callbacks cb{};
  std::atomic<bool> stop{false};
  std::mutex mu;
  std::vector<ws_conn*> conns;            // guarded by mu; one reference each
  std::vector<const SysSocket*> shaking;  // guarded by mu: sockets in their handshake
  std::mutex endMu;
  std::condition_variable endCv;
  bool acceptEnded = false;  // guarded by endMu
  int handshakes = 0;        // guarded by endMu: handshake threads still running
  // The stopper's and each thread's: the last one out frees the server, so
  // that no thread is still letting go of endMu when it is destroyed.
  std::atomic<int> refs{1};
};

namespace {

using Clock = std::chrono::steady_clock;
constexpr std::size_t kGatherMax = 4096;   // frames up to this size go out in one send
constexpr std::size_t kMaskPiece = 65536;  // larger masked payloads go out in pieces of this size
// Small frames waiting on one connection: senders past this wait for the
// writer; buffers grown past kPendingKeep are given back once written.
constexpr std::size_t kPendingMax = 256 * 1024;
constexpr std::size_t kPendingKeep = 64 * 1024;

// The threads of this module (receive, accept, handshake and connect
// threads). Each is joined once its body has returned, so that "no thread
// left" means the system's thread has ended, its run-time's clean-up
// included, and not only our code in it: a process that ends while such a
// clean-up still runs may fault on its way out.
struct Worker {
  std::thread thread;
  std::atomic<bool> finished{false};
};
std::mutex g_workersMu;
// Never destroyed: a thread may still run (or wait to be joined) when the
// process ends, and destroying its std::thread would end the process.
std::vector<std::unique_ptr<Worker>>& g_workers = *new std::vector<std::unique_ptr<Worker>>;  // guarded by g_workersMu

// Joins the threads whose bodies have returned; how many still run.
int reap() {
  std::vector<std::unique_ptr<Worker>> done;
  int running = 0;
  {
    std::lock_guard lock(g_workersMu);
    for (auto& w : g_workers) {
      if (w->finished.load(std::memory_order_acquire)) {
        done.push_back(std::move(w));
      } else {
        ++running;
      }
    }
    std::erase(g_workers, nullptr);
  }
  for (auto& w : done) w->thread.join();  // a moment: the body has returned
  return running;
}

// Starts a thread of this module. False when the system cannot start it.
template <class Fn>
bool start_counted(Fn fn) {
  reap();
  std::lock_guard lock(g_workersMu);  // a thread that ends at once is reaped after it is listed
  try {
    g_workers.push_back(std::make_unique<Worker>());
  } catch (...) {
    return false;
  }
  Worker* const w = g_workers.back().get();
  try {
    w->thread = std::thread([w, fn = std::move(fn)]() mutable {
      fn();
      w->finished.store(true, std::memory_order_release);  // the last thing our code does here
    });
  } catch (...) {
    g_workers.pop_back();
    return false;
  }
  return true;
}

std::uint64_t random_seed() {
  static std::atomic<std::uint64_t> counter{0};
  std::random_device rd;
  return (std::uint64_t(rd()) << 32 ^ rd()) + counter.fetch_add(0x9E3779B97F4A7C15ull);
}

bool send_all(const SysSocket& s, const void* data, std::size_t len) {
  const char* p = static_cast<const char*>(data);
  while (len > 0) {
    long n = sys_tcp_send(s, p, len);
    if (n <= 0) return false;
    p += n;
    len -= static_cast<std::size_t>(n);
  }
  return true;
}

// Sends a frame's header and (a part of) its payload with one gathering
// send, then whatever the system did not take.
bool send_both(const SysSocket& s, const void* head, std::size_t hlen, const void* body, std::size_t blen) {
  long n = sys_tcp_send2(s, head, hlen, body, blen);
  if (n <= 0) return false;
  auto sent = static_cast<std::size_t>(n);
  if (sent < hlen) {
    if (!send_all(s, static_cast<const char*>(head) + sent, hlen - sent)) return false;
    sent = hlen;
  }
  return send_all(s, static_cast<const char*>(body) + (sent - hlen), blen - (sent - hlen));
}

int ms_left(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left > 0 ? static_cast<int>(left) : 0;
}

// Reads a handshake head one byte at a time (nothing of what follows it is
// taken) until CR LF CR LF or `max` bytes; false when the deadline passes
// first, however the peer spaces its bytes.
bool read_head(const SysSocket& s, std::size_t max, Clock::time_point deadline, std::string& head) {
  head.clear();
  char c;
  while (head.size() < max) {
    const int left = ms_left(deadline);
    if (left <= 0 || !sys_tcp_recv_timeout(s, left)) return false;
    if (sys_tcp_recv(s, &c, 1) != 1) return false;
    head += c;
    if (head.size() >= 4 && head.compare(head.size() - 4, 4, "\r\n\r\n") == 0) return true;
  }
  return true;  // over-long: judged on what was read
}

// A fresh, unpredictable masking key per frame (xorshift64*). Under sendMu.
void next_key(ws_conn* c, std::uint8_t key[4]) {
  std::uint64_t x = c->maskState;
  x ^= x >> 12;
  x ^= x << 25;
  x ^= x >> 27;
  c->maskState = x;
  std::uint32_t k = static_cast<std::uint32_t>((x * 0x2545F4914F6CDD1Dull) >> 32);
  std::memcpy(key, &k, 4);
}

// A frame that could not go out whole leaves the stream unreadable for the
// peer: the connection ends. Under sendMu.
void send_failed(ws_conn* c) {
  c->open = false;
  sys_tcp_shutdown(c->sock);
  c->pending.clear();
  c->sendCv.notify_all();
}

// The writer's part: writes what is pending, batch after batch, until nothing
// is; the lock is let go for each write. False once the connection failed.
bool write_pending(ws_conn* c, std::unique_lock<std::mutex>& lock) {
  while (!c->pending.empty()) {
    if (!c->open) return false;
    c->outgoing.swap(c->pending);
    const std::uint64_t upto = c->queued;
    lock.unlock();
    const bool ok = send_all(c->sock, c->outgoing.data(), c->outgoing.size());
    lock.lock();
    c->outgoing.clear();
    if (c->outgoing.capacity() > kPendingKeep) std::string().swap(c->outgoing);
    if (!ok) {
      send_failed(c);
      return false;
    }
    c->written = upto;
    c->sendCv.notify_all();
  }
  if (c->pending.capacity() > kPendingKeep) std::string().swap(c->pending);
  return c->open;
}

// Takes the writer's part: waits while another sender writes.
bool become_writer(ws_conn* c, std::unique_lock<std::mutex>& lock) {
  c->sendCv.wait(lock, [c] { return !c->writing || !c->open; });
  if (!c->open || !c->sock.valid()) return false;
  c->writing = true;
  return true;
}

// Gives the writer's part back, after writing what came meanwhile.
bool end_writing(ws_conn* c, std::unique_lock<std::mutex>& lock, bool ok) {
  if (ok) ok = write_pending(c, lock);
  c->writing = false;
  c->sendCv.notify_all();
  return ok;
}

// A payload larger than a small frame, written by the writer with the lock
// let go: in place, or masked piece by piece through a buffer of the
// thread's, each piece with the key turned to where it starts.
bool write_large(ws_conn* c, const std::uint8_t* hdr, std::size_t h, const std::uint8_t key[4], const void* data,
                 std::size_t len) {
  if (!c->mask) return send_both(c->sock, hdr, h, data, len);
  struct Piece {
    char bytes[kMaskPiece];
  };
  static SysThreadObject<Piece> pieces;
  Piece* const buffer = pieces.get();
  if (!buffer) return true;  // nothing sent: the stream is still whole (the frame is lost, not the link)
  char* const piece = buffer->bytes;
  const char* from = static_cast<const char*>(data);
  for (std::size_t done = 0; done < len;) {
    const std::size_t n = len - done < kMaskPiece ? len - done : kMaskPiece;
    std::uint8_t turned[4];
    for (int i = 0; i < 4; ++i) turned[i] = key[(done + static_cast<std::size_t>(i)) & 3];
    std::memcpy(piece, from + done, n);
    ws_mask(piece, n, turned);
    if (!(done == 0 ? send_both(c->sock, hdr, h, piece, n) : send_all(c->sock, piece, n))) return false;
    done += n;
  }
  return true;
}

std::size_t send_frame(ws_conn* c, std::uint8_t opcode, const void* data, std::size_t len) {
  if (!c) return 0;
  std::uint8_t hdr[14], key[4] = {};
  std::unique_lock lock(c->sendMu);
  if (!c->open || !c->sock.valid()) return 0;
  const bool corked = c->corkedBy == std::this_thread::get_id();
  if (len + sizeof hdr > kGatherMax) {
    // Large: written on its own by the writer, after what was queued before it.
    if (!become_writer(c, lock)) return 0;
    bool ok = write_pending(c, lock);
    if (ok) {
      if (c->mask) next_key(c, key);
      const std::size_t h = ws_frame_header(opcode, len, c->mask ? key : nullptr, hdr);
      lock.unlock();
      ok = write_large(c, hdr, h, key, data, len);
      lock.lock();
      if (!ok) send_failed(c);
      ok = end_writing(c, lock, ok);
      return ok ? h + len : 0;
    }
    end_writing(c, lock, false);
    return 0;
  }
  // Small: queued whole (masked with its own key) behind what waits.
  while (c->pending.size() >= kPendingMax) {
    // Bounded: past the limit the sender waits for the writer, or writes
    // itself when there is none (a receive thread that sent a lot).
    if (!c->open) return 0;
    if (c->writing) {
      c->sendCv.wait(lock);
    } else {
      c->writing = true;
      if (!end_writing(c, lock, true)) return 0;
    }
  }
  if (c->mask) next_key(c, key);
  const std::size_t h = ws_frame_header(opcode, len, c->mask ? key : nullptr, hdr);
  const std::size_t at = c->pending.size();
  c->pending.resize(at + h + len);
  char* frame = c->pending.data() + at;
  std::memcpy(frame, hdr, h);
  if (len) std::memcpy(frame + h, data, len);
  if (c->mask) ws_mask(frame + h, len, key);
  const std::uint64_t ticket = ++c->queued;
  if (corked) return h + len;  // written when the batch ends
  if (c->writing) {
    // The writer takes it with its next write.
    c->sendCv.wait(lock, [c, ticket] { return c->written >= ticket || !c->open; });
    return c->written >= ticket ? h + len : 0;
  }
  c->writing = true;
  const bool ok = end_writing(c, lock, true);
  return ok || c->written >= ticket ? h + len : 0;
}

// The receive thread starts and ends a batch: frames it sends in between go
// out together at its end.
void cork(ws_conn* c) {
  std::lock_guard lock(c->sendMu);
  c->corkedBy = std::this_thread::get_id();
}

void uncork(ws_conn* c) {
  std::unique_lock lock(c->sendMu);
  c->corkedBy = std::thread::id();
  if (c->pending.empty() || c->writing || !c->open) return;  // a writer takes them
  c->writing = true;
  end_writing(c, lock, true);
}

class ConnEvents : public WsEvents {
 public:
  explicit ConnEvents(ws_conn* c) : c_(c) {}
  void on_message(const char* data, std::size_t len) override {
    if (c_->cb.on_message) c_->cb.on_message(c_, data, len, c_->cb.user);
  }
  void on_ping(const char* payload, std::size_t len) override { send_frame(c_, WS_PONG, payload, len); }
  void on_pong() override {
    {
      std::lock_guard lock(c_->endMu);
      ++c_->pongs;
    }
    c_->endCv.notify_all();
  }

 private:
  ws_conn* c_;
};

void conn_thread(ws_conn* c) {
  if (c->cb.on_open) c->cb.on_open(c, c->cb.user);
  {
    WsReader reader;
    ConnEvents events(c);
    while (c->open) {
      std::size_t room;
      char* at = reader.space(16384, &room);
      long n = sys_tcp_recv(c->sock, at, room);
      if (n <= 0) break;
      reader.commit(static_cast<std::size_t>(n));
      cork(c);
      const WsReader::Result result = reader.process(events);
      uncork(c);
      if (result != WsReader::Result::more) break;
    }
  }  // the reassembly buffer goes here, whatever ended the loop
  c->open = false;
  // The peer learns at once that we are gone (no close frame is sent back).
  // It also ends a local hx_ws_close on systems where shutting a socket down
  // does not wake its own blocked receive: the peer's end follows ours.
  sys_tcp_shutdown(c->sock);
  if (c->cb.on_close) c->cb.on_close(c, c->cb.user);
  {
    std::lock_guard lock(c->endMu);
    c->ended = true;
  }
  c->endCv.notify_all();
  hx_ws_release(c);
}

// Wraps a connected, upgraded socket. Null on failure (the socket is closed).
// `extra_refs` are taken for the caller before the receive thread starts, so
// the connection cannot end and go away before the caller has it.
ws_conn* conn_create(SysSocket sock, bool mask, const ws_callbacks& cb, int extra_refs) {
  auto* c = new (std::nothrow) ws_conn;
  if (!c) return nullptr;
  c->mask = mask;
  c->cb = cb;
  c->maskState = random_seed() | 1;
  c->refs = 1 + extra_refs;
  std::string peer = sys_tcp_peer(sock);
  std::strncpy(c->peer, peer.c_str(), sizeof c->peer - 1);
  sys_tcp_send_timeout(sock, WS_SEND_TIMEOUT_MS);
  c->sock = std::move(sock);
  if (!start_counted([c] { conn_thread(c); })) {
    delete c;
    return nullptr;
  }
  return c;
}

struct ClientArgs {
  std::string host, path, token;
  int port;
  ws_callbacks cb;
};

bool client_connect(const ClientArgs& a) {
  const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(WS_HANDSHAKE_TIMEOUT_MS);
  SysSocket s = sys_tcp_connect(a.host, static_cast<std::uint16_t>(a.port), WS_HANDSHAKE_TIMEOUT_MS);
  if (!s.valid()) return false;
  sys_tcp_nodelay(s);
  std::uint8_t raw[16];
  std::mt19937_64 rng(random_seed());
  for (auto& b : raw) b = static_cast<std::uint8_t>(rng());
  std::string request = ws_client_request(a.path, a.host, a.port, b64_encode(raw, sizeof raw), a.token);
  sys_tcp_send_timeout(s, std::max(ms_left(deadline), 1));
  std::string head;
  if (!send_all(s, request.data(), request.size()) || !read_head(s, WS_CLIENT_HEAD_MAX, deadline, head) ||
      !ws_response_ok(head)) {
    return false;
  }
  sys_tcp_recv_timeout(s, 0);
  return conn_create(std::move(s), true, a.cb, 0) != nullptr;
}

void client_thread(const ClientArgs& a) {
  if (!client_connect(a) && a.cb.on_fail) a.cb.on_fail(a.cb.user);
}

void srv_release(ws_server* srv) {
  if (srv->refs.fetch_sub(1) == 1) delete srv;
}

// Runs on a thread of its own (counted in srv->handshakes), so that a peer
// that stalls holds nobody else up; WS_HANDSHAKE_TIMEOUT_MS bounds it.
void server_handshake(ws_server* srv, SysSocket& s) {
  const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(WS_HANDSHAKE_TIMEOUT_MS);
  sys_tcp_send_timeout(s, WS_HANDSHAKE_TIMEOUT_MS);
  std::string head;
  if (!read_head(s, WS_SERVER_HEAD_MAX, deadline, head)) return;
  WsRequest req;
  switch (ws_parse_request(head, srv->token, &req)) {
    case WsRequestVerdict::drop:
      return;
    case WsRequestVerdict::forbidden:
      send_all(s, WS_FORBIDDEN, std::strlen(WS_FORBIDDEN));
      return;
    case WsRequestVerdict::upgrade:
      break;
  }
  std::lock_guard lock(srv->mu);
  // Closed connections leave the list, so that only live ones count.
  std::erase_if(srv->conns, [](ws_conn* c) {
    if (c->open) return false;
    hx_ws_release(c);
    return true;
  });
  if (static_cast<int>(srv->conns.size()) >= WS_MAX_SERVER_CONNS || srv->stop) {
    send_all(s, WS_BUSY, std::strlen(WS_BUSY));
    return;
  }
  std::string response = ws_server_response(req.key);
  if (!send_all(s, response.data(), response.size())) return;
  sys_tcp_recv_timeout(s, 0);
  sys_tcp_nodelay(s);
  // The socket moves into the connection: it leaves the handshake list first.
  std::erase(srv->shaking, &s);
  if (ws_conn* c = conn_create(std::move(s), false, srv->cb, 1)) srv->conns.push_back(c);
}

void handshake_thread(ws_server* srv, SysSocket s) {
  {
    std::lock_guard lock(srv->mu);
    if (srv->stop) s.close();
    srv->shaking.push_back(&s);
  }
  if (s.valid()) server_handshake(srv, s);
  {
    std::lock_guard lock(srv->mu);
    std::erase(srv->shaking, &s);
  }
  {
    std::lock_guard lock(srv->endMu);
    --srv->handshakes;
    srv->endCv.notify_all();
  }
  srv_release(srv);
}

void server_thread(ws_server* srv) {
  while (!srv->stop) {
    SysSocket s = sys_tcp_accept(srv->listener, nullptr);
    if (srv->stop) break;
    if (!s.valid()) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      continue;
    }
    {
      std::lock_guard lock(srv->endMu);
      if (srv->handshakes >= WS_MAX_SERVER_HANDSHAKES) continue;  // closed unanswered
      ++srv->handshakes;
    }
    srv->refs.fetch_add(1);  // the handshake thread's
    auto* sock = new (std::nothrow) SysSocket(std::move(s));
    if (!sock || !start_counted([srv, sock] {
          std::unique_ptr<SysSocket> owned(sock);
          handshake_thread(srv, std::move(*owned));
        })) {
      delete sock;
      srv->refs.fetch_sub(1);  // not the last: the accept thread holds one
      std::lock_guard lock(srv->endMu);
      --srv->handshakes;
    }
  }
  {
    std::lock_guard lock(srv->endMu);
    srv->acceptEnded = true;
    srv->endCv.notify_all();
  }
  srv_release(srv);
}

}  // namespace

bool hx_ws_global_init() { return sys_net_init(); }

void hx_ws_global_free() { sys_net_free(); }

bool hx_ws_client_start(const char* host, int port, const char* path, const char* token, ws_callbacks cb) {
  ClientArgs a;
  a.host = std::string(host && *host ? host : "127.0.0.1").substr(0, 255);
  a.path = std::string(path && *path ? path : "/").substr(0, 255);
  a.token = std::string(token ? token : "").substr(0, 255);
  a.port = port;
  a.cb = cb;
  if (port < 1 || port > 65535) return false;
  return start_counted([a = std::move(a)] { client_thread(a); });
}

ws_server* hx_ws_server_start(const char* bind, int port, const char* token, ws_callbacks cb) {
  if (port < 0 || port > 65535) return nullptr;
  auto* srv = new (std::nothrow) ws_server;
  if (!srv) return nullptr;
  srv->bindIp = bind ? bind : "";
  srv->token = std::string(token ? token : "").substr(0, 255);
  srv->cb = cb;
  srv->listener = sys_tcp_listen(srv->bindIp, static_cast<std::uint16_t>(port), &srv->port);
  if (!srv->listener.valid()) {
    delete srv;
    return nullptr;
  }
  srv->refs.store(2);  // the caller's, and the accept thread's
  if (!start_counted([srv] { server_thread(srv); })) {
    delete srv;
    return nullptr;
  }
  return srv;
}

int hx_ws_server_stop(ws_server* srv) {
  if (!srv) return 0;
  srv->stop = true;
  // Wake a blocked accept: shutting the listener down does it on Linux, a
  // connection of our own does it everywhere.
  sys_tcp_shutdown(srv->listener);
  {
    std::string ip = srv->bindIp.empty() || srv->bindIp == "0.0.0.0" ? "127.0.0.1" : srv->bindIp;
    SysSocket poke = sys_tcp_connect(ip, srv->port);
  }
  {
    std::lock_guard lock(srv->mu);
    for (ws_conn* c : srv->conns) hx_ws_close(c);
    for (const SysSocket* s : srv->shaking) sys_tcp_shutdown(*s);
  }
  std::unique_lock end(srv->endMu);
  if (!srv->endCv.wait_for(end, std::chrono::milliseconds(5000),
                           [srv] { return srv->acceptEnded && srv->handshakes == 0; })) {
    return 1;
  }
  end.unlock();
  {
    std::lock_guard lock(srv->mu);
    for (ws_conn* c : srv->conns) hx_ws_release(c);
    srv->conns.clear();
  }
  srv_release(srv);
  return 0;
}

int hx_ws_server_port(const ws_server* s) { return s ? s->port : 0; }

std::size_t hx_ws_send(ws_conn* c, const void* data, std::size_t len) { return send_frame(c, WS_TEXT, data, len); }

std::size_t hx_ws_send_text(ws_conn* c, const char* text) {
  return text ? send_frame(c, WS_TEXT, text, std::strlen(text)) : 0;
}

std::size_t hx_ws_ping(ws_conn* c) { return send_frame(c, WS_PING, nullptr, 0); }

bool hx_ws_ping_wait(ws_conn* c, int ms) {
  if (!c) return false;
  std::uint64_t before;
  {
    std::lock_guard lock(c->endMu);
    before = c->pongs;
  }
  if (send_frame(c, WS_PING, nullptr, 0) == 0) return false;
  std::unique_lock lock(c->endMu);
  return c->endCv.wait_for(lock, std::chrono::milliseconds(ms), [c, before] {
    return c->pongs != before || c->ended;
  }) && !c->ended;
}

void hx_ws_close(ws_conn* c) {
  if (!c) return;
  {
    // The close frame goes after everything sent before it.
    std::unique_lock lock(c->sendMu);
    if (become_writer(c, lock)) {
      std::uint8_t hdr[14];
      std::uint8_t key[4] = {0, 0, 0, 0};
      const std::size_t h = ws_frame_header(WS_CLOSE, 0, c->mask ? key : nullptr, hdr);
      c->pending.append(reinterpret_cast<const char*>(hdr), h);
      ++c->queued;
      end_writing(c, lock, true);
    }
    c->open = false;
    c->pending.clear();
    c->sendCv.notify_all();
  }
  sys_tcp_shutdown(c->sock);
}

bool hx_ws_is_open(const ws_conn* c) { return c && c->open; }

const char* hx_ws_peer(const ws_conn* c) { return c ? c->peer : ""; }

ws_conn* hx_ws_addref(ws_conn* c) {
  if (c) c->refs.fetch_add(1);
  return c;
}

void hx_ws_release(ws_conn* c) {
  if (c && c->refs.fetch_sub(1) == 1) {
    sys_tcp_shutdown(c->sock);
    delete c;  // closes the socket
  }
}

int hx_ws_live_threads() { return reap(); }

bool hx_ws_join(ws_conn* c, int ms) {
  if (!c) return true;
  std::unique_lock lock(c->endMu);
  return c->endCv.wait_for(lock, std::chrono::milliseconds(ms), [c] { return c->ended; });
}
