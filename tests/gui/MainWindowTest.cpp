// The real window on Qt's offscreen platform, driven as a user drives it.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QApplication>
#include <QCheckBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <cstdlib>
#include <map>
#include <memory>

#include "gui/LocaleText.h"
#include "gui/TMainWindow.h"
#include "gui/TMemoView.h"
#include "tests/app/AppTestSupport.h"

using namespace tesk;
using tesk::test::TempDir;

namespace {

// One application object for the whole program, on the offscreen platform whatever the
// desktop around the test is.
class QtApplication : public ::testing::Environment {
 public:
  // The variable must be set before the application object is built, because Qt chooses its
  // platform plugin in that constructor. The last argument of setenv replaces a value that is
  // already there.
  void SetUp() override {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    app_ = std::make_unique<QApplication>(argc_, argv_);
  }
  // Destroys the application after the last test, while the argument members it refers to are
  // still alive.
  void TearDown() override { app_.reset(); }

 private:
  // QApplication keeps a reference to argc and uses argv for as long as it lives, so both are
  // members and not locals of SetUp.
  int argc_ = 1;
  char name_[10] = "gui_tests";
  char* argv_[2] = {name_, nullptr};
  std::unique_ptr<QApplication> app_;
};
// Registration has to come before RUN_ALL_TESTS, which the initialisation of this global ensures.
// GoogleTest takes ownership of the object and deletes it.
const ::testing::Environment* const qtApplication = ::testing::AddGlobalTestEnvironment(new QtApplication);

// Records every message box the window shows and presses its OK button, so that no test
// waits on a modal box.
class TBoxWatcher {
 public:
  // A copy of what the box showed, so that tests can look at it after the box has closed.
  struct TBox {
    QString Title;
    QString Text;
    QMessageBox::Icon Icon;
    QMessageBox::StandardButtons Buttons;
  };
  std::vector<TBox> Boxes;

  // A modal box runs its own event loop, which still delivers timer events. The lambda therefore
  // runs while the window's code is waiting inside the box, at most some milliseconds after it
  // opens.
  TBoxWatcher() {
    timer_.setInterval(5);
    QObject::connect(&timer_, &QTimer::timeout, [this] {
      auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
      if (box == nullptr) return;
      // The box is recorded before the click, since the click ends it. The click relies on the box
      // having an OK button, as button() returns null for one that is not there.
      Boxes.push_back({box->windowTitle(), box->text(), box->icon(), box->standardButtons()});
      box->button(QMessageBox::Ok)->click();
    });
    timer_.start();
  }

 private:
  QTimer timer_;
};

// A record that gives a display line and a separator: priority 3, 14 November 2023.
constexpr const char* NewLine = "pri=3;x;time=1700000000000;msg=Disk full;end=;more\n";
// In seconds, and later than the 1700000000 s of NewLine, so that record does not count as new.
constexpr const char* NoNewMessage = "LastMessageTime=4102444800\n";

class MainWindowTest : public ::testing::Test {
 protected:
  void SetUp() override { tesk::test::UseTimeZone("UTC0"); }

  void Settings(const std::string& body) {
    // The body follows the section header directly, so it has to consist of whole key=value lines,
    // each with its line break.
    dir.Write("TeskSysMessage.INI", "[Settings]\n" + body);
    ::chmod(settingsPath.c_str(), 0600);
  }

  // Builds a window on the current settings file and returns once its start-up sequence has run. A
  // test may call it again: the new window is built first, then the old one is destroyed, so a
  // reference from an earlier call is no longer valid.
  TMainWindow& Open(const std::vector<std::string>& args) {
    window = std::make_unique<TMainWindow>(TCmdLin(args), settingsPath);
    window->show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    // The start-up sequence runs from the event loop once the window is painted.
    EXPECT_TRUE(QTest::qWaitFor([this] { return window->Started(); }, 10000));
    return *window;
  }

