// The log line parser: any bytes as log lines (the first line is the match phrase). Checks
// that every line ends with the separator, that LastMessageTime never goes backwards and that
// MaxPriority stays the largest priority seen; that the parser shows and leaves what a plain
// reading of the rule does, field by field with NextToken; and that the lines parsed as two
// blocks, each on its own and handed over in order, show and leave exactly what one parse does.
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <string>
#include <string_view>
#include <vector>

#include "app/log/TLogChunk.h"
#include "app/log/TLogFile.h"
#include "app/log/TLogParser.h"
#include "app/log/TimeFieldToText.h"
#include "app/log/parstext.h"
#include "fuzz/FuzzSupport.h"
#include "platform/IntegerText.h"

using namespace tesk;
using tesk::fuzz::Check;

namespace {

struct CountingSink : TLogSink {
  std::string LastMessage;
  std::size_t Messages = 0;
  void ClearMessages() override {}
  void AddMessageLine(std::string_view line) override {
    LastMessage = line;
    ++Messages;
  }
  void AddStatusLine(std::string_view line, tesk::TStatusKind kind) override {
    Check(kind == tesk::TStatusKind::Error && (line.starts_with("not integer: ") || line.starts_with("not a time: ")),
          "status line");
  }
  void PhraseMatched() override {}
  void LogUnreadable() override { Check(false, "the parser never reports an unreadable log"); }
};

struct RecordingSink : TLogSink {
  std::vector<std::string> Messages;
  std::vector<std::string> Status;
  bool Matched = false;
  void ClearMessages() override {}
  void AddMessageLine(std::string_view line) override { Messages.emplace_back(line); }
  void AddStatusLine(std::string_view line, tesk::TStatusKind) override { Status.emplace_back(line); }
  void PhraseMatched() override { Matched = true; }
  void LogUnreadable() override {}
};

// Two parses of the same lines show and leave the same; `who` names the one under test.
void CheckSame(const std::string& who, const RecordingSink& got, const TLogFindings& gotState,
               const RecordingSink& expected, const TLogFindings& expectedState) {
  Check(got.Messages == expected.Messages, who + " show other lines");
  Check(got.Status == expected.Status, who + " give other status lines");
  Check(got.Matched == expected.Matched, who + " match otherwise");
  Check(gotState.LastMessageTime == expectedState.LastMessageTime, who + " end at another LastMessageTime");
  Check(gotState.NewMessageSeen == expectedState.NewMessageSeen, who + " see new messages otherwise");
  Check(gotState.LastPriority == expectedState.LastPriority, who + " end at another LastPriority");
  Check(gotState.MaxPriority == expectedState.MaxPriority, who + " end at another MaxPriority");
  Check(gotState.MatchedMessage == expectedState.MatchedMessage, who + " keep another matched message");
}

std::string Upper(std::string_view text) {
  std::string upper(text);
  for (char& c : upper) c = c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
  return upper;
}

// The rule as it reads, without any of the parser's shortcuts: every field of every group cut
// with NextToken, prefixes found with a plain search, the phrase in upper-cased copies.
void ParseByTheRule(std::string_view line, std::string_view match, TLogFindings& state, RecordingSink& sink,
                    TLocalTimeFormatter& formatter) {
  std::string_view rest = line;
  std::string display;
  // What one line shows stays within four times its length: past that, each display line shows
  // only its own group.
  const std::size_t shownLimit = 4 * line.size();
  std::size_t shown = 0;
  bool ownGroupOnly = false;
  while (!rest.empty()) {
    if (ownGroupOnly) display.clear();
    const std::size_t groupStart = display.size();
    const std::string_view pri = NextToken(rest, ';');
    if (pri.find("pri=") != std::string_view::npos) {
      const IntegerText number = ParseInt32(pri.substr(4));
      state.LastPriority = number.ok ? static_cast<std::int32_t>(number.value) : 100;
      if (!number.ok) sink.AddStatusLine("not integer: " + std::string(pri.substr(4)), TStatusKind::Error);
      state.MaxPriority = std::max(state.MaxPriority, state.LastPriority);
      if (state.LastPriority > 1) display += "Pri " + std::to_string(state.LastPriority) + ": ";
    }
    NextToken(rest, ';');
    const std::string_view time = NextToken(rest, ';');
    if (time.find("time=") != std::string_view::npos)
      display += " " + TimeFieldToText(time.substr(5), state, sink, formatter);
    const std::string_view msg = NextToken(rest, ';');
    if (msg.find("msg=") != std::string_view::npos) {
      display += " " + std::string(msg.substr(4));
      if (!match.empty() && Upper(msg.substr(4)).find(Upper(match)) != std::string::npos) {
        sink.PhraseMatched();
        state.MatchFound = true;
        state.MatchedMessage = msg.substr(4);
      }
    }
    const std::string_view end = NextToken(rest, ';');
    if (end.find("end=") != std::string_view::npos)
      display += " End: " + TimeFieldToText(end.substr(4), state, sink, formatter);
    if (rest.empty()) break;
    ownGroupOnly = ownGroupOnly || shown + display.size() > shownLimit;
    const std::string text = display.substr(ownGroupOnly ? groupStart : 0);
    shown += text.size();
    sink.AddMessageLine(text);
  }
  sink.AddMessageLine(TLogParser::Separator);
}

void CheckAgainstTheRule(std::string_view log, std::string_view match, const TLocalTimeFormatter& formatter) {
  TLogFindings state;
  state.LastMessageTime = 1700000000;
  RecordingSink parsed;
  TLocalTimeFormatter parserFormatter = formatter;
  TLogParser parser(state, match, parsed, parserFormatter);
  TLogFindings expectedState = state;
  RecordingSink expected;
  TLocalTimeFormatter ruleFormatter = formatter;
  TLogFile::ForEachLine(log, [&](std::string_view line) {
    parser.ParseLine(line);
    ParseByTheRule(line, match, expectedState, expected, ruleFormatter);
  });
  CheckSame("the parser, beside the rule,", parsed, state, expected, expectedState);
}

// The log as two blocks split after its middle line, parsed apart and handed over in order.
void CheckBlocks(std::string_view log, std::string_view match, const TLocalTimeFormatter& formatter) {
  constexpr std::int64_t before = 1700000000;
  TLogFindings expectedState;
  expectedState.LastMessageTime = before;
  RecordingSink expected;
  TLocalTimeFormatter oneFormatter = formatter;
  TLogParser parser(expectedState, match, expected, oneFormatter);
  TLogFile::ForEachLine(log, [&parser](std::string_view line) { parser.ParseLine(line); });

  std::size_t cut = log.find('\n', log.size() / 2);
  cut = cut == std::string_view::npos ? log.size() : cut + 1;
  TLogFindings state;
  state.LastMessageTime = before;
  RecordingSink blocks;
  for (const std::string_view part : {log.substr(0, cut), log.substr(cut)}) {
    TLogChunk chunk(formatter, part.size() + 1);
    chunk.Input.Append(part);
    chunk.Parse(match, before, state.LatestCountableTime);
    chunk.HandOver(state, blocks);
  }
  CheckSame("two blocks, beside one parse,", blocks, state, expected, expectedState);
  Check(state.NewMaxPriority == expectedState.NewMaxPriority,
        "two blocks, beside one parse, find another highest priority of the new records");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  ::setenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3", 1);
  ::tzset();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  const auto firstEnd = input.find('\n');
  const std::string_view match = input.substr(0, firstEnd);
  input = firstEnd == std::string_view::npos ? std::string_view() : input.substr(firstEnd + 1);
  const std::string_view log = input;

  static TLocalTimeFormatter formatter;
  TLogFindings state;
  state.LastMessageTime = 1700000000;
  CountingSink sink;
  TLogParser parser(state, match, sink, formatter);
  while (!input.empty()) {
    const auto end = input.find('\n');
    const std::string_view line = input.substr(0, end);
    input = end == std::string_view::npos ? std::string_view() : input.substr(end + 1);

    const std::int64_t before = state.LastMessageTime;
    const std::size_t messages = sink.Messages;
    parser.ParseLine(line);
    Check(state.LastMessageTime >= before, "LastMessageTime went backwards");
    Check(sink.Messages > messages && sink.LastMessage == TLogParser::Separator, "line without separator");
    Check(state.MaxPriority >= state.LastPriority, "MaxPriority below LastPriority");
    Check(!state.MatchFound || !match.empty(), "match without a phrase");
  }
  CheckAgainstTheRule(log, match, formatter);
  CheckBlocks(log, match, formatter);
  return 0;
}
