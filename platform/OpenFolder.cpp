/*
 * Walks a path with a queue of names still to go and one open folder, each name being opened
 * relative to that folder. A name that opens replaces the folder; one that turns out to be a link
 * puts the names of its text at the front of the queue, so links and plain names run through the
 * same loop. The walk succeeds when the queue is empty, and the last folder opened is handed to
 * the caller, who then owns it.
 */
#include "platform/OpenFolder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <deque>
#include <vector>

#include "platform/PathComponents.h"
#include "platform/UserName.h"

namespace tesk {
namespace {

constexpr int kMaxLinks = 40;  // the kernel's MAXSYMLINKS
constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

bool ReadLinkAt(int dir, const std::string& name, std::string& text) {
  std::vector<char> buffer(256);
  for (;;) {
    const ssize_t n = ::readlinkat(dir, name.c_str(), buffer.data(), buffer.size());
    if (n < 0) return false;
    // readlinkat cuts a long text without an error, so a count equal to the buffer's size may be a
    // cut text: 256 of 256 bytes means another try with 512.
    if (static_cast<std::size_t>(n) < buffer.size()) {
      text.assign(buffer.data(), static_cast<std::size_t>(n));
      return true;
    }
    buffer.resize(buffer.size() * 2);
  }
}

TOpenedFolder Outcome(TOpenedFolder::Outcome outcome, int error = 0, std::string refusal = "") {
  TOpenedFolder opened;
  opened.outcome = outcome;
  opened.error = error;
  opened.refusal = std::move(refusal);
  return opened;
}

}  // namespace

TFolderHandle::~TFolderHandle() {
  if (fd_ >= 0) ::close(fd_);
}

std::string TFolderHandle::Anchor(const std::string& fallback) const {
  const std::string anchor = "/proc/self/fd/" + std::to_string(fd_);
  struct stat viaProc {};
  struct stat held {};
  // The same device and inode prove that the name leads to the held folder; a missing or different
  // entry gives the fallback.
  if (::stat(anchor.c_str(), &viaProc) == 0 && ::fstat(fd_, &held) == 0 && viaProc.st_dev == held.st_dev &&
      viaProc.st_ino == held.st_ino)
    return anchor;
  return fallback;
}

TOpenedFolder OpenFolder(const std::string& path, bool create) {
  if (path.empty()) return Outcome(TOpenedFolder::Outcome::Missing);
  auto current = std::make_unique<TFolderHandle>(::open(path.front() == '/' ? "/" : ".", kFolderFlags));
  if (current->Fd() < 0) return Outcome(TOpenedFolder::Outcome::Failed, errno);
  // A trailing '/' needs no "." step, as in WalkPath(): each name is opened as a folder anyway,
  // and one more step would lose whether the last folder was made here.
  std::deque<std::string> names = PathComponents(path);
  std::string walked = path.front() == '/' ? "" : ".";  // for the texts: the names as followed
  int links = 0;
  bool created = false;
  while (!names.empty()) {
    const std::string name = std::move(names.front());
    names.pop_front();
    // Reset for each name, so that after the loop it tells of the last one only.
    created = false;
    int fd = ::openat(current->Fd(), name.c_str(), kFolderFlags);
    // mkdirat gives no descriptor, so the new folder is opened like any other; when mkdirat fails,
    // its errno is the one judged below.
    if (fd < 0 && errno == ENOENT && create && ::mkdirat(current->Fd(), name.c_str(), 0700) == 0) {
      created = true;
      fd = ::openat(current->Fd(), name.c_str(), kFolderFlags);
    }
    if (fd >= 0) {
      current = std::make_unique<TFolderHandle>(fd);
      if (name == ".." && walked.rfind('/') != std::string::npos) {
        walked.erase(walked.rfind('/'));  // the names in the texts as the kernel resolved them
      } else if (name != ".") {
        walked += "/" + name;
      }
      continue;
    }
    const int error = errno;
    if (error == ENOENT) return Outcome(TOpenedFolder::Outcome::Missing, error);
    struct stat st {};
    // With these flags a link and a plain file can both fail with ENOTDIR, so the entry itself,
    // not followed, tells which it is.
    if ((error != ELOOP && error != ENOTDIR) || ::fstatat(current->Fd(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
      return Outcome(TOpenedFolder::Outcome::Failed, error);
    const std::string shown = walked + "/" + name;
    if (!S_ISLNK(st.st_mode))
      return Outcome(TOpenedFolder::Outcome::Refused, ENOTDIR, "\"" + shown + "\" is not a folder");
    if (st.st_uid != ::geteuid() && st.st_uid != 0)
      return Outcome(TOpenedFolder::Outcome::Refused, ELOOP, "link " + shown + " is owned by " + UserName(st.st_uid));
    std::string text;
    if (++links > kMaxLinks) return Outcome(TOpenedFolder::Outcome::Failed, ELOOP);
    if (!ReadLinkAt(current->Fd(), name, text)) return Outcome(TOpenedFolder::Outcome::Failed, errno);
    // The link's text takes its place; a relative one goes on from the link's folder.
    const std::deque<std::string> inserted = PathComponents(text);
    // With "b" a link to "../x", the path "a/b/c" has "c" left here and goes on with "..", "x",
    // "c" from "a".
    names.insert(names.begin(), inserted.begin(), inserted.end());
    if (!text.empty() && text.front() == '/') {
      current = std::make_unique<TFolderHandle>(::open("/", kFolderFlags));
      if (current->Fd() < 0) return Outcome(TOpenedFolder::Outcome::Failed, errno);
      walked.clear();
    }
  }
  TOpenedFolder opened;
  opened.outcome = TOpenedFolder::Outcome::Opened;
  opened.folder = std::move(current);
  opened.created = created;
  return opened;
}

}  // namespace tesk
