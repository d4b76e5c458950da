// Receive handlers that throw, with the driver's ticks coming from the real utility window and Qt
// timers, and the device and clock from the scripted fake: the exception ends its tick, is reported
// once, and the next ticks deliver what is still queued.
#include "CPDrv.h"
#include "FakeWinApi.h"
#include "QtTestApp.h"

#include <gtest/gtest.h>

#include <QtCore/qtestsupport_core.h>

#include <algorithm>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

using namespace win32;

namespace {

constexpr int kDeadlineMs = 5000;
using Bytes = std::vector<std::uint8_t>;

// The fake's devices and clock, with windows and timers from the Linux layer.
class FakeDevicesOnRealWindows : public FakeWinApi {
 public:
  UINT_PTR SetTimer(HWND wnd, UINT_PTR id, UINT elapse, TIMERPROC proc) override {
    return LinuxWinApi().SetTimer(wnd, id, elapse, proc);
  }
  BOOL KillTimer(HWND wnd, UINT_PTR id) override { return LinuxWinApi().KillTimer(wnd, id); }
  LRESULT DefWindowProcA(HWND wnd, UINT msg, WPARAM wParam, LPARAM lParam) override {
    return LinuxWinApi().DefWindowProcA(wnd, msg, wParam, lParam);
  }
  HWND AllocateHWnd(TWndMethod method) override { return LinuxWinApi().AllocateHWnd(std::move(method)); }
  void DeallocateHWnd(HWND wnd) override { LinuxWinApi().DeallocateHWnd(wnd); }
};

Bytes Numbered(std::size_t from, std::size_t count) {
  Bytes bytes(count);
  for (std::size_t i = 0; i < count; ++i) bytes[i] = static_cast<std::uint8_t>(from + i);
  return bytes;
}

std::size_t Occurrences(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

class HandlerExceptionTest : public WithCoreApplication<> {
 protected:
  void SetUp() override { driver.SetPollingDelay(5); }

  FakeDevicesOnRealWindows fake;
  ScopedWinApi scope{fake};
  FakeDevice& device = fake.Device();
  TCommPortDriver driver{nullptr};
};

// The first delivery throws after the bytes were read: those bytes are gone, the rest of the queue
// comes at the next tick, in order.
TEST_F(HandlerExceptionTest, StreamHandlerThatThrowsLosesOnlyItsOwnDelivery) {
  driver.SetInBufSize(128);
  std::vector<Bytes> deliveries;
  driver.SetOnReceiveData([&](TObject*, const void* data, std::uint32_t size) {
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    deliveries.emplace_back(bytes, bytes + size);
    if (deliveries.size() == 1) throw std::runtime_error("display failed");
  });
  ASSERT_TRUE(driver.Connect());
  device.Receive(Numbered(0, 300));

  ::testing::internal::CaptureStderr();
  auto delivered = [&] {
    std::size_t n = 0;
    for (const Bytes& d : deliveries) n += d.size();
    return n;
  };
  const bool all = QTest::qWaitFor([&] { return delivered() >= 300; }, kDeadlineMs);
  const std::string err = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(all) << delivered() << " bytes delivered";

  ASSERT_GE(deliveries.size(), 2u);
  EXPECT_EQ(deliveries[0], Numbered(0, 128));
  Bytes rest;
  for (std::size_t i = 1; i < deliveries.size(); ++i)
    rest.insert(rest.end(), deliveries[i].begin(), deliveries[i].end());
  EXPECT_EQ(rest, Numbered(128, 172));
  EXPECT_EQ(Occurrences(err, "display failed"), 1u) << err;
  EXPECT_TRUE(device.input.empty());
  EXPECT_TRUE(driver.Connected());
}

// A packet handler that throws leaves the tick before the packet is counted: the partial-packet
// stamp is not moved forward for it, and the packets still queued come at the next tick.
TEST_F(HandlerExceptionTest, PacketHandlerThatThrowsLeavesTheStampWhereItWas) {
  driver.SetBaudRate(br9600);  // a packet of 10 bytes lasts 10 ms
  driver.SetPacketSize(10);
  driver.SetPacketTimeout(100);
  driver.SetPacketMode(pmPass);
  std::vector<Bytes> packets;
  std::vector<std::uint32_t> stampAtCall;
  driver.SetOnReceivePacket([&](TObject*, const void* data, std::uint32_t size) {
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    packets.emplace_back(bytes, bytes + size);
    stampAtCall.push_back(driver.PartialSince());
    if (packets.size() == 1) throw std::runtime_error("packet handler failed");
  });
  fake.now = 1000;
  ASSERT_TRUE(driver.Connect());

  // Four bytes of a packet are seen first, and stamped.
  device.Receive(Numbered(0, 4));
  ASSERT_TRUE(QTest::qWaitFor([&] { return driver.PartialSince() == 1000u; }, kDeadlineMs));

  // The rest of two packets and five bytes more arrive later.
  fake.now = 1050;
  device.Receive(Numbered(4, 21));
  ::testing::internal::CaptureStderr();
  const bool two = QTest::qWaitFor([&] { return packets.size() >= 2; }, kDeadlineMs);
  RunEventLoopFor(30);  // a few more ticks: nothing else may come yet
  const std::string err = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(two);

  ASSERT_EQ(packets.size(), 2u);
  EXPECT_EQ(packets[0], Numbered(0, 10));
  EXPECT_EQ(packets[1], Numbered(10, 10));
  // The second packet found the stamp untouched by the first, and moved it by one packet's 10 ms.
  EXPECT_EQ(stampAtCall[1], 1000u);
  EXPECT_EQ(driver.PartialSince(), 1010u);
  EXPECT_EQ(device.input.size(), 5u);
  EXPECT_EQ(Occurrences(err, "packet handler failed"), 1u) << err;

  // The remainder times out 100 ms after the stamp, not after one moved for the thrown packet too.
  fake.now = 1111;
  ASSERT_TRUE(QTest::qWaitFor([&] { return packets.size() >= 3; }, kDeadlineMs));
  EXPECT_EQ(packets[2], Numbered(20, 5));
  EXPECT_EQ(driver.PartialSince(), TCommPortDriver::NoPartialPacket);
}

}  // namespace
