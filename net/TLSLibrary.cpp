#include "net/TLSLibrary.h"

#include <dlfcn.h>

#include <string>

#include "net/NetExceptions.h"
#include "platform/DynamicLoaderError.h"

namespace tesk {
namespace {

// The library of the OpenSSL 3 ABI the program was built against, by its name: found the way
// the dynamic loader finds the libraries a program is linked with.
const std::string kLibraryName = "libssl.so." + std::to_string(OPENSSL_SHLIB_VERSION);

struct TLoaded {
  TTLSLibrary Functions;
  std::string Problem;  // empty when every function was found
};

TLoaded Load() {
  TLoaded loaded;
  // libcrypto comes with it; the symbols are looked up in both.
  void* library = ::dlopen(kLibraryName.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) {
    loaded.Problem = "the TLS library cannot be loaded: " + DynamicLoaderError();
    return loaded;
  }
#define TESK_TLS_LOOKUP(name)                                                           \
  loaded.Functions.name = reinterpret_cast<decltype(&::name)>(::dlsym(library, #name)); \
  if (loaded.Functions.name == nullptr && loaded.Problem.empty())                       \
    loaded.Problem = std::string("the TLS library has no ") + #name;
  TESK_TLS_FUNCTIONS(TESK_TLS_LOOKUP)
#undef TESK_TLS_LOOKUP
  return loaded;
}

}  // namespace

const TTLSLibrary& TLSLibrary() {
  static const TLoaded loaded = Load();
  if (!loaded.Problem.empty()) throw ENetTLSHandshakeFailed(loaded.Problem);
  return loaded.Functions;
}

}  // namespace tesk
