#pragma once

#include <string_view>

namespace tesk {

// Where encoded attachment lines go. The connection's stream view (TNetTCPStream) writes
// them to the socket; tests write them to memory.
class TNetOutputStream {
 public:
  virtual ~TNetOutputStream() = default;
  virtual void Write(std::string_view bytes) = 0;
};

}  // namespace tesk
