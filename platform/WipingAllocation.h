#pragma once

#include <cstddef>

namespace tesk {

// free() and realloc() of the C library that first overwrite the whole block they let go
// (explicit_bzero over its usable size), for a library that holds secrets in memory it
// allocates and frees itself: libcurl keeps a push's Authorization header in copies of its own
// (the header list, the request it sends), which would otherwise stay in freed memory for the
// rest of the run. Memory from malloc(), calloc() and strdup() of the C library only.
void WipingFree(void* block);
// A block that must move is copied to a new one and the old one wiped and freed; one that
// shrinks or still fits stays where it is.
void* WipingRealloc(void* block, std::size_t size);

}  // namespace tesk
