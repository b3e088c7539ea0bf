#pragma once

namespace tesk {

// Fixed texts of the written mail. The boundaries are the same for every message; none of
// them can occur in Base64 or quoted-printable text because of the "=_" (RFC 2045, 6.7).
inline constexpr char kMultipartPreamble[] = "This is a multi-part message in MIME format";
inline constexpr char kMixedBoundary[] = "=_NextPart_2rfktesksadvnqw3nerasdf";
inline constexpr char kRelatedBoundary[] = "=_NextPart_2relrfksadvnqteskw3nerasdf";
inline constexpr char kAlternativeBoundary[] = "=_NextPart_2altrfktesksadvnqw3nerasdf";
inline constexpr char kLibraryName[] = "TeskMail 1.8";

}  // namespace tesk
