// Micro-benchmarks of the routines every log record or attachment line passes through.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "app/log/TLogFile.h"
#include "app/log/TLogFindings.h"
#include "app/log/TLogParser.h"
#include "app/log/TLogSink.h"
#include "app/log/TimeFieldToText.h"
#include "app/run/TerminalText.h"
#include "mail/TNetEncoder3to4.h"
#include "net/TNetIOHandler.h"
#include "net/TNetTCPConnection.h"
#include "platform/LocalTime.h"
#include "platform/TTextBuffer.h"

namespace {

using namespace tesk;

// Keeps only the sizes, so that the benchmark times the parser and not a growing memo.
class TCountingSink : public TLogSink {
 public:
  void ClearMessages() override {}
  void AddMessageLine(std::string_view line) override { bytes_ += line.size(); }
  void AddStatusLine(std::string_view line, TStatusKind) override { bytes_ += line.size(); }
  void PhraseMatched() override {}
  void LogUnreadable() override {}
  std::size_t bytes_ = 0;
};

// Times of one busy day: a record every 3 s, as the generated logs have them.
std::vector<std::string> Records(std::size_t count) {
  std::vector<std::string> lines;
  for (std::size_t i = 0; i < count; ++i) {
    const long long start = (1700000000LL + static_cast<long long>(i) * 3) * 1000 + static_cast<long long>(i % 1000);
    lines.push_back("pri=" + std::to_string(i % 6) + ";src=sched;time=" + std::to_string(start) +
                    ";msg=backup completed for user " + std::to_string(i) +
                    " queue idle;end=" + std::to_string(start + 1400) + ";id=" + std::to_string(i + 1));
  }
  return lines;
}

void BM_LogParserParseLine(benchmark::State& st) {
  const std::vector<std::string> lines = Records(4096);
  TLocalTimeFormatter formatter;
  TLogFindings state;
  state.LastMessageTime = 2000000000;  // nothing new: the common case of a long log
  TCountingSink sink;
  TLogParser parser(state, "disk full", sink, formatter);
  std::size_t bytes = 0;
  std::size_t i = 0;
  for (auto _ : st) {
    const std::string& line = lines[i++ % lines.size()];
    parser.ParseLine(line);
    bytes += line.size();
  }
  benchmark::DoNotOptimize(sink.bytes_);
  st.SetBytesProcessed(static_cast<std::int64_t>(bytes));
  st.SetItemsProcessed(st.iterations());
}
BENCHMARK(BM_LogParserParseLine);

// Copies each line into one buffer used again, as the memo, a block's text and the output copy
// what they are handed: a line then costs what its bytes cost, and the memory stays that of one
// line.
class TCopyingSink : public TLogSink {
 public:
  void ClearMessages() override {}
  void AddMessageLine(std::string_view line) override {
    copy_.Clear();
    copy_.Append(line);
    bytes_ += line.size();
  }
  void AddStatusLine(std::string_view line, TStatusKind) override { bytes_ += line.size(); }
  void PhraseMatched() override {}
  void LogUnreadable() override {}
  std::size_t bytes_ = 0;

