// Packet delivery: the wire-time helper, the packet loop, the time-out of incomplete packets and the
// partial-packet stamp, on the scripted fake platform with the clock under the test's control.
#include "CPDrv.h"
#include "FakeWinApi.h"

#include <gtest/gtest.h>

#include <cfenv>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <vector>

#if defined(__x86_64__) || defined(__i386__)
// The x87 control word, read and written directly (the same on Linux and on MinGW, which has no
// <fpu_control.h>). Bits 8 and 9 choose the precision: 0x300 64 bits, 0x200 53 bits.
namespace {
std::uint16_t X87ControlWord() {
  std::uint16_t word = 0;
  __asm__ volatile("fnstcw %0" : "=m"(word));
  return word;
}
void SetX87ControlWord(std::uint16_t word) { __asm__ volatile("fldcw %0" : : "m"(word)); }
constexpr std::uint16_t X87PrecisionMask = 0x300;
constexpr std::uint16_t X87DoublePrecision = 0x200;
}  // namespace
#endif
using namespace win32;

namespace {

using Bytes = std::vector<std::uint8_t>;
constexpr std::uint32_t None = TCommPortDriver::NoPartialPacket;

// ---- PacketDuration --------------------------------------------------------------------------------

struct DurationRow {
  TBaudRate rate;
  std::uint32_t size;
  std::uint32_t ms;
};

TEST(PacketDuration, WireTimeRoundedToNearestHalvesToEven) {
  const DurationRow rows[] = {
      {br110, 1, 91},
      {br9600, 1, 1},
      {br9600, 10, 10},
      {br9600, 12, 12},
      {br9600, 100, 104},
      {br9600, 1024, 1067},
      {br19200, 24, 12},
      {br19200, 64, 33},
      {br19200, 256, 133},
      {br56000, 14, 2},
      {br115200, 3, 0},
      {br115200, 8, 1},
      {br115200, 1024, 89},
      // Exact halves that the roundings to 64 significant bits move off the half, to either side;
      // with 53 bits (a double) each of these comes out on the other side.
      {br9600, 972, 1013},    // 1012.5
      {br9600, 1932, 2012},   // 2012.5
      {br9600, 3876, 4038},   // 4037.5
      {br2400, 243, 1013},    // 1012.5
      {br14400, 5814, 4038},  // 4037.5
      {br19200, 1944, 1013},  // 1012.5
      {br38400, 7824, 2037},  // 2037.5
      // The longest a packet can last: 8192 bytes at the slowest rate.
      {br110, 8192, 744727},
      {br9600, 0, 0},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(::testing::Message() << BaudRateBits(row.rate) << " bit/s, " << row.size << " bytes");
    EXPECT_EQ(PacketDuration(row.rate, row.size), row.ms);
    EXPECT_EQ(PacketDurationAt(BaudRateBits(row.rate), row.size), row.ms);
  }
}

TEST(PacketDuration, CustomRateUsesTheRateInBitsPerSecond) {
  EXPECT_EQ(PacketDuration(brCustom, 100), 0u);  // no named rate to go by
  EXPECT_EQ(PacketDurationAt(0, 100), 0u);
  EXPECT_EQ(PacketDurationAt(1000, 10), 100u);
  EXPECT_EQ(PacketDurationAt(12345, 100), 81u);                // 81.01
  EXPECT_EQ(PacketDurationAt(250000, 5), 0u);                  // 0.2
  EXPECT_EQ(PacketDurationAt(110, 0xFFFFFFFFu), 0xFFFFFFFFu);  // saturates instead of overflowing
  EXPECT_EQ(PacketDurationAt(4000, 1), 2u);                    // exactly 2.5: to even
  EXPECT_EQ(PacketDurationAt(4000, 3), 8u);                    // exactly 7.5: to even
}

// The durations may not depend on the floating-point state a host program leaves: its rounding
// mode, or on x86 the precision of the x87 unit (set to 53 bits by some runtimes).
TEST(PacketDuration, SameInEveryFloatingPointMode) {
  struct Row {
    std::uint32_t bps, size, ms;
  };
  const Row rows[] = {{9600, 10, 10}, {9600, 12, 12},    {110, 1, 91},       {19200, 64, 33},
                      {115200, 8, 1}, {9600, 972, 1013}, {9600, 1932, 2012}, {4000, 3, 8}};
  for (const int mode : {FE_UPWARD, FE_DOWNWARD, FE_TOWARDZERO}) {
    ASSERT_EQ(std::fesetround(mode), 0);
    for (const Row& row : rows)
      EXPECT_EQ(PacketDurationAt(row.bps, row.size), row.ms)
          << "mode " << mode << ", " << row.bps << " bit/s, " << row.size;
  }
  ASSERT_EQ(std::fesetround(FE_TONEAREST), 0);
#if defined(__x86_64__) || defined(__i386__)
  const std::uint16_t saved = X87ControlWord();
  SetX87ControlWord(static_cast<std::uint16_t>((saved & ~X87PrecisionMask) | X87DoublePrecision));
  ASSERT_EQ(X87ControlWord() & X87PrecisionMask, X87DoublePrecision);
  std::uint32_t got[std::size(rows)];
  for (std::size_t i = 0; i < std::size(rows); ++i) got[i] = PacketDurationAt(rows[i].bps, rows[i].size);
  SetX87ControlWord(saved);
  for (std::size_t i = 0; i < std::size(rows); ++i)
    EXPECT_EQ(got[i], rows[i].ms) << "x87 at 53 bits, " << rows[i].bps << " bit/s, " << rows[i].size;
#endif
}

#if LDBL_MANT_DIG == 64
// Where long double is the 64-bit-significand format, it computes the defined rounding steps
// directly: every size up to 8192 at every named rate and at a spread of other rates (tiny, odd,
// large) must agree, including the exact halves, which take the careful path.
TEST(PacketDuration, AgreesWithExtendedPrecisionArithmetic) {
  auto extended = [](std::uint32_t bps, std::uint32_t size) {
    const long double bytesPerSecond = static_cast<long double>(bps) / 10.0L;
    const long double ms = static_cast<long double>(size) / bytesPerSecond * 1000.0L;
    const long double rounded = std::nearbyintl(ms);
    return rounded < 4294967295.0L ? static_cast<std::uint32_t>(rounded) : 0xFFFFFFFFu;
  };
  std::vector<std::uint32_t> rates;
  for (int r = br110; r <= br256000; ++r) rates.push_back(BaudRateBits(static_cast<TBaudRate>(r)));
  for (std::uint32_t r : {1u, 3u, 7u, 9u, 10u, 11u, 12345u, 31250u, 76800u, 250000u, 921600u, 1000003u, 4000000u,
                          123456789u, 0xFFFFFFFFu})
    rates.push_back(r);
  int halves = 0;
  for (const std::uint32_t bps : rates) {
    for (std::uint32_t size = 0; size <= 8192; ++size) {
      if ((20000ull * size + bps) % (2ull * bps) == 0) ++halves;
      ASSERT_EQ(PacketDurationAt(bps, size), extended(bps, size)) << bps << " bit/s, " << size << " bytes";
    }
  }
  // Large sizes, up to and beyond the point where the result saturates.
  for (const std::uint32_t bps : {110u, 9600u, 10000u, 10417u, 115200u, 0xFFFFFFFFu})
    for (std::uint32_t size = 0xFFFFFFFFu; size > 0xFFFFFFFFu - 4000000u; size -= 997u)
      ASSERT_EQ(PacketDurationAt(bps, size), extended(bps, size)) << bps << " bit/s, " << size << " bytes";
  EXPECT_GT(halves, 1000);  // the comparison did reach the exact halves
}
#endif

// ---- The packet branch -------------------------------------------------------------------------------

// A connected driver with PacketSize 10 at 9600 bit/s (10 bytes last 10 ms) that records every packet.
// Bytes arrive numbered 0, 1, 2, ... so that what is delivered can be checked against what came.
class PacketLoop : public ::testing::Test {
 protected:
  void SetUp() override {
    driver.SetPacketSize(10);
    driver.SetOnReceivePacket([this](TObject* sender, const void* data, std::uint32_t size) {
      EXPECT_EQ(sender, &driver);
      EXPECT_EQ(data, driver.ReceiveBuffer());
      const auto* bytes = static_cast<const std::uint8_t*>(data);
      packets.emplace_back(bytes, bytes + size);
    });
    ASSERT_TRUE(driver.Connect());
  }

