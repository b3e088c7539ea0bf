#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tesk::test {

// One line of the helper scripts' output: "TAG key=<base64> key=<base64> ...". Base64 keeps any
// byte (CR, LF, NUL, 8-bit) intact across the pipe; values here are already decoded.
struct RecordLine {
  std::string tag;
  std::vector<std::pair<std::string, std::string>> fields;

  std::string Get(std::string_view key) const;               // first value, "" when missing
  std::vector<std::string> All(std::string_view key) const;  // every value, in order
};

// Throws std::runtime_error on a malformed line or invalid base64.
RecordLine ParseRecordLine(std::string_view line);

}  // namespace tesk::test
