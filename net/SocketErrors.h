#pragma once

#include <string>

namespace tesk {

// Socket failures are reported to the user in Windows Sockets numbering (10061 for a refused
// connect, 11001 for an unknown host), whatever the operating system calls them.

// The numbers the transport acts on rather than only shows; their texts are in the table of
// SocketErrors.cpp.
inline constexpr int kSocketErrorWouldBlock = 10035;    // nothing can be read or sent without waiting
inline constexpr int kSocketErrorInProgress = 10036;    // a non-blocking connect goes on
inline constexpr int kSocketErrorAddressInUse = 10048;  // a local port taken; binding tries the next
inline constexpr int kSocketErrorAborted = 10053;
inline constexpr int kSocketErrorReset = 10054;
inline constexpr int kSocketErrorNoBufferSpace = 10055;
inline constexpr int kSocketErrorNotConnected = 10057;
inline constexpr int kSocketErrorShutdown = 10058;  // also a send to a peer that has gone
// Numbers for name lookups, which report through their own codes rather than errno.
inline constexpr int kSocketErrorHostNotFound = 11001;
inline constexpr int kSocketErrorTryAgain = 11002;

// "Socket Error # <number>\r\n<text>"; the text is empty for a number outside the table.
std::string SocketErrorText(int number);

// The table's text alone ("Connection refused."), empty when the number has none.
std::string SocketErrorDescription(int number);

// The user-visible number for an errno value. An errno without a Windows Sockets counterpart
// keeps its own value, which lies below the table's range and so shows without a text.
int SocketErrorFromErrno(int errnoValue);

// The user-visible number for a getaddrinfo() result code (EAI_...), with `errnoValue` the
// errno at the time of the call, used for EAI_SYSTEM.
int SocketErrorFromLookup(int lookupCode, int errnoValue);

}  // namespace tesk
