#include "app/outbox/TOutbox.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <limits>
#include <map>
#include <memory>
#include <utility>

#include "app/outbox/OutboxFolderFiles.h"
#include "platform/PlatformErrors.h"
#include "platform/TAtomicFile.h"
#include "platform/UserDirectories.h"

namespace tesk {
namespace {

using namespace outbox_files;

constexpr std::string_view kTempPrefix = ".tmp-";
constexpr const char* kKeptTimeName = "LastMessageTime";
// A file being written changes all the time; debris of a crash stays unchanged. A minute is
// far longer than any pause inside a write.
constexpr std::int64_t kDebrisAge = 60;

// `text` with the folder's anchor (see TFolderHandle::Anchor) replaced by its name.
std::string Unanchored(std::string text, const std::string& at, const std::string& folder) {
  if (at.empty() || at == folder) return text;
  for (auto pos = text.find(at); pos != std::string::npos; pos = text.find(at, pos + folder.size()))
    text.replace(pos, at.size(), folder);
  return text;
}

// A step on the outbox's files: their errors are the outbox's, with the folder's own name.
template <class Step>
auto OutboxStep(const std::string& at, const std::string& folder, Step step) {
  try {
    return step();
  } catch (const EPlatformError& e) {
    throw EOutboxError(Unanchored(e.what(), at, folder));
  }
}

void CheckId(const std::string& id) {
  if (!IsId(id)) throw EOutboxError("no queued mail is called \"" + id + "\"");
}

// A folder for private files, open on `fd`: ours, and open to no one else. Its mode is never
// changed: a folder the outbox did not create may be another's on purpose (a link of theirs
// led here, or a folder shared as /tmp), and a wider mode is for its owner to narrow.
void CheckPrivate(int fd, const std::string& folder) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) throw EOutboxError("Cannot use folder \"" + folder + "\". " + SystemText());
  if (!S_ISDIR(st.st_mode)) throw EOutboxError("\"" + folder + "\" is not a folder");
  if (st.st_uid != ::geteuid()) throw EOutboxError("folder \"" + folder + "\" belongs to another user");
  if ((st.st_mode & S_ISVTX) != 0) throw EOutboxError("folder \"" + folder + "\" is shared (sticky)");
  if ((st.st_mode & 077) != 0) {
    char mode[8];
    std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
    throw EOutboxError("folder \"" + folder + "\" is open to others (mode " + mode + "); not used: chmod 700 " +
                       folder);
  }
}

// The outbox's folder opened for use; its errors as the outbox's.
std::unique_ptr<TFolderHandle> OpenOutboxFolder(const std::string& folder, bool create) {
  TOpenedFolder opened = OpenFolder(folder, create);
  switch (opened.outcome) {
    case TOpenedFolder::Outcome::Opened:
      return std::move(opened.folder);
    case TOpenedFolder::Outcome::Missing:
      if (!create) return nullptr;
      break;
    case TOpenedFolder::Outcome::Refused:
      throw EOutboxError("folder \"" + folder + "\" is not used: " + opened.refusal);
    case TOpenedFolder::Outcome::Failed:
      break;
  }
  throw EOutboxError(std::string(create ? "Cannot create folder \"" : "Cannot use folder \"") + folder + "\". " +
                     std::strerror(opened.error));
}

// Outboxes open in this process, by folder (device, inode): each holds the folder's lock once
// for all of the process's objects on it, which would otherwise wait for one another.
std::map<std::pair<dev_t, ino_t>, std::weak_ptr<TFileLock>>& LocksHeld() {
  static std::map<std::pair<dev_t, ino_t>, std::weak_ptr<TFileLock>> held;
  return held;
}

// Removes what a crash left behind once nothing can be writing it any more.
bool RemoveIfStale(const std::string& path, std::int64_t now) {
  struct stat st {};
  return RegularFile(path, st) && st.st_ctime < now - kDebrisAge && ::unlink(path.c_str()) == 0;
}

// The message's bytes go straight into its file.
class TFileStream : public TNetOutputStream {
 public:
  TFileStream(TAtomicFile& file, const std::string& at, const std::string& folder)
      : file_(file), at_(at), folder_(folder) {}
  void Write(std::string_view bytes) override {
    OutboxStep(at_, folder_, [&] { file_.Write(bytes); });
  }

 private:
  TAtomicFile& file_;
  const std::string& at_;
  const std::string& folder_;
};

std::string RandomHex() {
  std::uint32_t value = 0;
  if (::getrandom(&value, sizeof value, 0) != sizeof value) {
    value = static_cast<std::uint32_t>(::getpid()) * 2654435761u ^
            static_cast<std::uint32_t>(std::chrono::steady_clock::now().time_since_epoch().count());
  }
  char text[kRandomDigits + 1];
  std::snprintf(text, sizeof text, "%08x", value);
  return text;
}

}  // namespace

