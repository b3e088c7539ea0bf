#include "app/log/TLogPosition.h"

#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <vector>

#include "app/log/TNewMessageRule.h"
#include "platform/IntegerText.h"

namespace tesk {
namespace {

constexpr std::int64_t kChecksumBytes = 4096;

// Whole reads of `size` bytes at `offset`; false on an error or a file that ended before.
bool ReadAt(int fd, char* into, std::size_t size, std::int64_t offset) {
  // pread may return fewer bytes than asked, so the loop moves on by what came; an interrupted
  // call is repeated unmoved. It leaves the descriptor's own offset alone, so these checks do not
  // shift a reading in progress. A size of 0 succeeds without a read.
  while (size > 0) {
    const ssize_t n = ::pread(fd, into, size, offset);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    into += n;
    size -= static_cast<std::size_t>(n);
    offset += n;
  }
  return true;
}

// The value of "name=" among the blank-separated fields of `text`.
std::optional<std::string_view> Field(std::string_view text, std::string_view name) {
  // The first field with the name wins. For "match" in "maxpri=5 match=1024+21" the first field
  // fails and the second gives "1024+21". The result points into `text`, so it lives no longer
  // than that does.
  while (!text.empty()) {
    const std::size_t blank = text.find(' ');
    const std::string_view field = text.substr(0, blank);
    if (field.size() > name.size() && field.starts_with(name) && field[name.size()] == '=')
      return field.substr(name.size() + 1);
    if (blank == std::string_view::npos) break;
    text.remove_prefix(blank + 1);
  }
  return std::nullopt;
}

template <typename T>
bool Number(std::string_view text, T& value) {
  // The whole text must be the number: "12x", an empty text and a value out of T's range are all
  // refused. `value` may be changed even so, as "12x" stores 12.
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  return error == std::errc() && end == text.data() + text.size();
}

// An optional number: written only when there is one, so that a state without it reads as an
// older version wrote it.
void AppendOptional(std::string& text, std::string_view name, const std::optional<std::int64_t>& value) {
  if (!value) return;
  text += " ";
  text += name;
  text += "=" + std::to_string(*value);
}

// Absent is none; present, it must be a number.
bool OptionalNumber(std::string_view text, std::string_view name, std::optional<std::int64_t>& value) {
  const auto field = Field(text, name);
  if (!field) return true;
  std::int64_t number = 0;
  if (!Number(*field, number)) return false;
  value = number;
  return true;
}

// The checksum of the log's start before `offset`: the one the reading took of the log's first
// bytes for the outbox (LogFileHead) where both cover kLogHeadBytes, else read.
std::optional<std::int64_t> HeadBefore(const TLogFile& file, std::int64_t offset, const TLogFindings& state) {
  if (offset >= kLogHeadBytes && file.Size() >= kLogHeadBytes && state.LogFileHead) return state.LogFileHead;
  return HeadChecksum(file.Descriptor(), offset);
}

}  // namespace

std::string PositionStateText(const TLogPositionState& state) {
  std::string text = "maxpri=" + std::to_string(state.MaxPriority);
  text += " match=";
  text += state.MatchedMessageAt < 0
              ? std::string("none")
              : std::to_string(state.MatchedMessageAt) + "+" + std::to_string(state.MatchedMessageSize);
  text += " phrase=" + std::to_string(state.PhraseChecksum);
  text += " ahead=";
  text += state.EarliestAheadTime == std::numeric_limits<std::int64_t>::max() ? std::string("none")
                                                                              : std::to_string(state.EarliestAheadTime);
  text += " time=" + std::to_string(state.LastMessageTime);
  AppendOptional(text, "ms", state.LastMessageTimeMs);
  AppendOptional(text, "newfrom", state.UnreadNewFromMs);
  AppendOptional(text, "head", state.HeadChecksum);
  return text;
}

std::optional<TLogPositionState> ParsePositionState(std::string_view text) {
  TLogPositionState state;
  const auto maxpri = Field(text, "maxpri");
  const auto match = Field(text, "match");
  const auto phrase = Field(text, "phrase");
  const auto ahead = Field(text, "ahead");
  const auto time = Field(text, "time");
  if (!maxpri || !match || !phrase || !ahead || !time) return std::nullopt;
  if (!Number(*maxpri, state.MaxPriority) || !Number(*phrase, state.PhraseChecksum) ||
      !Number(*time, state.LastMessageTime))
    return std::nullopt;
  if (*ahead != "none" && !Number(*ahead, state.EarliestAheadTime)) return std::nullopt;
  if (*match != "none") {
    const std::size_t plus = match->find('+');
    if (plus == std::string_view::npos || !Number(match->substr(0, plus), state.MatchedMessageAt) ||
        !Number(match->substr(plus + 1), state.MatchedMessageSize) || state.MatchedMessageAt < 0 ||
        state.MatchedMessageSize <= 0 || state.MatchedMessageSize > static_cast<std::int64_t>(TLogFile::kMaxLineBytes))
      return std::nullopt;
  }
  if (!OptionalNumber(text, "ms", state.LastMessageTimeMs) || !OptionalNumber(text, "newfrom", state.UnreadNewFromMs) ||
      !OptionalNumber(text, "head", state.HeadChecksum))
    return std::nullopt;
  return state;
}

std::optional<std::int64_t> TailChecksum(int fd, std::int64_t end) {
  const std::int64_t from = std::max<std::int64_t>(0, end - kChecksumBytes);
  std::vector<char> bytes(static_cast<std::size_t>(end - from));
  if (!ReadAt(fd, bytes.data(), bytes.size(), from)) return std::nullopt;
  return ChecksumOfBytes(std::string_view(bytes.data(), bytes.size()));
}

// Two sums of different kinds: one changed byte changes both, rewritten bytes match both only by
// a chance of about one in 2^64.
std::int64_t ChecksumOfBytes(std::string_view bytes) {
  const auto* data = reinterpret_cast<const Bytef*>(bytes.data());
  const auto size = static_cast<uInt>(bytes.size());
  const std::uint64_t crc = ::crc32(::crc32(0L, Z_NULL, 0), data, size);
  const std::uint64_t adler = ::adler32(::adler32(0L, Z_NULL, 0), data, size);
  return static_cast<std::int64_t>((crc << 32) | (adler & 0xffffffffu));
}

std::optional<std::int64_t> HeadChecksum(int fd, std::int64_t size) {
  // The end is at most kLogHeadBytes, which equals kChecksumBytes, so the range starts at byte 0.
  // Were kLogHeadBytes the larger, the first bytes would drop out.
  return TailChecksum(fd, std::min(size, kLogHeadBytes));
}

std::uint32_t PhraseChecksum(std::string_view phrase) {
  // Taken of the phrase as given, so a change of case alone causes a whole reading, though the
  // matching ignores case.
  return static_cast<std::uint32_t>(
      ::crc32(::crc32(0L, Z_NULL, 0), reinterpret_cast<const Bytef*>(phrase.data()), static_cast<uInt>(phrase.size())));
}

std::int64_t KeptReportedMs(const TLogFindings& state) {
  const std::optional<TLogPositionState> kept = ParsePositionState(state.Position.State);
  const bool savedTogether = kept && kept->LastMessageTimeMs && kept->LastMessageTime == state.LastMessageTime;
  return ReportedMs(state.LastMessageTime, savedTogether ? *kept->LastMessageTimeMs : 0);
}

// When in doubt there is no position: a record missed is an alert lost.
std::optional<TLogPositionState> HoldingPosition(const TLogFile& file, const TLogFindings& state) {
  const TLogPositionKeys& at = state.Position;
  if (at.Position <= 0 || at.Position > file.Size() || at.Device != file.Device() || at.Inode != file.Inode())
    return std::nullopt;
  const std::optional<TLogPositionState> before = ParsePositionState(at.State);
  // A LastMessageTime set back by hand asks for old records again.
  if (!before || before->LastMessageTime > state.LastMessageTime) return std::nullopt;
  const std::optional<std::int64_t> checksum = TailChecksum(file.Descriptor(), at.Position);
  if (!checksum || *checksum != at.Checksum) return std::nullopt;
  // The start is checked too: a writer that reuses the file writes its newest records over the
  // oldest, and the 4 KiB before the position may stay as they were.
  if (before->HeadChecksum && HeadBefore(file, at.Position, state) != before->HeadChecksum) return std::nullopt;
  return before;
}

std::int64_t UnreadNewFromMs(const TLogPositionState& before, const TLogFindings& state) {
  const std::int64_t reported = ReportedMs(state.LastMessageTime, state.LastMessageTimeMs);
  // The threshold of the time rule: a time after the one reported.
  const std::int64_t afterReported = reported == std::numeric_limits<std::int64_t>::max() ? reported : reported + 1;
  if (!before.UnreadNewFromMs || before.LastMessageTime != state.LastMessageTime) return afterReported;
  return std::min(*before.UnreadNewFromMs, afterReported);
}

std::int64_t StartOfUnreadRecords(const TLogFile& file, const TLogPositionState& before, std::string_view matchText,
                                  TLogFindings& state, TLogSink& sink) {
  const std::int64_t position = state.Position.Position;
  // Another phrase may match other records; a time that was too far ahead may count now.
  if (before.PhraseChecksum != PhraseChecksum(matchText) || before.EarliestAheadTime <= state.LatestCountableTime ||
      before.MatchedMessageAt > position - before.MatchedMessageSize)
    return 0;
  std::string matched;
  if (before.MatchedMessageAt >= 0) {
    matched.resize(static_cast<std::size_t>(before.MatchedMessageSize));
    if (!ReadAt(file.Descriptor(), matched.data(), matched.size(), before.MatchedMessageAt)) return 0;
  }
  state.MaxPriority = std::max(state.MaxPriority, before.MaxPriority);
  state.EarliestAheadTime = before.EarliestAheadTime;
  if (before.MatchedMessageAt >= 0) {
    state.MatchedMessage = std::move(matched);
    state.MatchedMessageAt = before.MatchedMessageAt;
    state.MatchFound = true;
    sink.PhraseMatched();
  }
  return position;
}

void RememberLogPosition(const TLogFile& file, const TLogReadEnd& end, std::string_view matchText, std::int64_t clockMs,
                         TLogFindings& state) {
  TLogPositionState kept;
  kept.MaxPriority = end.MaxPriority;
  if (end.MatchFound && end.MatchedMessageAt >= 0) {
    kept.MatchedMessageAt = end.MatchedMessageAt;
    kept.MatchedMessageSize = static_cast<std::int64_t>(end.MatchedMessageSize);
  }
  kept.PhraseChecksum = PhraseChecksum(matchText);
  kept.EarliestAheadTime = end.EarliestAheadTime;
  kept.LastMessageTime = state.LastMessageTime;
  const std::int64_t reported = ReportedMs(state.LastMessageTime, state.LastMessageTimeMs);
  kept.LastMessageTimeMs = reported;
  kept.UnreadNewFromMs = UnreadThresholdMs(reported, clockMs);
  const std::optional<std::int64_t> checksum =
      end.Offset > 0 ? TailChecksum(file.Descriptor(), end.Offset) : std::nullopt;
  const std::optional<std::int64_t> head = end.Offset > 0 ? HeadBefore(file, end.Offset, state) : std::nullopt;
  kept.HeadChecksum = head;
  // A match whose place is not known could not be found again: no position then. The newest time
  // reported is kept all the same once a reading found a new one: it belongs to LastMessageTime.
  if (!checksum || !head || (end.MatchFound && end.MatchedMessageAt < 0)) {
    state.Position.Position = 0;
    if (state.NewMessageSeen) state.Position.State = PositionStateText(kept);
    return;
  }
  state.Position.State = PositionStateText(kept);
  state.Position.Device = file.Device();
  state.Position.Inode = file.Inode();
  state.Position.Position = end.Offset;
  state.Position.Checksum = *checksum;
}

}  // namespace tesk
