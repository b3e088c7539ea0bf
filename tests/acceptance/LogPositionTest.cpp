// A headless run reads only what was appended since the position the last run remembered, as
// long as the log is still the file it read, unchanged up to there; anything else reads the
// whole log. Either way a run sends exactly the alerts, and lists exactly the records, that a
// reading of the whole log gives.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "ProgramFixture.h"
#include "tests/support/MimeParse.h"
#include "tests/support/SmtpCaptureServer.h"

using namespace tesk::test;

namespace {

class LogPosition : public ProgramFixture {
 protected:
  // The settings as an older version left them: no position.
  static std::string WithoutPosition(const std::string& settingsText) {
    std::string kept;
    for (const std::string& line : Lines(settingsText)) {
      bool position = false;
      for (const char* key : {"LogDevice=", "LogInode=", "LogPosition=", "LogChecksum=", "LogPositionState="})
        position = position || line.starts_with(key);
      if (!position) kept += line + "\n";
    }
    return kept;
  }
};

// What the on-call person gets of a mail: to whom, and what it says and carries.
std::string Alert(const CapturedMail& mail) {
  const ParsedMail parsed = ParseMime(mail.data);
  std::string text;
  for (const std::string& to : mail.rcptTos) text += "to " + to + "\n";
  text += "subject " + parsed.subject + "\n" + parsed.bodyText;
  for (const ParsedAttachment& part : parsed.attachments)
    text += "\nattached " + part.filename + ": " + std::to_string(part.bytes.size()) + " bytes";
  return text;
}

struct PositionCase {
  const char* name;
  std::function<void()> change;  // what happens to the log (or the settings) after the first run
  bool readsWhole;               // the second run reads the whole log, not only what was appended
  std::size_t mails;             // that the second run sends
  const char* sms = nullptr;     // the second run's SMS text, where the case is about it
};

TEST_F(LogPosition, EveryChangeOfTheLogEndsWithTheAlertsOfAWholeReading) {
  // The first record's priority is no number: every reading of it says so on standard error,
  // which tells a reading of the whole log from one of what was appended.
  const std::string bad = "pri=x;src=storage;time=" + std::to_string((before - 90) * 1000) + ";msg=Odd;end=;id=0\n";
  const std::string initial = bad + logText;
  const std::int64_t now = Now();
  // Records of the same size as the first log's, newer than all of it, in another order.
  const std::string rewritten = bad + Record(2, now - 50, "Link restored", 3) +
                                Record(1, now - 40, "Nightly export finished", 1) +
                                Record(5, now - 30, "Disk full on volume F", 2);
  const std::string appendedNew =
      Record(1, now - 20, "Fan speed normal", 10) + Record(1, before - 500, "Late old one", 11);
  const std::string half = Record(5, now - 10, "Disk full on volume G", 12);
  const auto append = [this](const std::string& text) {
    return [this, text] { WriteFile(log, ReadFile(log) + text); };
  };
  const auto replace = [this](const std::string& text) { return [this, text] { WriteFile(log, text); }; };
  const PositionCase cases[] = {
      // The new records have priority 1 and no match: the alerts come from the records before.
      {"appended records, new ones among them", append(appendedNew), false, 3},
      {"appended records, none new", append(Record(4, before - 400, "Old news", 13)), false, 0},
      {"a record whose second half is appended", append(half.substr(half.size() / 2)), false, 3},
      {"rotated: a new file under the same name",
       [&] {
         ASSERT_EQ(std::rename(log.c_str(), (log + ".1").c_str()), 0);
         WriteFile(log, bad + Record(3, now - 25, "Backup started", 20));
       },
       true, 3},
      {"truncated and regrown past the old size", replace(rewritten + appendedNew), true, 3},
      {"truncated and written anew to the same size", replace(rewritten), true, 3},
      {"replaced by a link to another file",
       [&] {
         const std::string other = dir.File("other.log");
         WriteFile(other, initial + appendedNew);
         ASSERT_EQ(::unlink(log.c_str()), 0);
         ASSERT_EQ(::symlink(other.c_str(), log.c_str()), 0);
       },
       true, 3},
      // The phrase's last match lies before the position: only a reading of the whole log
      // finds it, and nothing appended matches either phrase.
      {"the phrase changed",
       [&] {
         SetSetting("MatchText", "link restored");
         WriteFile(log, ReadFile(log) + appendedNew);
       },
       true, 3, "Link restored\n"},
      {"settings written by an older version",
       [&] {
         WriteFile(settings, WithoutPosition(Settings()));
         WriteFile(log, ReadFile(log) + appendedNew);
       },
       true, 3},
  };
  ASSERT_EQ(rewritten.size(), initial.size());
  for (const PositionCase& c : cases) {
    SCOPED_TRACE(c.name);
    SmtpCaptureServer server;
    ::unlink(log.c_str());
    ::unlink(dir.File("other.log").c_str());
    ::unlink((log + ".1").c_str());
    // The case of a record cut in two begins with its first half, as the host was writing it.
    WriteFile(log,
              initial + (std::string(c.name).starts_with("a record whose") ? half.substr(0, half.size() / 2) : ""));
    WriteSettings(server.Port());
    const ProgramResult first = Run();
    ASSERT_EQ(first.status, 1) << first.err;  // the priority that is no number
    const std::size_t mails = server.WaitForMails(3).size();
    ASSERT_EQ(mails, 3u) << first.err;
    ASSERT_NE(Settings().find("\nLogPosition="), std::string::npos);

    c.change();
    const std::string settingsBefore = Settings();
    const ProgramResult second = Run();
    EXPECT_EQ(second.err.find("ERROR: not integer: x") != std::string::npos, c.readsWhole) << second.err;
    const std::vector<CapturedMail> afterSecond = server.WaitForMails(mails + c.mails);
    ASSERT_EQ(afterSecond.size(), mails + c.mails) << second.err;
    if (c.sms != nullptr) {
      EXPECT_EQ(afterSecond[mails].rcptTos, std::vector<std::string>{"sms1@example.com"});
      EXPECT_EQ(ParseMime(afterSecond[mails].data).bodyText, c.sms);
    }

    // The same run over the same log by a reading of the whole log.
    WriteFile(settings, WithoutPosition(settingsBefore));
    const ProgramResult whole = Run();
    EXPECT_NE(whole.err.find("ERROR: not integer: x"), std::string::npos);
    const std::vector<CapturedMail> all = server.WaitForMails(2 * afterSecond.size() - mails);
    ASSERT_EQ(all.size(), 2 * afterSecond.size() - mails);
    for (std::size_t i = mails; i < afterSecond.size(); ++i)
      EXPECT_EQ(Alert(afterSecond[i]), Alert(all[i + afterSecond.size() - mails])) << "mail " << i - mails;
    EXPECT_EQ(second.out, whole.out);
  }
}

}  // namespace