std::string KeptTimeFolderFor(const std::string& settingsPath) {
  // The settings file's absolute name, hashed (FNV-1a) beside its own name: readable, and one
  // folder per file however deep or long its path.
  std::string absolute = settingsPath;
  if (absolute.empty() || absolute.front() != '/') {
    char cwd[4096];
    if (::getcwd(cwd, sizeof cwd) != nullptr) absolute = std::string(cwd) + "/" + absolute;
  }
  std::uint64_t hash = 14695981039346656037ull;
  for (const unsigned char c : absolute) hash = (hash ^ c) * 1099511628211ull;
  char hex[17];
  std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(hash));
  const auto slash = absolute.rfind('/');
  return StateHome() + "/tesk-sysmsg/" + absolute.substr(slash + 1) + "-" + hex;
}

std::string OutboxFolderFor(const std::string& settingsPath, const std::string& outboxSetting) {
  const auto slash = settingsPath.rfind('/');
  const std::string directory = slash == std::string::npos ? std::string() : settingsPath.substr(0, slash + 1);
  if (!outboxSetting.empty()) {
    std::string folder = outboxSetting.front() == '/' ? outboxSetting : directory + outboxSetting;
    while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    return folder;
  }
  std::string base = slash == std::string::npos ? settingsPath : settingsPath.substr(slash + 1);
  const auto dot = base.rfind('.');
  if (dot != std::string::npos && dot > 0) base.erase(dot);
  return directory + base + ".outbox";
}

TOutbox::TOutbox(std::string folder, TOutboxLimits limits) : folder_(std::move(folder)), limits_(limits) {}

// A folder made here (mode 0700) is private as made; one found is checked, never changed.
bool TOutbox::OpenFolder(bool create) const {
  DropRemovedFolder();
  if (!handle_) {
    std::unique_ptr<TFolderHandle> folder = OpenOutboxFolder(folder_, create);
    if (!folder) return false;
    handle_ = std::move(folder);
    at_ = handle_->Anchor(folder_);
  }
  CheckPrivate(handle_->Fd(), folder_);
  return true;
}

bool TOutbox::FolderExists() const {
  DropRemovedFolder();
  if (!handle_) {
    std::unique_ptr<TFolderHandle> folder = OpenOutboxFolder(folder_, false);
    if (!folder) return false;
    handle_ = std::move(folder);
    at_ = handle_->Anchor(folder_);
  }
  return true;
}

// A folder removed since it was opened (by hand, between runs of a window that stays open)
// is looked up afresh.
void TOutbox::DropRemovedFolder() const {
  struct stat st {};
  if (!handle_ || (::fstat(handle_->Fd(), &st) == 0 && st.st_nlink > 0)) return;
  lock_.reset();
  handle_.reset();
  at_.clear();
}

const std::string& TOutbox::At() const {
  if (!handle_) {
    try {
      FolderExists();
    } catch (const EOutboxError&) {
    }
  }
  return handle_ ? at_ : folder_;  // a missing folder: the calls fail on its name, as they should
}

void TOutbox::Lock() const {
  if (lock_ || !OpenFolder(false)) return;  // no folder: nothing to guard, and the call fails on its name
  struct stat st {};
  if (::fstat(handle_->Fd(), &st) != 0) throw EOutboxError("Cannot use folder \"" + folder_ + "\". " + SystemText());
  std::weak_ptr<TFileLock>& held = LocksHeld()[{st.st_dev, st.st_ino}];
  if (std::shared_ptr<TFileLock> shared = held.lock()) {
    lock_ = std::move(shared);
    return;
  }
  auto lock = std::make_shared<TFileLock>(
      OutboxStep(at_, folder_, [&] { return TFileLock::OnOpenFile(handle_->Fd(), folder_); }));
  // Another process is sending these mails: it may be sending the very mail this one would.
  if (!OutboxStep(at_, folder_, [&] { return lock->Acquire(1); }))
    throw EOutboxError("another run is sending the mails queued in \"" + folder_ + "\"");
  held = lock;
  lock_ = std::move(lock);
}

void TOutbox::OpenFailedFolder() const {
  const std::string failed = FailedFolder();
  if (!OpenFolder(false)) throw EOutboxError("Cannot use folder \"" + folder_ + "\". " + std::strerror(ENOENT));
  if (::mkdirat(handle_->Fd(), "failed", 0700) != 0 && errno != EEXIST)
    throw EOutboxError("Cannot create folder \"" + failed + "\". " + SystemText());
  const int fd = ::openat(handle_->Fd(), "failed", O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) throw EOutboxError("Cannot use folder \"" + failed + "\". " + SystemText());
  const TFolderHandle folder(fd);
  CheckPrivate(fd, failed);
}

