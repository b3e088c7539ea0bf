#pragma once

#include <string>

namespace tesk {

// Socket failures are reported to the user in Windows Sockets numbering (10061 for a refused
// connect, 11001 for an unknown host), whatever the operating system calls them.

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
