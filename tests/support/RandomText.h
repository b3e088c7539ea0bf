#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace tesk::test {

// `length` bytes drawn from `alphabet` (a byte may stand in it twice to come up more often),
// repeatable from `seed`, which moves on.
inline std::string RandomText(std::size_t length, std::string_view alphabet, std::uint32_t& seed) {
  std::string text(length, '\0');
  for (char& c : text) {
    seed = seed * 1103515245 + 12345;
    c = alphabet[(seed >> 16) % alphabet.size()];
  }
  return text;
}

}  // namespace tesk::test
