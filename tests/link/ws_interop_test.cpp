// Our WebSocket client and server against peers that no one here wrote:
// Python's websockets and Node's ws (tools/ws_peers).
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "foundation/util.h"
#include "link/ws.h"
#include "support/backend.h"
#include "support/temp_dir.h"
#include "support/wait.h"
#include "support/ws_helpers.h"

namespace {

// The peers are Linux programs: the backend controller starts them, so that
// the same test runs natively, under qemu and under wine.
class WsInterop : public ::testing::TestWithParam<int> {
 protected:
  // Skips the test with the backend controller's reason when it cannot run peers. Parameter 0
  // selects the Python peer and any other value the Node peer. Global init must succeed before any
  // server or client is started.
  void SetUp() override {
    std::string why;
    if (!Backend::available(&why)) GTEST_SKIP() << why;
    kind = GetParam() == 0 ? Backend::Kind::py_peer : Backend::Kind::node_peer;
    ASSERT_TRUE(hx_ws_global_init());
  }
  // Our server is stopped only when a test started one. The loop then polls up to 1000 times at 10
  // ms, about ten seconds in all, until the library reports no live threads, so a closing
  // connection does not run on into the next test.
  void TearDown() override {
    if (server) {
      EXPECT_EQ(hx_ws_server_stop(server), 0);
    }
    for (int i = 0; i < 1000 && hx_ws_live_threads() > 0; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }

  // Runs the peer as a client against our server and returns its report.
  std::string run_client(std::vector<std::string> args, int* code) {
    // The peer program takes its role as its first argument, so "client" goes in front of the URL
    // and the flags the test passes.
    args.insert(args.begin(), "client");
    Backend p(args, "", kind);
    EXPECT_TRUE(p.started()) << p.error();
    // Waits up to 60000 ms for the peer to exit. Callers preset *code to -1, so a peer that never
    // exits still fails an exit-code check.
    EXPECT_TRUE(p.wait_exit(code, 60000)) << p.output();
    return p.output();
  }
  void start_server(const char* token) {
    srv.echo = true;
    // Port 0 lets the system choose a free port. It is read back with hx_ws_server_port to build
    // the URL handed to the peer. srv.echo is set before the callbacks are given to the server.
    server = hx_ws_server_start("127.0.0.1", 0, token, srv.callbacks());
    ASSERT_NE(server, nullptr);
    url = "ws://127.0.0.1:" + std::to_string(hx_ws_server_port(server)) + "/";
  }
  // Starts the peer's server; its port is p->port() (0 on failure).
  void start_peer_server(std::unique_ptr<Backend>& p, std::vector<std::string> extra = {}) {
    std::vector<std::string> args = {"server"};
    args.insert(args.end(), extra.begin(), extra.end());
    // Constructing the Backend starts the peer; callers read p->port() afterwards and must check
    // it is above 0 before connecting.
    p = std::make_unique<Backend>(args, "", kind);
  }

  // srv records what our server sees and cli what our client sees; server stays null unless
  // start_server succeeded, which is what TearDown checks.
  Backend::Kind kind = Backend::Kind::py_peer;
  WsRecorder srv, cli;
  ws_server* server = nullptr;
  std::string url;
};

TEST_P(WsInterop, TheirClientAgainstOurServer) {
  start_server("");
  int code = -1;
  // The peer reports one line per step. The sizes 125, 126, 65536 and 4194303 sit on the edges of
  // the frame header's length forms, and none of the lines may contain "FAIL".
  std::string report = run_client({url}, &code);
  EXPECT_EQ(code, 0) << report;
  EXPECT_EQ(report.find("FAIL"), std::string::npos) << report;
  for (const char* step :
       {"OK text 125", "OK binary 126", "OK text 65536", "OK binary 4194303", "OK fragmented", "OK ping", "OK close"}) {
    EXPECT_NE(report.find(step), std::string::npos) << step << "\n" << report;
  }
  EXPECT_TRUE(srv.wait_close());
}

TEST_P(WsInterop, TheirClientPresentsTheToken) {
  start_server("tok-123");
  struct Case {
    std::vector<std::string> args;
    const char* expect;
  } cases[] = {
      {{url + "?access_token=tok-123", "--expect-status", "101"}, "refused"},  // accepted: "refused" fails
      {{url, "--token", "tok-123", "--expect-status", "101"}, "refused"},
      {{url, "--expect-status", "403"}, "OK refused 403"},
      {{url, "--token", "wrong", "--expect-status", "403"}, "OK refused 403"},
  };
  for (const auto& c : cases) {
    int code = -1;
    std::string report = run_client(c.args, &code);
    // In the first two cases the token is right, so the handshake succeeds. The peer's own
    // "refused" check then fails, and the line "FAIL refused: handshake accepted" is the proof of
    // acceptance. The exit code is not checked for these cases.
    if (std::string(c.expect) == "refused") {
      EXPECT_NE(report.find("FAIL refused: handshake accepted"), std::string::npos) << report;
    } else {
      EXPECT_EQ(code, 0) << report;
      EXPECT_NE(report.find(c.expect), std::string::npos) << report;
    }
  }
}

TEST_P(WsInterop, OurClientAgainstTheirServer) {
  std::unique_ptr<Backend> p;
  start_peer_server(p);
  const int port = p->port();
  ASSERT_GT(port, 0) << p->error() << p->output();
  // Our client connects to the peer's server with no token; wait_open allows 10 s for the
  // handshake.
  ASSERT_TRUE(hx_ws_client_start("127.0.0.1", port, "/", "", cli.callbacks()));
  ASSERT_TRUE(cli.wait_open(10000)) << p->output();
  // hx_ws_addref keeps c for the sends and the close below, and hx_ws_release at the end balances
  // it.
  ws_conn* c = hx_ws_addref(cli.conn());
  std::vector<std::string> want;
  // The sizes cover every header length form up to 4 MiB - 1. A letter every 101 bytes makes a
  // shifted or truncated echo show up in the comparison at the end.
  for (std::size_t size : {0u, 125u, 126u, 65535u, 65536u, (4u << 20) - 1}) {
    std::string m(size, 'q');
    for (std::size_t i = 0; i < size; i += 101) m[i] = static_cast<char>('a' + i % 26);
    EXPECT_GT(hx_ws_send(c, m.data(), m.size()), 0u);
    // For example, size 0 is sent but adds nothing to want, so six sends yield five expected
    // echoes.
    if (size) want.push_back(m);  // an empty echo is not delivered
  }
  // These commands make the peer send "abcdef" and "pong-ok xyz". That tests reassembly of a
  // fragmented message and the reply to a ping with payload "xyz".
  hx_ws_send_text(c, "!frag");
  want.push_back("abcdef");
  hx_ws_send_text(c, "!ping xyz");
  want.push_back("pong-ok xyz");
  ASSERT_TRUE(cli.wait_messages(want.size(), 30000)) << p->output();
  EXPECT_EQ(cli.messages(), want);
  hx_ws_send_text(c, "!close");
  EXPECT_TRUE(cli.wait_close());
  hx_ws_release(c);
}

TEST_P(WsInterop, OurClientSendsTheTokenInAHeader) {
  std::unique_ptr<Backend> p;
  start_peer_server(p, {"--token", "tok-9"});
  const int port = p->port();
  ASSERT_GT(port, 0) << p->error() << p->output();
  WsRecorder refused;
  // This client sends no token and must never open. Its count of opens is checked after the
  // authorised client has opened and 300 ms have passed.
  ASSERT_TRUE(hx_ws_client_start("127.0.0.1", port, "/", "", refused.callbacks()));
  ASSERT_TRUE(hx_ws_client_start("127.0.0.1", port, "/", "tok-9", cli.callbacks()));
  EXPECT_TRUE(cli.wait_open(10000)) << p->output();
  hold_for(300);
  EXPECT_EQ(refused.opens(), 0);
  hx_ws_send_text(cli.conn(), "!close");
  EXPECT_TRUE(cli.wait_close());
}

INSTANTIATE_TEST_SUITE_P(Peers, WsInterop, ::testing::Values(0, 1),
                         [](const auto& info) { return info.param == 0 ? "python" : "node"; });

}  // namespace
