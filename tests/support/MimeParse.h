#pragma once

#include <map>
#include <string>
#include <vector>

namespace tesk::test {

struct ParsedAttachment {
  std::string filename;
  std::string contentType;  // lower-case "type/subtype", without parameters
  std::string bytes;        // decoded
};

// A message as a real MIME parser sees it (Python's email package, policy=default), to check
// what our composer writes against an independent reader.
struct ParsedMail {
  std::map<std::string, std::string> headers;  // first occurrence; name lower-cased;
                                               // value unfolded and decoded (RFC 2047)
  // The same fields as written, only unfolded (RFC 5322, 2.2.3). The parser prints some values
  // again in a form of its own (a Date always with a two-digit day), so a check that a field
  // arrived as the program wrote it compares these.
  std::map<std::string, std::string> rawHeaders;
  std::string from, to, subject;  // decoded
  std::string bodyText;           // the text/plain body, transfer encoding and charset undone, as UTF-8
  std::vector<ParsedAttachment> attachments;
  // The parser's defect class names, e.g. "MultipartInvariantViolationDefect".
  std::vector<std::string> defects;
};

// Runs tests/support/mime_parse.py with /usr/bin/python3 (bounded); throws std::runtime_error
// with the script's error output when it fails.
ParsedMail ParseMime(const std::string& rawMessage);

}  // namespace tesk::test
