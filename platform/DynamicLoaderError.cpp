/*
 * Copies dlerror's text, which that call also clears: asking twice gives the fallback.
 */
#include "platform/DynamicLoaderError.h"

#include <dlfcn.h>

namespace tesk {

std::string DynamicLoaderError() {
  const char* text = ::dlerror();
  return text != nullptr ? text : "unknown loader error";
}

}  // namespace tesk
