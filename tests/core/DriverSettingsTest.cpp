// The driver's properties on the scripted fake: defaults, the clamps of the setters, how the
// setters feed one another, and which writes an open port ignores.
#include "CPDrv.h"
#include "FakeWinApi.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

using namespace win32;

namespace {

// Common ground for the property tests: a driver built on a scripted device layer, closed at the
// start of each test. Tests write properties and read them back, then check the fake's call log to
// see whether the device was touched. BufferZero and DirtyBuffer work as a pair: dirtying the
// block first lets a later all-zero result prove that it was replaced or cleared.
class DriverSettings : public ::testing::Test {
 protected:
  FakeWinApi fake;
  ScopedWinApi use{fake};
  // Declared after the fake and its scope object, because members are built in order and destroyed
  // in reverse: the driver already creates its poll window while being constructed, so the fake
  // must be in place before it and outlive it.
  TCommPortDriver driver{nullptr};

  // Whether the first `size` bytes of the receive buffer are all zero. Under AddressSanitizer this
  // also proves the block holds at least `size` bytes.
  bool BufferZero(std::uint32_t size) const {
    const std::uint8_t* buffer = driver.ReceiveBuffer();
    // A missing block counts as a failure instead of being dereferenced, even when size is 0.
    if (buffer == nullptr) return false;
    for (std::uint32_t i = 0; i < size; ++i)
      if (buffer[i] != 0) return false;
    return true;
  }

