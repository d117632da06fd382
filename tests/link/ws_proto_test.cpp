// WebSocket bytes: handshakes, frame headers and the frame reader.
#include <gtest/gtest.h>

#include <cstring>

#include "link/ws_proto.h"

namespace {

// Builds a frame through ws_frame_header, then overwrites byte 0 with first_byte so a test can set
// FIN and opcode freely. len is passed apart from payload, so a header may announce more bytes
// than follow. A nonzero len7_override replaces the 7-bit length but keeps the mask bit, for
// malformed headers. Masked frames use the fixed key, and the payload is masked with ws_mask.
std::string frame(std::uint8_t first_byte, std::uint64_t len, const std::string& payload, bool masked = false,
                  std::uint8_t len7_override = 0) {
  // 14 bytes is the largest header: 2 fixed bytes, 8 of extended length and 4 of mask key.
  std::uint8_t hdr[14];
  std::uint8_t key[4] = {0x12, 0x34, 0x56, 0x78};
  std::size_t h = ws_frame_header(first_byte & 0x0F, len, masked ? key : nullptr, hdr);
  hdr[0] = first_byte;
  if (len7_override) hdr[1] = static_cast<std::uint8_t>((hdr[1] & 0x80) | len7_override);
  std::string out(reinterpret_cast<char*>(hdr), h);
  std::string body = payload;
  if (masked) ws_mask(body.data(), body.size(), key);
  return out + body;
}
std::string text(const std::string& p, bool fin = true, bool masked = false) {
  return frame(static_cast<std::uint8_t>((fin ? 0x80 : 0) | WS_TEXT), p.size(), p, masked);
}
std::string cont(const std::string& p, bool fin) {
  return frame(static_cast<std::uint8_t>((fin ? 0x80 : 0) | WS_CONT), p.size(), p);
}

struct Recorder : WsEvents {
  std::vector<std::string> messages, pings;
  void on_message(const char* data, std::size_t len) override {
    // The reader must hand over a buffer with a NUL right after the payload, so callers may treat
    // it as a C string.
    EXPECT_EQ(data[len], '\0');
    messages.emplace_back(data, len);
  }
  void on_ping(const char* p, std::size_t len) override { pings.emplace_back(p, len); }
};

// Feeds a byte stream in pieces of `chunk` bytes (0: all at once).
WsReader::Result feed(const std::string& bytes, Recorder& r, std::size_t chunk = 0) {
  WsReader reader;
  WsReader::Result res = WsReader::Result::more;
  std::size_t step = chunk ? chunk : bytes.size();
  for (std::size_t at = 0; at < bytes.size() && res == WsReader::Result::more; at += step) {
    std::size_t n = std::min(step, bytes.size() - at);
    std::size_t room;
    char* p = reader.space(n, &room);
    std::memcpy(p, bytes.data() + at, n);
    reader.commit(n);
    res = reader.process(r);
  }
  return res;
}

TEST(WsProto, Sha1AndAcceptKey) {
  std::uint8_t d[20];
  // Known digests check one block, the empty input and a 1000-byte input that spans several
  // blocks; ws_accept_key is checked against the RFC's example.
  sha1_block("abc", d);
  EXPECT_EQ(b64_encode(d, 20), "qZk+NkcGgWq6PiVxeFDCbJzQ2J0=");
  sha1_block("", d);
  EXPECT_EQ(b64_encode(d, 20), "2jmj7l5rSw0yVb/vlWAYkK/YBwk=");
  sha1_block(std::string(1000, 'a'), d);  // several blocks and a two-block tail
  EXPECT_EQ(b64_encode(d, 20), "KR6abGaZSUm1e6XmUDYemPw2sbo=");
  EXPECT_EQ(ws_accept_key("dGhlIHNhbXBsZSBub25jZQ=="), "s3pPLMBiTxaQ9kYGzzhZRbK+xOo=");  // the example of RFC 6455
}

TEST(WsProto, ClientRequestText) {
  EXPECT_EQ(ws_client_request("/", "127.0.0.1", 6700, "a2V5", ""),
            "GET / HTTP/1.1\r\nHost: 127.0.0.1:6700\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
            "Sec-WebSocket-Key: a2V5\r\nSec-WebSocket-Version: 13\r\n\r\n");
  EXPECT_EQ(ws_client_request("/event", "h", 1, "k", "tok"),
            "GET /event HTTP/1.1\r\nHost: h:1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
            "Sec-WebSocket-Key: k\r\nSec-WebSocket-Version: 13\r\nAuthorization: Bearer tok\r\n\r\n");
  // A 101 status with a wrong Sec-WebSocket-Accept still passes, so ws_response_ok is judged by
  // the status line alone.
  EXPECT_TRUE(ws_response_ok("HTTP/1.1 101 Switching Protocols\r\nSec-WebSocket-Accept: wrong\r\n\r\n"));
  EXPECT_FALSE(ws_response_ok("HTTP/1.1 403 Forbidden\r\n\r\n"));
}

// Malformed requests give drop: a non-GET method, a missing, blank or misplaced key, an overlong
// method or empty input. A token mismatch gives forbidden. The header names match
// case-insensitively. The token is found as an access_token query parameter at any position or as
// a Bearer header, and must match exactly: a longer value or another parameter name is refused.
TEST(WsProto, ServerRequestVerdicts) {
  const std::string key = "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n";
  using V = WsRequestVerdict;
  struct Case {
    const char* name;
    std::string head, token;
    V verdict;
  } cases[] = {
      {"plain GET", "GET / HTTP/1.1\r\nHost: x\r\n" + key + "\r\n", "", V::upgrade},
      {"lower case", "get /x HTTP/1.1\r\nsec-websocket-key: abc\r\n\r\n", "", V::upgrade},
      {"POST", "POST / HTTP/1.1\r\n" + key + "\r\n", "", V::drop},
      {"no key", "GET / HTTP/1.1\r\nHost: x\r\n\r\n", "", V::drop},
      {"empty key", "GET / HTTP/1.1\r\nSec-WebSocket-Key:   \r\n\r\n", "", V::drop},
      {"key not at line start", "GET / HTTP/1.1\r\nX-Sec-WebSocket-Key: a\r\n\r\n", "", V::drop},
      {"long method", "GETGETGETGETGETGET / HTTP/1.1\r\n" + key + "\r\n", "", V::drop},
      {"token in query", "GET /?access_token=s3cret HTTP/1.1\r\n" + key + "\r\n", "s3cret", V::upgrade},
      {"token as later parameter", "GET /ws?a=1&access_token=s3cret&b=2 HTTP/1.1\r\n" + key + "\r\n", "s3cret",
       V::upgrade},
      {"token in header", "GET / HTTP/1.1\r\n" + key + "Authorization: Bearer s3cret\r\n\r\n", "s3cret", V::upgrade},
      {"no token", "GET / HTTP/1.1\r\n" + key + "\r\n", "s3cret", V::forbidden},
      {"wrong token", "GET /?access_token=nope HTTP/1.1\r\n" + key + "Authorization: Bearer nope\r\n\r\n", "s3cret",
       V::forbidden},
      {"token only a prefix", "GET /?access_token=s3cretX HTTP/1.1\r\n" + key + "Authorization: Bearer s3cretX\r\n\r\n",
       "s3cret", V::forbidden},
      {"other parameter", "GET /?my_access_token=s3cret HTTP/1.1\r\n" + key + "\r\n", "s3cret", V::forbidden},
      {"empty", "", "", V::drop},
  };
  for (const auto& c : cases) {
    WsRequest req;
    EXPECT_EQ(ws_parse_request(c.head, c.token, &req), c.verdict) << c.name;
  }
  WsRequest req;
  // The parsed target keeps its query string, and the key is stored without the header name or
  // line end.
  ASSERT_EQ(ws_parse_request("GET /p?q HTTP/1.1\r\n" + key + "\r\n", "", &req), V::upgrade);
  EXPECT_EQ(req.method, "GET");
  EXPECT_EQ(req.target, "/p?q");
  EXPECT_EQ(req.key, "dGhlIHNhbXBsZSBub25jZQ==");
  EXPECT_EQ(ws_server_response(req.key),
            "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
            "Sec-WebSocket-Accept: s3pPLMBiTxaQ9kYGzzhZRbK+xOo=\r\n\r\n");
}

// Lengths up to 125 fit in the second byte; 126 means a 16-bit length follows and 127 a 64-bit
// one. For example, 65536 needs 10 bytes with 127 in byte 1.
TEST(WsProto, FrameHeaderLengthForms) {
  struct Case {
    std::uint64_t len;
    std::size_t size;
    std::uint8_t second;
  } cases[] = {{0, 2, 0}, {125, 2, 125}, {126, 4, 126}, {65535, 4, 126}, {65536, 10, 127}, {4194304, 10, 127}};
  for (const auto& c : cases) {
    std::uint8_t h[14];
    ASSERT_EQ(ws_frame_header(WS_TEXT, c.len, nullptr, h), c.size) << c.len;
    EXPECT_EQ(h[0], 0x81);
    EXPECT_EQ(h[1], c.second) << c.len;
    // Reads the length back big-endian from the extended bytes, or from byte 1 for the short form.
    std::uint64_t back = c.size == 2 ? h[1] : 0;
    for (std::size_t i = 2; i < c.size; ++i) back = back << 8 | h[i];
    EXPECT_EQ(back, c.len);
  }
  // With a key, the mask bit 0x80 is ORed with the length, so length 3 gives 0x83. The 4 key bytes
  // follow at offset 2, making 6 bytes in all.
  std::uint8_t key[4] = {1, 2, 3, 4}, h[14];
  ASSERT_EQ(ws_frame_header(WS_PING, 3, key, h), 6u);
  EXPECT_EQ(h[1], 0x83);
  EXPECT_EQ(std::memcmp(h + 2, key, 4), 0);
}

TEST(WsReader, DeliversMessagesWhateverTheChunking) {
  const std::string big(70000, 'b');
  // The stream holds seven frames but yields five messages. The empty text message is not
  // delivered. "partial" is a non-final text frame interrupted by a new text frame, so it is
  // dropped and "fresh" arrives.
  std::string stream = text("one") + text("masked", true, true) + text("frag", false) + cont("men", false) +
                       cont("ted", true) + text("", true) + text(big) + text("partial", false) + text("fresh");
  // Chunks of 1 and 3 bytes split headers, extended lengths and mask keys across calls, and 0
  // feeds the whole stream at once.
  for (std::size_t chunk : {0, 1, 3, 4096}) {
    Recorder r;
    EXPECT_EQ(feed(stream, r, chunk), WsReader::Result::more) << chunk;
    EXPECT_EQ(r.messages, (std::vector<std::string>{"one", "masked", "fragmented", big, "fresh"})) << chunk;
  }
}

TEST(WsReader, ControlFrames) {
  struct Case {
    const char* name;
    std::string bytes;
    WsReader::Result result;
    std::vector<std::string> pings;
  } cases[] = {
      {"ping with payload", frame(0x89, 3, "abc"), WsReader::Result::more, {"abc"}},
      {"masked ping", frame(0x89, 3, "xyz", true), WsReader::Result::more, {"xyz"}},
      {"126-byte ping", frame(0x89, 126, std::string(126, 'p')), WsReader::Result::violation, {}},
      {"fragmented ping", frame(0x09, 1, "p"), WsReader::Result::violation, {}},
      {"close", frame(0x88, 0, "") + text("after"), WsReader::Result::closed, {}},
      {"pong ignored", frame(0x8A, 2, "hi"), WsReader::Result::more, {}},
      {"opcode 3 dropped", frame(0x83, 2, "no"), WsReader::Result::more, {}},
      {"opcode 11 ignored", frame(0x8B, 0, ""), WsReader::Result::more, {}},
  };
  for (const auto& c : cases) {
    Recorder r;
    EXPECT_EQ(feed(c.bytes, r), c.result) << c.name;
    EXPECT_EQ(r.pings, c.pings) << c.name;
    EXPECT_TRUE(r.messages.empty()) << c.name;
  }
}

TEST(WsReader, SizeLimits) {
  Recorder r;
  // A message of WS_MAX_MESSAGE - 1 bytes is the largest delivered; a header, a single frame or
  // fragments reaching WS_MAX_MESSAGE or more give a violation and no message.
  std::string max(WS_MAX_MESSAGE - 1, 'm');
  EXPECT_EQ(feed(text(max), r, 65536), WsReader::Result::more);
  ASSERT_EQ(r.messages.size(), 1u);
  EXPECT_EQ(r.messages[0].size(), WS_MAX_MESSAGE - 1);

  struct Case {
    const char* name;
    std::string bytes;
  } cases[] = {
      {"frame announcing 4,194,305 bytes", frame(0x81, WS_MAX_MESSAGE + 1, "")},
      {"frame announcing 2^64-1 bytes", frame(0x81, ~0ull, "")},
      {"message of 4,194,304 bytes", text(std::string(WS_MAX_MESSAGE, 'x'))},
      {"fragments adding up past the limit",
       text(std::string(WS_MAX_MESSAGE / 2, 'x'), false) + cont(std::string(WS_MAX_MESSAGE / 2, 'y'), true)},
  };
  for (const auto& c : cases) {
    Recorder rec;
    EXPECT_EQ(feed(c.bytes, rec, 65536), WsReader::Result::violation) << c.name;
    EXPECT_TRUE(rec.messages.empty()) << c.name;
  }
}

// A connection's input buffer grows to the largest frame and gives that
// memory back once the frame is handled, and small frames after it still
// arrive.
TEST(WsReader, GivesTheMemoryOfALargeFrameBack) {
  WsReader reader;
  Recorder r;
  const std::size_t start = reader.held();
  const std::string big(WS_MAX_MESSAGE - 1, 'b');
  const std::string stream = text(big) + text("after");
  for (std::size_t at = 0; at < stream.size();) {
    std::size_t room;
    // space may offer more room than the 16384 bytes asked for, so the copy uses min(room, rest)
    // and every piece is processed at once.
    char* p = reader.space(16384, &room);
    const std::size_t n = std::min(room, stream.size() - at);
    std::memcpy(p, stream.data() + at, n);
    reader.commit(n);
    at += n;
    ASSERT_EQ(reader.process(r), WsReader::Result::more);
  }
  ASSERT_EQ(r.messages.size(), 2u);
  EXPECT_EQ(r.messages[0].size(), big.size());
  EXPECT_EQ(r.messages[1], "after");
  std::size_t room;
  // held() is compared only after another space call, so the large buffer may be released there
  // rather than inside process.
  reader.space(16384, &room);  // the next read
  EXPECT_LE(reader.held(), start) << "the 4 MiB are given back";
}

}  // namespace
