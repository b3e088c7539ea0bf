#pragma once

#include <string>

namespace tesk {

// The dynamic loader's text for its last failure (dlerror), for a library or symbol that
// could not be loaded.
std::string DynamicLoaderError();

}  // namespace tesk
