#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "mail/TNetMessageEncoder.h"

namespace tesk {

class TNetMessage;

// One entry of the message-encoder registry: the encoder for attachments of this kind and
// how the message's top-level content type is set.
class TNetMessageEncoderInfo {
 public:
  virtual ~TNetMessageEncoderInfo() = default;
  virtual std::unique_ptr<TNetMessageEncoder> CreateEncoder() const = 0;
  virtual void PrepareMessageHeaders(TNetMessage& message) const;
};

// "MIME": Base64 attachments in a multipart body.
class TNetMessageEncoderInfoMIME : public TNetMessageEncoderInfo {
 public:
  std::unique_ptr<TNetMessageEncoder> CreateEncoder() const override;
  // Sets the message's ContentType to the multipart type its parts need, with the fixed
  // boundary the writer uses; a message without parts keeps its ContentType.
  void PrepareMessageHeaders(TNetMessage& message) const override;
};

// The process-wide registry; "MIME" is there from the start. The registry owns the info.
void RegisterEncoder(std::string_view name, std::unique_ptr<TNetMessageEncoderInfo> info);
// Looks `name` up ignoring case; throws "Message encoder not found: <name>".
const TNetMessageEncoderInfo& FindEncoder(std::string_view name);

}  // namespace tesk
