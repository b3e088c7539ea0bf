/*
 * Tells the outbox's own files from others in its folder and reads the small ones. IsId and IdOf
 * judge a name by its form alone, FolderNames lists what is there, and RegularFile and
 * ReadSmallFile look at the file itself. A folder that cannot be listed or a file that cannot be
 * read ends in an EOutboxError that names it and the reason.
 */
#include "app/outbox/OutboxFolderFiles.h"

#include <dirent.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include "app/outbox/OutboxError.h"
#include "platform/ReadRegularFile.h"

namespace tesk::outbox_files {
namespace {

// An envelope is a few hundred bytes; a bigger file is not one, and is not read whole.
constexpr std::size_t kMaxEnvelopeSize = 1024 * 1024;

}  // namespace

// Call it before anything else can change errno.
std::string SystemText() { return std::strerror(errno); }

bool IsId(std::string_view name) {
  // The length is tested first, so that the index kTimeDigits lies within the name.
  if (name.size() != kIdLength || name[kTimeDigits] != '-') return false;
  for (std::size_t i = 0; i < kTimeDigits; ++i)
    if (name[i] < '0' || name[i] > '9') return false;
  for (std::size_t i = kTimeDigits + 1; i < kIdLength; ++i)
    if (!((name[i] >= '0' && name[i] <= '9') || (name[i] >= 'a' && name[i] <= 'f'))) return false;
  return true;
}

// The result points into the caller's characters and must not outlive them.
std::string_view IdOf(std::string_view name, std::string_view suffix) {
  if (!name.ends_with(suffix)) return {};
  name.remove_suffix(suffix.size());
  return IsId(name) ? name : std::string_view();
}

std::vector<std::string> FolderNames(const std::string& at, const std::string& folder) {
  const std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(at.c_str()), ::closedir);
  if (!dir) throw EOutboxError("Cannot read folder \"" + folder + "\". " + SystemText());
  std::vector<std::string> names;
  // readdir returns null both at the end and on failure; only errno tells them apart, so it has to
  // start at 0.
  errno = 0;
  while (const dirent* entry = ::readdir(dir.get())) names.emplace_back(entry->d_name);
  if (errno != 0) throw EOutboxError("Cannot read folder \"" + folder + "\". " + SystemText());
  return names;
}

bool RegularFile(const std::string& path, struct stat& st) {
  // lstat does not follow a symbolic link, so a link to a regular file gives false.
  return ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::string ReadSmallFile(const std::string& path) {
  const TFileContents contents = ReadRegularFile(path, kMaxEnvelopeSize, false);
  switch (contents.status) {
    case TFileContents::Status::Read:
      return contents.data;
    case TFileContents::Status::CannotOpen:
      throw EOutboxError("Cannot open file \"" + path + "\". " + std::strerror(contents.error));
    case TFileContents::Status::NotRegular:
      throw EOutboxError("Cannot read file \"" + path + "\". not a regular file");
    case TFileContents::Status::TooLarge:
      throw EOutboxError("Cannot read file \"" + path + "\". too big for an envelope");
    case TFileContents::Status::ReadFailed:
      break;
  }
  throw EOutboxError("Cannot read file \"" + path + "\". " + std::strerror(contents.error));
}

}  // namespace tesk::outbox_files
