// The reply parser: any bytes as reply lines, and the same bytes read as replies from a
// connection in pieces of fuzzed sizes, with a small line and reply limit so that both
// limits are reached.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "fuzz/FuzzSupport.h"
#include "net/NetExceptions.h"
#include "smtp/TNetRFCReply.h"
#include "smtp/TNetSMTP.h"

using namespace tesk;
using tesk::fuzz::Check;
using tesk::fuzz::TMemoryIOHandler;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider provider(data, size);
  // The provider takes integers from the end of the data and strings from its front, so changing
  // the order of these calls changes what saved inputs mean.
  const int maxLine = provider.ConsumeIntegralInRange<int>(0, 300);
  const std::size_t maxReply = provider.ConsumeIntegralInRange<std::size_t>(1, 2000);
  const std::string pieces = provider.ConsumeBytesAsString(provider.ConsumeIntegralInRange<std::size_t>(0, 8));
  const std::string input = provider.ConsumeRemainingBytesAsString();

  std::vector<std::string> lines;
  // The <= makes empty input give one empty line, and "a\n" give "a" and "".
  for (std::size_t start = 0; start <= input.size();) {
    const auto end = input.find('\n', start);
    lines.push_back(input.substr(start, end == std::string::npos ? std::string::npos : end - start));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  TNetRFCReply reply;
  reply.ParseReplyLines(lines);
  Check(reply.Text().size() == lines.size(), "one text line per reply line");
  // A zero code passes unchecked, since the parser takes any text; only a nonzero one must come
  // from digits alone.
  if (reply.NumericCode() != 0) {
    for (char c : reply.TextCode()) Check(c >= '0' && c <= '9', "numeric code from a non-digit code");
  }

  TNetSMTP smtp;
  smtp.MaxLineLength = maxLine;
  smtp.MaxReplyLength = maxReply;
  auto handler = std::make_unique<TMemoryIOHandler>(input, pieces);
  // Taken before the move, because smtp owns the handler afterwards and Sent is still read at the
  // end.
  TMemoryIOHandler& peer = *handler;
  smtp.SetIOHandler(std::move(handler));
  try {
    // The only passing way out is an ENetException; any other exception escapes, and 10000 replies
    // without one fail the check.
    for (int i = 0; i < 10000; ++i) {
      smtp.ReadReplyLines();
      Check(!smtp.LastReply().Text().empty(), "a reply without lines");
    }
    Check(false, "more replies than bytes");
  } catch (const ENetException&) {
  }
  Check(peer.Sent.empty(), "reading a reply sent something");
  return 0;
}
