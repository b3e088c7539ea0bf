#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "app/common/MessageBox.h"
#include "app/common/StatusLine.h"
#include "app/common/TextPieces.h"
#include "app/settings/TSettings.h"

namespace tesk {

// What shows a run: the window, or standard output and error without one. The run reports its
// status lines, the message list as the log is read, and its boxes here.
class TRunView : public TStatusSink {
 public:
  // The message list, as the log reading writes it: emptied, then lines at the bottom, all
  // between MessagesUpdating(true) and MessagesUpdating(false).
  virtual void MessagesUpdating(bool) {}
  virtual void ClearMessages() = 0;
  virtual void AddMessageLine(std::string_view line) = 0;
  // `count` lines, each ended by LF.
  virtual void AddMessageLines(std::string_view lines, std::size_t count) = 0;
  // Some message held the match phrase.
  virtual void PhraseMatched() {}
  // The log cannot be opened or read (`text` says so): a box, and the run should end.
  virtual void LogUnreadable(const std::string& text) = 0;
  // A modal box with an OK button; returns when it has been dismissed.
  virtual void MessageBox(const std::string& text, const std::string& caption, TMsgIcon icon) = 0;
  // The settings as loaded, before the log is read: the window shows them in its boxes.
  virtual void SettingsLoaded(TSettings&) {}
  // Whether the view keeps the message list, which a mail then reads back from it
  // (MessageList); a view that does not gets the lines only as they are read, and the run
  // reads the log again for a mail.
  virtual bool KeepsMessages() const = 0;
  virtual void MessageList(const TPieceSink&) const {}
  virtual std::size_t MessageListSize() const { return 0; }
};

}  // namespace tesk
