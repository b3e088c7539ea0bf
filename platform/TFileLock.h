#pragma once

#include <functional>
#include <string>

namespace tesk {

// An exclusive lock on a file (flock), so that one process at a time does what the lock
// guards. The lock belongs to this object's own open file: a second TFileLock on the same
// file waits for the first, in the same process too. The kernel drops the lock when the
// process ends, however it ends, so a killed holder never blocks the next one. The
// descriptor is closed on exec: a command that the holder starts does not keep the lock.
class TFileLock {
 public:
  // Opens the lock file, creating it (mode 0600, missing parent directories 0700) when it is
  // missing; the file is never deleted, since a process that waits on it would otherwise be
  // left holding a lock on a name that another process creates afresh. Throws EFOpenError.
  // A link in the lock's place is never followed (its owner could have the program create or
  // lock any file), and a lock file owned by another user than the program's or root is not
  // used (its owner could hold it for ever): both throw ELockFileRefused.
  explicit TFileLock(std::string path);
  // A lock on a file or folder already open on `fd` (its own copy of the descriptor, so
  // `fd` stays the caller's): for a folder that is locked where it was opened, not by name.
  // `path` names it in texts. Throws EPlatformError when the descriptor cannot be copied.
  static TFileLock OnOpenFile(int fd, std::string path);
  ~TFileLock();
  TFileLock(TFileLock&& other) noexcept;
  TFileLock& operator=(TFileLock&& other) noexcept;
  TFileLock(const TFileLock&) = delete;
  TFileLock& operator=(const TFileLock&) = delete;

  const std::string& Path() const { return path_; }
  bool Held() const { return held_; }

  // Takes the lock, waiting for another holder to let go for up to `timeoutMs` ms (0: without
  // limit). False when the time ran out. `onBusy`, when given, is called once, as soon as the
  // lock is found taken and before the wait. Taking a lock already held returns true at once.
  bool Acquire(int timeoutMs, const std::function<void()>& onBusy = {});
  // Lets the lock go; the file stays open for a later Acquire.
  void Release();

 private:
  TFileLock(std::string path, int fd) : path_(std::move(path)), fd_(fd) {}

  std::string path_;
  int fd_ = -1;
  bool held_ = false;
};

}  // namespace tesk
