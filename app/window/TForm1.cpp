/*
 * Joins the window's controls to the run: user events become calls on run_, and run_ writes back
 * through the view methods at the end. FormCreate starts the run, and SettingsLoaded fills the
 * boxes from the loaded settings; before a send, an external command or a close, BoxesToSettings
 * copies the boxes back. The thresholds and the autosend box take another way, since their
 * handlers update the settings at each change. Exceptions from the bound handlers end at
 * host_.ShowException.
 */
#include "app/window/TForm1.h"

#include <exception>
#include <utility>

#include "app/common/AppTexts.h"
#include "app/dispatch/AwayFile.h"
#include "platform/IntegerText.h"
#include "platform/ProgramVersion.h"

namespace tesk {

// autoCloseSwitch_ reads commandLine before run_ takes it by move. Members are initialised in the
// order the class declares them, so autoCloseSwitch_ has to be declared before run_.
TForm1::TForm1(TFormHost& host, TCmdLin commandLine, std::string settingsFileName, TRunOptions options)
    : host_(host),
      autoCloseSwitch_(commandLine.IsSwitch('S')),
      run_(static_cast<TRunView&>(*this), std::move(commandLine), std::move(settingsFileName), options) {
  PlaceControls();
  BindEvents();
}

TForm1::~TForm1() = default;

void TForm1::SetCaption(std::string caption) {
  caption_ = std::move(caption);
  if (OnViewChange) OnViewChange();
}

// Keeps an exception from reaching the view that fired the event, and shows its text instead. The
// returned function holds this, so it must not be called once the form is gone.
std::function<void()> TForm1::Guarded(void (TForm1::*handler)()) {
  return [this, handler] {
    try {
      (this->*handler)();
    } catch (const std::exception& e) {
      host_.ShowException(e.what());
    }
  };
}

void TForm1::BindEvents() {
  BtnSendMail.OnClick = Guarded(&TForm1::BtnSendMailClick);
  ExitBtn.OnClick = Guarded(&TForm1::ExitBtnClick);
  MessageMemo.OnClick = Guarded(&TForm1::MessageMemoClick);
  CK_autosend.OnClick = Guarded(&TForm1::CK_autosendClick);
  MinPriEmailEdit.OnChange = Guarded(&TForm1::MinPriEmailEditChange);
  MinPriSMSEdit.OnChange = Guarded(&TForm1::MinPriSMSEditChange);
  MinPriStayEdit.OnChange = Guarded(&TForm1::MinPriStayEditChange);
  TextExtBtn.OnClick = Guarded(&TForm1::TextExtBtnClick);
  Timer1.OnTimer = Guarded(&TForm1::Timer1Timer);
}

// The start-up sequence is the run's; the errors it met are shown once it is over.
void TForm1::FormCreate() {
  // While this is set, Close saves but leaves the window open, so an unreadable log reported
  // during Start does not close a window still being created. The catch below lets creating_ be
  // cleared even when Start throws a std::exception.
  creating_ = true;
  StatusMemo.Clear();
  memoClicked_ = false;
  SetCaption(Caption() + " - v" + VersionText());
  TRunResult result;
  try {
    result = run_.Start();
  } catch (const std::exception& e) {
    result.Errors.emplace_back(e.what());
  }
  creating_ = false;
  for (const std::string& error : result.Errors) host_.ShowException(error);
}

// The settings as loaded, shown in the boxes; what the boxes' handlers make of them goes back.
void TForm1::SettingsLoaded(TSettings& settings) {
  SettingsToBoxes(settings);
  MinPriEmailEdit.SetText(std::to_string(settings.MinPri));
  MinPriSMSEdit.SetText(std::to_string(settings.MinPriSMS));
  MinPriStayEdit.SetText(std::to_string(settings.MinPriStay));
  // Needs the text that SettingsToBoxes has just put into the box.
  AwayFile.SetColor(AwayFileInForce(AwayFile.Text()) ? TColor::clYellow : TColor::clWindow);
  if (settings.AutoSend) CK_autosend.SetChecked(true);
}

void TForm1::SettingsToBoxes(const TSettings& s) {
  LogFileName.SetText(s.LogFile);
  EditMailFrom.SetText(s.EmailFrom);
  EditMailTo.SetText(s.EmailTo);
  SMSMailTo.SetText(s.SMSTo);
  SMSMailTo2.SetText(s.SMSTo2);
  EditMailSubject.SetText(s.EmailSubj);
  EditMailHost.SetText(s.EmailHost);
  MatchText.SetText(s.MatchText);
  AwayFile.SetText(s.AwayFile);
  RunExtProg.SetChecked(s.RunExtProg);
}

// What the user may have typed since.
void TForm1::BoxesToSettings() {
  TSettings& s = run_.Settings();
  s.LogFile = LogFileName.Text();
  s.EmailFrom = EditMailFrom.Text();
  s.EmailTo = EditMailTo.Text();
  s.SMSTo = SMSMailTo.Text();
  s.SMSTo2 = SMSMailTo2.Text();
  s.EmailSubj = EditMailSubject.Text();
  s.EmailHost = EditMailHost.Text();
  s.MatchText = MatchText.Text();
  s.AwayFile = AwayFile.Text();
  s.RunExtProg = RunExtProg.Checked();
}

void TForm1::Activate() { Guarded (&TForm1::FormActivate)(); }

bool TForm1::TryClose() {
  try {
    Close();
    return true;
  } catch (const std::exception& e) {
    host_.ShowException(e.what());
    return false;
  }
}

// Saving comes first: if it throws, the timer still runs and the window stays, and TryClose
// returns false. The timer is stopped before CloseWindow so that no later tick closes a second
// time.
void TForm1::Close() {
  FormClose();
  if (creating_) return;
  Timer1.Enabled = false;
  host_.CloseWindow();
}

void TForm1::FormActivate() {
  if (run_.Findings().LogSize == 0 && autoCloseSwitch_) Close();
}

// With MinPriStay at 3 and a new message seen, a last priority of 3 keeps the window open; 2 goes
// on to the auto-close test, where a click on the messages or a missing S switch keeps it open
// too.
void TForm1::Timer1Timer() {
  // The stay test looks at the last priority read, not the highest.
  if (run_.Findings().NewMessageSeen && run_.Findings().LastPriority >= run_.Settings().MinPriStay) return;
  if (!memoClicked_ && autoCloseSwitch_) Close();
}

void TForm1::FormClose() {
  BoxesToSettings();
  run_.SaveAtClose();
}

void TForm1::ExitBtnClick() { Close(); }

void TForm1::MessageMemoClick() { memoClicked_ = true; }

void TForm1::CK_autosendClick() { run_.Settings().AutoSend = CK_autosend.Checked(); }

// Runs at each change of the text, so typing 12 sets the threshold to 1 and then to 12.
void TForm1::ThresholdChanged(const TEdit& box, std::int32_t& threshold) {
  const IntegerText number = ParseInt32(box.Text());
  threshold = static_cast<std::int32_t>(number.value);  // also what was read before a bad character
  if (!number.ok) Report(ErrorLine(NotIntegerText(box.Text())));
}

void TForm1::MinPriEmailEditChange() { ThresholdChanged(MinPriEmailEdit, run_.Settings().MinPri); }
void TForm1::MinPriSMSEditChange() { ThresholdChanged(MinPriSMSEdit, run_.Settings().MinPriSMS); }
void TForm1::MinPriStayEditChange() { ThresholdChanged(MinPriStayEdit, run_.Settings().MinPriStay); }

void TForm1::TextExtBtnClick() { RunExtCommand(); }

void TForm1::RunExtCommand() {
  BoxesToSettings();
  run_.RunExtCommand();
}

// The user's own send is never held, nor does it start an interval.
void TForm1::BtnSendMailClick() { SendAlertMail(); }

void TForm1::SendAlertMail() {
  BoxesToSettings();
  run_.SendByHand();
}

// The run writes into the window.

void TForm1::Report(const TStatusLine& line) { StatusMemo.InsertAtTop(line.Shown(), line.Kind); }

void TForm1::MessagesUpdating(bool updating) {
  if (updating) {
    MessageMemo.BeginUpdate();
  } else {
    MessageMemo.EndUpdate();
  }
}

void TForm1::ClearMessages() { MessageMemo.Clear(); }

void TForm1::AddMessageLine(std::string_view line) { MessageMemo.Add(line); }

void TForm1::AddMessageLines(std::string_view lines, std::size_t count) { MessageMemo.AddLines(lines, count); }

void TForm1::PhraseMatched() { MatchText.SetColor(TColor::clYellow); }

// The message box comes first so that the user can read the text before the window goes.
void TForm1::LogUnreadable(const std::string& text) {
  host_.MessageBox(text, std::string(kErrorCaption), TMsgIcon::NoIcon);
  Close();
}

void TForm1::MessageBox(const std::string& text, const std::string& caption, TMsgIcon icon) {
  host_.MessageBox(text, caption, icon);
}

}  // namespace tesk
