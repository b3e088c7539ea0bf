// Whole runs of `tesk-sysmsg --headless` against a private Postfix as strict as public providers.
// The delivered mails are read from the Maildirs with Python's email package.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <charconv>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "tests/support/LoopbackPeer.h"
#include "tests/support/MimeParse.h"
#include "tests/support/PrivatePostfix.h"
#include "tests/support/ProgramRun.h"
#include "tests/support/Skip.h"
#include "tests/support/SmtpDialogue.h"
#include "tests/support/TempDir.h"

using namespace tesk::test;

namespace {

using Auth = PrivatePostfixOptions::Auth;

constexpr const char* kLog =
    "pri=1;src=scheduler;time=1600000000000;msg=Nightly export finished;end=1600000060000;id=1\n"
    "pri=5;src=storage;time=1797404311000;msg=Disk full on volume D;end=1797404371000;id=2\n"
    "pri=2;src=network;time=1797404564000;msg=Link restored;end=1797404589000;id=3\n";

// The name the program greets with where a test needs a name without a dot.
constexpr const char* kBareHostName = "tesk-bare";

// The locale variables a run without any locale has none of.
const std::vector<std::string> kLocaleVariables = {"LANG",         "LANGUAGE",       "LC_ALL",           "LC_CTYPE",
                                                   "LC_NUMERIC",   "LC_TIME",        "LC_COLLATE",       "LC_MONETARY",
                                                   "LC_MESSAGES",  "LC_PAPER",       "LC_NAME",          "LC_ADDRESS",
                                                   "LC_TELEPHONE", "LC_MEASUREMENT", "LC_IDENTIFICATION"};

bool UnshareWorks() {
  static const bool works =
      RunProgram({"/usr/bin/unshare", "-u", "/bin/sh", "-c", std::string("hostname ") + kBareHostName}, {}).status == 0;
  return works;
}

std::string MachineName() {
  char name[256] = {};
  ::gethostname(name, sizeof name - 1);
  return name;
}

// `bytes` of text that compresses poorly, from `seed`: letters and digits at random.
std::string PoorlyCompressible(std::size_t bytes, std::uint32_t& seed) {
  static constexpr char kChars[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  std::string text;
  for (std::size_t i = 0; i < bytes; ++i) {
    seed ^= seed << 13;
    seed ^= seed >> 17;
    seed ^= seed << 5;
    text += kChars[seed % (sizeof kChars - 1)];
  }
  return text;
}

// kLog, then new records of poorly compressible messages of `messageBytes` each until the log
// holds `logBytes`; `newest` gets the last message.
std::string PoorlyCompressibleLog(std::size_t logBytes, std::size_t messageBytes, std::uint32_t& seed,
                                  std::string& newest) {
  std::string big = kLog;
  for (int id = 10; big.size() < logBytes; ++id) {
    newest = "Entry " + std::to_string(id) + " " + PoorlyCompressible(messageBytes, seed);
    big += "pri=4;src=scheduler;time=" + std::to_string(1797404600000 + id * 1000LL) + ";msg=" + newest +
           ";end=;id=" + std::to_string(id) + "\n";
  }
  return big;
}

// The headers Postfix puts on top of a delivered message (Return-Path, X-Original-To,
// Delivered-To, Received) removed, and LF line ends made CR LF again: the message as the program
// sent it.
std::string AsSent(const std::string& delivered) {
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = delivered.find('\n', start);
    const std::string_view line = std::string_view(delivered).substr(start, end - start);
    const bool added = line.starts_with("Return-Path:") || line.starts_with("X-Original-To:") ||
                       line.starts_with("Delivered-To:") || line.starts_with("Received:") || line.starts_with("\t") ||
                       line.starts_with(" ");
    if (!added || end == std::string::npos) break;
    start = end + 1;
  }
  std::string sent;
  for (std::size_t i = start; i < delivered.size(); ++i) {
    if (delivered[i] == '\n') sent += '\r';
    sent += delivered[i];
  }
  return sent;
}

// The NUL-separated arguments of a process, from /proc; empty when it is gone.
std::vector<std::string> CommandLine(int pid) {
  std::vector<std::string> args;
  std::string text;
  try {
    text = ReadFile("/proc/" + std::to_string(pid) + "/cmdline");
  } catch (const std::runtime_error&) {
    return args;
  }
  for (std::size_t start = 0; start < text.size();) {
    const std::size_t end = text.find('\0', start);
    args.push_back(text.substr(start, end - start));
    start = end == std::string::npos ? text.size() : end + 1;
  }
  return args;
}

// Postfix's limit of recipients per transaction (smtpd_recipient_limit) set to two on a running
// instance, whose launcher has no option for it: main.cf changed with postconf, and master told
// to read it again (SIGHUP, what "postfix reload" sends). The smtpd left from the launcher's
// greeting check serves one more session with the old limit before it ends; probes take it,
// until one meets the new limit.
void LimitRecipientsToTwo(const PrivatePostfix& server) {
  int master = -1;
  std::string config;
  for (const int pid : ProcessesWorkingIn(server.Directory())) {
    const std::vector<std::string> args = CommandLine(pid);
    if (args.empty() || !args.front().ends_with("/master")) continue;
    for (std::size_t i = 1; i + 1 < args.size(); ++i)
      if (args[i] == "-c") config = args[i + 1];
    master = pid;
  }
  ASSERT_GT(master, 0) << "no master process";
  ASSERT_FALSE(config.empty()) << "master runs without -c";
  const ProgramResult set = RunProgram({"/usr/sbin/postconf", "-c", config, "-e", "smtpd_recipient_limit = 2"}, {});
  ASSERT_EQ(set.status, 0) << set.err;
  ASSERT_EQ(::kill(master, SIGHUP), 0);
  ASSERT_TRUE(server.WaitForLog("postfix/master[" + std::to_string(master) + "]: reload"));
  const std::vector<std::string> probe = {"EHLO client.tesk.test", "MAIL FROM:<tesk@example.com>",
                                          "RCPT TO:<ops@example.com>", "RCPT TO:<sms1@example.com>",
                                          "RCPT TO:<sms2@example.com>"};
  for (int attempt = 0; attempt < 5; ++attempt) {
    const std::vector<std::string> replies = SmtpDialogue(server.Port(), server.CaFile(), probe);
    if (!replies.empty() && replies.back().starts_with("452 4.5.3 ")) return;
  }
  FAIL() << "the third recipient is still taken";
}

// The queue ids of Postfix's Received header ("by mx.tesk.test (Postfix) with ESMTPS id ..."):
// one per transaction that carried the mail.
std::string QueueId(const std::string& delivered) {
  const std::string marker = "(Postfix) with ";
  const std::size_t with = delivered.find(marker);
  if (with == std::string::npos) return {};
  const std::size_t id = delivered.find(" id ", with);
  if (id == std::string::npos) return {};
  const std::size_t start = id + 4;
  return delivered.substr(start, delivered.find_first_of(" \n\t;", start) - start);
}

class ProgramAgainstPostfix : public ::testing::Test {
 protected:
  // A private settings file for a run that mails through the server; `extra` keys come first,
  // so they win over the defaults below them.
  void WriteSettings(const PrivatePostfix& server, const std::string& extra = "") {
    dir.Write("TeskSysMessage.INI", "[Settings]\n" + extra + "LogFile=" + log + "\n" +
                                        "EmailFrom=tesk@example.com\nEmailTo=ops@example.com\n"
                                        "SMSTo=sms1@example.com\nSMSTo2=sms2@example.com\nEmailSubj=Tesk alert\n"
                                        "EmailHost=127.0.0.1:" +
                                        std::to_string(server.Port()) +
                                        "\n"
                                        "Autosend=1\nLastMessageTime=1700000000\nMinPri=3\nMinPriSMS=2\nMinPriStay=9\n"
                                        "MatchText=disk full\nAwayFile=" +
                                        dir.File("away") +
                                        "\nReadTimeout=20000\n"
                                        "UseAuthentication=1\nUserName=tesk\nPassword=correct horse\n");
    ::chmod(settings.c_str(), 0600);
  }

