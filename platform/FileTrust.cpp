#include "platform/FileTrust.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <vector>

#include "platform/PathWalk.h"

namespace tesk {
namespace {

std::string UserName(uid_t uid) {
  std::vector<char> buffer(16384);
  struct passwd pw {};
  struct passwd* found = nullptr;
  if (::getpwuid_r(uid, &pw, buffer.data(), buffer.size(), &found) == 0 && found != nullptr &&
      found->pw_name != nullptr && found->pw_name[0] != '\0') {
    return found->pw_name;
  }
  return std::to_string(uid);
}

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

}  // namespace

TFileTrust CheckFileTrust(const std::string& path) {
  const TPathWalk walk = WalkPath(path);
  if (walk.outcome == TPathWalk::Outcome::Missing) return {};
  if (walk.outcome == TPathWalk::Outcome::Failed) return CannotCheck(path, walk.error);
  const uid_t me = ::geteuid();

  struct stat st {};
  if (::lstat(walk.target.c_str(), &st) != 0) return CannotCheck(path, errno);
  if (!OwnedByUserOrRoot(st)) return Untrusted("owned by " + UserName(st.st_uid), "chown " + UserName(me) + " " + path);
  if (const std::string writable = WritableBy(st.st_mode); !writable.empty())
    return Untrusted(writable, "chmod go-w " + path);

  for (auto link = walk.links.rbegin(); link != walk.links.rend(); ++link) {
    if (::lstat(link->c_str(), &st) != 0) return CannotCheck(path, errno);
    if (!OwnedByUserOrRoot(st))
      return Untrusted("link " + *link + " is owned by " + UserName(st.st_uid),
                       "chown -h " + UserName(me) + " " + *link);
  }

  // In a directory others may write, they may put another file or link in the file's place;
  // the sticky bit limits that to entries of their own (or to the directory's owner).
  for (auto dir = walk.directories.rbegin(); dir != walk.directories.rend(); ++dir) {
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

}  // namespace tesk
