/*
 * Matches a descriptor's device and inode against a "device:inode" text, and separately maps a
 * status kind to a prefix; neither keeps state.
 */
#include "app/run/JournalPriority.h"

#include <sys/stat.h>

#include <charconv>
#include <cstdint>

namespace tesk {
namespace {

// `text` is one decimal number and nothing else.
bool ParseNumber(std::string_view text, std::uintmax_t& value) {
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // "12x" yields 12 but stops at the x, so the end check refuses it; a sign, leading blank or
  // overflow fails too.
  return error == std::errc() && end == text.data() + text.size() && !text.empty();
}

}  // namespace

bool IsJournalStream(int fd, const char* journalStream) {
  if (journalStream == nullptr) return false;
  const std::string_view text(journalStream);
  const std::size_t colon = text.find(':');
  std::uintmax_t device = 0;
  std::uintmax_t inode = 0;
  if (colon == std::string_view::npos || !ParseNumber(text.substr(0, colon), device) ||
      !ParseNumber(text.substr(colon + 1), inode))
    return false;
  struct stat st {};
  // A descriptor that fstat cannot query, such as a closed one, counts as no match.
  return ::fstat(fd, &st) == 0 && static_cast<std::uintmax_t>(st.st_dev) == device &&
         static_cast<std::uintmax_t>(st.st_ino) == inode;
}

std::string_view JournalPriorityPrefix(TStatusKind kind) {
  switch (kind) {
    case TStatusKind::Error:
    case TStatusKind::MailWaits:
    case TStatusKind::SettingsError:
      return "<3>";
    case TStatusKind::Warning:
      return "<4>";
    case TStatusKind::Information:
      break;
  }
  // Information breaks out to here, as would a value without a case.
  return "<6>";
}

}  // namespace tesk
