#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>

#include "platform/TLargeBlock.h"

using namespace tesk;

namespace {

TEST(TLargeBlock, SmallAndHugeBlocksHoldWhatIsAppended) {
  for (const std::size_t capacity :
       {std::size_t{0}, std::size_t{100}, TLargeBlock::HugeSize, TLargeBlock::HugeSize * 3 + 1}) {
    TLargeBlock block(capacity);
    EXPECT_GE(block.Capacity(), capacity);
    if (capacity >= TLargeBlock::HugeSize) {
      EXPECT_EQ(reinterpret_cast<std::uintptr_t>(block.View().data()) % TLargeBlock::HugeSize, 0u);
    }
    const std::string filler(block.Capacity() - 1, 'z');
    block.Append(filler);
    block.Append('!');
    EXPECT_EQ(block.Room(), 0u);
    EXPECT_EQ(block.View(), filler + "!");
  }
}

TEST(TLargeBlock, MovingHandsOverTheMemory) {
  TLargeBlock a(64);
  a.Append("first");
  TLargeBlock b(std::move(a));
  EXPECT_EQ(b.View(), "first");
  EXPECT_EQ(a.Capacity(), 0u);  // a moved-from block is empty
  TLargeBlock c(TLargeBlock::HugeSize);
  c.Append("second");
  c = std::move(b);
  EXPECT_EQ(c.View(), "first");
  b = TLargeBlock(8);
  b.Append("third");
  EXPECT_EQ(b.View(), "third");
}

TEST(TLargeBlock, ReserveKeepsTheContentAndClearKeepsTheMemory) {
  TLargeBlock block(16);
  block.Append("kept");
  const std::size_t small = block.Capacity();
  block.Reserve(small);  // enough already: nothing moves
  EXPECT_EQ(block.Capacity(), small);
  block.Reserve(TLargeBlock::HugeSize + 1);
  EXPECT_GE(block.Capacity(), TLargeBlock::HugeSize + 1);
  EXPECT_EQ(block.View(), "kept");
  const char* memory = block.View().data();
  block.Clear();
  EXPECT_EQ(block.Size(), 0u);
  block.Append("again");
  EXPECT_EQ(block.View().data(), memory);
  block.SetSize(2);
  EXPECT_EQ(block.View(), "ag");
}

}  // namespace
