/*
 * Runs a child process with its standard input closed, drains its standard output, waits for its
 * end and then reads its standard error back from a scratch file.
 */
#include "tests/support/ProgramRun.h"

#include "tests/support/ChildProcess.h"
#include "tests/support/TempDir.h"

namespace tesk::test {

ProgramResult RunProgram(const std::vector<std::string>& argv, const std::vector<std::string>& extraEnv,
                         const std::string& workingDirectory, std::chrono::milliseconds deadline) {
  // One point in time bounds both the reading and the wait.
  const auto until = std::chrono::steady_clock::now() + deadline;
  TempDir scratch;
  const std::string errPath = scratch.File("stderr");
  ProgramResult result;
  {
    ChildProcess child(argv, extraEnv, errPath, workingDirectory);
    child.CloseStdin();
    child.ReadStdoutToEnd(result.out, until);
    result.status = child.Wait(until);
  }
  result.err = ReadFile(errPath);
  return result;
}

}  // namespace tesk::test
