// HTTP through libcurl. Each thread keeps its own handles, so its
// connections stay open from one request to the next.
#include <curl/curl.h>

#include <cstdio>
#include <mutex>
#include <string>

#include "sys/cpu.h"
#include "sys/http.h"

namespace {

// Where a body goes: into memory, or into an open file.
struct Sink {
  std::string* body;
  std::size_t max;
  std::FILE* file = nullptr;
  std::size_t written = 0;
  bool tooLarge = false;
  bool writeFailed = false;
};

size_t on_data(char* data, size_t size, size_t count, void* user) {
  auto* sink = static_cast<Sink*>(user);
  size_t n = size * count;
  const std::size_t had = sink->file ? sink->written : sink->body->size();
  if (had + n > sink->max) {
    sink->tooLarge = true;
    return 0;  // makes curl stop with a write error
  }
  if (sink->file) {
    if (std::fwrite(data, 1, n, sink->file) != n) {
      sink->writeFailed = true;
      return 0;
    }
    sink->written += n;
    return n;
  }
  sink->body->append(data, n);
  return n;
}

// The calling thread's handles: an easy handle reset for every request, run
// in a multi handle of its own that keeps the connections open from one
// request to the next; cleaned up when the thread ends.
class ThreadHandle {
 public:
  ~ThreadHandle() {
    if (curl_) curl_easy_cleanup(curl_);
    if (multi_) curl_multi_cleanup(multi_);
  }
  CURL* get() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
    if (!multi_) multi_ = curl_multi_init();
    if (!curl_) curl_ = curl_easy_init();
    if (curl_) curl_easy_reset(curl_);
    return multi_ ? curl_ : nullptr;
  }
  CURLM* multi() const { return multi_; }

 private:
  CURL* curl_ = nullptr;
  CURLM* multi_ = nullptr;
};
thread_local ThreadHandle t_handle;

// An answer from a backend on this machine often comes back within tens of
// microseconds of the request: looking for it that long costs less than
// being put to sleep and woken for it.
constexpr int kAnswerSpinUs = 100;

// Runs the transfer set up on `curl` to its end; its result.
CURLcode run_transfer(CURLM* multi, CURL* curl) {
  if (curl_multi_add_handle(multi, curl) != CURLM_OK) return CURLE_FAILED_INIT;
  CURLcode rc = CURLE_RECV_ERROR;
  int running = 1;
  const auto finished = [&] { return curl_multi_perform(multi, &running) != CURLM_OK || !running; };
  // Looks for the answer first (see kAnswerSpinUs), then sleeps on the
  // socket; curl shortens each sleep to its own next time-out.
  if (!sys_yield_until(finished, kAnswerSpinUs)) {
    while (curl_multi_poll(multi, nullptr, 0, 1000, nullptr) == CURLM_OK && !finished()) {
    }
  }
  int left = 0;
  while (CURLMsg* msg = curl_multi_info_read(multi, &left)) {
    if (msg->msg == CURLMSG_DONE && msg->easy_handle == curl) rc = msg->data.result;
  }
  curl_multi_remove_handle(multi, curl);
  return rc;
}

class HeaderList {
 public:
  explicit HeaderList(std::string_view lines) {
    while (!lines.empty()) {
      const std::size_t end = lines.find("\r\n");
      const std::string line(lines.substr(0, end));
      if (!line.empty()) list_ = curl_slist_append(list_, line.c_str());
      lines = end == std::string_view::npos ? std::string_view() : lines.substr(end + 2);
    }
    list_ = curl_slist_append(list_, "Expect:");  // no 100-continue round trip before the body
  }
  ~HeaderList() { curl_slist_free_all(list_); }
  HeaderList(const HeaderList&) = delete;
  HeaderList& operator=(const HeaderList&) = delete;
  curl_slist* get() const { return list_; }

 private:
  curl_slist* list_ = nullptr;
};

SysHttpStatus perform(const SysHttpRequest& req, bool post, std::string& body, SysHttpReply* reply,
                      std::FILE* file = nullptr) {
  body.clear();
  if (reply) *reply = SysHttpReply{};
  CURL* curl = t_handle.get();
  if (!curl) return SysHttpStatus::failed;
  const std::string url(req.url), agent(req.agent), payload(req.body);
  const HeaderList headers(req.headers);
  Sink sink{&body, req.maxBytes ? req.maxBytes : static_cast<std::size_t>(-1), file};
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_USERAGENT, agent.c_str());
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(req.timeoutMs));
  if (post) {
    curl_easy_setopt(curl, CURLOPT_POST, 1L);
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, payload.c_str());
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(payload.size()));
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers.get());
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(req.timeoutMs));
  } else {
    // No whole-transfer limit; a stalled transfer ends after the receive time-out.
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, static_cast<long>((req.timeoutMs + 999) / 1000));
  }
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, req.followRedirects ? 1L : 0L);
  curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 10L);
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_ACCEPT_ENCODING, "");
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, on_data);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &sink);
  const CURLcode rc = run_transfer(t_handle.multi(), curl);
  // The handle outlives this call: nothing of it may point here any more.
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, nullptr);
  if (reply) {
    long code = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &code);
    reply->code = static_cast<int>(code);
    reply->whole = rc == CURLE_OK;
  }
  if (sink.tooLarge) {
    body.clear();
    return SysHttpStatus::too_large;
  }
  if (file) return rc == CURLE_OK && !sink.writeFailed ? SysHttpStatus::ok : SysHttpStatus::failed;
  if (post && rc != CURLE_OK) {
    body.clear();
    return SysHttpStatus::failed;
  }
  // A download that broke off after some data keeps what arrived.
  return rc == CURLE_OK || !body.empty() ? SysHttpStatus::ok : SysHttpStatus::failed;
}

}  // namespace

SysHttpStatus sys_http_get(const SysHttpRequest& req, std::string& body, SysHttpReply* reply) {
  return perform(req, false, body, reply);
}

SysHttpStatus sys_http_post(const SysHttpRequest& req, std::string& body, SysHttpReply* reply) {
  return perform(req, true, body, reply);
}

SysHttpStatus sys_http_get_file(const SysHttpRequest& req, const std::string& path, SysHttpReply* reply) {
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (!file) {
    if (reply) *reply = SysHttpReply{};
    return SysHttpStatus::failed;
  }
  std::string unused;
  SysHttpStatus status = perform(req, false, unused, reply, file);
  if (std::fclose(file) != 0 && status == SysHttpStatus::ok) status = SysHttpStatus::failed;
  if (status != SysHttpStatus::ok) std::remove(path.c_str());
  return status;
}
