// The WebSocket client and server over real sockets on 127.0.0.1.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "link/ws.h"
#include "link/ws_proto.h"
#include "support/temp_dir.h"
#include "support/wait.h"
#include "support/ws_helpers.h"

namespace {

// Each test gets its own recorders, srv for server-side and cli for client-side callbacks, plus an
// optional server and its port. TearDown stops the server only if the test left it set, so tests
// that stop it themselves set it to nullptr.
class Ws : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(hx_ws_global_init()); }
  void TearDown() override {
    if (server) {
      EXPECT_EQ(hx_ws_server_stop(server), 0);
    }
    // Every thread of the transport ends before the next test (or the exit).
    for (int i = 0; i < 1000 * kTimeoutScale && hx_ws_live_threads() > 0; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(hx_ws_live_threads(), 0);
  }
  // Port 0 lets the system pick a free port; hx_ws_server_port then reads the bound one, which
  // every later connect in the test uses.
  void start_server(const char* token = "") {
    server = hx_ws_server_start("127.0.0.1", 0, token, srv.callbacks());
    ASSERT_NE(server, nullptr);
    port = hx_ws_server_port(server);
  }
  // Our client connected to our server; returns the client's connection.
  ws_conn* connect_client(const char* token = "") {
    // These are EXPECTs, not ASSERTs, because gtest's ASSERT cannot be used in a function
    // returning a value; on failure the test continues with whatever cli.conn() gives.
    EXPECT_TRUE(hx_ws_client_start("127.0.0.1", port, "/", token, cli.callbacks()));
    EXPECT_TRUE(cli.wait_open());
    EXPECT_TRUE(srv.wait_open());
    return cli.conn();
  }

  WsRecorder srv, cli;
  ws_server* server = nullptr;
  int port = 0;
};

TEST_F(Ws, EchoesMessagesOfEverySizeClass) {
  srv.echo = true;
  start_server();
  ws_conn* c = connect_client();
  ASSERT_NE(c, nullptr);
  std::vector<std::string> sent;
  // The sizes straddle the frame length forms: up to 125 fits the first length byte, 126 to 65535
  // take a 2-byte extension, and larger ones take an 8-byte one. The last is one byte below 4 MiB.
  for (std::size_t size : {1u, 125u, 126u, 65535u, 65536u, (4u << 20) - 1}) {
    std::string m(size, 'a');
    // A letter every 997 bytes makes a shifted or truncated payload compare unequal, which an
    // all-'a' string would not.
    for (std::size_t i = 0; i < size; i += 997) m[i] = static_cast<char>('a' + i % 26);
    // 2 header bytes plus the 4-byte mask, plus 2 or 8 extended length bytes: a 126-byte message
    // returns 8 + 126 = 134.
    std::size_t header = size <= 125 ? 6 : size <= 65535 ? 8 : 14;  // masked from the client
    EXPECT_EQ(hx_ws_send(c, m.data(), m.size()), header + size) << size;
    sent.push_back(m);
  }
  ASSERT_TRUE(cli.wait_messages(sent.size(), 20000));
  EXPECT_EQ(srv.messages(), sent);
  EXPECT_EQ(cli.messages(), sent);
  EXPECT_EQ(hx_ws_send(c, "", 0), 6u);  // an empty message goes out but is not delivered
  // The peer string is host:port of the far end; a null connection gives an empty string rather
  // than a crash.
  EXPECT_STREQ(hx_ws_peer(c), ("127.0.0.1:" + std::to_string(port)).c_str());
  EXPECT_STREQ(hx_ws_peer(nullptr), "");
}

// Three raw handshakes: the token in the access_token query, the token as a Bearer header, and no
// token at all. The last is answered with WS_FORBIDDEN instead of an upgrade.
TEST_F(Ws, TokenByQueryOrHeaderElseForbidden) {
  start_server("s3cret");
  {
    RawPeer p(port);
    EXPECT_TRUE(p.upgrade("/?access_token=s3cret"));
  }
  {
    RawPeer p(port);
    EXPECT_TRUE(p.upgrade("/", "Authorization: Bearer s3cret\r\n"));
  }
  {
    RawPeer p(port);
    p.send("GET / HTTP/1.1\r\nSec-WebSocket-Key: a2V5\r\n\r\n");
    EXPECT_EQ(p.read(1000), WS_FORBIDDEN);
  }
  ws_conn* c = connect_client("s3cret");  // our client sends the header
  EXPECT_TRUE(hx_ws_is_open(c));
}

