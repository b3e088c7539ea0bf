#include "app/TLogReader.h"

#include <algorithm>
#include <deque>
#include <future>
#include <memory>
#include <thread>
#include <vector>

#include "app/TLogChunk.h"
#include "app/TLogFile.h"

namespace tesk {
namespace {

std::size_t ParsingThreads(std::size_t asked) {
  if (asked > 0) return asked;
  return std::clamp<std::size_t>(std::thread::hardware_concurrency(), 1, 8);
}

}  // namespace

// The log is read in blocks of whole lines on this thread and parsed on others, several blocks
// at once; what each block shows is handed to the sink here, in the order of the file. Blocks
// of a few megabytes keep the threads busy while the text in flight stays small beside the
// window's copy of it.
void ReadLog(const std::string& path, std::string_view matchText, TRunState& state, TLogSink& sink,
             TLocalTimeFormatter& formatter, std::size_t blockSize, std::size_t threads) {
  TLogFile file(path);
  state.LogSize = file.IsOpen() ? file.Size() : -1;
  sink.ClearMessages();
  state.MatchedMessage.clear();
  if (!file.IsOpen()) {
    sink.LogUnreadable();
    return;
  }
  const std::int64_t before = state.LastMessageTime;
  threads = ParsingThreads(threads);
  std::vector<std::unique_ptr<TLogChunk>> spare;
  std::deque<std::future<std::unique_ptr<TLogChunk>>> parsing;
  const auto handOverFirst = [&] {
    std::unique_ptr<TLogChunk> chunk = parsing.front().get();
    parsing.pop_front();
    chunk->HandOver(state, sink);
    spare.push_back(std::move(chunk));
  };
  bool failed = false;
  for (;;) {
    std::unique_ptr<TLogChunk> chunk;
    if (spare.empty()) {
      chunk = std::make_unique<TLogChunk>(formatter, blockSize);
    } else {
      chunk = std::move(spare.back());
      spare.pop_back();
    }
    const TLogFile::TStatus status = file.ReadBlock(chunk->Input, blockSize);
    if (status != TLogFile::TStatus::Lines) {
      failed = status == TLogFile::TStatus::Failed;
      break;
    }
    if (threads == 1) {
      chunk->Parse(matchText, before);
      chunk->HandOver(state, sink);
      spare.push_back(std::move(chunk));
      continue;
    }
    parsing.push_back(std::async(std::launch::async, [c = std::move(chunk), matchText, before]() mutable {
      c->Parse(matchText, before);
      return std::move(c);
    }));
    if (parsing.size() > threads) handOverFirst();
  }
  while (!parsing.empty()) handOverFirst();
  if (failed) sink.LogUnreadable();
}

}  // namespace tesk
