// Encrypted submission: STARTTLS and implicit TLS against a real server (python3-aiosmtpd with
// certificates made for the test), and the refusals around them against scripted peers.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "mail/TNetMessage.h"
#include "net/NetExceptions.h"
#include "net/TNetIOHandlerSocket.h"
#include "smtp/SmtpExceptions.h"
#include "smtp/TNetSMTP.h"
#include "tests/support/LoopbackPeer.h"
#include "tests/support/RepeatText.h"
#include "tests/support/SmtpCaptureServer.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestCertificates.h"

using namespace tesk;
using namespace tesk::test;

namespace {

// The login that the capture server is told to require and that Aim() gives the client, so a
// received mail's authUser can be compared with it. The scripted cases further down use a pair of
// their own, set in RunScript().
constexpr const char* kUser = "alice";
constexpr const char* kPassword = "s3cret pass";

// Gives a message the least it needs to be sent. One scripted transcript expects exactly this
// sender in its MAIL FROM line, so a change of the address here has to be made there too.
void FillMessage(TNetMessage& message) {
  message.From.Address = "alert@example.com";
  message.Recipients.ReplaceFromText("ops@example.com");
  message.Subject = "Tesk alert";
  message.SetBodyText("Pri 3: disk full\r\n");
}

bool Has(const std::vector<std::string>& names, const std::string& name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

// Gives each test its own directory and certificates. A test builds a server from these, points a
// client at it with Aim(), changes TLSMode or TLSVerify where needed, and only then connects.
class TNetSMTPOverTls : public ::testing::Test {
 protected:
  // The second call works on the certificates that the first one returned, so the order is fixed.
  void SetUp() override {
    certs_ = MakeTestCertificates(dir_);
    TrustOnlyTestCA(certs_, dir_);
  }

  // A server that requires a login and offers STARTTLS with `cert`; AUTH only after it.
  SmtpCaptureServer::Options StartTls(const std::string& cert, const std::string& key) {
    // Designated initializers must follow the order in which Options declares its fields.
    // implicitTls keeps its default here; the helper below sets only the client's side.
    return {.requireAuth = true, .user = kUser, .password = kPassword, .tlsCert = cert, .tlsKey = key};
  }

  // The client connects by host name and not by number because verification compares that name
  // with the certificate. TLSMode and TLSVerify are left untouched, and a test that wants another
  // ReadTimeout sets it after this call.
  void Aim(TNetSMTP& smtp, const SmtpCaptureServer& server) {
    smtp.Host = "localhost";
    smtp.Port = server.Port();
    smtp.HeloName = "client.test";
    smtp.ReadTimeout = 10000;
    smtp.Username = kUser;
    smtp.Password = kPassword;
  }

  // Connect, log in as the application does, send one mail, disconnect.
  void SendOne(TNetSMTP& smtp) {
    smtp.Connect(1000);
    // A fatal assertion leaves only this helper, not the test that called it. The caller goes on
    // to WaitForMails(), which is where the missing mail shows up as well.
    ASSERT_TRUE(smtp.IsAuthSchemeAdvertised(TAuthenticationType::atLogin) ||
                smtp.IsAuthSchemeAdvertised(TAuthenticationType::atPlain));
    // LOGIN is asked for even when the server offers only PLAIN. The plainOnly test relies on the
    // client then choosing PLAIN by itself.
    smtp.SetAuthenticationType(TAuthenticationType::atLogin);
    EXPECT_TRUE(smtp.Authenticate());
    TNetMessage message;
    FillMessage(message);
    smtp.Send(message);
    smtp.Disconnect();
  }

  // Declared before certs_, so it is destroyed after it: members go in reverse order.
  TempDir dir_;
  TestCertificates certs_;
};

// Uses one client object for two connections. The first only looks at what was negotiated, the
// second logs in and sends, which also shows that Disconnect() leaves the object fit for another
// Connect(). TLSMode is not set, so the upgrade has to come from its default.
TEST_F(TNetSMTPOverTls, StartTlsThenAuthLogin) {
  SmtpCaptureServer server(StartTls(certs_.serverCert, certs_.serverKey));
  TNetSMTP smtp;
  Aim(smtp, server);
  smtp.Connect(1000);
  EXPECT_TRUE(smtp.Encrypted());
  // The server offers AUTH only over TLS, so these come from the EHLO sent after STARTTLS.
  EXPECT_TRUE(Has(smtp.AdvertisedAuthSchemes(), "LOGIN"));
  EXPECT_FALSE(smtp.StartTLSAdvertised()) << "not offered again over TLS";
  smtp.Disconnect();

  SendOne(smtp);
  const auto mails = server.WaitForMails(1);
  // Fatal, because the lines after it index mails[0], which does not exist in an empty result.
  ASSERT_EQ(mails.size(), 1u);
  EXPECT_TRUE(mails[0].tls);
  EXPECT_EQ(mails[0].authUser, kUser);
}

// With implicit TLS the handshake comes before the server's greeting, so server and client must
// both be set to it; otherwise each side waits for something the other does not send. SendOne()
// asks for LOGIN, so a mail that arrives under kUser proves that the client fell back to PLAIN.
TEST_F(TNetSMTPOverTls, ImplicitTlsWithAuthPlainWhenLoginIsNotOffered) {
  SmtpCaptureServer server({.requireAuth = true,
                            .user = kUser,
                            .password = kPassword,
                            .tlsCert = certs_.serverCert,
                            .tlsKey = certs_.serverKey,
                            .implicitTls = true,
                            .plainOnly = true});
  TNetSMTP smtp;
  Aim(smtp, server);
  smtp.TLSMode = TTLSMode::tlsImplicit;
  SendOne(smtp);
  const auto mails = server.WaitForMails(1);
  ASSERT_EQ(mails.size(), 1u);
  EXPECT_TRUE(mails[0].tls);
  EXPECT_EQ(mails[0].authUser, kUser);
}

// Bytes that came in plain text before the handshake must be dropped. A client that left them in
// its read buffer would take them for the answer to the EHLO it sends over TLS, and the INJECTED
// scheme would appear in its list.
TEST_F(TNetSMTPOverTls, PlainTextPipelinedAfterStartTlsIsNeverTakenAsAReply) {
  auto options = StartTls(certs_.serverCert, certs_.serverKey);
  options.injectAfterStartTls = true;
  SmtpCaptureServer server(options);
  TNetSMTP smtp;
  Aim(smtp, server);
  smtp.Connect(1000);
  EXPECT_FALSE(Has(smtp.AdvertisedAuthSchemes(), "INJECTED"));
  EXPECT_TRUE(Has(smtp.AdvertisedAuthSchemes(), "LOGIN"));
  smtp.Disconnect();
  // A whole login and mail on a second connection shows that commands and replies have not fallen
  // out of step.
  SendOne(smtp);
  EXPECT_EQ(server.WaitForMails(1).size(), 1u);
}

// Each row starts a server with one certificate and says whether the client verifies it. The same
// self-signed certificate appears twice, so the only difference between refusal and delivery is
// TLSVerify.
TEST_F(TNetSMTPOverTls, CertificateProblemsEndTheConnectUnlessVerificationIsOff) {
  struct Case {
    const char* name;
    std::string cert, key;
    bool verify;
    std::string error;  // empty: the mail goes out
  };
  const Case cases[] = {
      {"self-signed", certs_.selfSignedCert, certs_.selfSignedKey, true,
       "TLS handshake failed: certificate verify failed (self-signed certificate)"},
      {"another name", certs_.otherNameCert, certs_.otherNameKey, true,
       "TLS handshake failed: certificate verify failed (hostname mismatch)"},
      {"self-signed with TLSVerify off", certs_.selfSignedCert, certs_.selfSignedKey, false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SmtpCaptureServer server(StartTls(c.cert, c.key));
    TNetSMTP smtp;
    Aim(smtp, server);
    smtp.TLSVerify = c.verify;
    // Rows without an error text must deliver a mail, and `continue` keeps them away from the
    // checks for a failed connect below.
    if (c.error.empty()) {
      SendOne(smtp);
      const auto mails = server.WaitForMails(1);
      ASSERT_EQ(mails.size(), 1u);
      EXPECT_TRUE(mails[0].tls);
      continue;
    }
    try {
      smtp.Connect(1000);
      // Reached only when Connect() returns. It records a failure without leaving the test, so the
      // checks after the try block still run. An exception of another type is not caught here and
      // fails the test through gtest.
      ADD_FAILURE() << "the connect must fail";
    } catch (const ENetTLSHandshakeFailed& e) {
      EXPECT_EQ(std::string(e.what()), c.error);
    }
    EXPECT_FALSE(smtp.Connected());
    EXPECT_TRUE(server.Mails().empty());
  }
}

// Shows the difference between demanding STARTTLS and merely preferring it, with one server that
// is given no certificate and therefore has no TLS to offer.
TEST_F(TNetSMTPOverTls, StartTlsModeRefusesAServerThatDoesNotOfferIt) {
  SmtpCaptureServer server({.user = kUser, .password = kPassword});
  TNetSMTP smtp;
  Aim(smtp, server);
  smtp.TLSMode = TTLSMode::tlsStartTLS;
  try {
    smtp.Connect(1000);
    ADD_FAILURE() << "the connect must fail";
  } catch (const ENetSMTPStartTLSNotOffered& e) {
    EXPECT_STREQ(e.what(), "The server does not offer STARTTLS.");
  }
  EXPECT_FALSE(smtp.Connected());

  // "auto" goes on in plain text with the same server (loopback, so the login may follow).
  smtp.TLSMode = TTLSMode::tlsAuto;
  // The same client object is used again after its failed connect, so that failure must not leave
  // anything behind that blocks a new one.
  SendOne(smtp);
  const auto mails = server.WaitForMails(1);
  ASSERT_EQ(mails.size(), 1u);
  EXPECT_FALSE(mails[0].tls);
}

// A server that stops reading while the mail arrives: the send waits on the socket under TLS
// as it does in plain text, at most ReadTimeout without progress, and then gives up.
TEST_F(TNetSMTPOverTls, ASendThatStallsUnderTlsEndsAfterReadTimeout) {
  // No login is required here, so the test can go from Connect() straight to Send().
  SmtpCaptureServer server(
      {.tlsCert = certs_.serverCert, .tlsKey = certs_.serverKey, .implicitTls = true, .stallInData = true});
  TNetSMTP smtp;
  Aim(smtp, server);
  // Replaces the 10000 ms from Aim(), with which the limit of 3000 ms at the end could not be met.
  smtp.ReadTimeout = 2000;
  smtp.TLSMode = TTLSMode::tlsImplicit;
  // FillMessage() supplies the headers, and its short body is then replaced by 160000 lines of 98
  // letters plus CR LF, 16,000,000 bytes in all.
  TNetMessage message;
  FillMessage(message);
  // More than the kernel and the server buffer before the server stops taking data.
  message.SetBodyText(Repeat(std::string(98, 'x') + "\r\n", 160000));
  smtp.Connect(1000);
  ASSERT_TRUE(smtp.Encrypted());
  // Taken after Connect(), so that the handshake does not count towards the limit.
  const auto start = std::chrono::steady_clock::now();
  try {
    smtp.Send(message);
    ADD_FAILURE() << "the send must not complete";
  } catch (const ENetWriteTimeout& e) {
    EXPECT_STREQ(e.what(), "Write Timeout");
  }
  // ReadTimeout plus one second of slack. The slack also has to cover the time in which the server
  // still took data, since the clock runs from the start of Send().
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(2000 + 1000));
  EXPECT_FALSE(smtp.Connected());
}

// Reports a peer outside the loopback network while the socket really goes to 127.0.0.1.
class RemoteLookingHandler : public TNetIOHandlerSocket {
 public:
  // Only the reported address changes. It is the one the client judges and quotes in its refusal,
  // while the bytes still go to the scripted peer. Without a connection the answer is an empty
  // string.
  std::string PeerAddress() const override { return Connected() ? "192.0.2.25" : std::string(); }
};

// One row for RunScript(). `transcript` is the server's side of the dialogue, and either function
// may be null. Rows are written by position, so a new field belongs at the end and needs a
// default, as `remote` has.
struct ScriptCase {
  const char* name;
  std::string transcript;
  std::function<void(TNetSMTP&)> setup;  // before Connect
  std::function<void(TNetSMTP&)> run;    // after Connect
  std::string error;                     // expected exception text, empty for none
  bool remote = false;                   // the peer looks like 192.0.2.25
};

// The openings shared by the rows, which append their own lines. In an SMTP reply a hyphen after
// the code announces another line and a space marks the last one, so an added EHLO line must go
// before the "250 " line.
constexpr const char* kOffersStartTls =
    "S: 220 peer.test ready\n"
    "C: EHLO client.test\n"
    "S: 250-peer.test\n"
    "S: 250-AUTH LOGIN PLAIN\n"
    "S: 250 STARTTLS\n";

constexpr const char* kPlainOnly =
    "S: 220 peer.test ready\n"
    "C: EHLO client.test\n"
    "S: 250-peer.test\n"
    "S: 250 AUTH PLAIN\n";

// LOGIN without STARTTLS leaves the client no way to encrypt, so a login here would send the
// password in the clear. The cases with a remote peer build on this.
constexpr const char* kLoginNoTls =
    "S: 220 peer.test ready\n"
    "C: EHLO client.test\n"
    "S: 250-peer.test\n"
    "S: 250 AUTH LOGIN\n";

// Plays one row: the peer's thread follows the transcript while this thread drives the client.
// Both the client's exception text and the peer's verdict are checked, so a row fails on a wrong
// error as well as on a command that the transcript does not expect.
void RunScript(const ScriptCase& c) {
  SCOPED_TRACE(c.name);
  LoopbackPeer peer(Transcript(c.transcript));
  TNetSMTP smtp;
  // Has to be in place before Connect(), which opens the socket through the handler.
  if (c.remote) smtp.SetIOHandler(std::make_unique<RemoteLookingHandler>());
  smtp.Host = "127.0.0.1";
  smtp.Port = peer.Port();
  smtp.HeloName = "client.test";
  smtp.ReadTimeout = 5000;
  // The AUTH lines in the transcripts depend on this pair, so a change here must be carried over
  // to them.
  smtp.Username = "user";
  smtp.Password = "secret";
  std::string error;
  // `setup` runs inside the try as well. When nothing is thrown, `error` stays empty and matches
  // the rows that expect no exception.
  try {
    if (c.setup) c.setup(smtp);
    smtp.Connect(1000);
    if (c.run) c.run(smtp);
  } catch (const ENetException& e) {
    error = e.what();
  }
  EXPECT_EQ(error, c.error);
  // The transcripts in the table all end with QUIT. Disconnecting before Finish() lets a client
  // that is still connected send it; otherwise Finish() would wait for that line until the peer's
  // deadline.
  smtp.Disconnect();
  EXPECT_EQ(peer.Finish(), "");
}

// Silence is tested by the transcripts themselves. Where a login must not happen the peer expects
// QUIT next, so an AUTH line from the client would end the script with "got ..." and fail the row.
TEST(TNetSMTPTlsScripts, RefusalsAndMechanisms) {
  // The result of Authenticate() is not looked at, because the rows see a refusal as an exception
  // whose text they compare.
  auto login = [](TNetSMTP& smtp) {
    smtp.SetAuthenticationType(TAuthenticationType::atLogin);
    smtp.Authenticate();
  };
  const ScriptCase cases[] = {
      {"STARTTLS announced, then refused: no plain text goes on",
       std::string(kOffersStartTls) + "C: STARTTLS\n"
                                      "S: 454 4.7.0 TLS not available\n"
                                      "C: QUIT\n",
       nullptr, login, "The server refused STARTTLS (454 4.7.0 TLS not available)."},
      {"the same in starttls mode",
       std::string(kOffersStartTls) + "C: STARTTLS\n"
                                      "S: 454 4.7.0 TLS not available\n"
                                      "C: QUIT\n",
       [](TNetSMTP& smtp) { smtp.TLSMode = TTLSMode::tlsStartTLS; }, login,
       "The server refused STARTTLS (454 4.7.0 TLS not available)."},
      {"TLS off: STARTTLS is not sent even when offered", std::string(kOffersStartTls) + "C: QUIT\n",
       [](TNetSMTP& smtp) { smtp.TLSMode = TTLSMode::tlsOff; }, nullptr, ""},
      {"AUTH PLAIN with an initial response when PLAIN is offered and LOGIN is not",
       std::string(kPlainOnly) + "C: AUTH PLAIN AHVzZXIAc2VjcmV0\n"
                                 "S: 235 2.7.0 ok\n"
                                 "C: QUIT\n",
       nullptr, login, ""},
      {"AUTH PLAIN refused",
       std::string(kPlainOnly) + "C: AUTH PLAIN AHVzZXIAc2VjcmV0\n"
                                 "S: 535 5.7.8 bad credentials\n"
                                 "C: QUIT\n",
       nullptr, login, "5.7.8 bad credentials\r\n"},
      {"PLAIN inside Send when only PLAIN is offered",
       std::string(kPlainOnly) + "C: RSET\n"
                                 "S: 250 ok\n"
                                 "C: AUTH PLAIN AHVzZXIAc2VjcmV0\n"
                                 "S: 235 ok\n"
                                 "C: MAIL FROM:<alert@example.com>\n"
                                 "S: 550 no\n"
                                 "C: QUIT\n",
       [](TNetSMTP& smtp) { smtp.SetAuthenticationType(TAuthenticationType::atLogin); },
       [](TNetSMTP& smtp) {
         // With an authentication type chosen in `setup`, Send() logs in by itself between RSET
         // and MAIL FROM. The 550 then ends the mail early, so the transcript needs no message
         // text.
         TNetMessage message;
         FillMessage(message);
         smtp.Send(message);
       },
       "no\r\n"},
      {"no password in the clear to a remote peer", std::string(kLoginNoTls) + "C: QUIT\n", nullptr, login,
       "Not sending the password over an unencrypted connection to 192.0.2.25.", true},
      {"nor inside Send",
       std::string(kLoginNoTls) + "C: RSET\n"
                                  "S: 250 ok\n"
                                  "C: QUIT\n",
       [](TNetSMTP& smtp) { smtp.SetAuthenticationType(TAuthenticationType::atLogin); },
       [](TNetSMTP& smtp) {
         TNetMessage message;
         FillMessage(message);
         smtp.Send(message);
       },
       "Not sending the password over an unencrypted connection to 192.0.2.25.", true},
      {"AllowPlainAuth lets it through",
       std::string(kLoginNoTls) + "C: AUTH LOGIN\n"
                                  "S: 334 VXNlcm5hbWU6\n"
                                  "C: dXNlcg==\n"
                                  "S: 334 UGFzc3dvcmQ6\n"
                                  "C: c2VjcmV0\n"
                                  "S: 235 ok\n"
                                  "C: QUIT\n",
       [](TNetSMTP& smtp) { smtp.AllowPlainAuth = true; }, login, "", true},
      {"a remote peer without a login is no concern", std::string(kLoginNoTls) + "C: QUIT\n", nullptr,
       [](TNetSMTP& smtp) { EXPECT_FALSE(smtp.Authenticate()); }, "", true},
  };
  // RunScript() uses only non-fatal checks, so a failing row does not keep the later ones from
  // running.
  for (const auto& c : cases) RunScript(c);
}

// After the 220 the client speaks TLS only: when the handshake fails nothing follows in plain
// text, not even QUIT.
TEST(TNetSMTPTlsScripts, AFailedHandshakeAfterStartTlsSendsNothingMore) {
  // The script ends right after the 220. The peer then shuts down its sending side, so the client
  // meets the end of the stream where it expects a handshake answer and need not wait for
  // ReadTimeout.
  LoopbackPeer peer(Transcript(std::string(kOffersStartTls) + "C: STARTTLS\n"
                                                              "S: 220 go ahead\n"));
  TNetSMTP smtp;
  smtp.Host = "127.0.0.1";
  smtp.Port = peer.Port();
  smtp.HeloName = "client.test";
  smtp.ReadTimeout = 5000;
  EXPECT_THROW(smtp.Connect(1000), ENetTLSError);
  EXPECT_FALSE(smtp.Connected());
  smtp.Disconnect();
  EXPECT_EQ(peer.Finish(), "");
  const std::string received = peer.Received();
  // The 10 skips "STARTTLS" and its CR LF (8 + 2). What remains may hold the client's binary
  // handshake bytes, so the loop looks for command words and does not expect an empty string.
  const std::string afterStartTls = received.substr(received.find("STARTTLS\r\n") + 10);
  for (const char* command : {"QUIT", "EHLO", "AUTH", "MAIL"})
    EXPECT_EQ(afterStartTls.find(command), std::string::npos) << command << " followed in plain text";
}

}  // namespace
