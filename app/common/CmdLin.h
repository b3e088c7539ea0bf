#pragma once

#include <string>
#include <vector>

namespace tesk {

// The program's arguments (the program path excluded) seen as switches and parameters.
// A switch argument begins with '-', or is '/' followed by exactly one character: on Linux an
// argument that begins with '/' is a path, so "/S" is a switch and "/var/log/a.log" is not.
// Letters are compared after folding 'A'..'Z' to lower case; only the second character of a
// switch argument counts, so "-s", "/S", "-Silent" and "-stay" all are the switch S.
class TCmdLin {
 public:
  explicit TCmdLin(std::vector<std::string> args);

  const std::vector<std::string>& Args() const { return args_; }

  // Number (from 1) of the first switch argument whose second character is the letter; 0 if none.
  int FindSwitch(char letter) const;
  bool IsSwitch(char letter) const { return FindSwitch(letter) != 0; }
  // The non-switch arguments: their count, and the n-th from 1 ("" when there are fewer).
  int CountParams() const;
  std::string GetParam(int n) const;

  static bool IsSwitchArgument(const std::string& arg);

 private:
  std::vector<std::string> args_;
};

}  // namespace tesk
