#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "mail/TMessageWriter.h"

namespace tesk {

class TNetMessage;
struct TOutboxEnvelope;

// The new messages an alert mail keeps in the outbox for its smaller form: the newest of
// `newMessages`, at most `maxBytes` of them, from a line's start.
std::string NewestLines(std::string_view newMessages, std::size_t maxBytes);

// The "Message-ID" value in the header of the message file at `path`; empty when there is
// none or the file cannot be read.
std::string MessageIdOfFile(const std::string& path);

// A queued alert that a server will not take whole, made again in a form that fits
// RoomUnder(limit): the same sender, `recipients`, subject, Date and Message-ID (`messageId`),
// and a text that says it was reduced, followed by the new messages kept in the envelope (the
// newest of them when not all fit), with no attachment. An envelope without new messages (an
// alert queued by an older version, or a mail that had none) gets a text that names the full
// mail and where it was kept: `keptIn`.
void ComposeReducedQueuedAlert(TNetMessage& message, const TOutboxEnvelope& envelope,
                               const std::vector<std::string>& recipients, const std::string& messageId,
                               std::uint64_t limit, const std::string& keptIn, TMessageWriteOptions options);

// A queued alert that a newer one waiting for the same recipients carries (see Supersedes),
// made again as small as its own new messages: the same sender, recipients, subject, Date and
// Message-ID (`messageId`), a first line that says why, and the new messages kept in the
// envelope, with no attachment. Only for an envelope with new messages.
void ComposeSupersededQueuedAlert(TNetMessage& message, const TOutboxEnvelope& envelope, const std::string& messageId);

}  // namespace tesk