  // Types text the way a keyboard layout delivers it, one character a key (QTest::keyClicks
  // takes ASCII only).
  static void Type(QWidget* widget, const QString& text) {
    // Goes through the UTF-16 units of the text. sendEvent delivers at once, so the widget has
    // handled all the keys when this returns.
    for (const QChar c : text) {
      QKeyEvent press(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, QString(c));
      QApplication::sendEvent(widget, &press);
      QKeyEvent release(QEvent::KeyRelease, Qt::Key_unknown, Qt::NoModifier, QString(c));
      QApplication::sendEvent(widget, &release);
    }
  }

  // Looks a widget up by object name and type. A miss is reported as a failure but null is still
  // returned, because ASSERT cannot be used in a function that returns a value.
  template <typename W>
  W* Find(const char* name) const {
    W* widget = window->findChild<W*>(name);
    EXPECT_NE(widget, nullptr) << name;
    return widget;
  }
  // The first entry is the top line of the memo. An empty memo gives a list with one empty string,
  // so front() can be used on it.
  QStringList MemoLines(const char* name) const { return Find<QPlainTextEdit>(name)->toPlainText().split('\n'); }
  // The model's memo as the window should show it: its lines, without a final break.
  static QString Shown(const TMemo& memo) {
    std::string text = memo.Text();
    if (!text.empty()) text.pop_back();
    return ToDisplayText(text);
  }
  // Fires the timer's signal without waiting for the interval. The call goes through the
  // meta-object because timeout is a private signal of QTimer. Connected code in this thread has
  // run when it returns.
  void Tick() const { ASSERT_TRUE(QMetaObject::invokeMethod(Find<QTimer>("Timer1"), "timeout")); }
  static bool IsYellow(const QWidget* w) { return w->palette().color(QPalette::Base) == QColor(Qt::yellow); }

