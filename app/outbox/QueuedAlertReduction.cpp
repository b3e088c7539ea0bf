/*
 * Makes smaller forms of an alert mail that waits in the outbox. NewestLines bounds the new
 * messages by size, and MessageIdOfFile gets the Message-ID back from a stored mail's header. The
 * two Compose functions clear the given message and fill it from the envelope and such an id;
 * ComposeReducedQueuedAlert also measures the result and drops old lines until it fits.
 */
#include "app/outbox/QueuedAlertReduction.h"

#include <fcntl.h>
#include <strings.h>
#include <unistd.h>

#include <algorithm>
#include <vector>

#include "app/common/AppTexts.h"
#include "app/fit/ReducedAlert.h"
#include "app/outbox/OutboxEnvelope.h"
#include "mail/TNetMessage.h"

namespace tesk {
namespace {

// A header longer than this is not one this program wrote.
constexpr std::size_t kMaxHeaderBytes = 64 * 1024;

std::string_view Trimmed(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r')) text.remove_suffix(1);
  return text;
}

}  // namespace

std::string NewestLines(std::string_view newMessages, std::size_t maxBytes) {
  if (newMessages.size() <= maxBytes) return std::string(newMessages);
  // The search starts one byte before the last maxBytes, so that a line beginning exactly there is
  // kept. Take three lines of two letters and a line end, 9 bytes: maxBytes 6 searches from index
  // 2, finds the line end there and keeps two lines; maxBytes 5 searches from 3 and keeps one.
  const std::size_t from = newMessages.find('\n', newMessages.size() - maxBytes - 1);
  return from == std::string_view::npos ? std::string() : std::string(newMessages.substr(from + 1));
}

std::string MessageIdOfFile(const std::string& path) {
  // O_NONBLOCK keeps the open from waiting on a FIFO; O_NOFOLLOW makes a symbolic link give an
  // empty id.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | O_NOFOLLOW);
  if (fd < 0) return {};
  std::string header(kMaxHeaderBytes, '\0');
  const ssize_t got = ::pread(fd, header.data(), header.size(), 0);
  ::close(fd);
  header.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
  // RFC 5322, 2.2.3: a line that starts with a blank continues the field before it.
  std::string id;
  bool inId = false;
  std::size_t start = 0;
  while (start < header.size()) {
    std::size_t end = header.find('\n', start);
    if (end == std::string::npos) end = header.size();
    const std::string_view line(header.data() + start, end - start);
    start = end + 1;
    // Stopping here keeps a "Message-ID:" line in the body from being taken for the header's.
    if (line.empty() || line == "\r") break;  // the header's end
    if (line.front() == ' ' || line.front() == '\t') {
      // Folded pieces are joined without the blank between them.
      if (inId) id += Trimmed(line);
      continue;
    }
    inId = line.size() > 11 && ::strncasecmp(line.data(), "Message-ID:", 11) == 0;
    if (inId) id = Trimmed(line.substr(11));
  }
  return id;
}

void ComposeSupersededQueuedAlert(TNetMessage& message, const TOutboxEnvelope& envelope, const std::string& messageId) {
  message.Clear();
  message.From.Address = envelope.From;
  for (const std::string& address : envelope.Recipients) message.Recipients.AddAddress().Address = address;
  message.Subject = envelope.Subject;
  message.DateText = envelope.DateHeader;
  message.MessageId = messageId;
  message.SetBodyText(std::string(kQueuedAlertSupersededBody) + "\n" + envelope.NewMessages);
}

void ComposeReducedQueuedAlert(TNetMessage& message, const TOutboxEnvelope& envelope,
                               const std::vector<std::string>& recipients, const std::string& messageId,
                               std::uint64_t limit, const std::string& keptIn, TMessageWriteOptions options) {
  message.Clear();
  message.From.Address = envelope.From;
  for (const std::string& address : recipients) message.Recipients.AddAddress().Address = address;
  message.Subject = envelope.Subject;
  message.DateText = envelope.DateHeader;
  message.MessageId = messageId;
  if (envelope.NewMessages.empty()) {
    message.SetBodyText(QueuedAlertTooBigBodyText(limit, envelope.DateHeader, envelope.Subject, keptIn));
    return;
  }
  const std::string firstLine = QueuedAlertReducedBodyText(limit);
  const std::uint64_t room = RoomUnder(limit);
  std::string_view lines = envelope.NewMessages;
  for (;;) {
    message.SetBodyText(firstLine + "\n" + std::string(lines));
    const std::uint64_t size = TMessageWriter(message, options).Size();
    // With no lines left the loop ends too, even if the message is still over `room`.
    if (size <= room || lines.empty()) return;
    // Drop at least what is over, from the oldest lines, at a line's start.
    const std::size_t over = std::min<std::size_t>(lines.size(), static_cast<std::size_t>(size - room) + 64);
    // At least `over` bytes go, so each round shortens the text and the loop ends. A message 500
    // bytes too big gives `over` 564, if the lines are that long, and a search from index 563.
    const std::size_t cut = lines.find('\n', over - 1);
    lines = cut == std::string_view::npos ? std::string_view() : lines.substr(cut + 1);
  }
}

}  // namespace tesk
