// The poll window and the stream-mode tick on the scripted fake: message dispatch, what a tick asks
// of the device, what it hands to OnReceiveData, and how it drains a queue larger than the buffer.
#include "CPDrv.h"
#include "FakeWinApi.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <numeric>
#include <ostream>
#include <string>
#include <vector>

using namespace win32;

namespace {

std::vector<std::string> Trace(const FakeWinApi& fake) {
  std::vector<std::string> out;
  for (const FakeCall& c : fake.Calls()) {
    std::string line = c.name;
    if (std::string(c.name) == "ReadFile" || std::string(c.name) == "DefWindowProcA") line += " " + std::to_string(c.a);
    out.push_back(line);
  }
  return out;
}

using Calls = std::vector<std::string>;

struct Delivery {
  TObject* sender;
  const void* data;
  std::vector<std::uint8_t> bytes;
};

class DriverReceive : public ::testing::Test {
 protected:
  FakeWinApi fake;
  ScopedWinApi use{fake};
  TCommPortDriver driver{nullptr};
  std::vector<Delivery> deliveries;

  FakeDevice& com2() { return fake.Device(); }

  void SetUp() override { driver.SetOnReceiveData(Recorder()); }

  TReceiveDataEvent Recorder() {
    return [this](TObject* sender, const void* data, std::uint32_t size) {
      const auto* bytes = static_cast<const std::uint8_t*>(data);
      deliveries.push_back(Delivery{sender, data, std::vector<std::uint8_t>(bytes, bytes + size)});
    };
  }

  void Open() {
    ASSERT_TRUE(driver.Connect());
    fake.ClearCalls();
  }

  void Tick() { ASSERT_TRUE(fake.FireTimer(driver.PollWindow())); }

  std::size_t Delivered() const {
    std::size_t total = 0;
    for (const Delivery& d : deliveries) total += d.bytes.size();
    return total;
  }

