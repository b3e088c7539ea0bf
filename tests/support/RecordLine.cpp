/*
 * Parses the one-line records that the helper scripts print, decoding each value as it goes.
 * ParseRecordLine() splits at single spaces, then at the first equals sign of each field.
 * Malformed input throws rather than giving a partial record; Get() and All() then search the
 * fields in the order they came.
 */
#include "tests/support/RecordLine.h"

#include <stdexcept>

namespace tesk::test {

namespace {

int Base64Value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

// Strict RFC 4648 base64 with padding, as Python's base64.b64encode writes it.
std::string DecodeBase64(std::string_view text) {
  if (text.size() % 4 != 0) throw std::runtime_error("base64 length is not a multiple of 4");
  std::string out;
  out.reserve(text.size() / 4 * 3);
  for (std::size_t i = 0; i < text.size(); i += 4) {
    bool last = i + 4 == text.size();
    // Only the last group may be padded: "TQ==" gives 2, "TWE=" gives 1. An equals sign anywhere
    // else reaches Base64Value(), which returns -1 for it, and so throws.
    int padding = !last || text[i + 3] != '=' ? 0 : text[i + 2] == '=' ? 2 : 1;
    unsigned bits = 0;
    for (std::size_t j = 0; j < 4; ++j) {
      int value = j >= 4 - static_cast<std::size_t>(padding) ? 0 : Base64Value(text[i + j]);
      if (value < 0) throw std::runtime_error("invalid base64 character");
      bits = bits << 6 | static_cast<unsigned>(value);
    }
    // Four 6-bit values make 24 bits, or three bytes, less one for each padding character. "TWE="
    // is 19, 22, 4 and 0, together 0x4d6100, and yields 0x4d and 0x61, "Ma".
    out += static_cast<char>(bits >> 16 & 0xff);
    if (padding < 2) out += static_cast<char>(bits >> 8 & 0xff);
    if (padding < 1) out += static_cast<char>(bits & 0xff);
  }
  return out;
}

}  // namespace

std::string RecordLine::Get(std::string_view key) const {
  for (const auto& [name, value] : fields) {
    if (name == key) return value;
  }
  // A missing key looks the same as one with an empty value; callers that must tell them apart can
  // use All().
  return {};
}

std::vector<std::string> RecordLine::All(std::string_view key) const {
  std::vector<std::string> values;
  for (const auto& [name, value] : fields) {
    if (name == key) values.push_back(value);
  }
  return values;
}

RecordLine ParseRecordLine(std::string_view line) {
  RecordLine record;
  std::size_t end = line.find(' ');
  record.tag = std::string(line.substr(0, end));
  if (record.tag.empty()) throw std::runtime_error("record line without a tag");
  while (end != std::string_view::npos) {
    line.remove_prefix(end + 1);
    end = line.find(' ');
    std::string_view field = line.substr(0, end);
    // Base64 padding uses the same sign, so the first one has to be the separator: "a=TQ==" is key
    // "a" with value "TQ==".
    std::size_t equals = field.find('=');
    // Two spaces in a row, or one at the end of the line, make an empty field and are refused here
    // too.
    if (equals == std::string_view::npos || equals == 0) {
      throw std::runtime_error("record field without a key: " + std::string(field));
    }
    record.fields.emplace_back(std::string(field.substr(0, equals)), DecodeBase64(field.substr(equals + 1)));
  }
  return record;
}

}  // namespace tesk::test
