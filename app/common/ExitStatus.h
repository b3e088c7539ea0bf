#pragma once

namespace tesk {

// How a run ends, as its exit status (sysexits.h for the last).
enum class TExitStatus {
  Ok = 0,          // no error line and no error box
  Failed = 1,      // some error
  Usage = 2,       // a command line that names no run
  MailsWait = 75,  // EX_TEMPFAIL: every failure was a mail or push left waiting in the outbox
};

// The worse of two: a failure outweighs mails that wait, which outweigh none.
inline TExitStatus Worse(TExitStatus a, TExitStatus b) {
  const auto rank = [](TExitStatus s) { return s == TExitStatus::Ok ? 0 : s == TExitStatus::MailsWait ? 1 : 2; };
  return rank(a) >= rank(b) ? a : b;
}

}  // namespace tesk
