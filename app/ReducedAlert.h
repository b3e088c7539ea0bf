#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "app/GzipFile.h"
#include "mail/TMessageWriter.h"

namespace tesk {

class TMemo;
class TNetMessage;

// The lines of the records that this run found new: the records (each ending with its
// separator line) in which a "LastMessageTime: " line says a time rose.
std::string NewMessagesText(const TMemo& messages);

// Makes the alert mail (body and the log attached) fit a server's size limit (RFC 1870) when
// it does not, rather than upload it only to have it refused: first the log goes
// gzip-compressed; if that is still too large, the text keeps only this run's new messages
// under a line saying the full text did not fit, and the attachment becomes as much of the
// log's end as fits, compressed. The compressed files live as long as the fitter.
class TAlertFitter {
 public:
  TAlertFitter(TNetMessage& message, std::string logPath, TMessageWriteOptions options);

  // Empty when the mail fits as it is; otherwise what was left out, for the status line. A mail
  // that fits in no form is left as small as it could be made.
  std::string FitTo(std::uint64_t limit, const std::string& newMessages);
  // Whether the way to the server takes 8-bit text, which changes the mail's size.
  void SetEightBitMime(bool offered) { options_.EightBitMime = offered; }

 private:
  std::uint64_t Size();
  void AttachCompressed(std::uint64_t fromOffset);
  void SetBody(const std::string& firstLine, std::string_view lines);

  TNetMessage& message_;
  std::string logPath_;
  TMessageWriteOptions options_;
  std::unique_ptr<TTemporaryFile> compressed_;
  std::uint64_t compressedSize_ = 0;
};

}  // namespace tesk
