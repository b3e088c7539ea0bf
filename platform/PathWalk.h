#pragma once

#include <string>
#include <vector>

namespace tesk {

// How a file name is found, step by step, the way the kernel follows it: each directory a
// name is looked up in and each symbolic link followed on the way. Whoever may change one of
// them decides which file the name finds.
struct TPathWalk {
  enum class Outcome {
    Found,    // `target` is the entry the name finds
    Missing,  // a name on the way does not exist (or is not a directory where one is needed)
    Failed,   // the walk could not go on: `error` holds the errno (EACCES, ELOOP, ...)
  };
  Outcome outcome = Outcome::Missing;
  int error = 0;
  std::string target;                    // absolute, without links; only when Found
  std::vector<std::string> directories;  // absolute, without links, each once, in walk order
  std::vector<std::string> links;        // each link followed: its directory (without links) + "/" + name
};

// Walks `path` (relative names start at the current directory; "" is missing), following
// at most 40 links like the kernel (then Failed with ELOOP). Nothing is opened.
TPathWalk WalkPath(const std::string& path);

}  // namespace tesk
