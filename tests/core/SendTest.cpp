// Sending and the line status of TCommPortDriver on the scripted fake platform. The fake's clock
// moves only when the driver reads it (tickStep) or when a test moves it from the onCall hook, so
// every time-out here is decided on exact tick counts.
#include "CPDrv.h"
#include "FakeWinApi.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <new>
#include <string>
#include <tuple>
#include <vector>

using namespace win32;

// Counts every allocation of the process, so a test can check that sending allocates nothing.
namespace {
std::atomic<unsigned long> allocations{0};
}
void* operator new(std::size_t size) {
  allocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace {

// A block whose bytes differ from their neighbours and repeat only after 65536 bytes, so that a
// chunk sent from a wrong offset shows.
std::vector<std::uint8_t> Pattern(std::size_t n) {
  std::vector<std::uint8_t> block(n);
  for (std::size_t i = 0; i < n; ++i) block[i] = static_cast<std::uint8_t>(i * 131 + i / 256);
  return block;
}

bool Is(const char* name, const char* expected) { return std::strcmp(name, expected) == 0; }

class SendTest : public ::testing::Test {
 protected:
  void TearDown() override { fake.onCall = nullptr; }

  void Open() {
    ASSERT_TRUE(driver.Connect());
    fake.ClearCalls();
  }

  // Installs a hook that records each tick count the driver reads (in order) and then runs
  // `extra`. A send that should have ended long ago is unstuck after `limit` tick reads: the line
  // starts accepting everything, so a driver that would loop for ever fails its checks instead.
  void Watch(std::function<void(const char*)> extra = nullptr, std::size_t limit = 100000) {
    fake.onCall = [this, extra, limit](const char* name) {
      if (Is(name, "GetTickCount")) {
        ticks.push_back(fake.now);
        if (ticks.size() > limit) Unstick();
      }
      if (extra) extra(name);
    };
  }

  // The byte counts the writes offered, in order.
  std::vector<std::uint64_t> Offered() const {
    std::vector<std::uint64_t> counts;
    for (const auto& call : fake.Calls())
      if (Is(call.name, "WriteFile")) counts.push_back(call.a);
    return counts;
  }

  void Unstick() {
    fake.fail = FakeFailures{};
    device.writeLimit = ~0u;
    device.outQueued = 0;
    device.drainPerQuery = ~0u;
    device.modemStatus = MS_CTS_ON;
  }

  // Ms between the first tick read of a send (its start) and the tick read at index i (negative:
  // from the end).
  DWORD Elapsed(long i) const {
    const std::size_t at = i < 0 ? ticks.size() - static_cast<std::size_t>(-i) : static_cast<std::size_t>(i);
    return ticks.at(at) - ticks.front();
  }

  FakeWinApi fake;
  ScopedWinApi use{fake};
  FakeDevice& device = fake.Device();
  TCommPortDriver driver{nullptr};
  std::vector<DWORD> ticks;
};

// ---- Closed port and empty blocks ----------------------------------------------------------------

TEST_F(SendTest, ClosedPortAnswersNeutrallyWithoutAnyCall) {
  device.modemStatus = MS_CTS_ON | MS_DSR_ON | MS_RING_ON | MS_RLSD_ON;
  const std::uint8_t data[4] = {1, 2, 3, 4};
  // Never opened, then opened and closed again.
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round == 0 ? "never opened" : "closed again");
    if (round == 1) {
      ASSERT_TRUE(driver.Connect());
      driver.Disconnect();
    }
    fake.ClearCalls();
    EXPECT_EQ(driver.SendDataTimed(data, 4, 100), 0u);
    EXPECT_EQ(driver.SendData(data, 4), 0u);
    EXPECT_FALSE(driver.SendByte(0x41));
    EXPECT_EQ(driver.FreeOutputSpace(), 65535);
    EXPECT_TRUE(driver.ReadLineStatus().Empty());
    EXPECT_TRUE(fake.Calls().empty()) << "first call: " << fake.CallNames().front();
  }
  EXPECT_TRUE(device.line.empty());
}

