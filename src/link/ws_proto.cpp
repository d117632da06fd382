/*
 * Builds and checks WebSocket opening handshakes and encodes and decodes frames held in memory. A
 * server passes a request head to ws_parse_request and answers with ws_server_response, whose
 * accept value comes from sha1_block and b64_encode. A client sends ws_client_request and tests
 * the reply with ws_response_ok. An outgoing frame is a ws_frame_header followed by its payload,
 * which ws_mask XORs when a key is given. Incoming bytes go through WsReader: the caller writes
 * into space(), reports them with commit(), then calls process(), which unmasks each complete
 * frame in place and hands it to WsEvents.
 */
#include "link/ws_proto.h"

#include <cstring>

#include "foundation/util.h"

namespace {

inline std::uint32_t rol(std::uint32_t v, int n) { return v << n | v >> (32 - n); }

// Hashes one 64-byte block into the running state h. The block is read as sixteen big-endian words
// and expanded to eighty, then run through four rounds of twenty steps, and the result is added
// into h.
void sha1_chunk(std::uint32_t h[5], const std::uint8_t* p) {
  std::uint32_t w[80];
  for (int i = 0; i < 16; ++i)
    w[i] = std::uint32_t(p[4 * i]) << 24 | p[4 * i + 1] << 16 | p[4 * i + 2] << 8 | p[4 * i + 3];
  for (int i = 16; i < 80; ++i) w[i] = rol(w[i - 3] ^ w[i - 8] ^ w[i - 14] ^ w[i - 16], 1);
  std::uint32_t a = h[0], b = h[1], c = h[2], d = h[3], e = h[4];
  for (int i = 0; i < 80; ++i) {
    std::uint32_t f, k;
    if (i < 20) {
      f = (b & c) | (~b & d);
      k = 0x5A827999;
    } else if (i < 40) {
      f = b ^ c ^ d;
      k = 0x6ED9EBA1;
    } else if (i < 60) {
      f = (b & c) | (b & d) | (c & d);
      k = 0x8F1BBCDC;
    } else {
      f = b ^ c ^ d;
      k = 0xCA62C1D6;
    }
    std::uint32_t t = rol(a, 5) + f + e + k + w[i];
    e = d;
    d = c;
    c = rol(b, 30);
    b = a;
    a = t;
  }
  h[0] += a;
  h[1] += b;
  h[2] += c;
  h[3] += d;
  h[4] += e;
}

// The end of a line starting at `at`, CR LF or LF.
std::string_view line_at(std::string_view head, std::size_t at) {
  std::string_view rest = head.substr(at);
  // The view stops before the LF, so a CR stays at its end; the request parser stops its tokens at
  // '\r' for that reason.
  return rest.substr(0, rest.find('\n'));
}

// Whether `text` holds `prefix + token` ending where the value ends (at one
// of `ends` or the end of the text).
bool has_value(std::string_view text, std::string_view prefix, std::string_view token, std::string_view ends) {
  std::string needle = std::string(prefix) + std::string(token);
  // Each search resumes one past the last hit, so an earlier hit with a longer value does not hide
  // a later exact one.
  for (std::size_t at = text.find(needle); at != std::string_view::npos; at = text.find(needle, at + 1)) {
    std::size_t after = at + needle.size();
    if (after == text.size() || ends.find(text[after]) != std::string_view::npos) return true;
  }
  return false;
}

bool query_has_token(std::string_view target, std::string_view token) {
  std::size_t q = target.find('?');
  if (q == std::string_view::npos) return false;
  std::string_view query = target.substr(q);  // keeps the '?' so that every parameter follows '?' or '&'
  return has_value(query, "?access_token=", token, "&#") || has_value(query, "&access_token=", token, "&#");
}

}  // namespace

