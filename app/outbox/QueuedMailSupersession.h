#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/outbox/OutboxEnvelope.h"
#include "app/outbox/TOutbox.h"

namespace tesk {

// The log a queued alert came from: the open file's device and inode, and its size when it
// was read ("Log" in the envelope).
struct TLogIdentity {
  std::int64_t Device = 0;
  std::int64_t Inode = 0;
  std::int64_t Size = 0;

  bool operator==(const TLogIdentity&) const = default;
};

// "2049 1835012 40960"
std::string LogIdentityText(const TLogIdentity& log);
// Empty when the text is not one that LogIdentityText writes.
std::optional<TLogIdentity> ParseLogIdentity(std::string_view text);

// Whether `newer`, queued after `older`, tells every recipient still waiting for `older` all
// that `older` would: the same kind of message of the dispatch (an alert's body is the whole
// message list; an SMS mail or a push the newest matched message), from the same log, no
// shorter (a log replaced, or truncated, since holds no longer the older one's records), to
// each of `older`'s waiting recipients; an urgent push only by an urgent one. Never one
// queued by an older version, which kept neither kind nor log.
bool Supersedes(const TOutboxEnvelope& newer, const TOutboxEnvelope& older);

inline constexpr std::size_t kNotSuperseded = static_cast<std::size_t>(-1);

// For each of `entries` (oldest first): the index of the newest entry that supersedes it, or
// kNotSuperseded. Superseding passes on (a newer one that supersedes the superseding one
// supersedes the older too), so the index named is never itself superseded.
std::vector<std::size_t> SupersedingEntries(const std::vector<TOutboxEntry>& entries);

// Whether the alert at `index` is the newest one waiting for its recipients: no later alert
// goes to all of them, whatever log it came from.
bool IsNewestAlert(const std::vector<TOutboxEntry>& entries, std::size_t index);

}  // namespace tesk
