/*
 * Keeps mails on disk as pairs of files, a message and an envelope, that share one id; the
 * envelope is what makes a mail count as queued. Enqueue writes the message before the envelope,
 * Remove deletes them in the reverse order and a move to the failed folder takes the message
 * first, so Scan can tell from a lone half which step was broken off. Ids begin with a time, so
 * sorting them gives the order of queueing. List, Peek and ApplyLimits all rest on Scan; of these,
 * only Peek leaves the folder unchanged.
 */
#include "app/TOutbox.h"

#include <dirent.h>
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

#include "platform/MakeDirectories.h"
#include "platform/PlatformErrors.h"
#include "platform/ReadRegularFile.h"
#include "platform/TAtomicFile.h"

namespace tesk {
namespace {

constexpr std::string_view kMessageSuffix = ".eml";
constexpr std::string_view kEnvelopeSuffix = ".env";
constexpr std::string_view kTempPrefix = ".tmp-";
constexpr const char* kKeptTimeName = "LastMessageTime";
constexpr std::size_t kTimeDigits = 20;
constexpr std::size_t kRandomDigits = 8;
// 29 characters: 20 digits, a dash and 8 hex digits. Twenty digits hold the largest unsigned
// 64-bit time, and with zeros in front the ids sort as text in the order of their numbers.
constexpr std::size_t kIdLength = kTimeDigits + 1 + kRandomDigits;
// A file being written changes all the time; debris of a crash stays unchanged. A minute is
// far longer than any pause inside a write.
constexpr std::int64_t kDebrisAge = 60;
// An envelope is a few hundred bytes; a bigger file is not one, and is not read whole.
constexpr std::size_t kMaxEnvelopeSize = 1024 * 1024;
constexpr std::int64_t kSecondsPerDay = 24 * 60 * 60;
constexpr std::uint64_t kBytesPerMB = 1024 * 1024;

std::string SystemText() { return std::strerror(errno); }

// A step on the outbox's files: their errors are the outbox's.
template <class Step>
auto OutboxStep(Step step) {
  try {
    return step();
  } catch (const EPlatformError& e) {
    throw EOutboxError(e.what());
  }
}

bool IsId(std::string_view name) {
  if (name.size() != kIdLength || name[kTimeDigits] != '-') return false;
  for (std::size_t i = 0; i < kTimeDigits; ++i)
    if (name[i] < '0' || name[i] > '9') return false;
  for (std::size_t i = kTimeDigits + 1; i < kIdLength; ++i)
    if (!((name[i] >= '0' && name[i] <= '9') || (name[i] >= 'a' && name[i] <= 'f'))) return false;
  return true;
}

// Ids become parts of paths, so a string such as "../x" is refused before it reaches PathOf. Only
// the form is checked, not whether such a mail is queued.
void CheckId(const std::string& id) {
  if (!IsId(id)) throw EOutboxError("no queued mail is called \"" + id + "\"");
}

// The id of a file name "<id><suffix>", or empty.
std::string_view IdOf(std::string_view name, std::string_view suffix) {
  if (!name.ends_with(suffix)) return {};
  name.remove_suffix(suffix.size());
  return IsId(name) ? name : std::string_view();
}

std::vector<std::string> FolderNames(const std::string& folder) {
  const std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(folder.c_str()), ::closedir);
  if (!dir) throw EOutboxError("Cannot read folder \"" + folder + "\". " + SystemText());
  std::vector<std::string> names;
  // readdir returns null both at the end and on an error; only errno, cleared beforehand, tells
  // them apart.
  errno = 0;
  while (const dirent* entry = ::readdir(dir.get())) names.emplace_back(entry->d_name);
  if (errno != 0) throw EOutboxError("Cannot read folder \"" + folder + "\". " + SystemText());
  return names;
}

// A folder for private files: ours, and open to no one else. A wider mode is narrowed, but
// never that of a folder shared on purpose (sticky, as /tmp) nor one of another user.
void MakePrivate(const std::string& folder) {
  struct stat st {};
  if (::stat(folder.c_str(), &st) != 0) throw EOutboxError("Cannot use folder \"" + folder + "\". " + SystemText());
  if (!S_ISDIR(st.st_mode)) throw EOutboxError("\"" + folder + "\" is not a folder");
  if (st.st_uid != ::geteuid()) throw EOutboxError("folder \"" + folder + "\" belongs to another user");
  if ((st.st_mode & S_ISVTX) != 0) throw EOutboxError("folder \"" + folder + "\" is shared (sticky)");
  // 077 covers the group and other bits: 0750 leaves 050 and is narrowed to 0700, while 0700
  // leaves 0 and needs no chmod.
  if ((st.st_mode & 077) != 0 && ::chmod(folder.c_str(), 0700) != 0)
    throw EOutboxError("Cannot make folder \"" + folder + "\" private. " + SystemText());
}

// The file's size and change time; false when it is not a regular file (or not there).
bool RegularFile(const std::string& path, struct stat& st) {
  // lstat does not follow a symbolic link, so a link counts as not regular even when it points to
  // a regular file.
  return ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Removes what a crash left behind once nothing can be writing it any more.
bool RemoveIfStale(const std::string& path, std::int64_t now) {
  struct stat st {};
  // With now at 1000, a file last changed at 939 goes and one changed at 940 stays. A failed
  // unlink gives false, so callers count only files really removed.
  return RegularFile(path, st) && st.st_ctime < now - kDebrisAge && ::unlink(path.c_str()) == 0;
}

std::string ReadSmallFile(const std::string& path) {
  const TFileContents contents = ReadRegularFile(path, kMaxEnvelopeSize, false);
  switch (contents.status) {
    case TFileContents::Status::Read: return contents.data;
    case TFileContents::Status::CannotOpen:
      throw EOutboxError("Cannot open file \"" + path + "\". " + std::strerror(contents.error));
    case TFileContents::Status::NotRegular: throw EOutboxError("Cannot read file \"" + path + "\". not a regular file");
    case TFileContents::Status::TooLarge: throw EOutboxError("Cannot read file \"" + path + "\". too big for an envelope");
    case TFileContents::Status::ReadFailed: break;
  }
  throw EOutboxError("Cannot read file \"" + path + "\". " + std::strerror(contents.error));
}

// The message's bytes go straight into its file.
class TFileStream : public TNetOutputStream {
 public:
  explicit TFileStream(TAtomicFile& file) : file_(file) {}
  void Write(std::string_view bytes) override {
    try {
      file_.Write(bytes);
    } catch (const EPlatformError& e) {
      throw EOutboxError(e.what());
    }
  }

 private:
  TAtomicFile& file_;
};

std::string RandomHex() {
  std::uint32_t value = 0;
  if (::getrandom(&value, sizeof value, 0) != sizeof value) {
    // Used when the four random bytes cannot be had: process id and clock are mixed instead. The
    // order of mails rests on the time in the id; these digits only have to tell apart ids with
    // the same time.
    value = static_cast<std::uint32_t>(::getpid()) * 2654435761u ^
            static_cast<std::uint32_t>(std::chrono::steady_clock::now().time_since_epoch().count());
  }
  char text[kRandomDigits + 1];
  std::snprintf(text, sizeof text, "%08x", value);
  return text;
}

}  // namespace

// With settings in "/etc/a/run.ini", an empty setting gives "/etc/a/run.outbox", "queue/" gives
// "/etc/a/queue" and "/var/q" is taken as it is.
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
  // A dot in first place belongs to the name: ".ini" becomes ".ini.outbox", not ".outbox".
  if (dot != std::string::npos && dot > 0) base.erase(dot);
  return directory + base + ".outbox";
}

