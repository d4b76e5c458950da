// TCommPortDriver on the Linux platform layer and a pseudo-terminal: the driver opens the slave, the
// test plays the far end on the master and runs a real Qt event loop for the poll ticks. Waits use
// generous deadlines; nothing here depends on how fast the machine is.
#include "CPDrv.h"
#include "CountingWinApi.h"
#include "KernelTermios.h"
#include "Pty.h"
#include "QtTestApp.h"
#include "TestData.h"

#include <gtest/gtest.h>

#include <QtCore/qtestsupport_core.h>

#include <sys/ioctl.h>
#include <termios.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <thread>
#include <vector>

using namespace win32;

namespace {

constexpr int kDeadlineMs = 30000;

std::vector<std::uint8_t> Pattern(std::size_t n) { return TestPattern(n, 7, 251); }

class DriverPtyTest : public WithCoreApplication<> {
 protected:
  void SetUp() override {
    ASSERT_TRUE(pty.ok());
    driver = std::make_unique<TCommPortDriver>(nullptr);
    driver->SetPortName(pty.slavePath());
    driver->SetBaudRateValue(19200);
    driver->SetOnReceiveData([this](TObject* sender, const void* data, std::uint32_t size) {
      EXPECT_EQ(sender, driver.get());
      EXPECT_GE(size, 1u);
      EXPECT_LE(size, driver->InBufSize());
      const auto* bytes = static_cast<const std::uint8_t*>(data);
      received.insert(received.end(), bytes, bytes + size);
      ++deliveries;
    });
  }