void sha1_block(std::string_view data, std::uint8_t digest[20]) {
  std::uint32_t h[5] = {0x67452301, 0xEFCDAB89, 0x98BADCFE, 0x10325476, 0xC3D2E1F0};
  const auto* p = reinterpret_cast<const std::uint8_t*>(data.data());
  std::size_t n = data.size();
  // full is n rounded down to whole blocks, which are hashed straight from the input; only the
  // remainder is copied into tail and padded.
  std::size_t full = n / 64 * 64;
  for (std::size_t i = 0; i < full; i += 64) sha1_chunk(h, p + i);
  std::uint8_t tail[128] = {};
  std::size_t rest = n - full;
  std::memcpy(tail, p + full, rest);
  tail[rest] = 0x80;
  // The 0x80 byte and an 8-byte bit length must follow the remainder. With 55 leftover bytes, 55 +
  // 1 + 8 = 64, so one block is enough. With 56 leftover bytes the total is 65, which spills into
  // a second block of 128 bytes.
  std::size_t tail_len = rest + 1 + 8 <= 64 ? 64 : 128;
  std::uint64_t bits = static_cast<std::uint64_t>(n) * 8;
  // The bit length is written big-endian into the last eight bytes of the padded tail; the zeroed
  // bytes between stay as padding.
  for (int i = 0; i < 8; ++i) tail[tail_len - 1 - i] = static_cast<std::uint8_t>(bits >> (8 * i));
  for (std::size_t i = 0; i < tail_len; i += 64) sha1_chunk(h, tail + i);
  for (int i = 0; i < 5; ++i) {
    digest[4 * i] = static_cast<std::uint8_t>(h[i] >> 24);
    digest[4 * i + 1] = static_cast<std::uint8_t>(h[i] >> 16);
    digest[4 * i + 2] = static_cast<std::uint8_t>(h[i] >> 8);
    digest[4 * i + 3] = static_cast<std::uint8_t>(h[i]);
  }
}

std::string b64_encode(const void* data, std::size_t len) {
  // A failed encoding comes back as an empty string, not an error.
  return hx_base64_encode(std::string_view(static_cast<const char*>(data), len)).value_or("");
}

std::string ws_accept_key(std::string_view key) {
  std::uint8_t digest[20];
  sha1_block(std::string(key) + WS_GUID, digest);
  return b64_encode(digest, sizeof digest);
}

std::string ws_client_request(std::string_view path, std::string_view host, int port, std::string_view key,
                              std::string_view token) {
  std::string out;
  out.reserve(256);
  out += "GET ";
  out += path;
  out += " HTTP/1.1\r\nHost: ";
  out += host;
  // The port is always written into Host.
  out += ":" + std::to_string(port);
  out += "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Key: ";
  out += key;
  out += "\r\nSec-WebSocket-Version: 13\r\n";
  if (!token.empty()) {
    out += "Authorization: Bearer ";
    out += token;
    out += "\r\n";
  }
  out += "\r\n";
  return out;
}

bool ws_response_ok(std::string_view head) { return head.find(" 101 ") != std::string_view::npos; }

WsRequestVerdict ws_parse_request(std::string_view head, std::string_view token, WsRequest* out) {
  WsRequest req;
  // Request line: method and target, separated by white space.
  std::string_view line = line_at(head, 0);
  std::size_t m0 = line.find_first_not_of(" \t");
  // A blank request line is dropped without a reply.
  if (m0 == std::string_view::npos) return WsRequestVerdict::drop;
  std::size_t m1 = line.find_first_of(" \t\r", m0);
  std::string_view method = line.substr(m0, m1 == std::string_view::npos ? std::string_view::npos : m1 - m0);
  // The method is compared without case, so "get" also passes. Anything other than GET, or longer
  // than WS_METHOD_MAX, is dropped.
  if (method.size() > WS_METHOD_MAX || hx_icmp(method, "GET") != 0) return WsRequestVerdict::drop;
  req.method = method;
  if (m1 != std::string_view::npos) {
    std::size_t t0 = line.find_first_not_of(" \t", m1);
    if (t0 != std::string_view::npos) {
      std::size_t t1 = line.find_first_of(" \t\r", t0);
      std::string_view target = line.substr(t0, t1 == std::string_view::npos ? std::string_view::npos : t1 - t0);
      // A target longer than WS_TARGET_MAX is cut, not refused; a request line without a target
      // leaves it empty.
      req.target = target.substr(0, WS_TARGET_MAX);
    }
  }
  // Sec-WebSocket-Key at the start of a line.
  constexpr std::string_view kKey = "Sec-WebSocket-Key:";
  bool have_key = false;
  for (std::size_t at = 0; at < head.size();) {
    std::size_t nl = head.find('\n', at);
    std::size_t next = nl == std::string_view::npos ? head.size() : nl + 1;
    std::string_view l = head.substr(at, next - at);
    // at > 0 skips the request line. The header name is matched without case, and only the first
    // matching line is used, even when its value is empty.
    if (at > 0 && l.size() >= kKey.size() && hx_icmp(l.substr(0, kKey.size()), kKey) == 0) {
      std::string_view v = l.substr(kKey.size());
      while (!v.empty() && v[0] == ' ') v.remove_prefix(1);
      // Cuts the value at CR LF, or at a bare LF when the line has no CR.
      v = v.substr(0, v.find("\r\n"));
      if (!v.empty() && v.back() == '\n') v.remove_suffix(1);
      req.key = v.substr(0, WS_KEY_MAX);
      have_key = !req.key.empty();
      break;
    }
    at = next;
  }
  if (!have_key) return WsRequestVerdict::drop;
  // out is filled before the token is checked, so a forbidden request still reports its method,
  // target and key.
  if (out) *out = req;
  if (token.empty()) return WsRequestVerdict::upgrade;
  // Either place is enough. A target "/ws?x=1&access_token=abc" matches the token "abc", but
  // "access_token=abcd" does not, because the value must end at '&', '#' or the end. The header
  // must start a line, with its name in exactly this case.
  if (query_has_token(req.target, token) || has_value(head, "\nAuthorization: Bearer ", token, "\r\n")) {
    return WsRequestVerdict::upgrade;
  }
  return WsRequestVerdict::forbidden;
}

