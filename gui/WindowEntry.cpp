// The window module's one exported entry (see app/run/WindowModule.h), loaded by the program
// when it opens the window.
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "app/common/CmdLin.h"
#include "app/run/WindowModule.h"
#include "gui/RunWindow.h"

extern "C" __attribute__((visibility("default"))) int tesk_sysmsg_run_window(const char* programPath, int argCount,
                                                                             const char* const* args,
                                                                             const char* settingsFileName) {
  // Checked against the declaration the program calls through.
  static_assert(std::is_same_v<decltype(tesk_sysmsg_run_window), tesk::TWindowEntry>);
  std::vector<std::string> arguments(args, args + argCount);
  return tesk::RunWindow(programPath, tesk::TCmdLin(std::move(arguments)), settingsFileName);
}