  FakeDevice& Dev() { return fake.Device(); }

  void Arrive(std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) Dev().input.push_back(static_cast<std::uint8_t>(arrived++));
  }

  void TickAt(DWORD time) {
    fake.now = time;
    ASSERT_TRUE(fake.FireTimer(driver.PollWindow()));
  }

  // The arrived bytes numbered [from, from + count).
  static Bytes Numbered(std::size_t from, std::size_t count) {
    Bytes bytes;
    for (std::size_t i = 0; i < count; ++i) bytes.push_back(static_cast<std::uint8_t>(from + i));
    return bytes;
  }

  std::vector<std::size_t> Sizes() const {
    std::vector<std::size_t> sizes;
    for (const auto& p : packets) sizes.push_back(p.size());
    return sizes;
  }

  // The reads that asked for bytes. While an incomplete packet waits, each tick also makes a read of
  // no bytes, which takes nothing and only asks whether the device is still there.
  std::vector<std::uint64_t> ReadsAsked() const {
    std::vector<std::uint64_t> asked;
    for (const auto& call : fake.Calls())
      if (std::string(call.name) == "ReadFile" && call.a > 0) asked.push_back(call.a);
    return asked;
  }

  // Stamps four bytes at `time`: an incomplete packet is waiting from then on.
  void StampFourAt(DWORD time) {
    const std::size_t before = packets.size();
    Arrive(4);
    TickAt(time);
    ASSERT_EQ(driver.PartialSince(), time);
    ASSERT_EQ(packets.size(), before);
  }

