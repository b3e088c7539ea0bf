/*
 * Turns errno values and getaddrinfo() codes into Windows Sockets numbers, and such numbers into
 * user messages. The two steps are separate: a failure is first mapped by SocketErrorFromErrno or
 * SocketErrorFromLookup, and the result then goes to SocketErrorText, which takes its wording from
 * SocketErrorDescription. Both tables are constant and searched from the top, so the functions
 * share no changing state. A refused connect goes from ECONNREFUSED to 10061 and ends as "Socket
 * Error # 10061\r\nConnection refused."
 */
#include "net/SocketErrors.h"

#include <netdb.h>

#include <cerrno>
#include <string_view>

namespace tesk {
namespace {

// One row of kErrorTexts; `text` views a string literal, so it stays valid for the whole run.
struct ErrorText {
  int number;
  std::string_view text;
};

// The texts users have always seen for these numbers; two have irregular endings on purpose
// (10035 a trailing blank, 10066 no full stop).
constexpr ErrorText kErrorTexts[] = {
    {10004, "Interrupted system call."},
    {10009, "Bad file number."},
    {10013, "Access denied."},
    {10014, "Bad address."},
    {10022, "Invalid argument."},
    {10024, "Too many open files."},
    {kSocketErrorWouldBlock, "Operation would block. "},
    {kSocketErrorInProgress, "Operation now in progress."},
    {10037, "Operation already in progress."},
    {10038, "Socket operation on non-socket."},
    {10039, "Destination address required."},
    {10040, "Message too long."},
    {10041, "Protocol wrong type for socket."},
    {10042, "Bad protocol option."},
    {10043, "Protocol not supported."},
    {10044, "Socket type not supported."},
    {10045, "Operation not supported on socket."},
    {10046, "Protocol family not supported."},
    {10047, "Address family not supported by protocol family."},
    {kSocketErrorAddressInUse, "Address already in use."},
    {10049, "Cannot assign requested address."},
    {10050, "Network is down."},
    {10051, "Network is unreachable."},
    {10052, "Net dropped connection or reset."},
    {kSocketErrorAborted, "Software caused connection abort."},
    {kSocketErrorReset, "Connection reset by peer."},
    {kSocketErrorNoBufferSpace, "No buffer space available."},
    {10056, "Socket is already connected."},
    {10057, "Socket is not connected."},
    {kSocketErrorShutdown, "Cannot send or receive after socket is closed."},
    {10059, "Too many references, cannot splice."},
    {10060, "Connection timed out."},
    {10061, "Connection refused."},
    {10062, "Too many levels of symbolic links."},
    {10063, "File name too long."},
    {10064, "Host is down."},
    {10065, "No route to host."},
    {10066, "Directory not empty"},
    {kSocketErrorHostNotFound, "Host not found."},
};

// One row of kErrnoNumbers. Several errno values may share a number, as EACCES and EPERM share
// 10013, so the mapping cannot be reversed.
struct ErrnoNumber {
  int errnoValue;
  int number;
};

// Windows Sockets numbers are 10000 plus the BSD errno; Linux numbers its errno values
// differently, so each one is listed. EAGAIN equals EWOULDBLOCK and ENOTSUP equals
// EOPNOTSUPP on Linux; the first match wins.
constexpr ErrnoNumber kErrnoNumbers[] = {
    {EINTR, 10004},
    {EBADF, 10009},
    {EACCES, 10013},
    {EPERM, 10013},
    {EFAULT, 10014},
    {EINVAL, 10022},
    {EMFILE, 10024},
    {ENFILE, 10024},
    {EWOULDBLOCK, kSocketErrorWouldBlock},
    {EAGAIN, kSocketErrorWouldBlock},
    {EINPROGRESS, kSocketErrorInProgress},
    {EALREADY, 10037},
    {ENOTSOCK, 10038},
    {EDESTADDRREQ, 10039},
    {EMSGSIZE, 10040},
    {EPROTOTYPE, 10041},
    {ENOPROTOOPT, 10042},
    {EPROTONOSUPPORT, 10043},
    {ESOCKTNOSUPPORT, 10044},
    {EOPNOTSUPP, 10045},
    {ENOTSUP, 10045},
    {EPFNOSUPPORT, 10046},
    {EAFNOSUPPORT, 10047},
    {EADDRINUSE, kSocketErrorAddressInUse},
    {EADDRNOTAVAIL, 10049},
    {ENETDOWN, 10050},
    {ENETUNREACH, 10051},
    {ENETRESET, 10052},
    {ECONNABORTED, kSocketErrorAborted},
    {ECONNRESET, kSocketErrorReset},
    {ENOBUFS, kSocketErrorNoBufferSpace},
    {ENOMEM, kSocketErrorNoBufferSpace},
    {EISCONN, 10056},
    {ENOTCONN, 10057},
    {ESHUTDOWN, kSocketErrorShutdown},
    {EPIPE, kSocketErrorShutdown},
    {ETOOMANYREFS, 10059},
    {ETIMEDOUT, 10060},
    {ECONNREFUSED, 10061},
    {ELOOP, 10062},
    {ENAMETOOLONG, 10063},
    {EHOSTDOWN, 10064},
    {EHOSTUNREACH, 10065},
    {ENOTEMPTY, 10066},
    {EUSERS, 10068},
    {EDQUOT, 10069},
    {ESTALE, 10070},
    {EREMOTE, 10071},
};

}  // namespace

std::string SocketErrorDescription(int number) {
  for (const ErrorText& entry : kErrorTexts) {
    if (entry.number == number) return std::string(entry.text);
  }
  // Reached for 10068 to 10071, for instance, which kErrnoNumbers yields but kErrorTexts does not
  // list.
  return {};
}

// The line break is there even when the description is empty: number 5 gives "Socket Error #
// 5\r\n".
std::string SocketErrorText(int number) {
  return "Socket Error # " + std::to_string(number) + "\r\n" + SocketErrorDescription(number);
}

int SocketErrorFromErrno(int errnoValue) {
  for (const ErrnoNumber& entry : kErrnoNumbers) {
    if (entry.errnoValue == errnoValue) return entry.number;
  }
  // Zero is not in the table either, so an errno of 0 stays 0.
  return errnoValue;
}

// `errnoValue` has to be saved right after the lookup, since later library calls may overwrite
// errno.
int SocketErrorFromLookup(int lookupCode, int errnoValue) {
  switch (lookupCode) {
    case EAI_AGAIN:
      // A temporary resolver failure keeps its own number, apart from a host that is not found.
      return kSocketErrorTryAgain;
    case EAI_MEMORY:
      // The same number that ENOMEM gets in kErrnoNumbers.
      return kSocketErrorNoBufferSpace;
    case EAI_SYSTEM:
      return SocketErrorFromErrno(errnoValue);
    default:
      // EAI_NONAME and the remaining codes land here, and so would 0, so call this for failed
      // lookups only.
      return kSocketErrorHostNotFound;
  }
}

}  // namespace tesk