// Later than every mail queued, even when the clock went back: the names keep the order.
std::string TOutbox::NewId() const {
  std::uint64_t time = static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::system_clock::now().time_since_epoch())
          .count());
  for (const std::string& name : FolderNames(At(), folder_)) {
    std::string_view id = IdOf(name, kMessageSuffix);
    if (id.empty()) id = IdOf(name, kEnvelopeSuffix);
    if (id.empty()) continue;
    std::uint64_t queued = 0;
    const bool read = std::from_chars(id.data(), id.data() + kTimeDigits, queued).ec == std::errc();
    if (read && queued < std::numeric_limits<std::uint64_t>::max()) time = std::max(time, queued + 1);
  }
  char text[kTimeDigits + 1];
  std::snprintf(text, sizeof text, "%020llu", static_cast<unsigned long long>(time));
  return std::string(text) + "-" + RandomHex();
}

std::string TOutbox::Enqueue(const TOutboxEnvelope& envelope, const TWriteMessage& writeMessage) {
  if (envelope.Recipients.empty()) throw EOutboxError("a queued mail needs a recipient");
  OpenFolder(true);
  const std::string id = NewId();
  {
    const auto message = OutboxStep(at_, folder_, [&] { return std::make_unique<TAtomicFile>(at_, kTempPrefix); });
    TFileStream stream(*message, at_, folder_);
    writeMessage(stream);
    OutboxStep(at_, folder_, [&] { message->Commit(id + std::string(kMessageSuffix)); });
  }
  try {
    WriteEnvelope(id, envelope);
  } catch (...) {
    ::unlink(PathOf(id + std::string(kMessageSuffix)).c_str());
    throw;
  }
  return id;
}

TOutboxEnvelope TOutbox::ReadEnvelope(const std::string& id) const {
  const std::string name = id + std::string(kEnvelopeSuffix);
  const std::string text = OutboxStep(at_, folder_, [&] {
    try {
      return ReadSmallFile(PathOf(name));
    } catch (const EOutboxError& e) {
      throw EPlatformError(e.what());
    }
  });
  try {
    return ParseEnvelope(text);
  } catch (const EOutboxError& e) {
    throw EOutboxError("Cannot read file \"" + ShownPath(name) + "\". " + e.what());
  }
}

void TOutbox::WriteEnvelope(const std::string& id, const TOutboxEnvelope& envelope) const {
  OutboxStep(at_, folder_, [&] {
    TAtomicFile file(At(), kTempPrefix);
    file.Write(FormatEnvelope(envelope));
    file.Commit(id + std::string(kEnvelopeSuffix));
  });
}

// The message first: a crash between the two renames leaves an envelope without its message,
// which the next listing moves after it, rather than a message without its envelope, which
// would be cleared as debris.
void TOutbox::GiveUp(const std::string& id) {
  Lock();
  if (const std::string error = MoveToFailed(id); !error.empty()) throw EOutboxError(error);
}

std::string TOutbox::MoveToFailed(const std::string& id) const {
  try {
    OpenFailedFolder();
  } catch (const EOutboxError& e) {
    return e.what();
  }
  const std::string failed = PathOf("failed");
  for (std::string_view suffix : {kMessageSuffix, kEnvelopeSuffix}) {
    const std::string name = id + std::string(suffix);
    if (::rename(PathOf(name).c_str(), (failed + "/" + name).c_str()) != 0 && errno != ENOENT)
      return "Cannot move \"" + ShownPath(name) + "\" to \"" + FailedFolder() + "\". " + SystemText();
  }
  SyncDirectory(failed);
  SyncDirectory(At());
  return {};
}

TOutboxListing TOutbox::List(std::int64_t now) { return Scan(now, true); }

TOutboxListing TOutbox::Peek() const { return Scan(0, false); }