  FakeWinApi fake;
  ScopedWinApi use{fake};
  TCommPortDriver driver{nullptr};
  std::vector<Bytes> packets;
  std::size_t arrived = 0;
};

TEST_F(PacketLoop, ExactlyOnePacketIsDeliveredAndClearsTheStamp) {
  Arrive(10);
  TickAt(1000);
  EXPECT_EQ(packets, std::vector<Bytes>{Numbered(0, 10)});
  EXPECT_EQ(driver.PartialSince(), None);

  StampFourAt(2000);
  Arrive(6);
  fake.ClearCalls();
  TickAt(2100);
  EXPECT_EQ(ReadsAsked(), std::vector<std::uint64_t>{10});
  EXPECT_EQ(packets.back(), Numbered(10, 10));
  EXPECT_EQ(driver.PartialSince(), None);
  EXPECT_TRUE(Dev().input.empty());
}

TEST_F(PacketLoop, TwoPacketsInOneTickMoveASetStampByTwoDurations) {
  StampFourAt(1000);
  Arrive(21);
  fake.ClearCalls();
  TickAt(1500);
  EXPECT_EQ(ReadsAsked(), (std::vector<std::uint64_t>{10, 10}));
  EXPECT_EQ(packets, (std::vector<Bytes>{Numbered(0, 10), Numbered(10, 10)}));
  EXPECT_EQ(Dev().input.size(), 5u);
  EXPECT_EQ(driver.PartialSince(), 1000u + 2 * 10);
}

TEST_F(PacketLoop, AMovedStampStopsAtThePresent) {
  StampFourAt(1000);
  Arrive(21);
  TickAt(1012);  // two packets would move it to 1020
  EXPECT_EQ(packets.size(), 2u);
  EXPECT_EQ(driver.PartialSince(), 1012u);
}

TEST_F(PacketLoop, WithoutAStampTheRemainderIsStampedAtTheNextTick) {
  Arrive(25);
  TickAt(1000);
  EXPECT_EQ(Sizes(), (std::vector<std::size_t>{10, 10}));
  EXPECT_EQ(Dev().input.size(), 5u);
  EXPECT_EQ(driver.PartialSince(), None);

  TickAt(1050);
  EXPECT_EQ(driver.PartialSince(), 1050u);
  EXPECT_EQ(packets.size(), 2u);
  EXPECT_EQ(Dev().input.size(), 5u);
}

