#include "mail/HeaderCoding.h"

#include <langinfo.h>

#include <clocale>

#include "mail/MailText.h"
#include "mail/TNetEncoder3to4.h"

namespace tesk {

namespace {

constexpr std::size_t kMaxEncodedWord = 75;  // RFC 2047, 2
constexpr char kHex[] = "0123456789ABCDEF";

// CR and LF are no word separators but control bytes to encode: left as they are, they would
// end the header line and start another (a "Bcc:" smuggled in through a subject), or reach the
// server as a bare CR or LF (RFC 5322, 2.2: a header line ends only with CR LF).
bool IsWhite(char c) { return c == '\t' || c == ' '; }

// DEL (127) counts as a control byte, along with 0 to 31.
bool IsControlOr8Bit(char c) {
  const unsigned char b = static_cast<unsigned char>(c);
  return b < 32 || b >= 127;
}

bool IsUtf8Name(std::string_view charSet) { return SameText(charSet, "UTF-8") || SameText(charSet, "UTF8"); }

// Length of the UTF-8 character at s[i] (1 for a byte that does not start a valid sequence),
// not reaching beyond `end`.
std::size_t Utf8CharLength(std::string_view s, std::size_t i, std::size_t end) {
  // The lead byte sets the wanted length, and the loop stops at the first byte that does not
  // continue the character. A cut-off sequence thus gives a shorter count, never 0, so callers
  // always advance: E3 81 at the end gives 2.
  const unsigned char lead = static_cast<unsigned char>(s[i]);
  const std::size_t want = lead >= 0xF0 && lead < 0xF8 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
  std::size_t n = 1;
  while (n < want && i + n < end && (static_cast<unsigned char>(s[i + n]) & 0xC0) == 0x80) ++n;
  return n;
}

// Writes runs as encoded words. Length is the size of the word being written, counting the "?="
// still to come; CloseRun and NextWord reset it, and it is mutable because they are const.
// Specials is only a view, so the caller's characters must outlive the encoder.
class WordEncoder {
 public:
  WordEncoder(std::string_view specials, char encoding, std::string_view charSet)
      : Specials(specials),
        Quoted(encoding == 'Q' || encoding == 'q'),
        Utf8(IsUtf8Name(charSet)),
        Begin("=?" + std::string(charSet) + "?" + std::string(1, encoding) + "?") {}

  bool NeedsEncoding(char c) const { return IsControlOr8Bit(c) || Specials.find(c) != std::string_view::npos; }

  // Appends the bytes S[a, e) as encoded words.
  void CloseRun(std::string_view s, std::size_t a, std::size_t e, std::string& out) const {
    out += Begin;
    // The 2 reserves room for the closing "?=". With "=?UTF-8?Q?", 10 characters, Length starts at
    // 12 and leaves 63 for text.
    Length = Begin.size() + 2;
    if (Quoted)
      EncodeQ(s, a, e, out);
    else if (Utf8)
      EncodeUtf8B(s, a, e, out);
    else
      EncodeB(s, a, e, out);
    out += "?=";
  }

 private:
  // Decoders ignore white space between neighbouring encoded words, so this fold adds nothing to
  // the decoded text.
  void NextWord(std::string& out) const {
    out += "?=\r\n\t";
    out += Begin;
    Length = Begin.size() + 2;
  }

  // Beyond RFC 2047, 4.2: the header fold breaks lines after a comma and never inside double
  // quotes, so either left bare inside an encoded word would split the word or stop the fold.
  bool MustEscapeQ(char c) const {
    return NeedsEncoding(c) || c == '=' || c == '?' || c == '_' || c == ' ' || c == ',' || c == '"';
  }

  // RFC 2047, 4.2.
  void EncodeQ(std::string_view s, std::size_t a, std::size_t e, std::string& out) const {
    bool wordHasText = false;
    for (std::size_t i = a; i < e;) {
      const std::size_t n = Utf8 ? Utf8CharLength(s, i, e) : 1;
      std::string code;
      // The whole character is coded before its length is tested, so its bytes move to the next
      // word together: E3 81 82 becomes "=E3=81=82", nine characters that must not be parted.
      for (std::size_t k = i; k < i + n; ++k) {
        const char c = s[k];
        const unsigned char b = static_cast<unsigned char>(c);
        if (c == ' ')
          code += '_';
        else if (MustEscapeQ(c))
          code += {'=', kHex[b >> 4], kHex[b & 15]};
        else
          code += c;
      }
      // The first character of the run is written even if a long charset name has used up the
      // room; otherwise an empty word would go out before it.
      if (wordHasText && Length + code.size() > kMaxEncodedWord) NextWord(out);
      out += code;
      Length += code.size();
      wordHasText = true;
      i += n;
    }
  }

