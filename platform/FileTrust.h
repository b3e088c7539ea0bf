#pragma once

#include <string>

namespace tesk {

// Whether a file says only what the user running the program (geteuid()) or root put there.
struct TFileTrust {
  bool trusted = true;
  std::string reason;  // when not trusted: what lets others change it, e.g. "writable by group"
  std::string fix;     // when not trusted: what the user can do, e.g. "chmod go-w <path>"
};

// The rule for a file whose content decides what the program runs: the file, each symbolic
// link followed to reach it, and each directory its name is looked up in (from "/" or from the
// current directory down, including the directories of the links) are owned by the user or by
// root; the file is not writable by group or others, nor is a directory unless it has the
// sticky bit. A missing file passes: nothing is read from it.
//
// Reasons and fixes, first failure found (file, then links, then directories, nearest first):
//   "owned by <owner>"                             "chown <user> <path>"
//   "writable by group" / "writable by others" /
//     "writable by group and others"               "chmod go-w <path>"
//   "link <link> is owned by <owner>"              "chown -h <user> <link>"
//   "folder <dir> is owned by <owner>"             "move it to a private folder"
//   "folder <dir> is writable by group" / "...by others" / "...by group and others"
//                                                  "chmod go-w <dir>" when the folder is the
//                                                  user's own and the user is not root, else
//                                                  "move it to a private folder"
//   "cannot be checked: <system error text>"      "check the folders on the way to <path>"
// <owner> and <user> are user names, or the number where a uid has no name; <link> and <dir>
// are absolute and free of links, <path> is as given.
TFileTrust CheckFileTrust(const std::string& path);

// The same rule for the file open on `fd`, read through `path`: what was read is judged, not
// whatever the name finds later. The file itself by fstat of the descriptor; the folders by
// the name the descriptor has now (a link followed on the way leads elsewhere); and `path`,
// its links and folders by CheckFileTrust, which must still find this very file. A file that
// cannot be judged so is not trusted:
//   "was removed while it was read" / "was replaced while it was read"
//                                                  "keep it in a private folder"
TFileTrust CheckOpenFileTrust(int fd, const std::string& path);

}  // namespace tesk