TEST_F(PacketLoop, APacketCompletingBeforeItsTimeOutIsDeliveredWhole) {
  driver.SetPacketTimeout(200);
  driver.SetPacketMode(pmPass);
  StampFourAt(1000);
  Arrive(3);
  TickAt(1100);  // 7 of 10: the stamp stays where it was
  EXPECT_EQ(driver.PartialSince(), 1000u);
  Arrive(3);
  TickAt(1150);
  EXPECT_EQ(packets, std::vector<Bytes>{Numbered(0, 10)});
  EXPECT_EQ(driver.PartialSince(), None);
  for (DWORD t = 1200; t <= 1600; t += 50) TickAt(t);
  EXPECT_EQ(packets.size(), 1u);
}

class PacketTimeOut : public PacketLoop, public ::testing::WithParamInterface<TPacketMode> {};

// Full packets are delivered in either mode; the mode decides only what becomes of a remainder
// whose time-out ran out.
TEST_P(PacketTimeOut, ARemainderIsGivenUpJustAfterItsTimeOut) {
  driver.SetPollingDelay(50);
  driver.SetPacketTimeout(200);
  driver.SetPacketMode(GetParam());
  Arrive(14);
  TickAt(950);
  EXPECT_EQ(packets, std::vector<Bytes>{Numbered(0, 10)});
  TickAt(1000);
  ASSERT_EQ(driver.PartialSince(), 1000u);
  for (DWORD t = 1050; t <= 1200; t += 50) TickAt(t);  // 1200: exactly 200 ms elapsed
  EXPECT_EQ(packets.size(), 1u);
  EXPECT_EQ(Dev().input.size(), 4u);
  EXPECT_EQ(driver.PartialSince(), 1000u);

  fake.ClearCalls();
  TickAt(1201);
  EXPECT_EQ(ReadsAsked(), std::vector<std::uint64_t>{4});
  if (GetParam() == pmPass)
    EXPECT_EQ(packets, (std::vector<Bytes>{Numbered(0, 10), Numbered(10, 4)}));
  else
    EXPECT_EQ(packets.size(), 1u);
  EXPECT_TRUE(Dev().input.empty());
  EXPECT_EQ(driver.PartialSince(), None);

  // The next byte starts a new packet.
  Arrive(1);
  TickAt(1250);
  EXPECT_EQ(driver.PartialSince(), 1250u);
}

INSTANTIATE_TEST_SUITE_P(Modes, PacketTimeOut, ::testing::Values(pmPass, pmDiscard),
                         [](const auto& tested) { return tested.param == pmPass ? "Pass" : "Discard"; });

TEST_F(PacketLoop, WithoutATimeOutARemainderWaitsUntilItCompletes) {
  driver.SetPacketMode(pmPass);
  ASSERT_EQ(driver.PacketTimeout(), -1);
  StampFourAt(1000);
  TickAt(1000 + 3'600'000);
  TickAt(1000 + 86'400'000);
  EXPECT_TRUE(packets.empty());
  EXPECT_EQ(driver.PartialSince(), 1000u);

  Arrive(17);
  TickAt(1000 + 86'400'050);
  EXPECT_EQ(packets, (std::vector<Bytes>{Numbered(0, 10), Numbered(10, 10)}));
  EXPECT_EQ(driver.PartialSince(), 1020u);  // still moved forward
  EXPECT_EQ(Dev().input.size(), 1u);
}

TEST_F(PacketLoop, WithoutAHandlerPacketsAndFlushedPiecesAreReadAndDropped) {
  driver.SetOnReceivePacket(nullptr);
  driver.SetPacketMode(pmPass);
  driver.SetPacketTimeout(200);
  Arrive(25);
  fake.ClearCalls();
  TickAt(1000);
  TickAt(1050);
  TickAt(1251);
  EXPECT_EQ(ReadsAsked(), (std::vector<std::uint64_t>{10, 10, 5}));
  EXPECT_TRUE(Dev().input.empty());
  EXPECT_EQ(driver.PartialSince(), None);
}

TEST_F(PacketLoop, FailedReadsDeliverNothingButStillCount) {
  driver.SetPacketMode(pmPass);
  driver.SetPacketTimeout(200);
  StampFourAt(1000);
  Arrive(21);
  fake.fail.ReadFile = true;
  TickAt(1500);
  EXPECT_TRUE(packets.empty());
  EXPECT_EQ(driver.PartialSince(), 1020u);
  EXPECT_EQ(Dev().input.size(), 25u);

  Dev().input.resize(5);
  TickAt(1721);  // a failed flush clears the stamp all the same
  EXPECT_TRUE(packets.empty());
  EXPECT_EQ(driver.PartialSince(), None);
}

