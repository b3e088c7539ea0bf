/*
 * Holds two encoders with the same escaping rules: EncodeStream for a stream read in chunks, and
 * AppendQuotedPrintableLine for a line held in memory. Both copy CR and LF, write bytes that may
 * not stand bare as "=" and two hex digits, and count columns to place soft breaks. The first
 * gathers pieces and joins them at the end; the second writes straight to its output.
 */
#include "mail/TNetEncoderQuotedPrintable.h"

#include <algorithm>
#include <string>
#include <vector>

namespace tesk {

namespace {

constexpr std::size_t kChunk = 8192;
// Tested after a character is added: from column 71 an escape can still bring the line to 74, and
// the soft break's "=" makes 75, within the 76 that RFC 2045 allows.
constexpr std::size_t kMaxLine = 71;
constexpr char kHex[] = "0123456789ABCDEF";

}  // namespace

std::string TNetEncoderQuotedPrintable::EncodeStream(std::istream& source, std::int64_t count) {
  std::int64_t left = std::min(count, BytesLeft(source));
  std::vector<std::string> finished;
  std::string current;
  std::size_t col = 0;  // characters since the last LF copied from the input or the soft break
  std::string chunk;
  while (left > 0) {
    chunk.resize(static_cast<std::size_t>(std::min<std::int64_t>(left, kChunk)));
    source.read(chunk.data(), static_cast<std::streamsize>(chunk.size()));
    chunk.resize(static_cast<std::size_t>(source.gcount()));
    // A read that yields nothing ends the loop even though `left` still promises bytes.
    if (chunk.empty()) break;
    left -= static_cast<std::int64_t>(chunk.size());
    for (std::size_t i = 0; i < chunk.size(); ++i) {
      const unsigned char c = static_cast<unsigned char>(chunk[i]);
      if (c == '\r' || c == '\n') {
        current += static_cast<char>(c);
        if (c == '\n') col = 0;
        continue;
      }
      const std::size_t before = current.size();
      // The look-ahead crosses into the next chunk: a blank left bare before a line break is
      // removed by every decoder (RFC 2045, 6.7, rule 3).
      int next = std::char_traits<char>::eof();
      if (i + 1 < chunk.size()) {
        next = static_cast<unsigned char>(chunk[i + 1]);
      } else if (left > 0) {
        // peek leaves the byte for the next chunk; once `left` is 0, the following byte lies
        // outside `count` and is not looked at.
        next = source.peek();
      }
      const bool beforeBreak = next == '\r' || next == '\n';
      if ((c == '\t' || c == ' ') ? !beforeBreak : (c >= 0x21 && c <= 0x7E && c != '=')) {
        current += static_cast<char>(c);
      } else {
        current += '=';
        current += kHex[c >> 4];
        current += kHex[c & 15];
      }
      col += current.size() - before;
      if (col > kMaxLine) {
        current += '=';
        finished.push_back(std::move(current));
        current.clear();
        col = 0;
      }
    }
  }
  if (!current.empty()) finished.push_back(std::move(current));
  std::string result;
  for (std::size_t i = 0; i < finished.size(); ++i) {
    // A piece that has another after it ends in a soft break's "=", which this CR LF completes.
    if (i > 0) result += "\r\n";
    result += finished[i];
  }
  return result;
}

void AppendQuotedPrintableLine(std::string_view line, std::string& out) {
  std::size_t col = 0;
  for (std::size_t i = 0; i < line.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(line[i]);
    if (c == '\r' || c == '\n') {
      out += static_cast<char>(c);
      if (c == '\n') col = 0;
      continue;
    }
    // The end of the line counts as a break because CR LF is appended below, so a final space
    // becomes "=20".
    const char next = i + 1 < line.size() ? line[i + 1] : '\r';
    const bool beforeBreak = next == '\r' || next == '\n';
    if ((c == '\t' || c == ' ') ? !beforeBreak : (c >= 0x21 && c <= 0x7E && c != '=')) {
      out += static_cast<char>(c);
      ++col;
    } else {
      const char code[3] = {'=', kHex[c >> 4], kHex[c & 15]};
      out.append(code, 3);
      col += 3;
    }
    if (col > kMaxLine) {
      out += "=\r\n";
      col = 0;
    }
  }
  out += "\r\n";
}

}  // namespace tesk
