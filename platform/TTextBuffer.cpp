/*
 * Gives the text buffer a larger block when Extend() runs out of room.
 */
#include "platform/TTextBuffer.h"

#include <algorithm>

namespace tesk {

void TTextBuffer::Grow(std::size_t n) {
  // At least doubling keeps many one-byte appends cheap: 256, 512, 1024.
  const std::size_t capacity = std::max({size_ + n, 2 * capacity_, std::size_t{256}});
  auto larger = std::make_unique_for_overwrite<char[]>(capacity);
  if (size_ > 0) std::memcpy(larger.get(), data_.get(), size_);
  data_ = std::move(larger);
  capacity_ = capacity;
}

}  // namespace tesk