TOutbox::TOutbox(std::string folder, TOutboxLimits limits) : folder_(std::move(folder)), limits_(limits) {}

// False means only that the folder is missing and create is false; other troubles throw. An
// existing folder also goes through MakePrivate, so even a call that creates nothing may change
// its mode.
bool TOutbox::OpenFolder(bool create) const {
  struct stat st {};
  if (::stat(folder_.c_str(), &st) != 0) {
    if (errno != ENOENT) throw EOutboxError("Cannot use folder \"" + folder_ + "\". " + SystemText());
    if (!create) return false;
    if (!MakeDirectories(folder_)) throw EOutboxError("Cannot create folder \"" + folder_ + "\". " + SystemText());
  }
  MakePrivate(folder_);
  return true;
}

// The look-only counterpart of OpenFolder, for Peek: it neither creates the folder nor narrows its
// mode, and does not check the owner.
bool TOutbox::FolderExists() const {
  struct stat st {};
  if (::stat(folder_.c_str(), &st) != 0) {
    if (errno == ENOENT) return false;
    throw EOutboxError("Cannot use folder \"" + folder_ + "\". " + SystemText());
  }
  if (!S_ISDIR(st.st_mode)) throw EOutboxError("\"" + folder_ + "\" is not a folder");
  return true;
}