TEST_F(SendTest, EmptyBlockOnOpenPortWritesNothing) {
  Open();
  const std::uint8_t data[1] = {9};
  EXPECT_EQ(driver.SendDataTimed(data, 0, 100), 0u);
  EXPECT_EQ(driver.SendData(nullptr, 0), 0u);
  EXPECT_EQ(fake.Count("WriteFile"), 0u);
  EXPECT_TRUE(device.line.empty());
}

// ---- Blocks in pieces ----------------------------------------------------------------------------

struct LineShape {
  const char* name;
  std::uint32_t drainPerQuery;  // bytes that leave the output queue at each status query
  std::uint32_t writeLimit;     // most bytes one write accepts
};

class SendBlockTest : public SendTest, public ::testing::WithParamInterface<LineShape> {};

// 5000 bytes through a 2048-byte output queue: every write offers exactly the smaller of the room
// reported in its pass and what is left, the first one 2048; short writes resume at the right
// offset; the line receives the whole block in order.
TEST_P(SendBlockTest, BlockArrivesWholeAndInOrder) {
  Open();
  device.drainPerQuery = GetParam().drainPerQuery;
  device.writeLimit = GetParam().writeLimit;
  fake.tickStep = 1;
  const auto block = Pattern(5000);
  std::vector<std::uint32_t> offered, room, left;
  std::uint32_t accepted = 0;
  Watch([&](const char* name) {
    if (!Is(name, "WriteFile")) return;
    // The hook runs before the write: the queue is as the status query of this pass left it.
    offered.push_back(static_cast<std::uint32_t>(fake.Calls().back().a));
    room.push_back(2048 - device.outQueued);
    left.push_back(5000 - accepted);
    accepted += std::min(offered.back(), device.writeLimit);
  });

  EXPECT_EQ(driver.SendDataTimed(block.data(), 5000, 1000), 5000u);
  EXPECT_EQ(device.line, block);
  ASSERT_FALSE(offered.empty());
  EXPECT_EQ(offered[0], 2048u);
  for (std::size_t i = 0; i < offered.size(); ++i) {
    ASSERT_EQ(offered[i], std::min(room[i], left[i])) << "write " << i;
  }
}

INSTANTIATE_TEST_SUITE_P(Shapes, SendBlockTest,
                         ::testing::Values(LineShape{"DrainsAtOnce", ~0u, ~0u}, LineShape{"Drains700PerPass", 700, ~0u},
                                           LineShape{"DrainsOneBytePerPass", 1, ~0u},
                                           LineShape{"WritesTakeOneByte", ~0u, 1}, LineShape{"WritesTake300", ~0u, 300},
                                           LineShape{"SlowDrainShortWrites", 700, 333}),
                         [](const auto& tested) { return std::string(tested.param.name); });

// A write reports what it took whatever its result says: a count with FALSE is still progress.
class FalseReportingWrites : public FakeWinApi {
 public:
  BOOL WriteFile(HANDLE h, const void* buffer, DWORD toWrite, DWORD* written, OVERLAPPED* ov) override {
    FakeWinApi::WriteFile(h, buffer, std::min<DWORD>(toWrite, 100), written, ov);
    return FALSE;
  }
};

TEST(SendWriteResult, CountReportedWithFailureIsProgress) {
  FalseReportingWrites fake;
  ScopedWinApi use(fake);
  TCommPortDriver driver(nullptr);
  ASSERT_TRUE(driver.Connect());
  fake.tickStep = 1;
  const auto block = Pattern(1000);
  EXPECT_EQ(driver.SendDataTimed(block.data(), 1000, 5), 1000u);
  EXPECT_EQ(fake.Device().line, block);
}

// ---- Time-out ------------------------------------------------------------------------------------

struct Stall {
  const char* name;
  void (*setUp)(FakeWinApi&, FakeDevice&);
  bool writes;  // whether the passes find room and try to write
};

const Stall stalls[] = {
    {"WritesAcceptNothing", [](FakeWinApi&, FakeDevice& d) { d.writeLimit = 0; }, true},
    {"QueueNeverDrains",
     [](FakeWinApi&, FakeDevice& d) {
       d.outQueued = 2048;
       d.drainPerQuery = 0;
     },
     false},
    // Without a count of queued bytes the queue counts as full.
    {"StatusQueryFails", [](FakeWinApi& f, FakeDevice&) { f.fail.ClearCommError = true; }, false},
};

