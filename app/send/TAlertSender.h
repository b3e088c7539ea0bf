#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "app/common/StatusLine.h"
#include "app/delivery/TDeliveryOutcome.h"
#include "app/fit/ReducedAlert.h"
#include "smtp/TNetSMTP.h"

namespace tesk {

class TNetMessage;

// The connect step's limit for every mail of a run, the run's own and the queued ones alike.
inline constexpr int kConnectTimeoutMs = 1000;

// The steps of the way to the server that are the caller's: where the server is and how it is
// reached (host, port, TLS, limits, login name), and the login once connected.
struct TSendRoad {
  std::function<void(TNetSMTP&)> Configure;
  std::function<void(TNetSMTP&)> LogIn;  // may be empty: no login
  // A status line on the way (a certificate not verified, an alert reduced).
  std::function<void(std::string_view, TStatusKind)> Note;
  bool LoginWanted = false;  // a send without a login the server offered is worth a line
};

// An alert that may be made smaller to fit the server (see TAlertFitter).
struct TAlertFit {
  TAlertFitter& Fitter;
  std::function<std::string()> NewMessages;  // this run's new messages, for the smaller forms
  std::uint64_t ContentBytes = 0;            // the text and the log, for the mail's time limit
};

// The one road to the server, for every mail of a run: configure, connect, log in, fit the
// alert to the server, send, and disconnect. Every failure ends as an outcome, decided by the
// delivery policy; nothing escapes but an error of the caller's own steps before connecting.
// The connection stays open after a send that the server took, until Disconnect (or the
// sender's end): the caller records that the mail went before a QUIT that may fail.
// A server with a limit of recipients per transaction gets the rest in further transactions of
// the same send (see TNetSMTP::Send): whom they leave without the mail is among the outcome's
// refused recipients, each with its fate as the policy decides it.
class TAlertSender {
 public:
  TAlertSender(TNetSMTP& smtp, TSendRoad road) : smtp_(smtp), road_(std::move(road)) {}
  ~TAlertSender() { Disconnect(); }
  TAlertSender(const TAlertSender&) = delete;
  TAlertSender& operator=(const TAlertSender&) = delete;

  // A message composed in memory; with `fit`, an alert made smaller when the server announces
  // a limit it exceeds or refuses it for its size, form by form, down to the new messages alone.
  TDeliveryOutcome Send(TNetMessage& message, TAlertFit* fit = nullptr);
  // A message already written to a file (a queued mail), of `size` bytes. With `smaller`, a
  // message too big for the server (over its announced limit, or refused for its size) is
  // replaced, on the same connection, by the one `smaller` makes for the limit it must fit.
  TDeliveryOutcome SendFile(const std::string& sender, const std::vector<std::string>& recipients,
                            const std::string& path, std::uint64_t size,
                            const std::function<TNetMessage&(std::uint64_t limit)>& smaller = {});
  // QUIT, whose failure adds nothing: the mail was taken, or its failure reported.
  void Disconnect();

 private:
  template <typename Transfer>
  TDeliveryOutcome Run(std::vector<std::string> recipients, std::uint64_t contentBytes, Transfer transfer);
  void Fit(TAlertFit& fit, std::uint64_t limit, TAlertForm from);
  void Note(std::string_view text, TStatusKind kind) const;

  TNetSMTP& smtp_;
  TSendRoad road_;
};

}  // namespace tesk
