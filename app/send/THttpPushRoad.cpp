#include "app/send/THttpPushRoad.h"

#include "app/common/AppTexts.h"
#include "app/delivery/DeliveryPolicy.h"
#include "net/MachineName.h"
#include "push/PushSender.h"

namespace tesk {
namespace {

std::string MachineHostName() {
  try {
    return SystemMachineNames().HostName();
  } catch (const std::exception&) {
    return {};
  }
}

}  // namespace

// As the mail's login: no password or token crosses the network in the clear unless the
// settings allow it; such a push waits, as a mail would, until they do.
TDeliveryOutcome THttpPushRoad::Push(const TPushTarget& target, const TPushMessage& message) {
  TDeliveryOutcome outcome;
  outcome.Recipients = {target.MaskedUrl()};
  if (target.SecretInClear() && !settings_.AllowPlainAuth) {
    outcome.Fate = TDelivery::Wait;
    outcome.Error = std::string(kPushSecretInClear) + std::string(kPlainAuthAdvice);
    return outcome;
  }
  // The host is named as the push goes, a waiting one's too.
  TPushMessage named = message;
  named.HostName = MachineHostName();
  const TPushResult result = SendPush(BuildPushRequest(target, named), {settings_.ReadTimeout, settings_.TLSVerify});
  if (result.CertificateNotVerified) sink_.Report(WarningLine(std::string(kCertificateNotVerified)));
  outcome.Stage = TSendStage::Send;
  outcome.Fate = DeliveryOfHttpStatus(result.Status);
  outcome.Error = result.Reply;
  return outcome;
}

}  // namespace tesk
