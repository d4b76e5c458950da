// OnConnectionLost on the scripted fake: raised once when the open device fails its status query,
// only after everything the device still held has been delivered (an incomplete packet is first
// handled as its time-out would), re-armed by Connect, and safe to answer with Disconnect or by
// destroying the driver.
#include "CPDrv.h"
#include "FakeWinApi.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

using namespace win32;

namespace {

class ConnectionLost : public ::testing::Test {
 protected:
  FakeWinApi fake;
  ScopedWinApi use{fake};
  TCommPortDriver driver{nullptr};
  std::vector<std::uint8_t> received;
  int packets = 0;
  int raised = 0;
  std::size_t receivedWhenRaised = 0;
  std::size_t leftWhenRaised = 0;

  FakeDevice& com2() { return fake.Device(); }

  void SetUp() override {
    driver.SetOnReceiveData([this](TObject*, const void* data, std::uint32_t size) {
      const auto* bytes = static_cast<const std::uint8_t*>(data);
      received.insert(received.end(), bytes, bytes + size);
    });
    driver.SetOnReceivePacket([this](TObject*, const void* data, std::uint32_t size) {
      const auto* bytes = static_cast<const std::uint8_t*>(data);
      received.insert(received.end(), bytes, bytes + size);
      ++packets;
    });
    driver.SetOnConnectionLost([this](TObject* sender) {
      EXPECT_EQ(sender, &driver);
      ++raised;
      receivedWhenRaised = received.size();
      leftWhenRaised = com2().input.size();
    });
  }

