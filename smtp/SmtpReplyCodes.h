#pragma once

#include <cstdint>

namespace tesk::smtp_reply {

// The reply codes the dialogue accepts or looks for (RFC 5321, 4.2.2 and 4.3.2; RFC 4954, 4).
inline constexpr std::int16_t kServiceReady = 220;           // greeting
inline constexpr std::int16_t kAuthSucceeded = 235;          // AUTH accepted
inline constexpr std::int16_t kOk = 250;                     // requested action completed
inline constexpr std::int16_t kWillForward = 251;            // user not local; will forward
inline constexpr std::int16_t kAuthContinue = 334;           // server challenge
inline constexpr std::int16_t kStartMailInput = 354;         // DATA: send the message
inline constexpr std::int16_t kServiceClosing = 421;         // service not available, closing
inline constexpr std::int16_t kInsufficientStorage = 452;    // insufficient storage; to RCPT also too many recipients
inline constexpr std::int16_t kExceededStorage = 552;        // exceeded storage; RFC 821's code for too many recipients
inline constexpr std::int16_t kMailboxNameNotAllowed = 553;  // RFC 6531, 3.6: a non-ASCII address

inline bool IsOk(int code) { return static_cast<std::int16_t>(code) == kOk; }

}  // namespace tesk::smtp_reply