  // The count in the device's input queue, which the device's own thread fills.
  DWORD Queued() const {
    DWORD errors = 0;
    COMSTAT stat{};
    return ClearCommError(driver->PortHandle(), &errors, &stat) ? stat.cbInQue : 0;
  }
  // Waits for the device's thread to queue `count` bytes, without running the event loop.
  bool WaitQueued(DWORD count) const {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(kDeadlineMs);
    while (Queued() < count) {
      if (std::chrono::steady_clock::now() >= end) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
  }

  // Runs the event loop until `count` more ticks have queried the device.
  bool RunTicks(std::size_t count) {
    const std::size_t from = calls.statusQueries.load();
    return QTest::qWaitFor([&] { return calls.statusQueries.load() >= from + count; }, kDeadlineMs);
  }

  CountingWinApi calls;
  ScopedWinApi use{calls};
  Pty pty;
  std::unique_ptr<TCommPortDriver> driver;
  std::vector<std::uint8_t> received;
  int deliveries = 0;
};

TEST_F(DriverPtyTest, ConnectGivesTheDeviceTheLineSettings) {
  // Start from a cooked terminal with settings that Connect must replace.
  termios cooked{};
  ASSERT_EQ(::tcgetattr(pty.slaveFd(), &cooked), 0);
  cooked.c_lflag |= ICANON | ECHO | ISIG;
  cooked.c_iflag |= ICRNL | IXON | IXOFF;
  cooked.c_oflag |= OPOST;
  cooked.c_cflag |= CSTOPB | CRTSCTS | PARODD;
  cooked.c_cflag &= ~CREAD;
  ::cfsetspeed(&cooked, B9600);
  ASSERT_EQ(::tcsetattr(pty.slaveFd(), TCSANOW, &cooked), 0);

  ASSERT_TRUE(driver->Connect());
  termios t{};
  ASSERT_EQ(::tcgetattr(pty.slaveFd(), &t), 0);
  EXPECT_EQ(::cfgetospeed(&t), speed_t(B19200));
  EXPECT_EQ(::cfgetispeed(&t), speed_t(B19200));
  KernelTermios k{};
  ASSERT_TRUE(GetKernelTermios(pty.slaveFd(), k));
  EXPECT_EQ(k.c_ospeed, 19200u);
  EXPECT_EQ(t.c_cflag & CSIZE, tcflag_t(CS8));
  EXPECT_EQ(t.c_cflag & (PARENB | PARODD | CMSPAR | CSTOPB | CRTSCTS), 0u);  // no parity, 1 stop bit
  EXPECT_EQ(t.c_cflag & (CREAD | CLOCAL), tcflag_t(CREAD | CLOCAL));         // receiver on
  EXPECT_EQ(t.c_lflag & (ICANON | ECHO | ISIG), 0u);                          // raw
  EXPECT_EQ(t.c_iflag & (ICRNL | IXON | IXOFF | INPCK), 0u);
  EXPECT_EQ(t.c_oflag & OPOST, 0u);
}

// A device that keeps another rate than the one asked (here a stand-in for a UART that cannot go
// above 115200 bit/s) makes Connect fail and leaves the port closed; while open, a rate it cannot
// make leaves the line at the rate it had.
bool SetUpTo115200(int fd, const KernelTermios& settings) {
  KernelTermios made = settings;
  if (KernelTermiosOutputRate(made) > 115200) SetKernelTermiosRate(made, 115200);
  return RealKernelTty().setTermios(fd, made);
}

TEST_F(DriverPtyTest, RateTheDeviceCannotMakeFailsConnectOrKeepsTheRateItHad) {
  const ScopedKernelTty uart({RealKernelTty().getTermios, SetUpTo115200, RealKernelTty().queuedOutput});
  driver->SetBaudRate(br256000);
  EXPECT_FALSE(driver->Connect());
  EXPECT_FALSE(driver->Connected());

  driver->SetBaudRate(br115200);
  ASSERT_TRUE(driver->Connect());
  driver->SetBaudRate(br128000);  // stored; the device refuses it
  EXPECT_EQ(driver->BaudRateValue(), 128000u);
  EXPECT_FALSE(driver->ApplyPortSettings());
  KernelTermios line{};
  ASSERT_TRUE(GetKernelTermios(pty.slaveFd(), line));
  EXPECT_EQ(KernelTermiosOutputRate(line), 115200u);
}

TEST_F(DriverPtyTest, BytesFromThePeerArriveCompleteAndInOrder) {
  ASSERT_TRUE(driver->Connect());
  const auto sent = Pattern(100 * 1024);
  std::thread peer([&] { pty.WriteMaster(sent, std::chrono::milliseconds(kDeadlineMs)); });
  const bool all = QTest::qWaitFor([&] { return received.size() >= sent.size(); }, kDeadlineMs);
  peer.join();
  EXPECT_TRUE(all);
  EXPECT_EQ(received, sent);
  EXPECT_GT(deliveries, 0);
}

TEST_F(DriverPtyTest, PurgingTheInputEmptiesTheQueue) {
  ASSERT_TRUE(driver->Connect());
  // No event loop runs here, so no tick takes the bytes before the purge.
  ASSERT_EQ(pty.WriteMaster(Pattern(50)), 50u);
  ASSERT_TRUE(WaitQueued(50));
  EXPECT_TRUE(driver->PurgeBuffers(true, false));
  EXPECT_EQ(Queued(), 0u);
  int queued = -1;
  ASSERT_EQ(::ioctl(pty.slaveFd(), FIONREAD, &queued), 0);
  EXPECT_EQ(queued, 0);
  ASSERT_TRUE(RunTicks(3));
  EXPECT_TRUE(received.empty());

  // The line still works afterwards.
  ASSERT_EQ(pty.WriteMaster(Pattern(3)), 3u);
  EXPECT_TRUE(QTest::qWaitFor([&] { return received.size() >= 3; }, kDeadlineMs));
  EXPECT_EQ(received, Pattern(3));
}

TEST_F(DriverPtyTest, SecondDriverCannotConnectToTheSameDevice) {
  ASSERT_TRUE(driver->Connect());
  TCommPortDriver second(nullptr);
  second.SetPortName(pty.slavePath());
  EXPECT_FALSE(second.Connect());
  EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
  EXPECT_FALSE(second.Connected());

  // The first keeps the device: it still receives.
  ASSERT_EQ(pty.WriteMaster(Pattern(4)), 4u);
  EXPECT_TRUE(QTest::qWaitFor([&] { return received.size() >= 4; }, kDeadlineMs));

  // Once it lets go, the second gets it.
  driver->Disconnect();
  EXPECT_TRUE(second.Connect());
}

// After a failed Connect the caller can ask why; closing the half-opened device keeps the reason.
TEST_F(DriverPtyTest, FailedConnectLeavesItsReason) {
  driver->SetBaudRateValue(0);  // no device takes it
  EXPECT_FALSE(driver->Connect());
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);