  // The start of a command line that runs the program on a host whose name has no dot, as
  // strict servers meet it: `unshare -u` with a name of its own, or the machine itself when its
  // name has none. Empty with `skip` set when neither can be had.
  std::vector<std::string> BareHost(bool& skip) {
    skip = false;
    if (UnshareWorks())
      return {"/usr/bin/unshare", "-u", "/bin/sh", "-c", "hostname \"$0\" && exec \"$@\"", kBareHostName};
    skip = MachineName().find('.') != std::string::npos;
    return {};
  }

  // The server's CA is the only one trusted; `env` adds to or replaces the environment.
  ProgramResult Run(const PrivatePostfix& server, std::vector<std::string> env = {},
                    std::vector<std::string> prefix = {}, const std::vector<std::string>& args = {}) {
    std::vector<std::string> argv = std::move(prefix);
    argv.insert(argv.end(), {TESK_SYSMSG_PATH, "--headless", "--settings=" + settings});
    argv.insert(argv.end(), args.begin(), args.end());
    env.insert(env.begin(), {"TZ=UTC0", "LC_ALL=C.UTF-8", "HOME=" + dir.Path(), "SSL_CERT_FILE=" + server.CaFile(),
                             "SSL_CERT_DIR=" + server.CaDir()});
    return RunProgram(argv, env, dir.Path());
  }

