#pragma once

#include <cstdint>
#include <string_view>

namespace tesk {

// Where encoded attachment lines go. The connection's stream view (TNetTCPStream) writes
// them to the socket; tests write them to memory.
class TNetOutputStream {
 public:
  virtual ~TNetOutputStream() = default;
  virtual void Write(std::string_view bytes) = 0;
};

// Counts what is written and keeps nothing: the size a message will have.
class TNetCountingStream : public TNetOutputStream {
 public:
  void Write(std::string_view bytes) override { Count += bytes.size(); }
  std::uint64_t Count = 0;
};

}  // namespace tesk