void TOutbox::OpenFailedFolder() const {
  const std::string failed = FailedFolder();
  if (::mkdir(failed.c_str(), 0700) != 0 && errno != EEXIST)
    throw EOutboxError("Cannot create folder \"" + failed + "\". " + SystemText());
  MakePrivate(failed);
}

// Later than every mail queued, even when the clock went back: the names keep the order.
std::string TOutbox::NewId() const {
  std::uint64_t time = static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(
                                                      std::chrono::system_clock::now().time_since_epoch())
                                                      .count());
  // With the clock at 1000 and a queued mail at 2000, the new time is 2001. Either suffix counts,
  // so a message whose envelope is not yet written also pushes the time on.
  for (const std::string& name : FolderNames(folder_)) {
    std::string_view id = IdOf(name, kMessageSuffix);
    if (id.empty()) id = IdOf(name, kEnvelopeSuffix);
    if (id.empty()) continue;
    std::uint64_t queued = 0;
    const bool read = std::from_chars(id.data(), id.data() + kTimeDigits, queued).ec == std::errc();
    // The largest value is passed over because adding one would wrap round to 0; digits beyond 64
    // bits already fail in from_chars.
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
    const auto message = OutboxStep([&] { return std::make_unique<TAtomicFile>(folder_, kTempPrefix); });
    TFileStream stream(*message);
    writeMessage(stream);
    OutboxStep([&] { message->Commit(id + std::string(kMessageSuffix)); });
  }
  // Without an envelope the message is no queued mail, so it is taken away at once instead of
  // waiting to become debris. The caller gets the error that stopped the envelope, not one from
  // the clean-up.
  try {
    WriteEnvelope(id, envelope);
  } catch (...) {
    ::unlink(PathOf(id + std::string(kMessageSuffix)).c_str());
    throw;
  }
  return id;
}

TOutboxEnvelope TOutbox::ReadEnvelope(const std::string& id) const {
  const std::string path = PathOf(id + std::string(kEnvelopeSuffix));
  const std::string text = ReadSmallFile(path);
  try {
    return ParseEnvelope(text);
  } catch (const EOutboxError& e) {
    throw EOutboxError("Cannot read file \"" + path + "\". " + e.what());
  }
}

void TOutbox::WriteEnvelope(const std::string& id, const TOutboxEnvelope& envelope) const {
  OutboxStep([&] {
    TAtomicFile file(folder_, kTempPrefix);
    file.Write(FormatEnvelope(envelope));
    file.Commit(id + std::string(kEnvelopeSuffix));
  });
}

