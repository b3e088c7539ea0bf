#include "app/log/TLogReader.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <exception>
#include <future>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "app/common/AppTexts.h"
#include "app/log/TLogChunk.h"
#include "app/log/TLogFile.h"

namespace tesk {
namespace {

std::size_t ParsingThreads(std::size_t asked) {
  if (asked > 0) return asked;
  return std::clamp<std::size_t>(std::thread::hardware_concurrency(), 1, 8);
}

// Threads that parse the blocks given to them, started once for the whole log: a thread (and
// its memory arena) per block would cost more than a small block's parse.
class TChunkParsers {
 public:
  TChunkParsers(std::size_t threads, std::string_view matchText, const TNewMessageRule& rule)
      : matchText_(matchText), rule_(rule) {
    for (std::size_t i = 0; i < threads; ++i) threads_.emplace_back([this] { Work(); });
  }
  ~TChunkParsers() {
    {
      const std::lock_guard<std::mutex> lock(lock_);
      stopping_ = true;
    }
    wake_.notify_all();
    for (std::thread& thread : threads_) thread.join();
  }
  TChunkParsers(const TChunkParsers&) = delete;
  TChunkParsers& operator=(const TChunkParsers&) = delete;

  std::future<void> Parse(TLogChunk& chunk) {
    TJob job{&chunk, {}};
    std::future<void> done = job.Done.get_future();
    {
      const std::lock_guard<std::mutex> lock(lock_);
      jobs_.push_back(std::move(job));
    }
    wake_.notify_one();
    return done;
  }

 private:
  struct TJob {
    TLogChunk* Chunk;
    std::promise<void> Done;
  };

  void Work() {
    for (;;) {
      TJob job;
      {
        std::unique_lock<std::mutex> lock(lock_);
        wake_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
        if (jobs_.empty()) return;
        job = std::move(jobs_.front());
        jobs_.pop_front();
      }
      try {
        job.Chunk->Parse(matchText_, rule_);
        job.Done.set_value();
      } catch (...) {
        job.Done.set_exception(std::current_exception());
      }
    }
  }

  const std::string_view matchText_;
  const TNewMessageRule rule_;
  std::mutex lock_;
  std::condition_variable wake_;
  std::deque<TJob> jobs_;
  bool stopping_ = false;
  std::vector<std::thread> threads_;  // last: the threads start once the rest is set up
};

}  // namespace

// The log is read in blocks of whole lines on this thread and parsed on others, several blocks
// at once; what each block shows is handed to the sink here, in the order of the file. Blocks
// of a few megabytes keep the threads busy while the text in flight stays small beside the
// window's copy of it.
void ReadLog(const std::string& path, std::string_view matchText, TLogFindings& state, TLogSink& sink,
             TLocalTimeFormatter& formatter, std::size_t blockSize, std::size_t threads) {
  TLogFile file(path);
  state.LogSize = file.IsOpen() ? file.Size() : -1;
  sink.ClearMessages();
  state.MatchedMessage.clear();
  if (!file.IsOpen()) {
    sink.LogUnreadable();
    return;
  }
  ReadLogBlocks(file, matchText, state, sink, formatter, blockSize, threads);
}

TLogReadEnd ReadLogBlocks(TLogFile& file, std::string_view matchText, TLogFindings& state, TLogSink& sink,
                          TLocalTimeFormatter& formatter, std::size_t blockSize, std::size_t threads) {
  const TNewMessageRule rule = NewMessageRule(state);
  threads = ParsingThreads(threads);
  // One block more than threads: one is read while the others are parsed.
  std::vector<std::unique_ptr<TLogChunk>> chunks;
  for (std::size_t i = 0; i <= threads; ++i) chunks.push_back(std::make_unique<TLogChunk>(formatter, blockSize));

  std::unique_ptr<TChunkParsers> parsers;
  if (threads > 1) parsers = std::make_unique<TChunkParsers>(threads, matchText, rule);
  struct TInFlight {
    TLogChunk* Chunk;
    std::future<void> Parsed;
  };
  std::deque<TInFlight> inFlight;
  TLogReadEnd end;
  const auto handOver = [&](const TLogChunk& chunk) {
    chunk.HandOver(state, sink);
    end = {chunk.InputEnd,         state.MaxPriority,           state.MatchFound,
           state.MatchedMessageAt, state.MatchedMessage.size(), state.EarliestAheadTime};
  };
  const auto handOverFirst = [&] {
    inFlight.front().Parsed.get();
    handOver(*inFlight.front().Chunk);
    inFlight.pop_front();
  };
  bool failed = false;
  for (std::size_t next = 0;; next = (next + 1) % chunks.size()) {
    // The chunk read into next was handed over before: chunks are used in turn.
    if (inFlight.size() == chunks.size()) handOverFirst();
    TLogChunk& chunk = *chunks[next];
    const TLogFile::TStatus status = file.ReadBlock(chunk.Input, blockSize);
    if (status != TLogFile::TStatus::Lines) {
      failed = status == TLogFile::TStatus::Failed;
      break;
    }
    // A last line still being written is not this run's: neither shown nor counted (its time, its
    // phrase, its priority), it is read whole by the run after the host has finished it, and the
    // position stays before it. Nothing follows it (a cut line whose end could not be read is
    // one too, and its read error ends the reading).
    if (!file.BlockWhole()) {
      failed = file.Failed();
      break;
    }
    chunk.InputOffset = file.BlockOffset();
    chunk.InputEnd = file.BlockEnd();
    if (!parsers) {
      chunk.Parse(matchText, rule);
      handOver(chunk);
      continue;
    }
    inFlight.push_back({&chunk, parsers->Parse(chunk)});
  }
  while (!inFlight.empty()) handOverFirst();
  if (const std::size_t cut = state.CutLines + file.CutLines(); cut > 0)
    sink.AddStatusLine(LinesCutText(cut), TStatusKind::Warning);
  if (failed) sink.LogUnreadable();
  return end;
}

}  // namespace tesk
