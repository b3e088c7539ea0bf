#pragma once

#include <string>
#include <string_view>

namespace tesk {

// Base64 (RFC 4648, 4; the same as RFC 2045, 6.8 without its line breaks): each 3 bytes as
// 4 characters of the 64, a last group of one or two bytes filled up with '='.
std::string Base64Encoded(std::string_view bytes);

// Appends the Base64 of `bytes` to `out`, made longer in one step.
void AppendBase64(std::string_view bytes, std::string& out);

}  // namespace tesk
