#include "app/ReducedAlert.h"

#include <algorithm>

#include "app/AppTexts.h"
#include "app/TLogParser.h"
#include "app/TMemo.h"
#include "mail/BodyText.h"
#include "mail/TNetMessage.h"
#include "platform/FileSize.h"

namespace tesk {
namespace {

// Tries at a shorter end of the log before the attachment is given up.
constexpr int kTailTries = 8;

}  // namespace

std::string NewMessagesText(const TMemo& messages) {
  std::string kept;
  std::string record;
  bool isNew = false;
  const std::function<void(std::string_view)> line = [&](std::string_view text) {
    record.append(text).append("\n");
    if (text.starts_with("LastMessageTime: ")) isNew = true;
    if (text != TLogParser::Separator) return;
    if (isNew) kept += record;
    record.clear();
    isNew = false;
  };
  TLineSplitter splitter(line);
  messages.ForEachTextPiece([&splitter](std::string_view piece) { splitter.Feed(piece); });
  splitter.Finish();
  return kept;
}

TAlertFitter::TAlertFitter(TNetMessage& message, std::string logPath, TMessageWriteOptions options)
    : message_(message), logPath_(std::move(logPath)), options_(std::move(options)) {}

std::uint64_t TAlertFitter::Size() {
  TMessageWriter writer(message_, options_);
  return writer.Size();
}

void TAlertFitter::AttachCompressed(std::uint64_t fromOffset) {
  if (!compressed_) compressed_ = std::make_unique<TTemporaryFile>();
  compressedSize_ = GzipFile(logPath_, fromOffset, FileSize(logPath_) - std::min(fromOffset, FileSize(logPath_)),
                             compressed_->Path());
  message_.Parts.Clear();
  TNetAttachment& part = message_.Parts.AddAttachment(compressed_->Path());
  part.PartFileName = FileNameOfPath(logPath_) + ".gz";
  part.SetContentType("application/gzip");
}

void TAlertFitter::SetBody(const std::string& firstLine, std::string_view lines) {
  std::string text = firstLine;
  text += "\n";
  text += lines;
  message_.SetBodyText(text);
}

std::string TAlertFitter::FitTo(std::uint64_t limit, const std::string& newMessages) {
  if (Size() <= limit) return {};

  // 1. The log compressed: text logs shrink to a tenth or less.
  AttachCompressed(0);
  if (Size() <= limit) return ReducedLogCompressedText();

  // 2. Only this run's new messages, the newest of them when not all fit, and the end of the
  // log that fits beside them.
  const std::string firstLine = FullTextDidNotFitText(limit);
  std::string_view lines = newMessages;
  message_.Parts.Clear();
  SetBody(firstLine, lines);
  bool messagesCut = false;
  for (std::uint64_t size = Size(); size > limit && !lines.empty(); size = Size()) {
    // Drop at least what is over, from the oldest lines, at a line's start.
    std::size_t cut = std::min<std::size_t>(lines.size(), static_cast<std::size_t>(size - limit) + 64);
    cut = lines.find('\n', cut > 0 ? cut - 1 : 0);
    lines = cut == std::string_view::npos ? std::string_view() : lines.substr(cut + 1);
    messagesCut = true;
    SetBody(firstLine, lines);
  }
  const std::uint64_t withoutLog = Size();
  const std::uint64_t logSize = FileSize(logPath_);
  std::uint64_t kept = 0;
  if (withoutLog < limit && logSize > 0) {
    // The whole log compressed to compressedSize_ before; Base64 takes 78 bytes for 57.
    const std::uint64_t room = (limit - withoutLog) / 78 * 57;
    double ratio = static_cast<double>(compressedSize_) / static_cast<double>(logSize);
    std::uint64_t tail = std::min<std::uint64_t>(logSize, static_cast<std::uint64_t>(static_cast<double>(room) / ratio * 0.9));
    for (int attempt = 0; attempt < kTailTries && tail > 0; ++attempt) {
      AttachCompressed(logSize - tail);
      const std::uint64_t size = Size();
      if (size <= limit) {
        kept = tail;
        break;
      }
      ratio = static_cast<double>(compressedSize_) / static_cast<double>(tail);
      tail = static_cast<std::uint64_t>(static_cast<double>(tail) * 0.8 * static_cast<double>(limit - withoutLog) /
                                        static_cast<double>(size - withoutLog));
    }
    if (kept == 0) message_.Parts.Clear();
  }
  return ReducedToNewMessagesText(messagesCut, kept, logSize);
}

}  // namespace tesk
