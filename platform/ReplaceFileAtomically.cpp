#include "platform/ReplaceFileAtomically.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <memory>
#include <string_view>

#include "platform/PathWalk.h"
#include "platform/PlatformErrors.h"

namespace tesk {
namespace {

// A save writes its temporary file within moments; one older than this was left by a save
// that was killed.
constexpr std::time_t kStaleTemporaryAge = 60;

bool WriteAll(int fd, const std::string& data) {
  std::size_t done = 0;
  while (done < data.size()) {
    const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n > 0) {
      done += static_cast<std::size_t>(n);
    } else if (n < 0 && errno != EINTR) {
      return false;
    }
  }
  return true;
}

// Creates the missing directories of `dir` with mode 0700 (the settings may hold a secret).
bool MakeDirectories(const std::string& dir) {
  for (std::size_t pos = 1; pos <= dir.size(); ++pos) {
    if (pos != dir.size() && dir[pos] != '/') continue;
    const std::string prefix = dir.substr(0, pos);
    if (::mkdir(prefix.c_str(), 0700) != 0 && errno != EEXIST) return false;
  }
  struct stat st {};
  return ::stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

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
  std::string temp = dir + "/." + base + ".XXXXXX";
  const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
  if (fd < 0) return false;
  bool ok = ::fchmod(fd, mode) == 0;
  if (ok && existed && (old.st_uid != ::geteuid() || old.st_gid != ::getegid())) {
    // Only a privileged writer can keep another owner; otherwise the file becomes ours.
    (void)!::fchown(fd, old.st_uid, old.st_gid);
  }
  ok = ok && WriteAll(fd, data) && ::fsync(fd) == 0;
  ok = (::close(fd) == 0) && ok;
  ok = ok && ::rename(temp.c_str(), target.c_str()) == 0;
  if (!ok) {
    ::unlink(temp.c_str());
    return false;
  }
  // The new text is in place once rename succeeded; the directory's fsync only makes the
  // rename durable, and its failure must not be reported as a file that was not written.
  const int dirFd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dirFd >= 0) {
    ::fsync(dirFd);
    ::close(dirFd);
  }
  return true;
}

}  // namespace

void ReplaceFileAtomically(const std::string& path, const std::string& data) {
  if (!Replace(EntryToReplace(path), data)) throw EIniFileException(path);
}

}  // namespace tesk
