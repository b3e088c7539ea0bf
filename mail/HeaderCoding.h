#pragma once

#include <string>
#include <string_view>

#include "mail/TNetEMailAddressItem.h"
#include "mail/TNetEMailAddressList.h"

namespace tesk {

// How header text is transferred: only iso2022jp changes anything (text is converted from
// Shift_JIS to ISO-2022-JP first).
enum class TTransfer { bit7, bit8, iso2022jp };

// The choice used for encoded words: the encoding letter ('Q', 'B', or '8' for none) and the
// charset name written into each word.
struct THeaderCharset {
  TTransfer Transfer = TTransfer::bit8;
  char Encoding = 'B';
  std::string CharSet;
};

// The RFC 822 specials, which a display name must not hold unencoded.
inline constexpr std::string_view kDisplayNameSpecials = "\"(),.:;<>@[]\\";

// From the process locale (set at start with setlocale(LC_ALL, "")): "UTF-8" for a UTF-8
// code set ('B' for Chinese, Japanese and Korean, else 'Q'); otherwise by language:
// GB2312, Big5, ISO-2022-JP (Shift_JIS code set), EUC-KR, or ISO-8859-1.
THeaderCharset ChooseHeaderCharset();

// Encodes the words of `text` that hold control or 8-bit bytes (or `specials`) as RFC 2047
// encoded words of at most 75 characters, neighbouring such words joined into one run;
// several words of one run are separated by CR LF TAB. A multi-byte UTF-8 character is never
// split between two encoded words (RFC 2047, 5).
std::string EncodeHeaderWords(std::string_view text, std::string_view specials, char encoding, TTransfer transfer,
                              std::string_view charSet);
inline std::string EncodeHeaderWords(std::string_view text, std::string_view specials, const THeaderCharset& cs) {
  return EncodeHeaderWords(text, specials, cs.Encoding, cs.Transfer, cs.CharSet);
}

// The address alone, or the display name (quoted, or encoded when it holds 8-bit or control
// bytes) followed by the address in angle brackets.
std::string RenderAddressItem(const TNetEMailAddressItem& item, const THeaderCharset& cs);
// The items rendered and joined by ", "; empty for an empty list.
std::string RenderAddressList(const TNetEMailAddressList& list, const THeaderCharset& cs);

// Shift_JIS text to ISO-2022-JP (RFC 1468); half-width katakana become full-width, bytes
// that cannot be mapped are dropped.
std::string ToIso2022Jp(std::string_view sjis);

}  // namespace tesk
