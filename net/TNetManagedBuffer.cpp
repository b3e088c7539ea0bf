/*
 * Taking bytes copies them out and then drops them, so both kinds of removal follow the same
 * offset and compaction rule.
 */
#include "net/TNetManagedBuffer.h"

#include "net/NetExceptions.h"

namespace tesk {

std::string TNetManagedBuffer::TakeBytes(std::size_t count) {
  if (count > Size()) throw ENetNotEnoughDataInBuffer();
  std::string bytes = Memory_.substr(ReadOffset_, count);
  DropBytes(count);
  return bytes;
}

void TNetManagedBuffer::DropBytes(std::size_t count) {
  if (count > Size()) throw ENetNotEnoughDataInBuffer();
  if (count == Size()) {
    Clear();
    return;
  }
  ReadOffset_ += count;
  // 32767 consumed bytes stay in place; one more triggers the move.
  if (ReadOffset_ >= CompactThreshold) {
    Memory_.erase(0, ReadOffset_);
    ReadOffset_ = 0;
  }
}

void TNetManagedBuffer::Clear() {
  Memory_.clear();
  ReadOffset_ = 0;
}

}  // namespace tesk
