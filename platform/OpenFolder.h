#pragma once

#include <memory>
#include <string>

namespace tesk {

// A folder held open, so that what is done in it is done in this folder, whatever happens to
// the names on the way to it afterwards.
class TFolderHandle {
 public:
  explicit TFolderHandle(int fd) : fd_(fd) {}
  ~TFolderHandle();
  TFolderHandle(const TFolderHandle&) = delete;
  TFolderHandle& operator=(const TFolderHandle&) = delete;

  int Fd() const { return fd_; }
  // A name that leads into this very folder for calls that take names: "/proc/self/fd/<fd>",
  // or `fallback` (the folder's own name) where /proc is not mounted.
  std::string Anchor(const std::string& fallback) const;

 private:
  int fd_;
};

struct TOpenedFolder {
  enum class Outcome {
    Opened,   // `folder` is open
    Missing,  // a name on the way does not exist (and was not to be created)
    Refused,  // `refusal` says why: another user's link, or not a folder
    Failed,   // `error` holds the errno
  };
  Outcome outcome = Outcome::Missing;
  std::unique_ptr<TFolderHandle> folder;
  bool created = false;  // the folder itself was made by this call
  std::string refusal;   // "link <link> is owned by <owner>", "\"<name>\" is not a folder"
  int error = 0;
};

// Opens the folder `path` one name at a time, each with openat(O_NOFOLLOW | O_DIRECTORY) from
// the folder opened before (relative names start at the current directory), so that no name
// is looked up twice. A symbolic link on the way is followed only when it is owned by the
// program's user or root: another user's link could lead anywhere (up to 40 links, as the
// kernel). With `create`, missing folders are made (mode 0700) on the way.
TOpenedFolder OpenFolder(const std::string& path, bool create);

}  // namespace tesk
