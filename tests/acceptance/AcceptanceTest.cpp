// Whole runs of `tesk-sysmsg --headless` against real SMTP servers on loopback.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/LoopbackPeer.h"
#include "tests/support/MimeParse.h"
#include "tests/support/ProgramRun.h"
#include "tests/support/SmtpCaptureServer.h"
#include "tests/support/TempDir.h"

using namespace tesk::test;

namespace {

// New messages of priority 5 (matching "disk full") and 2, after an old one.
constexpr const char* kLog =
    "pri=1;src=scheduler;time=1600000000000;msg=Nightly export finished;end=1600000060000;id=1\n"
    "pri=5;src=storage;time=1797404311000;msg=Disk full on volume D;end=1797404371000;id=2\n"
    "pri=2;src=network;time=1797404564000;msg=Link restored;end=1797404589000;id=3\n";

class Acceptance : public ::testing::Test {
 protected:
  // A private settings file for a run that mails through 127.0.0.1:port; `extra` keys come
  // first, so they win over the defaults below them.
  void WriteSettings(std::uint16_t port, const std::string& extra = "") {
    dir.Write("TeskSysMessage.INI", "[Settings]\n" + extra + "LogFile=" + log +
                                        "\n"
                                        "EmailFrom=tesk@example.com\nEmailTo=ops@example.com\n"
                                        "SMSTo=sms1@example.com\nSMSTo2=sms2@example.com\nEmailSubj=Tesk alert\n"
                                        "EmailHost=127.0.0.1:" +
                                        std::to_string(port) +
                                        "\n"
                                        "Autosend=1\nLastMessageTime=1700000000\nMinPri=3\nMinPriSMS=2\nMinPriStay=9\n"
                                        "MatchText=disk full\nAwayFile=" +
                                        dir.File("away") + "\nReadTimeout=10000\n");
    ::chmod(settings.c_str(), 0600);
  }

  // `args` follow the fixed options. Time zone and locale are pinned so that the output doesn't
  // depend on the machine running the test.
  ProgramResult Run(const std::vector<std::string>& args = {}) {
    std::vector<std::string> argv = {TESK_SYSMSG_PATH, "--headless", "--settings=" + settings};
    argv.insert(argv.end(), args.begin(), args.end());
    return RunProgram(argv, {"TZ=UTC0", "LC_ALL=C.UTF-8", "HOME=" + dir.Path()}, dir.Path());
  }

  // Reads the file anew at each call, so it shows what the last run saved; `settings` is the path,
  // Settings() the content.
  std::string Settings() const { return ReadFile(settings); }

  // Must stay the first member: the initializers of `settings` and `log` below use it, and members
  // are built in order of declaration.
  TempDir dir;
  std::string settings = dir.File("TeskSysMessage.INI");
  std::string log = dir.Write("teskvumsgs.log", kLog);
};

// The capture server offers no STARTTLS; TLS=auto sends without it and says so.
const std::string kPlain = "WARNING: the server offers no STARTTLS; the mail went unencrypted\n";

// The second run starts from the settings the first one saved, so the same records are no longer
// new and nothing goes out.
TEST_F(Acceptance, FirstRunSendsSmsAndAlertThenTheSameLogSendsNothing) {
  SmtpCaptureServer server;
  WriteSettings(server.Port());
  const ProgramResult first = Run({"--all"});  // every record, as the alert shows them
  EXPECT_EQ(first.status, 0) << first.err;
  // The whole of stderr is compared: one warning and one "Message Sent" for each of the three
  // mails, and nothing else.
  EXPECT_EQ(first.err, kPlain + "Message Sent\n" + kPlain + "Message Sent\n" + kPlain + "Message Sent\n");
  const auto mails = server.WaitForMails(3);
  ASSERT_EQ(mails.size(), 3u);
  EXPECT_EQ(mails[0].rcptTos, std::vector<std::string>{"sms1@example.com"});
  EXPECT_EQ(mails[1].rcptTos, std::vector<std::string>{"sms2@example.com"});
  for (int i = 0; i < 2; ++i) {
    const ParsedMail sms = ParseMime(mails[i].data);
    EXPECT_EQ(sms.bodyText, "Disk full on volume D\n");
    EXPECT_TRUE(sms.attachments.empty());
  }
  const ParsedMail alert = ParseMime(mails[2].data);
  EXPECT_EQ(mails[2].rcptTos, std::vector<std::string>{"ops@example.com"});
  EXPECT_EQ(alert.subject, "Tesk alert");
  EXPECT_EQ(alert.bodyText, first.out) << "the body is the window's message text";
  ASSERT_EQ(alert.attachments.size(), 1u);
  // The attachment is the complete log, including the old record that caused no alert.
  EXPECT_EQ(alert.attachments[0].bytes, kLog);
  // The saved time is the latest `end` in seconds: 1797404589000 ms of record 3 gives 1797404589.
  // The line breaks around the key rule out a longer key or value.
  EXPECT_NE(Settings().find("\nLastMessageTime=1797404589\n"), std::string::npos) << Settings();

  const std::string saved = Settings();
  const ProgramResult second = Run();
  EXPECT_EQ(second.status, 0);
  EXPECT_EQ(second.err, "");
  // The server counts from its start, so 3 means the second run added none.
  EXPECT_EQ(server.Mails().size(), 3u);
  EXPECT_EQ(Settings(), saved);
}

TEST_F(Acceptance, AwayFileStopsOnlyTheSmsMails) {
  SmtpCaptureServer server;
  WriteSettings(server.Port());
  // An empty file is enough: its presence stops the SMS mails, which MinPriSMS=2 would otherwise
  // let through.
  dir.Write("away", "");
  const ProgramResult run = Run();
  EXPECT_EQ(run.status, 0) << run.err;
  const auto mails = server.WaitForMails(1);
  ASSERT_EQ(mails.size(), 1u);
  EXPECT_EQ(mails[0].rcptTos, std::vector<std::string>{"ops@example.com"});
}

TEST_F(Acceptance, AuthenticationNeedsAPrivateSettingsFile) {
  SmtpCaptureServer server({.requireAuth = true, .user = "tesk", .password = "correct horse"});
  const std::string auth = "MinPriSMS=9\nUseAuthentication=1\nUserName=tesk\nPassword=correct horse\n";
  WriteSettings(server.Port(), auth);
  const ProgramResult run = Run();
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err, "SMTP Authenticated\n" + kPlain + "Message Sent\n");
  const auto mails = server.WaitForMails(1);
  ASSERT_EQ(mails.size(), 1u);
  EXPECT_EQ(mails[0].authUser, "tesk");

