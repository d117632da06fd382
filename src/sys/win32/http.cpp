// HTTP through WinINet.
#include <windows.h>
#include <wininet.h>

#include "sys/http.h"
#include "wide.h"

namespace {

// An internet handle that closes itself.
class Inet {
 public:
  // Takes ownership of a WinINet handle; a null handle is allowed and is never closed, so callers
  // test get() right after construction.
  explicit Inet(HINTERNET h) : h_(h) {}
  ~Inet() {
    if (h_) InternetCloseHandle(h_);
  }
  // Copying is deleted so each handle is closed exactly once, by the one Inet that wraps it.
  Inet(const Inet&) = delete;
  Inet& operator=(const Inet&) = delete;
  HINTERNET get() const { return h_; }

 private:
  HINTERNET h_;
};

// Size of the stack buffer that each read loop fills per InternetReadFile call.
constexpr DWORD kChunk = 8192;

// One value serves the connect, send and receive timeouts; callers apply it to the session,
// connection and request handles in turn.
void set_timeouts(HINTERNET h, int ms) {
  DWORD timeout = static_cast<DWORD>(ms);
  InternetSetOptionW(h, INTERNET_OPTION_CONNECT_TIMEOUT, &timeout, sizeof timeout);
  InternetSetOptionW(h, INTERNET_OPTION_SEND_TIMEOUT, &timeout, sizeof timeout);
  InternetSetOptionW(h, INTERNET_OPTION_RECEIVE_TIMEOUT, &timeout, sizeof timeout);
}

// Reads the whole response into `body`, at most `max` bytes; `ended` tells
// whether it arrived to its end.
SysHttpStatus read_all(HINTERNET h, std::size_t max, bool whole, std::string& body, bool* ended = nullptr) {
  char chunk[kChunk];
  for (;;) {
    DWORD got = 0;
    if (!InternetReadFile(h, chunk, kChunk, &got)) {
      // A download keeps what arrived; a POST's answer counts only whole.
      if (whole) body.clear();
      return whole ? SysHttpStatus::failed : SysHttpStatus::ok;
    }
    // A zero-byte read is WinINet's end of data, and this is the only path that sets `ended`; a
    // read error with `whole` false returns ok with `ended` still false.
    if (got == 0) {
      if (ended) *ended = true;
      return SysHttpStatus::ok;
    }
    // The limit is checked before appending: with max 10000 and 8000 bytes held, a 4096-byte chunk
    // gives too_large and an empty body, never a partial one.
    if (body.size() + got > max) {
      body.clear();
      return SysHttpStatus::too_large;
    }
    body.append(chunk, got);
  }
}

// Every request bypasses the cache for reads and writes and never shows a dialog; redirects are
// followed unless the request turns them off.
DWORD get_flags(const SysHttpRequest& req) {
  DWORD flags = INTERNET_FLAG_RELOAD | INTERNET_FLAG_NO_CACHE_WRITE | INTERNET_FLAG_NO_UI;
  if (!req.followRedirects) flags |= INTERNET_FLAG_NO_AUTO_REDIRECT;
  return flags;
}

// Returns 0 when no status code can be read from the handle.
int status_of(HINTERNET request) {
  DWORD code = 0, size = sizeof code;
  return HttpQueryInfoW(request, HTTP_QUERY_STATUS_CODE | HTTP_QUERY_FLAG_NUMBER, &code, &size, nullptr)
             ? static_cast<int>(code)
             : 0;
}

// The session POSTs share: WinINet keeps its connections for reuse.
HINTERNET post_session(std::string_view agent) {
  // A function-local static: opened once, on the first POST, with that call's agent, and kept for
  // the rest of the process; GET and file downloads open a fresh session per call instead.
  static HINTERNET session = InternetOpenW(sys_widen(agent).c_str(), INTERNET_OPEN_TYPE_PRECONFIG, nullptr, nullptr, 0);
  return session;
}

}  // namespace

SysHttpStatus sys_http_get(const SysHttpRequest& req, std::string& body, SysHttpReply* reply) {
  // The outputs are reset first, so every early failure leaves an empty body and a default reply.
  body.clear();
  if (reply) *reply = SysHttpReply{};
  Inet net(InternetOpenW(sys_widen(req.agent).c_str(), INTERNET_OPEN_TYPE_PRECONFIG, nullptr, nullptr, 0));
  if (!net.get()) return SysHttpStatus::failed;
  set_timeouts(net.get(), req.timeoutMs);
  Inet url(InternetOpenUrlW(net.get(), sys_widen(req.url).c_str(), nullptr, 0, get_flags(req), 0));
  if (!url.get()) return SysHttpStatus::failed;
  bool ended = false;
  // A maxBytes of 0 means no limit: casting -1 gives the largest size_t.
  const SysHttpStatus status =
      read_all(url.get(), req.maxBytes ? req.maxBytes : static_cast<std::size_t>(-1), false, body, &ended);
  if (reply) {
    reply->code = status_of(url.get());
    // WinINet ends a body cut short like a whole one: compare it with the
    // length the server announced.
    DWORD announced = 0, size = sizeof announced;
    const bool known =
        HttpQueryInfoW(url.get(), HTTP_QUERY_CONTENT_LENGTH | HTTP_QUERY_FLAG_NUMBER, &announced, &size, nullptr);
    // Without an announced length, reaching end of data counts as whole; e.g. announced 5000 with
    // 3200 bytes read gives whole false even though status is ok.
    reply->whole = ended && (!known || body.size() >= announced);
  }
  return status;
}

