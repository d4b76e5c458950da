// Network ports on Windows (winsock), under Wine: the driver reaches a pseudo-terminal through
// ser2net, which the peer (wine_peer.py) starts on the Linux side and whose terminal it holds. The
// settings reach the terminal, every byte value passes both ways over RFC 2217 and raw TCP, DTR, RTS
// and the break go to the server (and a raw TCP port refuses them), and a dropped connection is a
// hang-up.
#include "CPDrv.h"
#include "NetworkFailure.h"
#include "WindowsTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

namespace {

constexpr unsigned Deadline = 30000;  // ms; generous, for a busy machine

Peer& ThePeer() {
  static Peer peer;
  return peer;
}

std::vector<std::uint8_t> Pattern(std::size_t n, unsigned step) {
  std::vector<std::uint8_t> block(n);
  for (std::size_t i = 0; i < n; ++i) block[i] = static_cast<std::uint8_t>(i * step + i / 251);
  return block;
}

class NetworkPort : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!Peer::Available()) GTEST_SKIP() << "no peer (run through wine_peer.py)";
    peer().Open();
    names = peer().StartSer2net();
    ASSERT_EQ(names.size(), 2u);
    driver.SetBaudRateValue(115200);
    driver.SetPollingDelay(10);
    driver.SetOnReceiveData([this](TObject*, const void* data, std::uint32_t size) {
      const auto* bytes = static_cast<const std::uint8_t*>(data);
      received.insert(received.end(), bytes, bytes + size);
    });
  }
  void TearDown() override {
    driver.Disconnect();
    if (Peer::Available()) peer().StopSer2net();
  }
  Peer& peer() { return ThePeer(); }

  std::vector<std::string> names;  // rfc2217://127.0.0.1:P, tcp://127.0.0.1:Q
  TCommPortDriver driver{nullptr};
  std::vector<std::uint8_t> received;
};

TEST_F(NetworkPort, SettingsReachTheTerminalAtConnectAndWhileOpen) {
  driver.SetPortName(names[0]);
  ASSERT_TRUE(driver.Connect());
  EXPECT_EQ(peer().Attributes()["speed"], "115200");
  driver.SetBaudRateValue(9600);
  driver.SetStopBits(sb2BITS);
  auto attributes = peer().Attributes();
  EXPECT_EQ(attributes["speed"], "9600");
  EXPECT_EQ(attributes["cstopb"], "1");
}

// One test a protocol: ser2net serves its terminal to one connection at a time, and takes a moment
// to let it go.
class NetworkPortTransfer : public NetworkPort, public ::testing::WithParamInterface<int> {};

TEST_P(NetworkPortTransfer, EveryByteValuePassesBothWays) {
  {
    driver.SetPortName(names[GetParam()]);
    received.clear();
    ASSERT_TRUE(driver.Connect());
    const auto in = Pattern(256 * 1024, 13);
    peer().Write(in);
    EXPECT_TRUE(PumpMessagesUntil([&] { return received.size() >= in.size(); }, Deadline));
    EXPECT_TRUE(received == in) << received.size() << " bytes came of " << in.size();
    const auto out = Pattern(64 * 1024, 7);
    EXPECT_EQ(driver.SendData(out.data(), static_cast<std::uint32_t>(out.size())), out.size());
    EXPECT_TRUE(peer().Take(out.size(), Deadline) == out);
    driver.Disconnect();
  }
}
INSTANTIATE_TEST_SUITE_P(Rfc2217AndRawTcp, NetworkPortTransfer, ::testing::Values(0, 1));

// ser2net serving a terminal leaves DTR and RTS requests unanswered: the driver's calls succeed and
// data still flows after them.
TEST_F(NetworkPort, ControlLinesAndBreakGoToTheServerAndDataStillFlows) {
  driver.SetPortName(names[0]);
  ASSERT_TRUE(driver.Connect());
  EXPECT_TRUE(driver.SetDTR(false)) << driver.FailureDetail();
  EXPECT_FALSE(driver.DTRRaised());
  EXPECT_TRUE(driver.SetRTS(false)) << driver.FailureDetail();
  EXPECT_TRUE(driver.SetDTR(true)) << driver.FailureDetail();
  EXPECT_TRUE(driver.SetRTS(true)) << driver.FailureDetail();
  ASSERT_TRUE(driver.SendBreak(20)) << driver.FailureDetail();
  EXPECT_TRUE(PumpMessagesUntil([&] { return !driver.BreakHeld(); }, Deadline));
  const auto in = Pattern(4096, 13);
  peer().Write(in);
  EXPECT_TRUE(PumpMessagesUntil([&] { return received.size() >= in.size(); }, Deadline));
  EXPECT_TRUE(received == in) << received.size() << " bytes came of " << in.size();
  const auto out = Pattern(4096, 7);
  EXPECT_EQ(driver.SendData(out.data(), static_cast<std::uint32_t>(out.size())), out.size());
  EXPECT_TRUE(peer().Take(out.size(), Deadline) == out);
}

TEST_F(NetworkPort, ARawTcpPortRefusesControlLinesAndBreakInWords) {
  driver.SetPortName(names[1]);
  ASSERT_TRUE(driver.Connect());
  EXPECT_FALSE(driver.SetDTR(false));
  EXPECT_EQ(win32::GetLastError(), win32::ERROR_NOT_SUPPORTED);
  EXPECT_EQ(driver.FailureDetail(), "a raw TCP port has no modem lines");
  EXPECT_FALSE(driver.SendBreak(20));
  EXPECT_EQ(driver.FailureDetail(), "a raw TCP port cannot send a break");
}

TEST_F(NetworkPort, ADroppedConnectionRaisesConnectionLost) {
  driver.SetPortName(names[0]);
  int lost = 0;
  driver.SetOnConnectionLost([&](TObject*) { ++lost; });
  ASSERT_TRUE(driver.Connect());
  peer().StopSer2net();
  EXPECT_TRUE(PumpMessagesUntil([&] { return lost > 0; }, Deadline));
  EXPECT_EQ(lost, 1);
  driver.Disconnect();
  // Nobody listens there now: refused, in words.
  EXPECT_FALSE(driver.Connect());
}

}  // namespace
