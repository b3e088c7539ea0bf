#include "platform/ReplaceFileAtomically.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/PathWalk.h"
#include "platform/PlatformErrors.h"

namespace tesk {
namespace {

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