constexpr DWORD NearWrap = 0xFFFFFFFFu - 20;  // the counter wraps 21 ms into the wait

class SendStallTest : public SendTest, public ::testing::WithParamInterface<std::tuple<Stall, DWORD>> {};

// Nothing is accepted: the pass that reads exactly Timeout ms since the start goes on, the next one
// (Timeout + 1) stops, and the send returns 0. One status query and one tick read per pass.
TEST_P(SendStallTest, EndsJustPastTimeoutWithoutProgress) {
  const auto& [stall, start] = GetParam();
  Open();
  stall.setUp(fake, device);
  fake.now = start;
  fake.tickStep = 1;
  Watch();
  const auto block = Pattern(10);

  EXPECT_EQ(driver.SendDataTimed(block.data(), 10, 50), 0u);
  ASSERT_EQ(ticks.size(), 52u);  // the start, then one per pass
  EXPECT_EQ(ticks.front(), start);
  EXPECT_EQ(Elapsed(-2), 50u);
  EXPECT_EQ(Elapsed(-1), 51u);
  EXPECT_EQ(fake.Count("ClearCommError"), 51u);
  EXPECT_EQ(fake.Count("WriteFile"), stall.writes ? 51u : 0u);
  EXPECT_STREQ(fake.Calls().back().name, "GetTickCount");
  EXPECT_TRUE(device.line.empty());
  EXPECT_EQ(GetLastError(), ERROR_SEM_TIMEOUT);
}

// The errors of a write or a status query that fails, and whether each means the device has gone:
// then it takes nothing more, and the send ends at once with what went so far, leaving the failure's
// own reason as the last error. Any other failure is no progress, which only the time-out ends.
struct SendFailure {
  const char* name;
  DWORD error;
  bool gone;
};

const SendFailure sendFailures[] = {
    {"DeviceNotConnected", ERROR_DEVICE_NOT_CONNECTED,
     true},                                   // the Linux layer's EIO/ENXIO/ENODEV, a dropped network port
    {"BadCommand", ERROR_BAD_COMMAND, true},  // Windows: an unplugged USB adapter
    {"DevNotExist", ERROR_DEV_NOT_EXIST, true},
    {"DeviceRemoved", ERROR_DEVICE_REMOVED, true},
    {"OperationAborted", ERROR_OPERATION_ABORTED, true},
    {"InvalidHandle", ERROR_INVALID_HANDLE, true},
    {"GenFailure", ERROR_GEN_FAILURE, false},
    {"AccessDenied", ERROR_ACCESS_DENIED, false},
    {"InvalidParameter", ERROR_INVALID_PARAMETER, false},
    {"NotSupported", ERROR_NOT_SUPPORTED, false},
    {"SemTimeout", ERROR_SEM_TIMEOUT, false},
};

TEST_F(SendTest, OnlyAGoneDeviceEndsTheSendBeforeItsTimeout) {
  for (const bool failedCall : {true, false}) {  // the write, or the status query before it
    for (const SendFailure& f : sendFailures) {
      SCOPED_TRACE(std::string(failedCall ? "WriteFile " : "ClearCommError ") + f.name);
      Open();
      fake.fail = FakeFailures{};
      fake.fail.error = f.error;
      (failedCall ? fake.fail.WriteFile : fake.fail.ClearCommError) = true;
      fake.tickStep = 1;
      SetLastError(ERROR_SUCCESS);
      const auto block = Pattern(10);
      EXPECT_EQ(driver.SendDataTimed(block.data(), 10, 50), 0u);
      // A pass a tick: a send that waits makes 51 passes (Timeout + 1 ms), one that ends makes one.
      const std::size_t passes = f.gone ? 1u : 51u;
      EXPECT_EQ(fake.Count("ClearCommError"), passes);
      EXPECT_EQ(fake.Count("WriteFile"), failedCall ? passes : 0u);
      EXPECT_EQ(GetLastError(), f.gone ? f.error : ERROR_SEM_TIMEOUT);
      fake.fail = FakeFailures{};
      driver.Disconnect();
    }
  }
}

