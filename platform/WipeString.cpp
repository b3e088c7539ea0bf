#include "platform/WipeString.h"

#include <string.h>

namespace tesk {

void WipeString(std::string& text) {
  // Growing to the capacity never reallocates, and makes the whole buffer ours to overwrite.
  text.resize(text.capacity());
  ::explicit_bzero(text.data(), text.size());
  text.clear();
}

}  // namespace tesk
