/*
 * Runs a Python HTTP server script as a child process and turns its report lines into request
 * records. The constructor passes the replies on the command line and waits for the line that
 * names the port. After that ReadUntil() is the one place that takes lines from the child. The
 * totals it keeps run from the start, so a count asked for is not a number of new events.
 */
#include "tests/support/HttpsPeer.h"

#include <charconv>
#include <stdexcept>

#include "tests/support/Base64.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/RecordLine.h"

namespace tesk::test {
namespace {

// Python starts in well under a second; the margin is for a loaded machine.
constexpr auto kDeadline = std::chrono::seconds(20);

bool SameName(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  return true;
}

}  // namespace

std::string HttpRequestRecord::Header(std::string_view name) const {
  for (const std::string& header : headers) {
    const auto colon = header.find(':');
    if (colon == std::string::npos || !SameName(std::string_view(header).substr(0, colon), name)) continue;
    std::string_view value = std::string_view(header).substr(colon + 1);
    while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
    return std::string(value);
  }
  return {};
}

HttpsPeer::HttpsPeer(Options options) {
  std::vector<std::string> argv = PythonScriptArgv("tests/support/https_peer.py");
  if (!options.cert.empty()) argv.insert(argv.end(), {"--cert", options.cert, "--key", options.key});
  if (options.port != 0) argv.insert(argv.end(), {"--port", std::to_string(options.port)});
  argv.push_back("--");
  for (const std::string& reply : options.replies) {
    const auto colon = reply.find(':');
    // Only the text after the first colon is encoded, so "403:a:b" becomes "403:" and the Base64
    // of "a:b". A reply without a colon goes as it is.
    argv.push_back(colon == std::string::npos ? reply : reply.substr(0, colon) + ":" + Base64(reply.substr(colon + 1)));
  }
  process_ = std::make_unique<ChildProcess>(argv, std::vector<std::string>{});
  std::string line;
  if (!process_->ReadStdoutLine(line, std::chrono::steady_clock::now() + kDeadline) || !line.starts_with("PORT "))
    throw std::runtime_error("tests/support/https_peer.py did not start: " + line);
  unsigned port = 0;
  // 5 skips "PORT ", so "PORT 8080" gives 8080.
  std::from_chars(line.data() + 5, line.data() + line.size(), port);
  port_ = static_cast<std::uint16_t>(port);
}

HttpsPeer::~HttpsPeer() = default;

void HttpsPeer::ReadUntil(std::size_t requests, std::size_t failures, std::chrono::steady_clock::time_point deadline) {
  std::string line;
  // Both totals must be reached; a caller passes 0 for the one it does not wait for. Lines of
  // either kind are still recorded, so waiting for one loses none of the other. EOF or the
  // deadline ends the loop without an error.
  while ((requests_.size() < requests || handshakeFailures_ < failures) && process_->ReadStdoutLine(line, deadline)) {
    const RecordLine record = ParseRecordLine(line);
    if (record.tag == "HANDSHAKE_FAILED") {
      ++handshakeFailures_;
    } else if (record.tag == "REQUEST") {
      requests_.push_back({record.Get("method"), record.Get("path"), record.All("header"), record.Get("body")});
    }
  }
}

std::vector<HttpRequestRecord> HttpsPeer::WaitForRequests(std::size_t count) {
  ReadUntil(count, 0, std::chrono::steady_clock::now() + kDeadline);
  return requests_;
}

std::size_t HttpsPeer::WaitForHandshakeFailures(std::size_t count) {
  ReadUntil(0, count, std::chrono::steady_clock::now() + kDeadline);
  return handshakeFailures_;
}

std::vector<HttpRequestRecord> HttpsPeer::Requests() {
  // The count is out of reach and the deadline is now, so lines already available are taken and
  // the first read that finds nothing ends the loop.
  ReadUntil(SIZE_MAX, 0, std::chrono::steady_clock::now());
  return requests_;
}

}  // namespace tesk::test
