/*
 * Drives the main form through its start-up, its timer and its buttons without a real window, and
 * checks what it shows, saves and runs. The form tests put the settings file, and the log if there
 * is to be one, on disk before Create, because start-up reads both at once. Results are then read
 * from the form's controls, from the host that records boxes, errors and closes, and from the
 * files left behind. Several tests call Create again, so that a new form starts from the files the
 * last one left.
 */
#include <gtest/gtest.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <memory>

#include "AppTestSupport.h"
#include "FormTest.h"
#include "app/common/AppTexts.h"
#include "app/settings/SettingsLocation.h"
#include "app/window/TForm1.h"
#include "platform/FileExists.h"
#include "platform/TIniFile.h"
#include "platform/UserDirectories.h"
#include "tests/support/CaseName.h"

using namespace tesk;
using tesk::test::FormTest;
using tesk::test::ReadFile;
using tesk::test::TempDir;
using tesk::test::TRecordingHost;

namespace {

// The time is in milliseconds and the form works in seconds: 1700000000000 becomes 1700000000,
// which is later than the 1600000000 that tests set as LastMessageTime.
constexpr const char* NewLine = "pri=3;x;time=1700000000000;msg=Disk full;end=;more\n";  // new, priority 3

// Moves the process to another directory for one scope. The default log name is relative, so a
// test without a log has to run where no such file lies. As a local of the test it is gone, and
// the old directory restored, before the fixture removes its temporary one.
class CurrentDirectory {
 public:
  // With a null buffer getcwd allocates the result itself, which makes this object its owner. The
  // path has to be taken before the chdir in the body.
  explicit CurrentDirectory(const std::string& path) : old_(::getcwd(nullptr, 0)) {
    EXPECT_EQ(::chdir(path.c_str()), 0);
  }
  ~CurrentDirectory() {
    EXPECT_EQ(::chdir(old_), 0);
    std::free(old_);
  }

