#include "app/log/TLogReading.h"

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <limits>

#include "app/common/AppTexts.h"
#include "app/log/TLogFile.h"
#include "app/log/TLogPosition.h"
#include "app/log/TLogReader.h"

namespace tesk {
namespace {

// The second pass writes the message lines as pieces and drops the rest: the status lines
// and the match were reported by the first.
class TPieceSink final : public TLogSink {
 public:
  explicit TPieceSink(const std::function<void(std::string_view)>& piece) : piece_(piece) {}
  bool Failed() const { return failed_; }

 private:
  void ClearMessages() override {}
  void AddMessageLine(std::string_view line) override {
    piece_(line);
    piece_("\n");
  }
  void AddMessageLines(std::string_view lines, std::size_t) override { piece_(lines); }
  void AddStatusLine(std::string_view, TStatusKind) override {}
  void PhraseMatched() override {}
  // Only noted here, so that the caller can add its error line after the last piece.
  void LogUnreadable() override { failed_ = true; }

  const std::function<void(std::string_view)>& piece_;
  bool failed_ = false;
};

// This machine's clock, in ms since 1970.
std::int64_t ClockMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

}  // namespace

TLogReading::TLogReading(const std::string& path, std::string_view matchText, TLogFindings& state, TLogSink& sink,
                         TLocalTimeFormatter& formatter, bool fromPosition)
    : path_(path), matchText_(matchText), formatter_(formatter) {
  // Before the log is opened: what is written after it is read by a later run.
  const std::int64_t clock = ClockMs();
  TLogFile file(path);
  state.LogSize = file.IsOpen() ? file.Size() : -1;
  sink.ClearMessages();
  state.MatchedMessage.clear();
  state.MatchedMessageAt = -1;
  state.LogFileDevice = file.IsOpen() ? file.Device() : 0;
  state.LogFileInode = file.IsOpen() ? file.Inode() : 0;
  state.LogFileHead = file.IsOpen() ? HeadChecksum(file.Descriptor(), file.Size()) : std::nullopt;
  if (state.LastMessageTimeMs == 0) state.LastMessageTimeMs = KeptReportedMs(state);
  state.UnreadFrom = state.UnreadNewFromMs = std::numeric_limits<std::int64_t>::max();
  if (!file.IsOpen()) {
    rule_ = NewMessageRule(state);
    sink.LogUnreadable();
    return;
  }
  size_ = file.Size();
  fd_ = ::fcntl(file.Descriptor(), F_DUPFD_CLOEXEC, 0);
  file_ = THeldFile::Duplicate(file.Descriptor(), static_cast<std::uint64_t>(size_), path);
  // A position that holds tells which records no run has read, whether or not the reading starts
  // there: a reading of the whole log judges them as the reading of what was appended does.
  if (const std::optional<TLogPositionState> before = HoldingPosition(file, state)) {
    state.UnreadFrom = state.Position.Position;
    state.UnreadNewFromMs = UnreadNewFromMs(*before, state);
    if (fromPosition) start_ = StartOfUnreadRecords(file, *before, matchText, state, sink);
  }
  rule_ = NewMessageRule(state);
  // What the records before the start hold, should nothing whole follow it.
  TLogReadEnd end{start_,
                  state.MaxPriority,
                  state.MatchFound,
                  state.MatchedMessageAt,
                  state.MatchedMessage.size(),
                  state.EarliestAheadTime};
  file.StartAt(start_);
  if (const TLogReadEnd read = ReadLogBlocks(file, matchText, state, sink, formatter); read.Offset >= 0) end = read;
  RememberLogPosition(file, end, matchText, clock, state);
}

TLogReading::~TLogReading() {
  if (fd_ >= 0) ::close(fd_);
}

void TLogReading::ForEachMessagePiece(const std::function<void(std::string_view)>& piece) const {
  if (size_ == 0) return;
  const int fd = fd_ >= 0 ? ::fcntl(fd_, F_DUPFD_CLOEXEC, 0) : -1;
  if (fd < 0) {
    piece(LogNotReadAgainText(path_));
    piece("\n");
    return;
  }
  TLogFile file(fd, 0, size_);
  TLogFindings state;
  StartFrom(rule_, state);
  TPieceSink sink(piece);
  ReadLogBlocks(file, matchText_, state, sink, formatter_);
  if (sink.Failed()) {
    piece(LogNotReadAgainText(path_));
    piece("\n");
  }
}

}  // namespace tesk
