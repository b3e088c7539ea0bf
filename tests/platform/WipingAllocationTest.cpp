#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/WipingAllocation.h"

using tesk::WipingFree;
using tesk::WipingRealloc;

namespace {

// What a block holds after each change of size: all it held up to the smaller size, whether
// it stayed or moved (the moved-from block itself cannot be looked at once freed).
TEST(WipingAllocation, ReallocKeepsTheContentWhereverTheBlockGoes) {
  const std::string secret = "Authorization: Bearer 0123456789abcdef0123456789abcdef";
  char* block = static_cast<char*>(std::malloc(secret.size()));
  ASSERT_NE(block, nullptr);
  std::memcpy(block, secret.data(), secret.size());
  for (const std::size_t size : {secret.size(), std::size_t{4096}, std::size_t{1} << 20, std::size_t{16}}) {
    SCOPED_TRACE(size);
    block = static_cast<char*>(WipingRealloc(block, size));
    ASSERT_NE(block, nullptr);
    const std::size_t kept = std::min(size, secret.size());
    EXPECT_EQ(std::string(block, kept), secret.substr(0, kept));
  }
  WipingFree(block);
  WipingFree(nullptr);
  char* fresh = static_cast<char*>(WipingRealloc(nullptr, 16));
  ASSERT_NE(fresh, nullptr);
  WipingFree(fresh);
}

}  // namespace
