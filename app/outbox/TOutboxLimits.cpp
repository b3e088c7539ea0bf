// The limits of an outbox: the age of its mails, and the bound on its files and those of
// "failed" together.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <map>

#include "app/outbox/OutboxFolderFiles.h"
#include "app/outbox/TOutbox.h"
#include "platform/TAtomicFile.h"

namespace tesk {

using namespace outbox_files;

TOutboxListing TOutbox::ApplyLimits(std::int64_t now, const std::function<bool(const TOutboxEntry&)>& mayGiveUp) {
  TOutboxListing listing = List(now);
  const auto mayMove = [&mayGiveUp](const TOutboxEntry& entry) { return !mayGiveUp || mayGiveUp(entry); };
  // A mail that cannot be moved stays queued, and is reported.
  const auto moveToFailed = [&](TOutboxEntry& entry) {
    const std::string moveError = MoveToFailed(entry.Id);
    if (!moveError.empty()) {
      listing.Problems.push_back({entry.Id, moveError, folder_});
      return false;
    }
    listing.GaveUp.push_back(entry);
    return true;
  };
  const std::int64_t oldest = now - static_cast<std::int64_t>(limits_.MaxAgeDays) * kSecondsPerDay;
  std::vector<TOutboxEntry> kept;
  for (TOutboxEntry& entry : listing.Entries) {
    const bool tooOld = limits_.MaxAgeDays > 0 && entry.Envelope.FirstFailure < oldest;
    if (!tooOld || !mayMove(entry) || !moveToFailed(entry)) kept.push_back(std::move(entry));
  }
  listing.Entries = std::move(kept);
  if (limits_.MaxMB <= 0) return listing;

  // What is in "failed" was given up already: it goes before any mail that still waits. A
  // file that cannot be removed, or moved, counts as gone: the others are not given up for it.
  const std::uint64_t maxBytes = static_cast<std::uint64_t>(limits_.MaxMB) * kBytesPerMB;
  std::uint64_t total = 0;
  for (const TOutboxEntry& entry : listing.Entries) total += QueuedSize(entry);
  std::vector<TOutboxEntry> failed = FailedEntries();
  for (const TOutboxEntry& entry : failed) total += entry.MessageSize;
  std::size_t nextFailed = 0;
  std::size_t nextQueued = 0;
  std::vector<bool> moved(listing.Entries.size(), false);
  while (total > maxBytes) {
    if (nextFailed < failed.size()) {
      TOutboxEntry& gone = failed[nextFailed++];
      total -= std::min(total, gone.MessageSize);
      // Read only now: "failed" may hold many.
      if (gone.Envelope.Recipients.empty()) {
        try {
          gone.Envelope = ParseEnvelope(ReadSmallFile(PathOf("failed/" + gone.Id + std::string(kEnvelopeSuffix))));
        } catch (const EOutboxError&) {
          // named by its id alone
        }
      }
      if (const std::string error = DeleteFailed(gone.Id); !error.empty()) {
        listing.Problems.push_back({gone.Id, error, FailedFolder()});
      } else {
        listing.Deleted.push_back(std::move(gone));
      }
      continue;
    }
    while (nextQueued < listing.Entries.size() && !mayMove(listing.Entries[nextQueued])) ++nextQueued;
    if (nextQueued == listing.Entries.size()) break;
    TOutboxEntry& entry = listing.Entries[nextQueued];
    const std::uint64_t size = QueuedSize(entry);
    if (moveToFailed(entry)) {
      moved[nextQueued] = true;
      failed.push_back(entry);
      failed.back().MessageSize = size;
    } else {
      total -= std::min(total, size);
    }
    ++nextQueued;
  }
  kept.clear();
  for (std::size_t i = 0; i < listing.Entries.size(); ++i)
    if (!moved[i]) kept.push_back(std::move(listing.Entries[i]));
  listing.Entries = std::move(kept);
  return listing;
}

std::uint64_t TOutbox::QueuedSize(const TOutboxEntry& entry) const {
  struct stat st {};
  const bool envelope = RegularFile(PathOf(entry.Id + std::string(kEnvelopeSuffix)), st);
  return entry.MessageSize + (envelope ? static_cast<std::uint64_t>(st.st_size) : 0);
}

std::vector<TOutboxEntry> TOutbox::FailedEntries() const {
  std::vector<TOutboxEntry> entries;
  const std::string failed = PathOf("failed");
  struct stat st {};
  if (::lstat(failed.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return entries;
  std::map<std::string, std::uint64_t> sizes;  // id -> bytes of its files; sorted oldest first
  for (const std::string& name : FolderNames(failed, FailedFolder())) {
    std::string_view id = IdOf(name, kMessageSuffix);
    if (id.empty()) id = IdOf(name, kEnvelopeSuffix);
    if (id.empty() || !RegularFile(failed + "/" + name, st)) continue;
    sizes[std::string(id)] += static_cast<std::uint64_t>(st.st_size);
  }
  for (const auto& [id, size] : sizes)
    entries.push_back({id, {}, FailedFolder() + "/" + id + std::string(kMessageSuffix), size});
  return entries;
}

std::string TOutbox::DeleteFailed(const std::string& id) const {
  for (std::string_view suffix : {kEnvelopeSuffix, kMessageSuffix}) {
    const std::string name = "failed/" + id + std::string(suffix);
    if (::unlink(PathOf(name).c_str()) != 0 && errno != ENOENT)
      return "Cannot remove file \"" + ShownPath(name) + "\". " + SystemText();
  }
  SyncDirectory(PathOf("failed"));
  return {};
}

}  // namespace tesk