// Neither a POST nor a GET without Sec-WebSocket-Key gets any reply bytes before EOF, and neither
// counts as an open.
TEST_F(Ws, BadRequestsAreClosedWithoutReply) {
  start_server();
  for (const char* req : {"POST / HTTP/1.1\r\nSec-WebSocket-Key: a2V5\r\n\r\n", "GET / HTTP/1.1\r\nHost: x\r\n\r\n"}) {
    RawPeer p(port);
    p.send(req);
    EXPECT_TRUE(p.at_eof()) << req;
  }
  EXPECT_EQ(srv.opens(), 0);
}

// A plain listener stands in for the server. It reads the handshake one byte at a time up to the
// blank line, then answers 101 with a wrong Sec-WebSocket-Accept, which the client still takes as
// open.
TEST_F(Ws, ClientAcceptsAny101) {
  std::uint16_t fake_port = 0;
  SysSocket listener = sys_tcp_listen("127.0.0.1", 0, &fake_port);
  ASSERT_TRUE(listener.valid());
  ASSERT_TRUE(hx_ws_client_start("127.0.0.1", fake_port, "/x", "tok", cli.callbacks()));
  SysSocket s = sys_tcp_accept(listener, nullptr);
  std::string head;
  char c;
  while (head.find("\r\n\r\n") == std::string::npos && sys_tcp_recv(s, &c, 1) == 1) head += c;
  // rfind with position 0 returns 0 only when head starts with the request line and Host header.
  EXPECT_EQ(head.rfind("GET /x HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(fake_port) + "\r\n", 0), 0u) << head;
  EXPECT_NE(head.find("Authorization: Bearer tok\r\n"), std::string::npos);
  std::string reply = "HTTP/1.1 101 OK\r\nSec-WebSocket-Accept: not-the-right-key\r\n\r\n";
  sys_tcp_send(s, reply.data(), reply.size());
  EXPECT_TRUE(cli.wait_open());
}

TEST_F(Ws, PingIsAnsweredWithItsPayload) {
  start_server();
  RawPeer p(port);
  ASSERT_TRUE(p.upgrade());
  // 0x89 is a final ping; the expected 0x8A is a final pong with length byte 3 and no mask bit.
  p.send(ws_client_frame(0x89, "abc"));
  EXPECT_EQ(p.read(5), std::string("\x8A\x03"
                                   "abc",
                                   5));  // unmasked from the server
}

TEST_F(Ws, ProtocolViolationsCloseTheConnection) {
  struct Case {
    const char* name;
    std::string frame;
  } cases[] = {
      {"126-byte ping", ws_client_frame(0x89, std::string(126, 'p'))},
      {"fragmented ping", ws_client_frame(0x09, "p")},
      {"frame announcing 4,194,305 bytes", ws_client_frame(0x81, "", WS_MAX_MESSAGE + 1)},
      {"length near 2^64", ws_client_frame(0x81, "", ~0ull - 1)},
  };
  // Each case uses a fresh connection and must raise the server's close count by exactly one
  // within about 5 s (500 polls of 10 ms).
  start_server();
  for (const auto& c : cases) {
    RawPeer p(port);
    ASSERT_TRUE(p.upgrade()) << c.name;
    int closes = srv.closes();
    p.send(c.frame);
    for (int i = 0; i < 500 && srv.closes() == closes; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(srv.closes(), closes + 1) << c.name;
  }
}

TEST_F(Ws, PeerCloseEndsOnceWithoutAReply) {
  start_server();
  RawPeer p(port);
  ASSERT_TRUE(p.upgrade());
  // Half a message first: its buffer must go with the connection.
  p.send(ws_client_frame(0x01, std::string(1000, 'h')));
  p.send(ws_client_frame(0x88, ""));
  ASSERT_TRUE(srv.wait_close());
  EXPECT_TRUE(srv.messages().empty());
  EXPECT_FALSE(hx_ws_is_open(srv.conn()));
  EXPECT_EQ(hx_ws_send_text(srv.conn(), "too late"), 0u);  // the server still holds a reference
  EXPECT_TRUE(hx_ws_join(srv.conn(), 1000));
  // Stopped here rather than in TearDown, so that the raw peer can then be checked for EOF.
  EXPECT_EQ(hx_ws_server_stop(server), 0);
  server = nullptr;
  EXPECT_TRUE(p.at_eof()) << "no close frame is sent back";
  EXPECT_EQ(srv.closes(), 1);
}

TEST_F(Ws, LocalCloseSendsACloseFrameAndEnds) {
  start_server();
  // hx_ws_release at the end balances this reference.
  ws_conn* c = hx_ws_addref(connect_client());  // the connection may end while we still use it
  hx_ws_close(c);
  EXPECT_TRUE(srv.wait_close());
  EXPECT_TRUE(cli.wait_close());
  EXPECT_EQ(cli.closes(), 1);
  EXPECT_TRUE(hx_ws_join(c, 5000));
  EXPECT_EQ(hx_ws_send_text(c, "after the end"), 0u);
  hx_ws_release(c);
}

TEST_F(Ws, SendsFromManyThreadsStayWholeAndInOrder) {
  // Small frames queue behind a write in progress and go out together; now
  // and then a large one goes out on its own. Each thread's frames arrive
  // whole and in the order it sent them.
  start_server();
  ws_conn* c = hx_ws_addref(connect_client());
  constexpr int kThreads = 4, kEach = 300;
  // Every 50th frame is 70000 bytes and needs the 8-byte length; the others are i*37 mod 300
  // bytes, some above 125.
  auto size_of = [](int i) { return i % 50 == 49 ? std::size_t{70000} : static_cast<std::size_t>(i * 37 % 300); };
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([c, t, size_of] {
      for (int i = 0; i < kEach; ++i) {
        std::string m = "t" + std::to_string(t) + ":" + std::string(size_of(i), 'x');
        EXPECT_EQ(hx_ws_send(c, m.data(), m.size()), m.size() + (m.size() <= 125 ? 6 : m.size() <= 65535 ? 8 : 14));
      }
    });
  }
  for (auto& th : threads) th.join();
  ASSERT_TRUE(srv.wait_messages(kThreads * kEach, 20000));
  // per[t] counts thread t's messages seen so far. Since sizes follow i, the next message from t
  // must be 3 + size_of(per[t]) bytes, 3 being the "tN:" prefix. This relies on kThreads staying
  // below 10 so that t is one digit.
  int per[kThreads] = {};
  for (const auto& m : srv.messages()) {
    ASSERT_EQ(m[0], 't');
    int t = m[1] - '0';
    ASSERT_EQ(m.size(), 3 + size_of(per[t])) << "frames arrived whole and in order";
    ++per[t];
  }
  hx_ws_release(c);
}

TEST_F(Ws, FramesSentWhileHandlingOneReadGoOutTogetherInOrder) {
  // Pings and messages that arrive in one read are answered from the receive
  // thread; the answers wait for the end of the batch and keep their order.
  srv.echo = true;
  start_server();
  RawPeer p(port);
  ASSERT_TRUE(p.upgrade());
  std::string burst, expected;
  // Even i sends text that is echoed as 0x81; odd i sends a ping answered as 0x8A. Payloads of one
  // or two digits keep each answer at header byte, length byte, payload.
  for (int i = 0; i < 40; ++i) {
    const std::string n = std::to_string(i);
    burst += ws_client_frame(i % 2 ? 0x89 : 0x81, n);
    expected += std::string(1, i % 2 ? '\x8A' : '\x81') + static_cast<char>(n.size()) + n;
  }
  p.send(burst);
  EXPECT_EQ(p.read(expected.size()), expected);
}

TEST_F(Ws, SeventeenthConnectionIsRefusedUntilOneEnds) {
  start_server();
  std::vector<std::unique_ptr<RawPeer>> peers;
  // Fills the server to WS_MAX_SERVER_CONNS upgraded peers; the next request gets WS_BUSY instead
  // of an upgrade.
  for (int i = 0; i < WS_MAX_SERVER_CONNS; ++i) {
    peers.push_back(std::make_unique<RawPeer>(port));
    ASSERT_TRUE(peers.back()->upgrade()) << i;
  }
  {
    RawPeer extra(port);
    extra.send("GET / HTTP/1.1\r\nSec-WebSocket-Key: a2V5\r\n\r\n");
    EXPECT_EQ(extra.read(1000), WS_BUSY);
  }
  peers[0]->send(ws_client_frame(0x88, ""));
  ASSERT_TRUE(srv.wait_close());
  RawPeer late(port);
  EXPECT_TRUE(late.upgrade());
  // Stopping the server closes every connection it accepted.
  EXPECT_EQ(hx_ws_server_stop(server), 0);
  server = nullptr;
  // 0x88 0x00 is a close frame with an empty payload, sent to every peer still connected,
  // including the late one.
  for (std::size_t i = 1; i < peers.size(); ++i) EXPECT_EQ(peers[i]->read(2), std::string("\x88\x00", 2)) << i;
  EXPECT_EQ(late.read(2), std::string("\x88\x00", 2));
}

TEST_F(Ws, UnreachableServerReportsOneFailure) {
  std::uint16_t free_port = 0;
  { SysSocket probe = sys_tcp_listen("127.0.0.1", 0, &free_port); }
  ASSERT_TRUE(hx_ws_client_start(nullptr, free_port, nullptr, nullptr, cli.callbacks()));
  EXPECT_TRUE(cli.wait_failure());
  // The pause gives a second failure callback time to show before the counts are checked.
  hold_for(200);
  EXPECT_EQ(cli.failures(), 1);
  EXPECT_EQ(cli.opens(), 0);
  EXPECT_EQ(cli.closes(), 0);
  // Port 0 is refused at start, before any connection attempt.
  EXPECT_FALSE(hx_ws_client_start("127.0.0.1", 0, "/", "", cli.callbacks()));
}

TEST_F(Ws, AServerThatNeverAnswersTheHandshakeFailsTheClientInTime) {
  std::uint16_t silent_port = 0;
  SysSocket silent = sys_tcp_listen("127.0.0.1", 0, &silent_port);  // connects complete; nobody answers
  ASSERT_TRUE(silent.valid());
  ASSERT_TRUE(hx_ws_client_start(nullptr, silent_port, nullptr, nullptr, cli.callbacks()));
  // The failure must come within the handshake timeout plus 3 s of slack.
  EXPECT_TRUE(cli.wait_failure(WS_HANDSHAKE_TIMEOUT_MS + 3000));
  EXPECT_EQ(cli.opens(), 0);
}

TEST_F(Ws, SlowHandshakesHoldNobodyUp) {
  start_server();
  std::vector<std::unique_ptr<RawPeer>> stalled;
  // Twenty peers send only a request line and then stall.
  for (int i = 0; i < 20; ++i) {
    stalled.push_back(std::make_unique<RawPeer>(port));
    ASSERT_TRUE(stalled.back()->send("GET / HTTP/1.1\r\n"));
  }
  // One more trickles a byte every 300 ms, which a limit per read would never cut off.
  RawPeer trickler(port);
  std::atomic<bool> cut_off{false};
  std::thread drip([&] {
    // 60 sends at 300 ms apart is about 18 s; a failed send means the server has closed the
    // trickler.
    for (int i = 0; i < 60 && !cut_off; ++i) {
      if (!trickler.send("X")) cut_off = true;
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
    }
  });
  ASSERT_TRUE(hx_ws_client_start("127.0.0.1", port, "/", "", cli.callbacks()));
  // The good client must open within 1000 ms while the stalled handshakes are still pending.
  EXPECT_TRUE(cli.wait_open(1000)) << "a good client waited behind slow handshakes";
  drip.join();
  EXPECT_TRUE(cut_off) << "the trickling handshake ran past its deadline";
  // Each stalled peer must see EOF within WS_HANDSHAKE_TIMEOUT_MS.
  for (auto& p : stalled) EXPECT_TRUE(p->at_eof(WS_HANDSHAKE_TIMEOUT_MS)) << "a stalled handshake was never closed";
}

}  // namespace