  WriteSettings(server.Port(), auth + "LastMessageTime=1700000000\n");
  ::chmod(settings.c_str(), 0644);
  const ProgramResult open = Run();
  EXPECT_EQ(open.status, 78) << "EX_CONFIG: the alert waits until the file is private";
  const std::string refusal =
      "settings file " + settings + " holds a password and must be private: chmod 600 " + settings;
  EXPECT_EQ(open.err, "ERROR: no mail can be sent until the settings are mended: " + refusal + "\nERROR: " + refusal +
                          "\nQueued for the next run: Tesk alert to ops@example.com (" + refusal + ")\n");
  EXPECT_EQ(open.out.find("correct horse"), std::string::npos);
  EXPECT_EQ(server.Mails().size(), 1u);
}

TEST_F(Acceptance, UnreachableServerIsAnErrorAndTheSettingsAreSaved) {
  WriteSettings(ClosedLoopbackPort(), "MinPriSMS=9\n");
  const ProgramResult run = Run();
  EXPECT_EQ(run.status, 75);
  // The error text has two lines; the queue line joins them with a space. Status 75 goes with a
  // mail kept for the next run.
  EXPECT_EQ(run.err,
            "ERROR: Socket Error # 10061\nConnection refused.\n"
            "Queued for the next run: Tesk alert to ops@example.com (Socket Error # 10061 Connection refused.)\n");
  // The time moves on although the send failed: the alert waits in the queue and needn't be found
  // in the log again.
  EXPECT_NE(Settings().find("\nLastMessageTime=1797404589\n"), std::string::npos);
}

// The TLS library is loaded only for a TLS connection: one that cannot be loaded is that
// connection's error, and the run goes on as after any failed send.
TEST_F(Acceptance, AnUnloadableTLSLibraryFailsOnlyTheSend) {
  SmtpCaptureServer server;
  WriteSettings(server.Port(), "TLS=tls\nMinPriSMS=9\n");
  ASSERT_EQ(::mkdir(dir.File("lib").c_str(), 0700), 0);
  dir.Write("lib/libssl.so.3", "not a library");
  const ProgramResult run =
      RunProgram({TESK_SYSMSG_PATH, "--headless", "--settings=" + settings},
                 {"TZ=UTC0", "LC_ALL=C.UTF-8", "HOME=" + dir.Path(), "LD_LIBRARY_PATH=" + dir.File("lib")}, dir.Path());
  EXPECT_EQ(run.status, 75);
  EXPECT_EQ(run.err.rfind("ERROR: TLS handshake failed: the TLS library cannot be loaded: ", 0), 0u) << run.err;
  EXPECT_NE(Settings().find("\nLastMessageTime=1797404589\n"), std::string::npos);
}

TEST_F(Acceptance, RefusedRecipientIsReportedWithTheServersText) {
  LoopbackPeer peer(
      Transcript("S: 220 relay ready\n"
                 "C: EHLO *\n"
                 "S: 250 relay\n"
                 "C: RSET\n"
                 "S: 250 ok\n"
                 "C: MAIL FROM:<tesk@example.com>\n"
                 "S: 250 ok\n"
                 "C: RCPT TO:<ops@example.com>\n"
                 "S: 550 5.1.1 <ops@example.com>: Recipient address rejected\n"
                 "C: QUIT\n"));
  WriteSettings(peer.Port(), "MinPriSMS=9\n");
  const ProgramResult run = Run();
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, "ERROR: 5.1.1 <ops@example.com>: Recipient address rejected\n");
  EXPECT_EQ(peer.Finish(), "") << "no DATA, and QUIT at the end";
}