// A write that fails for a while without taking anything, for a reason that does not mean the
// device has gone, is waited out: once writes work again the whole block goes.
TEST_F(SendTest, AWriteThatFailsForAWhileIsWaitedOut) {
  Open();
  fake.tickStep = 1;
  int failures = 20;
  Watch([&](const char* name) {
    if (!Is(name, "WriteFile")) return;
    fake.fail.WriteFile = failures-- > 0;
  });
  const auto block = Pattern(300);
  EXPECT_EQ(driver.SendDataTimed(block.data(), 300, 50), 300u);
  EXPECT_EQ(device.line, block);
  EXPECT_EQ(fake.Count("WriteFile"), 21u);
}

INSTANTIATE_TEST_SUITE_P(Stalls, SendStallTest,
                         ::testing::Combine(::testing::ValuesIn(stalls), ::testing::Values(DWORD{1000}, NearWrap)),
                         [](const auto& tested) {
                           return std::string(std::get<0>(tested.param).name) +
                                  (std::get<1>(tested.param) == NearWrap ? "_CounterWraps" : "");
                         });

class SendDripTest : public SendTest, public ::testing::WithParamInterface<std::tuple<int, DWORD>> {};

// A line that takes 10 bytes only after exactly Timeout + 1 ms without progress, `openings` times:
// every accepted write restarts the time-out, so the send outlives its Timeout many times over;
// once the line stays shut it ends Timeout + 1 ms after the last progress with the count so far.
TEST_P(SendDripTest, ProgressRestartsTheTimeout) {
  const auto& [openings, start] = GetParam();
  constexpr DWORD Timeout = 50;
  Open();
  device.writeLimit = 0;
  fake.now = start;
  fake.tickStep = 1;
  DWORD lastOpen = start;
  int left = openings;
  Watch([&](const char* name) {
    if (!Is(name, "WriteFile")) return;
    // Runs before the write; fake.now is the tick the driver will read next.
    const bool open = left > 0 && static_cast<DWORD>(fake.now - lastOpen) == Timeout + 1;
    device.writeLimit = open ? 10 : 0;
    if (open) {
      lastOpen = fake.now;
      --left;
    }
  });
  const auto block = Pattern(50);
  const std::uint32_t expected = 10u * static_cast<std::uint32_t>(std::min(openings, 5));

  EXPECT_EQ(driver.SendDataTimed(block.data(), 50, Timeout), expected);
  EXPECT_EQ(device.line, std::vector<std::uint8_t>(block.begin(), block.begin() + expected));
  EXPECT_EQ(Elapsed(-1), static_cast<DWORD>(openings) * (Timeout + 1) + (openings < 5 ? Timeout + 1 : 0));
  if (openings < 5) {
    EXPECT_EQ(static_cast<DWORD>(ticks.back() - lastOpen), Timeout + 1);
  }
}

INSTANTIATE_TEST_SUITE_P(Drips, SendDripTest,
                         ::testing::Combine(::testing::Values(5, 3), ::testing::Values(DWORD{1000}, 0xFFFFFFFFu - 80)),
                         [](const auto& tested) {
                           return std::string(std::get<0>(tested.param) == 5 ? "AllSent" : "StallsAfter30") +
                                  (std::get<1>(tested.param) != 1000 ? "_CounterWraps" : "");
                         });

class SendZeroTimeoutTest : public SendTest, public ::testing::WithParamInterface<Stall> {};

// Timeout 0 with a clock that stands still: the send keeps polling; it ends at the first pass
// after the clock moved by 1 ms.
TEST_P(SendZeroTimeoutTest, EndsOnlyOnceTheClockMoves) {
  Open();
  GetParam().setUp(fake, device);
  std::size_t passes = 0;
  Watch([&](const char* name) {
    if (!Is(name, "ClearCommError")) return;
    if (++passes == 1000) fake.Advance(1);
    if (passes > 5000) Unstick();
  });
  const auto block = Pattern(10);

  EXPECT_EQ(driver.SendDataTimed(block.data(), 10, 0), 0u);
  EXPECT_EQ(passes, 1000u);
  EXPECT_EQ(ticks.size(), 1001u);
  EXPECT_EQ(Elapsed(-1), 1u);
}

INSTANTIATE_TEST_SUITE_P(Stalls, SendZeroTimeoutTest, ::testing::ValuesIn(stalls),
                         [](const auto& tested) { return std::string(tested.param.name); });

