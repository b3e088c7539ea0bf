#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace tesk {

// Passes on, of the message lines fed to it, only the records new to this run: a record is the
// lines up to and with its separator line, and it is new when one of its lines is a
// "LastMessageTime: " line (a time field of it rose past the newest time reported before).
// The lines may come in pieces of any size; each passed record is whole, bytes unchanged.
class TNewRecords {
 public:
  explicit TNewRecords(std::function<void(std::string_view)> out) : out_(std::move(out)) {}
  void Feed(std::string_view piece);

 private:
  std::function<void(std::string_view)> out_;
  std::string record_;       // the lines of the record so far, the last one maybe unfinished
  std::size_t scanned_ = 0;  // bytes of record_ already looked at for line ends
  std::size_t lineStart_ = 0;
  bool isNew_ = false;
};

}  // namespace tesk
