#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace tesk {

// The input queue of a connection: bytes are appended at the end and consumed from the
// front. Consuming only advances an offset; the consumed front is moved out once it reaches
// CompactThreshold bytes, and consuming everything resets the queue at no cost.
class TNetManagedBuffer {
 public:
  static constexpr std::size_t CompactThreshold = 32768;

  std::size_t Size() const { return Memory_.size() - ReadOffset_; }
  bool Empty() const { return Size() == 0; }
  // The queued bytes; valid until the next change.
  std::string_view View() const { return std::string_view(Memory_).substr(ReadOffset_); }
  std::size_t ReadOffset() const { return ReadOffset_; }

  void Append(const char* data, std::size_t count) { Memory_.append(data, count); }
  // The first `count` bytes, removed; ENetNotEnoughDataInBuffer when fewer are queued.
  std::string TakeBytes(std::size_t count);
  // Removes the first `count` bytes; ENetNotEnoughDataInBuffer when fewer are queued.
  void DropBytes(std::size_t count);
  void Clear();

 private:
  std::string Memory_;
  std::size_t ReadOffset_ = 0;
};

}  // namespace tesk
