// OnConnectionLost on the scripted fake: raised once when the open device fails its status query,
// only after everything the device still held has been delivered, re-armed by Connect, and safe
// to answer with Disconnect.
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

TEST_F(ConnectionLost, NotRaisedWhileTheDeviceStillHoldsBytes) {
  // The device hangs up with more queued than one read takes: every byte is delivered first, and
  // the loss is reported by the query that finds the queue empty, in the same tick.
  Open();
  com2().Receive(5000, 0x42);
  com2().hungUp = true;
  Tick();
  EXPECT_EQ(received.size(), 5000u);
  EXPECT_EQ(raised, 1);
  EXPECT_EQ(receivedWhenRaised, 5000u);
  EXPECT_EQ(leftWhenRaised, 0u);
  Tick();
  EXPECT_EQ(raised, 1);
}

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

class ConnectionLostDisconnect : public ConnectionLost,
                                 public ::testing::WithParamInterface<DisconnectCase> {};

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

INSTANTIATE_TEST_SUITE_P(Modes, ConnectionLostDisconnect,
                         ::testing::Values(DisconnectCase{"StreamFirstQuery", -1, 0},
                                           DisconnectCase{"StreamRequeryInTick", -1, 3000},
                                           DisconnectCase{"Packets", 10, 20}),
                         [](const ::testing::TestParamInfo<DisconnectCase>& info) { return info.param.name; });

}  // namespace
