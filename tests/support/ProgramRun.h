#pragma once

#include <chrono>
#include <string>
#include <vector>

namespace tesk::test {

struct ProgramResult {
  int status = -1;  // exit status; -1 when it was killed at the deadline or by a signal
  std::string out;
  std::string err;
};

// Runs a program to its end, as cron or a shell would, and collects what it printed.
// `extraEnv` entries ("NAME=value") are added to or replace our environment. The program is
// killed, with everything it started, when it has not ended by the deadline.
ProgramResult RunProgram(const std::vector<std::string>& argv, const std::vector<std::string>& extraEnv,
                         const std::string& workingDirectory = {},
                         std::chrono::milliseconds deadline = std::chrono::seconds(60));

}  // namespace tesk::test
