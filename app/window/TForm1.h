#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/common/CmdLin.h"
#include "app/run/TRun.h"
#include "app/run/TRunView.h"
#include "app/window/Controls.h"
#include "app/window/TFormHost.h"
#include "app/window/TMemo.h"

namespace tesk {

// The main window as a model: its controls with the texts, positions and hints of the window
// resource, the timer and every handler, each a thin call into the run (TRun). A host shows it
// (TFormHost): the host constructs the form, attaches its observers, calls FormCreate() once,
// then forwards the user's actions (control Click/SetText/SetChecked, Activate, Timer1.Fire,
// TryClose). Every event bound here is guarded: an error escaping a handler goes to
// host.ShowException and the run goes on, as with the toolkit's standard error box.
class TForm1 : private TRunView {
 public:
  // settingsFileName: the settings file this run reads and writes.
  TForm1(TFormHost& host, TCmdLin commandLine, std::string settingsFileName, TRunOptions options = {});
  TForm1(const TForm1&) = delete;
  TForm1& operator=(const TForm1&) = delete;
  ~TForm1() override;

  // The window: outer size and screen position in pixels; the caption gains " - v<version>"
  // at start-up.
  int Left = 285;
  int Top = 151;
  int Width = 415;
  int Height = 638;
  const std::string& Caption() const { return caption_; }
  void SetCaption(std::string caption);
  std::function<void()> OnViewChange;  // the caption changed

  // Controls in the order of the window resource.
  TLabel Status{"Status"};
  TLabel Host{"Host"};
  TLabel From{"From"};
  TLabel Subj{"Subj"};
  TLabel lbl_To{"lbl_To"};
  TLabel LblLogFileName{"LblLogFileName"};
  TLabel SendPriLbl{"SendPriLbl"};
  TLabel StayPriLabel{"StayPriLabel"};
  TLabel SMSLabel{"SMSLabel"};
  TLabel SMSpriLabel{"SMSpriLabel"};
  TLabel AwayFileName{"AwayFileName"};
  TButton BtnSendMail{"BtnSendMail"};
  TEdit EditMailFrom{"EditMailFrom"};
  TEdit EditMailTo{"EditMailTo"};
  TEdit EditMailHost{"EditMailHost"};
  TEdit EditMailSubject{"EditMailSubject"};
  TMemo StatusMemo{"StatusMemo"};
  TMemo MessageMemo{"MessageMemo"};
  TEdit LogFileName{"LogFileName"};
  TButton ExitBtn{"ExitBtn"};
  TCheckBox CK_autosend{"CK_autosend"};
  TEdit MinPriEmailEdit{"MinPriEmailEdit"};
  TEdit MatchText{"MatchText"};
  TCheckBox RunExtProg{"RunExtProg"};
  TButton TextExtBtn{"TextExtBtn"};
  TEdit MinPriStayEdit{"MinPriStayEdit"};
  TEdit SMSMailTo{"SMSMailTo"};
  TEdit MinPriSMSEdit{"MinPriSMSEdit"};
  TEdit SMSMailTo2{"SMSMailTo2"};
  TEdit AwayFile{"AwayFile"};

  // Interval 5000 ms, running from the window's creation until it closes.
  TTimer Timer1;

  // The run the window shows, and what the user ticked and clicked.
  TRun& Run() { return run_; }
  const TSettings& Settings() const { return run_.Settings(); }
  const TLogFindings& Findings() const { return run_.Findings(); }
  bool AutoCloseSwitch() const { return autoCloseSwitch_; }

  const std::vector<TControl*>& Controls() const { return controls_; }

  // Entry points for the host.
  void FormCreate();  // the start-up sequence; call once (the window runs it once it first shows)
  void Activate();    // the window became the active one (guarded FormActivate)
  // A close the user asked for (title bar): runs FormClose; false, after showing the error,
  // when the settings could not be saved and the window stays.
  bool TryClose();

  // Request the window to close: FormClose runs (its error passes to the caller) and then,
  // unless the start-up sequence is still running, the host closes the window.
  void Close();

  // Handlers, by the names they are bound under.
  void FormActivate();
  void FormClose();
  void Timer1Timer();
  void ExitBtnClick();
  void MessageMemoClick();
  void CK_autosendClick();
  void MinPriEmailEditChange();
  void MinPriSMSEditChange();
  void MinPriStayEditChange();
  void TextExtBtnClick();
  void RunExtCommand();
  void BtnSendMailClick();
  // The "Send Email" button's send, with the boxes as they are now.
  void SendAlertMail();

 private:
  void PlaceControls();
  void BindEvents();
  std::function<void()> Guarded(void (TForm1::*handler)());
  void ThresholdChanged(const TEdit& box, std::int32_t& threshold);
  // The boxes into the run's settings, and back.
  void BoxesToSettings();
  void SettingsToBoxes(const TSettings& settings);

  // TRunView: the run writes into the window.
  void Report(const TStatusLine& line) override;
  void MessagesUpdating(bool updating) override;
  void ClearMessages() override;
  void AddMessageLine(std::string_view line) override;
  void AddMessageLines(std::string_view lines, std::size_t count) override;
  void PhraseMatched() override;
  void LogUnreadable(const std::string& text) override;
  void MessageBox(const std::string& text, const std::string& caption, TMsgIcon icon) override;
  void SettingsLoaded(TSettings& settings) override;
  bool KeepsMessages() const override { return true; }
  void MessageList(const TPieceSink& piece) const override { MessageMemo.ForEachTextPiece(piece); }
  std::size_t MessageListSize() const override { return MessageMemo.TextSize(); }

  TFormHost& host_;
  const bool autoCloseSwitch_;  // the S switch
  std::string caption_ = "Tesk System Message";
  std::vector<TControl*> controls_;
  bool creating_ = false;
  bool memoClicked_ = false;  // the user clicked into MessageMemo
  TRun run_;
};

}  // namespace tesk
