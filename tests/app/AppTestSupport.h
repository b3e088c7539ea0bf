#pragma once

#include <cstdlib>
#include <ctime>
#include <string>
#include <string_view>
#include <vector>

#include "app/log/TLogFile.h"
#include "app/log/TLogSink.h"
#include "app/window/TFormHost.h"

namespace tesk::test {

// Time zones as POSIX TZ rules, so that no zone database is needed.
inline void UseTimeZone(const char* rule) {
  ::setenv("TZ", rule, 1);
  ::tzset();
}

// Reads the rest of the file in blocks of about `blockSize` bytes and gives its lines; small
// blocks make most lines cross a block's end. A read error ends it with a failed expectation.
inline std::vector<std::string> ReadRestLines(TLogFile& file, std::size_t blockSize = 3) {
  std::vector<std::string> lines;
  TLargeBlock block(blockSize);
  for (;;) {
    const TLogFile::TStatus status = file.ReadBlock(block, blockSize);
    if (status != TLogFile::TStatus::Lines) {
      EXPECT_EQ(status, TLogFile::TStatus::End);
      return lines;
    }
    EXPECT_NE(block.Size(), 0u);
    TLogFile::ForEachLine(block.View(), [&lines](std::string_view line) { lines.emplace_back(line); });
  }
}

// Records what the log reading writes; status lines in the order written.
struct TRecordingSink : TLogSink {
  std::vector<std::string> Messages;
  std::vector<std::string> Status;
  int Cleared = 0;
  int Matched = 0;
  int Unreadable = 0;

  void ClearMessages() override {
    ++Cleared;
    Messages.clear();
  }
  void AddMessageLine(std::string_view line) override { Messages.emplace_back(line); }
  // As the status list shows it.
  void AddStatusLine(std::string_view line, TStatusKind kind = TStatusKind::Error) override {
    Status.push_back(TStatusLine{kind, std::string(line)}.Shown());
  }
  void PhraseMatched() override { ++Matched; }
  void LogUnreadable() override { ++Unreadable; }
};

// Records the boxes a form shows and the closes that went through.
struct TRecordingHost : TFormHost {
  struct TBox {
    std::string Text;
    std::string Caption;
    TMsgIcon Icon;
  };
  std::vector<TBox> Boxes;
  std::vector<std::string> Errors;
  int Closed = 0;
  std::vector<std::string>* Events = nullptr;  // when set, also gets "box: " and "error: " lines

  void MessageBox(const std::string& text, const std::string& caption, TMsgIcon icon) override {
    Boxes.push_back({text, caption, icon});
    if (Events != nullptr) Events->push_back("box: " + text);
  }
  void ShowException(const std::string& text) override {
    Errors.push_back(text);
    if (Events != nullptr) Events->push_back("error: " + text);
  }
  void CloseWindow() override { ++Closed; }
};

}  // namespace tesk::test

#include <sys/resource.h>
#include <sys/stat.h>

#include <chrono>
#include <csignal>
#include <thread>

#include "tests/support/TempDir.h"

namespace tesk::test {

// Waits until the file exists (written by a process we started), at most `limitMs`.
inline bool WaitForFile(const std::string& path, int limitMs = 10000) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
  struct stat st {};
  while (::stat(path.c_str(), &st) != 0) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

// An executable script that records its environment in `record` (renamed into place, so a
// reader never sees it half written).
inline std::string WriteEnvScript(const TempDir& dir, const std::string& name, const std::string& record) {
  const std::string path = dir.Write(name,
                                     "#!/bin/sh\n"
                                     "ulimit -f unlimited 2>/dev/null\n"
                                     "env > '" +
                                         record + ".tmp' && mv '" + record + ".tmp' '" + record + "'\n");
  ::chmod(path.c_str(), 0755);
  return path;
}

// The value of NAME in an `env` listing, or "<unset>".
inline std::string EnvValue(const std::string& listing, const std::string& name) {
  const std::string key = name + "=";
  std::size_t at = listing.rfind("\n" + key);
  if (at != std::string::npos) {
    ++at;
  } else if (listing.compare(0, key.size(), key) == 0) {
    at = 0;
  } else {
    return "<unset>";
  }
  const std::size_t begin = at + key.size();
  return listing.substr(begin, listing.find('\n', begin) - begin);
}

// Makes every file write of this process beyond `bytes` fail (EFBIG), even for root, so that
// the settings file cannot be replaced; restores the old limit when it goes.
class TFileSizeLimit {
 public:
  explicit TFileSizeLimit(rlim_t bytes) {
    std::signal(SIGXFSZ, SIG_IGN);
    ::getrlimit(RLIMIT_FSIZE, &old_);
    rlimit lower = old_;
    lower.rlim_cur = bytes;
    ::setrlimit(RLIMIT_FSIZE, &lower);
  }
  ~TFileSizeLimit() { ::setrlimit(RLIMIT_FSIZE, &old_); }
  TFileSizeLimit(const TFileSizeLimit&) = delete;
  TFileSizeLimit& operator=(const TFileSizeLimit&) = delete;

 private:
  rlimit old_{};
};

}  // namespace tesk::test