 private:
  char* old_;
};

TEST_F(FormTest, StartWithoutSettingsOrLog) {
  const CurrentDirectory cwd(dir.Path());
  TForm1& f = Create({});
  EXPECT_EQ(f.Caption(), "Tesk System Message - v1.8.0.0");
  // Before start-up a box can hold its own name as text, as EditMailTo does in the FormModel test,
  // so empty boxes show that start-up has filled them from the missing settings.
  for (const TEdit* box : {&f.EditMailFrom, &f.EditMailTo, &f.EditMailHost, &f.EditMailSubject, &f.SMSMailTo,
                           &f.SMSMailTo2, &f.MatchText, &f.AwayFile})
    EXPECT_EQ(box->Text(), "") << box->Name;
  EXPECT_EQ(f.MinPriEmailEdit.Text(), "0");
  EXPECT_EQ(f.MinPriSMSEdit.Text(), "0");
  EXPECT_EQ(f.MinPriStayEdit.Text(), "0");
  EXPECT_FALSE(f.CK_autosend.Checked());
  EXPECT_FALSE(f.RunExtProg.Checked());
  EXPECT_FALSE(f.Settings().AutoSend);
  EXPECT_FALSE(f.AutoCloseSwitch());
  EXPECT_EQ(f.Settings().LastMessageTime, 0);
  EXPECT_EQ(f.LogFileName.Text(), "teskvumsgs.log");
  // -1 stands for a log that could not be opened; an empty log gives 0 and is treated differently
  // at activation and at close.
  EXPECT_EQ(f.Findings().LogSize, -1);
  EXPECT_EQ(f.Run().ExeDir().back(), '/');
  ASSERT_EQ(host.Boxes.size(), 1u);
  EXPECT_EQ(host.Boxes[0].Text, "Could not open log file: teskvumsgs.log");
  EXPECT_EQ(host.Boxes[0].Caption, "Error");
  EXPECT_EQ(host.Boxes[0].Icon, TMsgIcon::NoIcon);
  EXPECT_EQ(host.Closed, 0);  // a close during start-up does not end the run
  EXPECT_TRUE(host.Errors.empty());
  EXPECT_EQ(f.MessageMemo.Count(), 0u);
  // The settings file is not beside the program: the run says where it belongs.
  EXPECT_EQ(f.StatusMemo.Lines(), std::vector<std::string>{NoSettingsFileText(settingsPath)});
  EXPECT_EQ(::access(settingsPath.c_str(), F_OK), -1);  // nothing written without a log
}

TEST_F(FormTest, NoSettingsFileBesideTheProgramIsThePlainFirstStart) {
  const CurrentDirectory cwd(dir.Path());
  // Create uses this path, so it must be set first. Here the file's place is beside the program,
  // and a missing file is then no cause for the note that the test above expects.
  settingsPath = ExeDir() + SettingsBaseName;
  ASSERT_FALSE(FileExists(settingsPath));
  TForm1& f = Create({});  // no log: nothing is written beside the program
  EXPECT_EQ(f.StatusMemo.Count(), 0u);
  EXPECT_FALSE(FileExists(settingsPath));
}

// Keys and section names match in either case, and a value may come in several forms: 0x10 and $10
// are both 16, autosend=2 is on like 1, "ten" falls back to 0, and spaces and quotes around
// EmailTo are dropped.
TEST_F(FormTest, ValueFormsAndSaveKeepsUserKeys) {
  Settings(
      "; written by hand\r\n"
      "[settings]\r\n"
      "autosend=2\r\n"
      "MinPri=0x10\r\n"
      "MINPRISMS=$10\r\n"
      "MinPriStay=ten\r\n"
      "EmailTo = \"a@example.com\" \r\n"
      "LastMessageTime=4102444800\r\n"
      "UseAuthentication=1\r\n"
      "UserName=me\r\n"
      "Password=secret\r\n"
      "UseAltPort=1\r\n"
      "ReadTimeout=0\r\n"
      "ExtCommand=/bin/true\r\n"
      "[Other]\r\n"
      "x=y\r\n");
  // The log may be empty but has to exist, since a close without a readable log saves nothing.
  dir.Write("messages.log", "");
  TForm1& f = Create({logPath});
  EXPECT_TRUE(f.Settings().AutoSend);
  EXPECT_TRUE(f.CK_autosend.Checked());
  EXPECT_EQ(f.Settings().MinPri, 16);
  EXPECT_EQ(f.Settings().MinPriSMS, 16);
  EXPECT_EQ(f.Settings().MinPriStay, 0);
  EXPECT_EQ(f.MinPriEmailEdit.Text(), "16");
  EXPECT_EQ(f.EditMailTo.Text(), "a@example.com");
  // The value is above 2147483647, so it would not survive in a signed 32-bit number.
  EXPECT_EQ(f.Settings().LastMessageTime, 4102444800);
  EXPECT_TRUE(f.Settings().UseAuthentication);
  EXPECT_TRUE(f.Settings().UseAltPort);
  EXPECT_EQ(f.Settings().UserName, "me");
  EXPECT_EQ(f.Settings().Password, "secret");
  EXPECT_FALSE(f.Run().PasswordNotPrivate());
  // Zero is a value of its own here and is kept; only a negative timeout gives way to the default.
  EXPECT_EQ(f.Settings().ReadTimeout, 0);
  EXPECT_EQ(f.Settings().ExtCommand, "/bin/true");
  EXPECT_TRUE(f.StatusMemo.Lines().empty());

  f.EditMailTo.SetText("new@example.com");
  // The box starts checked because of autosend=2, so the click turns it off and the save has to
  // write 0.
  f.CK_autosend.Click();
  EXPECT_TRUE(f.TryClose());
  EXPECT_EQ(host.Closed, 1);
  const std::string saved = SettingsText();
  EXPECT_EQ(TIniFile(settingsPath).ReadString("Settings", "EmailTo", ""), "new@example.com");
  // What the run did not change stays as it was written, even where another form of the same
  // value would be the usual one (0x10, $10, the quotes); what it changed is written anew.
  for (const char* line :
       {"\r\nUseAuthentication=1\r\n", "\r\nUserName=me\r\n", "\r\nPassword=secret\r\n", "\r\nUseAltPort=1\r\n",
        "\r\nReadTimeout=0\r\n", "\r\nLastMessageTime=4102444800\r\n", "\r\nMinPri=0x10\r\n", "\r\nMINPRISMS=$10\r\n",
        "\r\nExtCommand=/bin/true\r\n", "\r\n[Other]\r\nx=y\r\n", "; written by hand\r\n[settings]\r\n"})
    EXPECT_NE(saved.find(line), std::string::npos) << line << "\n" << saved;
  // The search is made in lower case so that the test does not fix how the key of a changed line
  // is spelt.
  std::string lower = saved;
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
  EXPECT_NE(lower.find("\r\nautosend=0\r\n"), std::string::npos) << saved;
  EXPECT_EQ(lower.find("autosend=2"), std::string::npos) << saved;
  // The file came with CR LF line ends, and lines the save wrote anew must have them too, so no LF
  // may stand without a CR before it.
  for (std::size_t lf = saved.find('\n'); lf != std::string::npos; lf = saved.find('\n', lf + 1))
    EXPECT_TRUE(lf > 0 && saved[lf - 1] == '\r') << "bare LF at " << lf << " in\n" << saved;
}

// A number too large for an int, such as 99999999999, gives the default 0 and is not cut down to
// the largest value. A timeout of -1 gives 60000.
TEST_F(FormTest, BadValuesGiveDefaults) {
  Settings("[Settings]\nAutosend=yes\nMinPri=ten\nMinPriSMS=99999999999\nPassword=\nReadTimeout=-1\n");
  TForm1& f = Create({logPath});
  EXPECT_FALSE(f.Settings().AutoSend);
  EXPECT_EQ(f.Settings().MinPri, 0);
  EXPECT_EQ(f.Settings().MinPriSMS, 0);
  EXPECT_EQ(f.Settings().ReadTimeout, 60000);
  EXPECT_EQ(f.Settings().Password, "");
  EXPECT_FALSE(f.Run().PasswordNotPrivate());
}

TEST_F(FormTest, PasswordOnlyFromPrivateFile) {
  Settings("[Settings]\nUseAuthentication=1\nPassword=secret\n", 0644);
  // Mode 0644 lets others read the file, so the password is dropped on reading, not merely
  // reported.
  TForm1& open = Create({logPath});
  EXPECT_TRUE(open.Run().PasswordNotPrivate());
  EXPECT_EQ(open.Settings().Password, "");
  EXPECT_EQ(
      ErrorLine(PasswordNotPrivateText(settingsPath)).Shown(),
      "ERROR: settings file " + settingsPath + " holds a password and must be private: chmod 600 " + settingsPath);

  ::chmod(settingsPath.c_str(), 0600);
  // The mode is looked at when the settings are read, so it takes a new form to see the chmod.
  TForm1& closed = Create({logPath});
  EXPECT_FALSE(closed.Run().PasswordNotPrivate());
  EXPECT_EQ(closed.Settings().Password, "secret");
}

// A core dump would keep a secret on disk: none while the form holds one, from the settings
// file's reading on; a form without one, or whose secret was refused, leaves dumps as they were.
TEST_F(FormTest, NoCoreDumpWhileASecretIsHeld) {
  // The cases expect the flag to be 1 again once the form is gone, which cannot hold in a process
  // that started without it.
  TESK_SKIP_UNLESS(::prctl(PR_GET_DUMPABLE, 0, 0, 0, 0) == 1, "this process is not dumpable to begin with");
  // `dumpable` is the flag expected while the form lives. The user name alone is no secret and
  // leaves it at 1; a password turns it to 0, and so does a PushTo address with a token in it.
  const struct {
    const char* body;
    mode_t mode;
    int dumpable;
  } cases[] = {
      {"[Settings]\nUseAuthentication=1\nUserName=tesk\n", 0600, 1},
      {"[Settings]\nUseAuthentication=1\nPassword=secret\n", 0600, 0},
      {"[Settings]\nPushTo=ntfy://token@push.example.com/alerts\n", 0600, 0},
      {"[Settings]\nUseAuthentication=1\nPassword=secret\n", 0644, 1},  // refused and wiped
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    Settings(c.body, c.mode);
    Create({logPath});
    EXPECT_EQ(::prctl(PR_GET_DUMPABLE, 0, 0, 0, 0), c.dumpable);
    // Destroying the form must give the flag back, or one case would spoil the next.
    form.reset();
    EXPECT_EQ(::prctl(PR_GET_DUMPABLE, 0, 0, 0, 0), 1);
  }
}

// No messages.log is written here. The form still closes, but the edited recipient is not saved
// and the file keeps every byte, its CR LF line ends included.
TEST_F(FormTest, CloseWithoutLogLeavesSettingsAlone) {
  const std::string body = "[Settings]\r\nEmailTo=a@b\r\n";
  Settings(body);
  TForm1& f = Create({logPath});
  f.EditMailTo.SetText("changed");
  f.ExitBtn.Click();
  EXPECT_EQ(host.Closed, 1);
  EXPECT_EQ(SettingsText(), body);
}

// A file named on the command line wins over LogFile, and the first of two names counts. "/S" is
// taken as the switch and not as a path, although it begins with a slash.
TEST_F(FormTest, LogFileChoice) {
  Settings("[Settings]\nLogFile=from-settings.log\n");
  EXPECT_EQ(Create({}).LogFileName.Text(), "from-settings.log");
  EXPECT_EQ(Create({"/S", "arg.log", "second.log"}).LogFileName.Text(), "arg.log");
  EXPECT_TRUE(form->AutoCloseSwitch());
}

TEST_F(FormTest, AwayFileColourSetOnceAtStart) {
  const std::string away = dir.Write("away", "");
  Settings("[Settings]\nAwayFile=" + away + "\n");
  TForm1& f = Create({logPath});
  EXPECT_EQ(f.AwayFile.Color(), TColor::clYellow);
  ::unlink(away.c_str());
  // Neither deleting the file nor editing the box makes the form look again, so the colour still
  // tells how things stood at start-up.
  f.AwayFile.SetText(away + "x");
  EXPECT_EQ(f.AwayFile.Color(), TColor::clYellow);

  // The file is gone by now, so a new start with the same setting finds none and leaves the normal
  // colour.
  Settings("[Settings]\nAwayFile=" + away + "\n");
  EXPECT_EQ(Create({logPath}).AwayFile.Color(), TColor::clWindow);
}

// The second record has "x" for its priority: that is reported, and the record counts as 100,
// which becomes both the highest and the last priority. It has no time, so the newest time remains
// the first record's 1700000000. "disk" matches "Disk full" because case is ignored.
TEST_F(FormTest, ReadingFillsWindow) {
  Settings("[Settings]\nMatchText=disk\nLastMessageTime=1600000000\n");
  dir.Write("messages.log", std::string(NewLine) + "pri=x;;;;;more\n");
  TForm1& f = Create({logPath});
  EXPECT_EQ(f.MessageMemo.Lines(),
            (std::vector<std::string>{"LastMessageTime: 1600000000    ThisMessageTime: 1700000000",
                                      "Pri 3:  11/14/23 22:13:20 Disk full End: ", "--------------",
                                      "Pri 100: ", "--------------"}));
  EXPECT_EQ(f.StatusMemo.Lines(), (std::vector<std::string>{"ERROR: not integer: x"}));
  EXPECT_EQ(f.MatchText.Color(), TColor::clYellow);
  EXPECT_TRUE(f.Findings().NewMessageSeen);
  EXPECT_EQ(f.Findings().MaxPriority, 100);
  EXPECT_EQ(f.Findings().LastPriority, 100);
  EXPECT_EQ(f.Findings().MatchedMessage, "Disk full");
  // The newest time is saved as soon as the reading is over, not only at close.
  EXPECT_NE(SettingsText().find("LastMessageTime=1700000000\n"), std::string::npos) << SettingsText();
}

// A run without a window takes the lines as they are read when no mail can carry them; with
// AutoSend on the window's text is kept whole for the alert mail.
TEST_F(FormTest, StreamedLinesAreNotKeptButReadAgainForAMail) {
  dir.Write("messages.log", std::string(NewLine));
  const std::string shown =
      "LastMessageTime: 1600000000    ThisMessageTime: 1700000000\n"
      "Pri 3:  11/14/23 22:13:20 Disk full End: \n--------------\n";
  // A view that keeps no message list, as the run without a window has it.
  struct TStreamingView : TRunView {
    std::string Streamed;
    void Report(const TStatusLine&) override {}
    void ClearMessages() override {}
    void AddMessageLine(std::string_view line) override { Streamed.append(line).append("\n"); }
    // A block of lines arrives with its newlines, a single line without, so only AddMessageLine
    // adds one. Streamed just grows, so a list shown twice would not equal `shown`.
    void AddMessageLines(std::string_view lines, std::size_t) override { Streamed += lines; }
    void LogUnreadable(const std::string&) override {}
    void MessageBox(const std::string&, const std::string&, TMsgIcon) override {}
    // This answer is what sets the view apart from the window: the run cannot get the messages
    // back from it and has to read the log again for MessageList.
    bool KeepsMessages() const override { return false; }
  };
  for (const bool autoSend : {false, true}) {
    SCOPED_TRACE(autoSend);
    // Thresholds no record reaches: nothing is sent either way.
    Settings("[Settings]\nLastMessageTime=1600000000\nMinPri=50\nMinPriSMS=50\nAutosend=" +
             std::string(autoSend ? "1" : "0") + "\n");
    TStreamingView view;
    TRun run(view, TCmdLin({logPath}), settingsPath);
    run.Start();
    EXPECT_EQ(view.Streamed, shown);
    // What a mail's text reads: the list again, from the log, as the first reading showed it.
    std::string text;
    run.MessageList([&text](std::string_view piece) { text += piece; });
    EXPECT_EQ(text, shown);
  }
}

// The external command runs as the last dispatch step; `record` receives its environment.
std::string CommandSettings(const std::string& script, const std::string& extra = "") {
  // The values just suffice for NewLine: DISK matches "Disk full" in spite of its case, and
  // MinPri=3 equals the record's priority. `extra` comes last, so it can add keys but not replace
  // one, as the first occurrence wins. A test that overrides a key cuts off the heading, which is
  // 11 characters with its newline, and puts its own lines in front.
  return "[Settings]\nRunExtProg=1\nMatchText=DISK\nMinPri=3\nExtCommand=" + script + "\n" + extra;
}

TEST_F(FormTest, SettingsWriteFailureReportedAfterDispatch) {
  const std::string record = dir.File("env");
  Settings(CommandSettings(tesk::test::WriteEnvScript(dir, "cmd.sh", record)));
  dir.Write("messages.log", NewLine);
  {
    // The settings text is longer than 16 bytes, so the save fails while the limit stands. The
    // limit ends with this block and does not disturb what follows.
    const tesk::test::TFileSizeLimit limit(16);
    Create({logPath});
  }
  ASSERT_EQ(host.Errors, (std::vector<std::string>{"Unable to write to " + settingsPath}));
  // The dispatch ran before the error was shown.
  ASSERT_GE(events.size(), 2u);
  // `events` is in order of time, unlike StatusMemo, so the last but one is the step just before
  // the error.
  EXPECT_EQ(events[events.size() - 2], "status: Ran OK: " + dir.File("cmd.sh"));
  EXPECT_EQ(events.back(), "error: Unable to write to " + settingsPath);
  // The form goes on with the new time in memory even though the file did not take it.
  EXPECT_EQ(form->Settings().LastMessageTime, 1700000000);
  EXPECT_EQ(form->MessageMemo.Count(), 3u);
  EXPECT_EQ(SettingsText().find("LastMessageTime"), std::string::npos);
  EXPECT_TRUE(tesk::test::WaitForFile(record));
}

// Settings that cannot be written: the newest message time waits beside the outbox, so that
// the next run does not report the same record again, while the error is still shown.
TEST_F(FormTest, MessageTimeTheSettingsCannotTakeWaitsBesideTheOutbox) {
  const std::string record = dir.File("env");
  Settings(CommandSettings(tesk::test::WriteEnvScript(dir, "cmd.sh", record)));
  dir.Write("messages.log", NewLine);
  {
    const tesk::test::TFileSizeLimit limit(16);
    Create({logPath});
  }
  ASSERT_EQ(host.Errors, (std::vector<std::string>{"Unable to write to " + settingsPath}));
  // The ten digits and the newline make 11 bytes, so this small file still fits under the limit of
  // 16 that stopped the settings.
  EXPECT_EQ(ReadFile(dir.File("TeskSysMessage.outbox/LastMessageTime")), "1700000000\n");
  EXPECT_TRUE(tesk::test::WaitForFile(record));

  host.Errors.clear();
  // The settings file still has no LastMessageTime, so this run can know the time only from the
  // file beside the outbox.
  Create({logPath});
  EXPECT_TRUE(host.Errors.empty());
  EXPECT_FALSE(form->Findings().NewMessageSeen) << "the record was reported by the run before";
  EXPECT_EQ(form->Settings().LastMessageTime, 1700000000);
}

TEST_F(FormTest, CloseThatCannotSaveKeepsWindow) {
  Settings("[Settings]\nEmailTo=a\n");
  dir.Write("messages.log", "");
  TForm1& f = Create({logPath});
  {
    // The limit covers only this one TryClose. The save fails, so the close is called off and the
    // timer stays on; the click after the block can write again and closes the form.
    const tesk::test::TFileSizeLimit limit(8);
    EXPECT_FALSE(f.TryClose());
  }
  EXPECT_EQ(host.Closed, 0);
  EXPECT_EQ(host.Errors, (std::vector<std::string>{"Unable to write to " + settingsPath}));
  EXPECT_TRUE(f.Timer1.Enabled);
  f.ExitBtn.Click();  // the next close tries again
  EXPECT_EQ(host.Closed, 1);
}

// One row of the auto-close table: the switches, the log and MinPriStay go in, and `closesAtTick`
// is the result after the timer has fired. The log's path is added to `args` by the test.
struct TCloseCase {
  const char* name;
  std::vector<std::string> args;
  std::string log;
  int minPriStay;
  bool click;
  bool closesAtTick;
};

// gtest shows a row by its name, not by its raw bytes.
void PrintTo(const TCloseCase& c, std::ostream* os) { *os << c.name; }

class AutoClose : public FormTest, public ::testing::WithParamInterface<TCloseCase> {};

TEST_P(AutoClose, FirstTick) {
  const TCloseCase& c = GetParam();
  Settings("[Settings]\nLastMessageTime=1600000000\nMinPriStay=" + std::to_string(c.minPriStay) + "\n");
  dir.Write("messages.log", c.log);
  std::vector<std::string> args = c.args;
  args.push_back(logPath);
  TForm1& f = Create(args);
  f.Activate();
  // Activation alone closes the form only for an empty log; with records in it the decision waits
  // for the timer.
  EXPECT_EQ(host.Closed, 0);
  if (c.click) f.MessageMemo.Click();
  // Three ticks show two things: a form that stays open is not closed by a later tick, and one
  // that closes does so only once.
  for (int tick = 0; tick < 3; ++tick) f.Timer1.Fire();
  EXPECT_EQ(host.Closed, c.closesAtTick ? 1 : 0);
  if (c.closesAtTick) {
    EXPECT_FALSE(f.Timer1.Enabled);
  }
}

// With NewLine's priority 3, MinPriStay=5 lets the form close and MinPriStay=3 keeps it open, so
// an equal priority is enough to stay. An old message does not hold it even at priority 9. In
// LastPriorityDecides the new record reaches 3, but the last one has priority 1, and the form
// closes. The switch works as -s, -S and /S.
INSTANTIATE_TEST_SUITE_P(
    Cases, AutoClose,
    ::testing::Values(
        TCloseCase{"NoSwitchNeverCloses", {}, "pri=1;x;y;msg=old;e;z\n", 0, false, false},
        TCloseCase{"OldMessageCloses", {"-s"}, "pri=9;x;time=1000;msg=old;e;z\n", 5, false, true},
        TCloseCase{"NewBelowStayCloses", {"/S"}, NewLine, 5, false, true},
        TCloseCase{"NewAtStayStays", {"-S"}, NewLine, 3, false, false},
        TCloseCase{"LastPriorityDecides", {"-S"}, std::string(NewLine) + "pri=1;x;y;msg=old;e;z\n", 3, false, true},
        TCloseCase{"ClickKeepsOpen", {"-S"}, "pri=1;x;y;msg=old;e;z\n", 0, true, false}),
    tesk::test::CaseName());

TEST_F(FormTest, EmptyLogClosesAtActivation) {
  Settings("[Settings]\nEmailTo=a\n");
  dir.Write("messages.log", "");
  TForm1& f = Create({"-S", logPath});
  EXPECT_EQ(f.Findings().LogSize, 0);
  EXPECT_EQ(host.Closed, 0);
  // An empty log has nothing to show, so the form closes as soon as it is activated, without
  // waiting for a tick.
  f.Activate();
  EXPECT_EQ(host.Closed, 1);
  EXPECT_NE(SettingsText().find("LogFile=" + logPath), std::string::npos);  // saved: the log exists
}

TEST_F(FormTest, ThresholdBoxes) {
  Settings("[Settings]\n");
  TForm1& f = Create({logPath});
  f.MinPriSMSEdit.SetText("5");
  EXPECT_EQ(f.Settings().MinPriSMS, 5);
  f.MinPriSMSEdit.SetText("");
  for (const char* typed : {"a", "ab", "abc"}) f.MinPriSMSEdit.SetText(typed);
  // Each change of text is checked at once, so emptying the box and typing three letters gives
  // four errors, the newest on top.
  EXPECT_EQ(f.StatusMemo.Lines(), (std::vector<std::string>{"ERROR: not integer: abc", "ERROR: not integer: ab",
                                                            "ERROR: not integer: a", "ERROR: not integer: "}));
  // Text that is no number sets this threshold to 0, and the 5 from before is lost. The stay
  // threshold below behaves differently.
  EXPECT_EQ(f.Settings().MinPriSMS, 0);

  f.MinPriStayEdit.SetText("");
  f.MinPriStayEdit.SetText("7");
  EXPECT_EQ(f.Settings().MinPriStay, 7);
  f.MinPriStayEdit.SetText("7x");
  // Here the last good value is kept: "7x" is reported and 7 stays in force.
  EXPECT_EQ(f.Settings().MinPriStay, 7);
  EXPECT_EQ(f.StatusMemo.Lines().front(), "ERROR: not integer: 7x");

  const std::size_t before = f.StatusMemo.Count();
  f.MinPriEmailEdit.SetText("");
  f.MinPriEmailEdit.SetText("1");
  f.MinPriEmailEdit.SetText("12");
  EXPECT_EQ(f.Settings().MinPri, 12);
  EXPECT_EQ(f.StatusMemo.Count(), before + 1);  // only the emptied box complained
}

TEST_F(FormTest, ExternalCommandGetsAlertInEnvironment) {
  const std::string record = dir.File("env");
  Settings(CommandSettings(tesk::test::WriteEnvScript(dir, "cmd.sh", record)));
  dir.Write("messages.log", NewLine);
  Create({logPath});
  // The command is a process of its own, so its record is waited for before it is read.
  ASSERT_TRUE(tesk::test::WaitForFile(record));
  const std::string env = ReadFile(record);
  EXPECT_EQ(tesk::test::EnvValue(env, "TESK_MATCHED_MESSAGE"), "Disk full");
  EXPECT_EQ(tesk::test::EnvValue(env, "TESK_MAX_PRIORITY"), "3");
  EXPECT_EQ(tesk::test::EnvValue(env, "TESK_LOG_FILE"), logPath);
  EXPECT_EQ(form->StatusMemo.Lines().front(), "Ran OK: " + dir.File("cmd.sh"));
  EXPECT_TRUE(host.Boxes.empty());
}

// Each round breaks one condition and leaves the others met: a text that does not match, a
// threshold of 4 above the record's 3, the switch turned off, and a last time of 1800000000 that
// makes the record old.
TEST_F(FormTest, ExternalCommandNeedsMatchAndThreshold) {
  const std::string record = dir.File("env");
  const std::string script = tesk::test::WriteEnvScript(dir, "cmd.sh", record);
  for (const std::string& extra : {std::string("MatchText=nothing\n"), std::string("MinPri=4\n"),
                                   std::string("RunExtProg=0\n"), std::string("LastMessageTime=1800000000\n")}) {
    // The first occurrence of a key wins, so the changed value goes in front.
    Settings("[Settings]\n" + extra + CommandSettings(script).substr(11));
    dir.Write("messages.log", NewLine);
    Create({logPath});
    EXPECT_EQ(form->StatusMemo.Count(), 0u) << extra;
  }
  // The Test button asks for nothing.
  form->TextExtBtn.Click();
  EXPECT_EQ(form->StatusMemo.Lines().front(), "Ran OK: " + script);
  EXPECT_TRUE(tesk::test::WaitForFile(record));
}

// ExtCommand is taken whole as the name of a program and is not split at spaces, so "/bin/true
// --version" names a file that does not exist. Arguments need a script around the command.
TEST_F(FormTest, ExternalCommandFailure) {
  Settings("[Settings]\nExtCommand=/bin/true --version\n");
  TForm1& f = Create({logPath});
  f.TextExtBtn.Click();
  // The message has two lines and keeps their order in the status list, although newer messages go
  // above older ones.
  EXPECT_EQ(f.StatusMemo.Lines(),
            (std::vector<std::string>{"Couldn't execute the application", "/bin/true --version"}));
  ASSERT_EQ(host.Boxes.size(), 2u);  // the first says the log is missing
  EXPECT_EQ(host.Boxes[1].Text, "Couldn't execute the application\r\n/bin/true --version");
  EXPECT_EQ(host.Boxes[1].Caption, "Error");
  EXPECT_EQ(host.Boxes[1].Icon, TMsgIcon::Exclamation);
}

TEST_F(FormTest, EmptyExternalCommandDoesNothing) {
  Settings("[Settings]\n");
  TForm1& f = Create({logPath});
  // The missing log has already raised a box, so the count is compared with this one and not with
  // zero.
  const std::size_t boxes = host.Boxes.size();
  f.TextExtBtn.Click();
  EXPECT_EQ(f.StatusMemo.Count(), 0u);
  EXPECT_EQ(host.Boxes.size(), boxes);
}

// The form is built but never started, so it shows the values it is created with: no version in
// the caption, and sample text in the boxes.
TEST(FormModel, ResourceAndViewNotifications) {
  TRecordingHost host;
  TForm1 f(host, TCmdLin({}), "/nonexistent/settings.ini");
  EXPECT_EQ(f.Controls().size(), 30u);
  EXPECT_EQ(f.Caption(), "Tesk System Message");
  EXPECT_EQ(f.MessageMemo.Lines(), std::vector<std::string>{""});
  EXPECT_EQ(f.StatusMemo.Lines(), std::vector<std::string>{"StatusMemo"});
  EXPECT_EQ(f.EditMailTo.Text(), "EditMailTo");
  EXPECT_EQ(f.MinPriStayEdit.TabOrder, 14);
  EXPECT_EQ(f.MessageMemo.FontHeight, 15);
  EXPECT_EQ(f.Timer1.Interval, 5000);
  EXPECT_EQ(f.EditMailTo.Hint, "Where to send the email");
  int views = 0;
  f.MatchText.OnViewChange = [&views] { ++views; };
  f.MatchText.SetColor(TColor::clYellow);
  f.MatchText.SetText("x");
  f.MatchText.SetText("x");
  // The colour counts once and the first "x" once; setting the same text again changes nothing and
  // must not notify.
  EXPECT_EQ(views, 2);
}

}  // namespace

