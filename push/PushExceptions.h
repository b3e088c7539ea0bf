#pragma once

#include <stdexcept>
#include <string>

namespace tesk {

// A PushTo URL that names no push this program can send; the text says why.
class EPushUrlError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Texts of the push layer.
inline constexpr const char* kPushRedirectRefused = "redirect not followed";

}  // namespace tesk
