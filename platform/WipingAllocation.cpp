/*
 * Wipes heap blocks before they go back to the allocator, both on a free and on a move.
 */
#include "platform/WipingAllocation.h"

#include <malloc.h>
#include <string.h>

#include <cstdlib>

namespace tesk {

void WipingFree(void* block) {
  if (block == nullptr) return;
  ::explicit_bzero(block, ::malloc_usable_size(block));
  std::free(block);
}

void* WipingRealloc(void* block, std::size_t size) {
  if (block == nullptr) return std::malloc(size);
  const std::size_t usable = ::malloc_usable_size(block);
  if (size != 0 && size <= usable) return block;
  // Size 0 gets a one-byte block and copies nothing, so the old content is still wiped and the
  // result can be freed.
  void* moved = std::malloc(size != 0 ? size : 1);
  if (moved == nullptr) return nullptr;  // the old block stays, as realloc() leaves it
  ::memcpy(moved, block, size < usable ? size : usable);
  WipingFree(block);
  return moved;
}

}  // namespace tesk
