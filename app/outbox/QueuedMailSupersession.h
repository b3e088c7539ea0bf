#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/outbox/OutboxEnvelope.h"
#include "app/outbox/TOutbox.h"
#include "platform/THeldFile.h"

namespace tesk {

// The log a queued alert came from: the open file's device and inode, its size when it was
// read, and the checksum of its first bytes (see HeadChecksum), which tells a log that only grew
// from one truncated in place and written anew past its old size ("Log" in the envelope).
struct TLogIdentity {
  std::int64_t Device = 0;
  std::int64_t Inode = 0;
  std::int64_t Size = 0;
  std::optional<std::int64_t> Head;  // none: written by an older version, or not readable

  bool operator==(const TLogIdentity&) const = default;
};

// "2049 1835012 40960 -6129484611666145821"; without Head, its first three numbers.
std::string LogIdentityText(const TLogIdentity& log);
// Empty when the text is not one that LogIdentityText writes.
std::optional<TLogIdentity> ParseLogIdentity(std::string_view text);

// The log this run read, held open: what tells whether an alert queued from it while it was
// smaller than kLogHeadBytes saw bytes that it still begins with. Two envelopes' sums of a log
// that grew under kLogHeadBytes cover different bytes and cannot be compared with each other;
// each can be compared with this file's first bytes, as many as it covered.
class TRunLog {
 public:
  // `log`: the file as the reading found it; `file`: the bytes it read (null: none).
  TRunLog(std::optional<TLogIdentity> log, std::shared_ptr<const THeldFile> file)
      : log_(std::move(log)), file_(std::move(file)) {}

  // Whether this file, as read, begins with all that `log` (an envelope's) covered: the same
  // device and inode, no shorter, and the same checksum of its first min(size, kLogHeadBytes)
  // bytes. False when they cannot be read.
  bool BeginsWith(const TLogIdentity& log) const;

 private:
  // The checksum of the file's first `bytes`, as HeadChecksum takes it; none when unreadable.
  std::optional<std::int64_t> HeadOf(std::int64_t bytes) const;

  std::optional<TLogIdentity> log_;
  std::shared_ptr<const THeldFile> file_;
  // The sums taken so far, by the bytes they cover: a burst holds many alerts of one size.
  mutable std::map<std::int64_t, std::optional<std::int64_t>> heads_;
};

// Whether `newer`, queued after `older`, tells every recipient still waiting for `older` all
// that `older` would: the same kind of message of the dispatch (an alert's body is the whole
// message list; an SMS mail or a push the newest matched message), from the same log, no
// shorter (a log replaced, or truncated, since holds no longer the older one's records), to
// each of `older`'s waiting recipients; an urgent push only by an urgent one. Never one
// queued by an older version, which kept no kind, no log or not its first bytes' checksum.
// The log's first bytes must be those `older` saw: when both sums cover kLogHeadBytes, or the
// same size, they are compared; `older` from a log still smaller than that is known to be held
// only when `runLog` begins with all that each of the two covered (without it, never).
bool Supersedes(const TOutboxEnvelope& newer, const TOutboxEnvelope& older, const TRunLog* runLog = nullptr);

inline constexpr std::size_t kNotSuperseded = static_cast<std::size_t>(-1);

// For each of `entries` (oldest first): the index of the newest entry that supersedes it, or
// kNotSuperseded. Superseding passes on (a newer one that supersedes the superseding one
// supersedes the older too, even where `runLog` no longer shows it), so the index named is
// never itself superseded.
std::vector<std::size_t> SupersedingEntries(const std::vector<TOutboxEntry>& entries, const TRunLog* runLog = nullptr);

// Whether the alert at `index` is the newest one waiting for its recipients: no later alert
// goes to all of them, whatever log it came from.
bool IsNewestAlert(const std::vector<TOutboxEntry>& entries, std::size_t index);

// The entries (oldest first) that wait for the run's own alert, SMS mails and pushes (`own`,
// each as its envelope would be: kind, recipients, log and priority) rather than go before
// them: those whose newest superseding entry (see SupersedingEntries), or they themselves when
// none, one of `own` supersedes. The run's own is newer than all that waits.
std::vector<bool> WaitingForOwn(const std::vector<TOutboxEntry>& entries, const std::vector<TOutboxEnvelope>& own,
                                const TRunLog* runLog = nullptr);

}  // namespace tesk