  TempDir dir;
  std::string settings = dir.File("TeskSysMessage.INI");
  std::string log = dir.Write("teskvumsgs.log", kLog);
};

// A HeloName without a dot is used as given; a strict server refuses it, and the refusal
// reaches the user as the server's own text.
TEST_F(ProgramAgainstPostfix, BareEhloNameIsRefusedAndReportedAsAnError) {
  const std::string name = kBareHostName;
  PrivatePostfix server({.auth = Auth::kOffered});
  WriteSettings(server, "MinPriSMS=9\nHeloName=" + name + "\n");
  const ProgramResult run = Run(server);
  EXPECT_EQ(run.status, 75) << run.err;
  const std::string refusal = "ERROR: 5.5.2 <" + name + ">: Helo command rejected: need fully-qualified hostname\n";
  EXPECT_NE(run.err.find(refusal), std::string::npos) << run.err;
  EXPECT_TRUE(server.WaitForLog("reject: RCPT from unknown[127.0.0.1]: 504 5.5.2 <" + name + ">"));
  EXPECT_TRUE(server.Mails("ops@example.com").empty());
  // The mail waits in the outbox, as after a refusal at EHLO, and the user learns what to change.
  EXPECT_NE(run.err.find("set HeloName"), std::string::npos) << run.err;
  EXPECT_NE(run.err.find("Queued for the next run: Tesk alert to ops@example.com ("), std::string::npos) << run.err;
  EXPECT_NE(ReadFile(settings).find("\nLastMessageTime=1797404589\n"), std::string::npos);
}

// Without HeloName a host whose name has no dot greets with the address of its end of the
// connection (RFC 5321, 4.1.3), which the strictest server takes.
TEST_F(ProgramAgainstPostfix, WithoutHeloNameABareHostGreetsWithItsAddress) {
  bool skip = false;
  const std::vector<std::string> bareHost = BareHost(skip);
  TESK_SKIP_UNLESS(!skip, "the machine's name has a dot and `unshare -u` cannot give the run another");
  PrivatePostfix server({.auth = Auth::kNone});
  WriteSettings(server, "UseAuthentication=0\nMinPriSMS=9\n");
  const ProgramResult run = Run(server, {}, bareHost);
  EXPECT_EQ(run.status, 0) << run.err;
  const std::vector<std::string> alerts = server.WaitForMails("ops@example.com", 1);
  ASSERT_EQ(alerts.size(), 1u) << server.Log();
  EXPECT_TRUE(
      alerts[0].starts_with("Return-Path: <tesk@example.com>\nX-Original-To: ops@example.com\n"
                            "Delivered-To: ops@example.com\nReceived: from [127.0.0.1] "))
      << alerts[0].substr(0, 400);
}

// The alert with the log attached and both SMS mails, over STARTTLS verified against the test CA,
// with a login where the server takes one: as a provider's port 25 without and with AUTH, and as
// its port 587. From a host whose name has no dot, with no HeloName set.
TEST_F(ProgramAgainstPostfix, AlertAndSmsArriveOverStartTlsWithLogin) {
  bool skip = false;
  const std::vector<std::string> bareHost = BareHost(skip);
  TESK_SKIP_UNLESS(!skip, "the machine's name has a dot and `unshare -u` cannot give the run another");
  for (Auth auth : {Auth::kNone, Auth::kOffered, Auth::kRequired}) {
    SCOPED_TRACE(static_cast<int>(auth));
    PrivatePostfix server({.auth = auth});
    WriteSettings(server, auth == Auth::kNone ? "UseAuthentication=0\n" : "");
    const ProgramResult run = Run(server, {}, bareHost, {"--all"});  // every record, as the alert shows them
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err.find("ERROR"), std::string::npos) << run.err;

    const std::vector<std::string> alerts = server.WaitForMails("ops@example.com", 1);
    ASSERT_EQ(alerts.size(), 1u) << server.Log();
    EXPECT_NE(alerts[0].find("(using TLSv1."), std::string::npos) << alerts[0].substr(0, 600);
    EXPECT_EQ(alerts[0].find("(Authenticated sender: tesk)") != std::string::npos, auth != Auth::kNone);
    const ParsedMail alert = ParseMime(alerts[0]);
    EXPECT_EQ(alert.subject, "Tesk alert");
    EXPECT_EQ(alert.bodyText, run.out) << "the body is the window's message text";
    ASSERT_EQ(alert.attachments.size(), 1u);
    EXPECT_EQ(alert.attachments[0].bytes, kLog);
    EXPECT_TRUE(alert.defects.empty());
    for (const char* sms : {"sms1@example.com", "sms2@example.com"}) {
      const std::vector<std::string> mails = server.WaitForMails(sms, 1);
      ASSERT_EQ(mails.size(), 1u) << sms;
      EXPECT_EQ(ParseMime(mails[0]).bodyText, "Disk full on volume D\n");
    }
  }
}

