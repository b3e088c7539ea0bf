#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "app/log/TLogFindings.h"
#include "app/log/TLogSink.h"
#include "platform/LocalTime.h"
#include "platform/TLargeBlock.h"

namespace tesk {

// A block of the log's lines, parsed apart from the blocks before it (on a thread of its own)
// and handed over to the sink and the run state afterwards, in the order of the file.
//
// Only one thing a line shows depends on the lines before it: whether a time field is later
// than every one before, and the "LastMessageTime: " line that says so. The block tests each
// field against the newest time within the block (and before the log); a field that is not
// later than that cannot be later than the newest of the whole log either. The fields that
// are later are kept with their place in the text, and the hand-over, which knows the newest
// time of the blocks before, decides which of them are.
class TLogChunk final : private TLogSink {
 public:
  // The buffers are kept from block to block: fresh memory costs a page fault per page, which
  // on virtual machines costs more than parsing the page.
  TLogChunk(const TLocalTimeFormatter& formatter, std::size_t blockSize)
      : Input(blockSize), formatter_(formatter), text_(blockSize + blockSize / 2) {}

  TLargeBlock Input;             // whole lines of the log, as TLogFile::ReadBlock gives them
  std::int64_t InputOffset = 0;  // in the file, of Input's first byte
  bool InputWhole = false;       // Input ends with a line end of the file

  // Parses Input. `lastMessageTime`: LastMessageTime before the log was read;
  // `latestCountable`: the run state's LatestCountableTime.
  void Parse(std::string_view matchText, std::int64_t lastMessageTime, std::int64_t latestCountable);
  // Writes what Parse found to the sink and folds it into the state, as if the lines had been
  // parsed there.
  void HandOver(TLogFindings& state, TLogSink& sink) const;

 private:
  struct TEvent {
    std::size_t Offset;  // in text_, before the line shown next
    std::size_t Lines;   // lines of text_ before Offset
    bool IsStatus;
    std::int64_t Instant;  // a time field later than those before it in the block
    std::string Status;    // a status line
    TStatusKind Kind = TStatusKind::Error;
  };

  void ClearMessages() override {}
  void AddMessageLine(std::string_view line) override;
  void AddStatusLine(std::string_view line, TStatusKind kind = TStatusKind::Error) override;
  void PhraseMatched() override {}
  void LogUnreadable() override {}
  void NewerMessageTime(std::int64_t last, std::int64_t instant) override;

  TLocalTimeFormatter formatter_;  // one per block: its day cache is not shared
  TLogFindings state_;             // what the parser keeps, for this block alone
  bool sawPriority_ = false;
  TLargeBlock text_;  // the lines shown, each ended by LF
  std::size_t lines_ = 0;
  std::vector<TEvent> events_;
};

}  // namespace tesk