  // RFC 2047, 4.1, groups of 3 bytes across the run.
  void EncodeB(std::string_view s, std::size_t a, std::size_t e, std::string& out) const {
    bool wordHasText = false;
    // Only the last group can be shorter than 3 bytes, so padding can occur only at the end of the
    // run.
    for (std::size_t i = a; i < e; i += 3) {
      if (wordHasText && Length + 4 > kMaxEncodedWord) NextWord(out);
      Base64.AppendEncoded(s.substr(i, std::min<std::size_t>(3, e - i)), out);
      Length += 4;
      wordHasText = true;
    }
  }

  // Each encoded word holds whole characters, each word padded on its own.
  void EncodeUtf8B(std::string_view s, std::size_t a, std::size_t e, std::string& out) const {
    const std::size_t room = kMaxEncodedWord > Length ? kMaxEncodedWord - Length : 0;
    // Dividing first rounds down to whole base64 groups: after "=?UTF-8?B?" the room is 63, so 63
    // / 4 * 3 = 45 bytes, which become 60 characters and a word of 72.
    const std::size_t maxBytes = room / 4 * 3;
    std::size_t i = a;
    while (i < e) {
      std::size_t j = i;
      // Testing after the step takes at least one character per word, so the loop advances even
      // when maxBytes is 0.
      do {
        j += Utf8CharLength(s, j, e);
      } while (j < e && j + Utf8CharLength(s, j, e) - i <= maxBytes);
      if (i > a) NextWord(out);
      Base64.AppendEncoded(s.substr(i, j - i), out);
      i = j;
    }
  }