// The message first: a crash between the two renames leaves an envelope without its message,
// which the next listing moves after it, rather than a message without its envelope, which
// would be cleared as debris.
void TOutbox::GiveUp(const std::string& id) {
  if (const std::string error = MoveToFailed(id); !error.empty()) throw EOutboxError(error);
}

// Returns the error text, empty on success, so that Scan and ApplyLimits can note it and go on
// with the next mail; GiveUp turns it into an exception.
std::string TOutbox::MoveToFailed(const std::string& id) const {
  try {
    OpenFailedFolder();
  } catch (const EOutboxError& e) {
    return e.what();
  }
  const std::string failed = FailedFolder();
  for (std::string_view suffix : {kMessageSuffix, kEnvelopeSuffix}) {
    const std::string name = id + std::string(suffix);
    // A missing file is passed over, which lets a move that was cut short be finished: the message
    // is already in the failed folder and only the envelope follows.
    if (::rename(PathOf(name).c_str(), (failed + "/" + name).c_str()) != 0 && errno != ENOENT)
      return "Cannot move \"" + PathOf(name) + "\" to \"" + failed + "\". " + SystemText();
  }
  SyncDirectory(failed);
  SyncDirectory(folder_);
  return {};
}

TOutboxListing TOutbox::List(std::int64_t now) { return Scan(now, true); }

TOutboxListing TOutbox::Peek() const { return Scan(0, false); }