 private:
  TTextBuffer copy_;
};

// One long line a round; "shown" counts the bytes shown per byte of the line parsed.
void ParseLongLine(benchmark::State& st, const std::string& line) {
  TLocalTimeFormatter formatter;
  TLogFindings state;
  state.LastMessageTime = 2000000000;
  TCopyingSink sink;
  TLogParser parser(state, "disk full", sink, formatter);
  for (auto _ : st) parser.ParseLine(line);
  const std::size_t parsed = std::min(line.size(), TLogFile::kMaxLineBytes);
  st.SetBytesProcessed(static_cast<std::int64_t>(st.iterations() * parsed));
  st.counters["shown"] = static_cast<double>(sink.bytes_) / static_cast<double>(st.iterations() * parsed);
}

// A line of many records, as a log whose line ends were lost has it (the one of 100,000 cut
// to kMaxLineBytes): each group's display line repeats those before it, which grew with the
// square of the line until it was bounded.
void BM_LogParserManyGroups(benchmark::State& st) {
  std::string line;
  for (const std::string& record : Records(static_cast<std::size_t>(st.range(0)))) {
    line.append(record, 0, record.rfind(";id=") + 1);  // five fields: a group
  }
  ParseLongLine(st, line);
}
BENCHMARK(BM_LogParserManyGroups)->Arg(1000)->Arg(100000)->Unit(benchmark::kMillisecond);

// One message of 200 KB and 40,000 bare ';': the message repeated in each empty group's display
// line, and the phrase looked for at each of its 200,000 false starts.
void BM_LogParserLongMessageBareGroups(benchmark::State& st) {
  ParseLongLine(
      st, "pri=3;src=sched;time=1700000000000;msg=" + std::string(200000, 'd') + ";end=;" + std::string(40000, ';'));
}
BENCHMARK(BM_LogParserLongMessageBareGroups)->Unit(benchmark::kMillisecond);

void BM_TimeFieldToText(benchmark::State& st) {
  std::vector<std::string> fields;
  for (int i = 0; i < 4096; ++i) fields.push_back(std::to_string((1700000000LL + i * 3) * 1000 + i % 1000));
  TLocalTimeFormatter formatter;
  TLogFindings state;
  state.LastMessageTime = 2000000000;
  TCountingSink sink;
  // As the log reader renders it: into a line buffer that is used again.
  TTextBuffer text;
  std::size_t i = 0;
  for (auto _ : st) {
    text.Clear();
    AppendTimeFieldText(fields[i++ % fields.size()], state, sink, formatter, text);
    benchmark::DoNotOptimize(text.Data());
  }
  st.SetItemsProcessed(st.iterations());
}
BENCHMARK(BM_TimeFieldToText);

// A message line as a headless run shows it on a terminal: searched for control bytes, and
// handed on whole when it holds none.
void BM_TerminalTextLine(benchmark::State& st) {
  const std::string line =
      "Pri 3:  11/14/23 22:13:20 backup completed for user 4711 queue idle End: 11/14/23 22:13:21\n";
  std::size_t bytes = 0;
  for (auto _ : st) {
    WriteForTerminal(line, [&bytes](std::string_view piece) { bytes += piece.size(); });
    benchmark::DoNotOptimize(bytes);
  }
  st.SetBytesProcessed(static_cast<std::int64_t>(st.iterations()) * static_cast<std::int64_t>(line.size()));
}
BENCHMARK(BM_TerminalTextLine);

void BM_Base64Line57(benchmark::State& st) {
  std::string line(57, '\0');
  for (std::size_t i = 0; i < line.size(); ++i) line[i] = static_cast<char>(i * 37 + 11);
  const TNetEncoderMIME encoder;
  std::string out;
  out.reserve(128);
  for (auto _ : st) {
    out.clear();
    encoder.AppendEncoded(line, out);
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  st.SetBytesProcessed(static_cast<std::int64_t>(st.iterations()) * 57);
}
BENCHMARK(BM_Base64Line57);

// A connected handler that hands out the same bytes again each round, as a socket would.
class TMemoryIOHandler : public TNetIOHandler {
 public:
  explicit TMemoryIOHandler(std::string data) : data_(std::move(data)) {}
  void Rewind() { position_ = 0; }
  bool Connected() const override { return true; }
  bool WaitReadable(int) override { return true; }
  long ReceiveBytes(void* buffer, std::size_t length) override {
    const std::size_t n = std::min(length, data_.size() - position_);
    std::memcpy(buffer, data_.data() + position_, n);
    position_ += n;
    return static_cast<long>(n);
  }
  long SendBytes(const void*, std::size_t length) override { return static_cast<long>(length); }

 private:
  std::string data_;
  std::size_t position_ = 0;
};

void BM_ReadLine10000(benchmark::State& st) {
  constexpr int kLines = 10000;
  std::string data;
  for (int i = 0; i < kLines; ++i) data += "250-line " + std::to_string(i) + " of a reply or a mail relayed back\r\n";
  auto handler = std::make_unique<TMemoryIOHandler>(data);
  TMemoryIOHandler* memory = handler.get();
  TNetTCPConnection connection;
  connection.SetIOHandler(std::move(handler));
  for (auto _ : st) {
    memory->Rewind();
    for (int i = 0; i < kLines; ++i) {
      std::string line = connection.ReadLine();
      benchmark::DoNotOptimize(line);
    }
  }
  st.SetItemsProcessed(static_cast<std::int64_t>(st.iterations()) * kLines);
  st.SetBytesProcessed(static_cast<std::int64_t>(st.iterations() * data.size()));
}
BENCHMARK(BM_ReadLine10000);

}  // namespace

int main(int argc, char** argv) {
  // Local times in a zone with daylight saving, as on most desktops; the figures then include
  // the zone rules, not only UTC arithmetic.
  if (std::getenv("TZ") == nullptr) setenv("TZ", "Europe/Berlin", 1);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