// Timeout 0 with a frozen clock and a line that takes bytes only every other pass: the passes
// without progress never end the send, since the tick count has not moved.
TEST_F(SendTest, ZeroTimeoutWithFrozenClockWaitsThroughIdlePasses) {
  Open();
  int writes = 0;
  Watch([&](const char* name) {
    if (Is(name, "WriteFile")) device.writeLimit = (++writes % 2 == 0) ? 100 : 0;
  });
  const auto block = Pattern(1000);
  EXPECT_EQ(driver.SendDataTimed(block.data(), 1000, 0), 1000u);
  EXPECT_EQ(writes, 20);
  EXPECT_EQ(device.line, block);
}

// ---- Line status while sending -------------------------------------------------------------------

struct NoSignal {
  const char* name;
  DWORD modemStatus;
  bool queryFails;
};

class SendNoSignalTest : public SendTest, public ::testing::WithParamInterface<NoSignal> {};

// With CheckLineStatus and room in the queue, no asserted signal ends the send at its first pass,
// before any write and without waiting.
TEST_P(SendNoSignalTest, EndsAtOnceBeforeWriting) {
  Open();
  driver.SetCheckLineStatus(true);
  device.modemStatus = GetParam().modemStatus;
  fake.fail.GetCommModemStatus = GetParam().queryFails;
  fake.tickStep = 1;
  const std::vector<std::string> firstPass = {"GetTickCount", "ClearCommError", "GetCommModemStatus"};

  EXPECT_FALSE(driver.SendByte(0x55));
  EXPECT_EQ(fake.CallNames(), firstPass);
  fake.ClearCalls();
  const auto block = Pattern(100);
  EXPECT_EQ(driver.SendDataTimed(block.data(), 100, 100000), 0u);
  EXPECT_EQ(fake.CallNames(), firstPass);
  EXPECT_TRUE(device.line.empty());
}

INSTANTIATE_TEST_SUITE_P(Cases, SendNoSignalTest,
                         ::testing::Values(NoSignal{"NoneAsserted", 0, false},
                                           NoSignal{"OnlyOtherBits", 0xFFFFFF0Fu, false},
                                           NoSignal{"QueryFails", MS_CTS_ON | MS_DSR_ON, true}),
                         [](const auto& tested) { return std::string(tested.param.name); });

class SendOneSignalTest : public SendTest, public ::testing::WithParamInterface<DWORD> {};

// Any single asserted signal lets the write go, each pass reading the signals just before writing.
TEST_P(SendOneSignalTest, LetsTheWriteGo) {
  Open();
  driver.SetCheckLineStatus(true);
  device.modemStatus = GetParam();
  EXPECT_TRUE(driver.SendByte(0xA5));
  EXPECT_EQ(device.line, std::vector<std::uint8_t>{0xA5});
  EXPECT_EQ(fake.CallNames(), (std::vector<std::string>{"GetTickCount", "ClearCommError", "GetCommModemStatus",
                                                        "WriteFile", "GetTickCount"}));
}

INSTANTIATE_TEST_SUITE_P(Signals, SendOneSignalTest, ::testing::Values(MS_CTS_ON, MS_DSR_ON, MS_RING_ON, MS_RLSD_ON));

// Signals that drop in the middle of a block end the send at the next pass with room; what was
// accepted before counts.
TEST_F(SendTest, SignalsDroppingMidBlockEndWithCountSoFar) {
  Open();
  driver.SetCheckLineStatus(true);
  device.modemStatus = MS_DSR_ON;
  device.writeLimit = 4;
  int writes = 0;
  Watch([&](const char* name) {
    if (Is(name, "WriteFile") && ++writes == 2) device.modemStatus = 0;  // after this pass's check
  });
  const auto block = Pattern(10);
  EXPECT_EQ(driver.SendDataTimed(block.data(), 10, 100000), 8u);
  EXPECT_EQ(device.line, std::vector<std::uint8_t>(block.begin(), block.begin() + 8));
  EXPECT_STREQ(fake.Calls().back().name, "GetCommModemStatus");
}

