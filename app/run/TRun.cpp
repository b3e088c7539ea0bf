#include "app/run/TRun.h"

#include <algorithm>
#include <ctime>
#include <exception>
#include <stdexcept>
#include <utility>

#include "app/common/AppTexts.h"
#include "app/log/TLogPosition.h"
#include "app/log/TLogReading.h"
#include "app/settings/SettingsKeys.h"
#include "app/settings/SettingsLocation.h"
#include "platform/FileExists.h"
#include "platform/FileTrust.h"
#include "platform/PlatformErrors.h"
#include "platform/ShellOpen.h"
#include "platform/TIniFile.h"
#include "platform/UserDirectories.h"
#include "platform/WipeString.h"

namespace tesk {
namespace {

// How far ahead of this machine's clock a message time may lie and still count as new.
constexpr std::int64_t kFutureTolerance = 24 * 60 * 60;

// The settings keep the log's position key by key.
TLogPositionKeys SavedPosition(const TSettings& s) {
  return {s.LogDevice, s.LogInode, s.LogPosition, s.LogChecksum, s.LogPositionState};
}

void SavePosition(const TLogPositionKeys& p, TSettings& s) {
  s.LogDevice = p.Device;
  s.LogInode = p.Inode;
  s.LogPosition = p.Position;
  s.LogChecksum = p.Checksum;
  s.LogPositionState = p.State;
}

}  // namespace

TRun::TRun(TRunView& view, TCmdLin commandLine, std::string settingsFileName, TRunOptions options)
    : view_(view),
      commandLine_(std::move(commandLine)),
      settingsFileName_(std::move(settingsFileName)),
      options_(options),
      mailRoad_(settings_, passwordRefused_, static_cast<TStatusSink&>(*this),
                [this] {
                  if (!noCoreDumps_) noCoreDumps_.emplace();
                }),
      pushRoad_(settings_, static_cast<TStatusSink&>(*this)) {}

TRun::~TRun() {
  WipeString(settings_.Password);
  WipeString(settings_.PushTo);
}

void TRun::Report(const TStatusLine& line) {
  if (line.Kind == TStatusKind::Error) exit_ = TExitStatus::Failed;
  if (line.Kind == TStatusKind::MailWaits) exit_ = Worse(exit_, TExitStatus::MailsWait);
  if (line.Kind == TStatusKind::SettingsError) exit_ = Worse(exit_, TExitStatus::Config);
  view_.Report(line);
}

void TRun::Box(const std::string& text, TMsgIcon icon) {
  exit_ = TExitStatus::Failed;
  view_.MessageBox(text, std::string(kErrorCaption), icon);
}

TRunResult TRun::Start() {
  TRunResult result;
  findings_ = TLogFindings();
  findings_.LatestCountableTime = std::time(nullptr) + kFutureTolerance;
  exeDir_ = tesk::ExeDir();
  try {
    if (!LockRun()) {
      // Another run is reading the same log and may be sending the same alerts: this one
      // reads, sends and saves nothing.
      lockedOut_ = true;
      Report(ErrorLine(AnotherRunText(settingsFileName_)));
      return result;
    }
    LoadSettings();
    if (commandLine_.CountParams() >= 1)
      settings_.LogFile = commandLine_.GetParam(1);
    else if (settings_.LogFile.empty())
      settings_.LogFile = DefaultLogName;
    view_.SettingsLoaded(settings_);
    const std::int64_t before = settings_.LastMessageTime;
    try {
      ReadLogFile();
    } catch (const std::exception& e) {
      result.Errors.emplace_back(e.what());
    }
    TDispatchResult dispatched = Dispatcher().Run();
    result.Errors.insert(result.Errors.end(), dispatched.Errors.begin(), dispatched.Errors.end());
    // A held alert's records stay new, and the external command would otherwise run for them
    // at every run until the alert goes: it waits with the alert, and runs once with it.
    if (!dispatched.AlertHeld && settings_.RunExtProg && findings_.NewMessageSeen &&
        findings_.MaxPriority >= settings_.MinPri && findings_.MatchFound) {
      try {
        RunExtCommand();
      } catch (const std::exception& e) {
        result.Errors.emplace_back(e.what());
      }
    }
    SaveNewMessageTime(before, dispatched);
  } catch (const std::exception& e) {
    result.Errors.emplace_back(e.what());
  }
  // The outbox's lock goes with the run lock: the run that waited for this one must find both
  // free, not the outbox still held until this process ends. A later send makes a new one.
  dispatch_.reset();
  outbox_.reset();
  UnlockRun();
  if (!result.Errors.empty()) exit_ = TExitStatus::Failed;
  return result;
}

void TRun::LoadSettings() {
  // Without a file every setting is empty and nothing is ever sent. Beside the program that
  // is the plain first start; anywhere else the user may not know where the file belongs.
  if (settingsFileName_ != exeDir_ + SettingsBaseName && !FileExists(settingsFileName_))
    Report(InfoLine(NoSettingsFileText(settingsFileName_)));
  // The file's text may hold a password: no core dump from its reading on, and while the run
  // keeps a secret (PushTo may hold tokens).
  noCoreDumps_.emplace();
  ReadSettingsFile();
  if (settings_.Password.empty() && settings_.PushTo.empty()) noCoreDumps_.reset();
  // A time the settings file could not take waits beside the outbox (see UpdateSettingsFile),
  // never later than a message time may count. Read once the outbox's setting is judged.
  if (!options_.DryRun) {
    const std::int64_t kept =
        std::max(Outbox().KeptMessageTime(), TOutbox(KeptTimeFolderFor(settingsFileName_)).KeptMessageTime());
    settings_.LastMessageTime = std::max(settings_.LastMessageTime, std::min(kept, findings_.LatestCountableTime));
  }
  if (options_.DryRun) Report(InfoLine(SettingsInEffectText(settingsFileName_, SettingsInEffect(settings_))));
}

// The keys, and what the trust rule leaves of them; the file's text is wiped on return.
void TRun::ReadSettingsFile() {
  const TIniFile file(settingsFileName_);
  WipeString(settings_.Password);
  WipeString(settings_.PushTo);
  settings_ = tesk::LoadSettings(file);
  // A password that others may read is already lost, and one that others may change can send
  // the mail through their server: it is kept only from a private file.
  // A password command in a file that others may change runs their command, and its answer
  // goes to whatever server they name: the same rule.
  passwordNotPrivate_ = (!settings_.Password.empty() || !settings_.PasswordCommand.empty()) && !file.IsPrivate();
  if (passwordNotPrivate_) {
    WipeString(settings_.Password);
    settings_.PasswordCommand.clear();
    passwordRefused_ = PasswordNotPrivateText(settingsFileName_);
  }
  RefuseCommandsOthersMayChange(file.Trust());
}

// A file that others may change could name any command to run as this user, or send the
// password, or the pushes with their tokens, to any server: then none of them is used (as ssh
// does with its StrictModes), and each one set gets its own line; everything else still works.
// The same holds for a path the run writes: the outbox would be written (and its folder's files
// given away) wherever others name. The file is judged as it was read (`trust`), not by its name now.
void TRun::RefuseCommandsOthersMayChange(const TFileTrust& trust) {
  if (trust.trusted) return;
  for (auto [key, value] :
       {std::pair{"ExtCommand", &settings_.ExtCommand}, std::pair{"PasswordCommand", &settings_.PasswordCommand},
        std::pair{"Password", &settings_.Password}, std::pair{"Outbox", &settings_.Outbox},
        std::pair{"PushTo", &settings_.PushTo}}) {
    if (value->empty()) continue;
    const std::string text = SettingsNotTrustedText(settingsFileName_, trust.reason, key, trust.fix);
    Report(ErrorLine(text));
    if (key == std::string_view("PasswordCommand") || key == std::string_view("Password")) passwordRefused_ = text;
    WipeString(*value);
  }
}

void TRun::ReadLogFile() {
  findings_.LastMessageTime = settings_.LastMessageTime;
  findings_.Position = SavedPosition(settings_);
  positionBefore_ = findings_.Position;
  const bool streamed = !view_.KeepsMessages();
  struct TUpdating {
    TRun& run;
    explicit TUpdating(TRun& r) : run(r) { run.view_.MessagesUpdating(true); }
    // The time and position the reading reached, however it ended.
    ~TUpdating() {
      run.settings_.LastMessageTime = run.findings_.LastMessageTime;
      SavePosition(run.findings_.Position, run.settings_);
      run.view_.MessagesUpdating(false);
    }
  };
  {
    const TUpdating updating(*this);
    logReading_ =
        std::make_unique<TLogReading>(settings_.LogFile, settings_.MatchText, findings_, static_cast<TLogSink&>(*this),
                                      timeFormatter_, streamed && options_.ReadFromLastPosition);
  }
  logPositionMoved_ = findings_.Position != positionBefore_;
  heldLog_ = logReading_->File();
  if (!streamed) logReading_.reset();  // the view keeps the lines
}

TOutbox TRun::Outbox() const {
  return TOutbox(OutboxFolderFor(settingsFileName_, settings_.Outbox), {settings_.OutboxMaxAge, settings_.OutboxMaxMB});
}

void TRun::MessageList(const TPieceSink& piece) const {
  if (logReading_) {
    logReading_->ForEachMessagePiece(piece);
  } else {
    view_.MessageList(piece);
  }
}

TDispatch& TRun::Dispatcher() {
  if (dispatch_) return *dispatch_;
  outbox_.emplace(Outbox());
  TTextPieces messages = [this](const TPieceSink& piece) { MessageList(piece); };
  std::function<std::size_t()> size = [this] {
    return logReading_ ? static_cast<std::size_t>(std::max<std::int64_t>(findings_.LogSize, 0))
                       : view_.MessageListSize();
  };
  dispatch_ = std::make_unique<TDispatch>(
      TDispatchContext{settings_, findings_, settings_.LogFile, heldLog_, std::move(messages), std::move(size),
                       mailRoad_, pushRoad_, *outbox_, static_cast<TStatusSink&>(*this), options_.DryRun});
  return *dispatch_;
}

void TRun::SendByHand() {
  TDispatch& dispatch = Dispatcher();
  dispatch.SendAlertMail(settings_.EmailTo, dispatch.AlertMailText(), true, TDispatch::TSendKind::ByHand);
}

// The newest message time is saved once, however the reading ended, rather than at every newer
// record (a first run over a long log would otherwise rewrite the settings file once per
// record), and only once the dispatch has sent or queued the alerts: a run killed on the way
// leaves the records new, and the next run sends their alerts rather than none. While an
// automatic mail of the run was neither sent nor queued, the time stays where it was (here and
// at close), so that the next run tries that alert again.
void TRun::SaveNewMessageTime(std::int64_t before, const TDispatchResult& dispatched) {
  if (dispatched.AlertHeld) {
    // The run that sends the held alert must find its records new: neither the time nor the
    // position moves past them, and from the position it reads only what came since the last
    // alert. A held run has nothing else to save.
    settings_.LastMessageTime = before;
    SavePosition(positionBefore_, settings_);
    return;
  }
  // An alert that went only in part (AlertLost) sets no interval: the next run tries it again
  // at once, as without one.
  const bool alertTimeMoved =
      dispatched.AlertGiven && !dispatched.AlertLost && dispatched.AlertTime != settings_.LastAlertTime;
  if (alertTimeMoved) settings_.LastAlertTime = dispatched.AlertTime;
  if (dispatched.AlertLost) {
    // The next run must find the records of the lost alert new again: the time stays, and the
    // position goes, so that it reads the whole log.
    settings_.LastMessageTime = before;
    settings_.LogPosition = 0;
  }
  if ((settings_.LastMessageTime == before && !logPositionMoved_ && !dispatched.AlertLost && !alertTimeMoved) ||
      options_.DryRun)
    return;
  TIniFile file(settingsFileName_);
  settings_.LastMessageTime = std::max(settings_.LastMessageTime, ReadLastMessageTime(file));
  SaveLastMessageTime(settings_, file);
  UpdateSettingsFile(file);
}

// Under the run lock, and never with a smaller LastMessageTime than the file holds: a timer run
// may have reported newer messages while the window stayed open, and going back would send
// their alerts again.
void TRun::SaveAtClose() {
  if (options_.DryRun || lockedOut_ || !FileExists(settings_.LogFile)) return;
  if (!LockRun()) throw std::runtime_error(AnotherRunText(settingsFileName_));
  struct TUnlock {
    TRun& run;
    ~TUnlock() { run.UnlockRun(); }
  } unlock{*this};
  TIniFile file(settingsFileName_);
  settings_.LastMessageTime = std::max(settings_.LastMessageTime, ReadLastMessageTime(file));
  SaveSettings(settings_, file);
  UpdateSettingsFile(file);
}

// A settings path that is a link into a file of another user is never written through; trying
// again would not help, so that save is reported and the run goes on (a close still closes).
// Whatever kept the file from being written, the newest message time is kept beside the
// outbox, so that the next run does not send the same alerts again.
void TRun::UpdateSettingsFile(TIniFile& file) {
  try {
    file.UpdateFile();
  } catch (const EIniFileLinkRefused& e) {
    KeepMessageTimeBesideOutbox();
    Report(ErrorLine(e.what()));
    return;
  } catch (...) {
    KeepMessageTimeBesideOutbox();
    throw;
  }
  for (const std::string& folder :
       {OutboxFolderFor(settingsFileName_, settings_.Outbox), KeptTimeFolderFor(settingsFileName_)}) {
    try {
      TOutbox(folder).ForgetMessageTime();
    } catch (const std::exception&) {
      // A kept time no later than the file's does no harm.
    }
  }
}

// Beside the outbox; in a folder the user cannot write, in the user's state directory: a run
// that cannot remember what it reported would send the same alert at every run.
void TRun::KeepMessageTimeBesideOutbox() {
  if (options_.DryRun) return;
  std::string besideOutbox;
  try {
    Outbox().KeepMessageTime(settings_.LastMessageTime);
    return;
  } catch (const std::exception& e) {
    besideOutbox = e.what();
  }
  const std::string folder = KeptTimeFolderFor(settingsFileName_);
  try {
    TOutbox(folder).KeepMessageTime(settings_.LastMessageTime);
    Report(InfoLine(MessageTimeKeptText(folder)));
  } catch (const std::exception& e) {
    Report(ErrorLine(besideOutbox));
    Report(ErrorLine(e.what()));
  }
}

// The command gets the alert through its environment, never through its command text, so
// that nothing from the log can change what is run.
void TRun::RunExtCommand() {
  if (settings_.ExtCommand.empty()) return;
  if (options_.DryRun) {
    Report(InfoLine(
        WouldRunText(settings_.ExtCommand, findings_.MatchedMessage, findings_.MaxPriority, settings_.LogFile)));
    return;
  }
  const ShellOpenResult result =
      ShellOpen(settings_.ExtCommand, {
                                          {"TESK_MATCHED_MESSAGE", findings_.MatchedMessage},
                                          {"TESK_MAX_PRIORITY", std::to_string(findings_.MaxPriority)},
                                          {"TESK_LOG_FILE", settings_.LogFile},
                                      });
  if (result.ok) {
    Report(InfoLine(RanOkText(settings_.ExtCommand)));
    return;
  }
  const std::string text = CouldNotRunText(settings_.ExtCommand);
  Report(InfoLine(text));
  Box(text, TMsgIcon::Exclamation);
}

// The log reading writes into the view.

void TRun::ClearMessages() { view_.ClearMessages(); }

void TRun::AddMessageLine(std::string_view line) { view_.AddMessageLine(line); }

void TRun::AddMessageLines(std::string_view lines, std::size_t count) { view_.AddMessageLines(lines, count); }

void TRun::AddStatusLine(std::string_view line, TStatusKind kind) { Report({kind, std::string(line)}); }

void TRun::PhraseMatched() { view_.PhraseMatched(); }

void TRun::LogUnreadable() {
  exit_ = TExitStatus::Failed;
  view_.LogUnreadable(LogUnreadableText(settings_.LogFile));
}

}  // namespace tesk
