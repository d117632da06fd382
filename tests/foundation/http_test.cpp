// Downloading a URL into memory, against a local HTTP server.
#include <gtest/gtest.h>

#include "foundation/util.h"
#include "support/http_fixture.h"
#include "sys/http.h"

namespace {

// Each test gets its own local HttpFixture server. SetUp skips the test on targets built without
// an HTTP client, then requires the server to be listening before any route is registered.
class Download : public ::testing::Test {
 protected:
  void SetUp() override {
#if !HX_HAVE_HTTP
    GTEST_SKIP() << "no HTTP client on this target";
#endif
    ASSERT_TRUE(server.listening());
  }
  // The fixture is constructed anew for each test, so the routes one test registers do not carry
  // over to the next.
  HttpFixture server;
};

// The plain download hands back the body even for a 404. The agent check reads the User-Agent that
// the server recorded for the first request.
TEST_F(Download, ReturnsTheBodyWhateverTheStatus) {
  server.route("/file", HttpFixture::ok("hello body"));
  // A route also accepts a whole raw response, status line and headers included. Content-Length 9
  // matches the nine bytes of "not found".
  server.route("/missing", "HTTP/1.0 404 Not Found\r\nContent-Length: 9\r\n\r\nnot found");
  EXPECT_EQ(hx_http_download(server.url("/file")), "hello body");
  EXPECT_EQ(server.last_agent(), "Tolvex/8.0");
  EXPECT_EQ(hx_http_download(server.url("/missing")), "not found");
}

// The strict call yields a body only when the final status is a success and every Content-Length
// byte arrived.
TEST_F(Download, StrictDownloadsTakeOnlyWholeSuccessfulBodies) {
  server.route("/file", HttpFixture::ok("hello body"));
  server.route("/missing", "HTTP/1.0 404 Not Found\r\nContent-Length: 9\r\n\r\nnot found");
  // The response declares 100 bytes but sends 10, so the strict call fails while the plain call
  // still returns the ten bytes received.
  server.route("/cut", "HTTP/1.0 200 OK\r\nContent-Length: 100\r\n\r\nonly ten b");
  server.route("/moved", "HTTP/1.0 302 Found\r\nLocation: /file\r\nContent-Length: 0\r\n\r\n");
  EXPECT_EQ(hx_http_download_ok(server.url("/file")), "hello body");
  EXPECT_EQ(hx_http_download_ok(server.url("/moved")), "hello body") << "the status after redirects";
  EXPECT_FALSE(hx_http_download_ok(server.url("/missing"))) << "an error page";
  EXPECT_FALSE(hx_http_download_ok(server.url("/cut"))) << "a transfer that broke off";
  EXPECT_EQ(hx_http_download(server.url("/cut")), "only ten b");
}

TEST_F(Download, BinaryBodiesArriveWhole) {
  std::string body;
  // Each byte is i*7 cut to a char, so the body runs through every byte value, zeros included. A
  // body cut at the first zero byte or after a short read would not compare equal.
  for (int i = 0; i < 100000; ++i) body += static_cast<char>(i * 7);
  server.route("/bin", HttpFixture::ok(body));
  EXPECT_EQ(hx_http_download(server.url("/bin")), body);
}

// An empty 200 body counts as a failure, like an empty URL or a refused connection to loopback
// port 1.
TEST_F(Download, EmptyBodiesAndBadUrlsFail) {
  server.route("/empty", HttpFixture::ok(""));
  EXPECT_FALSE(hx_http_download(server.url("/empty")));
  EXPECT_FALSE(hx_http_download(""));
  EXPECT_FALSE(hx_http_download("http://127.0.0.1:1/nothing"));
}

// Sends a fixed JSON POST with a five-second timeout into the caller's out. With max left at 0,
// the /api/x calls still succeed.
SysHttpStatus post(const std::string& url, const std::string& body, std::string& out, std::size_t max = 0) {
  SysHttpRequest req;
  req.url = url;
  req.agent = "Tolvex/8.0";
  req.timeoutMs = 5000;
  req.maxBytes = max;
  req.body = body;
  // The two headers are joined by CRLF with none after the last. The checks below expect each one
  // to arrive followed by CRLF.
  req.headers = "Content-Type: application/json\r\nAuthorization: Bearer k";
  return sys_http_post(req, out);
}

TEST_F(Download, PostsCarryTheirBodyAndHeaders) {
  server.route("/api/x", HttpFixture::ok(R"({"status":"ok"})"));
  server.route("/moved", "HTTP/1.0 307 Temporary Redirect\r\nLocation: /api/x\r\nContent-Length: 0\r\n\r\n");
  server.route("/big", HttpFixture::ok(std::string(100, 'x')));
  std::string out;
  // The Chinese text makes the byte length differ from the character count, so the tail check
  // compares raw bytes.
  const std::string body = R"({"group_id":20001,"text":"你好"})";
  ASSERT_EQ(post(server.url("/api/x"), body, out), SysHttpStatus::ok);
  EXPECT_EQ(out, R"({"status":"ok"})");
  const std::string req = server.last_request();
  // An rfind at position 0 is a starts-with test: the request line must begin with the method and
  // path.
  EXPECT_EQ(req.rfind("POST /api/x ", 0), 0u) << req;
  EXPECT_NE(req.find("Content-Type: application/json\r\n"), std::string::npos);
  EXPECT_NE(req.find("Authorization: Bearer k\r\n"), std::string::npos);
  EXPECT_EQ(req.substr(req.size() - body.size()), body);

  // The 307 must be re-sent as a POST to the new path, which the next check reads from the last
  // request the server saw.
  ASSERT_EQ(post(server.url("/moved"), body, out), SysHttpStatus::ok) << "redirects are followed";
  EXPECT_EQ(out, R"({"status":"ok"})");
  EXPECT_EQ(server.last_request().rfind("POST /api/x ", 0), 0u) << "still a POST";

  // A 100-byte response with a cap of 99 is too_large and leaves out empty, while a cap of exactly
  // 100 succeeds, so the limit is inclusive.
  EXPECT_EQ(post(server.url("/big"), body, out, 99), SysHttpStatus::too_large);
  EXPECT_EQ(out, "");
  EXPECT_EQ(post(server.url("/big"), body, out, 100), SysHttpStatus::ok);
  EXPECT_EQ(post("http://127.0.0.1:1/api/x", body, out), SysHttpStatus::failed);
  // A connection kept from an earlier request is used again without harm.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(post(server.url("/api/x"), body, out), SysHttpStatus::ok);
}

}  // namespace