// A full queue is waited on without asking for the signals; only the time-out ends it.
TEST_F(SendTest, FullQueueIgnoresSignalsAndEndsByTimeout) {
  Open();
  driver.SetCheckLineStatus(true);
  device.modemStatus = 0;
  device.outQueued = 2048;
  device.drainPerQuery = 0;
  fake.tickStep = 1;
  Watch();
  EXPECT_EQ(driver.SendDataTimed("x", 1, 20), 0u);
  EXPECT_EQ(fake.Count("GetCommModemStatus"), 0u);
  EXPECT_EQ(Elapsed(-1), 21u);
}

// ---- Free output space ---------------------------------------------------------------------------

struct Space {
  std::uint32_t outBufSize;
  std::uint32_t queued;
  std::uint16_t expected;
};

class FreeSpaceTest : public SendTest, public ::testing::WithParamInterface<Space> {};

// OutBufSize minus the queued count on 16 bits, wrapping rather than stopping at 0.
TEST_P(FreeSpaceTest, IsSizeMinusQueuedModulo65536) {
  driver.SetOutBufSize(GetParam().outBufSize);
  Open();
  device.outQueued = GetParam().queued;
  device.drainPerQuery = 0;
  EXPECT_EQ(driver.FreeOutputSpace(), GetParam().expected);
  EXPECT_EQ(fake.CallNames(), std::vector<std::string>{"ClearCommError"});
}

INSTANTIATE_TEST_SUITE_P(Cases, FreeSpaceTest,
                         ::testing::Values(Space{2048, 0, 2048}, Space{2048, 100, 1948}, Space{2048, 2048, 0},
                                           Space{2048, 2049, 65535}, Space{128, 0, 128}, Space{8192, 65536 + 10, 8182},
                                           Space{128, 70000, 61200}),
                         [](const auto& tested) {
                           return "OutBufSize" + std::to_string(tested.param.outBufSize) + "_Queued" +
                                  std::to_string(tested.param.queued);
                         });

TEST_F(SendTest, FreeSpaceIsZeroWhenStatusQueryFails) {
  Open();
  fake.fail.ClearCommError = true;
  EXPECT_EQ(driver.FreeOutputSpace(), 0);
}

// One byte too many in the queue reads as 65535 bytes of room: the next write asks for the rest of
// a small block, or for 65535 bytes of a larger one.
TEST_F(SendTest, WrappedSpaceBoundsTheNextWrite) {
  Open();
  device.outQueued = 2049;
  device.drainPerQuery = 0;
  fake.tickStep = 1;
  const auto block = Pattern(70000);
  EXPECT_EQ(driver.SendDataTimed(block.data(), 100, 5), 100u);
  EXPECT_EQ(Offered(), std::vector<std::uint64_t>{100});

  device.line.clear();
  device.outQueued = 2049;
  fake.ClearCalls();
  Watch([&](const char* name) {
    if (Is(name, "WriteFile")) device.drainPerQuery = ~0u;  // the queue drains from now on
  });
  EXPECT_EQ(driver.SendDataTimed(block.data(), 70000, 5), 70000u);
  ASSERT_FALSE(Offered().empty());
  EXPECT_EQ(Offered().front(), 65535u);
  EXPECT_EQ(device.line, block);
}

// ---- Modem signals -------------------------------------------------------------------------------

TModemSignals SignalsOf(std::initializer_list<TModemSignal> members) {
  TModemSignals set;
  for (TModemSignal s : members) set.Include(s);
  return set;
}

struct StatusWord {
  DWORD word;
  TModemSignals expected;
};

class ReadLineStatusTest : public SendTest, public ::testing::WithParamInterface<StatusWord> {};

TEST_P(ReadLineStatusTest, MapsEachBitAloneAndIgnoresTheRest) {
  Open();
  device.modemStatus = GetParam().word;
  EXPECT_EQ(driver.ReadLineStatus().bits, GetParam().expected.bits);
  EXPECT_EQ(fake.CallNames(), std::vector<std::string>{"GetCommModemStatus"});
}