// Subject, body and SMS text in UTF-8 arrive intact although no locale variable is set, as
// under cron, from a host whose name has no dot.
TEST_F(ProgramAgainstPostfix, Utf8TextsArriveIntactWithoutALocale) {
  bool skip = false;
  std::vector<std::string> bareHost = BareHost(skip);
  TESK_SKIP_UNLESS(!skip, "the machine's name has a dot and `unshare -u` cannot give the run another");
  const std::string message = "Datenträger D: voll — Schreibfehler ✓";
  const std::string subject = "Störung: Festplatte – voll ✓";
  log =
      dir.Write("teskvumsgs.log", "pri=5;src=storage;time=1797404311000;msg=" + message + ";end=1797404371000;id=2\n");
  PrivatePostfix server;
  WriteSettings(server, "UseAuthentication=0\nEmailSubj=" + subject + "\nMatchText=schreibfehler\n");
  std::vector<std::string> withoutLocale = std::move(bareHost);
  withoutLocale.push_back("/usr/bin/env");
  for (const std::string& variable : kLocaleVariables) withoutLocale.insert(withoutLocale.end(), {"-u", variable});
  // env -u runs after our own variables are set, so it also removes the LC_ALL that Run() sets.
  const ProgramResult run = Run(server, {}, withoutLocale);
  EXPECT_EQ(run.status, 0) << run.err;

  const std::vector<std::string> alerts = server.WaitForMails("ops@example.com", 1);
  ASSERT_EQ(alerts.size(), 1u) << server.Log();
  const ParsedMail alert = ParseMime(alerts[0]);
  EXPECT_EQ(alert.subject, subject);
  EXPECT_NE(alert.bodyText.find(message), std::string::npos) << alert.bodyText;
  EXPECT_TRUE(alert.defects.empty());
  for (const char* sms : {"sms1@example.com", "sms2@example.com"}) {
    const std::vector<std::string> mails = server.WaitForMails(sms, 1);
    ASSERT_EQ(mails.size(), 1u) << sms;
    const ParsedMail parsed = ParseMime(mails[0]);
    EXPECT_EQ(parsed.subject, subject);
    EXPECT_EQ(parsed.bodyText, message + "\n");
  }
}

