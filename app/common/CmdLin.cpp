/*
 * Classifies each stored argument afresh on every query as a switch or a parameter, so switches
 * and parameters may be mixed in any order.
 */
#include "app/common/CmdLin.h"

#include <utility>

#include "platform/AsciiCase.h"

namespace tesk {

TCmdLin::TCmdLin(std::vector<std::string> args) : args_(std::move(args)) {}

bool TCmdLin::IsSwitchArgument(const std::string& arg) {
  if (arg.empty()) return false;
  if (arg[0] == '-') return true;
  return arg[0] == '/' && arg.size() == 2;
}

int TCmdLin::FindSwitch(char letter) const {
  for (std::size_t i = 0; i < args_.size(); ++i) {
    const std::string& a = args_[i];
    // A lone "-" counts as a switch argument but has no letter; the size check keeps it from
    // matching.
    if (IsSwitchArgument(a) && a.size() >= 2 && ToLowerAscii(a[1]) == ToLowerAscii(letter))
      return static_cast<int>(i + 1);
  }
  return 0;
}

int TCmdLin::CountParams() const {
  int n = 0;
  for (const std::string& a : args_)
    if (!IsSwitchArgument(a)) ++n;
  return n;
}

std::string TCmdLin::GetParam(int n) const {
  if (n < 1) return {};
  for (const std::string& a : args_)
    if (!IsSwitchArgument(a) && --n == 0) return a;
  return {};
}

}  // namespace tesk