namespace {

// What others may change decides nothing that runs: a settings file owned by another user, or
// in a folder anyone may write, names no command that runs and no password that is used. Each
// one set says so and how to mend it; everything else still works.
TEST_F(FormTest, CommandsAndPasswordOnlyFromAFileOthersCannotChange) {
  // Only root can give a file away with chown, so without it the first case cannot be set up.
  TESK_SKIP_UNLESS(::geteuid() == 0, "needs root to give the file to another user");
  const std::string record = dir.File("env");
  const std::string script = tesk::test::WriteEnvScript(dir, "cmd.sh", record);
  dir.Write("messages.log", NewLine);
  const auto otherUsersFile = [&] { ASSERT_EQ(::chown(settingsPath.c_str(), 65534, 65534), 0); };
  const auto folderForAll = [&] { ASSERT_EQ(::chmod(dir.Path().c_str(), 0777), 0); };
  for (const auto& [name, makeUntrusted] :
       {std::pair<const char*, std::function<void()>>{"owned by", otherUsersFile}, {"folder ", folderForAll}}) {
    // Each round starts from a private folder, and the file goes back to root at its end, so that
    // only one of the two causes is present at a time.
    ASSERT_EQ(::chmod(dir.Path().c_str(), 0700), 0);
    Settings(CommandSettings(script, "UseAuthentication=1\nPassword=secret\nPasswordCommand=/bin/echo x\n"));
    // This has to come after the settings are written and before Create reads them.
    makeUntrusted();
    TForm1& f = Create({logPath});
    const std::string prefix = "ERROR: settings file " + settingsPath + " may be changed by others (" + name;
    std::vector<std::string> refused;
    // Cuts the middle out of each refusal: from behind "); " up to the next colon, which leaves
    // for example "Password is not used". The colon is searched for only after the prefix, because
    // "ERROR:" has one too.
    for (const std::string& line : f.StatusMemo.Lines())
      if (line.starts_with(prefix))
        refused.push_back(line.substr(line.find("); ") + 3, line.find(':', prefix.size()) - line.find("); ") - 3));
    EXPECT_EQ(refused, (std::vector<std::string>{"Password is not used", "PasswordCommand is not used",
                                                 "ExtCommand is not used"}))
        << name;
    EXPECT_EQ(f.Settings().ExtCommand, "");
    EXPECT_EQ(f.Settings().Password, "");
    EXPECT_EQ(f.Settings().PasswordCommand, "");
    EXPECT_EQ(f.MessageMemo.Lines().size(), 3u) << "the log is read as always";
    // The refused command is empty in the settings, so even the Test button, which asks for
    // neither match nor threshold, has nothing to run.
    f.TextExtBtn.Click();
    EXPECT_EQ(::access(record.c_str(), F_OK), -1) << "the command never ran";
    ::chown(settingsPath.c_str(), 0, 0);
  }
  ASSERT_EQ(::chmod(dir.Path().c_str(), 0700), 0);
}

// The settings path is a link into a file of another user: the save leaves it alone, says so,
// and the window still closes.
TEST_F(FormTest, SaveRefusesALinkIntoAnotherUsersFile) {
  TESK_SKIP_UNLESS(::geteuid() == 0, "needs root to give the file to another user");
  const std::string target = dir.Write("theirs.ini", "[Settings]\nEmailTo=a@b\n");
  ASSERT_EQ(::chown(target.c_str(), 65534, 65534), 0);
  ASSERT_EQ(::symlink(target.c_str(), settingsPath.c_str()), 0);
  dir.Write("messages.log", NewLine);
  // The settings are read through the link as usual; only writing is refused. The new record makes
  // start-up try a first save, and the close makes the second.
  TForm1& f = Create({logPath});
  f.ExitBtn.Click();
  // A refused link does not hold the window open, whereas a write that fails does, as in
  // CloseThatCannotSaveKeepsWindow.
  EXPECT_EQ(host.Closed, 1);
  EXPECT_EQ(ReadFile(target), "[Settings]\nEmailTo=a@b\n");
  const std::string refusal =
      "ERROR: settings file " + settingsPath + " is a link to a file owned by another user; not written";
  const std::vector<std::string> status = f.StatusMemo.Lines();
  EXPECT_EQ(std::count(status.begin(), status.end(), refusal), 2) << "once for the new message time, once at the close";
}

}  // namespace
