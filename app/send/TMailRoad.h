#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "app/delivery/TDeliveryOutcome.h"
#include "mail/TMessageWriter.h"

namespace tesk {

class TNetMessage;
struct TAlertFit;

// A queued mail's smaller form for a server's limit, written as that connection takes it.
using TSmallerForm = std::function<TNetMessage&(std::uint64_t limit, const TMessageWriteOptions& options)>;

// The road to the mail server for every mail of a run, as the dispatch sees it: configure,
// connect, log in, fit, send and disconnect behind one call. A real server's (TSmtpRoad), or a
// test's script.
class TMailRoad {
 public:
  virtual ~TMailRoad() = default;

  // Why no mail may go now, as its status line's text (a TLS setting that names no mode, a
  // login whose password may not be used); empty when one may.
  virtual std::string CannotSendReason() = 0;
  // How this road writes a message; the outbox keeps it as every server takes it.
  virtual TMessageWriteOptions WriteOptions() = 0;
  // Where this machine's mails name themselves (EHLO and Message-IDs), for a mail composed
  // before its connection.
  virtual const std::string& MessageIdDomain() = 0;
  // What a dry run says it would send: the server, how it is reached, and the message.
  virtual std::string WouldSendText(const TNetMessage& message, const std::string& attachment) = 0;

  // A message composed in memory; with `fit`, an alert made smaller to fit the server.
  virtual TDeliveryOutcome Send(TNetMessage& message, TAlertFit* fit) = 0;
  // A message already written to a file (a queued mail), of `size` bytes; with `smaller`, one
  // too big for the server is replaced by its smaller form on the same connection.
  virtual TDeliveryOutcome SendFile(const std::string& sender, const std::vector<std::string>& recipients,
                                    const std::string& path, std::uint64_t size, const TSmallerForm& smaller) = 0;
  // QUIT, after the caller has recorded what the send came to.
  virtual void Disconnect() = 0;
};

}  // namespace tesk
