// A record of the log is new to exactly one run, whatever the host does between the runs: it
// writes a second record in the same second as the one a run reported, stamps one ahead of the
// clock, is caught half-way through a line, or writes over the start of a file it reuses. Each
// case is a series of runs of the built program (headless, as the path unit starts them), each
// after what the host wrote; every record it writes is alerted once: in one alert mail as a new
// record, with the SMS mails and the external command for the phrase beside that mail.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "ProgramFixture.h"
#include "tests/support/MimeParse.h"
#include "tests/support/SmtpCaptureServer.h"

using namespace tesk::test;

namespace {

constexpr std::int64_t kHour = 60 * 60;
constexpr std::string_view kSeparator = "--------------";

// A record with its times to the millisecond, as a busy host stamps them.
std::string RecordAt(int priority, std::int64_t ms, std::string_view message, std::int64_t endMs, int id) {
  return "pri=" + std::to_string(priority) + ";src=storage;time=" + std::to_string(ms) +
         ";msg=" + std::string(message) + ";end=" + std::to_string(endMs) + ";id=" + std::to_string(id) + "\n";
}

std::int64_t NowMs() { return Now() * 1000; }

// What the external command has written so far; nothing before its first run.
std::string ReadFileIfAny(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? ReadFile(path) : std::string();
}

void Append(const std::string& path, std::string_view bytes) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  ::close(fd);
}

// The host reusing its file: bytes written over the start, in place (same file, same size).
void WriteOverStart(const std::string& path, std::string_view bytes) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::pwrite(fd, bytes.data(), bytes.size(), 0), static_cast<ssize_t>(bytes.size()));
  ::close(fd);
}

// The records an alert mail shows as new (a "LastMessageTime: " line among its lines), each
// named by the one of `messages` it shows; one it cannot name shows as "?" and its text.
std::vector<std::string> NewRecordsOf(const CapturedMail& mail, const std::vector<std::string>& messages) {
  std::vector<std::string> found;
  std::vector<std::string> record;
  for (std::string line : Lines(ParseMime(mail.data).bodyText)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line != kSeparator) {
      record.push_back(line);
      continue;
    }
    bool isNew = false;
    std::string text;
    for (const std::string& shown : record) {
      isNew = isNew || shown.starts_with("LastMessageTime: ");
      text += shown + "\n";
    }
    record.clear();
    if (!isNew) continue;
    std::string name = "? " + text;
    for (const std::string& message : messages)
      if (text.find(" " + message) != std::string::npos) name = message;
    found.push_back(name);
  }
  return found;
}

struct Step {
  std::function<void()> write;  // what the host writes before the run
  // The records the run alerts, in the order of the log: their messages. Each one's record shows
  // as new in the alert mail, and the SMS text and the external command's message are those of
  // the last record of the log that holds the phrase (`matched`).
  std::vector<std::string> alerted;
  std::string matched = {};
  std::vector<std::string> args = {};  // of the run
};

struct NewRecordsCase {
  const char* name;
  std::vector<std::string> records;  // the messages of the records the host writes
  std::vector<Step> steps;
};

class NewRecords : public ProgramFixture {};

