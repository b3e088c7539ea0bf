#pragma once

#include <cstddef>
#include <cstring>
#include <memory>
#include <string_view>

namespace tesk {

// Text built up piece by piece and used again for the next text, such as a display line: the
// appends are inline, and once the buffer has grown to the longest text it allocates no more.
class TTextBuffer {
 public:
  std::size_t Size() const { return size_; }
  char* Data() { return data_.get(); }
  std::string_view View() const { return {data_.get(), size_}; }
  void Clear() { size_ = 0; }

  void Append(std::string_view text) {
    if (text.empty()) return;
    std::memcpy(Extend(text.size()), text.data(), text.size());
  }
  void Append(char c) { *Extend(1) = c; }
  // Room for `n` more bytes at the end, which the caller fills: where they go.
  char* Extend(std::size_t n) {
    if (capacity_ - size_ < n) Grow(n);
    char* at = data_.get() + size_;
    size_ += n;
    return at;
  }

 private:
  void Grow(std::size_t n);

  std::unique_ptr<char[]> data_;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
};

}  // namespace tesk