// One unknown address among the alert's recipients: the server refuses it, the others get the
// alert, and the refusal is reported; the run still fails.
TEST_F(ProgramAgainstPostfix, OneUnknownRecipientLeavesTheOthersServed) {
  PrivatePostfix server({.extraMailboxes = {"oncall@example.com"}});
  WriteSettings(server,
                "HeloName=client.tesk.test\nUseAuthentication=0\nMinPriSMS=9\n"
                "EmailTo=ops@example.com, nobody@example.com, oncall@example.com\n");
  const ProgramResult run = Run(server);
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.err.find("ERROR: nobody@example.com: 5.1.1 <nobody@example.com>: Recipient address rejected"),
            std::string::npos)
      << run.err;
  EXPECT_TRUE(run.err.ends_with("Message Sent\n")) << run.err;
  for (const char* mailbox : {"ops@example.com", "oncall@example.com"}) {
    const std::vector<std::string> mails = server.WaitForMails(mailbox, 1);
    ASSERT_EQ(mails.size(), 1u) << mailbox << "\n" << run.err;
    EXPECT_EQ(ParseMime(mails[0]).subject, "Tesk alert");
  }
  EXPECT_TRUE(server.WaitForLog("550 5.1.1 <nobody@example.com>: Recipient address rejected"));
}

// A log twice the server's size limit: the alert still arrives, within the limit, and says what
// it left out.
TEST_F(ProgramAgainstPostfix, LogTwiceTheSizeLimitStillBringsAnAlert) {
  constexpr std::size_t kLimit = 200 * 1024;
  std::string big = kLog;
  for (int id = 10; big.size() < 2 * kLimit; ++id) {
    big += "pri=1;src=scheduler;time=1600000000000;msg=Routine entry " + std::to_string(id) +
           " of a long log;end=1600000060000;id=" + std::to_string(id) + "\n";
  }
  log = dir.Write("teskvumsgs.log", big);
  PrivatePostfix server({.messageSizeLimit = kLimit});
  WriteSettings(server, "HeloName=client.tesk.test\nUseAuthentication=0\nMinPriSMS=9\n");
  const ProgramResult run = Run(server);
  const std::vector<std::string> alerts = server.WaitForMails("ops@example.com", 1);
  ASSERT_EQ(alerts.size(), 1u) << run.err << server.Log();
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_NE(run.err.find("Alert mail reduced to fit the server's limit of " + std::to_string(kLimit) + " bytes: "),
            std::string::npos)
      << run.err;
  EXPECT_LE(AsSent(alerts[0]).size(), kLimit);
  const ParsedMail alert = ParseMime(alerts[0]);
  EXPECT_NE(alert.bodyText.find("Disk full on volume D"), std::string::npos);
  ASSERT_EQ(alert.attachments.size(), 1u);
  EXPECT_EQ(alert.attachments[0].filename, "teskvumsgs.log.gz");
}

// Postfix counts its own header, the envelope and its storage against message_size_limit: an
// alert fitted to the byte of the SIZE it announces is refused after the upload. Logs of text
// that hardly compresses, every record new, so that the new messages themselves must be cut:
// the alert arrives, in the next smaller form where a larger one was refused.
TEST_F(ProgramAgainstPostfix, PoorlyCompressibleLogsStillBringAnAlertUnderTheLimit) {
  constexpr std::size_t kLimit = 200000;
  std::uint32_t seed = 2463534242u;
  for (const double times : {1.2, 2.0, 4.0}) {
    SCOPED_TRACE(times);
    std::string newest;
    log =
        dir.Write("teskvumsgs.log", PoorlyCompressibleLog(static_cast<std::size_t>(times * kLimit), 150, seed, newest));
    PrivatePostfix server({.messageSizeLimit = kLimit});
    WriteSettings(server, "HeloName=client.tesk.test\nUseAuthentication=0\nMinPriSMS=9\n");
    const ProgramResult run = Run(server);
    const std::vector<std::string> alerts = server.WaitForMails("ops@example.com", 1);
    ASSERT_EQ(alerts.size(), 1u) << run.err << server.Log();
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_LE(AsSent(alerts[0]).size(), kLimit);
    const ParsedMail alert = ParseMime(alerts[0]);
    EXPECT_NE(alert.bodyText.find(newest), std::string::npos) << "the newest message is in the alert";
  }
}