TEST_F(NewRecords, EveryRecordIsAlertedExactlyOnce) {
  // Records from before the saved LastMessageTime, which no run alerts; none holds the phrase.
  std::string old;
  for (int i = 0; i < 120; ++i) old += Record(1, before - 7200 + i, "Nightly export finished", 100 + i);
  const std::int64_t second = (Now() - 5) * 1000;  // a whole second, a little before now
  const std::int64_t ahead = NowMs() + 23 * kHour * 1000;
  // A half-written record: the host stopped after "disk" and writes the rest later.
  const std::string halfD = "pri=9;src=storage;time=" + std::to_string(second + 123) + ";msg=volume D: disk";
  const std::string halfE = "pri=9;src=storage;time=" + std::to_string(second + 1123) + ";msg=volume E: disk";
  // The first record of the file, and two newer ones of its length that the host writes over it.
  const std::string firstRecord = RecordAt(1, (before - 9000) * 1000, "Nightly export done", (before - 9000) * 1000, 1);
  const auto overFirst = [&](std::string_view message, std::int64_t ms) {
    const std::string record = RecordAt(5, ms, message, ms, 1);
    EXPECT_EQ(record.size(), firstRecord.size());
    return record;
  };
  const auto append = [this](std::function<std::string()> text) { return [this, text] { Append(log, text()); }; };

  const NewRecordsCase cases[] = {
      {"records in the same second as the one reported, some in the same millisecond",
       {"volume A: disk full", "volume B: disk full", "volume C: disk full", "volume F: disk full"},
       {
           {[&] { WriteFile(log, old + RecordAt(5, second + 200, "volume A: disk full", second + 200, 1)); },
            {"volume A: disk full"},
            "volume A: disk full"},
           {append([&] {
              return RecordAt(5, second + 700, "volume B: disk full", second + 700, 2) +
                     RecordAt(5, second + 700, "volume C: disk full", second + 700, 3);
            }),
            {"volume B: disk full", "volume C: disk full"},
            "volume C: disk full"},
           {append([&] { return RecordAt(5, second + 700, "volume F: disk full", second + 700, 4); }),
            {"volume F: disk full"},
            "volume F: disk full"},
       }},
      {"a record stamped 23 hours ahead, then real ones a minute apart",
       {"volume X: disk full", "volume R: disk full", "volume S: disk full"},
       {
           {[&] { WriteFile(log, old + RecordAt(5, ahead, "volume X: disk full", ahead, 1)); },
            {"volume X: disk full"},
            "volume X: disk full"},
           {append([] { return RecordAt(9, NowMs() + 60000, "volume R: disk full", NowMs() + 60000, 2); }),
            {"volume R: disk full"},
            "volume R: disk full"},
           {append([] { return RecordAt(9, NowMs() + 120000, "volume S: disk full", NowMs() + 120000, 3); }),
            {"volume S: disk full"},
            "volume S: disk full"},
       }},
      {"a last line half written, finished later (end as the time, then 60 s later)",
       {"volume D: disk full", "volume E: disk full"},
       {
           {[&] { WriteFile(log, old + halfD); }, {}},
           {append([&] { return " full;end=" + std::to_string(second + 123) + ";id=9\n"; }),
            {"volume D: disk full"},
            "volume D: disk full"},
           {append([&] { return halfE; }), {}},
           {append([&] { return " full;end=" + std::to_string(second + 61123) + ";id=10\n"; }),
            {"volume E: disk full"},
            "volume E: disk full"},
       }},
      {"the first record written over by newer ones of its length, the file the same size, then grown",
       {"volume N: disk full", "volume M: disk full", "Fan speed normal"},
       {
           {[&] { WriteFile(log, firstRecord + old); }, {}},
           {[&] { WriteOverStart(log, overFirst("volume N: disk full", NowMs() - 3000)); },
            {"volume N: disk full"},
            "volume N: disk full"},
           {[&] {
              WriteOverStart(log, overFirst("volume M: disk full", NowMs() - 2000));
              Append(log, RecordAt(2, NowMs(), "Fan speed normal", NowMs(), 2));
            },
            {"volume M: disk full", "Fan speed normal"},
            "volume M: disk full"},
       }},
  };

  const std::string actions = dir.File("actions.txt");
  const std::string script =
      dir.Write("on-alert.sh", "#!/bin/sh\nprintf '%s\\n' \"$TESK_MATCHED_MESSAGE\" >> '" + actions + "'\n");
  ::chmod(script.c_str(), 0755);
  for (const NewRecordsCase& c : cases) {
    SCOPED_TRACE(c.name);
    SmtpCaptureServer server;
    ::unlink(log.c_str());
    ::unlink(actions.c_str());
    WriteSettings(server.Port(), "RunExtProg=1\nExtCommand=" + script + "\n");
    // Every case ends with a run that finds nothing new, and with one that reads the whole log
    // and finds nothing new either.
    std::vector<Step> steps = c.steps;
    steps.push_back({[] {}, {}});
    steps.push_back({[] {}, {}, {}, {"--all"}});

    std::map<std::string, int> alerts;  // of each record: the alert mails that showed it new
    std::size_t mails = 0;
    std::vector<std::string> ran;  // the external command's messages, run by run
    for (std::size_t i = 0; i < steps.size(); ++i) {
      const Step& step = steps[i];
      SCOPED_TRACE("run " + std::to_string(i + 1));
      step.write();
      const ProgramResult run = Run(step.args);
      EXPECT_EQ(run.status, 0) << run.err;
      const bool alerting = !step.alerted.empty();
      // The server has a mail before it answers it, and the run ends after the answer: a mail too
      // many would be in at once.
      const std::vector<CapturedMail> got =
          alerting ? server.WaitForMails(mails + 3) : server.WaitForMails(mails + 1, std::chrono::milliseconds(100));
      EXPECT_EQ(got.size(), mails + (alerting ? 3 : 0)) << run.err;
      for (std::size_t m = mails; m < got.size(); ++m) {
        const CapturedMail& mail = got[m];
        ASSERT_EQ(mail.rcptTos.size(), 1u);
        if (mail.rcptTos[0] == "ops@example.com") {
          const std::vector<std::string> shown = NewRecordsOf(mail, c.records);
          EXPECT_EQ(shown, step.alerted) << ParseMime(mail.data).bodyText;
          for (const std::string& record : shown) ++alerts[record];
        } else {
          EXPECT_EQ(ParseMime(mail.data).bodyText, step.matched + "\n") << "the SMS text, to " << mail.rcptTos[0];
        }
      }
      mails = got.size();
      // The external command runs with the alert and is left to finish: its line comes after.
      EXPECT_EQ(run.err.find("Ran OK: " + script) != std::string::npos, alerting) << run.err;
      if (alerting) ran.push_back(step.matched);
      EXPECT_TRUE(WaitUntil([&] { return Lines(ReadFileIfAny(actions)).size() >= ran.size(); })) << run.err;
      EXPECT_EQ(Lines(ReadFileIfAny(actions)), ran);
    }
    for (const std::string& record : c.records) EXPECT_EQ(alerts[record], 1) << record;
    EXPECT_EQ(server.Mails().size(), mails);
  }
}

}  // namespace
