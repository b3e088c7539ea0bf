#pragma once

#include <string>
#include <string_view>

namespace tesk {

// `text` as a JSON string with its quotes (RFC 8259, 7): '"', '\' and the control characters
// escaped, and every byte that is not part of valid UTF-8 replaced by U+FFFD, so that a log
// line in another encoding still makes a document the receiver accepts.
std::string JsonString(std::string_view text);

// The bytes as valid UTF-8: what is not becomes U+FFFD.
std::string ValidUtf8(std::string_view text);

}  // namespace tesk
