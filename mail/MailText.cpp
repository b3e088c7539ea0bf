/*
 * Searches, trims and compares mail text byte by byte. The two search functions add 1 to the index
 * found and turn "not found" into 0, so a caller must subtract 1 before indexing. The stripping
 * and trimming functions return new strings and leave their input alone.
 */
#include "mail/MailText.h"

#include "platform/AsciiCase.h"

namespace tesk {

namespace {

// Without the cast, bytes from 0x80 up would be negative where char is signed, and trimming would
// eat UTF-8 characters.
bool IsBlank(char c) { return static_cast<unsigned char>(c) <= 32; }

}  // namespace

std::size_t FirstOfChars(std::string_view set, std::string_view s) {
  const std::size_t i = s.find_first_of(set);
  return i == std::string_view::npos ? 0 : i + 1;
}

std::size_t FirstOutsideChars(std::string_view set, std::string_view s) {
  const std::size_t i = s.find_first_not_of(set);
  return i == std::string_view::npos ? 0 : i + 1;
}

std::string StripChars(std::string_view set, std::string_view s) {
  const std::size_t first = s.find_first_not_of(set);
  // Covers an empty `s` as well, so `last` below is always a real position.
  if (first == std::string_view::npos) return {};
  const std::size_t last = s.find_last_not_of(set);
  return std::string(s.substr(first, last - first + 1));
}

std::string TrimLeft(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size() && IsBlank(s[i])) ++i;
  return std::string(s.substr(i));
}

std::string TrimRight(std::string_view s) {
  std::size_t n = s.size();
  while (n > 0 && IsBlank(s[n - 1])) --n;
  return std::string(s.substr(0, n));
}

std::string Trim(std::string_view s) { return TrimLeft(TrimRight(s)); }

std::string UpperCase(std::string_view s) { return UpperAscii(s); }

bool SameText(std::string_view a, std::string_view b) { return EqualsIgnoringAsciiCase(a, b); }

}  // namespace tesk
