/*
 * Checks a byte queue that is filled at the back and consumed at the front by moving a read
 * offset. The bytes behind the offset are removed only once it reaches CompactThreshold or the
 * queue runs empty. Asking for too much raises an exception and consumes nothing.
 */
#include <gtest/gtest.h>

#include "net/NetExceptions.h"
#include "net/TNetManagedBuffer.h"

using namespace tesk;

namespace {

TEST(TNetManagedBuffer, ConsumesFromTheFrontAndCompactsAtThreshold) {
  TNetManagedBuffer queue;
  const std::string block(40000, 'a');
  queue.Append(block.data(), block.size());
  queue.Append("tail", 4);

  EXPECT_EQ(queue.TakeBytes(3), "aaa");
  EXPECT_EQ(queue.ReadOffset(), 3u);
  // Three bytes are already consumed, so this drop brings the offset to exactly the threshold.
  queue.DropBytes(TNetManagedBuffer::CompactThreshold - 3);
  EXPECT_EQ(queue.ReadOffset(), 0u) << "the consumed front is moved out at the threshold";
  EXPECT_EQ(queue.Size(), 40004u - TNetManagedBuffer::CompactThreshold);

  queue.DropBytes(queue.Size() - 4);
  EXPECT_EQ(queue.View(), "tail");
  EXPECT_EQ(queue.TakeBytes(4), "tail");
  EXPECT_TRUE(queue.Empty());
  EXPECT_EQ(queue.ReadOffset(), 0u);
}

TEST(TNetManagedBuffer, TakingMoreThanQueuedFailsAndKeepsTheBytes) {
  TNetManagedBuffer queue;
  queue.Append("abc", 3);
  EXPECT_THROW(
      {
        try {
          queue.TakeBytes(4);
        } catch (const ENetNotEnoughDataInBuffer& e) {
          EXPECT_STREQ(e.what(), "Not enough data in buffer.");
          throw;
        }
      },
      ENetNotEnoughDataInBuffer);
  // Dropping obeys the same limit as taking.
  EXPECT_THROW(queue.DropBytes(4), ENetNotEnoughDataInBuffer);
  EXPECT_EQ(queue.View(), "abc");
}

}  // namespace
