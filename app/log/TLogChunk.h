#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "app/log/TLogFindings.h"
#include "app/log/TLogSink.h"
#include "app/log/TNewMessageRule.h"
#include "platform/LocalTime.h"
#include "platform/TLargeBlock.h"

namespace tesk {

// A block of the log's lines, parsed apart from the blocks before it (on a thread of its own)
// and handed over to the sink and the run state afterwards, in the order of the file.
//
// Whether a record is new depends on the rule alone (TNewMessageRule), which is the same for
// every block; only one thing a line shows depends on the lines before it: whether a new time
// field gets the "LastMessageTime: " line, which hangs on the newest second before it. The
// block decides that against the newest second within the block (and before the log); a field
// without the line there has none after the whole log's either. The fields that have it are
// kept with their place in the text, and the hand-over, which knows the newest second of the
// blocks before, decides which of them keep it.
class TLogChunk final : private TLogSink {
 public:
  // The buffers are kept from block to block: fresh memory costs a page fault per page, which
  // on virtual machines costs more than parsing the page.
  TLogChunk(const TLocalTimeFormatter& formatter, std::size_t blockSize)
      : Input(blockSize), formatter_(formatter), text_(blockSize + blockSize / 2) {}

  TLargeBlock Input;             // whole lines of the log, as TLogFile::ReadBlock gives them (BlockWhole)
  std::int64_t InputOffset = 0;  // in the file, of Input's first byte
  std::int64_t InputEnd = 0;     // in the file, just past the lines of Input (TLogFile::BlockEnd)

  // Parses Input by the reading's rule.
  void Parse(std::string_view matchText, const TNewMessageRule& rule);
  // The same by the rule of a reading without a position: `lastMessageTime` (whole seconds)
  // before the log was read, `latestCountable` the run state's LatestCountableTime.
  void Parse(std::string_view matchText, std::int64_t lastMessageTime, std::int64_t latestCountable);
  // Writes what Parse found to the sink and folds it into the state, as if the lines had been
  // parsed there.
  void HandOver(TLogFindings& state, TLogSink& sink) const;

 private:
  struct TEvent {
    std::size_t Offset;  // in text_, before the line shown next
    std::size_t Lines;   // lines of text_ before Offset
    bool IsStatus;
    TJudgedTime Time;    // a new time field that marks its record within the block
    std::string Status;  // a status line
    TStatusKind Kind = TStatusKind::Error;
  };

  void ClearMessages() override {}
  void AddMessageLine(std::string_view line) override;
  void AddStatusLine(std::string_view line, TStatusKind kind = TStatusKind::Error) override;
  void PhraseMatched() override {}
  void LogUnreadable() override {}
  void NewerMessageTime(std::int64_t last, const TJudgedTime& time) override;

  TLocalTimeFormatter formatter_;  // one per block: its day cache is not shared
  TNewMessageRule rule_;           // of the reading
  TLogFindings state_;             // what the parser keeps, for this block alone
  bool sawPriority_ = false;
  TLargeBlock text_;  // the lines shown, each ended by LF
  std::size_t lines_ = 0;
  std::vector<TEvent> events_;
};

}  // namespace tesk
