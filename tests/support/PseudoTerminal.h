#pragma once

#include <chrono>
#include <string>
#include <vector>

namespace tesk::test {

// A pseudo-terminal: a program writes to its terminal end, which is a terminal to it as a
// user's is (isatty), and the test reads from the controller end what reached the terminal.
// The terminal end is raw, so bytes pass as written (no LF to CR LF).
class PseudoTerminal {
 public:
  PseudoTerminal();  // throws std::runtime_error
  ~PseudoTerminal();
  PseudoTerminal(const PseudoTerminal&) = delete;
  PseudoTerminal& operator=(const PseudoTerminal&) = delete;

  int TerminalFd() const { return terminal_; }
  // Closed here once the program has its own copy, so that its end closes the terminal.
  void CloseTerminal();
  int ControllerFd() const { return controller_; }

 private:
  int controller_ = -1;
  int terminal_ = -1;
};

// Reads what reaches each terminal, in the same order, until every terminal end is closed
// (true) or the deadline (false). The terminal ends must be closed here first.
bool ReadUntilClosed(const std::vector<PseudoTerminal*>& terminals, std::vector<std::string>& out,
                     std::chrono::steady_clock::time_point deadline);

}  // namespace tesk::test