TEST_F(Acceptance, ExternalCommandSeesTheAlertInItsEnvironment) {
  const std::string record = dir.File("env.txt");
  const std::string script =
      dir.Write("on-alert.sh", "#!/bin/sh\nenv > '" + record + ".tmp' && mv '" + record + ".tmp' '" + record + "'\n");
  ::chmod(script.c_str(), 0755);
  WriteSettings(ClosedLoopbackPort(), "Autosend=0\nRunExtProg=1\nExtCommand=" + script + "\n");
  const ProgramResult run = Run();
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err, "Ran OK: " + script + "\n");
  std::string env;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (std::chrono::steady_clock::now() < deadline) {
    struct stat st {};
    if (::stat(record.c_str(), &st) == 0) {
      env = ReadFile(record);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_NE(env.find("\nTESK_MATCHED_MESSAGE=Disk full on volume D\n"), std::string::npos) << env;
  EXPECT_NE(env.find("\nTESK_MAX_PRIORITY=5\n"), std::string::npos) << env;
  EXPECT_NE(env.find("\nTESK_LOG_FILE=" + log + "\n"), std::string::npos) << env;
}

TEST_F(Acceptance, HostileLogEndsNormallyAndKeepsTheSettings) {
  std::string hostile = "pri=99999999999;x;time=-99999999999999999999999;msg=big;end=-x;id=1\n";
  // An array with its size, not a C string: the text holds NUL bytes, at which a plain std::string
  // conversion would stop. The -1 drops the terminator.
  constexpr char kBinary[] = "pri=\0\x01\x02;\xff\xfe;time=\0;msg=\x80\x81;end=;z\n";
  hostile += std::string(kBinary, sizeof kBinary - 1);
  // `time` stands before the long text and so survives the cut at 1 MiB, while `end` is lost. The
  // saved LastMessageTime therefore comes from `time`: 1797404999000 ms gives 1797404999.
  hostile += "pri=4;x;time=1797404999000;msg=" + std::string(5 * 1024 * 1024, 'A') + ";end=;id=3\n";
  hostile += std::string(4096, '\0') + "\n";
  dir.Write("teskvumsgs.log", hostile);
  WriteSettings(ClosedLoopbackPort(), "Autosend=0\n");
  const ProgramResult run = Run();
  EXPECT_EQ(run.status, 1);
  // 99999999999 exceeds the largest 32-bit integer, 2147483647. Errors are reported in log order,
  // so this one opens stderr.
  EXPECT_EQ(run.err.rfind("ERROR: not integer: 99999999999\n", 0), 0u) << run.err.substr(0, 200);
  constexpr char kNotInteger[] = "ERROR: not integer: \0\x01\x02";
  EXPECT_NE(run.err.find(std::string(kNotInteger, sizeof kNotInteger - 1)), std::string::npos);
  // The 5 MiB record is cut at 1 MiB, in the middle of its text, and says so once.
  EXPECT_LT(run.out.size(), 2u * 1024 * 1024);
  EXPECT_NE(run.err.find("\nWARNING: 1 log line was longer than 1 MiB and cut there\n"), std::string::npos)
      << run.err.substr(0, 400);
  const std::string saved = Settings();
  EXPECT_EQ(saved.rfind("[Settings]\n", 0), 0u);
  EXPECT_NE(saved.find("\nLastMessageTime=1797404999\n"), std::string::npos) << saved.substr(0, 400);
  EXPECT_NE(saved.find("\nEmailTo=ops@example.com\n"), std::string::npos);
}

}  // namespace

namespace {

// Runs that open no window never load the toolkit, and runs that make no TLS connection never
// load the TLS library: the dynamic loader's own trace (LD_DEBUG=libs, on stderr) names every
// library it looks up.
TEST_F(Acceptance, RunsLoadNeitherToolkitNorTLSLibraryUntilTheyNeedIt) {
  WriteSettings(ClosedLoopbackPort(), "Autosend=0\n");
  const std::vector<std::string> noDisplay = {"LD_DEBUG=libs",
                                              "DISPLAY=", "WAYLAND_DISPLAY=", "QT_QPA_PLATFORM=", "HOME=" + dir.Path()};
  const std::vector<std::vector<std::string>> runs = {
      {TESK_SYSMSG_PATH, "--headless", "--settings=" + settings},
      {TESK_SYSMSG_PATH, "--help"},
      {TESK_SYSMSG_PATH, "--version"},
      {TESK_SYSMSG_PATH, "--settings=" + settings},  // the window, but there is no display
  };
  for (const auto& argv : runs) {
    SCOPED_TRACE(argv[1]);
    const ProgramResult run = RunProgram(argv, noDisplay, dir.Path());
    ASSERT_NE(run.err.find("find library=libc.so.6"), std::string::npos) << "no loader trace: " << run.err;
    EXPECT_EQ(run.err.find("libQt"), std::string::npos) << run.err;
    EXPECT_EQ(run.err.find("libssl"), std::string::npos) << run.err;
  }
}

}  // namespace
