// SendAlertMail with the TLS, TLSVerify, AllowPlainAuth and PasswordCommand settings, against
// the capture SMTP server with certificates made for the test.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "FormTest.h"
#include "app/send/MailHost.h"
#include "app/send/PasswordCommand.h"
#include "net/TNetIOHandlerSocket.h"
#include "tests/support/SmtpCaptureServer.h"
#include "tests/support/TestCertificates.h"

using namespace tesk;
using namespace tesk::test;

namespace {

// The one record has priority 5, which reaches MinPri=3 but stays below the SMS and stay
// thresholds of 9. Its time in milliseconds is 1700000000 in seconds, later than
// LastMessageTime=1600000000, so it counts as new and calls for exactly one mail.
constexpr const char* kLog = "pri=5;src;time=1700000000000;msg=Disk full;end=;id=1\n";

class SecureSendTest : public FormTest {
 protected:
  void SetUp() override {
    FormTest::SetUp();
    // The order matters: the certificates are made first, then the test CA becomes the only
    // trusted one. So serverCert verifies, while selfSignedCert fails whatever CAs the machine
    // itself has.
    certs = MakeTestCertificates(dir);
    TrustOnlyTestCA(certs, dir);
    dir.Write("messages.log", kLog);
  }

  // One alert mail (no SMS) to "localhost:port" with a login as alice; `extra` comes first,
  // so its keys win.
  void SendSettings(std::uint16_t port, const std::string& extra) {
    // `extra` is pasted in as it is, so each of its lines must end with a newline or it would run
    // into EmailFrom. Autosend=1 makes Create send the mail during start-up, with no click needed.
    Settings("[Settings]\n" + extra +
             "EmailFrom=alert@example.com\nEmailTo=ops@example.com\nEmailSubj=Tesk alert\n"
             "EmailHost=localhost:" +
             std::to_string(port) +
             "\n"
             "Autosend=1\nLastMessageTime=1600000000\nMinPri=3\nMinPriSMS=9\nMinPriStay=9\n"
             "ReadTimeout=10000\nUseAuthentication=1\nUserName=alice\n");
  }

  // A password command that records that it ran and then does `body`.
  std::string Script(const std::string& body) {
    // The marker is touched before `body` runs, so CommandRan() is true even for a command that
    // fails.
    dir.Write("password.sh", "touch '" + ranMarker + "'\n" + body + "\n");
    return "PasswordCommand=/bin/sh " + dir.File("password.sh") + "\n";
  }
  bool CommandRan() const { return ::access(ranMarker.c_str(), F_OK) == 0; }

  SmtpCaptureServer::Options StartTls(const std::string& cert, const std::string& key) {
    // The password has a space in it, so a login succeeds only if the whole line is passed on and
    // not just its first word.
    return {.requireAuth = true, .user = "alice", .password = "pw 1", .tlsCert = cert, .tlsKey = key};
  }

  // The newest line comes first, so the expected lists in these tests read backwards in time.
  std::vector<std::string> StatusLines() const { return form->StatusMemo.Lines(); }
  // A case of its own: no mail queued by the case before.
  void EmptyOutbox() { std::filesystem::remove_all(dir.File("TeskSysMessage.outbox")); }
  // Subject and recipient repeat the values in SendSettings; change them together.
  static std::string Queued(const std::string& error) {
    return "Queued for the next run: Tesk alert to ops@example.com (" + error + ")";
  }

