#pragma once

#include <string>
#include <vector>

#include "app/common/StatusLine.h"

namespace tesk::test {

// Status lines as the window and the headless run show them, in the order they came.
struct TShownLines : TStatusSink {
  std::vector<std::string> Shown;
  void Report(const TStatusLine& line) override { Shown.push_back(line.Shown()); }
};

}  // namespace tesk::test
