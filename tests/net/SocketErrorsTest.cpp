/*
 * Checks how error numbers turn into the texts users see. System errno values and getaddrinfo
 * results are first mapped onto numbers in the 10000 and 11000 ranges, and SocketErrorText then
 * formats such a number as a heading, CR LF and a sentence from a table. ENetSocketError joins the
 * two by carrying the number together with the finished text. The last test pins the messages of
 * the exceptions that fill in ports, names or reply codes.
 */
#include <gtest/gtest.h>
#include <netdb.h>

#include <cerrno>

#include "net/NetExceptions.h"
#include "net/SocketErrors.h"

using namespace tesk;

namespace {

struct TextCase {
  int number;
  const char* message;
};

// The irregular endings are what users have always seen: 10035 ends in a blank, 10066 has
// no full stop, a number outside the table ends right after CR LF.
TEST(SocketErrorText, FormatsNumberAndTableText) {
  const TextCase cases[] = {
      {10061, "Socket Error # 10061\r\nConnection refused."},
      {10004, "Socket Error # 10004\r\nInterrupted system call."},
      {10035, "Socket Error # 10035\r\nOperation would block. "},
      {10054, "Socket Error # 10054\r\nConnection reset by peer."},
      {10058, "Socket Error # 10058\r\nCannot send or receive after socket is closed."},
      {10060, "Socket Error # 10060\r\nConnection timed out."},
      {10066, "Socket Error # 10066\r\nDirectory not empty"},
      {11001, "Socket Error # 11001\r\nHost not found."},
      {10093, "Socket Error # 10093\r\n"},
      {11002, "Socket Error # 11002\r\n"},
      {0, "Socket Error # 0\r\n"},
  };
  // The comparison is exact, so a trimmed blank or an added full stop fails. 10093 and 11002 have
  // no sentence, yet still give the heading and its line break.
  for (const TextCase& c : cases) {
    EXPECT_EQ(SocketErrorText(c.number), c.message) << c.number;
  }
}

TEST(SocketErrorText, SocketErrorCarriesNumberAndText) {
  const ENetSocketError error(10061);
  EXPECT_EQ(error.SocketErrorNumber, 10061);
  EXPECT_STREQ(error.what(), "Socket Error # 10061\r\nConnection refused.");
}

TEST(SocketErrorFromErrno, MapsOntoUserVisibleNumbers) {
  // Several errno values may share a number: EPIPE and ESHUTDOWN both become 10058. EWOULDBLOCK
  // and EAGAIN are the same value on Linux, but POSIX lets them differ, so both are listed.
  const std::pair<int, int> cases[] = {
      {ECONNREFUSED, 10061}, {ETIMEDOUT, 10060},     {ECONNRESET, 10054}, {ECONNABORTED, 10053}, {EPIPE, 10058},
      {ESHUTDOWN, 10058},    {EHOSTUNREACH, 10065},  {EHOSTDOWN, 10064},  {ENETUNREACH, 10051},  {ENETDOWN, 10050},
      {EADDRINUSE, 10048},   {EADDRNOTAVAIL, 10049}, {EBADF, 10009},      {ENOTSOCK, 10038},     {EINTR, 10004},
      {EACCES, 10013},       {EINVAL, 10022},        {EMFILE, 10024},     {EWOULDBLOCK, 10035},  {EAGAIN, 10035},
      {EINPROGRESS, 10036},  {EALREADY, 10037},      {ENOTCONN, 10057},   {EISCONN, 10056},      {ENOTEMPTY, 10066},
      {ENAMETOOLONG, 10063},
  };
  for (const auto& [errnoValue, number] : cases) {
    EXPECT_EQ(SocketErrorFromErrno(errnoValue), number) << "errno " << errnoValue;
  }
  // Without a counterpart the errno value itself shows, below the table's range.
  EXPECT_EQ(SocketErrorFromErrno(ENOENT), ENOENT);
}

TEST(SocketErrorFromLookup, UnknownNameIsHostNotFoundAndTemporaryFailureTryAgain) {
  EXPECT_EQ(SocketErrorFromLookup(EAI_NONAME, 0), 11001);
  EXPECT_EQ(SocketErrorFromLookup(EAI_AGAIN, 0), 11002);
  // EAI_SYSTEM means that the reason is in errno, so the second argument decides: ECONNREFUSED
  // gives 10061, as in the errno mapping.
  EXPECT_EQ(SocketErrorFromLookup(EAI_SYSTEM, ECONNREFUSED), 10061);
}

TEST(NetExceptions, FilledMessages) {
  // The bounds are printed in the order given, even when reversed.
  EXPECT_STREQ(ENetInvalidPortRange(5000, 4000).what(), "Invalid Port Range (5000 - 4000)");
  EXPECT_STREQ(ENetCanNotBindPortInRange(4000, 5000).what(), "Can not bind in port range (4000 - 5000)");
  EXPECT_STREQ(ENetFileNotFound("C:\\a b.txt").what(), "File \"C:\\a b.txt\" not found");
  EXPECT_STREQ(ENetInvalidServiceName("smtpx").what(), "smtpx is not a valid service.");
  // The double blank and the blank at the end belong to the message.
  EXPECT_STREQ(ENetCanNotCreateMessagePart().what(), "TNetMessagePart can not be created.  Use descendant classes. ");
  const ENetProtocolReplyError reply(550, "Mailbox unavailable");
  EXPECT_EQ(reply.ReplyCode, 550);
  EXPECT_STREQ(reply.what(), "Mailbox unavailable");
}

}  // namespace
