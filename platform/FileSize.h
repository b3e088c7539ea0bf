#pragma once

#include <cstdint>
#include <string>

namespace tesk {

// The size in bytes of the file `path` names (a link is followed); 0 when there is none.
std::uint64_t FileSize(const std::string& path);

}  // namespace tesk