// Gathers the names, pairs them, then reads the envelopes. With change set it also clears old
// debris and tries to move unusable mails to the failed folder; without it they are only reported.
// A missing folder gives an empty listing.
TOutboxListing TOutbox::Scan(std::int64_t now, bool change) const {
  TOutboxListing listing;
  if (!(change ? OpenFolder(false) : FolderExists())) return listing;
  std::map<std::string, bool> ids;  // id -> has its message; sorted oldest first
  std::vector<std::string> messages;
  bool cleared = false;
  for (const std::string& name : FolderNames(folder_)) {
    if (name.starts_with(kTempPrefix)) {
      cleared |= change && RemoveIfStale(PathOf(name), now);
    } else if (const std::string_view id = IdOf(name, kEnvelopeSuffix); !id.empty()) {
      ids.emplace(id, false);
    } else if (const std::string_view id = IdOf(name, kMessageSuffix); !id.empty()) {
      messages.emplace_back(id);
    }
  }
  // Messages are matched only after all names are read, because readdir gives names in no fixed
  // order and a message may come before its envelope.
  for (const std::string& id : messages) {
    if (const auto it = ids.find(id); it != ids.end()) {
      it->second = true;
      continue;
    }
    // A message without an envelope may belong to an Enqueue that is between its two commits, so
    // it too must reach the debris age first.
    cleared |= change && RemoveIfStale(PathOf(id + std::string(kMessageSuffix)), now);
  }
  if (cleared) SyncDirectory(folder_);

  for (const auto& [id, hasMessage] : ids) {
    std::string reason;
    TOutboxEntry entry{id, {}, PathOf(id + std::string(kMessageSuffix)), 0};
    struct stat st {};
    if (!hasMessage) {
      // MoveToFailed takes the message first, so finding it in the failed folder shows that a move
      // stopped half-way. When changes are allowed, the move below completes it.
      reason = RegularFile(FailedFolder() + "/" + id + std::string(kMessageSuffix), st)
                   ? "an earlier move to \"failed\" was cut short"
                   : "its message is missing";
    } else if (!RegularFile(entry.MessagePath, st)) {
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

// Walks from the oldest mail on, giving up those past the age limit and as many as the size limit
// needs. With MaxMB 1 and three mails of 512 KB, the total of 1536 KB exceeds 1024 KB, so the
// oldest goes; the remaining 1024 KB is not over the limit and the other two stay. A limit of 0 is
// off.
TOutboxListing TOutbox::ApplyLimits(std::int64_t now, const std::function<bool(const TOutboxEntry&)>& mayGiveUp) {
  TOutboxListing listing = List(now);
  std::uint64_t total = 0;
  for (const TOutboxEntry& entry : listing.Entries) total += entry.MessageSize;
  const std::uint64_t maxBytes = static_cast<std::uint64_t>(limits_.MaxMB) * kBytesPerMB;
  const std::int64_t oldest = now - static_cast<std::int64_t>(limits_.MaxAgeDays) * kSecondsPerDay;
  std::vector<TOutboxEntry> kept;
  for (TOutboxEntry& entry : listing.Entries) {
    const bool tooOld = limits_.MaxAgeDays > 0 && entry.Envelope.FirstFailure < oldest;
    const bool tooMuch = limits_.MaxMB > 0 && total > maxBytes;
    // A mail that mayGiveUp holds back keeps its size in total, so younger mails may have to go in
    // its place. Without the callback, any mail over a limit may go.
    if ((!tooOld && !tooMuch) || (mayGiveUp && !mayGiveUp(entry))) {
      kept.push_back(std::move(entry));
      continue;
    }
    // A mail that cannot be moved stays queued, but counts as gone: the mails after it are
    // not given up for its sake.
    total -= entry.MessageSize;
    const std::string moveError = MoveToFailed(entry.Id);
    if (moveError.empty()) {
      listing.GaveUp.push_back(std::move(entry));
    } else {
      listing.Problems.push_back({entry.Id, moveError, folder_});
      kept.push_back(std::move(entry));
    }
  }
  listing.Entries = std::move(kept);
  return listing;
}

void TOutbox::Remove(const std::string& id) {
  CheckId(id);
  // The envelope first: a crash between leaves a message without envelope, which is debris.
  for (std::string_view suffix : {kEnvelopeSuffix, kMessageSuffix}) {
    const std::string path = PathOf(id + std::string(suffix));
    // A file already gone is no error, so a removal that stopped half-way can be repeated with the
    // same id.
    if (::unlink(path.c_str()) != 0 && errno != ENOENT)
      throw EOutboxError("Cannot remove file \"" + path + "\". " + SystemText());
  }
  SyncDirectory(folder_);
}

void TOutbox::RecordFailure(const std::string& id, const std::string& errorText, std::int64_t now) {
  CheckId(id);
  // FirstFailure stays as it was read, so further attempts do not put off the age limit in
  // ApplyLimits.
  TOutboxEnvelope envelope = ReadEnvelope(id);
  if (envelope.Attempts < std::numeric_limits<std::int32_t>::max()) ++envelope.Attempts;
  envelope.LastError = errorText;
  envelope.LastAttempt = now;
  WriteEnvelope(id, envelope);
}

void TOutbox::UpdateRecipients(const std::string& id, const std::vector<std::string>& remaining) {
  CheckId(id);
  // The list replaces the old one whole, so it must name everyone still to be served. When nobody
  // is left the mail leaves the queue, since Enqueue does not allow a mail without recipients
  // either.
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
  OutboxStep([&] {
    TAtomicFile file(folder_, kTempPrefix);
    file.Write(std::to_string(time) + "\n");
    // The name has neither the temporary prefix nor a mail suffix, so Scan and NewId pass over
    // this file.
    file.Commit(kKeptTimeName);
  });
}

// Only from a folder that is the program user's own and private (OpenFolder refuses others):
// a time put there by someone else would silence every alert until then.
std::int64_t TOutbox::KeptMessageTime() const {
  // 0 stands for no kept time, whatever the cause: a missing folder or file, one that is refused,
  // or text that does not start with a positive number.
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
  // A missing file and a missing folder both give ENOENT and count as done; unlike
  // KeepMessageTime, this creates no folder.
  if (::unlink(PathOf(kKeptTimeName).c_str()) != 0 && errno != ENOENT)
    throw EOutboxError("Cannot remove file \"" + PathOf(kKeptTimeName) + "\". " + SystemText());
}

}  // namespace tesk