  // Order matters here: the two paths are made from dir, so it comes first. The window comes last
  // and is thus destroyed before the watcher and the temporary directory.
  TempDir dir;
  std::string settingsPath = dir.File("TeskSysMessage.INI");
  std::string logPath = dir.File("messages.log");
  TBoxWatcher watcher;
  std::unique_ptr<TMainWindow> window;
};

TEST_F(MainWindowTest, StartUpReplacesThePlaceholders) {
  const std::string awayFile = dir.Write("away.flag", "");
  Settings(
      "EmailFrom=alerts@example.com\nEmailTo=ops@example.com\nEmailHost=smtp.example.com\n"
      "EmailSubj=Alert\nSMSTo=1@sms.example.com\nSMSTo2=2@sms.example.com\nMinPri=4\nMinPriSMS=6\n"
      "MinPriStay=-2\nMatchText=caf\nAwayFile=" +
      awayFile + "\nAutosend=1\n");
  // A UTF-8 é and a Latin-1 é: both read as é.
  dir.Write("messages.log", "pri=3;x;time=1700000000000;msg=Caf\xC3\xA9 caf\xE9;end=;more\n");
  TMainWindow& w = Open({logPath});

  EXPECT_EQ(w.windowTitle(), "Tesk System Message - v1.8.0.0");
  const std::map<const char*, std::string> boxes = {{"EditMailFrom", "alerts@example.com"},
                                                    {"EditMailTo", "ops@example.com"},
                                                    {"EditMailHost", "smtp.example.com"},
                                                    {"EditMailSubject", "Alert"},
                                                    {"SMSMailTo", "1@sms.example.com"},
                                                    {"SMSMailTo2", "2@sms.example.com"},
                                                    {"MinPriEmailEdit", "4"},
                                                    {"MinPriSMSEdit", "6"},
                                                    {"MinPriStayEdit", "-2"},
                                                    {"MatchText", "caf"},
                                                    {"AwayFile", awayFile},
                                                    {"LogFileName", logPath}};
  for (const auto& [name, text] : boxes) EXPECT_EQ(Find<QLineEdit>(name)->text().toStdString(), text) << name;
  EXPECT_TRUE(Find<QCheckBox>("CK_autosend")->isChecked());
  EXPECT_FALSE(Find<QCheckBox>("RunExtProg")->isChecked());

  // The memos show exactly what the model holds; the resource's "StatusMemo" is gone.
  EXPECT_EQ(Find<QPlainTextEdit>("StatusMemo")->toPlainText(), Shown(w.Form().StatusMemo));
  EXPECT_FALSE(Find<QPlainTextEdit>("StatusMemo")->toPlainText().contains("StatusMemo"));
  EXPECT_EQ(Find<QPlainTextEdit>("MessageMemo")->toPlainText(), Shown(w.Form().MessageMemo));
  EXPECT_TRUE(Find<QPlainTextEdit>("MessageMemo")->toPlainText().contains(QString::fromUtf8("Café café")));

  // The two yellow boxes: the away file exists, a message matched the phrase.
  EXPECT_TRUE(IsYellow(Find<QLineEdit>("AwayFile")));
  EXPECT_TRUE(IsYellow(Find<QLineEdit>("MatchText")));
  EXPECT_FALSE(IsYellow(Find<QLineEdit>("EditMailTo")));
}

TEST_F(MainWindowTest, HintsTabOrderAndLayout) {
  Settings(NoNewMessage);
  dir.Write("messages.log", NewLine);
  TMainWindow& w = Open({logPath});

  const std::map<QString, QString> hints = {
      {"BtnSendMail",
       "Normally, you will use Auto Send. But for testing the email parameters, you can enter your own text in the "
       "memo box above, and click this button to verify email is being sent."},
      {"EditMailFrom", "The address you want the email to come from (usually on the same domain as the SMTP host)"},
      {"EditMailTo", "Where to send the email"},
      {"EditMailHost", "Put in the address of your email providers SMTP server"},
      {"EditMailSubject", "Choose a subject for the email"},
      {"StatusMemo", "Will show any messages occuring from the Email sending procedure"},
      {"MessageMemo",
       "Displays the Tesk System Message. You can also type your own text here. It will be sent with the email, but "
       "won't be saved to the log. Click in here to keep program from auto-closing on \"old\" message."},
      {"LogFileName", "Enter the log file name (normally teskvumsgs.log) and any needed path."}};
  for (const TControl* control : w.Form().Controls()) {
    const QString name = QString::fromStdString(control->Name);
    const auto hint = hints.find(name);
    EXPECT_EQ(Find<QWidget>(control->Name.c_str())->toolTip(), hint == hints.end() ? QString() : hint->second)
        << control->Name;
  }

  const QStringList tabOrder = {"BtnSendMail",     "EditMailFrom",  "EditMailTo",  "EditMailHost", "EditMailSubject",
                                "StatusMemo",      "MessageMemo",   "LogFileName", "ExitBtn",      "CK_autosend",
                                "MinPriEmailEdit", "MatchText",     "RunExtProg",  "TextExtBtn",   "MinPriStayEdit",
                                "SMSMailTo",       "MinPriSMSEdit", "SMSMailTo2",  "AwayFile"};
  QStringList chain;
  QWidget* next = Find<QWidget>("BtnSendMail");
  do {
    if (next->focusPolicy() & Qt::TabFocus) chain << next->objectName();
    next = next->nextInFocusChain();
  } while (next->objectName() != "BtnSendMail");
  EXPECT_EQ(chain, tabOrder);

  // Rows from top to bottom as the window's outline has them.
  const char* const rows[] = {"LogFileName",  "MessageMemo", "MinPriStayEdit", "EditMailHost",
                              "EditMailFrom", "SMSMailTo",   "CK_autosend",    "MinPriSMSEdit",
                              "StatusMemo",   "MatchText",   "AwayFile"};
  for (std::size_t i = 1; i < std::size(rows); ++i)
    EXPECT_LT(Find<QWidget>(rows[i - 1])->geometry().bottom(), Find<QWidget>(rows[i])->geometry().top()) << rows[i];

  // Extra room goes to MessageMemo; the rest keeps its size.
  const QSize memo = Find<QWidget>("MessageMemo")->size();
  const QSize status = Find<QWidget>("StatusMemo")->size();
  w.resize(w.size() + QSize(200, 300));
  QApplication::processEvents();
  EXPECT_EQ(Find<QWidget>("MessageMemo")->size(), memo + QSize(200, 300));
  EXPECT_EQ(Find<QWidget>("StatusMemo")->height(), status.height());
  EXPECT_EQ(Find<QWidget>("MinPriStayEdit")->width(), 41);
}

// With /S and no new message, the first tick closes the window unless the user clicked into
// MessageMemo before it.
TEST_F(MainWindowTest, FirstTickClosesUnlessMessageMemoWasClicked) {
  for (const bool click : {false, true}) {
    SCOPED_TRACE(click ? "clicked" : "not clicked");
    // Both files are written anew in each round, because a window saves its settings when it
    // closes and the second round must not start from those.
    Settings(NoNewMessage);
    dir.Write("messages.log", NewLine);
    TMainWindow& w = Open({"/S", logPath});
    const QTimer* timer = Find<QTimer>("Timer1");
    EXPECT_TRUE(timer->isActive());
    EXPECT_EQ(timer->interval(), 5000);

    // A text edit receives its mouse events through the viewport, so the click has to go there.
    if (click) QTest::mouseClick(Find<QPlainTextEdit>("MessageMemo")->viewport(), Qt::LeftButton);
    Tick();
    // Closing only hides the window. The object still belongs to the fixture, so it and its timer
    // can be examined afterwards.
    EXPECT_EQ(w.isVisible(), click);
    EXPECT_EQ(timer->isActive(), click);
  }
  EXPECT_TRUE(watcher.Boxes.empty());
}

TEST_F(MainWindowTest, EmptyLogWithSwitchClosesOnFirstActivation) {
  Settings("");
  dir.Write("messages.log", "");
  // Built here and not through Open, whose waits for exposure and start-up do not suit a window
  // that closes by itself.
  TMainWindow w(TCmdLin({"-s", logPath}), settingsPath);
  w.show();
  w.activateWindow();
  EXPECT_TRUE(QTest::qWaitFor([&w] { return !w.isVisible(); }, 5000));
  // Closing this way saves the settings too, with the log file given on the command line.
  EXPECT_NE(tesk::test::ReadFile(settingsPath).find("LogFile=" + logPath), std::string::npos);
}

// The start-up sequence waits for the first paint; whatever reaches the model before then
// (here a tick of a window never shown) runs it first.
TEST_F(MainWindowTest, ActionBeforeTheFirstPaintRunsTheStartUpFirst) {
  Settings(NoNewMessage);
  dir.Write("messages.log", NewLine);
  window = std::make_unique<TMainWindow>(TCmdLin({logPath}), settingsPath);
  bool startedReported = false;
  // Set after construction and before anything can trigger the start-up, so the report cannot be
  // missed.
  window->OnStarted = [&startedReported] { startedReported = true; };
  EXPECT_FALSE(window->Started());
  EXPECT_EQ(window->Form().MessageMemo.Text().find("Disk full"), std::string::npos);

  // The window has not been shown, so no paint can have started the sequence; this tick alone has
  // to do it.
  Tick();
  EXPECT_TRUE(window->Started());
  EXPECT_TRUE(startedReported);
  EXPECT_EQ(Find<QLineEdit>("LogFileName")->text().toStdString(), logPath);
  EXPECT_NE(window->Form().MessageMemo.Text().find("Disk full"), std::string::npos);
}

TEST_F(MainWindowTest, ThresholdBoxesWhileTyping) {
  Settings(NoNewMessage);
  dir.Write("messages.log", NewLine);
  TMainWindow& w = Open({logPath});

  QLineEdit* sms = Find<QLineEdit>("MinPriSMSEdit");
  sms->selectAll();
  QTest::keyClick(sms, Qt::Key_Backspace);
  QTest::keyClicks(sms, "abc");
  EXPECT_EQ(MemoLines("StatusMemo").mid(0, 4), (QStringList{"ERROR: not integer: abc", "ERROR: not integer: ab",
                                                            "ERROR: not integer: a", "ERROR: not integer: "}));
  EXPECT_EQ(w.Form().Settings().MinPriSMS, 0);

  QLineEdit* stay = Find<QLineEdit>("MinPriStayEdit");
  stay->selectAll();
  QTest::keyClicks(stay, "7");
  EXPECT_EQ(w.Form().Settings().MinPriStay, 7);
  EXPECT_EQ(MemoLines("StatusMemo").front(), "ERROR: not integer: abc");
  QTest::keyClicks(stay, "x");
  EXPECT_EQ(w.Form().Settings().MinPriStay, 7);
  EXPECT_EQ(MemoLines("StatusMemo").front(), "ERROR: not integer: 7x");
  EXPECT_EQ(Find<QPlainTextEdit>("StatusMemo")->toPlainText(), Shown(w.Form().StatusMemo));
}

TEST_F(MainWindowTest, TypedTextReachesTheModelAsUtf8) {
  Settings(NoNewMessage);
  dir.Write("messages.log", NewLine);
  TMainWindow& w = Open({logPath});

  QLineEdit* from = Find<QLineEdit>("EditMailFrom");
  from->selectAll();
  Type(from, QString::fromUtf8("M\u00FCller"));
  EXPECT_EQ(w.Form().EditMailFrom.Text(), "M\xC3\xBCller");

  // Text typed into MessageMemo (the body of a test mail) reaches the model before the next
  // action is handled.
  QPlainTextEdit* memo = Find<QPlainTextEdit>("MessageMemo");
  // The memo shows no final line break, so its end is the end of the separator line and the typed
  // text is appended to that line.
  memo->moveCursor(QTextCursor::End);
  Type(memo, QString::fromUtf8("\u00C0 bient\u00F4t"));
  // Any action would do to bring the text over. Without the /S switch this tick does not close the
  // window.
  Tick();
  EXPECT_TRUE(w.isVisible());
  EXPECT_EQ(w.Form().MessageMemo.Lines().back(), "--------------\xC3\x80 bient\xC3\xB4t");
}

TEST_F(MainWindowTest, TestButtonRunsTheCommand) {
  const std::string record = dir.File("env");
  const std::string script = tesk::test::WriteEnvScript(dir, "cmd.sh", record);
  Settings(std::string(NoNewMessage) + "ExtCommand=" + script + "\n");
  dir.Write("messages.log", NewLine);
  Open({logPath});

  QTest::mouseClick(Find<QPushButton>("TextExtBtn"), Qt::LeftButton);
  EXPECT_EQ(MemoLines("StatusMemo").front().toStdString(), "Ran OK: " + script);
  // The status line can be read right after the click, but the command's own output has to be
  // waited for.
  EXPECT_TRUE(tesk::test::WaitForFile(record));
  EXPECT_TRUE(watcher.Boxes.empty());
}

TEST_F(MainWindowTest, MessageBoxesAsTheModelAsks) {
  // A log that cannot be opened: caption "Error", no icon.
  Settings(NoNewMessage);
  const std::string missing = dir.File("missing.log");
  Open({missing});
  // The watcher belongs to the fixture and outlives each window, so this box stays at index 0 and
  // the one from the second window follows at index 1.
  ASSERT_EQ(watcher.Boxes.size(), 1u);
  EXPECT_EQ(watcher.Boxes[0].Title, "Error");
  EXPECT_EQ(watcher.Boxes[0].Text.toStdString(), "Could not open log file: " + missing);
  EXPECT_EQ(watcher.Boxes[0].Icon, QMessageBox::NoIcon);
  EXPECT_EQ(watcher.Boxes[0].Buttons, QMessageBox::Ok);

  // A command that cannot be run: caption "Error", the exclamation icon; the status line is
  // written first.
  Settings(std::string(NoNewMessage) + "ExtCommand=/nonexistent/prog\n");
  dir.Write("messages.log", NewLine);
  Open({logPath});
  QTest::mouseClick(Find<QPushButton>("TextExtBtn"), Qt::LeftButton);
  ASSERT_EQ(watcher.Boxes.size(), 2u);
  EXPECT_EQ(watcher.Boxes[1].Title, "Error");
  EXPECT_EQ(watcher.Boxes[1].Text, "Couldn't execute the application\n/nonexistent/prog");
  EXPECT_EQ(watcher.Boxes[1].Icon, QMessageBox::Warning);
  EXPECT_EQ(watcher.Boxes[1].Buttons, QMessageBox::Ok);
  // The text of the box contains a line break and therefore takes up two lines of the status memo,
  // in reading order.
  EXPECT_EQ(MemoLines("StatusMemo").mid(0, 2), (QStringList{"Couldn't execute the application", "/nonexistent/prog"}));
}

TEST_F(MainWindowTest, CloseRefusedWhileTheSettingsCannotBeSaved) {
  Settings(NoNewMessage);
  dir.Write("messages.log", NewLine);
  TMainWindow& w = Open({logPath});
  {
    // The limit holds only within these braces. It has to be gone before the exit button is
    // pressed below, where saving must succeed.
    const tesk::test::TFileSizeLimit limit(16);
    EXPECT_FALSE(w.close());  // the title bar's close box
  }
  EXPECT_TRUE(w.isVisible());
  // A refused close must leave the window working, with its timer still running.
  EXPECT_TRUE(Find<QTimer>("Timer1")->isActive());
  ASSERT_EQ(watcher.Boxes.size(), 1u);
  EXPECT_EQ(watcher.Boxes[0].Title, "Tesk System Message Alert");
  EXPECT_EQ(watcher.Boxes[0].Text.toStdString(), "Unable to write to " + settingsPath);
  EXPECT_EQ(watcher.Boxes[0].Icon, QMessageBox::Critical);
  EXPECT_EQ(watcher.Boxes[0].Buttons, QMessageBox::Ok);

  // This goes through the button and not the title bar, and it must save and close as well.
  QTest::mouseClick(Find<QPushButton>("ExitBtn"), Qt::LeftButton);  // now the settings can be written
  EXPECT_FALSE(w.isVisible());
  EXPECT_NE(tesk::test::ReadFile(settingsPath).find("LogFile=" + logPath), std::string::npos);
}

// A long list appears in slices; once filled, the widget holds the whole text.
TEST_F(MainWindowTest, LongMessageListFillsInWithoutLoss) {
  Settings("");
  std::string log;
  // The count has to be high enough for the filling to be still under way when Open returns, since
  // the test checks that state first.
  for (int i = 0; i < 20000; ++i) log += "pri=2;x;time=1700000000000;msg=Record " + std::to_string(i) + ";end=;more\n";
  dir.Write("messages.log", log);
  TMainWindow& w = Open({logPath});
  // Find looks for the Qt base class, so the cast is needed to reach Filling().
  auto* memo = dynamic_cast<TMemoView*>(Find<QPlainTextEdit>("MessageMemo"));
  ASSERT_NE(memo, nullptr);
  EXPECT_TRUE(memo->Filling());
  EXPECT_TRUE(QTest::qWaitFor([memo] { return !memo->Filling(); }, 60000));
  EXPECT_EQ(memo->toPlainText(), Shown(w.Form().MessageMemo));
  // One block for each line of the model: a surplus empty line at the end would show here.
  EXPECT_EQ(memo->blockCount(), static_cast<int>(w.Form().MessageMemo.Count()));
}

}  // namespace
