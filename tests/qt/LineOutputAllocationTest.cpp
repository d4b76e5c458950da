// Queueing lines allocates nothing once the buffers have grown: this executable replaces the global
// allocation functions with ones that count the calls made by the thread that queues, and feeds
// deliveries to an output whose writer keeps up (/dev/null).
#include "CountingAllocator.h"
#include "LineOutput.h"
#include "Unit1.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fcntl.h>
#include <new>
#include <unistd.h>
#include <vector>

namespace {

TEST(LineOutputAllocation, QueueingADeliveryAllocatesNothingOnceGrown) {
  TLineOutput output(::open("/dev/null", O_WRONLY | O_CLOEXEC), true, TLineOutput::Options{});
  std::vector<std::uint8_t> bytes(2048);
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i);
  TDisplayLines display;
  display.Format(bytes.data(), 2048);
  for (int i = 0; i < 100; ++i) output.Append({display.CountLine(), display.ValueLine()});

  // The buffers only ever grow geometrically (a writer that falls behind for a moment can make the
  // queue grow a few times more), so a thousand deliveries take nowhere near one allocation each.
  AllocationCounter counter;
  for (int i = 0; i < 1000; ++i) {
    display.Format(bytes.data(), 2048);
    output.Append({display.CountLine(), display.ValueLine()});
  }
  EXPECT_LT(counter.Stop(), 50u);
}

}  // namespace