std::string ws_server_response(std::string_view key) {
  return "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Accept: " +
         ws_accept_key(key) + "\r\n\r\n";
}

std::size_t ws_frame_header(std::uint8_t opcode, std::uint64_t len, const std::uint8_t* mask, std::uint8_t out[14]) {
  std::size_t n = 0;
  // FIN is always set, and only the low four bits of opcode are kept.
  out[n++] = static_cast<std::uint8_t>(0x80 | (opcode & 0x0F));
  const std::uint8_t mask_bit = mask ? 0x80 : 0;
  if (len <= 125) {
    out[n++] = static_cast<std::uint8_t>(mask_bit | len);
  } else if (len <= 0xFFFF) {
    // A length of 300 gives 126, then 0x01 0x2C: four bytes in all, or eight with a mask key.
    out[n++] = mask_bit | 126;
    out[n++] = static_cast<std::uint8_t>(len >> 8);
    out[n++] = static_cast<std::uint8_t>(len);
  } else {
    out[n++] = mask_bit | 127;
    for (int i = 7; i >= 0; --i) out[n++] = static_cast<std::uint8_t>(len >> (8 * i));
  }
  if (mask) {
    std::memcpy(out + n, mask, 4);
    n += 4;
  }
  return n;
}

void ws_mask(char* data, std::size_t len, const std::uint8_t key[4]) {
  std::uint32_t k32;
  std::memcpy(&k32, key, 4);
  // Both halves hold the key bytes in memory order, so each byte of an 8-byte word is XORed with
  // key[j % 4] whatever the byte order.
  const std::uint64_t k64 = static_cast<std::uint64_t>(k32) << 32 | k32;
  std::size_t i = 0;
  for (; i + 8 <= len; i += 8) {
    std::uint64_t w;
    std::memcpy(&w, data + i, 8);
    w ^= k64;
    std::memcpy(data + i, &w, 8);
  }
  // After the word loop i is a multiple of 8, so key[i & 3] carries on at the right key position.
  for (; i < len; ++i) data[i] = static_cast<char>(data[i] ^ key[i & 3]);
}

namespace {
constexpr std::size_t kReaderStart = 16384 + 1;  // what a reader starts with (and goes back to)
constexpr std::size_t kReaderKeep = 65536 + 1;   // an empty input buffer larger than this is given back
}  // namespace

// 16,385 bytes: 16,384 usable, plus the spare byte that process() needs.
WsReader::WsReader() : in_(kReaderStart) {}

