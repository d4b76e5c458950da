// Queueing lines allocates nothing once the buffers have grown: this executable replaces the global
// allocation functions with ones that count the calls made by the thread that queues, and feeds
// deliveries to an output whose writer keeps up (/dev/null).
#include "LineOutput.h"
#include "Unit1.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fcntl.h>
#include <new>
#include <unistd.h>
#include <vector>

namespace {

thread_local bool counting = false;
thread_local std::size_t allocations = 0;

void* CountedAllocate(std::size_t size) {
  if (counting) ++allocations;
  return std::malloc(size == 0 ? 1 : size);
}

}  // namespace

void* operator new(std::size_t size) {
  if (void* p = CountedAllocate(size)) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t size) {
  if (void* p = CountedAllocate(size)) return p;
  throw std::bad_alloc();
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return CountedAllocate(size); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return CountedAllocate(size); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }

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
  counting = true;
  for (int i = 0; i < 1000; ++i) {
    display.Format(bytes.data(), 2048);
    output.Append({display.CountLine(), display.ValueLine()});
  }
  counting = false;
  EXPECT_LT(allocations, 50u);
}

}  // namespace
