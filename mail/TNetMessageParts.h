#pragma once

#include <memory>
#include <string>
#include <vector>

#include "mail/TNetMessagePart.h"

namespace tesk {

class TNetMessageEncoderInfo;

// The text parts and attachments of a message, in order; the collection owns them.
class TNetMessageParts {
 public:
  std::string EncodingName = "MIME";           // the registry name of the attachment encoding
  const TNetMessageEncoderInfo* EncoderEntry;  // the registry entry of EncodingName
  // As of the last RecountParts:
  int NumAttachments = 0;
  int NumRelatedParts = 0;  // attachments with a non-empty "Content-ID"
  int NumTextParts = 0;

  TNetMessageParts();

  int Count() const { return static_cast<int>(Items.size()); }
  bool Empty() const { return Items.empty(); }
  TNetMessagePart& operator[](int index) { return *Items.at(static_cast<std::size_t>(index)); }
  const TNetMessagePart& operator[](int index) const { return *Items.at(static_cast<std::size_t>(index)); }

  TNetText& AddText(std::vector<std::string> lines = {});
  // The file is neither opened nor checked here.
  TNetAttachment& AddAttachment(std::string path);
  // The bytes of a file held open, named after `name`.
  TNetAttachment& AddAttachment(std::string_view name, std::shared_ptr<const THeldFile> file);
  void Delete(int index) { Items.erase(Items.begin() + index); }
  void Clear() { Items.clear(); }

  void RecountParts();

 private:
  std::vector<std::unique_ptr<TNetMessagePart>> Items;
};

}  // namespace tesk