char* WsReader::space(std::size_t min, std::size_t* room) {
  if (begin_ == end_) {
    begin_ = end_ = 0;
    // Once drained, a buffer grown past kReaderKeep is swapped for a fresh one of kReaderStart
    // bytes, unless the requested room itself needs more.
    if (in_.capacity() > kReaderKeep && min + 1 <= kReaderStart) std::vector<char>(kReaderStart).swap(in_);
  }
  // One byte past the data always stays free: process() terminates a message
  // in place there.
  if (in_.size() - end_ < min + 1) {
    // The unread bytes are moved to the front before the buffer is grown.
    if (begin_ > 0) {
      std::memmove(in_.data(), in_.data() + begin_, end_ - begin_);
      end_ -= begin_;
      begin_ = 0;
    }
    // Grows to exactly what the request needs, the spare byte included.
    if (in_.size() - end_ < min + 1) in_.resize(end_ + min + 1);
  }
  *room = in_.size() - end_ - 1;
  return in_.data() + end_;
}

void WsReader::commit(std::size_t n) { end_ += n; }

WsReader::Result WsReader::process(WsEvents& events) {
  for (;;) {
    const std::size_t avail = end_ - begin_;
    if (avail < 2) return Result::more;
    auto* p = reinterpret_cast<std::uint8_t*>(in_.data() + begin_);
    const bool fin = p[0] & 0x80;
    const std::uint8_t op = p[0] & 0x0F;
    const bool masked = p[1] & 0x80;
    const std::uint8_t len7 = p[1] & 0x7F;
    // The header size follows from the second byte: len7 126 with the mask bit gives 2 + 2 + 4 = 8
    // bytes.
    std::size_t hdr = 2 + (len7 == 126 ? 2 : len7 == 127 ? 8 : 0) + (masked ? 4 : 0);
    if (avail < hdr) return Result::more;
    std::uint64_t len = len7;
    if (len7 == 126) {
      len = std::uint64_t(p[2]) << 8 | p[3];
    } else if (len7 == 127) {
      len = 0;
      for (int i = 0; i < 8; ++i) len = len << 8 | p[2 + i];
      // Checked before any arithmetic with it: a length near 2^64 must not wrap.
      if (len > WS_MAX_MESSAGE) return Result::violation;
    }
    // Control frames must not be fragmented and carry at most 125 bytes.
    if ((op & 0x08) && (!fin || len > WS_MAX_CONTROL)) return Result::violation;
    const std::size_t total = hdr + static_cast<std::size_t>(len);
    // A partial frame consumes nothing; the buffer is grown to hold the whole frame, so later
    // reads can complete it.
    if (avail < total) {
      std::size_t room;
      space(total - avail, &room);  // make room for the whole frame
      return Result::more;
    }
    p = reinterpret_cast<std::uint8_t*>(in_.data() + begin_);
    char* payload = in_.data() + begin_ + hdr;
    // Unmasks in place, using the four key bytes just before the payload.
    if (masked) ws_mask(payload, static_cast<std::size_t>(len), p + hdr - 4);
    // The frame is consumed before any callback runs, so every return below leaves begin_ at the
    // next frame.
    begin_ += total;
    const std::size_t n = static_cast<std::size_t>(len);

    if (op <= WS_BINARY) {
      if (op != WS_CONT) {
        msg_.clear();  // a new message discards a partial one
        msgOp_ = op;
      }
      // The +1 keeps room for the terminating NUL, so a message holds at most WS_MAX_MESSAGE - 1
      // bytes.
      if (msg_.size() + n + 1 > WS_MAX_MESSAGE) return Result::violation;
      if (fin && msg_.empty()) {
        if (n == 0) continue;  // a message without a byte is not delivered
        // The common case, one whole frame: deliver it in place, terminated
        // by the spare byte after it.
        char saved = payload[n];
        // payload[n] lies inside the buffer because space() always leaves one byte past end_.
        payload[n] = '\0';
        events.on_message(payload, n);
        payload[n] = saved;
        continue;
      }
      msg_.append(payload, n);
      if (fin) {
        if (!msg_.empty()) events.on_message(msg_.c_str(), msg_.size());
        msg_.clear();
        // A reassembly buffer grown past 64 KiB is given back once its message is delivered.
        if (msg_.capacity() > 65536) msg_.shrink_to_fit();
      }
    } else if (op == WS_CLOSE) {
      // Bytes after the close frame stay unread.
      return Result::closed;
    } else if (op == WS_PING) {
      // The payload handed on is already unmasked and holds at most WS_MAX_CONTROL bytes.
      events.on_ping(payload, n);
    } else if (op == WS_PONG) {
      events.on_pong();
    }
    // Opcodes 3..7 are dropped; 11..15 are ignored.
  }
}
