// Header-word encoding with folding: any text as a subject (or a display name, with the
// RFC 822 specials), encoded, set into a header list (which folds it at 78 columns), then
// unfolded (RFC 5322, 2.2.3) and decoded (RFC 2047, 6.2) gives the text back. Runs of blanks
// count as one blank, and blanks after a comma as none: the fold drops the blanks at a break
// and starts the piece after a comma with a blank.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/FuzzSupport.h"
#include "mail/HeaderCoding.h"
#include "mail/TNetHeaderList.h"

using namespace tesk;
using tesk::fuzz::Check;
using tesk::fuzz::DecodeEncodedWord;

namespace {

std::string Blanks(std::string_view text) {
  std::string out;
  for (char c : text) {
    const bool blank = c == ' ' || c == '\t';
    if (blank && (out.empty() || out.back() == ' ' || out.back() == ',')) continue;
    out += blank ? ' ' : c;
  }
  if (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

// Splits an unfolded value at blanks and decodes every encoded word; blanks between two
// encoded words are dropped (RFC 2047, 6.2).
std::string DecodeValue(std::string_view value) {
  std::string out;
  bool lastEncoded = false;
  std::string pendingBlanks;
  std::size_t i = 0;
  while (i < value.size()) {
    if (value[i] == ' ' || value[i] == '\t') {
      pendingBlanks += value[i++];
      continue;
    }
    std::size_t end = i;
    while (end < value.size() && value[end] != ' ' && value[end] != '\t') ++end;
    const std::string_view token = value.substr(i, end - i);
    std::string decoded;
    const bool encoded = DecodeEncodedWord(token, decoded);
    if (!(encoded && lastEncoded)) out += pendingBlanks;
    out += encoded ? decoded : std::string(token);
    pendingBlanks.clear();
    lastEncoded = encoded;
    i = end;
  }
  return out + pendingBlanks;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider provider(data, size);
  const char encoding = provider.ConsumeBool() ? 'Q' : 'B';
  const bool utf8 = provider.ConsumeBool();
  const std::string_view specials = provider.ConsumeBool() ? kDisplayNameSpecials : std::string_view();
  const std::string text = provider.ConsumeRemainingBytesAsString();

  const std::string encoded =
      EncodeHeaderWords(text, specials, encoding, TTransfer::bit8, utf8 ? "UTF-8" : "ISO-8859-1");
  TNetHeaderList header;
  header.SetHeader("Subject", encoded.empty() ? std::string("x") : encoded);
  if (encoded.empty()) return 0;

  std::string logical;
  for (std::size_t i = 0; i < header.Lines.size(); ++i) {
    const std::string& line = header.Lines[i];
    Check(line.find_first_of("\r\n") == std::string::npos, "a CR or LF inside a header line");
    Check(i == 0 || line.starts_with(" ") || line.starts_with("\t"), "continuation without a blank: " + line);
    logical += line;  // unfolding removes the CR LF in front of the blank
  }
  Check(logical.starts_with("Subject:"), "header name lost: " + tesk::fuzz::Escaped(logical));
  const std::string value = logical.substr(8);
  // Plain words are left as they are, "=?" included; a text holding "=?" may therefore read
  // as an encoded word of its own (RFC 2047, 6.1), and only the line structure is checked.
  if (text.find("=?") != std::string::npos) return 0;
  for (std::size_t i = 0; i < value.size();) {
    const auto end = value.find_first_of(" \t", i);
    const std::string_view token(value.data() + i, (end == std::string::npos ? value.size() : end) - i);
    if (token.starts_with("=?")) {
      std::string ignored;
      Check(token.size() <= 75, "encoded word longer than 75: " + std::string(token));
      Check(DecodeEncodedWord(token, ignored), "broken encoded word: " + std::string(token));
    }
    if (end == std::string::npos) break;
    i = end + 1;
  }
  const std::string decoded = DecodeValue(value);
  Check(Blanks(decoded) == Blanks(text), "value changed: [" + tesk::fuzz::Escaped(decoded) + "] from [" +
                                             tesk::fuzz::Escaped(text) + "] via " + tesk::fuzz::Escaped(logical));
  return 0;
}
