#include "app/run/TForm1.h"

#include <ctime>
#include <algorithm>
#include <exception>
#include <limits>
#include <stdexcept>
#include <utility>

#include "app/run/AppTexts.h"
#include "app/settings/SettingsLocation.h"
#include "app/log/TLogPosition.h"
#include "app/log/TLogReading.h"
#include "app/settings/SettingsKeys.h"
#include "platform/FileExists.h"
#include "platform/FileTrust.h"
#include "platform/PlatformErrors.h"
#include "platform/IntegerText.h"
#include "platform/ProgramVersion.h"
#include "platform/ShellOpen.h"
#include "platform/TIniFile.h"
#include "platform/UserDirectories.h"
#include "platform/WipeString.h"

namespace tesk {
namespace {

// How far ahead of this machine's clock a message time may lie and still count as new.
constexpr std::int64_t kFutureTolerance = 24 * 60 * 60;

}  // namespace

TForm1::TForm1(TFormHost& host, TCmdLin commandLine, std::string settingsFileName)
    : host_(host), commandLine_(std::move(commandLine)) {
  State.SettingsFileName = std::move(settingsFileName);
  PlaceControls();
  BindEvents();
}

void TForm1::SetCaption(std::string caption) {
  caption_ = std::move(caption);
  if (OnViewChange) OnViewChange();
}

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

// The start-up sequence. An error ends it where it arose and is shown once the sequence is
// over; an error of the log reading (or a close that could not save) still lets the dispatch
// run first, and an error of the dispatch still lets the new message time be saved.
void TForm1::FormCreate() {
  creating_ = true;
  std::vector<std::string> errors;
  try {
    StatusMemo.Clear();
    State.NewMessageSeen = false;
    State.MemoClicked = false;
    State.MatchFound = false;
    State.LastPriority = -1;
    State.MaxPriority = 0;
    State.NewMaxPriority = std::numeric_limits<std::int32_t>::min();
    State.LatestCountableTime = std::time(nullptr) + kFutureTolerance;
    SetCaption(Caption() + " - v" + VersionText());
    State.ExeDir = ExeDir();
    State.AutoCloseSwitch = commandLine_.IsSwitch('S');
    if (!LockRun()) {
      // Another run is reading the same log and may be sending the same alerts: this one
      // reads, sends and saves nothing.
      lockedOut_ = true;
      StatusMemo.InsertAtTop(AnotherRunText(State.SettingsFileName), TStatusKind::Error);
      creating_ = false;
      return;
    }
    LoadSettingsIntoWindow();
    MinPriEmailEdit.SetText(std::to_string(State.MinPri));
    MinPriSMSEdit.SetText(std::to_string(State.MinPriSMS));
    MinPriStayEdit.SetText(std::to_string(State.MinPriStay));
    AwayFile.SetColor(FileExists(AwayFile.Text()) ? TColor::clYellow : TColor::clWindow);
    if (State.AutoSend) CK_autosend.SetChecked(true);
    if (StreamMessagesTo) MessageMemo.PassLinesTo(StreamMessagesTo);
    if (commandLine_.CountParams() >= 1)
      LogFileName.SetText(commandLine_.GetParam(1));
    else if (LogFileName.Text().empty())
      LogFileName.SetText(DefaultLogName);
    const std::int64_t before = State.LastMessageTime;
    try {
      ReadLogFile();
    } catch (const std::exception& e) {
      errors.emplace_back(e.what());
    }
    Dispatch(errors);
    SaveNewMessageTime(before);
  } catch (const std::exception& e) {
    errors.emplace_back(e.what());
  }
  UnlockRun();
  creating_ = false;
  for (const std::string& error : errors) host_.ShowException(error);
}

TForm1::~TForm1() {
  WipeString(State.Password);
  WipeString(State.PushTo);
}

void TForm1::LoadSettingsIntoWindow() {
  // Without a file every setting is empty and nothing is ever sent. Beside the program that
  // is the plain first start; anywhere else the user may not know where the file belongs.
  if (State.SettingsFileName != State.ExeDir + SettingsBaseName && !FileExists(State.SettingsFileName))
    StatusMemo.InsertAtTop(NoSettingsFileText(State.SettingsFileName));
  // The file's text may hold a password: no core dump from its reading on, and while the run
  // keeps a secret (PushTo may hold tokens).
  noCoreDumps_.emplace();
  ReadSettingsFile();
  if (State.Password.empty() && State.PushTo.empty()) noCoreDumps_.reset();
  // A time the settings file could not take waits beside the outbox (see UpdateSettingsFile),
  // never later than a message time may count. Read once the outbox's setting is judged.
  if (!State.DryRun)
    State.LastMessageTime =
        std::max(State.LastMessageTime, std::min(Outbox().KeptMessageTime(), State.LatestCountableTime));
  if (State.DryRun)
    StatusMemo.InsertAtTop(SettingsInEffectText(State.SettingsFileName, SettingsInEffect(*this)));
}

// The keys, and what the trust rule leaves of them; the file's text is wiped on return.
void TForm1::ReadSettingsFile() {
  const TIniFile file(State.SettingsFileName);
  LoadSettings(file, *this);
  // A password that others may read is already lost, and one that others may change can send
  // the mail through their server: it is kept only from a private file.
  // A password command in a file that others may change runs their command, and its answer
  // goes to whatever server they name: the same rule.
  State.PasswordNotPrivate =
      (!State.Password.empty() || !State.PasswordCommand.empty()) && !file.IsPrivate();
  if (State.PasswordNotPrivate) {
    WipeString(State.Password);
    State.PasswordCommand.clear();
    State.PasswordRefused = PasswordNotPrivateText(State.SettingsFileName);
  }
  RefuseCommandsOthersMayChange(file.Trust());
}

// A file that others may change could name any command to run as this user, or send the
// password, or the pushes with their tokens, to any server: then none of them is used (as ssh
// does with its StrictModes), and each one set gets its own line; everything else still works.
// The same holds for a path the run writes: the outbox would be written (and its folder's files
// given away) wherever others name. The file is judged as it was read (`trust`), not by its name now.
void TForm1::RefuseCommandsOthersMayChange(const TFileTrust& trust) {
  if (trust.trusted) return;
  for (auto [key, value] : {std::pair{"ExtCommand", &State.ExtCommand}, std::pair{"PasswordCommand", &State.PasswordCommand},
                            std::pair{"Password", &State.Password}, std::pair{"Outbox", &State.Outbox},
                            std::pair{"PushTo", &State.PushTo}}) {
    if (value->empty()) continue;
    const std::string text = SettingsNotTrustedText(State.SettingsFileName, trust.reason, key, trust.fix);
    StatusMemo.InsertAtTop(text, TStatusKind::Error);
    if (key == std::string_view("PasswordCommand") || key == std::string_view("Password")) State.PasswordRefused = text;
    WipeString(*value);
  }
}

void TForm1::ReadLogFile() {
  MessageMemo.BeginUpdate();
  try {
    const std::string positionBefore = LogPositionKeysText(State);
    positionBefore_ = LogPositionKeys(State);
    logReading_ = std::make_unique<TLogReading>(LogFileName.Text(), MatchText.Text(), State,
                                                static_cast<TLogSink&>(*this), timeFormatter_,
                                                StreamMessagesTo && ReadFromLastPosition);
    logPositionMoved_ = LogPositionKeysText(State) != positionBefore;
    if (StreamMessagesTo) {
      const TLogReading* reading = logReading_.get();
      MessageMemo.SetTextSource([reading](const auto& piece) { reading->ForEachMessagePiece(piece); },
                                static_cast<std::size_t>(std::max<std::int64_t>(State.LogSize, 0)));
    } else {
      logReading_.reset();  // the window keeps the lines
    }
  } catch (...) {
    MessageMemo.EndUpdate();
    throw;
  }
  MessageMemo.EndUpdate();
}

// The newest message time is saved once, however the reading ended, rather than at every newer
// record (a first run over a long log would otherwise rewrite the settings file once per
// record), and only once the dispatch has sent or queued the alerts: a run killed on the way
// leaves the records new, and the next run sends their alerts rather than none. While an
// automatic mail of the run was neither sent nor queued, the time stays where it was (here and
// at close), so that the next run tries that alert again.
void TForm1::SaveNewMessageTime(std::int64_t before) {
  if (alertHeld_) {
    // The run that sends the held alert must find its records new: neither the time nor the
    // position moves past them, and from the position it reads only what came since the last
    // alert. A held run has nothing else to save.
    State.LastMessageTime = before;
    SetLogPositionKeys(State, positionBefore_);
    return;
  }
  // An alert that went only in part (alertLost_) sets no interval: the next run tries it again
  // at once, as without one.
  const bool alertTimeMoved = alertGiven_ && !alertLost_ && alertTime_ != State.LastAlertTime;
  if (alertTimeMoved) State.LastAlertTime = alertTime_;
  if (alertLost_) {
    // The next run must find the records of the lost alert new again: the time stays, and the
    // position goes, so that it reads the whole log.
    State.LastMessageTime = before;
    State.LogPosition = 0;
  }
  if ((State.LastMessageTime == before && !logPositionMoved_ && !alertLost_ && !alertTimeMoved) || State.DryRun)
    return;
  TIniFile file(State.SettingsFileName);
  State.LastMessageTime = std::max(State.LastMessageTime, ReadLastMessageTime(file));
  SaveLastMessageTime(*this, file);
  UpdateSettingsFile(file);
}

void TForm1::Activate() { Guarded(&TForm1::FormActivate)(); }

bool TForm1::TryClose() {
  try {
    Close();
    return true;
  } catch (const std::exception& e) {
    host_.ShowException(e.what());
    return false;
  }
}

void TForm1::Close() {
  FormClose();
  if (creating_) return;
  Timer1.Enabled = false;
  host_.CloseWindow();
}

void TForm1::FormActivate() {
  if (State.LogSize == 0 && State.AutoCloseSwitch) Close();
}

void TForm1::Timer1Timer() {
  // The stay test looks at the last priority read, not the highest.
  if (State.NewMessageSeen && State.LastPriority >= State.MinPriStay) return;
  if (!State.MemoClicked && State.AutoCloseSwitch) Close();
}

// Under the run lock, and never with a smaller LastMessageTime than the file holds: a timer run
// may have reported newer messages while the window stayed open, and going back would send
// their alerts again.
void TForm1::FormClose() {
  if (State.DryRun || lockedOut_ || !FileExists(LogFileName.Text())) return;
  if (!LockRun()) throw std::runtime_error(AnotherRunText(State.SettingsFileName).substr(kErrorPrefix.size()));
  struct TUnlock {
    TForm1& form;
    ~TUnlock() { form.UnlockRun(); }
  } unlock{*this};
  TIniFile file(State.SettingsFileName);
  State.LastMessageTime = std::max(State.LastMessageTime, ReadLastMessageTime(file));
  SaveSettings(*this, file);
  UpdateSettingsFile(file);
}

// A settings path that is a link into a file of another user is never written through; trying
// again would not help, so that save is reported and the run goes on (a close still closes).
// Whatever kept the file from being written, the newest message time is kept beside the
// outbox, so that the next run does not send the same alerts again.
void TForm1::UpdateSettingsFile(TIniFile& file) {
  try {
    file.UpdateFile();
  } catch (const EIniFileLinkRefused& e) {
    KeepMessageTimeBesideOutbox();
    StatusMemo.InsertAtTop(std::string(kErrorPrefix) + e.what(), TStatusKind::Error);
    return;
  } catch (...) {
    KeepMessageTimeBesideOutbox();
    throw;
  }
  try {
    Outbox().ForgetMessageTime();
  } catch (const std::exception&) {
    // A kept time no later than the file's does no harm.
  }
}

void TForm1::KeepMessageTimeBesideOutbox() {
  if (State.DryRun) return;
  try {
    Outbox().KeepMessageTime(State.LastMessageTime);
  } catch (const std::exception& e) {
    StatusMemo.InsertAtTop(std::string(kErrorPrefix) + e.what(), TStatusKind::Error);
  }
}

void TForm1::ExitBtnClick() { Close(); }

void TForm1::MessageMemoClick() { State.MemoClicked = true; }

void TForm1::CK_autosendClick() { State.AutoSend = CK_autosend.Checked(); }

void TForm1::ThresholdChanged(const TEdit& box, std::int32_t& threshold) {
  const IntegerText number = ParseInt32(box.Text());
  threshold = static_cast<std::int32_t>(number.value);  // also what was read before a bad character
  if (!number.ok) StatusMemo.InsertAtTop(NotIntegerText(box.Text()), TStatusKind::Error);
}

void TForm1::MinPriEmailEditChange() { ThresholdChanged(MinPriEmailEdit, State.MinPri); }
void TForm1::MinPriSMSEditChange() { ThresholdChanged(MinPriSMSEdit, State.MinPriSMS); }
void TForm1::MinPriStayEditChange() { ThresholdChanged(MinPriStayEdit, State.MinPriStay); }

void TForm1::TextExtBtnClick() { RunExtCommand(); }

// The command gets the alert through its environment, never through its command text, so
// that nothing from the log can change what is run.
void TForm1::RunExtCommand() {
  if (State.ExtCommand.empty()) return;
  if (State.DryRun) {
    StatusMemo.InsertAtTop(WouldRunText(State.ExtCommand, State.MatchedMessage, State.MaxPriority, LogFileName.Text()));
    return;
  }
  const ShellOpenResult result = ShellOpen(State.ExtCommand, {
                                                                 {"TESK_MATCHED_MESSAGE", State.MatchedMessage},
                                                                 {"TESK_MAX_PRIORITY", std::to_string(State.MaxPriority)},
                                                                 {"TESK_LOG_FILE", LogFileName.Text()},
                                                             });
  if (result.ok) {
    StatusMemo.InsertAtTop(RanOkText(State.ExtCommand));
    return;
  }
  const std::string text = CouldNotRunText(State.ExtCommand);
  StatusMemo.InsertAtTop(text);
  host_.MessageBox(text, std::string(kErrorCaption), TMsgIcon::Exclamation);
}

// The log reading writes into the window.

void TForm1::ClearMessages() { MessageMemo.Clear(); }

void TForm1::AddMessageLine(std::string_view line) { MessageMemo.Add(line); }

void TForm1::AddMessageLines(std::string_view lines, std::size_t count) { MessageMemo.AddLines(lines, count); }

void TForm1::AddStatusLine(std::string_view line, TStatusKind kind) { StatusMemo.InsertAtTop(line, kind); }

void TForm1::PhraseMatched() { MatchText.SetColor(TColor::clYellow); }

void TForm1::LogUnreadable() {
  host_.MessageBox(LogUnreadableText(LogFileName.Text()), std::string(kErrorCaption), TMsgIcon::NoIcon);
  Close();
}

}  // namespace tesk
