#pragma once

// Helpers shared by the fuzz targets: an in-memory connection end and the decoders that
// check what the encoders wrote. The decoders are written from the RFCs, independently of
// the encoders, so that a shared misreading does not cancel out.

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "net/TNetIOHandler.h"

namespace tesk::fuzz {

// Bytes shown with C escapes for control and 8-bit bytes, for a failure message.
inline std::string Escaped(std::string_view bytes) {
  std::string out;
  for (char c : bytes) {
    const unsigned char b = static_cast<unsigned char>(c);
    if (b >= 0x20 && b < 0x7F && c != '\\') {
      out += c;
    } else {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02x", b);
      out += hex;
    }
  }
  return out;
}

// Stops the run with a message; libFuzzer then saves the input as a crash.
[[noreturn]] inline void Fail(const std::string& what) {
  std::fprintf(stderr, "property violated: %s\n", what.c_str());
  std::abort();
}

inline void Check(bool ok, const std::string& what) {
  if (!ok) Fail(what);
}

// A connection end held in memory: received bytes come from `Input`, handed out in pieces of
// the sizes given by `Pieces` (cycled; a piece of 0 means 1), then the peer closes; everything
// sent is kept in `Sent`.
class TMemoryIOHandler : public TNetIOHandler {
 public:
  explicit TMemoryIOHandler(std::string input, std::string pieces = "\x40")
      : Input(std::move(input)), Pieces(std::move(pieces)) {}

  std::string Input;
  std::string Pieces;
  std::string Sent;

  void CloseHandler() override { Open = false; }
  bool Connected() const override { return Open; }
  bool WaitReadable(int) override { return true; }
  long ReceiveBytes(void* buffer, std::size_t length) override {
    if (Position >= Input.size()) return 0;
    std::size_t piece = Pieces.empty() ? length : static_cast<unsigned char>(Pieces[Turn++ % Pieces.size()]);
    piece = std::min({std::max<std::size_t>(piece, 1), length, Input.size() - Position});
    std::copy_n(Input.data() + Position, piece, static_cast<char*>(buffer));
    Position += piece;
    return static_cast<long>(piece);
  }
  long SendBytes(const void* buffer, std::size_t length) override {
    Sent.append(static_cast<const char*>(buffer), length);
    return static_cast<long>(length);
  }

 private:
  bool Open = true;
  std::size_t Position = 0;
  std::size_t Turn = 0;
};

inline int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// RFC 4648, 4. Returns false for text that is not canonical Base64.
inline bool DecodeBase64(std::string_view text, std::string& out) {
  static constexpr std::string_view kTable = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  if (text.size() % 4 != 0) return false;
  for (std::size_t i = 0; i < text.size(); i += 4) {
    unsigned value = 0;
    int fill = 0;
    for (std::size_t k = 0; k < 4; ++k) {
      const char c = text[i + k];
      if (c == '=') {
        if (i + 4 != text.size() || k < 2) return false;
        ++fill;
        value <<= 6;
        continue;
      }
      if (fill > 0) return false;
      const auto at = kTable.find(c);
      if (at == std::string_view::npos) return false;
      value = (value << 6) | static_cast<unsigned>(at);
    }
    out += static_cast<char>((value >> 16) & 0xFF);
    if (fill < 2) out += static_cast<char>((value >> 8) & 0xFF);
    if (fill < 1) out += static_cast<char>(value & 0xFF);
  }
  return true;
}

// RFC 2045, 6.7: "=XX" escapes, "=" before CR LF a soft line break, and the blanks at the end
// of an encoded line dropped (rule 3: a decoder must remove them, so an encoder must escape
// them). Blanks at the very end of the text are kept and a final "=" is a soft break there
// too: the writer always ends its input with CR LF. Returns false for an "=" that starts
// neither.
inline bool DecodeQuotedPrintable(std::string_view text, std::string& out) {
  std::string line;
  auto endLine = [&](bool hard) {
    if (hard) {
      while (!line.empty() && (line.back() == ' ' || line.back() == '\t')) line.pop_back();
    }
    std::string decoded;
    for (std::size_t i = 0; i < line.size(); ++i) {
      if (line[i] != '=') {
        decoded += line[i];
        continue;
      }
      if (i + 2 >= line.size()) return false;
      const int hi = HexValue(line[i + 1]);
      const int lo = HexValue(line[i + 2]);
      if (hi < 0 || lo < 0) return false;
      decoded += static_cast<char>(hi * 16 + lo);
      i += 2;
    }
    out += decoded;
    line.clear();
    return true;
  };
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
      const bool soft = !line.empty() && line.back() == '=';
      if (soft) line.pop_back();
      if (!endLine(!soft)) return false;
      if (!soft) out += "\r\n";
      ++i;
      continue;
    }
    line += text[i];
  }
  if (!line.empty() && line.back() == '=') line.pop_back();
  return endLine(false);
}

// The decoded text of one RFC 2047 encoded word "=?charset?e?text?=", or false when `word`
// is not one.
inline bool DecodeEncodedWord(std::string_view word, std::string& out) {
  if (word.size() < 8 || !word.starts_with("=?") || !word.ends_with("?=")) return false;
  const std::string_view inner = word.substr(2, word.size() - 4);
  const auto q1 = inner.find('?');
  if (q1 == std::string_view::npos || q1 == 0 || q1 + 2 >= inner.size() || inner[q1 + 2] != '?') return false;
  const char encoding = inner[q1 + 1];
  const std::string_view payload = inner.substr(q1 + 3);
  if (payload.find('?') != std::string_view::npos || payload.find(' ') != std::string_view::npos) return false;
  if (encoding == 'B' || encoding == 'b') return DecodeBase64(payload, out);
  if (encoding != 'Q' && encoding != 'q') return false;
  for (std::size_t i = 0; i < payload.size(); ++i) {
    if (payload[i] == '_') {
      out += ' ';
    } else if (payload[i] == '=') {
      if (i + 2 >= payload.size()) return false;
      const int hi = HexValue(payload[i + 1]);
      const int lo = HexValue(payload[i + 2]);
      if (hi < 0 || lo < 0) return false;
      out += static_cast<char>(hi * 16 + lo);
      i += 2;
    } else {
      out += payload[i];
    }
  }
  return true;
}

}  // namespace tesk::fuzz
