#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

namespace tesk::test {

// A helper program started with posix_spawn in its own process group, so that killing it also
// ends anything it started. stdin and stdout are pipes to us; while we hold stdin open the
// program can tell that we are alive (it sees EOF when we go away). Destruction kills the group.
class ChildProcess {
 public:
  using TimePoint = std::chrono::steady_clock::time_point;

  // argv[0] is a full path. `extraEnv` holds "NAME=value" entries that are added to our
  // environment or replace a variable of the same name. stderr goes to `stderrPath` when
  // given, otherwise to ours; the program starts in `workingDirectory` when given.
  ChildProcess(const std::vector<std::string>& argv, const std::vector<std::string>& extraEnv,
               const std::string& stderrPath = {}, const std::string& workingDirectory = {});
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  int StdoutFd() const { return stdout_; }
  pid_t Pid() const { return pid_; }  // -1 once it has been reaped
  void CloseStdin();
  // Appends stdout to `out` until EOF (true) or the deadline (false).
  bool ReadStdoutToEnd(std::string& out, TimePoint deadline);
  // The next line of stdout without its LF; false at EOF or the deadline, with no line complete.
  bool ReadStdoutLine(std::string& line, TimePoint deadline);
  // Waits for the exit until the deadline, then kills the group. Returns the exit code, or -1
  // when the program was killed or ended by a signal.
  int Wait(TimePoint deadline);
  void Kill();  // SIGKILL to the whole group, then reaps; bounded

 private:
  pid_t pid_ = -1;
  int stdin_ = -1;
  int stdout_ = -1;
  int pidFd_ = -1;
  int status_ = -1;
  enum class Chunk { Data, End, Failed };
  // One read of the child's stdout, appended to `into`, waiting until `deadline` at most.
  Chunk ReadStdoutChunk(std::string& into, TimePoint deadline);

  std::string pending_;  // read from stdout after the last line ReadStdoutLine returned
};

// /usr/bin/python3 in isolated mode running a script of the source tree, named from its root
// ("tests/support/mime_parse.py").
std::vector<std::string> PythonScriptArgv(const std::string& script);

}  // namespace tesk::test
