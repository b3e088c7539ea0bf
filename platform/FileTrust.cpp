#include "platform/FileTrust.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "platform/PathWalk.h"
#include "platform/UserName.h"

namespace tesk {
namespace {

bool OwnedByUserOrRoot(const struct stat& st) { return st.st_uid == ::geteuid() || st.st_uid == 0; }

// "" when neither group nor others may write.
std::string WritableBy(mode_t mode) {
  const bool group = (mode & S_IWGRP) != 0;
  const bool others = (mode & S_IWOTH) != 0;
  if (group && others) return "writable by group and others";
  if (group) return "writable by group";
  if (others) return "writable by others";
  return "";
}

TFileTrust Untrusted(std::string reason, std::string fix) { return {false, std::move(reason), std::move(fix)}; }

TFileTrust CannotCheck(const std::string& path, int error) {
  return Untrusted(std::string("cannot be checked: ") + std::strerror(error),
                   "check the folders on the way to " + path);
}

TFileTrust CheckFile(const struct stat& st, const std::string& path) {
  if (!OwnedByUserOrRoot(st))
    return Untrusted("owned by " + UserName(st.st_uid), "chown " + UserName(::geteuid()) + " " + path);
  if (const std::string writable = WritableBy(st.st_mode); !writable.empty())
    return Untrusted(writable, "chmod go-w " + path);
  return {};
}

// In a directory others may write, they may put another file or link in the file's place;
// the sticky bit limits that to entries of their own (or to the directory's owner).
// `directories` in walk order; the nearest is judged first.
TFileTrust CheckDirectories(const std::vector<std::string>& directories, const std::string& path) {
  const uid_t me = ::geteuid();
  struct stat st {};
  for (auto dir = directories.rbegin(); dir != directories.rend(); ++dir) {
    if (::stat(dir->c_str(), &st) != 0) return CannotCheck(path, errno);
    if (!OwnedByUserOrRoot(st))
      return Untrusted("folder " + *dir + " is owned by " + UserName(st.st_uid), "move it to a private folder");
    if ((st.st_mode & S_ISVTX) != 0) continue;
    if (const std::string writable = WritableBy(st.st_mode); !writable.empty()) {
      const bool canChmod = me != 0 && st.st_uid == me;
      return Untrusted("folder " + *dir + " is " + writable,
                       canChmod ? "chmod go-w " + *dir : "move it to a private folder");
    }
  }
  return {};
}

// The name the kernel keeps for an open file: absolute and free of links; empty when there
// is none (no /proc, or a file no longer in any folder).
std::string NameOfOpenFile(int fd) {
  const std::string link = "/proc/self/fd/" + std::to_string(fd);
  std::vector<char> buffer(256);
  for (;;) {
    const ssize_t n = ::readlink(link.c_str(), buffer.data(), buffer.size());
    if (n < 0) return "";
    if (static_cast<std::size_t>(n) < buffer.size()) {
      std::string name(buffer.data(), static_cast<std::size_t>(n));
      return name.starts_with('/') && !name.ends_with(" (deleted)") ? name : "";
    }
    buffer.resize(buffer.size() * 2);
  }
}

TFileTrust Moved(const std::string& how) {
  return Untrusted("was " + how + " while it was read", "keep it in a private folder");
}

}  // namespace

TFileTrust CheckFileTrust(const std::string& path) {
  const TPathWalk walk = WalkPath(path);
  if (walk.outcome == TPathWalk::Outcome::Missing) return {};
  if (walk.outcome == TPathWalk::Outcome::Failed) return CannotCheck(path, walk.error);
  const uid_t me = ::geteuid();

  struct stat st {};
  if (::lstat(walk.target.c_str(), &st) != 0) return CannotCheck(path, errno);
  if (TFileTrust file = CheckFile(st, path); !file.trusted) return file;

  for (auto link = walk.links.rbegin(); link != walk.links.rend(); ++link) {
    if (::lstat(link->c_str(), &st) != 0) return CannotCheck(path, errno);
    if (!OwnedByUserOrRoot(st))
      return Untrusted("link " + *link + " is owned by " + UserName(st.st_uid),
                       "chown -h " + UserName(me) + " " + *link);
  }

  return CheckDirectories(walk.directories, path);
}

TFileTrust CheckOpenFileTrust(int fd, const std::string& path) {
  struct stat opened {};
  if (::fstat(fd, &opened) != 0) return CannotCheck(path, errno);
  if (TFileTrust file = CheckFile(opened, path); !file.trusted) return file;
  // The name must still find this file.
  struct stat found {};
  if (::stat(path.c_str(), &found) != 0)
    return errno == ENOENT || errno == ENOTDIR ? Moved("removed") : CannotCheck(path, errno);
  if (found.st_dev != opened.st_dev || found.st_ino != opened.st_ino) return Moved("replaced");
  if (opened.st_nlink == 0) return Moved("removed");
  // The folders the file is in now, then the walk of the name: its links and their folders.
  if (const std::string name = NameOfOpenFile(fd); !name.empty()) {
    const TPathWalk walk = WalkPath(name);
    if (walk.outcome == TPathWalk::Outcome::Failed) return CannotCheck(path, walk.error);
    if (TFileTrust folders = CheckDirectories(walk.directories, path); !folders.trusted) return folders;
  }
  const TPathWalk walk = WalkPath(path);
  if (walk.outcome == TPathWalk::Outcome::Missing) return Moved("removed");
  return CheckFileTrust(path);
}

}  // namespace tesk
