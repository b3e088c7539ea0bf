/*
 * Collects the fed text until a separator line completes a record, then hands the record to the
 * callback or drops it, depending on whether a time line was seen in it.
 */
#include "app/log/TNewRecords.h"

#include <cstring>

#include "app/log/TLogParser.h"

namespace tesk {

void TNewRecords::Feed(std::string_view piece) {
  record_.append(piece);
  std::size_t kept = 0;  // bytes of record_ before this point are done with
  const char* const data = record_.data();
  while (scanned_ < record_.size()) {
    const void* lf = std::memchr(data + scanned_, '\n', record_.size() - scanned_);
    if (lf == nullptr) {
      scanned_ = record_.size();
      break;
    }
    const std::size_t end = static_cast<std::size_t>(static_cast<const char*>(lf) - data);
    const std::string_view line(data + lineStart_, end - lineStart_);
    scanned_ = lineStart_ = end + 1;
    if (line.starts_with("LastMessageTime: ")) isNew_ = true;
    if (line != TLogParser::Separator) continue;
    if (isNew_) out_(std::string_view(data + kept, end + 1 - kept));
    kept = end + 1;
    isNew_ = false;
  }
  if (kept == 0) return;
  // One erase per call moves the unfinished rest to the front; both offsets drop with it, so the
  // next piece continues in mid-line.
  record_.erase(0, kept);
  scanned_ -= kept;
  lineStart_ -= kept;
}

}  // namespace tesk
