// The input queue's storage: taking more than is queued, the compaction that makes room at the end
// only when a writer needs it, and growth that keeps what is queued in order.
#include "ByteQueue.h"

#include <gtest/gtest.h>

#include <numeric>
#include <vector>

using win32::TByteQueue;

namespace {

// Writes `n` bytes counting on from `next` at the tail; false when the tail has no room for them.
bool Put(TByteQueue& q, std::size_t n, std::uint8_t& next) {
  std::uint8_t* tail = q.Tail(n);
  if (q.TailRoom() < n) return false;
  for (std::size_t i = 0; i < n; ++i) tail[i] = next++;
  q.Commit(n);
  return true;
}

std::vector<std::uint8_t> TakeAll(TByteQueue& q) {
  std::vector<std::uint8_t> out(q.Size() + 5);
  out.resize(q.Take(out.data(), out.size()));
  return out;
}

std::vector<std::uint8_t> Counting(std::uint8_t from, std::size_t n) {
  std::vector<std::uint8_t> v(n);
  std::iota(v.begin(), v.end(), from);
  return v;
}

TEST(ByteQueueTest, ATakeOfMoreThanIsQueuedTakesWhatIsThereAndFreesTheWholeBlock) {
  TByteQueue q(8);
  std::uint8_t next = 0;
  ASSERT_TRUE(Put(q, 5, next));
  std::uint8_t out[16] = {};
  EXPECT_EQ(q.Take(out, sizeof out), 5u);
  EXPECT_EQ(std::vector<std::uint8_t>(out, out + 5), Counting(0, 5));
  EXPECT_TRUE(q.Empty());
  EXPECT_EQ(q.Take(out, sizeof out), 0u);
  // Emptied, the queue writes from the start again: the whole block is tail.
  q.Tail(1);
  EXPECT_EQ(q.TailRoom(), 8u);
}

TEST(ByteQueueTest, TheTailMovesWhatIsQueuedToTheFrontOnlyWhenItIsShorterThanWanted) {
  TByteQueue q(8);
  std::uint8_t next = 0;
  ASSERT_TRUE(Put(q, 6, next));
  std::uint8_t out[4];
  ASSERT_EQ(q.Take(out, 4), 4u);  // 2 queued, at the block's end
  EXPECT_EQ(q.Room(), 6u);
  // Two bytes of tail are enough for two: nothing moves.
  const std::uint8_t* const before = q.Tail(2);
  EXPECT_EQ(q.TailRoom(), 2u);
  // Three are not: the two queued move to the front, and the tail is all the room.
  const std::uint8_t* const after = q.Tail(3);
  EXPECT_EQ(q.TailRoom(), 6u);
  EXPECT_LT(after, before);
  ASSERT_TRUE(Put(q, 6, next));
  EXPECT_TRUE(q.Full());
  EXPECT_FALSE(Put(q, 1, next));
  EXPECT_EQ(TakeAll(q), Counting(4, 8));
}

TEST(ByteQueueTest, WrappingRoundsKeepEveryByteInOrder) {
  TByteQueue q(16);
  std::uint8_t next = 0, expected = 0;
  for (int round = 0; round < 200; ++round) {
    const std::size_t n = static_cast<std::size_t>(round % 7) + 1;
    if (q.Room() >= n) {
      ASSERT_TRUE(Put(q, n, next));
    }
    std::uint8_t out[5];
    const std::size_t got = q.Take(out, static_cast<std::size_t>(round % 5) + 1);
    for (std::size_t i = 0; i < got; ++i) ASSERT_EQ(out[i], expected++) << "round " << round;
  }
  for (std::uint8_t b : TakeAll(q)) ASSERT_EQ(b, expected++);
  EXPECT_EQ(expected, next);
}

TEST(ByteQueueTest, GrowingKeepsWhatIsQueuedInOrderAndNeverShrinks) {
  TByteQueue q(8);
  std::uint8_t next = 0;
  ASSERT_TRUE(Put(q, 8, next));
  std::uint8_t out[3];
  ASSERT_EQ(q.Take(out, 3), 3u);
  ASSERT_TRUE(q.Reserve(32));
  EXPECT_EQ(q.Capacity(), 32u);
  EXPECT_EQ(q.Size(), 5u);
  ASSERT_TRUE(Put(q, 27, next));  // the queued bytes went to the front: all 27 fit at the end
  EXPECT_TRUE(q.Full());
  EXPECT_TRUE(q.Reserve(4));
  EXPECT_EQ(q.Capacity(), 32u);
  EXPECT_EQ(TakeAll(q), Counting(3, 32));
}

}  // namespace
