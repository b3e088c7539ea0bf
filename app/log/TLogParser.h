#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "app/log/TLogFindings.h"
#include "app/log/TLogSink.h"
#include "app/log/TNewMessageRule.h"
#include "platform/LocalTime.h"
#include "platform/TTextBuffer.h"

namespace tesk {

// Turns log lines into display lines. A line is a series of ';'-separated fields taken in
// groups of five: "pri=", one skipped field, "time=", "msg=", "end=". Each field is tested
// only for its position's prefix (case-sensitive, anywhere in the field), and what follows is
// the field without its first 4 (or 5) characters, wherever the prefix stood. A group adds its
// display line only when text follows it on the line; every line ends with a separator. A
// display line repeats the text of the groups before it on the line while what the line shows
// stays within a few times its length, and shows only its own group after that.
// What is new is judged by the rule of the state as the parsing starts (NewMessageRule).
class TLogParser {
 public:
  // matchText: the match phrase; empty matches nothing.
  TLogParser(TLogFindings& state, std::string_view matchText, TLogSink& sink, TLocalTimeFormatter& formatter);

  // `offset`: where the line starts in the log file, for the records after a saved position
  // (see TNewMessageRule); -1 when not known.
  void ParseLine(std::string_view line, std::int64_t offset = -1);
  // Whether any line had a priority field (LastPriority was set).
  bool SawPriority() const { return sawPriority_; }
  // The last message text that held the phrase, where it stands in the lines parsed (which
  // must still be there); empty when none did.
  std::string_view LastMatch() const { return lastMatch_; }

  static constexpr std::string_view Separator = "--------------";

 private:
  void PriorityField(std::string_view value);
  // A time or end field: the group's own priority field counts for NewMaxPriority when the
  // field makes the record new.
  void NoteRecordTime(const TJudgedTime& time);
  void MessageField(std::string_view value);
  bool HoldsPhrase(std::string_view text) const;

  TLogFindings& state_;
  TLogSink& sink_;
  TLocalTimeFormatter& formatter_;
  std::string upperMatch_;
  const TNewMessageRule rule_;                 // of the state as the parsing started
  std::int64_t lineOffset_ = -1;               // of the line being parsed
  std::optional<std::int32_t> groupPriority_;  // of the group being parsed, when it has one
  TTextBuffer displayLine_;                    // reused for every line
  bool sawPriority_ = false;
  std::string_view lastMatch_;
};

}  // namespace tesk