TEST_F(PacketLoop, ASuccessfulPurgeClearsTheStamp) {
  driver.SetPacketTimeout(200);
  driver.SetPacketMode(pmPass);

  StampFourAt(1000);
  fake.fail.PurgeComm = true;
  EXPECT_FALSE(driver.PurgeBuffers(true, true));
  EXPECT_EQ(driver.PartialSince(), 1000u);
  fake.fail.PurgeComm = false;
  EXPECT_TRUE(driver.PurgeBuffers(true, false));
  EXPECT_EQ(driver.PartialSince(), None);
  EXPECT_TRUE(Dev().input.empty());

  // An output-only purge leaves the waiting bytes, which are stamped afresh.
  StampFourAt(2000);
  fake.now = 2150;
  EXPECT_TRUE(driver.PurgeBuffers(false, true));
  EXPECT_EQ(driver.PartialSince(), None);
  EXPECT_EQ(Dev().input.size(), 4u);
  TickAt(2160);
  EXPECT_EQ(driver.PartialSince(), 2160u);
  TickAt(2360);  // 360 ms after the first stamp, 200 after the new one
  EXPECT_TRUE(packets.empty());
  TickAt(2361);
  EXPECT_EQ(packets, std::vector<Bytes>{Numbered(4, 4)});
}

TEST_F(PacketLoop, ElapsedTimeIsRightAcrossTheCounterWrap) {
  driver.SetPacketTimeout(200);
  driver.SetPacketMode(pmPass);

  // Two packets move the stamp over the wrap.
  StampFourAt(0xFFFFFFF0u);
  Arrive(21);
  TickAt(0xFFFFFFF0u + 100);
  EXPECT_EQ(packets.size(), 2u);
  EXPECT_EQ(driver.PartialSince(), 0x4u);
  TickAt(0x4u + 200);
  EXPECT_EQ(packets.size(), 2u);
  TickAt(0x4u + 201);
  ASSERT_EQ(packets.size(), 3u);
  EXPECT_EQ(packets.back(), Numbered(20, 5));

  // A wait that spans the wrap.
  StampFourAt(0xFFFFFF80u);
  TickAt(0xFFFFFF80u + 200);  // 0x48: exactly 200 ms
  EXPECT_EQ(packets.size(), 3u);
  TickAt(0xFFFFFF80u + 201);
  ASSERT_EQ(packets.size(), 4u);
  EXPECT_EQ(packets.back(), Numbered(25, 4));
}

// Bytes that come faster than the configured rate (a virtual port, a bursty adapter) would move the
// stamp past the present. It stops at the present instead, so the remainder waits its full time-out.
TEST_F(PacketLoop, BytesFasterThanTheRateCauseNoEarlyFlush) {
  driver.SetBaudRate(br110);  // 10 bytes last 909 ms
  driver.SetPacketTimeout(200);
  driver.SetPacketMode(pmPass);
  StampFourAt(1000);
  Arrive(30);
  TickAt(1050);
  EXPECT_EQ(packets.size(), 3u);
  EXPECT_EQ(driver.PartialSince(), 1050u);
  TickAt(1250);
  EXPECT_EQ(packets.size(), 3u);
  TickAt(1251);
  ASSERT_EQ(packets.size(), 4u);
  EXPECT_EQ(packets.back(), Numbered(30, 4));
}

// "Ahead" is judged by the signed difference: 0x00000004 lies ahead of 0xFFFFFFF5.
TEST_F(PacketLoop, AMovedStampStopsAtThePresentAcrossTheWrap) {
  driver.SetPacketTimeout(200);
  StampFourAt(0xFFFFFFF0u);
  Arrive(21);
  TickAt(0xFFFFFFF5u);
  EXPECT_EQ(packets.size(), 2u);
  EXPECT_EQ(driver.PartialSince(), 0xFFFFFFF5u);
  TickAt(0xFFFFFFF6u);  // a stamp left at 0x4 would read as ~4e9 ms old here
  EXPECT_EQ(Dev().input.size(), 5u);
}

