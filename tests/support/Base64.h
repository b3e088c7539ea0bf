#pragma once

#include <string>
#include <string_view>

namespace tesk::test {

// RFC 4648, 4, with padding: what a test expects on the wire, written apart from the
// program's own encoder.
std::string Base64(std::string_view bytes);

}  // namespace tesk::test
