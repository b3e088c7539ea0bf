/*
 * Turns the setting's text into a TAuthMethod and then applies that choice to an SMTP client.
 * ChooseLogin reads what the server advertises, so it has to run after the EHLO reply. Auto is
 * settled by a return inside the switch, while the four named methods set their type and fall out
 * to one shared check.
 */
#include "app/send/AuthMethod.h"

#include <array>
#include <utility>

#include "mail/MailText.h"
#include "platform/AsciiCase.h"
#include "smtp/TNetSMTP.h"

namespace tesk {

std::optional<TAuthMethod> ParseAuthMethod(std::string_view setting) {
  static constexpr std::array<std::pair<std::string_view, TAuthMethod>, 5> kNames = {{
      {"auto", TAuthMethod::Auto},
      {"login", TAuthMethod::Login},
      {"plain", TAuthMethod::Plain},
      {"xoauth2", TAuthMethod::XOAuth2},
      {"oauthbearer", TAuthMethod::OAuthBearer},
  }};
  const std::string name = Trim(setting);
  for (const auto& [text, method] : kNames)
    if (EqualsIgnoringAsciiCase(name, text)) return method;
  return std::nullopt;
}

bool ChooseLogin(TNetSMTP& smtp, TAuthMethod method) {
  switch (method) {
    case TAuthMethod::Auto:
      if (!smtp.IsAuthSchemeAdvertised(TAuthenticationType::atLogin) &&
          !smtp.IsAuthSchemeAdvertised(TAuthenticationType::atPlain))
        return false;
      // Also reached when PLAIN alone is advertised: this switch sets atPlain just for the
      // explicit Plain setting.
      smtp.SetAuthenticationType(TAuthenticationType::atLogin);
      return true;
    case TAuthMethod::Login:
      smtp.SetAuthenticationType(TAuthenticationType::atLogin);
      break;
    case TAuthMethod::Plain:
      smtp.SetAuthenticationType(TAuthenticationType::atPlain);
      break;
    case TAuthMethod::XOAuth2:
      smtp.SetAuthenticationType(TAuthenticationType::atXOAuth2);
      break;
    case TAuthMethod::OAuthBearer:
      smtp.SetAuthenticationType(TAuthenticationType::atOAuthBearer);
      break;
  }
  smtp.CheckAuthSchemeOffered();
  return true;
}

}  // namespace tesk