  std::string_view Specials;
  bool Quoted;
  bool Utf8;
  std::string Begin;
  TNetEncoderMIME Base64;
  mutable std::size_t Length = 0;
};

// JIS X 0208 codes of the JIS X 0201 katakana and punctuation 0xA1 to 0xDF.
constexpr unsigned short kHalfWidthKana[] = {
    0x2123, 0x2156, 0x2157, 0x2122, 0x2126, 0x2572, 0x2521, 0x2523, 0x2525, 0x2527, 0x2529, 0x2563, 0x2565,
    0x2567, 0x2543, 0x213C, 0x2522, 0x2524, 0x2526, 0x2528, 0x252A, 0x252B, 0x252D, 0x252F, 0x2531, 0x2533,
    0x2535, 0x2537, 0x2539, 0x253B, 0x253D, 0x253F, 0x2541, 0x2544, 0x2546, 0x2548, 0x254A, 0x254B, 0x254C,
    0x254D, 0x254E, 0x254F, 0x2552, 0x2555, 0x2558, 0x255B, 0x255E, 0x255F, 0x2560, 0x2561, 0x2562, 0x2564,
    0x2566, 0x2568, 0x2569, 0x256A, 0x256B, 0x256C, 0x256D, 0x256F, 0x2573, 0x212B, 0x212C,
};

}  // namespace

THeaderCharset ChooseHeaderCharset() {
  const char* localeName = std::setlocale(LC_CTYPE, nullptr);
  const std::string name = localeName ? localeName : "C";
  const std::string language = name.substr(0, name.find_first_of("_.@"));
  const std::string territory =
      name.find('_') == std::string::npos ? std::string() : name.substr(name.find('_') + 1, 2);
  const std::string codeSet = nl_langinfo(CODESET);
  const bool cjk = language == "zh" || language == "ja" || language == "ko";

  if (IsUtf8Name(codeSet)) return {TTransfer::bit8, cjk ? 'B' : 'Q', "UTF-8"};
  if (language == "zh") return {TTransfer::bit8, 'B', territory == "CN" || territory == "SG" ? "GB2312" : "Big5"};
  if (language == "ja") {
    // The ISO-2022-JP conversion reads Shift_JIS only; another Japanese code set is
    // declared as itself.
    if (SameText(codeSet, "SHIFT_JIS") || SameText(codeSet, "SJIS")) return {TTransfer::iso2022jp, 'B', "ISO-2022-JP"};
    return {TTransfer::bit8, 'B', codeSet};
  }
  if (language == "ko") return {TTransfer::bit8, 'B', "EUC-KR"};
  return {TTransfer::bit8, 'Q', "ISO-8859-1"};
}

std::string EncodeHeaderWords(std::string_view text, std::string_view specials, char encoding, TTransfer transfer,
                              std::string_view charSet) {
  std::string converted;
  if (transfer == TTransfer::iso2022jp) converted = ToIso2022Jp(text);
  const std::string_view s = transfer == TTransfer::iso2022jp ? std::string_view(converted) : text;
  if (encoding == '8') return std::string(s);

  const WordEncoder encoder(specials, encoding, charSet);
  std::string result;
  bool runOpen = false;
  std::size_t runStart = 0;
  std::size_t p = 0;
  while (p < s.size()) {
    const std::size_t q = p;
    while (p < s.size() && IsWhite(s[p])) ++p;
    const std::size_t r = p;
    bool needs = false;
    while (p < s.size() && !IsWhite(s[p])) needs = encoder.NeedsEncoding(s[p++]) || needs;
    if (needs) {
      if (!runOpen) {
        result.append(s.substr(q, r - q));
        runOpen = true;
        runStart = r;
      }
    } else {
      // White space between the last encoded word and a plain word stays outside the run.
      if (runOpen) {
        encoder.CloseRun(s, runStart, q, result);
        runOpen = false;
      }
      result.append(s.substr(q, p - q));
    }
  }
  if (runOpen) encoder.CloseRun(s, runStart, s.size(), result);
  return result;
}

std::string RenderAddressItem(const TNetEMailAddressItem& item, const THeaderCharset& cs) {
  if (item.Name.empty()) return item.Address;
  std::string nameText;
  bool needsEncoding = false;
  // Specials alone do not force encoding here, since the quotes protect them: the name Smith, J.
  // becomes "Smith, J.". An encoded name has no quotes, so there the specials are passed on to be
  // encoded too.
  for (char c : item.Name) needsEncoding = needsEncoding || IsControlOr8Bit(c);
  if (needsEncoding) {
    nameText = EncodeHeaderWords(item.Name, kDisplayNameSpecials, cs);
  } else {
    nameText = "\"";
    for (char c : item.Name) {
      if (c == '\\' || c == '"') nameText += '\\';
      nameText += c;
    }
    nameText += '"';
  }
  return nameText + " <" + item.Address + ">";
}

std::string RenderAddressList(const TNetEMailAddressList& list, const THeaderCharset& cs) {
  std::string result;
  for (const TNetEMailAddressItem& item : list) {
    if (!result.empty()) result += ", ";
    result += RenderAddressItem(item, cs);
  }
  return result;
}

std::string ToIso2022Jp(std::string_view sjis) {
  std::string out;
  // The shift state: an escape sequence is written only when the text changes between ASCII and
  // two-byte codes.
  bool twoByte = false;
  auto enterTwoByte = [&] {
    if (!twoByte) out += "\x1b$B";
    twoByte = true;
  };
  auto put = [&](unsigned code) {
    out += static_cast<char>(code >> 8);
    out += static_cast<char>(code & 0xFF);
  };
  const std::size_t n = sjis.size();
  for (std::size_t i = 0; i < n; ++i) {
    const unsigned c = static_cast<unsigned char>(sjis[i]);
    if (c < 128) {
      if (twoByte) out += "\x1b(B";
      twoByte = false;
      out += static_cast<char>(c);
    } else if ((c >= 129 && c <= 159) || (c >= 224 && c <= 239)) {
      if (i + 1 >= n) break;
      const unsigned t = static_cast<unsigned char>(sjis[++i]);
      // The trail byte is already consumed, so an invalid pair is dropped whole.
      if (!((t >= 64 && t <= 126) || (t >= 128 && t <= 252))) continue;
      // Two JIS rows share one lead byte, and trail bytes from 159 belong to the second. For 82
      // A0, first is 2 * (130 - 112) - 1 = 35, raised to 36, and second is 160 - 126 = 34, giving
      // 0x2422.
      unsigned first = c <= 159 ? 2 * (c - 112) - 1 : 2 * (c - 176) - 1;
      unsigned second;
      if (t < 159) {
        // Trail byte 127 is not used, so the offset grows by one after it: 126 gives 95 and 128
        // gives 96.
        second = t < 128 ? t - 31 : t - 32;
      } else {
        ++first;
        second = t - 126;
      }
      enterTwoByte();
      put((first << 8) | second);
    } else if (c >= 161 && c <= 223) {
      unsigned code = kHalfWidthKana[c - 161];
      const unsigned next = i + 1 < n ? static_cast<unsigned char>(sjis[i + 1]) : 0;
      const bool hRow = c >= 0xCA && c <= 0xCE;
      const bool voicable = (c >= 0xB6 && c <= 0xC4) || hRow;
      // A following sound mark merges with its kana, as the voiced form has the next code: B6 DE
      // turns 0x252B into 0x252C. B3 is the exception with a code elsewhere, and DF after CA to CE
      // adds 2.
      if (next == 0xDE && (voicable || c == 0xB3)) {
        code = c == 0xB3 ? 0x2574 : code + 1;
        ++i;
      } else if (next == 0xDF && hRow) {
        code += 2;
        ++i;
      }
      enterTwoByte();
      put(code);
    } else if (c >= 240 && c <= 252) {
      // The trail byte is skipped too, or it would be read as a character of its own.
      ++i;
    }
  }
  // The text must end in ASCII, or whatever follows would be read as two-byte codes.
  if (twoByte) out += "\x1b(B";
  return out;
}

}  // namespace tesk
