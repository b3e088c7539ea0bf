#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <string_view>

namespace tesk {

// A new file, or a new version of one, written under a temporary name in its directory and
// put in place by one rename once it is complete and on disk: a reader sees the old file or
// the new one, never a part, and a crash leaves at worst the temporary file. Writes go
// through a small buffer, so a file of any size streams through in pieces.
class TAtomicFile {
 public:
  // Creates "<directory>/<tempPrefix>XXXXXX" (six random characters) with mode 0600.
  // Throws EFWriteError when it cannot.
  TAtomicFile(std::string directory, std::string_view tempPrefix);
  // Removes the temporary file unless it was committed.
  ~TAtomicFile();
  TAtomicFile(const TAtomicFile&) = delete;
  TAtomicFile& operator=(const TAtomicFile&) = delete;

  const std::string& TempPath() const { return tempPath_; }
  std::uint64_t Size() const { return size_; }  // bytes written so far

  // Throws EFWriteError.
  void Write(std::string_view bytes);
  // The mode the file is to have instead of 0600; false when it cannot be set.
  bool SetMode(mode_t mode);
  // The owner the file is to have; only a privileged writer can give it another one, so a
  // refusal is ignored.
  void TrySetOwner(uid_t uid, gid_t gid);

  // Writes what is buffered, fsyncs the file, renames it to "<directory>/<name>" (replacing a
  // file of that name) and fsyncs the directory. Throws EFWriteError when the file cannot be
  // put in place; the temporary file is then removed and an old file keeps its content.
  void Commit(const std::string& name);

 private:
  void Flush();
  [[noreturn]] void Fail(const std::string& path) const;

  std::string directory_;
  std::string tempPath_;
  int fd_ = -1;
  std::string buffer_;
  std::uint64_t size_ = 0;
  bool committed_ = false;
};

// Makes the renames and removals done in `directory` durable. The change itself has happened
// already, so a failure here is not reported.
void SyncDirectory(const std::string& directory);

}  // namespace tesk
