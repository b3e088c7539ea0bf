#include "push/PushSender.h"

#include <pthread.h>
#include <signal.h>

#include <cstdlib>
#include <memory>
#include <string_view>

#include "push/CurlLibrary.h"
#include "push/PushExceptions.h"

namespace tesk {
namespace {

// Enough of a refusal's text for the status line; the rest is not read into memory.
constexpr std::size_t kMaxReplyText = 300;

// A server that closes while the request is being written must not end the program: SIGPIPE
// is blocked for this thread during the transfer, and one raised meanwhile is taken off again.
class TNoBrokenPipeSignal {
 public:
  TNoBrokenPipeSignal() {
    sigemptyset(&pipe_);
    sigaddset(&pipe_, SIGPIPE);
    sigset_t pending;
    sigpending(&pending);
    wasPending_ = sigismember(&pending, SIGPIPE) == 1;
    pthread_sigmask(SIG_BLOCK, &pipe_, &previous_);
  }
  ~TNoBrokenPipeSignal() {
    sigset_t pending;
    sigpending(&pending);
    if (!wasPending_ && sigismember(&pending, SIGPIPE) == 1) {
      const timespec now{};
      sigtimedwait(&pipe_, nullptr, &now);
    }
    pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
  }
  TNoBrokenPipeSignal(const TNoBrokenPipeSignal&) = delete;
  TNoBrokenPipeSignal& operator=(const TNoBrokenPipeSignal&) = delete;

 private:
  sigset_t pipe_{};
  sigset_t previous_{};
  bool wasPending_ = false;
};

std::size_t CollectReply(char* data, std::size_t size, std::size_t count, void* context) {
  auto& reply = *static_cast<std::string*>(context);
  const std::size_t bytes = size * count;
  if (reply.size() < kMaxReplyText) reply.append(data, std::min(bytes, kMaxReplyText - reply.size()));
  return bytes;
}

// The status code of each status line as it arrives (RFC 9110, 15; "HTTP/1.1 200 OK",
// "HTTP/2 200"), the last one kept: a 1xx goes before the final answer.
std::size_t RecordStatus(char* data, std::size_t size, std::size_t count, void* context) {
  const std::size_t bytes = size * count;
  const std::string_view line(data, bytes);
  const auto blank = line.find(' ');
  if (!line.starts_with("HTTP/") || blank == std::string_view::npos) return bytes;
  const std::string_view code = line.substr(blank + 1, 3);
  const std::string_view after = line.substr(blank + 1 + code.size());
  bool valid = code.size() == 3 && (after.empty() || after.front() == ' ' || after.front() == '\r');
  long status = 0;
  for (char c : code) {
    valid = valid && c >= '0' && c <= '9';
    status = status * 10 + (c - '0');
  }
  if (valid) *static_cast<long*>(context) = status;
  return bytes;
}

// The server's text on one line, control characters as blanks, trimmed.
std::string OneLine(const std::string& text) {
  std::string line;
  for (char c : text) {
    const bool control = static_cast<unsigned char>(c) < 0x20 || c == 0x7F;
    if (control && (line.empty() || line.back() == ' ')) continue;
    line += control ? ' ' : c;
  }
  while (!line.empty() && line.back() == ' ') line.pop_back();
  return line;
}

struct TCurlHandle {
  const TCurlLibrary& lib;
  CURL* handle;
  curl_slist* headers = nullptr;
  ~TCurlHandle() {
    if (headers != nullptr) lib.curl_slist_free_all(headers);
    if (handle != nullptr) lib.curl_easy_cleanup(handle);
  }
};

}  // namespace

TPushResult SendPush(const THttpRequest& request, const TPushOptions& options) {
  TPushResult result;
  std::string problem;
  const TCurlLibrary* lib = CurlLibrary(&problem);
  if (lib == nullptr) {
    result.Reply = problem;
    return result;
  }
  TCurlHandle curl{*lib, lib->curl_easy_init()};
  if (curl.handle == nullptr) {
    result.Reply = "the HTTP library cannot start a request";
    return result;
  }
  for (const std::string& header : request.Headers) curl.headers = lib->curl_slist_append(curl.headers, header.c_str());
  // The body goes at once; a server that wants to refuse it reads it first (no 100-continue).
  curl.headers = lib->curl_slist_append(curl.headers, "Expect:");
  std::string reply;
  long statusLine = 0;
  char error[CURL_ERROR_SIZE] = "";
  CURL* h = curl.handle;
  lib->curl_easy_setopt(h, CURLOPT_URL, request.Url.c_str());
  lib->curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  lib->curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
  lib->curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  lib->curl_easy_setopt(h, CURLOPT_POST, 1L);
  lib->curl_easy_setopt(h, CURLOPT_POSTFIELDS, request.Body.data());
  lib->curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.Body.size()));
  lib->curl_easy_setopt(h, CURLOPT_HTTPHEADER, curl.headers);
  lib->curl_easy_setopt(h, CURLOPT_USERAGENT, "tesk-sysmsg");
  lib->curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &CollectReply);
  lib->curl_easy_setopt(h, CURLOPT_WRITEDATA, &reply);
  lib->curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &RecordStatus);
  lib->curl_easy_setopt(h, CURLOPT_HEADERDATA, &statusLine);
  // A proxy's answer to CONNECT is no answer to the push.
  lib->curl_easy_setopt(h, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  lib->curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error);
  if (options.TimeoutMs > 0) {
    lib->curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(options.TimeoutMs));
    lib->curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(options.TimeoutMs));
  }
  // The trust store as OpenSSL itself takes it, so that the mail and the pushes trust the same.
  if (const char* file = std::getenv("SSL_CERT_FILE"); file != nullptr && *file != '\0')
    lib->curl_easy_setopt(h, CURLOPT_CAINFO, file);
  if (const char* dir = std::getenv("SSL_CERT_DIR"); dir != nullptr && *dir != '\0')
    lib->curl_easy_setopt(h, CURLOPT_CAPATH, dir);
  lib->curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, options.Verify ? 1L : 0L);
  lib->curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, options.Verify ? 2L : 0L);

  CURLcode code = CURLE_OK;
  {
    const TNoBrokenPipeSignal guard;
    code = lib->curl_easy_perform(h);
  }
  // The status line is the answer: once a 2xx is in, the push is the server's, whatever
  // becomes of the body after it (one that does not end within the time-out, a reset).
  const bool sentAnyway = code != CURLE_OK && statusLine / 100 == 2;
  if (code != CURLE_OK && !sentAnyway) {
    result.Reply = OneLine(*error != '\0' ? error : lib->curl_easy_strerror(code));
    return result;
  }
  const bool https = request.Url.starts_with("https:");
  result.CertificateNotVerified = https && !options.Verify;
  if (sentAnyway) {
    result.Status = statusLine;
    return result;
  }
  long status = 0;
  lib->curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
  result.Status = status;
  if (result.Succeeded()) return result;
  result.Reply = "HTTP " + std::to_string(status);
  if (status >= 300 && status < 400) {
    result.Reply += std::string(" (") + kPushRedirectRefused + ")";
  } else if (const std::string text = OneLine(reply); !text.empty()) {
    result.Reply += ": " + text;
  }
  return result;
}

}  // namespace tesk
