#pragma once

#include "mail/TMessageWriter.h"
#include "mail/TNetMessage.h"
#include "net/TNetTCPClient.h"

namespace tesk {

// A connection that can send a TNetMessage as an Internet mail (TMessageWriter) in the form
// the SMTP DATA phase takes: dot-stuffed (RFC 5321, 4.5.2). Lines go out in gathered blocks;
// an attachment is read and encoded while it is sent.
class TNetMessageClient : public TNetTCPClient {
 public:
  // The right side of new Message-IDs: this machine's fully qualified domain name (the SMTP
  // client sets it when it connects). When it is empty or not such a name, the domain of the
  // message's From address; lacking both, "localhost.localdomain".
  std::string MessageIdDomain;

  // The whole mail, or with `headersOnly` the header block and the empty line after it.
  virtual void WriteMessage(TNetMessage& message, bool headersOnly = false);
  // Sends what `writer` writes.
  void WriteMessage(TMessageWriter& writer, bool headersOnly = false);

  // How messages are written: the Message-ID domain above, status reports on this connection.
  TMessageWriteOptions WriteOptions();
};

}  // namespace tesk
