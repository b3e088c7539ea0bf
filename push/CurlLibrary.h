#pragma once

// Plain function calls: the type-checking macros of the header would expand the member calls
// below (lib.curl_easy_setopt(...)) as if they were the library's own names.
#define CURL_DISABLE_TYPECHECK 1
#include <curl/curl.h>

#include <string>

namespace tesk {

// The libcurl functions the push sender calls, X(name) each.
#define TESK_CURL_FUNCTIONS(X) \
  X(curl_global_init_mem)      \
  X(curl_easy_init)            \
  X(curl_easy_setopt)          \
  X(curl_easy_perform)         \
  X(curl_easy_getinfo)         \
  X(curl_easy_cleanup)         \
  X(curl_easy_strerror)        \
  X(curl_slist_append)         \
  X(curl_slist_free_all)

// The HTTP library, loaded when the first push is sent rather than when the program starts:
// most runs push nothing, and the library brings many others with it that every run would
// otherwise load and link. It stays loaded, initialised once, for the rest of the run.
struct TCurlLibrary {
#define TESK_CURL_POINTER(name) decltype(&::name) name = nullptr;
  TESK_CURL_FUNCTIONS(TESK_CURL_POINTER)
#undef TESK_CURL_POINTER
};

// Loads the library the first time; nullptr, with the reason in `problem`, when it cannot be
// loaded, lacks a function or fails to initialise.
const TCurlLibrary* CurlLibrary(std::string* problem);

}  // namespace tesk
