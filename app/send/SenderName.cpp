/*
 * Sets a mail's sender from one text, parsing it only when it contains '<'.
 */
#include "app/send/SenderName.h"

#include "mail/MailText.h"
#include "mail/TNetEMailAddressItem.h"

namespace tesk {

void SetSender(TNetEMailAddressItem& from, std::string_view setting) {
  if (setting.find('<') == std::string_view::npos) {
    // A name left from an earlier call would otherwise stay beside this address.
    from.Name.clear();
    from.Address = std::string(setting);
    return;
  }
  from.SetText(Trim(setting));
}

}  // namespace tesk
