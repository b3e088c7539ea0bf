/*
 * Takes anonymous memory straight from the kernel and appends text to it. Each object owns one
 * mapping, described by data_ and capacity_; a move hands both over and empties the source, so the
 * mapping is freed once. Growth copies the text into a second block and moves that into place, so
 * pointers and views taken before it go stale.
 */
#include "platform/TLargeBlock.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <new>
#include <utility>

namespace tesk {
namespace {

std::size_t RoundUp(std::size_t n, std::size_t unit) { return (n + unit - 1) / unit * unit; }

}  // namespace

TLargeBlock::TLargeBlock(std::size_t capacity) {
  static const std::size_t page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
  const bool huge = capacity >= HugeSize;
  // Zero counts as 1 because mmap rejects an empty length.
  capacity_ = RoundUp(capacity == 0 ? 1 : capacity, huge ? HugeSize : page);
  // A huge page can only back an aligned range: map one more huge page and trim the ends.
  const std::size_t mapped = huge ? capacity_ + HugeSize : capacity_;
  void* mapping = ::mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (mapping == MAP_FAILED) throw std::bad_alloc();
  char* start = static_cast<char*>(mapping);
  if (huge) {
    // Asked for 3 MiB, capacity_ is 4 MiB and 6 MiB are mapped; a start 1 MiB past a 2 MiB
    // boundary gives a head and a tail of 1 MiB each.
    char* aligned = reinterpret_cast<char*>(RoundUp(reinterpret_cast<std::uintptr_t>(start), HugeSize));
    const std::size_t head = static_cast<std::size_t>(aligned - start);
    if (head > 0) ::munmap(start, head);
    const std::size_t tail = mapped - head - capacity_;
    if (tail > 0) ::munmap(aligned + capacity_, tail);
    start = aligned;
    // Only advice: without huge pages the block works with ordinary ones.
    ::madvise(start, capacity_, MADV_HUGEPAGE);
  }
  data_ = start;
}

TLargeBlock::~TLargeBlock() { Release(); }

TLargeBlock::TLargeBlock(TLargeBlock&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)),
      capacity_(std::exchange(other.capacity_, 0)),
      size_(std::exchange(other.size_, 0)) {}

TLargeBlock& TLargeBlock::operator=(TLargeBlock&& other) noexcept {
  if (this != &other) {
    Release();
    data_ = std::exchange(other.data_, nullptr);
    capacity_ = std::exchange(other.capacity_, 0);
    size_ = std::exchange(other.size_, 0);
  }
  return *this;
}

void TLargeBlock::Append(std::string_view bytes) {
  if (bytes.empty()) return;
  std::memcpy(data_ + size_, bytes.data(), bytes.size());
  size_ += bytes.size();
}

void TLargeBlock::Reserve(std::size_t capacity) {
  if (capacity <= capacity_) return;
  // If this throws, the old block is still intact.
  TLargeBlock larger(std::max(capacity, capacity_ * 2));
  larger.Append(View());
  *this = std::move(larger);
}

void TLargeBlock::Release() {
  // After trimming, capacity_ is exactly the length still mapped.
  if (data_ != nullptr) ::munmap(data_, capacity_);
  data_ = nullptr;
  capacity_ = size_ = 0;
}

}  // namespace tesk