  void Open() {
    ASSERT_TRUE(driver.Connect());
    fake.ClearCalls();
  }
  void Tick() { ASSERT_TRUE(fake.FireTimer(driver.PollWindow())); }
};

TEST_F(ConnectionLost, RaisedOnceOverSeveralFailingTicksAndThePortStaysOpen) {
  Open();
  fake.fail.ClearCommError = true;
  for (int i = 0; i < 4; ++i) Tick();
  EXPECT_EQ(raised, 1);
  EXPECT_TRUE(driver.Connected());
  EXPECT_TRUE(fake.TimerRunning(driver.PollWindow()));
  EXPECT_EQ(fake.Count("ReadFile"), 0u);
}

// The handler learns why this side cut the connection off, when it did; Connect forgets it.
TEST_F(ConnectionLost, TheHandlerReadsTheLossReasonAndConnectForgetsIt) {
  std::string reason;
  driver.SetOnConnectionLost([&](TObject*) { reason = driver.LossReason(); });
  com2().lossReason = "cut off for flooding";
  Open();
  fake.fail.ClearCommError = true;
  Tick();
  EXPECT_EQ(reason, "cut off for flooding");
  EXPECT_EQ(driver.LossReason(), "cut off for flooding");
  driver.Disconnect();
  fake.fail.ClearCommError = false;
  com2().lossReason.clear();
  Open();
  EXPECT_EQ(driver.LossReason(), "");
}

TEST_F(ConnectionLost, NotRaisedWhileTheDeviceStillHoldsBytes) {
  // The device hangs up with more queued than one read takes: every byte is delivered first, and
  // the loss is reported by the next tick, whose query finds the queue empty.
  Open();
  com2().Receive(5000, 0x42);
  com2().hungUp = true;
  Tick();
  EXPECT_EQ(received.size(), 5000u);
  EXPECT_EQ(raised, 0);
  Tick();
  EXPECT_EQ(raised, 1);
  EXPECT_EQ(receivedWhenRaised, 5000u);
  EXPECT_EQ(leftWhenRaised, 0u);
  Tick();
  EXPECT_EQ(raised, 1);
}

// An incomplete packet can never complete once the device has gone: it is handled as its time-out
// would handle it (passed on short or dropped), then the loss is raised, in the same tick, with or
// without a time-out set.
struct PartialAtHangUpCase {
  const char* name;
  TPacketMode mode;
  std::int32_t timeout;
  int packets;  // delivered in all
  std::size_t bytes;
};
std::ostream& operator<<(std::ostream& out, const PartialAtHangUpCase& c) { return out << c.name; }

class PartialPacketAtHangUp : public ConnectionLost, public ::testing::WithParamInterface<PartialAtHangUpCase> {};

TEST_P(PartialPacketAtHangUp, IsHandledAsItsTimeOutThenTheLossIsRaised) {
  const PartialAtHangUpCase& c = GetParam();
  driver.SetPacketSize(10);
  driver.SetPacketMode(c.mode);
  driver.SetPacketTimeout(c.timeout);
  Open();
  com2().Receive(14, 0x17);
  Tick();  // one whole packet; 4 bytes wait for the rest
  EXPECT_EQ(packets, 1);
  Tick();
  EXPECT_EQ(raised, 0);  // the device is still there: the 4 bytes go on waiting
  EXPECT_EQ(com2().input.size(), 4u);

  com2().hungUp = true;
  Tick();
  EXPECT_EQ(packets, c.packets);
  EXPECT_EQ(received.size(), c.bytes);
  EXPECT_EQ(raised, 1);
  EXPECT_EQ(receivedWhenRaised, c.bytes);  // after the short packet, never before it
  EXPECT_TRUE(com2().input.empty());
  EXPECT_EQ(driver.PartialSince(), TCommPortDriver::NoPartialPacket);
  Tick();
  EXPECT_EQ(raised, 1);
}

INSTANTIATE_TEST_SUITE_P(Modes, PartialPacketAtHangUp,
                         ::testing::Values(PartialAtHangUpCase{"PassNoTimeOut", pmPass, -1, 2, 14},
                                           PartialAtHangUpCase{"DiscardNoTimeOut", pmDiscard, -1, 1, 10},
                                           PartialAtHangUpCase{"PassLongTimeOut", pmPass, 100000, 2, 14},
                                           PartialAtHangUpCase{"DiscardLongTimeOut", pmDiscard, 100000, 1, 10}),
                         [](const ::testing::TestParamInfo<PartialAtHangUpCase>& tested) { return tested.param.name; });

TEST_F(ConnectionLost, PacketModeDeliversThePacketsBeforeTheLossIsRaised) {
  driver.SetPacketSize(10);
  Open();
  com2().Receive(30, 0x17);
  com2().hungUp = true;
  Tick();
  EXPECT_EQ(packets, 3);
  EXPECT_EQ(raised, 0);  // the packet loop counts down its own copy and asks the device no more
  Tick();
  EXPECT_EQ(raised, 1);
  EXPECT_EQ(receivedWhenRaised, 30u);
}

TEST_F(ConnectionLost, ConnectRearmsIt) {
  Open();
  fake.fail.ClearCommError = true;
  Tick();
  ASSERT_EQ(raised, 1);
  driver.Disconnect();
  ASSERT_TRUE(driver.Connect());
  Tick();
  Tick();
  EXPECT_EQ(raised, 2);
}

TEST_F(ConnectionLost, AssignedLaterItIsRaisedAtTheNextFailingTick) {
  TNotifyEvent handler = driver.OnConnectionLost();
  driver.SetOnConnectionLost(nullptr);
  Open();
  fake.fail.ClearCommError = true;
  Tick();  // no handler: nothing to raise, and nothing else happens
  EXPECT_EQ(fake.CallNames(), std::vector<std::string>{"ClearCommError"});
  driver.SetOnConnectionLost(handler);
  Tick();
  EXPECT_EQ(raised, 1);
}

struct DisconnectCase {
  const char* name;
  std::int16_t packetSize;
  std::size_t queued;  // bytes the device holds when it hangs up
};
std::ostream& operator<<(std::ostream& out, const DisconnectCase& c) { return out << c.name; }

class ConnectionLostDisconnect : public ConnectionLost, public ::testing::WithParamInterface<DisconnectCase> {};

// A handler that closes the port ends the tick there: no call reaches the device after the close.
TEST_P(ConnectionLostDisconnect, HandlerThatDisconnectsEndsTheTick) {
  driver.SetPacketSize(GetParam().packetSize);
  driver.SetOnConnectionLost([this](TObject*) {
    ++raised;
    driver.Disconnect();
  });
  Open();
  com2().Receive(GetParam().queued, 0x33);
  com2().hungUp = true;
  for (int i = 0; i < 3 && driver.Connected(); ++i) Tick();
  EXPECT_EQ(raised, 1);
  EXPECT_FALSE(driver.Connected());
  EXPECT_FALSE(fake.TimerRunning(driver.PollWindow()));
  EXPECT_EQ(received.size(), GetParam().queued);
  const std::vector<std::string> calls = fake.CallNames();
  ASSERT_GE(calls.size(), 2u);
  EXPECT_EQ(calls.back(), "CloseHandle");
  EXPECT_EQ(calls[calls.size() - 2], "KillTimer");
}

// A handler may destroy the driver from inside its own event and then go on using its own captures
// (natural C++: delete, clear the pointer, note it): the handler that runs stays alive until it
// returns, and the tick touches nothing of the driver afterwards (the sanitizer build sees any use
// after free). The handlers capture by reference and are small, so that a handler kept inside the
// driver would be freed with it.
struct DestroyCase {
  const char* name;
  std::int16_t packetSize;
  TPacketMode mode;
  std::size_t queued;
  bool hangUp;
  const char* event;  // the event whose handler destroys the driver
};
std::ostream& operator<<(std::ostream& out, const DestroyCase& c) { return out << c.name; }

class DestroyedInHandler : public ::testing::TestWithParam<DestroyCase> {};

TEST_P(DestroyedInHandler, TheHandlerOutlivesTheDriverUntilItReturns) {
  const DestroyCase& c = GetParam();
  FakeWinApi fake;
  ScopedWinApi use{fake};
  auto* owner = new TComponent(nullptr);
  auto* driver = new TCommPortDriver(owner);
  const HWND window = driver->PollWindow();
  int calls = 0;
  const std::string event = c.event;
  // Each frees the driver (the owner takes it along), then writes both of its captures.
  if (event == "data")
    driver->SetOnReceiveData([&](TObject*, const void*, std::uint32_t) {
      delete owner;
      owner = nullptr;
      ++calls;
    });
  if (event == "packet")
    driver->SetOnReceivePacket([&](TObject*, const void*, std::uint32_t) {
      delete owner;
      owner = nullptr;
      ++calls;
    });
  if (event == "lost")
    driver->SetOnConnectionLost([&](TObject*) {
      delete owner;
      owner = nullptr;
      ++calls;
    });
  if (event == "errors")
    driver->SetOnLineErrors([&](TObject*, DWORD) {
      delete owner;
      owner = nullptr;
      ++calls;
    });
  driver->SetInBufSize(128);
  driver->SetPacketSize(c.packetSize);
  driver->SetPacketMode(c.mode);
  ASSERT_TRUE(driver->Connect());
  fake.Device().Receive(c.queued, 0x55);
  fake.Device().hungUp = c.hangUp;
  if (event == "errors") fake.Device().lineErrors = CE_FRAME;
  for (int i = 0; i < 3 && calls == 0; ++i) ASSERT_TRUE(fake.FireTimer(window));
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(owner, nullptr);
  EXPECT_EQ(fake.WindowCount(), 0u);
  EXPECT_FALSE(fake.Device().open);
}

// A handler that assigns another in its place is the old one to its end; the new one takes the
// next delivery, and a read of the property meanwhile gives the new one.
TEST(HandlerReplacedInHandler, TheRunningHandlerStaysAliveAndTheNewOneTakesOver) {
  FakeWinApi fake;
  ScopedWinApi use{fake};
  TCommPortDriver driver{nullptr};
  driver.SetInBufSize(128);
  std::vector<std::string> seen;
  driver.SetOnReceiveData([&](TObject*, const void*, std::uint32_t) {
    driver.SetOnReceiveData([&](TObject*, const void*, std::uint32_t) { seen.push_back("second"); });
    seen.push_back(driver.OnReceiveData() ? "first, replaced" : "first, none");
  });
  ASSERT_TRUE(driver.Connect());
  fake.Device().Receive(200, 0x55);  // two reads of the 128-byte buffer in one tick
  ASSERT_TRUE(fake.FireTimer(driver.PollWindow()));
  EXPECT_EQ(seen, (std::vector<std::string>{"first, replaced", "second"}));
}

INSTANTIATE_TEST_SUITE_P(Events, DestroyedInHandler,
                         ::testing::Values(DestroyCase{"StreamWithMoreCounted", -1, pmDiscard, 1000, false, "data"},
                                           DestroyCase{"PacketWithMoreWhole", 10, pmDiscard, 100, false, "packet"},
                                           DestroyCase{"ShortPacketAtHangUp", 10, pmPass, 4, true, "packet"},
                                           DestroyCase{"LossInStream", -1, pmDiscard, 0, true, "lost"},
                                           DestroyCase{"LossAfterShortPacket", 10, pmDiscard, 4, true, "lost"},
                                           DestroyCase{"LineErrors", -1, pmDiscard, 4, false, "errors"}),
                         [](const ::testing::TestParamInfo<DestroyCase>& tested) { return tested.param.name; });

INSTANTIATE_TEST_SUITE_P(Modes, ConnectionLostDisconnect,
                         ::testing::Values(DisconnectCase{"StreamFirstQuery", -1, 0},
                                           DisconnectCase{"StreamRequeryInTick", -1, 3000},
                                           DisconnectCase{"Packets", 10, 20}),
                         [](const ::testing::TestParamInfo<DisconnectCase>& tested) { return tested.param.name; });

}  // namespace