  std::uint64_t LargestRead() const {
    std::uint64_t largest = 0;
    for (const FakeCall& c : fake.Calls())
      if (std::string(c.name) == "ReadFile") largest = std::max(largest, c.a);
    return largest;
  }
};

TEST_F(DriverReceive, NothingQueuedIsOneStatusQueryAndNothingElse) {
  Open();
  Tick();
  EXPECT_EQ(Trace(fake), Calls{"ClearCommError"});
  EXPECT_TRUE(deliveries.empty());
  EXPECT_EQ(driver.PartialSince(), TCommPortDriver::NoPartialPacket);
}

TEST_F(DriverReceive, OneByteIsOneReadAndOneDelivery) {
  Open();
  com2().Receive({0x5A});
  Tick();
  EXPECT_EQ(Trace(fake), (Calls{"ClearCommError", "ReadFile 1"}));
  ASSERT_EQ(deliveries.size(), 1u);
  EXPECT_EQ(deliveries[0].sender, &driver);
  EXPECT_EQ(deliveries[0].data, driver.ReceiveBuffer());
  EXPECT_EQ(deliveries[0].bytes, std::vector<std::uint8_t>{0x5A});
}

TEST_F(DriverReceive, TwoBytesArriveTogether) {
  Open();
  com2().Receive({0x41, 0x0D});
  Tick();
  ASSERT_EQ(deliveries.size(), 1u);
  EXPECT_EQ(deliveries[0].bytes, (std::vector<std::uint8_t>{0x41, 0x0D}));
  EXPECT_TRUE(com2().input.empty());
}

TEST_F(DriverReceive, WithoutAHandlerBytesAreReadAndDropped) {
  driver.SetOnReceiveData(nullptr);
  Open();
  com2().Receive({1, 2, 3, 4, 5});
  Tick();
  EXPECT_EQ(Trace(fake), (Calls{"ClearCommError", "ReadFile 5"}));
  EXPECT_TRUE(com2().input.empty());
  EXPECT_EQ(driver.ReceiveBuffer()[4], 5);

  fake.ClearCalls();
  Tick();
  EXPECT_EQ(Trace(fake), Calls{"ClearCommError"});
}

TEST_F(DriverReceive, NothingIsReadBetweenTicks) {
  Open();
  com2().Receive(10, 1);
  fake.Advance(10000);
  EXPECT_TRUE(fake.Calls().empty());
  EXPECT_TRUE(deliveries.empty());
}

TEST_F(DriverReceive, MoreThanInBufSizeIsDrainedInBufferSizedReads) {
  driver.SetInBufSize(128);
  Open();
  std::vector<std::uint8_t> sent(1000);
  std::iota(sent.begin(), sent.end(), 0);  // wraps at 256: the order still shows
  com2().Receive(sent);
  Tick();

  EXPECT_LE(LargestRead(), 128u);
  ASSERT_EQ(deliveries.size(), 8u);  // 7 x 128 + 104, each read in its own call
  std::vector<std::uint8_t> got;
  for (const Delivery& d : deliveries) {
    EXPECT_EQ(d.data, driver.ReceiveBuffer());
    got.insert(got.end(), d.bytes.begin(), d.bytes.end());
  }
  EXPECT_EQ(deliveries.back().bytes.size(), 104u);
  EXPECT_EQ(got, sent);
  EXPECT_TRUE(com2().input.empty());
  // One status query counted all 1000 bytes; the reads take that count and nothing more.
  EXPECT_EQ(fake.Count("ClearCommError"), 1u);
  EXPECT_EQ(fake.Count("ReadFile"), 8u);
}

TEST_F(DriverReceive, ATickTakesWhatItsQueryCountedAndTheRestWaitsForTheNextTick) {
  // A device may count fewer bytes than wait (a terminal reports at most about 4 KiB).
  com2().reportedInQueue = 4095;
  Open();
  com2().Receive(10000, 0x42);
  Tick();
  EXPECT_EQ(Trace(fake), (Calls{"ClearCommError", "ReadFile 2048", "GetTickCount", "ReadFile 2047"}));
  EXPECT_EQ(Delivered(), 4095u);
  for (int i = 0; i < 10 && !com2().input.empty(); ++i) Tick();
  EXPECT_EQ(Delivered(), 10000u);
  EXPECT_TRUE(com2().input.empty());
}

// Bytes that arrive while a tick delivers are not read in that tick, neither after the handler nor
// between two reads of a count larger than the buffer: the next tick takes them, in order.
struct ArrivalCase {
  const char* name;
  std::uint32_t inBufSize;
  std::size_t queued;
  std::size_t readsInFirstTick;
};
std::ostream& operator<<(std::ostream& out, const ArrivalCase& c) { return out << c.name; }

class ArrivalDuringTick : public DriverReceive, public ::testing::WithParamInterface<ArrivalCase> {};

TEST_P(ArrivalDuringTick, WaitsForTheNextTick) {
  const ArrivalCase& c = GetParam();
  driver.SetInBufSize(c.inBufSize);
  std::uint8_t next = 0;
  driver.SetOnReceiveData([this, &next](TObject* sender, const void* data, std::uint32_t size) {
    Recorder()(sender, data, size);
    com2().Receive({next++});  // one byte arrives during every delivery
  });
  Open();
  com2().Receive(c.queued, 0xEE);
  Tick();
  EXPECT_EQ(fake.Count("ClearCommError"), 1u);
  EXPECT_EQ(deliveries.size(), c.readsInFirstTick);
  EXPECT_EQ(Delivered(), c.queued);
  EXPECT_EQ(com2().input.size(), c.readsInFirstTick);

  deliveries.clear();
  Tick();
  ASSERT_EQ(deliveries.size(), 1u);  // the late bytes, together, as one batch
  std::vector<std::uint8_t> late(c.readsInFirstTick);
  std::iota(late.begin(), late.end(), 0);
  EXPECT_EQ(deliveries[0].bytes, late);
}

INSTANTIATE_TEST_SUITE_P(Cases, ArrivalDuringTick,
                         ::testing::Values(ArrivalCase{"OneRead", 2048, 10, 1},
                                           ArrivalCase{"ExactlyTheBuffer", 128, 128, 1},
                                           ArrivalCase{"SeveralReads", 128, 300, 3}),
                         [](const ::testing::TestParamInfo<ArrivalCase>& tested) {
                           return std::string(tested.param.name);
                         });

TEST_F(DriverReceive, ShortReadsAreEachDelivered) {
  com2().readLimit = 100;
  Open();
  com2().Receive(450, 9);
  Tick();
  ASSERT_EQ(deliveries.size(), 5u);
  EXPECT_EQ(deliveries[4].bytes.size(), 50u);
  EXPECT_EQ(Delivered(), 450u);
}

// Stream mode takes the counted bytes for half the poll period from the first time the tick finds
// more after a read. The fake clock moves by `tickStep` at each reading and by `handlerMs` in each
// delivery, so each case knows how many reads fit: the clock is first read after the first read,
// and the tick stops at the first reading at or past the budget.
struct BudgetCase {
  const char* name;
  std::uint32_t inBufSize;
  std::uint32_t readLimit;
  std::uint16_t pollingDelay;
  DWORD tickStep;
  DWORD handlerMs;
  std::size_t reads;  // reads in the first tick
};
std::ostream& operator<<(std::ostream& out, const BudgetCase& c) { return out << c.name; }

class StreamBudget : public DriverReceive, public ::testing::WithParamInterface<BudgetCase> {};

TEST_P(StreamBudget, ATickGoesOnForHalfThePollPeriod) {
  const BudgetCase& c = GetParam();
  driver.SetInBufSize(c.inBufSize);
  driver.SetPollingDelay(c.pollingDelay);
  com2().readLimit = c.readLimit;
  driver.SetOnReceiveData([this, c](TObject* sender, const void* data, std::uint32_t size) {
    Recorder()(sender, data, size);
    fake.Advance(c.handlerMs);
  });
  Open();
  fake.tickStep = c.tickStep;
  const std::size_t queued = 200 * 1024;
  com2().Receive(queued, 0x61);

  Tick();
  const std::size_t chunk = std::min(c.inBufSize, c.readLimit);
  EXPECT_EQ(fake.Count("ReadFile"), c.reads);
  EXPECT_EQ(Delivered(), c.reads * chunk);
  EXPECT_EQ(com2().input.size(), queued - c.reads * chunk);
  EXPECT_LE(LargestRead(), c.inBufSize);

  // The rest waits for the following ticks, each taking as much again.
  for (int i = 0; i < 10000 && !com2().input.empty(); ++i) Tick();
  EXPECT_EQ(Delivered(), queued);
  EXPECT_TRUE(com2().input.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, StreamBudget,
    ::testing::Values(
        // budget 25 ms, 5 ms a reading: readings at 0, 5, ... 25 follow reads 1 to 6
        BudgetCase{"Default", 2048, ~0u, 50, 5, 0, 6}, BudgetCase{"InBuf128", 128, ~0u, 50, 5, 0, 6},
        BudgetCase{"InBuf8192", 8192, ~0u, 50, 5, 0, 6}, BudgetCase{"ShortReads", 2048, 1000, 50, 5, 0, 6},
        BudgetCase{"TinyReads", 8192, 7, 50, 5, 0, 6},
        // budget 5 ms: readings at 0 and 5
        BudgetCase{"ShortPoll", 2048, ~0u, 10, 5, 0, 2},
        // budget 2 ms at the shortest period, 1 ms a reading: readings at 0, 1, 2
        BudgetCase{"ShortestPoll", 2048, ~0u, 5, 1, 0, 3},
        // a handler that takes 30 ms: the second delivery ends the tick
        BudgetCase{"SlowHandler", 2048, ~0u, 50, 0, 30, 2}),
    [](const ::testing::TestParamInfo<BudgetCase>& tested) { return std::string(tested.param.name); });

TEST_F(DriverReceive, WhileTheClockAllowsATickDrainsEverythingQueued) {
  Open();
  com2().Receive(1024 * 1024, 0x62);  // far beyond the old fixed cap of 64 KiB a tick
  Tick();
  EXPECT_EQ(Delivered(), 1024u * 1024u);
  EXPECT_TRUE(com2().input.empty());
}

TEST_F(DriverReceive, ATickThatEmptiesTheQueueWithOneReadDoesNotReadTheClock) {
  Open();
  com2().Receive(2000, 0x63);
  Tick();
  EXPECT_EQ(Trace(fake), (Calls{"ClearCommError", "ReadFile 2000"}));
}

TEST_F(DriverReceive, AFailedStatusQueryReadsNothing) {
  Open();
  com2().Receive(12, 3);
  fake.fail.ClearCommError = true;
  Tick();
  EXPECT_EQ(Trace(fake), Calls{"ClearCommError"});
  EXPECT_TRUE(deliveries.empty());
  EXPECT_EQ(com2().input.size(), 12u);

  fake.fail.ClearCommError = false;
  Tick();
  EXPECT_EQ(Delivered(), 12u);
}

TEST_F(DriverReceive, AFailedReadDeliversNothingAndIsNotRetried) {
  Open();
  com2().Receive(12, 3);
  fake.fail.ReadFile = true;
  Tick();
  EXPECT_EQ(Trace(fake), (Calls{"ClearCommError", "ReadFile 12"}));
  EXPECT_TRUE(deliveries.empty());

  fake.fail.ReadFile = false;
  Tick();
  EXPECT_EQ(Delivered(), 12u);
}

TEST_F(DriverReceive, AReadThatReturnsNothingDeliversNothing) {
  Open();
  com2().reportedInQueue = 6;  // the count claims bytes that are not there
  Tick();
  EXPECT_EQ(Trace(fake), (Calls{"ClearCommError", "ReadFile 6"}));
  EXPECT_TRUE(deliveries.empty());
}

TEST_F(DriverReceive, AHandlerThatDisconnectsStopsTheDrain) {
  driver.SetInBufSize(128);
  driver.SetOnReceiveData([this](TObject*, const void*, std::uint32_t size) {
    deliveries.push_back(Delivery{nullptr, nullptr, std::vector<std::uint8_t>(size)});
    driver.Disconnect();
  });
  Open();
  com2().Receive(1000, 1);
  Tick();
  EXPECT_EQ(Trace(fake), (Calls{"ClearCommError", "ReadFile 128", "KillTimer", "CloseHandle"}));
  EXPECT_EQ(deliveries.size(), 1u);
  EXPECT_FALSE(driver.Connected());
  EXPECT_EQ(com2().input.size(), 872u);
}

TEST_F(DriverReceive, AHandlerThatDispatchesMessagesLetsANestedTickThrough) {
  int depth = 0;
  std::vector<int> depths;
  driver.SetOnReceiveData([&](TObject*, const void* data, std::uint32_t size) {
    ++depth;
    depths.push_back(depth);
    const std::uint8_t first = *static_cast<const std::uint8_t*>(data);
    deliveries.push_back(Delivery{nullptr, data, std::vector<std::uint8_t>(size, first)});
    if (depth == 1) {
      // A modal loop: more bytes arrive and the timer falls due while this call is running.
      com2().Receive(3, 0xBB);
      fake.FireTimer(driver.PollWindow());
      // The nested tick read into the same buffer: this call's data is overwritten.
      EXPECT_EQ(*static_cast<const std::uint8_t*>(data), 0xBB);
    }
    --depth;
  });
  Open();
  com2().Receive(2, 0xAA);
  Tick();
  ASSERT_EQ(depths, (std::vector<int>{1, 2}));
  EXPECT_EQ(deliveries[0].bytes, std::vector<std::uint8_t>(2, 0xAA));
  EXPECT_EQ(deliveries[1].bytes, std::vector<std::uint8_t>(3, 0xBB));
  EXPECT_EQ(deliveries[1].data, driver.ReceiveBuffer());
}

TEST_F(DriverReceive, StreamModeNeverCallsOnReceivePacket) {
  for (std::int16_t packetSize : {std::int16_t{-1}, std::int16_t{0}}) {
    int packets = 0;
    driver.SetPacketSize(packetSize);
    ASSERT_EQ(driver.PacketSize(), -1);
    driver.SetOnReceivePacket([&](TObject*, const void*, std::uint32_t) { ++packets; });
    Open();
    deliveries.clear();
    com2().Receive(64, 2);
    Tick();
    EXPECT_EQ(packets, 0) << "PacketSize " << packetSize;
    EXPECT_EQ(Delivered(), 64u) << "PacketSize " << packetSize;
    driver.Disconnect();
  }
}

TEST_F(DriverReceive, WmTimerWithAnyIdWhileOpenIsATick) {
  Open();
  for (WPARAM id : {WPARAM{1}, WPARAM{0}, WPARAM{2}, WPARAM{0xFFFF}}) {
    fake.ClearCalls();
    deliveries.clear();
    com2().Receive(3, 1);
    EXPECT_EQ(fake.Send(driver.PollWindow(), WM_TIMER, id), 0) << "id " << id;
    EXPECT_EQ(Delivered(), 3u) << "id " << id;
    EXPECT_EQ(fake.Count("DefWindowProcA"), 0u) << "id " << id;
  }
  // A tick leaves Result as it found it.
  TMessage msg{WM_TIMER, 7, 0, 1234};
  driver.PollWindowProc(msg);
  EXPECT_EQ(msg.Result, 1234);
}

TEST_F(DriverReceive, OtherMessagesGoToDefWindowProcAndItsAnswerIsTheResult) {
  fake.defWindowProcResult = 0x1D1D;
  const UINT other[] = {0x0001, 0x0010, 0x0112, 0x0114, 0x0400};
  for (bool open : {false, true}) {
    if (open) Open();
    for (UINT message : other) {
      fake.ClearCalls();
      com2().Receive(2, 1);
      EXPECT_EQ(fake.Send(driver.PollWindow(), message, 1, 2), 0x1D1D) << message;
      EXPECT_EQ(Trace(fake), Calls{"DefWindowProcA " + std::to_string(message)}) << message;
    }
  }
  EXPECT_TRUE(deliveries.empty());
}

TEST_F(DriverReceive, WmTimerWhileClosedGoesToDefWindowProc) {
  fake.defWindowProcResult = -3;
  com2().Receive(2, 1);
  TMessage msg{WM_TIMER, 1, 0, 0};
  driver.PollWindowProc(msg);
  EXPECT_EQ(msg.Result, -3);
  EXPECT_EQ(Trace(fake), Calls{"DefWindowProcA " + std::to_string(WM_TIMER)});

  // Also a timer message that was still on its way when the port closed.
  Open();
  driver.Disconnect();
  fake.ClearCalls();
  EXPECT_EQ(fake.Send(driver.PollWindow(), WM_TIMER, 1), -3);
  EXPECT_EQ(Trace(fake), Calls{"DefWindowProcA " + std::to_string(WM_TIMER)});
  EXPECT_TRUE(deliveries.empty());
}

}  // namespace
