// The time-field conversion: fields of any bytes, one per line, in one of several zones.
// LastMessageTime never goes backwards, NewMessageSeen follows it, and the formatter's cached
// local day gives the same text as a fresh formatter for the same instant.
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <string>
#include <string_view>

#include "app/log/TimeFieldToText.h"
#include "fuzz/FuzzSupport.h"
#include "platform/IntegerText.h"

using namespace tesk;
using tesk::fuzz::Check;

namespace {

struct NullSink : TLogSink {
  std::size_t Lines = 0;
  void ClearMessages() override {}
  void AddMessageLine(std::string_view line) override {
    Check(line.starts_with("LastMessageTime: "), "unexpected message line");
    ++Lines;
  }
  std::size_t Status = 0;
  void AddStatusLine(std::string_view line, tesk::TStatusKind kind) override {
    Check(kind == tesk::TStatusKind::Error && line.starts_with("not a time: "), "unexpected status line");
    ++Status;
  }
  void PhraseMatched() override {}
  void LogUnreadable() override {}
};

// Zones with and without daylight saving time, north and south, and a half-hour offset.
const char* const kZones[] = {"UTC0", "CET-1CEST,M3.5.0,M10.5.0/3", "AEST-10AEDT,M10.1.0,M4.1.0/3",
                              "NST3:30NDT,M3.2.0,M11.1.0", "<-03>3"};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  ::setenv("TZ", kZones[data[0] % (sizeof kZones / sizeof kZones[0])], 1);
  ::tzset();
  std::string_view input(reinterpret_cast<const char*>(data) + 1, size - 1);

  TLocalTimeFormatter formatter;
  TLogFindings state;
  state.LastMessageTime = static_cast<std::int64_t>(data[0]) * 10000000;
  NullSink sink;
  while (!input.empty()) {
    const auto end = input.find('\n');
    const std::string_view field = input.substr(0, end);
    input = end == std::string_view::npos ? std::string_view() : input.substr(end + 1);

    const std::int64_t before = state.LastMessageTime;
    const std::size_t lines = sink.Lines;
    const std::size_t status = sink.Status;
    const bool seen = state.NewMessageSeen;
    const std::string text = TimeFieldToText(field, state, sink, formatter);
    Check(state.LastMessageTime >= before, "LastMessageTime went backwards");
    Check((state.LastMessageTime > before) == (sink.Lines > lines), "new time without its line");
    Check(state.NewMessageSeen == (seen || state.LastMessageTime > before), "NewMessageSeen out of step");

    const IntegerText number = ParseInt64(field);
    if (!number.ok) {
      Check(text.empty(), "text for a field that is not a number");
      // Only real times count: no time, no new message; an empty field says nothing.
      Check(state.LastMessageTime == before, "a field that is not a number counted");
      Check((sink.Status > status) == !field.empty(), "a field that is not a number without its line");
      continue;
    }
    Check(sink.Status == status, "a status line for a time");
    TLocalTimeFormatter fresh;
    LocalDateTimeText expected = fresh.Format(number.value / 1000);
    if (expected.isDst) expected.text += " DST";
    Check(text == expected.text, "cached local time differs: " + text + " / " + expected.text);
  }
  return 0;
}