// Under a limit where even the end of the log no longer fits beside the new messages, the alert
// is one text part: a mail that a parser reads without a defect, holding the newest message,
// and claiming no attachment it does not have. The outbox would keep the same form.
TEST_F(ProgramAgainstPostfix, TheSmallestFormIsAWholeMailOfItsNewMessages) {
  constexpr std::size_t kLimit = 102400;
  std::uint32_t seed = 88172645u;
  std::string newest;
  log = dir.Write("teskvumsgs.log", PoorlyCompressibleLog(145 * 1024, 420, seed, newest));
  PrivatePostfix server({.messageSizeLimit = kLimit});
  WriteSettings(server, "HeloName=client.tesk.test\nUseAuthentication=0\nMinPriSMS=9\n");
  const ProgramResult run = Run(server);
  const std::vector<std::string> alerts = server.WaitForMails("ops@example.com", 1);
  ASSERT_EQ(alerts.size(), 1u) << run.err << server.Log();
  EXPECT_EQ(run.status, 0) << run.err;
  const ParsedMail alert = ParseMime(alerts[0]);
  EXPECT_EQ(alert.defects, std::vector<std::string>{}) << alerts[0].substr(0, 3000);
  EXPECT_NE(alert.bodyText.find(newest), std::string::npos) << "the newest message is in the alert";
  if (alert.attachments.empty()) {
    EXPECT_EQ(alert.bodyText.find("attached"), std::string::npos) << alert.bodyText.substr(0, 400);
  }
}

// MAIL FROM declares the message size (RFC 1870) and the 8-bit body (RFC 6152, 2).
TEST_F(ProgramAgainstPostfix, MailFromDeclaresSizeAndEightBitBody) {
  log = dir.Write("teskvumsgs.log",
                  std::string(kLog) + "pri=5;src=storage;time=1797404600000;msg=Datentr\xc3\xa4ger voll;end=;id=4\n");
  PrivatePostfix server({.logDialogue = true});
  WriteSettings(server, "HeloName=client.tesk.test\nUseAuthentication=0\nMinPriSMS=9\n");
  const ProgramResult run = Run(server);
  EXPECT_EQ(run.status, 0) << run.err;
  const std::vector<std::string> alerts = server.WaitForMails("ops@example.com", 1);
  ASSERT_EQ(alerts.size(), 1u) << server.Log();

  const std::string command = "< unknown[127.0.0.1]: MAIL FROM:<tesk@example.com> SIZE=";
  ASSERT_TRUE(server.WaitForLog(command));
  const std::string logText = server.Log();
  const std::size_t at = logText.find(command) + command.size();
  const std::string rest = logText.substr(at, logText.find('\n', at) - at);
  std::size_t declared = 0;
  std::from_chars(rest.data(), rest.data() + rest.size(), declared);
  EXPECT_EQ(declared, AsSent(alerts[0]).size()) << rest;
  EXPECT_NE(rest.find(" BODY=8BITMIME"), std::string::npos) << rest;
}

