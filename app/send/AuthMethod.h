#pragma once

#include <optional>
#include <string_view>

namespace tesk {

class TNetSMTP;

// The "AuthMethod" setting: how a run that logs in (UseAuthentication=1) does it. Auto is
// LOGIN, or PLAIN when the server offers PLAIN and not LOGIN, and no login when it offers
// neither; the others name one mechanism, which the server must offer.
enum class TAuthMethod { Auto, Login, Plain, XOAuth2, OAuthBearer };

// "auto", "login", "plain", "xoauth2", "oauthbearer" in any case, blanks around ignored;
// nothing for any other text.
std::optional<TAuthMethod> ParseAuthMethod(std::string_view setting);

// Sets the client's authentication type for `method` after the server's EHLO reply. False
// when there is nothing to log in with (Auto, and the server offers neither LOGIN nor PLAIN);
// a named method the server does not offer raises ENetSMTPAuthNotOffered, which names what
// it does offer.
bool ChooseLogin(TNetSMTP& smtp, TAuthMethod method);

}  // namespace tesk
