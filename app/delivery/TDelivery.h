#pragma once

namespace tesk {

// Where a send stands: a failure while connecting (connect, TLS, greeting, EHLO) means the
// server cannot be reached this run; one while logging in, that it will not take this login;
// one while sending, that it will not take this mail or this recipient.
enum class TSendStage { Connect, Login, Send };

// What becomes of a mail or a push, or of one of its recipients, after a reply or a failure:
// the one vocabulary of every delivery of a run.
enum class TDelivery {
  Sent,            // the server took it
  Wait,            // refused for now, or for a fault the user can mend: it waits in the outbox
  Smaller,         // refused for its size: a smaller form may pass; with none left, it waits
  RefusedForGood,  // the server will refuse the same mail to the same address again
};

}  // namespace tesk
