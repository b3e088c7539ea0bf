/*
 * Appends parts to a message and returns references for filling them in. Adding and deleting leave
 * the counts alone, so RecountParts must run before they are read.
 */
#include "mail/TNetMessageParts.h"

#include "mail/TNetMessageEncoderInfo.h"

namespace tesk {

// EncodingName is declared before EncoderEntry, so it already holds "MIME" when it is looked up
// here.
TNetMessageParts::TNetMessageParts() : EncoderEntry(&FindEncoder(EncodingName)) {}

TNetText& TNetMessageParts::AddText(std::vector<std::string> lines) {
  auto part = std::make_unique<TNetText>(std::move(lines));
  // The reference is taken before the move empties `part`; it survives growth of Items, which
  // moves pointers, not parts.
  TNetText& result = *part;
  Items.push_back(std::move(part));
  return result;
}

TNetAttachment& TNetMessageParts::AddAttachment(std::string path) {
  auto part = std::make_unique<TNetAttachment>(std::move(path));
  TNetAttachment& result = *part;
  Items.push_back(std::move(part));
  return result;
}

TNetAttachment& TNetMessageParts::AddAttachment(std::string_view name, std::shared_ptr<const THeldFile> file) {
  auto part = std::make_unique<TNetAttachment>(name, std::move(file));
  TNetAttachment& result = *part;
  Items.push_back(std::move(part));
  return result;
}

void TNetMessageParts::RecountParts() {
  NumAttachments = NumRelatedParts = NumTextParts = 0;
  for (const auto& part : Items) {
    if (dynamic_cast<const TNetText*>(part.get())) {
      ++NumTextParts;
    } else if (dynamic_cast<const TNetAttachment*>(part.get())) {
      ++NumAttachments;
      if (!part->ExtraHeaders.ValueOf("Content-ID").empty()) ++NumRelatedParts;
    }
  }
}

}  // namespace tesk