// Alerts queued while the server was down go out at the next run through the strict server,
// over STARTTLS with a login, exactly as they were stored: 8-bit text, which the outbox keeps
// quoted-printable for any server, arrives intact.
TEST_F(ProgramAgainstPostfix, QueuedAlertsGoOutLaterOverStartTlsWithLogin) {
  const std::string message = "Datenträger D: voll — Schreibfehler ✓";
  const std::string subject = "Störung: Festplatte – voll ✓";
  log =
      dir.Write("teskvumsgs.log", "pri=5;src=storage;time=1797404311000;msg=" + message + ";end=1797404371000;id=2\n");
  PrivatePostfix server({.auth = Auth::kRequired});
  const std::string texts = "HeloName=client.tesk.test\nEmailSubj=" + subject + "\nMatchText=schreibfehler\n";
  WriteSettings(server, "EmailHost=127.0.0.1:" + std::to_string(ClosedLoopbackPort()) + "\n" + texts);
  const ProgramResult down = Run(server);
  EXPECT_EQ(down.status, 75);
  const std::string outbox = dir.File("TeskSysMessage.outbox");
  std::map<std::string, std::string> stored;  // recipient -> message
  for (const auto& entry : std::filesystem::directory_iterator(outbox)) {
    const std::string path = entry.path().string();
    if (!path.ends_with(".env")) continue;
    const std::string envelope = ReadFile(path);
    const std::size_t to = envelope.find("\nTo: ") + 5;
    stored[envelope.substr(to, envelope.find('\n', to) - to)] = ReadFile(path.substr(0, path.size() - 4) + ".eml");
  }
  ASSERT_EQ(stored.size(), 3u) << down.err;

  WriteSettings(server, texts + "LastMessageTime=1797404371\n");
  const ProgramResult up = Run(server);
  EXPECT_EQ(up.status, 0) << up.err;
  EXPECT_EQ(up.err.find("ERROR"), std::string::npos) << up.err;
  for (const auto& [mailbox, bytes] : stored) {
    SCOPED_TRACE(mailbox);
    const std::vector<std::string> mails = server.WaitForMails(mailbox, 1);
    ASSERT_EQ(mails.size(), 1u) << server.Log();
    EXPECT_NE(mails[0].find("(using TLSv1."), std::string::npos) << mails[0].substr(0, 600);
    EXPECT_NE(mails[0].find("(Authenticated sender: tesk)"), std::string::npos);
    EXPECT_EQ(AsSent(mails[0]), bytes) << "as it was stored";
    const ParsedMail parsed = ParseMime(mails[0]);
    EXPECT_EQ(parsed.subject, subject);
    EXPECT_NE(parsed.bodyText.find(message), std::string::npos) << parsed.bodyText;
    EXPECT_TRUE(parsed.defects.empty());
  }
  EXPECT_TRUE(std::filesystem::is_empty(outbox));
}

// Postfix with a limit of two recipients per transaction: an alert to five arrives once in every
// mailbox, in three transactions, the run's own and one queued while the server was down alike,
// and nothing waits.
TEST_F(ProgramAgainstPostfix, RecipientsOverTheLimitOfATransactionGetTheAlertInTheNext) {
  const std::vector<std::string> five = {"ops@example.com", "sms1@example.com", "sms2@example.com",
                                         "oncall@example.com", "lead@example.com"};
  const std::string to = "ops@example.com, sms1@example.com, sms2@example.com, oncall@example.com, lead@example.com";
  const std::string settings = "HeloName=client.tesk.test\nUseAuthentication=0\nMinPriSMS=9\nEmailTo=" + to + "\n";
  for (const bool queued : {false, true}) {
    SCOPED_TRACE(queued ? "queued" : "the run's own");
    PrivatePostfix server({.extraMailboxes = {"oncall@example.com", "lead@example.com"}});
    ASSERT_NO_FATAL_FAILURE(LimitRecipientsToTwo(server));
    if (queued) {
      WriteSettings(server, "EmailHost=127.0.0.1:" + std::to_string(ClosedLoopbackPort()) + "\n" + settings);
      ASSERT_EQ(Run(server).status, 75);
    }
    WriteSettings(server, settings + (queued ? "LastMessageTime=1797404589\n" : ""));
    const ProgramResult run = Run(server);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err.find("ERROR"), std::string::npos) << run.err;
    const std::string last = queued ? "Tesk alert to " + to + "\n" : "Message Sent\n";
    EXPECT_TRUE(run.err.ends_with(last)) << run.err;
    std::set<std::string> transactions;
    std::set<std::string> messageIds;
    for (const std::string& mailbox : five) {
      const std::vector<std::string> mails = server.WaitForMails(mailbox, 1);
      ASSERT_EQ(mails.size(), 1u) << mailbox << "\n" << server.Log();
      transactions.insert(QueueId(mails[0]));
      messageIds.insert(ParseMime(mails[0]).rawHeaders["message-id"]);
    }
    EXPECT_EQ(transactions.size(), 3u) << "two recipients a transaction";
    EXPECT_EQ(messageIds.size(), 1u) << "the same mail in every transaction";
    const std::string outbox = dir.File("TeskSysMessage.outbox");
    EXPECT_TRUE(!std::filesystem::exists(outbox) || std::filesystem::is_empty(outbox));
    for (const std::string& mailbox : five) EXPECT_EQ(server.Mails(mailbox).size(), 1u) << mailbox << " got it twice";
    std::filesystem::remove_all(outbox);
  }
}

}  // namespace
