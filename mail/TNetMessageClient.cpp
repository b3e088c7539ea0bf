/*
 * Sends a mail over this connection by having a TMessageWriter write through a dot-stuffing stream
 * on top of the TCP stream.
 */
#include "mail/TNetMessageClient.h"

#include "mail/TDotStuffedStream.h"
#include "net/TNetTCPStream.h"

namespace tesk {

TMessageWriteOptions TNetMessageClient::WriteOptions() {
  TMessageWriteOptions options;
  options.MessageIdDomain = MessageIdDomain;
  // The callback captures this client, so the options must not be used after it is gone.
  options.OnStatus = [this](const char* text) { ReportStatus(TNetStatus::hsStatusText, text); };
  return options;
}

void TNetMessageClient::WriteMessage(TNetMessage& message, bool headersOnly) {
  TMessageWriter writer(message, WriteOptions());
  WriteMessage(writer, headersOnly);
}

void TNetMessageClient::WriteMessage(TMessageWriter& writer, bool headersOnly) {
  TNetTCPStream connection(*this);
  // Declared second so that it is destroyed before the `connection` it wraps.
  TDotStuffedStream stuffed(connection);
  writer.Write(stuffed, headersOnly);
}

}  // namespace tesk
