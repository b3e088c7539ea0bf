#pragma once

#include <string>
#include <string_view>

namespace tesk {

// Sets `bytes` to `text` with each '%' and the two hexadecimal digits after it (of either
// case) turned into the byte they stand for (RFC 3986, 2.1). A '%' without two such digits
// is refused rather than guessed at: false, and `bytes` empty. Room for all of `text` is made
// first: a buffer grown while a secret is decoded into it would leave parts of it behind.
bool PercentDecode(std::string_view text, std::string& bytes);

}  // namespace tesk
