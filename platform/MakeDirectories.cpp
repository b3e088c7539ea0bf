/*
 * Runs mkdir on each longer prefix, "/a" then "/a/b" for "/a/b", and finally checks the whole
 * path.
 */
#include "platform/MakeDirectories.h"

#include <sys/stat.h>

#include <cerrno>

namespace tesk {

bool MakeDirectories(const std::string& dir) {
  for (std::size_t pos = 1; pos <= dir.size(); ++pos) {
    if (pos != dir.size() && dir[pos] != '/') continue;
    const std::string prefix = dir.substr(0, pos);
    if (::mkdir(prefix.c_str(), 0700) != 0 && errno != EEXIST) return false;
  }
  // EEXIST was accepted above even for a plain file, so the type is tested here.
  struct stat st {};
  if (::stat(dir.c_str(), &st) != 0) return false;
  if (!S_ISDIR(st.st_mode)) {
    errno = ENOTDIR;
    return false;
  }
  return true;
}

}  // namespace tesk
