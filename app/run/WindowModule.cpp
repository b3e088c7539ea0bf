/*
 * Runs the window front end from a shared library located through the running executable's
 * directory. The first existing candidate is loaded, its entry symbol is looked up, and the
 * entry's result becomes the exit status. A failure before that call prints a line on stderr and
 * gives 2.
 */
#include "app/run/WindowModule.h"

#include <dlfcn.h>

#include <cstdio>
#include <string>
#include <vector>

#include "platform/DisplayAvailable.h"
#include "platform/DynamicLoaderError.h"
#include "platform/FileExists.h"
#include "platform/UserDirectories.h"
#include "platform/Version.h"

namespace tesk {
namespace {

int CannotLoad(const std::string& why) {
  std::fprintf(stderr, "%s: cannot load the window: %s; run with --headless\n", TESK_PROGRAM_NAME, why.c_str());
  return 2;
}

}  // namespace

std::vector<std::string> WindowModuleCandidates(const std::string& executableDirectory) {
  return {executableDirectory + "/" TESK_WINDOW_MODULE,
          executableDirectory + "/" TESK_WINDOW_MODULE_DIR "/" TESK_WINDOW_MODULE};
}

int OpenWindow(const char* programPath, const std::vector<std::string>& args, const std::string& settingsFileName) {
  if (!DisplayAvailable()) {
    std::fprintf(stderr, "%s: %s\n", TESK_PROGRAM_NAME, NoDisplayText);
    return 2;
  }
  std::string directory = ExeDir();  // with a trailing '/'
  if (directory.empty()) return CannotLoad("the program's own path is unknown (/proc/self/exe)");
  // WindowModuleCandidates adds its own '/', so the trailing one goes; the check above keeps
  // pop_back off an empty string.
  directory.pop_back();
  const std::vector<std::string> candidates = WindowModuleCandidates(directory);
  std::string module = candidates.back();  // when none exists, the loader's text names the installed place
  for (const std::string& candidate : candidates) {
    if (FileExists(candidate)) {
      module = candidate;
      break;
    }
  }
  // The module stays loaded to the end: the toolkit's exit handlers live in its libraries.
  void* handle = ::dlopen(module.c_str(), RTLD_NOW | RTLD_LOCAL);
  // With RTLD_NOW an unresolved function fails here, with the loader's text, and not later in the
  // middle of the window run.
  if (handle == nullptr) return CannotLoad(DynamicLoaderError());
  auto* entry = reinterpret_cast<TWindowEntry*>(::dlsym(handle, WindowEntryName));
  if (entry == nullptr) return CannotLoad(DynamicLoaderError());

  // The pointers borrow the strings of args, which outlive the call. No null pointer ends the
  // array, so the entry must go by the count.
  std::vector<const char*> argPointers;
  argPointers.reserve(args.size());
  for (const std::string& arg : args) argPointers.push_back(arg.c_str());
  return entry(programPath, static_cast<int>(argPointers.size()), argPointers.data(), settingsFileName.c_str());
}

}  // namespace tesk