TOutboxListing TOutbox::Scan(std::int64_t now, bool change) const {
  TOutboxListing listing;
  if (!(change ? OpenFolder(false) : FolderExists())) return listing;
  if (change) Lock();
  std::map<std::string, bool> ids;  // id -> has its message; sorted oldest first
  std::vector<std::string> messages;
  bool cleared = false;
  for (const std::string& name : FolderNames(At(), folder_)) {
    if (name.starts_with(kTempPrefix)) {
      cleared |= change && RemoveIfStale(PathOf(name), now);
    } else if (const std::string_view id = IdOf(name, kEnvelopeSuffix); !id.empty()) {
      ids.emplace(id, false);
    } else if (const std::string_view id = IdOf(name, kMessageSuffix); !id.empty()) {
      messages.emplace_back(id);
    }
  }
  for (const std::string& id : messages) {
    if (const auto it = ids.find(id); it != ids.end()) {
      it->second = true;
      continue;
    }
    cleared |= change && RemoveIfStale(PathOf(id + std::string(kMessageSuffix)), now);
  }
  if (cleared) SyncDirectory(At());

  for (const auto& [id, hasMessage] : ids) {
    std::string reason;
    TOutboxEntry entry{id, {}, ShownPath(id + std::string(kMessageSuffix)), 0};
    struct stat st {};
    if (!hasMessage) {
      reason = RegularFile(PathOf("failed/" + id + std::string(kMessageSuffix)), st)
                   ? "an earlier move to \"failed\" was cut short"
                   : "its message is missing";
    } else if (!RegularFile(PathOf(id + std::string(kMessageSuffix)), st)) {
      reason = "its message is not a regular file";
    } else {
      try {
        entry.Envelope = ReadEnvelope(id);
        entry.MessageSize = static_cast<std::uint64_t>(st.st_size);
        listing.Entries.push_back(std::move(entry));
        continue;
      } catch (const EOutboxError& e) {
        reason = e.what();
      }
    }
    const std::string moveError = change ? MoveToFailed(id) : std::string();
    if (!change) {
      listing.Problems.push_back({id, reason, folder_});
    } else if (moveError.empty()) {
      listing.Problems.push_back({id, reason, FailedFolder()});
    } else {
      listing.Problems.push_back({id, reason + "; " + moveError, folder_});
    }
  }
  return listing;
}

void TOutbox::ReplaceMessage(const std::string& id, const TWriteMessage& writeMessage) {
  CheckId(id);
  Lock();
  ReadEnvelope(id);  // a mail that is queued, not one sent meanwhile
  const auto message = OutboxStep(at_, folder_, [&] { return std::make_unique<TAtomicFile>(At(), kTempPrefix); });
  TFileStream stream(*message, at_, folder_);
  writeMessage(stream);
  OutboxStep(at_, folder_, [&] { message->Commit(id + std::string(kMessageSuffix)); });
}

void TOutbox::Remove(const std::string& id) {
  CheckId(id);
  Lock();
  // The envelope first: a crash between leaves a message without envelope, which is debris.
  for (std::string_view suffix : {kEnvelopeSuffix, kMessageSuffix}) {
    const std::string name = id + std::string(suffix);
    if (::unlink(PathOf(name).c_str()) != 0 && errno != ENOENT)
      throw EOutboxError("Cannot remove file \"" + ShownPath(name) + "\". " + SystemText());
  }
  SyncDirectory(At());
}

void TOutbox::RecordFailure(const std::string& id, const std::string& errorText, std::int64_t now) {
  CheckId(id);
  Lock();
  TOutboxEnvelope envelope = ReadEnvelope(id);
  if (envelope.Attempts < std::numeric_limits<std::int32_t>::max()) ++envelope.Attempts;
  envelope.LastError = errorText;
  envelope.LastAttempt = now;
  WriteEnvelope(id, envelope);
}

void TOutbox::UpdateRecipients(const std::string& id, const std::vector<std::string>& remaining) {
  CheckId(id);
  Lock();
  if (remaining.empty()) {
    Remove(id);
    return;
  }
  TOutboxEnvelope envelope = ReadEnvelope(id);
  envelope.Recipients = remaining;
  WriteEnvelope(id, envelope);
}

void TOutbox::KeepMessageTime(std::int64_t time) {
  OpenFolder(true);
  OutboxStep(at_, folder_, [&] {
    TAtomicFile file(At(), kTempPrefix);
    file.Write(std::to_string(time) + "\n");
    file.Commit(kKeptTimeName);
  });
}

// Only from a folder that is the program user's own and private (OpenFolder refuses others):
// a time put there by someone else would silence every alert until then.
std::int64_t TOutbox::KeptMessageTime() const {
  try {
    if (!OpenFolder(false)) return 0;
    const std::string text = ReadSmallFile(PathOf(kKeptTimeName));
    std::int64_t time = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), time);
    return error == std::errc() && time > 0 ? time : 0;
  } catch (const EOutboxError&) {
    return 0;
  }
}

void TOutbox::ForgetMessageTime() {
  if (!FolderExists()) return;
  if (::unlink(PathOf(kKeptTimeName).c_str()) != 0 && errno != ENOENT)
    throw EOutboxError("Cannot remove file \"" + ShownPath(kKeptTimeName) + "\". " + SystemText());
}

}  // namespace tesk
