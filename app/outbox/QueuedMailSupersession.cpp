#include "app/outbox/QueuedMailSupersession.h"

#include <algorithm>
#include <charconv>
#include <exception>

#include "app/log/TLogPosition.h"

namespace tesk {
namespace {

// Takes the number off the front of `text` and leaves what follows it; on failure `text` is
// unchanged. A leading blank or '+' is a failure, so the fields must be parted by exactly one
// blank.
bool ReadNumber(std::string_view& text, std::int64_t& value) {
  const char* end = text.data() + text.size();
  const auto [ptr, ec] = std::from_chars(text.data(), end, value);
  if (ec != std::errc() || ptr == text.data()) return false;
  text.remove_prefix(static_cast<std::size_t>(ptr - text.data()));
  return true;
}

bool IsDispatchKind(std::string_view kind) {
  return kind == kAlertEnvelopeKind || kind == kSmsEnvelopeKind || kind == kPushEnvelopeKind;
}

// Addresses are compared byte for byte and their order does not matter. An empty `older` counts as
// covered.
bool CoversRecipients(const std::vector<std::string>& newer, const std::vector<std::string>& older) {
  return std::all_of(older.begin(), older.end(),
                     [&](const std::string& r) { return std::find(newer.begin(), newer.end(), r) != newer.end(); });
}

}  // namespace

std::string LogIdentityText(const TLogIdentity& log) {
  std::string text = std::to_string(log.Device) + ' ' + std::to_string(log.Inode) + ' ' + std::to_string(log.Size);
  if (log.Head) text += ' ' + std::to_string(*log.Head);
  return text;
}

std::optional<TLogIdentity> ParseLogIdentity(std::string_view text) {
  TLogIdentity log;
  if (!ReadNumber(text, log.Device) || !text.starts_with(' ')) return std::nullopt;
  text.remove_prefix(1);
  if (!ReadNumber(text, log.Inode) || !text.starts_with(' ')) return std::nullopt;
  text.remove_prefix(1);
  if (!ReadNumber(text, log.Size) || log.Size < 0) return std::nullopt;
  // Three numbers alone are valid and leave Head unset, but Supersedes then refuses the identity
  // as the older one.
  if (text.empty()) return log;
  std::int64_t head = 0;
  if (!text.starts_with(' ')) return std::nullopt;
  text.remove_prefix(1);
  // The checksum must end the text: a trailing blank or a fifth field makes the whole identity
  // unusable.
  if (!ReadNumber(text, head) || !text.empty()) return std::nullopt;
  log.Head = head;
  return log;
}

bool TRunLog::BeginsWith(const TLogIdentity& log) const {
  if (!log_ || !log.Head || log.Device != log_->Device || log.Inode != log_->Inode || log.Size > log_->Size)
    return false;
  const std::int64_t covered = std::min(log.Size, kLogHeadBytes);
  if (covered == std::min(log_->Size, kLogHeadBytes)) return log_->Head == log.Head;
  const auto [at, added] = heads_.try_emplace(covered);
  if (added) at->second = HeadOf(covered);
  return at->second == log.Head;
}

// The first bytes of the held file, read through it, summed as HeadChecksum sums them: the sum
// compared is the one the envelopes were written with.
std::optional<std::int64_t> TRunLog::HeadOf(std::int64_t bytes) const {
  if (!file_ || bytes < 0 || static_cast<std::uint64_t>(bytes) > file_->Size()) return std::nullopt;
  std::string head(static_cast<std::size_t>(bytes), '\0');
  try {
    for (std::size_t done = 0; done < head.size();) {
      const std::size_t got = file_->ReadAt(done, head.data() + done, head.size() - done);
      if (got == 0) return std::nullopt;  // cut shorter since it was read: nothing is known to be held
      done += got;
    }
  } catch (const std::exception&) {
    return std::nullopt;
  }
  return ChecksumOfBytes(head);
}

bool Supersedes(const TOutboxEnvelope& newer, const TOutboxEnvelope& older, const TRunLog* runLog) {
  if (newer.Kind != older.Kind || !IsDispatchKind(older.Kind)) return false;
  const std::optional<TLogIdentity> newerLog = ParseLogIdentity(newer.Log);
  const std::optional<TLogIdentity> olderLog = ParseLogIdentity(older.Log);
  if (!newerLog || !olderLog || newerLog->Device != olderLog->Device || newerLog->Inode != olderLog->Inode ||
      newerLog->Size < olderLog->Size || !olderLog->Head || !newerLog->Head)
    return false;
  // A log truncated in place keeps its device and inode, and may grow past the older size
  // before the newer alert: only its first bytes tell it from one that grew. Sums over the same
  // bytes tell it by themselves; one over fewer (a log that was still under kLogHeadBytes) only
  // beside the log this run holds, when that begins with what each of the two covered: then
  // the newer one's log began with every byte the older one saw.
  const bool sameBytes = std::min(newerLog->Size, kLogHeadBytes) == std::min(olderLog->Size, kLogHeadBytes);
  if (sameBytes ? newerLog->Head != olderLog->Head
                : runLog == nullptr || !runLog->BeginsWith(*olderLog) || !runLog->BeginsWith(*newerLog))
    return false;
  if (older.Kind == kPushEnvelopeKind && older.Priority == kUrgentPush && newer.Priority != kUrgentPush) return false;
  return CoversRecipients(newer.Recipients, older.Recipients);
}

// Newest first, so that each older one is named to the head of the newer one it goes with.
std::vector<std::size_t> SupersedingEntries(const std::vector<TOutboxEntry>& entries, const TRunLog* runLog) {
  std::vector<std::size_t> by(entries.size(), kNotSuperseded);
  for (std::size_t older = entries.size(); older-- > 0;) {
    for (std::size_t newer = entries.size(); newer-- > older + 1;) {
      if (!Supersedes(entries[newer].Envelope, entries[older].Envelope, runLog)) continue;
      by[older] = by[newer] == kNotSuperseded ? newer : by[newer];
      break;
    }
  }
  return by;
}

// Looks at kind and recipients only: a later alert from a different log also makes this one not
// the newest. `index` must be a valid position in `entries`.
bool IsNewestAlert(const std::vector<TOutboxEntry>& entries, std::size_t index) {
  const TOutboxEnvelope& alert = entries[index].Envelope;
  if (alert.Kind != kAlertEnvelopeKind) return false;
  for (std::size_t later = index + 1; later < entries.size(); ++later) {
    const TOutboxEnvelope& other = entries[later].Envelope;
    if (other.Kind == kAlertEnvelopeKind && CoversRecipients(other.Recipients, alert.Recipients)) return false;
  }
  return true;
}

std::vector<bool> WaitingForOwn(const std::vector<TOutboxEntry>& entries, const std::vector<TOutboxEnvelope>& own,
                                const TRunLog* runLog) {
  const std::vector<std::size_t> supersededBy = SupersedingEntries(entries, runLog);
  std::vector<bool> waiting(entries.size(), false);
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const TOutboxEnvelope& head = entries[supersededBy[i] == kNotSuperseded ? i : supersededBy[i]].Envelope;
    waiting[i] =
        std::any_of(own.begin(), own.end(), [&](const TOutboxEnvelope& o) { return Supersedes(o, head, runLog); });
  }
  return waiting;
}

}  // namespace tesk
