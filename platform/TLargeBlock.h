#pragma once

#include <cstddef>
#include <string_view>

namespace tesk {

// A block of memory that text is appended to (of fixed capacity unless Reserve grows it), for lists that grow to
// hundreds of megabytes. Blocks of HugeSize bytes or more are aligned to it and asked to be backed by huge pages:
// filling a hundred megabytes of fresh 4 KiB pages costs a page fault per page, which on virtual machines dominates
// everything else a log reading does.
class TLargeBlock {
 public:
  static constexpr std::size_t HugeSize = std::size_t{2} << 20;

  // At least `capacity` bytes; throws std::bad_alloc when the system has no memory for them.
  explicit TLargeBlock(std::size_t capacity);
  ~TLargeBlock();
  TLargeBlock(TLargeBlock&& other) noexcept;
  TLargeBlock& operator=(TLargeBlock&& other) noexcept;
  TLargeBlock(const TLargeBlock&) = delete;
  TLargeBlock& operator=(const TLargeBlock&) = delete;

  std::size_t Capacity() const { return capacity_; }
  std::size_t Size() const { return size_; }
  std::size_t Room() const { return capacity_ - size_; }
  std::string_view View() const { return {data_, size_}; }
  char* Data() { return data_; }
  // The caller makes sure that the bytes fit (Room()).
  void Append(std::string_view bytes);
  void Append(char c) { data_[size_++] = c; }
  // Keeps the memory for the next use: reused memory costs no page faults.
  void Clear() { size_ = 0; }
  // For bytes written into Data() directly; at most Capacity().
  void SetSize(std::size_t size) { size_ = size; }
  // At least `capacity` bytes, moving the content to a larger block (twice as large at least)
  // when needed.
  void Reserve(std::size_t capacity);

 private:
  void Release();

  char* data_ = nullptr;
  std::size_t capacity_ = 0;
  std::size_t size_ = 0;
};

}  // namespace tesk
