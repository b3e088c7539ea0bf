#include "platform/ReplaceFileAtomically.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <memory>
#include <string_view>

#include "platform/MakeDirectories.h"
#include "platform/PathWalk.h"
#include "platform/PlatformErrors.h"
#include "platform/TAtomicFile.h"

namespace tesk {
namespace {

// A save writes its temporary file within moments; one older than this was left by a save
// that was killed.
constexpr std::time_t kStaleTemporaryAge = 60;

// The entry whose content is replaced. Through links, only what the user owns: a link of
// another user may point at anything, and a run as root would otherwise rewrite any file
// the link names, keeping that file's owner.
std::string EntryToReplace(const std::string& path) {
  const TPathWalk walk = WalkPath(path);
  if (walk.links.empty()) return path;
  const uid_t me = ::geteuid();
  for (const std::string& link : walk.links) {
    struct stat st {};
    if (::lstat(link.c_str(), &st) != 0) throw EIniFileException(path);
    if (st.st_uid != me && st.st_uid != 0) throw EIniFileLinkRefused::OwnedByAnotherUser(path);
  }
  switch (walk.outcome) {
    case TPathWalk::Outcome::Missing:
      return path;  // nothing to write through: a dangling last link is replaced by the file
    case TPathWalk::Outcome::Failed:
      throw EIniFileException(path);
    case TPathWalk::Outcome::Found:
      break;
  }
  struct stat st {};
  if (::lstat(walk.target.c_str(), &st) != 0) throw EIniFileException(path);
  if (st.st_uid != me) throw EIniFileLinkRefused::ToFileOfAnotherUser(path);
  if (!S_ISREG(st.st_mode)) throw EIniFileException(path);
  return walk.target;
}

// The six characters mkostemp puts in place of "XXXXXX".
bool IsTemporarySuffix(std::string_view suffix) {
  if (suffix.size() != 6) return false;
  for (const char c : suffix) {
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))) return false;
  }
  return true;
}

// Removes temporary files of earlier saves of `base` that were killed before their rename:
// only regular files of this user, found without following links, and old enough that no
// save running now can own them.
void RemoveStaleTemporaries(const std::string& dir, const std::string& base) {
  const std::unique_ptr<DIR, int (*)(DIR*)> listing(::opendir(dir.c_str()), ::closedir);
  if (!listing) return;
  const std::string prefix = "." + base + ".";
  const std::time_t now = std::time(nullptr);
  while (const dirent* entry = ::readdir(listing.get())) {
    const std::string_view name = entry->d_name;
    if (!name.starts_with(prefix) || !IsTemporarySuffix(name.substr(prefix.size()))) continue;
    struct stat st {};
    if (::fstatat(::dirfd(listing.get()), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (!S_ISREG(st.st_mode) || st.st_uid != ::geteuid() || now - st.st_mtime <= kStaleTemporaryAge) continue;
    ::unlinkat(::dirfd(listing.get()), entry->d_name, 0);
  }
}

bool Replace(const std::string& target, const std::string& data) {
  const auto slash = target.rfind('/');
  const std::string dir = slash == std::string::npos ? "." : (slash == 0 ? "/" : target.substr(0, slash));
  const std::string base = slash == std::string::npos ? target : target.substr(slash + 1);
  if (base.empty() || !MakeDirectories(dir)) return false;

  mode_t mode = 0600;
  struct stat old {};
  const bool existed = ::stat(target.c_str(), &old) == 0;
  if (existed) {
    if (!S_ISREG(old.st_mode)) return false;
    mode = old.st_mode & 07777;
  } else if (errno != ENOENT) {
    return false;
  }

  RemoveStaleTemporaries(dir, base);
  try {
    TAtomicFile file(dir, "." + base + ".");
    if (!file.SetMode(mode)) return false;
    // Only a privileged writer can keep another owner; otherwise the file becomes ours.
    if (existed && (old.st_uid != ::geteuid() || old.st_gid != ::getegid())) file.TrySetOwner(old.st_uid, old.st_gid);
    file.Write(data);
    file.Commit(base);
  } catch (const EPlatformError&) {
    return false;
  }
  return true;
}

}  // namespace

void ReplaceFileAtomically(const std::string& path, const std::string& data) {
  if (!Replace(EntryToReplace(path), data)) throw EIniFileException(path);
}

}  // namespace tesk
