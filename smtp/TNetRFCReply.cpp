/*
 * Turns the raw lines of one server reply into a code and one text per line, clearing the previous
 * reply first so that nothing of it survives.
 */
#include "smtp/TNetRFCReply.h"

#include <string_view>

#include "platform/IntegerText.h"

namespace tesk {
namespace {

// Without the cast, bytes from 0x80 up would count as blank where char is signed.
bool IsBlank(char c) { return static_cast<unsigned char>(c) <= 0x20; }

std::string_view Trim(std::string_view s) {
  while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
  return s;
}

}  // namespace

void TNetRFCReply::SetNumericCode(int code) {
  numericCode_ = code;
  if (code > 0) textCode_ = std::to_string(code);
}

void TNetRFCReply::SetTextCode(const std::string& code) {
  textCode_ = code;
  if (!code.empty()) {
    // Only plain decimal counts as a code: a prefix such as "$" or "x" would turn a
    // garbled first line into a number.
    bool digits = true;
    for (char c : code) digits = digits && c >= '0' && c <= '9';
    const auto parsed = ParseInt32(code);
    // "25x" or a number too large for 32 bits gives 0, while textCode_ keeps the text.
    numericCode_ = digits && parsed.ok ? static_cast<int>(parsed.value) : 0;
  }
}

void TNetRFCReply::Clear() {
  numericCode_ = 0;
  textCode_.clear();
  text_.clear();
}

void TNetRFCReply::ParseReplyLines(const std::vector<std::string>& lines) {
  Clear();
  if (lines.empty()) return;
  std::string code(Trim(std::string_view(lines.front()).substr(0, 4)));
  // "250-SIZE" yields "250-", cut here to "250"; for "250 OK" Trim already dropped the space.
  if (code.size() == 4 && code[3] == '-') code.resize(3);
  SetTextCode(code);
  text_.reserve(lines.size());
  for (const auto& line : lines) text_.push_back(line.size() > 4 ? line.substr(4) : std::string());
}

}  // namespace tesk
