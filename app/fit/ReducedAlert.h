#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "app/common/TextPieces.h"
#include "app/fit/GzipFile.h"
#include "mail/TMessageWriter.h"

namespace tesk {

class TNetMessage;

// The lines of the records that this run found new: the records (each ending with its
// separator line) in which a "LastMessageTime: " line says a time rose.
std::string NewMessagesText(const TTextPieces& messages);

// The forms of an alert mail, from the whole to the smallest: the log attached as it is; the
// log compressed; only this run's new messages with as much of the log's end as fits; the new
// messages alone.
enum class TAlertForm { Full, LogCompressed, NewMessagesAndLogEnd, NewMessagesOnly };

// The bytes a mail may have under a server's announced limit. A server counts more than the
// mail against it: the trace header it adds (RFC 5321, 4.4), the envelope and its own storage
// of every line; a mail fitted to the byte is refused after the upload.
std::uint64_t RoomUnder(std::uint64_t limit);

// Makes the alert mail (body and the log attached) fit a server's size limit (RFC 1870) when
// it does not, rather than upload it only to have it refused: first the log goes
// gzip-compressed; if that is still too large, the text keeps only this run's new messages
// under a line saying the full text did not fit, and the attachment becomes as much of the
// log's end as fits, compressed. The compressed files live as long as the fitter.
class TAlertFitter {
 public:
  // `log`: the log as the run read it, attached through its descriptor; `logName` names it.
  TAlertFitter(TNetMessage& message, std::shared_ptr<const THeldFile> log, std::string logName,
               TMessageWriteOptions options);

  // Empty when the mail fits as it is; otherwise what was left out, for the status line. The
  // mail is made to fit RoomUnder(limit), in the first form from `from` on that does; one that
  // fits in no form is left as small as it could be made. `from` after the form in use asks for
  // a smaller one than a server took (it refused the mail for its size after all).
  std::string FitTo(std::uint64_t limit, const std::string& newMessages, TAlertForm from = TAlertForm::Full);
  TAlertForm Form() const { return form_; }
  // The mail's size as it would go out now.
  std::uint64_t Size();
  // Whether the way to the server takes 8-bit text, which changes the mail's size.
  void SetEightBitMime(bool offered) { options_.EightBitMime = offered; }

 private:
  TTemporaryFile& Compressed();
  void AttachCompressed(std::uint64_t fromOffset);
  void DropAttachments();
  void SetBody(const std::string& firstLine, std::string_view lines);

  TNetMessage& message_;
  std::shared_ptr<const THeldFile> log_;
  std::string logName_;
  TMessageWriteOptions options_;
  std::unique_ptr<TTemporaryFile> compressed_;
  std::uint64_t compressedSize_ = 0;
  TAlertForm form_ = TAlertForm::Full;
};

}  // namespace tesk
