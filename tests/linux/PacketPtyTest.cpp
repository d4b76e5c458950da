// Packet delivery through the Linux platform layer on a pseudo-terminal, with the poll timer served by
// a real Qt event loop. The far end writes on the master at about the pace of a 19200 bit/s line, in
// small pieces and now and then in bursts. Waits use generous deadlines; nothing here depends on how
// fast the machine is.
#include "CPDrv.h"
#include "Pty.h"
#include "QtTestApp.h"
#include "TestData.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QEventLoop>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <random>
#include <thread>
#include <vector>

using namespace win32;

namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes Pattern(std::size_t n) { return TestPattern(n, 151, 256, 7); }

// The poll timer of a connected driver needs an event dispatcher on this thread.
class PacketPtyTest : public WithCoreApplication<> {
 protected:
  void SetUp() override {
    ASSERT_TRUE(pty.ok());
    driver.SetPortName(pty.slavePath());
    driver.SetBaudRate(br19200);
    driver.SetPacketSize(64);
    driver.SetPacketMode(pmPass);
    driver.SetOnReceivePacket([this](TObject*, const void* data, std::uint32_t size) {
      const auto* bytes = static_cast<const std::uint8_t*>(data);
      pieces.emplace_back(bytes, bytes + size);
      received += size;
    });
  }

  // Serves the event loop until `count` bytes were delivered or the deadline passed.
  void ServeUntilReceived(std::size_t count, std::chrono::seconds deadline) {
    const auto end = std::chrono::steady_clock::now() + deadline;
    while (received < count && std::chrono::steady_clock::now() < end)
      QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
  }

  Pty pty;
  TCommPortDriver driver{nullptr};
  std::vector<Bytes> pieces;
  std::size_t received = 0;
};

TEST_F(PacketPtyTest, PacketsArriveWholeAndATrailingPieceIsHandedOnAfterItsTimeOut) {
  // Long enough that a peer delayed by a busy machine does not split a packet.
  driver.SetPacketTimeout(1000);
  ASSERT_TRUE(driver.Connect());

  constexpr std::size_t Packets = 24;
  constexpr std::size_t Trailing = 10;
  const Bytes data = Pattern(Packets * 64 + Trailing);
  std::thread peer([&] {
    // At 19200 bit/s a byte takes about 0.52 ms on the wire.
    std::mt19937 rng(19200);
    std::size_t sent = 0;
    const std::size_t body = Packets * 64;
    while (sent < body) {
      const bool burst = rng() % 6 == 0;
      const std::size_t chunk =
          std::min<std::size_t>(body - sent, burst ? 64 * (2 + rng() % 2) + rng() % 40 : 1 + rng() % 48);
      if (pty.WriteMaster(data.data() + sent, chunk) != chunk) return;
      sent += chunk;
      std::this_thread::sleep_for(std::chrono::microseconds(chunk * 521));
    }
    pty.WriteMaster(data.data() + body, Trailing);
  });
  ServeUntilReceived(data.size(), std::chrono::seconds(20));
  peer.join();

  ASSERT_EQ(pieces.size(), Packets + 1);
  for (std::size_t i = 0; i < Packets; ++i) EXPECT_EQ(pieces[i].size(), 64u) << "packet " << i;
  EXPECT_EQ(pieces.back().size(), Trailing);
  Bytes all;
  for (const auto& piece : pieces) all.insert(all.end(), piece.begin(), piece.end());
  EXPECT_EQ(all, data);
}

// The same remainder with pmDiscard is read and dropped: the packets after it start clean.
TEST_F(PacketPtyTest, ADiscardedRemainderLeavesTheNextPacketsAligned) {
  driver.SetPacketMode(pmDiscard);
  driver.SetPacketTimeout(200);
  ASSERT_TRUE(driver.Connect());

  // Everything is in the device's queue before the first tick runs.
  const auto queued = [&] {
    DWORD errors = 0;
    COMSTAT stat{};
    return ClearCommError(driver.PortHandle(), &errors, &stat) ? stat.cbInQue : ~DWORD{0};
  };
  const Bytes first = Pattern(2 * 64 + 10);
  ASSERT_EQ(pty.WriteMaster(first), first.size());
  const auto taken = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (queued() < first.size() && std::chrono::steady_clock::now() < taken)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  ASSERT_EQ(queued(), first.size());
  // Two packets, then the remainder goes once its time-out has run out: nothing is left queued.
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while ((pieces.size() < 2 || queued() != 0) && std::chrono::steady_clock::now() < end)
    QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
  ASSERT_EQ(queued(), 0u);
  ASSERT_EQ(pieces.size(), 2u);

  const Bytes second = Pattern(64);
  ASSERT_EQ(pty.WriteMaster(second), second.size());
  ServeUntilReceived(3 * 64, std::chrono::seconds(10));
  ASSERT_EQ(pieces.size(), 3u);
  EXPECT_EQ(pieces[0], Bytes(first.begin(), first.begin() + 64));
  EXPECT_EQ(pieces[1], Bytes(first.begin() + 64, first.begin() + 128));
  EXPECT_EQ(pieces[2], second);
}

// A peer that hangs up in the middle of a packet: without a time-out the piece could wait for ever.
// It is handed on short (pmPass), and then the loss is reported.
TEST_F(PacketPtyTest, APieceLeftByAHangUpIsHandedOnThenTheLossIsReported) {
  ASSERT_EQ(driver.PacketTimeout(), -1);
  std::size_t receivedWhenLost = ~std::size_t{0};
  driver.SetOnConnectionLost([&](TObject*) { receivedWhenLost = received; });
  ASSERT_TRUE(driver.Connect());
  const Bytes data = Pattern(64 + 20);
  ASSERT_EQ(pty.WriteMaster(data), data.size());
  ServeUntilReceived(64, std::chrono::seconds(10));
  ASSERT_EQ(pieces.size(), 1u);

  pty.CloseMaster();
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (receivedWhenLost == ~std::size_t{0} && std::chrono::steady_clock::now() < end)
    QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
  EXPECT_EQ(receivedWhenLost, data.size());
  ASSERT_EQ(pieces.size(), 2u);
  Bytes all = pieces[0];
  all.insert(all.end(), pieces[1].begin(), pieces[1].end());
  EXPECT_EQ(all, data);
}

}  // namespace