SysHttpStatus sys_http_post(const SysHttpRequest& req, std::string& body, SysHttpReply* reply) {
  body.clear();
  if (reply) *reply = SysHttpReply{};
  const HINTERNET session = post_session(req.agent);
  if (!session) return SysHttpStatus::failed;
  std::wstring url = sys_widen(req.url);
  // Host and path are cracked into fixed buffers whose lengths are given in characters.
  wchar_t host[256] = {}, path[2048] = {};
  URL_COMPONENTSW parts{};
  parts.dwStructSize = sizeof parts;
  parts.lpszHostName = host;
  parts.dwHostNameLength = 256;
  parts.lpszUrlPath = path;
  parts.dwUrlPathLength = 2048;
  if (!InternetCrackUrlW(url.c_str(), 0, 0, &parts)) return SysHttpStatus::failed;
  Inet connection(InternetConnectW(session, host, parts.nPort, nullptr, nullptr, INTERNET_SERVICE_HTTP, 0, 0));
  if (!connection.get()) return SysHttpStatus::failed;
  set_timeouts(connection.get(), req.timeoutMs);
  // Keep-connection lets the shared session reuse this connection for the next POST; an https URL
  // adds the secure flag.
  DWORD flags = get_flags(req) | INTERNET_FLAG_KEEP_CONNECTION;
  if (parts.nScheme == INTERNET_SCHEME_HTTPS) flags |= INTERNET_FLAG_SECURE;
  const wchar_t* accept[] = {L"application/json", nullptr};
  // An empty path is sent as "/".
  Inet request(HttpOpenRequestW(connection.get(), L"POST", path[0] ? path : L"/", nullptr, nullptr, accept, flags, 0));
  if (!request.get()) return SysHttpStatus::failed;
  set_timeouts(request.get(), req.timeoutMs);
  const std::wstring headers = sys_widen(req.headers);
  // Copied into a mutable string because HttpSendRequestW takes a non-const pointer to the
  // optional data.
  std::string payload(req.body);
  // The header length is given in characters; empty headers or an empty body are passed as null.
  if (!HttpSendRequestW(request.get(), headers.empty() ? nullptr : headers.c_str(), static_cast<DWORD>(headers.size()),
                        payload.empty() ? nullptr : payload.data(), static_cast<DWORD>(payload.size())))
    return SysHttpStatus::failed;
  const SysHttpStatus status =
      read_all(request.get(), req.maxBytes ? req.maxBytes : static_cast<std::size_t>(-1), true, body);
  if (reply) {
    reply->code = status_of(request.get());
    // A POST reply is whole only when read_all returned ok, since any read error or overflow
    // clears the body.
    reply->whole = status == SysHttpStatus::ok;
  }
  return status;
}

SysHttpStatus sys_http_get_file(const SysHttpRequest& req, const std::string& path, SysHttpReply* reply) {
  if (reply) *reply = SysHttpReply{};
  const std::wstring wpath = sys_widen(path);
  // Starts as failed and becomes ok only when end of data is reached, so every other way out of
  // the loop leaves failed or too_large.
  SysHttpStatus status = SysHttpStatus::failed;
  {
    // The WinINet handles live only in this scope, so they are closed before the file is deleted
    // below.
    Inet net(InternetOpenW(sys_widen(req.agent).c_str(), INTERNET_OPEN_TYPE_PRECONFIG, nullptr, nullptr, 0));
    // Failures before CreateFileW return without touching any file already at `path`.
    if (!net.get()) return status;
    set_timeouts(net.get(), req.timeoutMs);
    Inet url(InternetOpenUrlW(net.get(), sys_widen(req.url).c_str(), nullptr, 0, get_flags(req), 0));
    if (!url.get()) return status;
    if (reply) reply->code = status_of(url.get());
    const HANDLE file =
        CreateFileW(wpath.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return status;
    const std::size_t max = req.maxBytes ? req.maxBytes : static_cast<std::size_t>(-1);
    std::size_t total = 0;
    char chunk[kChunk];
    for (;;) {
      DWORD got = 0;
      if (!InternetReadFile(url.get(), chunk, kChunk, &got)) break;
      if (got == 0) {
        status = SysHttpStatus::ok;
        break;
      }
      // Overflow is checked before writing, so the file never grows past max bytes.
      if (total + got > max) {
        status = SysHttpStatus::too_large;
        break;
      }
      DWORD wrote = 0;
      // A short write counts as a failure and leaves status failed.
      if (!WriteFile(file, chunk, got, &wrote, nullptr) || wrote != got) break;
      total += got;
    }
    // WinINet ends a body cut short like a whole one: compare it with the
    // length the server announced.
    DWORD announced = 0, size = sizeof announced;
    if (status == SysHttpStatus::ok &&
        HttpQueryInfoW(url.get(), HTTP_QUERY_CONTENT_LENGTH | HTTP_QUERY_FLAG_NUMBER, &announced, &size, nullptr) &&
        total < announced)
      status = SysHttpStatus::failed;
    if (reply) reply->whole = status == SysHttpStatus::ok;
    // A failed close can lose written data, so it turns an ok download into failed.
    if (!CloseHandle(file) && status == SysHttpStatus::ok) status = SysHttpStatus::failed;
  }
  // Every result other than ok deletes the file, so callers never keep a partial download.
  if (status != SysHttpStatus::ok) DeleteFileW(wpath.c_str());
  return status;
}
