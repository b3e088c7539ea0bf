/*
 * Builds the status texts of a dry run from values the caller passes in, and neither connects nor
 * starts anything. The mail text is assembled left to right: server and login, recipients,
 * subject, body, attachment, with a fixed phrase where a piece is empty.
 */
#include "app/DryRun.h"

namespace tesk {

std::string WouldSendText(std::string_view host, int port, std::string_view tlsSetting, std::string_view loginUser,
                          const TNetMessage& message, std::string_view attachment) {
  std::string text = "Would send mail via ";
  text.append(host).append(":").append(std::to_string(port)).append(" (TLS ").append(tlsSetting);
  if (!loginUser.empty()) text.append(", login as ").append(loginUser);
  text += ") to ";
  if (message.Recipients.Empty()) {
    text += "no one";
  } else {
    // Puts the comma before each address but the first, so two recipients read "to a@x, b@x".
    bool first = true;
    for (const TNetEMailAddressItem& item : message.Recipients) {
      if (!first) text += ", ";
      text += item.Address;
      first = false;
    }
  }
  text.append("; subject \"").append(message.Subject).append("\"; ");
  // One empty line counts as an empty body, so it is not shown as a pair of quotes.
  if (message.Body.empty() || (message.Body.size() == 1 && message.Body[0].empty())) {
    text += "empty body";
  } else if (message.Body.size() == 1) {
    text.append("body \"").append(message.Body[0]).append("\"");
  } else {
    text.append("body of ").append(std::to_string(message.Body.size())).append(" lines");
  }
  if (attachment.empty()) {
    text += "; no attachment";
  } else {
    text.append("; attachment ").append(attachment);
  }
  return text;
}

std::string WouldRunText(std::string_view command, std::string_view matchedMessage, int maxPriority,
                         std::string_view logFile) {
  std::string text = "Would run: ";
  // Command "beep" with priority 3 starts "Would run: beep (TESK_MAX_PRIORITY=3, ".
  text.append(command)
      .append(" (TESK_MAX_PRIORITY=")
      .append(std::to_string(maxPriority))
      .append(", TESK_MATCHED_MESSAGE=\"")
      .append(matchedMessage)
      .append("\", TESK_LOG_FILE=")
      .append(logFile)
      .append(")");
  return text;
}

}  // namespace tesk
