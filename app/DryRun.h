#pragma once

#include <string>
#include <string_view>

#include "mail/TNetMessage.h"

namespace tesk {

// What a send would do, for the status line of a dry run: the server and how it would be
// reached, the recipients as parsed, the subject, the body (quoted when it is one line, else
// its line count) and the attachment (empty: none). `loginUser` is empty when the send would
// not log in.
std::string WouldSendText(std::string_view host, int port, std::string_view tlsSetting, std::string_view loginUser,
                          const TNetMessage& message, std::string_view attachment);

// What the external command would get: the command and the environment it is given.
std::string WouldRunText(std::string_view command, std::string_view matchedMessage, int maxPriority,
                         std::string_view logFile);

// The first line a dry run writes.
inline constexpr const char* DryRunNotice = "Dry run: nothing is sent, run or written";

}  // namespace tesk
