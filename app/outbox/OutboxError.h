#pragma once

#include <stdexcept>

namespace tesk {

// The outbox cannot do what was asked: its folder or a file in it cannot be made, read or
// written, or an envelope file cannot be read. The text names the file and the reason, for a
// status line after "ERROR: ".
class EOutboxError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

}  // namespace tesk
