/*
 * Gives 0 for directories, devices and failed lookups too, the same as an empty file.
 */
#include "platform/FileSize.h"

#include <sys/stat.h>

namespace tesk {

std::uint64_t FileSize(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) ? static_cast<std::uint64_t>(st.st_size) : 0;
}

}  // namespace tesk
