// Whole runs of `tesk-sysmsg --headless` against a private Postfix: the OAuth 2.0 logins through
// Dovecot's oauth2 password database, a sender's display name, and addresses in UTF-8 (RFC 6531).
// The delivered mails are read with Python's email package.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/MimeParse.h"
#include "tests/support/PrivatePostfix.h"
#include "tests/support/ProgramRun.h"
#include "tests/support/TempDir.h"

using namespace tesk::test;

namespace {

using Auth = PrivatePostfixOptions::Auth;

constexpr const char* kLog = "pri=5;src=storage;time=1797404311000;msg=Disk full on volume D;end=1797404371000;id=2\n";
constexpr const char* kUtf8Mailbox = "運用@例え.jp";

class LoginAndAddresses : public ::testing::Test {
 protected:
  // A private settings file for one alert mail (no SMS); `extra` keys come first and win.
  void WriteSettings(const PrivatePostfix& server, const std::string& extra) {
    dir.Write("TeskSysMessage.INI", "[Settings]\n" + extra + "LogFile=" + dir.Write("teskvumsgs.log", kLog) + "\n" +
                                        "EmailFrom=tesk@example.com\nEmailTo=ops@example.com\nEmailSubj=Tesk alert\n"
                                        "EmailHost=127.0.0.1:" +
                                        std::to_string(server.Port()) +
                                        "\n"
                                        "Autosend=1\nLastMessageTime=1700000000\nMinPri=3\nMinPriSMS=9\nMinPriStay=9\n"
                                        "HeloName=client.tesk.test\nReadTimeout=20000\n");
    ::chmod(settings.c_str(), 0600);
  }

  ProgramResult Run(const PrivatePostfix& server) {
    return RunProgram({TESK_SYSMSG_PATH, "--headless", "--settings=" + settings},
                      {"TZ=UTC0", "LC_ALL=C.UTF-8", "HOME=" + dir.Path(), "SSL_CERT_FILE=" + server.CaFile(),
                       "SSL_CERT_DIR=" + server.CaDir()},
                      dir.Path());
  }

  // Every byte the outbox holds, to show that no token was kept.
  std::string OutboxBytes() {
    std::string bytes;
    if (!std::filesystem::exists(outbox)) return bytes;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(outbox))
      if (entry.is_regular_file()) bytes += ReadFile(entry.path().string());
    return bytes;
  }

  TempDir dir;
  std::string settings = dir.File("TeskSysMessage.INI");
  std::string outbox = dir.File("TeskSysMessage.outbox");
  // What the server takes, and what the token command prints: a helper that prints a fresh
  // token at every call.
  std::string validTokens = dir.Write("valid-tokens", "");
  std::string clientToken = dir.Write("client-token", "");
  std::string login = "UseAuthentication=1\nUserName=tesk\nPasswordCommand=cat " + clientToken + "\n";
};

// Both methods log in with the token the command prints and deliver, over STARTTLS on a server
// that takes only authenticated mail, as a provider's port 587.
TEST_F(LoginAndAddresses, BothBearerLoginsDeliver) {
  dir.Write("valid-tokens", "fresh.token-1 tesk\n");
  dir.Write("client-token", "fresh.token-1\n");
  PrivatePostfix server({.auth = Auth::kRequired, .oauth2Tokens = validTokens});
  std::size_t delivered = 0;
  for (const char* method : {"xoauth2", "oauthbearer"}) {
    SCOPED_TRACE(method);
    WriteSettings(server, login + "AuthMethod=" + method + "\n");
    const ProgramResult run = Run(server);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err.find("ERROR"), std::string::npos) << run.err;
    EXPECT_EQ((run.out + run.err).find("fresh.token"), std::string::npos);
    const std::vector<std::string> mails = server.WaitForMails("ops@example.com", ++delivered);
    ASSERT_EQ(mails.size(), delivered) << server.Log();
    EXPECT_NE(mails.back().find("(Authenticated sender: tesk)"), std::string::npos) << mails.back().substr(0, 600);
  }
}

