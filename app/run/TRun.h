#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/common/CmdLin.h"
#include "app/common/ExitStatus.h"
#include "app/dispatch/TDispatch.h"
#include "app/log/TLogFindings.h"
#include "app/log/TLogPosition.h"
#include "app/log/TLogSink.h"
#include "app/outbox/TOutbox.h"
#include "app/run/TRunView.h"
#include "app/send/THttpPushRoad.h"
#include "app/send/TSmtpRoad.h"
#include "app/settings/TSettings.h"
#include "platform/LocalTime.h"
#include "platform/TFileLock.h"
#include "platform/TNoCoreDumps.h"

namespace tesk {

class TIniFile;
class TLogReading;
struct TFileTrust;

inline constexpr const char* DefaultLogName = "teskvumsgs.log";

// How a run goes, set by whoever starts it.
struct TRunOptions {
  // Show what would be sent and run, as status lines, but send nothing, run nothing and write
  // nothing.
  bool DryRun = false;
  // With a view that keeps no message list: read only the records appended since the position
  // the last run remembered, when the log still matches it.
  bool ReadFromLastPosition = false;
};

// What the start of a run came to.
struct TRunResult {
  // Errors that ended a step, to be shown once the start is over; later steps still ran.
  std::vector<std::string> Errors;
};

// One run, written once, that the window and the run without one both drive:
// lock → settings → read → decide → dispatch → save. Status lines go to the view as values;
// the exit status is read from their kinds and the boxes.
class TRun : private TLogSink, private TStatusSink {
 public:
  TRun(TRunView& view, TCmdLin commandLine, std::string settingsFileName, TRunOptions options = {});
  ~TRun() override;
  TRun(const TRun&) = delete;
  TRun& operator=(const TRun&) = delete;

  // The start-up sequence; call once. An error ends it where it arose and is returned; an
  // error of the log reading still lets the dispatch run first, and an error of the dispatch
  // still lets the new message time be saved.
  TRunResult Start();
  // The save at close: under the run lock, never with a smaller LastMessageTime than the file
  // holds. Throws when another run holds the lock, or the file cannot be written.
  void SaveAtClose();
  // The user's own send of the alert mail: never held, never queued, no interval.
  void SendByHand();
  // The external command, when ExtCommand names one.
  void RunExtCommand();
  // The message list a mail of the run carries: the view's, or the log read again.
  void MessageList(const TPieceSink& piece) const;

  // The settings the run uses; the window copies its boxes into them before each call.
  TSettings& Settings() { return settings_; }
  const TSettings& Settings() const { return settings_; }
  const TLogFindings& Findings() const { return findings_; }
  const std::string& ExeDir() const { return exeDir_; }
  // The file holds a password or a password command but is open to group or others.
  bool PasswordNotPrivate() const { return passwordNotPrivate_; }
  // 0, 1, 75 or 78, from what the run reported so far (see TExitStatus).
  TExitStatus ExitStatus() const { return exit_; }
  // A failure reported outside the run's own lines (a box the view showed).
  void CountFailure() { exit_ = TExitStatus::Failed; }
  // The road's client, for a test that puts its own connection under it.
  TNetSMTP& MailClient() { return mailRoad_.Client(); }

 private:
  void LoadSettings();
  void ReadSettingsFile();
  void RefuseCommandsOthersMayChange(const TFileTrust& trust);
  void ReadLogFile();
  TDispatch& Dispatcher();
  void SaveNewMessageTime(std::int64_t before, const TDispatchResult& dispatched);
  void UpdateSettingsFile(TIniFile& file);
  void KeepMessageTimeBesideOutbox();
  TOutbox Outbox() const;
  bool LockRun();
  void UnlockRun();
  void Box(const std::string& text, TMsgIcon icon);

  // TStatusSink: every line of the run, counted for the exit status.
  void Report(const TStatusLine& line) override;
  // TLogSink: the log reading writes into the view.
  void ClearMessages() override;
  void AddMessageLine(std::string_view line) override;
  void AddMessageLines(std::string_view lines, std::size_t count) override;
  void AddStatusLine(std::string_view line, TStatusKind kind = TStatusKind::Error) override;
  void PhraseMatched() override;
  void LogUnreadable() override;

  TRunView& view_;
  const TCmdLin commandLine_;
  const std::string settingsFileName_;
  const TRunOptions options_;
  std::string exeDir_;  // directory of the program file, with a trailing '/'
  TSettings settings_;
  TLogFindings findings_;
  // Why the settings' password is not used (not private, or others may change the file): the
  // status line of a send that would log in. Empty when it may be used.
  std::string passwordRefused_;
  bool passwordNotPrivate_ = false;
  TExitStatus exit_ = TExitStatus::Ok;
  TLocalTimeFormatter timeFormatter_;
  std::optional<TFileLock> runLock_;
  bool runLockRefused_ = false;  // the lock file is another user's: the run goes on without it
  // Another run held the lock: this one reads, sends and saves nothing.
  bool lockedOut_ = false;
  // While the program holds a password, no core dump may keep it.
  std::optional<TNoCoreDumps> noCoreDumps_;
  TSmtpRoad mailRoad_;
  THttpPushRoad pushRoad_;
  std::optional<TOutbox> outbox_;
  std::unique_ptr<TDispatch> dispatch_;
  // This run's reading of the log, kept while a mail may need the message list again.
  std::unique_ptr<TLogReading> logReading_;
  // The log as the reading read it, held open for the alert's attachment.
  std::shared_ptr<const THeldFile> heldLog_;
  bool logPositionMoved_ = false;
  TLogPositionKeys positionBefore_;  // as the settings held them before the reading
};

}  // namespace tesk