INSTANTIATE_TEST_SUITE_P(
    Words, ReadLineStatusTest,
    ::testing::Values(StatusWord{0, {}}, StatusWord{MS_CTS_ON, SignalsOf({msCTS})},
                      StatusWord{MS_DSR_ON, SignalsOf({msDSR})}, StatusWord{MS_RING_ON, SignalsOf({msRING})},
                      StatusWord{MS_RLSD_ON, SignalsOf({msRLSD})},
                      StatusWord{0xF0, SignalsOf({msCTS, msDSR, msRING, msRLSD})}, StatusWord{0x0F, {}},
                      StatusWord{0xFFFFFF0Fu, {}},
                      StatusWord{0xFFFFFF00u | MS_CTS_ON | MS_RING_ON | 0x0F, SignalsOf({msCTS, msRING})}),
    [](const auto& tested) {
      char name[16];
      std::snprintf(name, sizeof name, "Word%08X", static_cast<unsigned>(tested.param.word));
      return std::string(name);
    });

TEST(ModemSignals, MembersAreBitsZeroToThree) {
  EXPECT_EQ(SignalsOf({msCTS}).bits, 1);
  EXPECT_EQ(SignalsOf({msDSR}).bits, 2);
  EXPECT_EQ(SignalsOf({msRING}).bits, 4);
  EXPECT_EQ(SignalsOf({msRLSD}).bits, 8);
}

TEST_F(SendTest, ReadLineStatusIsEmptyWhenQueryFails) {
  Open();
  device.modemStatus = 0xF0;
  fake.fail.GetCommModemStatus = true;
  EXPECT_TRUE(driver.ReadLineStatus().Empty());
}

// ---- SendData and SendByte -----------------------------------------------------------------------

class OutputTimeoutTest : public SendTest, public ::testing::WithParamInterface<std::uint16_t> {};

// SendData and SendByte wait OutputTimeout ms without progress, widened without sign.
TEST_P(OutputTimeoutTest, BoundsSendDataAndSendByte) {
  Open();
  const std::uint16_t timeout = GetParam();
  if (timeout != 500) driver.SetOutputTimeout(timeout);  // 500 is the default
  device.writeLimit = 0;
  fake.tickStep = 1;
  Watch(nullptr, 200000);

  EXPECT_EQ(driver.SendData("abc", 3), 0u);
  EXPECT_EQ(Elapsed(-2), DWORD{timeout});
  EXPECT_EQ(Elapsed(-1), DWORD{timeout} + 1);

  ticks.clear();
  fake.ClearCalls();
  EXPECT_FALSE(driver.SendByte(0x42));
  EXPECT_EQ(Elapsed(-1), DWORD{timeout} + 1);
  EXPECT_TRUE(device.line.empty());
}

INSTANTIATE_TEST_SUITE_P(Timeouts, OutputTimeoutTest,
                         ::testing::Values(std::uint16_t{500}, std::uint16_t{0}, std::uint16_t{37},
                                           std::uint16_t{65535}));

TEST_F(SendTest, SendByteTrueWhenAccepted) {
  Open();
  EXPECT_TRUE(driver.SendByte(0xFF));
  EXPECT_TRUE(driver.SendByte(0x00));
  EXPECT_EQ(device.line, (std::vector<std::uint8_t>{0xFF, 0x00}));
  EXPECT_EQ(fake.Count("WriteFile"), 2u);
}

// Accepted after OutputTimeout ms of waiting is still in time; one ms later is not.
TEST_F(SendTest, SendByteAcceptedJustInTime) {
  Open();
  driver.SetOutputTimeout(30);
  fake.tickStep = 1;
  for (DWORD acceptAt : {DWORD{30}, DWORD{31}}) {
    SCOPED_TRACE(acceptAt);
    device.writeLimit = 0;
    const DWORD start = fake.now;
    Watch([&](const char* name) {
      // Before the write; the previous tick read was fake.now - 1.
      if (Is(name, "WriteFile") && fake.now - 1 - start == acceptAt) device.writeLimit = 1;
    });
    EXPECT_EQ(driver.SendByte(0x33), acceptAt == 30);
  }
}

TEST_F(SendTest, SendingAllocatesNothing) {
  Open();
  device.drainPerQuery = 700;
  device.line.reserve(8192);  // the fake's own record of the line must not count
  const auto block = Pattern(5000);
  const unsigned long before = allocations.load();
  const std::uint32_t sent = driver.SendDataTimed(block.data(), 5000, 100);
  const bool byte = driver.SendByte(7);
  const unsigned long during = allocations.load() - before;
  EXPECT_EQ(sent, 5000u);
  EXPECT_TRUE(byte);
  EXPECT_EQ(during, 0u);
}

}  // namespace
