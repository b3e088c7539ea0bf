/*
 * Judges a name by stat, falling back to lstat, which sees a dangling link itself.
 */
#include "platform/FileExists.h"

#include <sys/stat.h>

namespace tesk {

bool FileExists(const std::string& name) {
  if (name.empty()) return false;
  struct stat st {};
  if (::stat(name.c_str(), &st) == 0) return !S_ISDIR(st.st_mode);
  return ::lstat(name.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

}  // namespace tesk
