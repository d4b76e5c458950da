// Sending through the Linux platform layer on a pseudo-terminal: the driver opens the slave, the
// test plays the far end on the master. Waits use generous deadlines; nothing here depends on how
// fast the machine is.
#include "CPDrv.h"
#include "KernelTermios.h"
#include "Pty.h"
#include "PtyLine.h"
#include "QtTestApp.h"
#include "TestData.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <thread>
#include <vector>

using namespace win32;

namespace {

std::vector<std::uint8_t> Pattern(std::size_t n) { return TestPattern(n, 131); }

// The poll timer of a connected driver needs an event dispatcher on this thread.
class SendPtyTest : public WithCoreApplication<> {
 protected:
  void SetUp() override {
    ASSERT_TRUE(pty.ok());
    driver.SetPortName(pty.slavePath());
    driver.SetBaudRate(br115200);
    ASSERT_TRUE(driver.Connect());
  }

  Pty pty;
  TCommPortDriver driver{nullptr};
};

// On a stopped line (CTS held low, say) the output queue fills to OutBufSize and no further: each
// byte after that is refused once OutputTimeout passes, and what the line finally carries is
// exactly what the sends reported.
TEST_F(SendPtyTest, StoppedLineTakesOutBufSizeBytesAndThenSendsTimeOut) {
  const ScopedKernelTty line({RealKernelTty().getTermios, RealKernelTty().setTermios, PtyLine::Queued});
  PtyLine::Reset(pty.masterFd(), 0);
  driver.SetOutputTimeout(30);
  std::uint32_t accepted = 0;
  while (accepted < 2048 && driver.SendByte(static_cast<std::uint8_t>(accepted))) ++accepted;
  EXPECT_EQ(accepted, 2048u);
  EXPECT_FALSE(driver.SendByte(0xAA));
  const auto block = Pattern(5000);
  EXPECT_EQ(driver.SendData(block.data(), 5000), 0u);

  // The line moves again: the rest of a block goes out as it drains.
  PtyLine::drainPerQuery = 64;
  EXPECT_EQ(driver.SendData(block.data(), 5000), 5000u);
  std::uint32_t queued = 0;
  PtyLine::Queued(0, queued);
  EXPECT_EQ(PtyLine::arrived.size(), 2048u + 5000u);
  EXPECT_LE(PtyLine::most, 2048u);
}

// A block many times the kernel's queue arrives whole and in order while the far end reads.
TEST_F(SendPtyTest, LargeBlockArrivesWholeAndInOrder) {
  constexpr std::size_t Size = 256 * 1024;
  const auto block = Pattern(Size);
  std::vector<std::uint8_t> received;
  std::thread peer([&] { received = pty.ReadMaster(Size, std::chrono::seconds(20)); });

  const std::uint32_t sent = driver.SendDataTimed(block.data(), Size, 5000);
  peer.join();
  EXPECT_EQ(sent, Size);
  ASSERT_EQ(received.size(), Size);
  EXPECT_TRUE(received == block) << "the bytes arrived changed or out of order";
}

// A far end that reads nothing: the send gives up and reports what the kernel took, which is what
// the far end then finds, and not a byte more.
TEST_F(SendPtyTest, PeerThatStopsReadingEndsTheSendWithCountSoFar) {
  constexpr std::size_t Size = 256 * 1024;
  const auto block = Pattern(Size);
  driver.SetOutputTimeout(200);

  const std::uint32_t sent = driver.SendData(block.data(), Size);
  EXPECT_GT(sent, 0u);
  ASSERT_LT(sent, Size);

  const auto received = pty.ReadMaster(sent, std::chrono::seconds(10));
  ASSERT_EQ(received.size(), sent);
  EXPECT_TRUE(std::equal(received.begin(), received.end(), block.begin())) << "the first bytes differ";
  // Nothing beyond the reported count is on its way.
  EXPECT_TRUE(pty.ReadMaster(1, std::chrono::milliseconds(300)).empty());

  // The line works again once read: the rest goes through.
  std::vector<std::uint8_t> rest;
  std::thread peer([&] { rest = pty.ReadMaster(Size - sent, std::chrono::seconds(20)); });
  const std::uint32_t more = driver.SendDataTimed(block.data() + sent, Size - sent, 5000);
  peer.join();
  EXPECT_EQ(more, Size - sent);
  EXPECT_TRUE(rest == std::vector<std::uint8_t>(block.begin() + sent, block.end()));
}

// A peer that hangs up takes nothing more: a send ends at once, with the Linux layer's reason for
// a hang-up (the error that means the device has gone), not after its time-out.
TEST_F(SendPtyTest, SendToAPeerThatHungUpEndsAtOnceWithTheReason) {
  pty.CloseMaster();
  const auto block = Pattern(100);
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(driver.SendDataTimed(block.data(), 100, 20000), 0u);
  EXPECT_EQ(GetLastError(), ERROR_DEVICE_NOT_CONNECTED);
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
}

TEST_F(SendPtyTest, SendByteReachesTheFarEnd) {
  EXPECT_TRUE(driver.SendByte(0x00));
  EXPECT_TRUE(driver.SendByte(0xFF));
  EXPECT_EQ(pty.ReadMaster(2, std::chrono::seconds(5)), (std::vector<std::uint8_t>{0x00, 0xFF}));
}

// A pseudo-terminal has no modem lines: no signal reads as asserted, so with CheckLineStatus a send
// stops before writing anything.
TEST_F(SendPtyTest, NoModemSignalsOnAPseudoTerminal) {
  EXPECT_TRUE(driver.ReadLineStatus().Empty());
  driver.SetCheckLineStatus(true);
  EXPECT_FALSE(driver.SendByte(0x41));
  EXPECT_TRUE(pty.ReadMaster(1, std::chrono::milliseconds(300)).empty());
}

TEST_F(SendPtyTest, FreeSpaceIsFullSizeWithNothingQueued) { EXPECT_EQ(driver.FreeOutputSpace(), 2048); }

}  // namespace
