/*
 * A file that stat cannot reach counts as not private; execute bits are ignored.
 */
#include "platform/PrivateFile.h"

#include <sys/stat.h>

namespace tesk {

bool IsPrivateFile(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return false;
  return (st.st_mode & (S_IRGRP | S_IWGRP | S_IROTH | S_IWOTH)) == 0;
}

}  // namespace tesk