  driver->SetPortName(pty.slavePath() + "-gone");
  EXPECT_FALSE(driver->Connect());
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
}

// What the device took before the hang-up is delivered; after it the ticks stay quiet.
TEST_F(DriverPtyTest, PeerThatHangsUpLeavesTheDriverQuietResponsiveAndClosable) {
  ASSERT_TRUE(driver->Connect());
  ASSERT_EQ(pty.WriteMaster(Pattern(10)), 10u);
  ASSERT_TRUE(WaitQueued(10));
  pty.CloseMaster();

  ASSERT_TRUE(RunTicks(10));  // ticks run against the hung-up device, and return
  EXPECT_EQ(received, Pattern(10));
  EXPECT_EQ(deliveries, 1);
  EXPECT_TRUE(driver->Connected());

  driver->Disconnect();
  EXPECT_FALSE(driver->Connected());
  driver.reset();
  RunEventLoopFor(100);
}

// The device's thread keeps taking input while the program's thread is held up, as a serial
// driver's queue fills whatever the program does: while a handler blocks, a peer writes 2 MB at
// full speed and is not held back (its writes end while the handler still blocks), and once the
// handler returns every byte arrives, in order. Before the burst the queue is given room for it.
TEST_F(DriverPtyTest, APeerIsNotHeldBackWhileAHandlerBlocks) {
  ASSERT_TRUE(driver->Connect());
  ASSERT_TRUE(SetupComm(driver->PortHandle(), 4 * 1024 * 1024, driver->OutBufSize()));
  const auto first = Pattern(100);
  const auto burst = TestPattern(2000000, 13, 241);
  std::atomic<bool> written{false};
  bool writtenWhileBlocked = false;
  std::thread peer;
  driver->SetOnReceiveData([&](TObject*, const void* data, std::uint32_t size) {
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    received.insert(received.end(), bytes, bytes + size);
    if (peer.joinable()) return;  // only the first delivery blocks
    peer = std::thread([&] {
      pty.WriteMaster(burst, std::chrono::milliseconds(kDeadlineMs));
      written = true;
    });
    // Blocks until the peer has written everything, or long enough to show that it was held back.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!written && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    writtenWhileBlocked = written;
  });
  ASSERT_EQ(pty.WriteMaster(first), first.size());
  const bool all = QTest::qWaitFor([&] { return received.size() >= first.size() + burst.size(); }, kDeadlineMs);
  if (peer.joinable()) peer.join();
  EXPECT_TRUE(writtenWhileBlocked);
  EXPECT_TRUE(all);
  auto sent = first;
  sent.insert(sent.end(), burst.begin(), burst.end());
  EXPECT_EQ(received.size(), sent.size());
  EXPECT_TRUE(received == sent);  // the whole stream, in order (not printed: 2 MB)
}

// The peer sends 1000 bytes and hangs up 10 ms after they have left the terminal for the device's
// input queue. The poll period is long, so the first tick comes after the hang-up: everything must
// still be delivered, in order. The hang-up is timed from the terminal's side so that a slow
// machine cannot make the kernel drop the bytes before the device's thread took them.
class HangUpTest : public DriverPtyTest {
 protected:
  void SendThenHangUp(const std::vector<std::uint8_t>& sent) {
    ASSERT_TRUE(driver->Connect());
    driver->SetPollingDelay(1000);
    std::thread peer([&] {
      pty.WriteMaster(sent);
      // Each look moves bytes in flight into the terminal's queue first, then counts what is left.
      // Once none is left there, the device's thread has taken them all.
      while (pty.WaitSlaveQueued(0, {}) > 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      pty.CloseMaster();
    });
    const bool all = QTest::qWaitFor([&] { return received.size() >= sent.size(); }, kDeadlineMs);
    peer.join();
    EXPECT_TRUE(all);
    EXPECT_EQ(received, sent);
  }
};

TEST_F(HangUpTest, BytesTakenBeforeAHangUpAreAllDelivered) {
  SendThenHangUp(Pattern(1000));
  driver->SetPollingDelay(20);
  ASSERT_TRUE(RunTicks(10));
  EXPECT_EQ(received.size(), 1000u);
  EXPECT_TRUE(driver->Connected());  // nobody asked to be told: the port stays open, quietly
}

TEST_F(HangUpTest, ConnectionLostIsRaisedOnceAfterEverythingWasDelivered) {
  int raised = 0;
  std::size_t deliveredWhenRaised = 0;
  driver->SetOnConnectionLost([&](TObject* sender) {
    EXPECT_EQ(sender, driver.get());
    ++raised;
    deliveredWhenRaised = received.size();
  });
  SendThenHangUp(Pattern(1000));
  EXPECT_TRUE(QTest::qWaitFor([&] { return raised > 0; }, kDeadlineMs));
  driver->SetPollingDelay(20);
  ASSERT_TRUE(RunTicks(10));  // further ticks on the dead device raise nothing more
  EXPECT_EQ(raised, 1);
  EXPECT_EQ(deliveredWhenRaised, 1000u);
  EXPECT_TRUE(driver->Connected());
}

}  // namespace
