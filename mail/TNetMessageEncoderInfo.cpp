#include "mail/TNetMessageEncoderInfo.h"

#include <mutex>
#include <utility>
#include <vector>

#include "mail/MailText.h"
#include "mail/MessageFormat.h"
#include "mail/TNetMessage.h"
#include "net/NetExceptions.h"

namespace tesk {

namespace {

struct Registry {
  Registry() { entries.emplace_back("MIME", std::make_unique<TNetMessageEncoderInfoMIME>()); }
  std::mutex lock;
  std::vector<std::pair<std::string, std::unique_ptr<TNetMessageEncoderInfo>>> entries;
};

// Built on first use, so registering from another file's static initialiser also works.
Registry& EncoderRegistry() {
  static Registry registry;
  return registry;
}

}  // namespace

void TNetMessageEncoderInfo::PrepareMessageHeaders(TNetMessage&) const {}

std::unique_ptr<TNetMessageEncoder> TNetMessageEncoderInfoMIME::CreateEncoder() const {
  return std::make_unique<TNetMessageEncoderMIME>();
}

void TNetMessageEncoderInfoMIME::PrepareMessageHeaders(TNetMessage& message) const {
  const TNetMessageParts& parts = message.Parts;
  if (parts.NumRelatedParts > 0) {
    message.ContentType =
        std::string("multipart/related; type=\"multipart/alternative\"; boundary=\"") + kRelatedBoundary + "\"";
  } else if (parts.NumAttachments > 0) {
    message.ContentType = std::string("multipart/mixed; boundary=\"") + kMixedBoundary + "\"";
  } else if (parts.NumTextParts > 0) {
    message.ContentType = std::string("multipart/alternative; boundary=\"") + kMixedBoundary + "\"";
  }
}

void RegisterEncoder(std::string_view name, std::unique_ptr<TNetMessageEncoderInfo> info) {
  Registry& registry = EncoderRegistry();
  std::lock_guard<std::mutex> guard(registry.lock);
  // A name already present is not replaced; lookup keeps returning the earlier entry.
  registry.entries.emplace_back(std::string(name), std::move(info));
}

const TNetMessageEncoderInfo& FindEncoder(std::string_view name) {
  Registry& registry = EncoderRegistry();
  std::lock_guard<std::mutex> guard(registry.lock);
  // The reference outlives the lock: entries are never removed, and a growing vector moves only
  // the pointers.
  for (const auto& [entryName, info] : registry.entries)
    if (SameText(entryName, name)) return *info;
  throw ENetException("Message encoder not found: " + std::string(name));
}

}  // namespace tesk
