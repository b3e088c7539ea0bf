// Base64 and quoted-printable: every output decodes to its input; quoted-printable lines stay
// within 76 characters and hold only printable ASCII.
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/FuzzSupport.h"
#include "mail/TNetEncoder3to4.h"
#include "mail/TNetEncoderQuotedPrintable.h"

using namespace tesk;
using tesk::fuzz::Check;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);

  const std::string base64 = EncodeTextOnce<TNetEncoderMIME>(input);
  std::string decoded;
  Check(tesk::fuzz::DecodeBase64(base64, decoded), "not Base64: " + base64);
  Check(decoded == input, "Base64 does not decode to its input");

  const std::string qp = EncodeTextOnce<TNetEncoderQuotedPrintable>(input);
  decoded.clear();
  Check(tesk::fuzz::DecodeQuotedPrintable(qp, decoded), "not quoted-printable: " + qp);
  Check(decoded == input, "quoted-printable does not decode to its input: " + qp);
  // Line length is only the encoder's to keep for lines it makes; CR and LF of the input pass
  // through as they are.
  std::size_t column = 0;
  for (std::size_t i = 0; i < qp.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(qp[i]);
    if (c == '\n' || c == '\r') {
      column = 0;
      continue;
    }
    Check(c == '\t' || (c >= 0x20 && c <= 0x7E), "byte outside printable ASCII in quoted-printable");
    Check(++column <= 76, "quoted-printable line longer than 76 characters");
  }
  return 0;
}
