#pragma once

#include <cstddef>
#include <string>

namespace tesk {

// A file's whole content, read only when it is a regular file of at most `maxBytes`.
struct TFileContents {
  enum class Status { Read, CannotOpen, NotRegular, TooLarge, ReadFailed };
  Status status = Status::Read;
  int error = 0;  // errno, for CannotOpen and ReadFailed
  std::string data;
};

// Opens without blocking, so that a FIFO put in the file's place cannot hang the program;
// with `followLink` false a link in the last component is not opened (ELOOP).
TFileContents ReadRegularFile(const std::string& path, std::size_t maxBytes, bool followLink = true);

}  // namespace tesk
