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

#include <QAbstractEventDispatcher>
#include <QEventLoop>
#include <QTimer>
#include <QtCore/qtestsupport_core.h>

#include <sys/ioctl.h>
#include <termios.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

using namespace win32;

namespace {

constexpr int kDeadlineMs = 30000;

std::vector<std::uint8_t> Pattern(std::size_t n) { return TestPattern(n, 7, 251); }
std::vector<std::uint8_t> Bytes(const std::string& text) { return {text.begin(), text.end()}; }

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
  EXPECT_EQ(t.c_lflag & (ICANON | ECHO | ISIG), 0u);                         // raw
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
    while (!written && std::chrono::steady_clock::now() < end)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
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

// A handler that runs a nested event loop (a modal dialog's, QEventLoop::exec()) while bytes keep
// coming gets the next ticks inside it, each delivering what came, as a Windows timer's WM_TIMER
// reaches a modal loop. Under every event dispatcher: Qt's default one on GLib, and its own UNIX one
// (QT_NO_GLIB=1, which the monitor uses), in a run of its own.
TEST_F(DriverPtyTest, AHandlerRunningANestedEventLoopGetsNestedTicks) {
  QAbstractEventDispatcher* dispatcher = QAbstractEventDispatcher::instance();
  ASSERT_NE(dispatcher, nullptr);
  const char* kind = dispatcher->metaObject()->className();
  SCOPED_TRACE(kind);
  // The run without QT_NO_GLIB must be the one on GLib, or the default dispatcher goes untested.
  if (qEnvironmentVariableIsEmpty("QT_NO_GLIB")) {
    EXPECT_STREQ(kind, "QEventDispatcherGlib");
  }
  std::atomic<bool> stop{false};
  std::thread peer([&] {
    while (!stop) {
      pty.WriteMaster(Bytes("."));
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  });
  int depth = 0;
  int nested = 0;
  bool loopRan = false;
  QEventLoop loop;
  driver->SetOnReceiveData([&](TObject*, const void*, std::uint32_t) {
    if (depth > 0) {
      if (++nested == 3) loop.quit();
      return;
    }
    if (loopRan) return;
    loopRan = true;
    ++depth;
    QTimer::singleShot(kDeadlineMs, &loop, &QEventLoop::quit);  // ends the test if no tick comes
    loop.exec();
    --depth;
  });
  ASSERT_TRUE(driver->Connect());
  EXPECT_TRUE(QTest::qWaitFor([&] { return loopRan && depth == 0; }, 2 * kDeadlineMs));
  stop = true;
  peer.join();
  EXPECT_EQ(nested, 3);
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

// A device prints and resets: one byte, delivered by a tick, then 1000 bytes, and the far end hangs
// up at the latest 10 ms after writing them, long before the next tick. A hang-up discards what the
// terminal still holds, so the device's thread must have taken them as they came: all 1000 are
// delivered, exactly, and only then is the loss reported. At two rates, since a reader that paced
// itself by the line's rate would leave them behind for longer at the slower one.
TEST_F(HangUpTest, BytesJustBeforeAQuickHangUpAreDeliveredBeforeTheLoss) {
  for (const std::uint32_t rate : {19200u, 115200u}) {
    SCOPED_TRACE(rate);
    Pty line;
    ASSERT_TRUE(line.ok());
    TCommPortDriver port(nullptr);
    port.SetPortName(line.slavePath());
    port.SetBaudRateValue(rate);
    const auto sent = Pattern(1000);
    std::vector<std::uint8_t> got;
    std::size_t deliveredWhenLost = 0;
    int lost = 0;
    int heldAtHangUp = -1;
    std::thread peer;
    port.SetOnReceiveData([&](TObject*, const void* data, std::uint32_t size) {
      const auto* bytes = static_cast<const std::uint8_t*>(data);
      got.insert(got.end(), bytes, bytes + size);
      if (peer.joinable()) return;
      // The first delivery: a tick has just run, the next one is a poll period away.
      peer = std::thread([&] {
        line.WriteMaster(sent);
        heldAtHangUp = line.HangUpOnceTaken(std::chrono::milliseconds(10));
      });
    });
    port.SetOnConnectionLost([&](TObject*) {
      ++lost;
      deliveredWhenLost = got.size();
    });
    ASSERT_TRUE(port.Connect());
    ASSERT_EQ(line.WriteMaster(Bytes("!")), 1u);
    EXPECT_TRUE(QTest::qWaitFor([&] { return lost > 0; }, kDeadlineMs));
    if (peer.joinable()) peer.join();
    auto expected = Bytes("!");
    expected.insert(expected.end(), sent.begin(), sent.end());
    EXPECT_EQ(got, expected) << heldAtHangUp << " bytes were still in the terminal at the hang-up";
    EXPECT_EQ(deliveredWhenLost, expected.size());
    EXPECT_EQ(lost, 1);
  }
}

// One byte, then 12,000 at once, written as the tick that delivers the byte returns: the next
// tick's status query counts all of them (the terminal passes them on within moments, long before
// a poll period), and that tick delivers the whole burst, in reads of at most InBufSize.
TEST_F(DriverPtyTest, ABurstIsCountedAndDeliveredByOneTick) {
  const auto burst = Pattern(12000);
  std::vector<std::size_t> burstTicks;  // the tick of each delivery of the burst
  std::size_t firstTick = 0;
  std::thread peer;
  driver->SetOnReceiveData([&](TObject*, const void* data, std::uint32_t size) {
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    received.insert(received.end(), bytes, bytes + size);
    const std::size_t tick = calls.statusQueries.load();
    if (firstTick != 0) {
      burstTicks.push_back(tick);
      return;
    }
    firstTick = tick;
    // The peer writes while the program goes on: the terminal takes it as fast as it is read.
    peer = std::thread([&] { pty.WriteMaster(burst); });
  });
  ASSERT_TRUE(driver->Connect());
  ASSERT_EQ(pty.WriteMaster(Bytes("!")), 1u);
  const bool all = QTest::qWaitFor([&] { return received.size() >= 1 + burst.size(); }, kDeadlineMs);
  if (peer.joinable()) peer.join();
  EXPECT_TRUE(all);
  auto expected = Bytes("!");
  expected.insert(expected.end(), burst.begin(), burst.end());
  EXPECT_EQ(received, expected);
  ASSERT_FALSE(burstTicks.empty());
  EXPECT_EQ(burstTicks.front(), firstTick + 1);
  EXPECT_EQ(burstTicks.back(), burstTicks.front())
      << "the burst took " << burstTicks.back() - burstTicks.front() + 1 << " ticks";
}

}  // namespace
