// The logins with an OAuth 2.0 bearer token, XOAUTH2 and OAUTHBEARER (RFC 7628), against
// scripted peers: what goes on the wire, the refusal dialogue with the server's JSON error, and
// the errors that come before anything is sent. No error text may hold the token.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "net/NetExceptions.h"
#include "smtp/SmtpExceptions.h"
#include "smtp/TNetSMTP.h"
#include "tests/support/LoopbackPeer.h"
#include "tests/support/RecordLine.h"

using namespace tesk;
using namespace tesk::test;

namespace {

constexpr const char* kToken = "ya29.tok-en_1";
// "user=user@example.com^Aauth=Bearer ya29.tok-en_1^A^A"
constexpr const char* kXOAuth2Response = "dXNlcj11c2VyQGV4YW1wbGUuY29tAWF1dGg9QmVhcmVyIHlhMjkudG9rLWVuXzEBAQ==";
// {"status": "401", "schemes": "bearer", "scope": "https://mail.example.com/"}
constexpr const char* kExpired =
    "eyJzdGF0dXMiOiAiNDAxIiwgInNjaGVtZXMiOiAiYmVhcmVyIiwgInNjb3BlIjogImh0dHBzOi8vbWFpbC5leGFtcGxlLmNvbS8ifQ==";
// {"status":"invalid_token","scope":"mail"}
constexpr const char* kInvalid = "eyJzdGF0dXMiOiJpbnZhbGlkX3Rva2VuIiwic2NvcGUiOiJtYWlsIn0=";
// {"schemes":"bearer"}
constexpr const char* kNoStatus = "eyJzY2hlbWVzIjoiYmVhcmVyIn0=";

std::string Greeting(const std::string& auth) {
  return "S: 220 peer.test ready\n"
         "C: EHLO client.test\n"
         "S: 250-peer.test\n"
         "S: 250 " +
         auth + "\n";
}

struct BearerCase {
  const char* name;
  TAuthenticationType type;
  std::string transcript;  // after the greeting; the QUIT is added
  std::string error;       // empty: logged in
  std::string token = kToken;
  std::string auth = "AUTH LOGIN XOAUTH2 OAUTHBEARER";
  std::string username = "user@example.com";
};

// The initial response of the first AUTH command the peer received, decoded.
std::string InitialResponse(const LoopbackPeer& peer) {
  for (const std::string& line : peer.ReceivedLines()) {
    if (!line.starts_with("AUTH ")) continue;
    const std::size_t space = line.find(' ', 5);
    return ParseRecordLine("R v=" + line.substr(space + 1)).Get("v");
  }
  return {};
}

TEST(BearerLogin, Transcripts) {
  const BearerCase cases[] = {
      {"XOAUTH2 accepted", TAuthenticationType::atXOAuth2,
       std::string("C: AUTH XOAUTH2 ") + kXOAuth2Response + "\nS: 235 2.7.0 Accepted\n", ""},
      {"XOAUTH2 refused: an empty line answers the JSON, the status shows", TAuthenticationType::atXOAuth2,
       std::string("C: AUTH XOAUTH2 ") + kXOAuth2Response + "\nS: 334 " + kExpired +
           "\nC: \nS: 535 5.7.8 Username and Password not accepted\n",
       "The server refused the XOAUTH2 token (status 401): 535 5.7.8 Username and Password not accepted"},
      {"OAUTHBEARER accepted", TAuthenticationType::atOAuthBearer,
       "C: AUTH OAUTHBEARER *\nS: 235 2.7.0 Authentication successful\n", ""},
      {"OAUTHBEARER refused: ^A answers the JSON (RFC 7628, 3.2.3)", TAuthenticationType::atOAuthBearer,
       std::string("C: AUTH OAUTHBEARER *\nS: 334 ") + kInvalid + "\nC: AQ==\nS: 535 5.7.8 Authentication failed\n",
       "The server refused the OAUTHBEARER token (status invalid_token): 535 5.7.8 Authentication failed"},
      {"a JSON error without status", TAuthenticationType::atOAuthBearer,
       std::string("C: AUTH OAUTHBEARER *\nS: 334 ") + kNoStatus + "\nC: AQ==\nS: 535 5.7.8 no\n",
       "The server refused the OAUTHBEARER token (status not given): 535 5.7.8 no"},
      {"a challenge that is not Base64 JSON", TAuthenticationType::atXOAuth2,
       "C: AUTH XOAUTH2 *\nS: 334 \"status\":\"\x1b[2J\"\nC: \nS: 535 5.7.8 no\n",
       "The server refused the XOAUTH2 token (status not given): 535 5.7.8 no"},
      {"refused at once with 535", TAuthenticationType::atXOAuth2,
       "C: AUTH XOAUTH2 *\nS: 535 5.7.3 Authentication unsuccessful\n", "5.7.3 Authentication unsuccessful\r\n"},
      {"a method the server does not offer: nothing is sent, the offer is named", TAuthenticationType::atXOAuth2, "",
       "The server does not offer the XOAUTH2 login; it offers LOGIN, PLAIN.", kToken, "AUTH LOGIN PLAIN"},
      {"a server that offers no login", TAuthenticationType::atOAuthBearer, "",
       "The server does not offer the OAUTHBEARER login; it offers no login.", kToken, "SIZE 1000"},
      {"a token with a line break is not sent", TAuthenticationType::atXOAuth2, "",
       "The login token is empty or holds characters that a bearer token cannot hold.", "ya29.a\r\nRSET"},
      {"an empty token is not sent", TAuthenticationType::atOAuthBearer, "",
       "The login token is empty or holds characters that a bearer token cannot hold.", ""},
      {"a ^A in the user name would end the field", TAuthenticationType::atXOAuth2, "",
       "The user name contains a line break or NUL character.", kToken, "AUTH XOAUTH2",
       "a\x01"
       "auth=Bearer x"},
  };
  for (const BearerCase& c : cases) {
    SCOPED_TRACE(c.name);
    LoopbackPeer peer(Transcript(Greeting(c.auth) + c.transcript + "C: QUIT\n"));
    TNetSMTP smtp;
    smtp.Host = "127.0.0.1";
    smtp.Port = peer.Port();
    smtp.HeloName = "client.test";
    smtp.ReadTimeout = 5000;
    smtp.Username = c.username;
    smtp.Password = c.token;
    smtp.SetAuthenticationType(c.type);
    std::string error;
    try {
      smtp.Connect(1000);
      smtp.CheckAuthSchemeOffered();
      smtp.Authenticate();
    } catch (const ENetException& e) {
      error = e.what();
    }
    EXPECT_EQ(error, c.error);
    EXPECT_EQ(error.find("ya29"), std::string::npos);
    EXPECT_EQ(smtp.AuthenticationDone(), c.error.empty());
    smtp.Disconnect();
    EXPECT_EQ(peer.Finish(), "");
    if (c.type == TAuthenticationType::atOAuthBearer && !c.transcript.empty()) {
      EXPECT_EQ(InitialResponse(peer),
                "n,a=user@example.com,\x01host=127.0.0.1\x01port=" + std::to_string(peer.Port()) +
                    "\x01"
                    "auth=Bearer ya29.tok-en_1\x01\x01");
    }
  }
}

// RFC 5801, 4: the GS2 header's name has "," and "=" escaped; without a name the field is left
// out.
TEST(BearerLogin, OAuthBearerNameIsASaslName) {
  for (const auto& [name, header] : std::vector<std::pair<std::string, std::string>>{
           {"ops,team=a@example.com", "n,a=ops=2Cteam=3Da@example.com,"}, {"", "n,,"}}) {
    LoopbackPeer peer(Transcript(Greeting("AUTH OAUTHBEARER") + "C: AUTH OAUTHBEARER *\nS: 235 ok\nC: QUIT\n"));
    TNetSMTP smtp;
    smtp.Host = "127.0.0.1";
    smtp.Port = peer.Port();
    smtp.HeloName = "client.test";
    smtp.ReadTimeout = 5000;
    smtp.Username = name;
    smtp.Password = kToken;
    smtp.SetAuthenticationType(TAuthenticationType::atOAuthBearer);
    smtp.Connect(1000);
    smtp.Authenticate();
    smtp.Disconnect();
    EXPECT_EQ(peer.Finish(), "");
    EXPECT_TRUE(InitialResponse(peer).starts_with(header + "\x01host=")) << InitialResponse(peer);
  }
}

}  // namespace