  // Fills the receive buffer with 0xFF through a read, then closes the port again.
  void DirtyBuffer() {
    ASSERT_TRUE(driver.Connect());
    // Queues exactly one buffer's worth, so a single tick's read covers the block from first byte
    // to last. No receive handler is needed: the bytes are read into the buffer either way.
    fake.Device().Receive(driver.InBufSize(), 0xFF);
    ASSERT_TRUE(fake.FireTimer(driver.PollWindow()));
    ASSERT_EQ(driver.ReceiveBuffer()[0], 0xFF);
    // The port has to be closed again because SetInBufSize is ignored while it is open. Closing
    // leaves the 0xFF bytes in the block, which the packet size cases rely on.
    driver.Disconnect();
  }
};

TEST_F(DriverSettings, NewDriverHoldsTheDeclaredDefaults) {
  EXPECT_FALSE(driver.Connected());
  EXPECT_EQ(driver.PortHandle(), INVALID_HANDLE_VALUE);
  EXPECT_EQ(driver.Port(), pnCOM2);
  EXPECT_EQ(driver.PortName(), "\\\\.\\COM2");
  EXPECT_EQ(driver.BaudRate(), br9600);
  EXPECT_EQ(driver.BaudRateValue(), 9600u);
  EXPECT_EQ(driver.DataBits(), db8BITS);
  EXPECT_EQ(driver.StopBits(), sb1BITS);
  EXPECT_EQ(driver.Parity(), ptNONE);
  EXPECT_EQ(driver.HwFlow(), hfNONERTSON);
  EXPECT_EQ(driver.SwFlow(), sfNONE);
  EXPECT_EQ(driver.InBufSize(), 2048u);
  EXPECT_EQ(driver.OutBufSize(), 2048u);
  EXPECT_EQ(driver.PacketSize(), -1);
  EXPECT_EQ(driver.PacketTimeout(), -1);
  EXPECT_EQ(driver.PacketMode(), pmDiscard);
  EXPECT_EQ(driver.PollingDelay(), 50u);
  EXPECT_TRUE(driver.EnableDTROnOpen());
  EXPECT_EQ(driver.OutputTimeout(), 500u);
  EXPECT_EQ(driver.InputTimeout(), 200u);
  EXPECT_FALSE(driver.CheckLineStatus());
  // An event property tests as false while no handler is set.
  EXPECT_FALSE(driver.OnReceiveData());
  EXPECT_FALSE(driver.OnReceivePacket());
  EXPECT_EQ(driver.PartialSince(), TCommPortDriver::NoPartialPacket);
  EXPECT_TRUE(BufferZero(2048));
  // The poll window exists, no timer runs and nothing was asked of a device.
  ASSERT_NE(driver.PollWindow(), nullptr);
  EXPECT_EQ(fake.WindowCount(), 1u);
  EXPECT_FALSE(fake.TimerRunning(driver.PollWindow()));
  EXPECT_TRUE(fake.Calls().empty());
}

TEST_F(DriverSettings, BaudRateBitsTable) {
  // Indexed by the enumerator's ordinal, so the order here must match TBaudRate, and a rate added
  // before br256000 needs an entry too, or the loop compares the wrong rows. The custom rate has
  // no speed of its own and maps to 0.
  const std::uint32_t expected[] = {0,     110,   300,   600,   1200,  2400,   4800,   9600,
                                    14400, 19200, 38400, 56000, 57600, 115200, 128000, 256000};
  for (int rate = brCustom; rate <= br256000; ++rate)
    EXPECT_EQ(BaudRateBits(static_cast<TBaudRate>(rate)), expected[rate]) << "rate ordinal " << rate;
}

TEST_F(DriverSettings, DeviceAndQueueSettingsAreIgnoredWhileOpen) {
  ASSERT_TRUE(driver.Connect());
  // The address is kept to show that the ignored SetInBufSize did not swap the block either;
  // comparing sizes alone would miss a reallocation.
  const std::uint8_t* block = driver.ReceiveBuffer();
  fake.ClearCalls();

  driver.SetPort(pnCOM3);
  driver.SetPortName("/dev/elsewhere");
  driver.SetInBufSize(4000);
  driver.SetOutBufSize(4000);

  EXPECT_EQ(driver.Port(), pnCOM2);
  EXPECT_EQ(driver.PortName(), "\\\\.\\COM2");
  EXPECT_EQ(driver.InBufSize(), 2048u);
  EXPECT_EQ(driver.ReceiveBuffer(), block);
  EXPECT_EQ(driver.OutBufSize(), 2048u);
  EXPECT_TRUE(fake.Calls().empty());
  EXPECT_TRUE(driver.Connected());
}

TEST_F(DriverSettings, PortAndPortName) {
  driver.SetPort(pnCOM3);
  EXPECT_EQ(driver.Port(), pnCOM3);
  EXPECT_EQ(driver.PortName(), "\\\\.\\COM3");

  // Choosing the custom port keeps the last name, since there is no number to build one from.
  driver.SetPort(pnCustom);
  EXPECT_EQ(driver.Port(), pnCustom);
  EXPECT_EQ(driver.PortName(), "\\\\.\\COM3");

  driver.SetPort(pnCOM16);
  EXPECT_EQ(driver.PortName(), "\\\\.\\COM16");
  driver.SetPort(pnCOM1);
  EXPECT_EQ(driver.PortName(), "\\\\.\\COM1");

  // A name written directly makes the port custom, even when it is what a number would give.
  driver.SetPortName("\\\\.\\COM2");
  EXPECT_EQ(driver.Port(), pnCustom);
  EXPECT_EQ(driver.PortName(), "\\\\.\\COM2");

  driver.SetPort(pnCOM3);
  driver.SetPortName("\\\\.\\COM3");
  EXPECT_EQ(driver.Port(), pnCustom);
  EXPECT_EQ(driver.PortName(), "\\\\.\\COM3");

  driver.SetPortName("");
  EXPECT_EQ(driver.Port(), pnCustom);
  EXPECT_EQ(driver.PortName(), "");
  EXPECT_TRUE(fake.Calls().empty());
}

TEST_F(DriverSettings, BaudRateAndBaudRateValue) {
  // The table's 0 for brCustom is not copied into the value: the 9600 already in force stays.
  driver.SetBaudRate(brCustom);
  EXPECT_EQ(driver.BaudRate(), brCustom);
  EXPECT_EQ(driver.BaudRateValue(), 9600u);

  driver.SetBaudRate(br19200);
  EXPECT_EQ(driver.BaudRate(), br19200);
  EXPECT_EQ(driver.BaudRateValue(), 19200u);

  // A value written directly makes the rate custom, even one the table holds.
  driver.SetBaudRateValue(9600);
  EXPECT_EQ(driver.BaudRate(), brCustom);
  EXPECT_EQ(driver.BaudRateValue(), 9600u);

  driver.SetBaudRate(br19200);
  driver.SetBaudRateValue(19200);
  EXPECT_EQ(driver.BaudRate(), brCustom);
  EXPECT_EQ(driver.BaudRateValue(), 19200u);

  // The value has no clamp, so both ends of the 32-bit range are stored as written.
  driver.SetBaudRateValue(0);
  EXPECT_EQ(driver.BaudRateValue(), 0u);
  driver.SetBaudRateValue(0xFFFFFFFFu);
  EXPECT_EQ(driver.BaudRateValue(), 0xFFFFFFFFu);
  EXPECT_TRUE(fake.Calls().empty());
}

// A requested queue size and the size the driver keeps, which lies in 128 to 8192.
struct QueueClamp {
  std::uint32_t written;
  std::uint32_t stored;
};

class QueueSizeClamp : public DriverSettings, public ::testing::WithParamInterface<QueueClamp> {};

TEST_P(QueueSizeClamp, InBufSizeIsClampedAndGetsAFreshZeroBlock) {
  // Without this the block would be zero from the start and the check below could not tell a fresh
  // block from the old one.
  DirtyBuffer();
  driver.SetInBufSize(GetParam().written);
  EXPECT_EQ(driver.InBufSize(), GetParam().stored);
  EXPECT_TRUE(BufferZero(GetParam().stored));
}

TEST_P(QueueSizeClamp, OutBufSizeIsClampedAndReachesTheDevice) {
  driver.SetOutBufSize(GetParam().written);
  EXPECT_EQ(driver.OutBufSize(), GetParam().stored);
  ASSERT_TRUE(driver.Connect());
  // Checks the size the device was given at Connect, not just the stored property, so the clamped
  // value is shown to be the one in use.
  EXPECT_EQ(fake.Device().setupOut, GetParam().stored);
}

// Each limit is tried on it and one to either side: 127 rises to 128 while 129 stays, and 8193
// drops to 8192. The largest unsigned value must end at 8192; treated as a signed number it would
// be -1 and end at 128.
INSTANTIATE_TEST_SUITE_P(Values, QueueSizeClamp,
                         ::testing::Values(QueueClamp{100, 128}, QueueClamp{9000, 8192}, QueueClamp{0, 128},
                                           QueueClamp{127, 128}, QueueClamp{128, 128}, QueueClamp{129, 129},
                                           QueueClamp{4000, 4000}, QueueClamp{8192, 8192}, QueueClamp{8193, 8192},
                                           QueueClamp{0xFFFFFFFFu, 8192}));

// A whole packet must fit in the receive buffer, so the packet size acts as a second lower limit.
// Here 128 passes the ordinary clamp but is then raised to 1000, and the packet size itself is
// left alone.
TEST_F(DriverSettings, SmallInBufSizeIsRaisedBackToThePacketSize) {
  driver.SetPacketSize(1000);
  DirtyBuffer();
  driver.SetInBufSize(128);
  EXPECT_EQ(driver.InBufSize(), 1000u);
  EXPECT_EQ(driver.PacketSize(), 1000);
  EXPECT_TRUE(BufferZero(1000));
}

struct PacketSizeCase {
  std::int16_t written;
  std::int16_t stored;
  std::uint32_t inBufSize;  // afterwards, from the default 2048
};

class PacketSizeClamp : public DriverSettings, public ::testing::WithParamInterface<PacketSizeCase> {};

TEST_P(PacketSizeClamp, WhileClosed) {
  const PacketSizeCase c = GetParam();
  DirtyBuffer();
  // Taken from the expected size, not from the driver, so a wrong reallocation cannot change which
  // branch is checked.
  const bool grows = c.inBufSize != 2048;
  driver.SetPacketSize(c.written);
  EXPECT_EQ(driver.PacketSize(), c.stored);
  EXPECT_EQ(driver.InBufSize(), c.inBufSize);
  // Only a buffer that had to grow is replaced (and so zero again).
  if (grows)
    EXPECT_TRUE(BufferZero(c.inBufSize));
  else
    EXPECT_EQ(driver.ReceiveBuffer()[0], 0xFF);
}

// Zero and all negatives collapse to -1, which selects stream mode. Positive sizes are capped at
// 8192, the same limit as the buffer. The buffer follows only when the packet outgrows it: 2048
// still fits the default, 2049 makes it grow to 2049.
INSTANTIATE_TEST_SUITE_P(Values, PacketSizeClamp,
                         ::testing::Values(PacketSizeCase{0, -1, 2048}, PacketSizeCase{-1, -1, 2048},
                                           PacketSizeCase{-5, -1, 2048}, PacketSizeCase{SHRT_MIN, -1, 2048},
                                           PacketSizeCase{1, 1, 2048}, PacketSizeCase{10, 10, 2048},
                                           PacketSizeCase{2048, 2048, 2048}, PacketSizeCase{2049, 2049, 2049},
                                           PacketSizeCase{4000, 4000, 4000}, PacketSizeCase{8192, 8192, 8192},
                                           PacketSizeCase{8193, 8192, 8192}, PacketSizeCase{SHRT_MAX, 8192, 8192}));

// While closed, a large packet size enlarges the buffer; while open the block must stay where it
// is, so the packet size gives way instead and 3000 is stored as 2048. Smaller sizes and the
// switch to stream mode still take effect on an open port.
TEST_F(DriverSettings, PacketSizeWhileOpenNeverExceedsInBufSize) {
  ASSERT_TRUE(driver.Connect());
  const std::uint8_t* block = driver.ReceiveBuffer();
  fake.ClearCalls();

  driver.SetPacketSize(3000);
  EXPECT_EQ(driver.PacketSize(), 2048);
  driver.SetPacketSize(100);
  EXPECT_EQ(driver.PacketSize(), 100);
  driver.SetPacketSize(0);
  EXPECT_EQ(driver.PacketSize(), -1);

  EXPECT_EQ(driver.InBufSize(), 2048u);
  EXPECT_EQ(driver.ReceiveBuffer(), block);
  EXPECT_TRUE(fake.Calls().empty());
}

TEST_F(DriverSettings, PollingDelayHasAFloorOfFive) {
  const std::pair<std::uint16_t, std::uint16_t> cases[] = {{3, 5}, {0, 5}, {4, 5}, {5, 5}, {6, 6}, {65535, 65535}};
  for (const auto& [written, stored] : cases) {
    driver.SetPollingDelay(written);
    EXPECT_EQ(driver.PollingDelay(), stored) << "written " << written;
  }
}

// A packet timeout written under a given polling delay, and what is stored. Zero or less gives -1,
// meaning no timeout; a positive value below the polling delay becomes the delay plus 40 percent;
// a value at or above the delay is kept.
struct TimeoutCase {
  std::uint16_t pollingDelay;
  std::int32_t written;
  std::int32_t stored;
};

class PacketTimeoutClamp : public DriverSettings, public ::testing::WithParamInterface<TimeoutCase> {};

TEST_P(PacketTimeoutClamp, AgainstPollingDelay) {
  // The delay goes first because the timeout is clamped against the delay in force when it is
  // written.
  driver.SetPollingDelay(GetParam().pollingDelay);
  driver.SetPacketTimeout(GetParam().written);
  EXPECT_EQ(driver.PacketTimeout(), GetParam().stored);
}

// With a delay of 50, 49 is too short and becomes 50 + 20 = 70, while 50 is kept. The division
// drops the fraction: a delay of 13 adds 13 * 40 / 100 = 5 and gives 18.
INSTANTIATE_TEST_SUITE_P(Values, PacketTimeoutClamp,
                         ::testing::Values(TimeoutCase{50, 0, -1}, TimeoutCase{50, -1, -1}, TimeoutCase{50, -700, -1},
                                           TimeoutCase{50, INT_MIN, -1}, TimeoutCase{50, 1, 70},
                                           TimeoutCase{50, 20, 70}, TimeoutCase{50, 49, 70}, TimeoutCase{50, 50, 50},
                                           TimeoutCase{50, 1000, 1000}, TimeoutCase{50, INT_MAX, INT_MAX},
                                           TimeoutCase{5, 3, 7}, TimeoutCase{13, 1, 18},
                                           // The arithmetic must not wrap at 16 bits: 65535 + 65535 * 40 / 100.
                                           TimeoutCase{65535, 1, 91749}));

// The timeout is checked again whenever the delay changes. At a delay of 100 the stored 60 is too
// short and becomes 100 + 40 = 140. Back at 50, 140 is still long enough, so the original 60 does
// not return. A disabled timeout of -1 stays disabled.
TEST_F(DriverSettings, RaisingPollingDelayRecomputesPacketTimeoutAndLoweringKeepsIt) {
  driver.SetPacketTimeout(60);
  ASSERT_EQ(driver.PacketTimeout(), 60);
  driver.SetPollingDelay(100);
  EXPECT_EQ(driver.PacketTimeout(), 140);
  driver.SetPollingDelay(50);
  EXPECT_EQ(driver.PacketTimeout(), 140);

  driver.SetPacketTimeout(-1);
  driver.SetPollingDelay(500);
  EXPECT_EQ(driver.PacketTimeout(), -1);
}

TEST_F(DriverSettings, PollingDelayWhileOpenRestartsTheTimer) {
  ASSERT_TRUE(driver.Connect());
  HWND wnd = driver.PollWindow();
  ASSERT_EQ(fake.TimerPeriod(wnd), 50u);
  fake.ClearCalls();

  driver.SetPollingDelay(20);
  // The old timer is stopped before the new one starts, both under id 1. In the log, a holds the
  // timer id and b the period.
  ASSERT_EQ(fake.Calls().size(), 2u);
  EXPECT_STREQ(fake.Calls()[0].name, "KillTimer");
  EXPECT_EQ(fake.Calls()[0].a, 1u);
  EXPECT_STREQ(fake.Calls()[1].name, "SetTimer");
  EXPECT_EQ(fake.Calls()[1].a, 1u);
  EXPECT_EQ(fake.Calls()[1].b, 20u);
  EXPECT_EQ(fake.TimerPeriod(wnd), 20u);

  // Writing the current value, or one that clamps to it, touches nothing.
  fake.ClearCalls();
  driver.SetPollingDelay(20);
  EXPECT_TRUE(fake.Calls().empty());
  // A real change from 20 to 5, so that the write of 2 below clamps to the period already running
  // and must not restart the timer.
  driver.SetPollingDelay(5);
  EXPECT_EQ(fake.Count("SetTimer"), 1u);
  fake.ClearCalls();
  driver.SetPollingDelay(2);
  EXPECT_TRUE(fake.Calls().empty());
  EXPECT_EQ(fake.TimerPeriod(wnd), 5u);

  // Closed, the period is only stored, and the next Connect uses it.
  driver.Disconnect();
  fake.ClearCalls();
  driver.SetPollingDelay(75);
  EXPECT_TRUE(fake.Calls().empty());
  ASSERT_TRUE(driver.Connect());
  // The same window handle is used after reconnecting: the poll window belongs to the driver and
  // outlives each open port.
  EXPECT_EQ(fake.TimerPeriod(wnd), 75u);
}

// The property is only stored when written; the device's DTR mode changes once the settings are
// applied again, here through ApplyPortSettings on the open port.
TEST_F(DriverSettings, EnableDTROnOpenReachesTheDeviceOnlyAtTheNextApply) {
  ASSERT_TRUE(driver.Connect());
  ASSERT_EQ(DtrControlOf(fake.Device().dcb), DTR_CONTROL_ENABLE);
  fake.ClearCalls();

  driver.SetEnableDTROnOpen(false);
  EXPECT_FALSE(driver.EnableDTROnOpen());
  EXPECT_TRUE(fake.Calls().empty());
  EXPECT_EQ(DtrControlOf(fake.Device().dcb), DTR_CONTROL_ENABLE);

  ASSERT_TRUE(driver.ApplyPortSettings());
  EXPECT_EQ(DtrControlOf(fake.Device().dcb), DTR_CONTROL_DISABLE);
}

// Runs one scripted session (connect, a few deliveries, a line-setting write, disconnect) and
// returns everything the device was asked, with its final state.
std::vector<std::string> RecordSession(std::uint32_t inputTimeout) {
  // Each session gets its own fake and driver, so no clock, log or queue state carries over and
  // two traces can be compared line by line.
  FakeWinApi fake;
  ScopedWinApi use(fake);
  TCommPortDriver driver(nullptr);
  std::vector<std::string> trace;
  // Set before Connect, so that any use of it while the port is opened would show in the trace.
  driver.SetInputTimeout(inputTimeout);
  driver.SetOnReceiveData(
      [&](TObject*, const void*, std::uint32_t size) { trace.push_back("delivered " + std::to_string(size)); });
  driver.Connect();
  fake.Device().Receive(300, 7);
  fake.FireTimer(driver.PollWindow());
  // Moving the clock does not run the timer by itself; the tick that follows finds an empty queue,
  // which adds an idle poll to the session.
  fake.Advance(1000);
  fake.FireTimer(driver.PollWindow());
  fake.Device().Receive(5, 1);
  fake.FireTimer(driver.PollWindow());
  driver.SetParity(ptEVEN);
  driver.Disconnect();
  // Read after Disconnect so the closing calls are included. Deliveries were recorded as they
  // happened and therefore all stand before the device calls in the trace.
  for (const FakeCall& call : fake.Calls())
    trace.push_back(std::string(call.name) + " " + std::to_string(call.a) + " " + std::to_string(call.b));
  // The timeout structure is written out field by field, because the two logged numbers of a call
  // would not reveal a changed timeout.
  const COMMTIMEOUTS& t = fake.Device().timeouts;
  trace.push_back("timeouts " + std::to_string(t.ReadIntervalTimeout) + " " +
                  std::to_string(t.ReadTotalTimeoutMultiplier) + " " + std::to_string(t.ReadTotalTimeoutConstant) +
                  " " + std::to_string(t.WriteTotalTimeoutMultiplier) + " " +
                  std::to_string(t.WriteTotalTimeoutConstant));
  return trace;
}

TEST(DriverInputTimeout, IsStoredButChangesNothing) {
  const std::vector<std::string> reference = RecordSession(200);
  // Guards against an empty comparison: if the session failed to run, all traces could match while
  // proving nothing.
  ASSERT_GT(reference.size(), 10u);
  for (std::uint32_t value : {0u, 1u, 5000u, 0xFFFFFFFFu})
    EXPECT_EQ(RecordSession(value), reference) << "InputTimeout " << value;
}

TEST_F(DriverSettings, FieldPropertiesStoreWhatIsWritten) {
  // Extreme values show that these setters neither clamp nor call the device.
  driver.SetInputTimeout(0xFFFFFFFFu);
  driver.SetOutputTimeout(0);
  driver.SetCheckLineStatus(true);
  driver.SetPacketMode(pmPass);
  EXPECT_EQ(driver.InputTimeout(), 0xFFFFFFFFu);
  EXPECT_EQ(driver.OutputTimeout(), 0u);
  EXPECT_TRUE(driver.CheckLineStatus());
  EXPECT_EQ(driver.PacketMode(), pmPass);
  EXPECT_TRUE(fake.Calls().empty());
}

}  // namespace
