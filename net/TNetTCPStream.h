#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "net/TNetOutputStream.h"

namespace tesk {

class TNetTCPConnection;

// A stream view of a connection: what is written goes to its socket (the encoded lines of
// an attachment, for instance), what is read comes from its input queue.
class TNetTCPStream : public TNetOutputStream {
 public:
  explicit TNetTCPStream(TNetTCPConnection& connection) : Connection_(connection) {}

  void Write(std::string_view bytes) override;
  std::string Read(std::size_t count);

 private:
  TNetTCPConnection& Connection_;
};

}  // namespace tesk