TEST_F(PacketLoop, CustomRateMovesTheStampByItsWireTime) {
  driver.SetBaudRateValue(1000);  // 10 bytes last 100 ms
  StampFourAt(1000);
  Arrive(21);
  TickAt(2000);
  EXPECT_EQ(driver.PartialSince(), 1200u);

  ASSERT_TRUE(driver.PurgeBuffers(true, true));
  driver.SetBaudRateValue(0);
  StampFourAt(3000);
  Arrive(21);
  TickAt(4000);
  EXPECT_EQ(packets.size(), 4u);
  EXPECT_EQ(driver.PartialSince(), 3000u);
}

TEST_F(PacketLoop, DisconnectInAHandlerEndsDelivery) {
  driver.SetOnReceivePacket([this](TObject*, const void*, std::uint32_t size) {
    packets.emplace_back(size);
    driver.Disconnect();
  });
  Arrive(30);
  TickAt(1000);
  EXPECT_EQ(packets.size(), 1u);
  EXPECT_FALSE(driver.Connected());
  EXPECT_EQ(Dev().input.size(), 20u);  // the loop's further reads failed
  EXPECT_FALSE(fake.FireTimer(driver.PollWindow()));
}

// A handler that changes PacketSize during the loop: every pass counts the size it asked for, so the
// count keeps matching the queue and no short packet comes of it.
struct SizeChange {
  const char* name;
  std::size_t queued;
  std::int16_t newSize;  // written at the first packet
  std::vector<std::size_t> sizes;
  std::size_t left;
  std::uint32_t stamp;
};

class PacketSizeChange : public PacketLoop, public ::testing::WithParamInterface<SizeChange> {};

TEST_P(PacketSizeChange, TheLoopGoesOnWithTheNewSize) {
  const SizeChange& c = GetParam();
  StampFourAt(1000);
  Arrive(c.queued - 4);
  const auto record = driver.OnReceivePacket();
  driver.SetOnReceivePacket([&](TObject* sender, const void* data, std::uint32_t size) {
    if (packets.empty()) driver.SetPacketSize(c.newSize);
    record(sender, data, size);
  });
  TickAt(1500);
  EXPECT_EQ(Sizes(), c.sizes);
  EXPECT_EQ(Dev().input.size(), c.left);
  EXPECT_EQ(driver.PartialSince(), c.stamp);
  Bytes all;
  for (const auto& p : packets) all.insert(all.end(), p.begin(), p.end());
  EXPECT_EQ(all, Numbered(0, c.queued - c.left));
}

INSTANTIATE_TEST_SUITE_P(Handler, PacketSizeChange,
                         ::testing::Values(
                             // Stream mode from the next tick on; the pass that asked for 10 moves the stamp by 10 ms.
                             SizeChange{"ToZero", 30, 0, {10}, 20, 1010},
                             SizeChange{"Smaller", 32, 5, {10, 5, 5, 5, 5}, 2, 1000 + 10 + 4 * 5},
                             SizeChange{"Larger", 35, 20, {10, 20}, 5, 1000 + 10 + 21}),
                         [](const auto& tested) { return tested.param.name; });

TEST_F(PacketLoop, AfterPacketSizeZeroTheRestComesAsAStream) {
  std::vector<std::uint32_t> streamed;
  driver.SetOnReceiveData([&](TObject*, const void*, std::uint32_t size) { streamed.push_back(size); });
  driver.SetOnReceivePacket([this](TObject*, const void*, std::uint32_t size) {
    packets.emplace_back(size);
    driver.SetPacketSize(0);
  });
  Arrive(30);
  TickAt(1000);
  EXPECT_EQ(packets.size(), 1u);
  EXPECT_TRUE(streamed.empty());
  TickAt(1050);
  EXPECT_EQ(streamed, std::vector<std::uint32_t>{20});
}

TEST_F(PacketLoop, ShortReadsAreDeliveredWithTheirRealSize) {
  Dev().readLimit = 7;
  Arrive(25);
  fake.ClearCalls();
  TickAt(1000);
  EXPECT_EQ(ReadsAsked(), (std::vector<std::uint64_t>{10, 10}));
  EXPECT_EQ(packets, (std::vector<Bytes>{Numbered(0, 7), Numbered(7, 7)}));
  EXPECT_EQ(Dev().input.size(), 11u);
}

}  // namespace
