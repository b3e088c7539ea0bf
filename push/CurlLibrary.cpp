#include "push/CurlLibrary.h"

#include <dlfcn.h>
#include <string.h>

#include <cstdlib>
#include <string>

#include "platform/DynamicLoaderError.h"
#include "platform/WipingAllocation.h"

namespace tesk {
namespace {

// The library of the ABI the program was built against (soname 4 since 2006), found the way
// the dynamic loader finds the libraries a program is linked with.
constexpr const char* kLibraryName = "libcurl.so.4";

struct TLoaded {
  TCurlLibrary Functions;
  std::string Problem;  // empty when the library is ready
};

TLoaded Load() {
  TLoaded loaded;
  void* library = ::dlopen(kLibraryName, RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) {
    loaded.Problem = "the HTTP library cannot be loaded: " + DynamicLoaderError();
    return loaded;
  }
#define TESK_CURL_LOOKUP(name)                                                          \
  loaded.Functions.name = reinterpret_cast<decltype(&::name)>(::dlsym(library, #name)); \
  if (loaded.Functions.name == nullptr && loaded.Problem.empty())                       \
    loaded.Problem = std::string("the HTTP library has no ") + #name;
  TESK_CURL_FUNCTIONS(TESK_CURL_LOOKUP)
#undef TESK_CURL_LOOKUP
  // Once per process, before any handle; our own TLS library initialises itself the same way.
  // What the library frees is wiped first: its copies of a request's Authorization header
  // would otherwise outlive the push.
  if (loaded.Problem.empty() && loaded.Functions.curl_global_init_mem(CURL_GLOBAL_DEFAULT, std::malloc, WipingFree,
                                                                      WipingRealloc, ::strdup, std::calloc) != CURLE_OK)
    loaded.Problem = "the HTTP library cannot be initialised";
  return loaded;
}

}  // namespace

const TCurlLibrary* CurlLibrary(std::string* problem) {
  static const TLoaded loaded = Load();
  if (!loaded.Problem.empty()) {
    if (problem != nullptr) *problem = loaded.Problem;
    return nullptr;
  }
  return &loaded.Functions;
}

}  // namespace tesk
