// A tick allocates nothing: this executable replaces the global allocation functions with ones that
// count, and runs ticks of an open driver in stream mode with bytes queued and a handler assigned.
#include "CPDrv.h"
#include "CountingAllocator.h"
#include "FakeWinApi.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <new>

using namespace win32;

namespace {

class TickAllocation : public ::testing::Test {
 protected:
  FakeWinApi fake;
  ScopedWinApi use{fake};
  TCommPortDriver driver{nullptr};
  std::uint64_t received = 0;
  std::uint64_t checksum = 0;

  void SetUp() override {
    driver.SetOnReceiveData([this](TObject*, const void* data, std::uint32_t size) {
      received += size;
      checksum += static_cast<const std::uint8_t*>(data)[size - 1];
    });
    ASSERT_TRUE(driver.Connect());
    fake.ClearCalls();
  }
};

TEST(AllocationCounterSelfCheck, SeesAnAllocation) {
  AllocationCounter counter;
  void* p = ::operator new(16);  // a direct call, which the compiler may not elide
  const std::size_t seen = counter.Stop();
  ::operator delete(p);
  EXPECT_EQ(seen, 1u);
}

TEST_F(TickAllocation, FiredTimerTicksAllocateNothing) {
  // One byte, a full buffer, and a queue several buffers long that the tick drains.
  for (std::size_t queued : {std::size_t{1}, std::size_t{2048}, std::size_t{5000}}) {
    fake.Device().Receive(queued, 0x11);
    received = 0;
    std::size_t seen = 0;
    {
      AllocationCounter counter;
      fake.FireTimer(driver.PollWindow());
      seen = counter.Stop();
    }
    EXPECT_EQ(received, queued);
    EXPECT_EQ(seen, 0u) << queued << " bytes queued";
  }
}

TEST_F(TickAllocation, PollWindowProcTicksAllocateNothing) {
  fake.Device().Receive(3 * 2048 + 17, 0x22);
  std::size_t seen = 0;
  {
    AllocationCounter counter;
    TMessage msg{WM_TIMER, 1, 0, 0};
    driver.PollWindowProc(msg);  // drains the whole queue
    driver.PollWindowProc(msg);  // finds nothing
    seen = counter.Stop();
  }
  EXPECT_EQ(received, 3u * 2048 + 17);
  EXPECT_EQ(checksum, 4u * 0x22);
  EXPECT_EQ(seen, 0u);
}

}  // namespace
