#pragma once

#include <string>

namespace tesk {

// Gives the file `path` the content `data` all at once: a temporary file ".<name>.XXXXXX" in
// the same directory, fsync, rename over the old file, fsync of the directory. An existing
// file keeps its mode (and, where allowed, its owner); a new file gets mode 0600, and missing
// parent directories are created with mode 0700.
//
// A name that leads through a symbolic link is written only into a regular file of the
// program's user (geteuid()) and only through links of that user or of root: otherwise
// throws EIniFileLinkRefused and changes nothing. Temporary files of this user that a killed
// save left beside the file are removed once they are a minute old.
//
// Any other failure throws EIniFileException(path) and leaves the old file as it was.
void ReplaceFileAtomically(const std::string& path, const std::string& data);

}  // namespace tesk