  TestCertificates certs;
  // The base class's `dir` exists before this member is initialized, so its path can be used here.
  std::string ranMarker = dir.File("ran");
};

// SendSettings writes the file anew in each round, which puts LastMessageTime back to 1600000000.
// Without that the second round would find the record already reported and send nothing.
TEST_F(SecureSendTest, StartTlsByDefaultAndImplicitTlsOnRequest) {
  for (const bool implicit : {false, true}) {
    SCOPED_TRACE(implicit ? "TLS=tls" : "TLS unset (auto)");
    auto options = StartTls(certs.serverCert, certs.serverKey);
    options.implicitTls = implicit;
    SmtpCaptureServer server(options);
    SendSettings(server.Port(), std::string(implicit ? "TLS=tls\n" : "") + "Password=pw 1\n");
    Create({logPath});
    const auto mails = server.WaitForMails(1);
    ASSERT_EQ(mails.size(), 1u);
    EXPECT_TRUE(mails[0].tls);
    EXPECT_EQ(mails[0].authUser, "alice");
    EXPECT_EQ(StatusLines(), (std::vector<std::string>{"Message Sent", "SMTP Authenticated"}));
  }
}

TEST_F(SecureSendTest, UnverifiedCertificates) {
  {
    SCOPED_TRACE("refused while TLSVerify is on");
    SmtpCaptureServer server(StartTls(certs.selfSignedCert, certs.selfSignedKey));
    SendSettings(server.Port(), "Password=pw 1\n");
    Create({logPath});
    EXPECT_TRUE(server.Mails().empty());
    // The same error is expected twice: first reported on its own, then as the reason given in the
    // line about the queued mail.
    const std::string error = "TLS handshake failed: certificate verify failed (self-signed certificate)";
    EXPECT_EQ(StatusLines(), (std::vector<std::string>{Queued(error), "ERROR: " + error}));
  }
  // The refused mail is waiting in the outbox. Left there, it would be up for sending in the next
  // run too and upset the count of one mail.
  EmptyOutbox();
  {
    SCOPED_TRACE("accepted with TLSVerify=0, and said so");
    SmtpCaptureServer server(StartTls(certs.selfSignedCert, certs.selfSignedKey));
    SendSettings(server.Port(), "TLSVerify=0\nPassword=pw 1\n");
    Create({logPath});
    ASSERT_EQ(server.WaitForMails(1).size(), 1u);
    EXPECT_EQ(StatusLines(), (std::vector<std::string>{"Message Sent", "SMTP Authenticated",
                                                       "WARNING: TLS certificate not verified"}));
  }
}

// The misspelt value must not fall back to another mode: the server here would take a plain
// connection, so an empty mail list shows that none was tried with success. The mail is queued
// rather than lost.
TEST_F(SecureSendTest, AnUnknownTlsSettingSendsNothing) {
  SmtpCaptureServer server;
  SendSettings(server.Port(), "TLS=startls\nPassword=pw 1\n");
  Create({logPath});
  const std::string error = "the TLS setting \"startls\" is not one of auto, starttls, tls, off.";
  EXPECT_EQ(StatusLines(),
            (std::vector<std::string>{Queued(error), "ERROR: " + error,
                                      "ERROR: no mail can be sent until the settings are mended: " + error}));
  EXPECT_TRUE(server.Mails().empty());
}

TEST_F(SecureSendTest, PasswordCommand) {
  struct Case {
    const char* name;
    std::string script;
    std::vector<std::string> status;
    bool delivered;
  };
  // The first script prints a carriage return and a second line, and the login still succeeds, so
  // both are cut off. The second prints the right password but exits with 3, so its output is not
  // used. The third prints only a newline, which leaves an empty password.
  const Case cases[] = {
      {"the first line is the password",
       "printf 'pw 1\\r\\nnot this\\n'",
       {"Message Sent", "SMTP Authenticated"},
       true},
      {"a failing command",
       "echo 'pw 1'; exit 3",
       {Queued("PasswordCommand failed with exit code 3."), "ERROR: PasswordCommand failed with exit code 3."},
       false},
      {"an empty answer",
       "echo",
       {Queued("PasswordCommand gave no password."), "ERROR: PasswordCommand gave no password."},
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SmtpCaptureServer server(StartTls(certs.serverCert, certs.serverKey));
    // The command wins over a Password key.
    SendSettings(server.Port(), Script(c.script) + "Password=wrong\n");
    Create({logPath});
    EXPECT_EQ(StatusLines(), c.status);
    EXPECT_EQ(server.WaitForMails(c.delivered ? 1 : 0).size(), c.delivered ? 1u : 0u);
    // Neither a success nor a failure may show the command's output in the status list.
    for (const auto& line : StatusLines()) EXPECT_EQ(line.find("pw 1"), std::string::npos) << "password shown";
    ::unlink(ranMarker.c_str());
    // The two failing cases each leave a mail in the outbox, which the following case must not
    // find.
    EmptyOutbox();
  }
}

// UseAuthentication=1 alone does not start the command. A server without AUTH gets the mail with
// no login, and a settings file with mode 0664 rules the command out before any login.
TEST_F(SecureSendTest, PasswordCommandRunsOnlyWhenALoginFollows) {
  {
    SCOPED_TRACE("the server offers no AUTH");
    SmtpCaptureServer server;
    SendSettings(server.Port(), Script("echo 'pw 1'"));
    Create({logPath});
    EXPECT_EQ(server.WaitForMails(1).size(), 1u);
    EXPECT_FALSE(CommandRan());
  }
  {
    SCOPED_TRACE("the settings file is open to others");
    SmtpCaptureServer server(StartTls(certs.serverCert, certs.serverKey));
    SendSettings(server.Port(), Script("echo 'pw 1'"));
    ::chmod(settingsPath.c_str(), 0664);
    Create({logPath});
    EXPECT_FALSE(CommandRan());
    // This must be an ASSERT, since the lines below index up to 2. Index 2 is the oldest line.
    ASSERT_EQ(StatusLines().size(), 3u);
    // rfind with position 0 matches only at the start of the line, so this checks a prefix and
    // leaves the rest of the text open.
    EXPECT_EQ(StatusLines()[2].rfind("ERROR: no mail can be sent until the settings are mended: settings file ", 0),
              0u);
    EXPECT_EQ(StatusLines()[1].rfind("ERROR: settings file ", 0), 0u);
    EXPECT_EQ(StatusLines()[0].rfind("Queued for the next run: ", 0), 0u);
  }
}

// Reports a peer outside the loopback network while the socket really goes to 127.0.0.1.
class RemoteLookingHandler : public TNetIOHandlerSocket {
 public:
  // Only the reported address differs; the connection itself is untouched. That lets a server on
  // this machine stand for a remote one when the form decides whether a password may go out
  // unencrypted.
  std::string PeerAddress() const override { return Connected() ? "192.0.2.25" : std::string(); }
};

TEST_F(SecureSendTest, NoPasswordInTheClearToAnotherMachineUnlessAllowed) {
  struct Case {
    const char* name;
    std::string extra;
    std::vector<std::string> status;
  };
  const Case cases[] = {
      {"refused, and the command is not even run",
       "TLS=off\n",
       {"ERROR: Not sending the password over an unencrypted connection to 192.0.2.25. "
        "Use a server with TLS, or set AllowPlainAuth=1 for a trusted network."}},
      {"AllowPlainAuth=1", "TLS=off\nAllowPlainAuth=1\n", {"Message Sent", "SMTP Authenticated"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SmtpCaptureServer server({.user = "alice", .password = "pw 1"});
    // Autosend=0 precedes the Autosend=1 of SendSettings and wins. Otherwise Create would already
    // send, through the ordinary handler, before the replacement below is in place.
    SendSettings(server.Port(), c.extra + "Autosend=0\n" + Script("echo 'pw 1'"));
    Create({logPath});
    form->Run().MailClient().SetIOHandler(std::make_unique<RemoteLookingHandler>());
    form->BtnSendMail.Click();
    EXPECT_EQ(StatusLines(), c.status);
    // Two status lines mean a login and a sent mail, one line means a refusal, so the size tells
    // whether the command should have run.
    EXPECT_EQ(CommandRan(), c.status.size() == 2);
    ::unlink(ranMarker.c_str());
  }
}

TEST(DefaultMailPort, TlsModeAndAltPort) {
  EXPECT_EQ(DefaultMailPort(false, TTLSMode::tlsAuto), 25);
  EXPECT_EQ(DefaultMailPort(false, TTLSMode::tlsStartTLS), 25);
  EXPECT_EQ(DefaultMailPort(false, TTLSMode::tlsImplicit), 465);
  // The alternative port wins over the TLS mode: 587 here, where the same mode without it gives
  // 465.
  EXPECT_EQ(DefaultMailPort(true, TTLSMode::tlsImplicit), 587);
  EXPECT_EQ(DefaultMailPort(false, std::nullopt), 25);
  EXPECT_EQ(ParseTLSSetting("StartTLS"), TTLSMode::tlsStartTLS);
  EXPECT_EQ(ParseTLSSetting("OFF"), TTLSMode::tlsOff);
  EXPECT_EQ(ParseTLSSetting(""), std::nullopt);
}

TEST(RunPasswordCommand, LimitsAndSignals) {
  try {
    // The limit of 200 ms appears as 1 s in the message, so part of a second is rounded up and
    // never shown as 0 s.
    RunPasswordCommand("sleep 5", std::chrono::milliseconds(200));
    ADD_FAILURE() << "a command that hangs must be ended";
  } catch (const EPasswordCommandFailed& e) {
    EXPECT_STREQ(e.what(), "PasswordCommand did not finish within 1 s.");
  }
  try {
    // The shell kills itself, so it ends by a signal and has no exit code; that has a message of
    // its own.
    RunPasswordCommand("kill -9 $$");
    ADD_FAILURE() << "a killed command gives no password";
  } catch (const EPasswordCommandFailed& e) {
    EXPECT_STREQ(e.what(), "PasswordCommand was ended by signal 9.");
  }
}

}  // namespace
