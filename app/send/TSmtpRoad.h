#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/common/StatusLine.h"
#include "app/send/TMailRoad.h"
#include "app/settings/TSettings.h"
#include "smtp/TNetSMTP.h"

namespace tesk {

class TAlertSender;

// The road to the server the settings name, owning the SMTP client for the whole run and reused
// by every mail. The settings are read at every send (the window's boxes may have changed).
class TSmtpRoad : public TMailRoad {
 public:
  // `passwordRefused`: why the settings' password may not be used (empty: it may); `holdsSecret`
  // runs before a password command's answer is held.
  TSmtpRoad(const TSettings& settings, const std::string& passwordRefused, TStatusSink& sink,
            std::function<void()> holdsSecret = {});
  ~TSmtpRoad() override;
  TSmtpRoad(const TSmtpRoad&) = delete;
  TSmtpRoad& operator=(const TSmtpRoad&) = delete;

  std::string CannotSendReason() override;
  TMessageWriteOptions WriteOptions() override { return smtp_.WriteOptions(); }
  const std::string& MessageIdDomain() override;
  std::string WouldSendText(const TNetMessage& message, const std::string& attachment) override;
  TDeliveryOutcome Send(TNetMessage& message, TAlertFit* fit) override;
  TDeliveryOutcome SendFile(const std::string& sender, const std::vector<std::string>& recipients,
                            const std::string& path, std::uint64_t size, const TSmallerForm& smaller) override;
  void Disconnect() override;

  // The client itself, for a test that puts its own connection under it.
  TNetSMTP& Client() { return smtp_; }

 private:
  void Configure(std::optional<TTLSMode> tls);
  void LogIn();
  std::chrono::milliseconds PasswordCommandLimit() const;
  TAlertSender& Sender(std::optional<TTLSMode> tls);

  const TSettings& settings_;
  const std::string& passwordRefused_;
  TStatusSink& sink_;
  std::function<void()> holdsSecret_;
  TNetSMTP smtp_;
  std::optional<std::string> messageIdDomain_;
  std::unique_ptr<TAlertSender> sender_;  // the send under way, until Disconnect
};

}  // namespace tesk
