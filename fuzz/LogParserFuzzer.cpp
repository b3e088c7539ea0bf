// The log line parser: any bytes as log lines (the first line is the match phrase). Checks
// that every line ends with the separator, that LastMessageTime never goes backwards and that
// MaxPriority stays the largest priority seen; and that the lines parsed as two blocks, each
// on its own and handed over in order, show and leave exactly what one parse does.
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <string>
#include <string_view>
#include <vector>

#include "app/TLogChunk.h"
#include "app/TLogFile.h"
#include "app/TLogParser.h"
#include "fuzz/FuzzSupport.h"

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
  void AddStatusLine(std::string_view line) override { Check(line.starts_with("ERROR: not integer: "), "status line"); }
  void PhraseMatched() override {}
  void LogUnreadable() override { Check(false, "the parser never reports an unreadable log"); }
};

struct RecordingSink : TLogSink {
  std::vector<std::string> Messages;
  std::vector<std::string> Status;
  bool Matched = false;
  void ClearMessages() override {}
  void AddMessageLine(std::string_view line) override { Messages.emplace_back(line); }
  void AddStatusLine(std::string_view line) override { Status.emplace_back(line); }
  void PhraseMatched() override { Matched = true; }
  void LogUnreadable() override {}
};

// The log as two blocks split after its middle line, parsed apart and handed over in order.
void CheckBlocks(std::string_view log, std::string_view match, const TLocalTimeFormatter& formatter) {
  constexpr std::int64_t before = 1700000000;
  TRunState expectedState;
  expectedState.LastMessageTime = before;
  RecordingSink expected;
  TLocalTimeFormatter oneFormatter = formatter;
  TLogParser parser(expectedState, match, expected, oneFormatter);
  TLogFile::ForEachLine(log, [&parser](std::string_view line) { parser.ParseLine(line); });

  std::size_t cut = log.find('\n', log.size() / 2);
  cut = cut == std::string_view::npos ? log.size() : cut + 1;
  TRunState state;
  state.LastMessageTime = before;
  RecordingSink blocks;
  for (const std::string_view part : {log.substr(0, cut), log.substr(cut)}) {
    TLogChunk chunk(formatter, part.size() + 1);
    chunk.Input.Append(part);
    chunk.Parse(match, before);
    chunk.HandOver(state, blocks);
  }
  Check(blocks.Messages == expected.Messages, "blocks show other lines");
  Check(blocks.Status == expected.Status, "blocks give other status lines");
  Check(blocks.Matched == expected.Matched, "blocks match otherwise");
  Check(state.LastMessageTime == expectedState.LastMessageTime, "blocks end at another LastMessageTime");
  Check(state.NewMessageSeen == expectedState.NewMessageSeen, "blocks see new messages otherwise");
  Check(state.LastPriority == expectedState.LastPriority, "blocks end at another LastPriority");
  Check(state.MaxPriority == expectedState.MaxPriority, "blocks end at another MaxPriority");
  Check(state.MatchedMessage == expectedState.MatchedMessage, "blocks keep another matched message");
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
  TRunState state;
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
  CheckBlocks(log, match, formatter);
  return 0;
}
