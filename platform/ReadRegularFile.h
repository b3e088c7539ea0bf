#pragma once

#include <sys/types.h>

#include <cstddef>
#include <string>

#include "platform/FileTrust.h"

namespace tesk {

// A file's whole content, read only when it is a regular file of at most `maxBytes`.
struct TFileContents {
  enum class Status { Read, CannotOpen, NotRegular, TooLarge, ReadFailed };
  Status status = Status::Read;
  int error = 0;  // errno, for CannotOpen and ReadFailed
  std::string data;
  mode_t mode = 0;   // of the file read (fstat), for Read
  TFileTrust trust;  // of the file read, when asked for (see CheckOpenFileTrust); trusted otherwise
};

// Opens without blocking, so that a FIFO put in the file's place cannot hang the program;
// with `followLink` false a link in the last component is not opened (ELOOP). With `judge`,
// the file is judged by the trust rule before it is opened and again, on its descriptor,
// once it has been read. The data is read into one buffer that is wiped rather than left
// behind when it must grow: the file may hold a secret.
TFileContents ReadRegularFile(const std::string& path, std::size_t maxBytes, bool followLink = true,
                              bool judge = false);

}  // namespace tesk
