#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "app/delivery/TDelivery.h"

namespace tesk {

// A recipient the server refused, and what becomes of the mail for it.
struct TRecipientFate {
  std::string Address;
  int Code = 0;
  std::string Text;  // the server's reply text, each line followed by CR LF
  TDelivery Fate = TDelivery::RefusedForGood;
};

// What one delivery came to, a mail's or a push's: its fate, why, and each recipient's.
struct TDeliveryOutcome {
  TSendStage Stage = TSendStage::Connect;  // the last stage reached
  TDelivery Fate = TDelivery::Sent;        // the mail's: Sent, Wait or RefusedForGood
  std::string Error;                       // why it was not sent, with what to change; empty when sent
  std::vector<TRecipientFate> Refused;     // recipients refused while the server took the others, or all of them
  std::vector<std::string> Recipients;     // whom the mail was for (a push: its target)
  // Sent, but not as asked: the server offered no login, or no STARTTLS.
  bool LoginNotOffered = false;
  bool StartTlsNotOffered = false;
  // Sent in a smaller form, fitted to this limit (bytes); 0: as it was.
  std::uint64_t ReducedTo = 0;

  bool Sent() const { return Fate == TDelivery::Sent; }
  // The server failed before it took a command: it will fail the same way for the next mail.
  bool ServerDown() const { return Fate == TDelivery::Wait && Stage == TSendStage::Connect; }
  // Whom the mail must wait in the outbox for: the recipients refused for now after a mail
  // was sent or refused, and everyone not refused for good when the whole mail waits.
  std::vector<std::string> Waiting() const;
  // Whom the server took the mail for.
  std::vector<std::string> Served() const;
};

}  // namespace tesk
