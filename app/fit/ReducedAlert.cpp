#include "app/fit/ReducedAlert.h"

#include <algorithm>
#include <cstring>

#include "app/common/AppTexts.h"
#include "app/log/TLogParser.h"
#include "mail/BodyText.h"
#include "mail/TNetMessage.h"

namespace tesk {
namespace {

// Tries at a shorter end of the log before the attachment is given up.
constexpr int kTailTries = 8;

// A line of the log starts at `offset` or after it: the attached end of a log begins with
// a whole record line, not in the middle of one. The log's size when no line starts there.
std::uint64_t LineStartFrom(const THeldFile& log, std::uint64_t offset) {
  if (offset == 0) return 0;
  char block[65536];
  std::uint64_t at = offset - 1;  // a line ending just before `offset` starts one there
  for (;;) {
    const std::size_t got = log.ReadAt(at, block, sizeof block);
    if (got == 0) break;
    if (const void* end = std::memchr(block, '\n', got); end != nullptr)
      return at + static_cast<std::uint64_t>(static_cast<const char*>(end) - block) + 1;
    at += got;
  }
  return at;
}

}  // namespace

std::string NewMessagesText(const TTextPieces& messages) {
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
  messages([&splitter](std::string_view piece) { splitter.Feed(piece); });
  splitter.Finish();
  return kept;
}

TAlertFitter::TAlertFitter(TNetMessage& message, std::shared_ptr<const THeldFile> log, std::string logName,
                           TMessageWriteOptions options)
    : message_(message), log_(std::move(log)), logName_(std::move(logName)), options_(std::move(options)) {}

TTemporaryFile& TAlertFitter::Compressed() {
  if (!compressed_) compressed_ = std::make_unique<TTemporaryFile>();
  return *compressed_;
}

std::uint64_t TAlertFitter::Size() {
  TMessageWriter writer(message_, options_);
  return writer.Size();
}

void TAlertFitter::AttachCompressed(std::uint64_t fromOffset) {
  const std::uint64_t logSize = log_->Size();
  fromOffset = LineStartFrom(*log_, std::min(fromOffset, logSize));
  compressedSize_ = GzipFile(*log_, fromOffset, logSize - std::min(fromOffset, logSize), Compressed());
  message_.Parts.Clear();
  TNetAttachment& part = message_.Parts.AddAttachment(logName_, compressed_->Held(compressedSize_));
  part.PartFileName = FileNameOfPath(logName_) + ".gz";
  part.SetContentType("application/gzip");
}

// The content fields the writer derived from the parts go with them (a multipart Content-Type
// and its boundary on a mail of one text would show nothing); the writer derives them again.
void TAlertFitter::DropAttachments() {
  message_.Parts.Clear();
  message_.ContentType.clear();
  message_.CharSet.clear();
  message_.ContentTransferEncoding.clear();
}

void TAlertFitter::SetBody(const std::string& firstLine, std::string_view lines) {
  std::string text = firstLine;
  text += "\n";
  text += lines;
  message_.SetBodyText(text);
}

std::uint64_t RoomUnder(std::uint64_t limit) {
  const std::uint64_t headroom = limit / 50 + 4096;
  return headroom < limit / 2 ? limit - headroom : limit / 2;
}

std::string TAlertFitter::FitTo(std::uint64_t limit, const std::string& newMessages, TAlertForm from) {
  const std::uint64_t room = RoomUnder(limit);
  if (from <= TAlertForm::Full && Size() <= room) return {};

  // 1. The log compressed: text logs shrink to a tenth or less.
  if (from <= TAlertForm::LogCompressed) {
    form_ = TAlertForm::LogCompressed;
    AttachCompressed(0);
    if (Size() <= room) return ReducedLogCompressedText();
  }

  // 2. Only this run's new messages, the newest of them when not all fit, and the end of the
  // log that fits beside them; 3. the new messages alone.
  const std::string firstLine = FullTextDidNotFitText(limit);
  std::string_view lines = newMessages;
  DropAttachments();
  SetBody(firstLine, lines);
  bool messagesCut = false;
  for (std::uint64_t size = Size(); size > room && !lines.empty(); size = Size()) {
    // Drop at least what is over, from the oldest lines, at a line's start.
    std::size_t cut = std::min<std::size_t>(lines.size(), static_cast<std::size_t>(size - room) + 64);
    cut = lines.find('\n', cut > 0 ? cut - 1 : 0);
    lines = cut == std::string_view::npos ? std::string_view() : lines.substr(cut + 1);
    messagesCut = true;
    SetBody(firstLine, lines);
  }
  const std::uint64_t withoutLog = Size();
  const std::uint64_t logSize = log_ ? log_->Size() : 0;
  std::uint64_t kept = 0;
  form_ = TAlertForm::NewMessagesOnly;
  if (from <= TAlertForm::NewMessagesAndLogEnd && withoutLog < room && logSize > 0) {
    if (compressedSize_ == 0) compressedSize_ = GzipFile(*log_, 0, logSize, Compressed());
    // The whole log compressed to compressedSize_ before; Base64 takes 78 bytes for 57.
    const std::uint64_t space = (room - withoutLog) / 78 * 57;
    double ratio = static_cast<double>(compressedSize_) / static_cast<double>(logSize);
    std::uint64_t tail =
        std::min<std::uint64_t>(logSize, static_cast<std::uint64_t>(static_cast<double>(space) / ratio * 0.9));
    for (int attempt = 0; attempt < kTailTries && tail > 0; ++attempt) {
      AttachCompressed(logSize - tail);
      const std::uint64_t size = Size();
      if (size <= room) {
        kept = logSize - LineStartFrom(*log_, logSize - tail);
        form_ = TAlertForm::NewMessagesAndLogEnd;
        break;
      }
      ratio = static_cast<double>(compressedSize_) / static_cast<double>(tail);
      tail = static_cast<std::uint64_t>(static_cast<double>(tail) * 0.8 * static_cast<double>(room - withoutLog) /
                                        static_cast<double>(size - withoutLog));
    }
  }
  // Without the log's end the mail is one text part again, and its first line says so.
  if (kept == 0) {
    DropAttachments();
    SetBody(FullTextDidNotFitText(limit, false), lines);
  }
  return ReducedToNewMessagesText(messagesCut, kept, logSize);
}

}  // namespace tesk
