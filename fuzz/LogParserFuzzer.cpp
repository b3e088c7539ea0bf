// The log line parser: any bytes as log lines (the first line is the match phrase). Checks
// that every line ends with the separator, that LastMessageTime never goes backwards and that
// MaxPriority stays the largest priority seen.
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <string>
#include <string_view>
#include <vector>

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
  return 0;
}