// An expired token: the server's status in the ERROR line, the mail waits in the outbox without
// the token; the next run, whose command prints a fresh token, sends it.
TEST_F(LoginAndAddresses, ARefusedTokenLeavesTheMailWaitingUntilAFreshOne) {
  PrivatePostfix server({.auth = Auth::kRequired, .oauth2Tokens = validTokens});
  for (const auto& [method, status] : {std::pair{"xoauth2", "401"}, std::pair{"oauthbearer", "invalid_token"}}) {
    SCOPED_TRACE(method);
    const std::string upper = method == std::string("xoauth2") ? "XOAUTH2" : "OAUTHBEARER";
    dir.Write("valid-tokens", "");
    dir.Write("client-token", "expired.token\n");
    WriteSettings(server, login + "AuthMethod=" + method + "\n");
    const ProgramResult expired = Run(server);
    EXPECT_NE(expired.status, 0);
    EXPECT_NE(expired.err.find("ERROR: The server refused the " + upper + " token (status " + status + "): 535 5.7.8 "),
              std::string::npos)
        << expired.err;
    EXPECT_EQ((expired.out + expired.err).find("expired.token"), std::string::npos);
    const std::string queued = OutboxBytes();
    EXPECT_NE(queued.find("Disk full on volume D"), std::string::npos) << "the alert waits";
    EXPECT_EQ(queued.find("expired.token"), std::string::npos);

    dir.Write("valid-tokens", "fresh.token-2 tesk\n");
    dir.Write("client-token", "fresh.token-2\n");
    const ProgramResult fresh = Run(server);
    EXPECT_EQ(fresh.status, 0) << fresh.err;
    EXPECT_EQ(fresh.err.find("ERROR"), std::string::npos) << fresh.err;
    EXPECT_TRUE(std::filesystem::is_empty(outbox));
  }
  const std::vector<std::string> mails = server.WaitForMails("ops@example.com", 2);
  ASSERT_EQ(mails.size(), 2u) << server.Log();
  for (const std::string& mail : mails) EXPECT_NE(mail.find("(Authenticated sender: tesk)"), std::string::npos);
}

// A method the server does not offer is named with what it does offer, and the mail waits.
TEST_F(LoginAndAddresses, AMethodNotOfferedIsRefusedClearly) {
  PrivatePostfix server({.auth = Auth::kRequired});
  WriteSettings(server, login + "AuthMethod=oauthbearer\n");
  const ProgramResult run = Run(server);
  EXPECT_NE(run.status, 0);
  EXPECT_NE(run.err.find("ERROR: The server does not offer the OAUTHBEARER login; it offers PLAIN, LOGIN.\n"),
            std::string::npos)
      << run.err;
  EXPECT_NE(OutboxBytes().find("Disk full on volume D"), std::string::npos);
}

// Display names, one of them UTF-8, in the headers; the envelope holds the addresses alone; an
// address in UTF-8 goes out with SMTPUTF8 and is delivered.
TEST_F(LoginAndAddresses, DisplayNamesAndUtf8AddressesArriveIntact) {
  PrivatePostfix server({.auth = Auth::kNone, .extraMailboxes = {kUtf8Mailbox}, .logDialogue = true});
  WriteSettings(server, std::string("EmailFrom=\"Störungsmelder, Tesk\" <tesk@example.com>\n") +
                            "EmailTo=Ops Team <ops@example.com>, 運用チーム <" + kUtf8Mailbox + ">\n");
  const ProgramResult run = Run(server);
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err.find("ERROR"), std::string::npos) << run.err;
  for (const std::string mailbox : {"ops@example.com", kUtf8Mailbox}) {
    SCOPED_TRACE(mailbox);
    const std::vector<std::string> mails = server.WaitForMails(mailbox, 1);
    ASSERT_EQ(mails.size(), 1u) << server.Log();
    EXPECT_TRUE(mails[0].starts_with("Return-Path: <tesk@example.com>\n")) << mails[0].substr(0, 200);
    const ParsedMail mail = ParseMime(mails[0]);
    EXPECT_EQ(mail.from, "\"Störungsmelder, Tesk\" <tesk@example.com>");
    EXPECT_EQ(mail.to, std::string("Ops Team <ops@example.com>, 運用チーム <") + kUtf8Mailbox + ">");
    EXPECT_NE(mail.headers.at("message-id").find("@client.tesk.test>"), std::string::npos);
    // Python's parser reads headers as RFC 5322 has them, not with the UTF-8 of RFC 6532: the
    // UTF-8 address in To is all it may find fault with.
    for (const std::string& defect : mail.defects)
      EXPECT_TRUE(defect == "NonASCIILocalPartDefect" || defect == "UndecodableBytesDefect") << defect;
  }
  EXPECT_TRUE(server.WaitForLog("MAIL FROM:<tesk@example.com> SIZE="));
  EXPECT_NE(server.Log().find(" SMTPUTF8"), std::string::npos);
}

// A server without SMTPUTF8: the UTF-8 recipient gets an ERROR, the others get the mail.
TEST_F(LoginAndAddresses, WithoutSmtpUtf8OnlyTheUtf8RecipientMisses) {
  PrivatePostfix server({.auth = Auth::kNone, .extraMailboxes = {kUtf8Mailbox}, .smtpUtf8 = false});
  WriteSettings(server, std::string("EmailTo=ops@example.com, ") + kUtf8Mailbox + "\n");
  const ProgramResult run = Run(server);
  EXPECT_NE(run.err.find(std::string("ERROR: ") + kUtf8Mailbox +
                         ": the server does not offer SMTPUTF8, which this address needs."),
            std::string::npos)
      << run.err;
  EXPECT_EQ(server.WaitForMails("ops@example.com", 1).size(), 1u) << server.Log();
  EXPECT_TRUE(server.Mails(kUtf8Mailbox).empty());
}

}  // namespace
