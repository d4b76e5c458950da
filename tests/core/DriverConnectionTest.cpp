// Opening, configuring, purging and closing the device on the scripted fake, and the driver's
// lifetime: construction, design mode, destruction by its owner.
#include "CPDrv.h"
#include "FakeWinApi.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

using namespace win32;

namespace {

// A recorded call as text, "Name a b", so that sequences compare and print readably.
std::vector<std::string> Trace(const FakeWinApi& fake) {
  // Both arguments print in decimal, so a PurgeComm flags word of 0xF reads as "PurgeComm 15 0".
  // Calls recorded with no arguments of interest show as "0 0".
  std::vector<std::string> out;
  for (const FakeCall& c : fake.Calls())
    out.push_back(std::string(c.name) + " " + std::to_string(c.a) + " " + std::to_string(c.b));
  return out;
}

using Calls = std::vector<std::string>;

// A driver that says when it is destroyed, so that a test sees its owner destroy it.
class WatchedDriver : public TCommPortDriver {
 public:
  // The flag is held by reference and written in the destructor, so it has to outlive the driver.
  WatchedDriver(TComponentOwner* owner, bool& destroyed) : TCommPortDriver(owner), destroyed_(destroyed) {}
  ~WatchedDriver() override { destroyed_ = true; }

 private:
  bool& destroyed_;
};

// Shared by the tests below, and the base of the parameterized fixtures. Members are destroyed in
// reverse order, so the driver goes first, while the fake that its destructor calls into is still
// there. Keep `driver` declared last.
class DriverConnection : public ::testing::Test {
 protected:
  FakeWinApi fake;
  ScopedWinApi use{fake};
  TCommPortDriver driver{nullptr};

  // The device a driver opens when its port was not changed. A test that calls SetPort has to look
  // its device up by name instead.
  FakeDevice& com2() { return fake.Device(); }

  // Opens the port, then forgets the calls that took.
  void Open() {
    // ASSERT_TRUE needs a function returning void. A failure here leaves only this helper, and the
    // test that called it goes on.
    ASSERT_TRUE(driver.Connect());
    fake.ClearCalls();
  }

  // Leaves an incomplete packet waiting, so that the partial-packet stamp is set.
  void MakePartialPacket() {
    // The port must be open already, because the tick below needs the poll timer that Connect
    // starts. Three bytes are fewer than the packet size of 10, so the tick delivers nothing,
    // leaves them queued on the device and stamps the time in PartialSince. The packet size stays
    // 10 for the rest of the test.
    driver.SetPacketSize(10);
    com2().Receive(3, 0x55);
    ASSERT_TRUE(fake.FireTimer(driver.PollWindow()));
    ASSERT_NE(driver.PartialSince(), TCommPortDriver::NoPartialPacket);
    fake.ClearCalls();
  }
};

TEST_F(DriverConnection, ConnectOpensAppliesAndStartsThePollTimer) {
  ASSERT_TRUE(driver.Connect());
  // The order matters as much as the calls: the line state, the purge and the queue sizes are set
  // before the timer starts, so no tick can meet a half-configured device. SetTimer shows the
  // timer's id, 1, and its period of 50 ms.
  EXPECT_EQ(Trace(fake), (Calls{"CreateFileA 0 0", "SetCommState 0 0", "PurgeComm 15 0", "SetupComm 2048 2048",
                                "SetCommTimeouts 0 0", "SetTimer 1 50"}));
  EXPECT_TRUE(driver.Connected());
  EXPECT_EQ(driver.PortHandle(), static_cast<HANDLE>(&com2()));
  EXPECT_TRUE(com2().open);
  EXPECT_TRUE(fake.TimerRunning(driver.PollWindow(), 1));
  EXPECT_EQ(fake.TimerPeriod(driver.PollWindow(), 1), 50u);
  EXPECT_EQ(com2().setupIn, 2048u);
  EXPECT_EQ(com2().setupOut, 2048u);
  // The total time-out is the multiplier times the byte count, plus the constant. A read therefore
  // waits at most 1 ms and a write at most 10 ms, whatever their length, which keeps the thread
  // that runs the ticks from being held up.
  const COMMTIMEOUTS& t = com2().timeouts;
  EXPECT_EQ(t.ReadIntervalTimeout, 1u);
  EXPECT_EQ(t.ReadTotalTimeoutMultiplier, 0u);
  EXPECT_EQ(t.ReadTotalTimeoutConstant, 1u);
  EXPECT_EQ(t.WriteTotalTimeoutMultiplier, 0u);
  EXPECT_EQ(t.WriteTotalTimeoutConstant, 10u);
  EXPECT_EQ(driver.PartialSince(), TCommPortDriver::NoPartialPacket);
}

// Bytes that arrived before the open, and output left over from earlier, must not be taken for
// part of the new session. The purge of both queues inside Connect removes the 40 bytes and the
// 17.
TEST_F(DriverConnection, ConnectPurgesWhatWaitedOnTheDevice) {
  com2().Receive(40, 0x33);
  com2().outQueued = 17;
  ASSERT_TRUE(driver.Connect());
  EXPECT_TRUE(com2().input.empty());
  EXPECT_EQ(com2().outQueued, 0u);
}

TEST_F(DriverConnection, DcbAtDefaults) {
  ASSERT_TRUE(driver.Connect());
  const DCB& dcb = com2().dcb;
  EXPECT_EQ(dcb.DCBlength, 28u);
  EXPECT_EQ(dcb.BaudRate, 9600u);
  // 0x1011 is fBinary (0x0001), DTR enabled (0x0010) and RTS enabled (0x1000). All other bits,
  // parity checking among them, are zero.
  EXPECT_EQ(dcb.Flags, 0x1011u);
  EXPECT_EQ(dcb.wReserved, 0u);
  // A quarter of the default input queue: 2048 / 4 = 512.
  EXPECT_EQ(dcb.XonLim, 512u);
  EXPECT_EQ(dcb.XoffLim, 512u);
  EXPECT_EQ(dcb.ByteSize, 8u);
  EXPECT_EQ(dcb.Parity, NOPARITY);
  EXPECT_EQ(dcb.StopBits, ONESTOPBIT);
  EXPECT_EQ(dcb.XonChar, 0x11);
  EXPECT_EQ(dcb.XoffChar, 0x13);
  EXPECT_EQ(dcb.ErrorChar, 0);
  EXPECT_EQ(dcb.EofChar, 0);
  EXPECT_EQ(dcb.EvtChar, 0);
  EXPECT_EQ(dcb.wReserved1, 0u);
}

// One combination of flow control and DTR setting, with the whole flags word it must give.
// Comparing the whole word also catches a bit that is set without being asked for.
struct FlowCase {
  THwFlowControl hw;
  TSwFlowControl sw;
  bool dtr;
  DWORD flags;
};

class DcbFlags : public DriverConnection, public ::testing::WithParamInterface<FlowCase> {};

// The settings are written while the port is closed, so they are only stored, and the single
// SetCommState inside Connect carries them all. The XON and XOFF characters are filled in even
// when software flow control is off.
TEST_P(DcbFlags, FlagsWordHoldsExactlyTheFlowControl) {
  driver.SetHwFlow(GetParam().hw);
  driver.SetSwFlow(GetParam().sw);
  driver.SetEnableDTROnOpen(GetParam().dtr);
  ASSERT_TRUE(driver.Connect());
  EXPECT_EQ(com2().dcb.Flags, GetParam().flags);
  EXPECT_EQ(com2().dcb.XonChar, 0x11);
  EXPECT_EQ(com2().dcb.XoffChar, 0x13);
}

// As an example, hfRTSCTS with DTR on gives 0x2000 (RTS handshake) + 0x0010 (DTR enabled) + 0x0004
// (fOutxCtsFlow) + 0x0001 (fBinary) = 0x2015.
INSTANTIATE_TEST_SUITE_P(Cases, DcbFlags,
                         ::testing::Values(FlowCase{hfNONERTSON, sfNONE, true, 0x1011},  // the defaults
                                           FlowCase{hfNONE, sfNONE, true, 0x0011},
                                           FlowCase{hfNONE, sfNONE, false, 0x0001},
                                           // fBinary, fOutxCtsFlow, fOutX, fInX, RTS handshake; DTR low
                                           FlowCase{hfRTSCTS, sfXONXOFF, false, 0x2305},
                                           FlowCase{hfRTSCTS, sfNONE, true, 0x2015},
                                           FlowCase{hfNONE, sfXONXOFF, true, 0x0311}));

TEST_F(DriverConnection, XonXoffLimitsAreAQuarterOfInBufSize) {
  // The division drops the remainder: 1001 / 4 gives 250. Only the first element spells out its
  // type, and the compiler deduces the list's type from it.
  for (const auto& [inBufSize, limit] : {std::pair<std::uint32_t, WORD>{8192, 2048}, {128, 32}, {1001, 250}}) {
    driver.SetInBufSize(inBufSize);
    ASSERT_TRUE(driver.Connect());
    EXPECT_EQ(com2().dcb.XonLim, limit) << "InBufSize " << inBufSize;
    EXPECT_EQ(com2().dcb.XoffLim, limit) << "InBufSize " << inBufSize;
    EXPECT_EQ(com2().setupIn, inBufSize);
    // Needed in each round, because Connect on an open port returns at once and the next size
    // would never reach the device.
    driver.Disconnect();
  }
}

// The port stays open throughout, so each setter re-applies the DCB at once and the loops can look
// at the device straight after the write.
TEST_F(DriverConnection, LineSettingsReachTheDcbAsOrdinals) {
  Open();
  for (int bits = db5BITS; bits <= db8BITS; ++bits) {
    driver.SetDataBits(static_cast<TDataBits>(bits));
    // ByteSize is the enumerator plus 5, so db7BITS, with the value 2, arrives as 7. Parity and
    // stop bits go through unchanged. Reordering any of these enumerations would silently change
    // what the device is told.
    EXPECT_EQ(com2().dcb.ByteSize, bits + 5);
  }
  for (int parity = ptNONE; parity <= ptSPACE; ++parity) {
    driver.SetParity(static_cast<TParity>(parity));
    EXPECT_EQ(com2().dcb.Parity, parity);
    EXPECT_EQ(com2().dcb.Flags & DCB_fParity, 0u) << "parity checking stays off";
  }
  for (int stop = sb1BITS; stop <= sb2BITS; ++stop) {
    driver.SetStopBits(static_cast<TStopBits>(stop));
    EXPECT_EQ(com2().dcb.StopBits, stop);
  }
  driver.SetBaudRate(br115200);
  EXPECT_EQ(com2().dcb.BaudRate, 115200u);
  driver.SetBaudRateValue(31250);
  EXPECT_EQ(com2().dcb.BaudRate, 31250u);
  // brCustom stands for no rate of its own: choosing it keeps the value set last, here 31250.
  driver.SetBaudRate(brCustom);
  EXPECT_EQ(com2().dcb.BaudRate, 31250u);
}

TEST(DriverConnect, FailsWhenTheDeviceCannotBeOpened) {
  struct Case {
    const char* label;
    std::function<void(TCommPortDriver&, FakeWinApi&)> arrange;
    DWORD lastError;  // the reason the platform gave, still there for the caller to ask
  };
  const Case cases[] = {
      {"unknown name", [](TCommPortDriver& d, FakeWinApi&) { d.SetPortName("\\\\.\\COM9"); }, ERROR_FILE_NOT_FOUND},
      {"empty name", [](TCommPortDriver& d, FakeWinApi&) { d.SetPortName(""); }, ERROR_FILE_NOT_FOUND},
      {"open refused", [](TCommPortDriver&, FakeWinApi& f) { f.fail.CreateFile = true; }, ERROR_GEN_FAILURE},
      {"no permission",
       [](TCommPortDriver&, FakeWinApi& f) {
         f.fail.CreateFile = true;
         f.fail.error = ERROR_ACCESS_DENIED;
       },
       ERROR_ACCESS_DENIED},
      {"held by another opener", [](TCommPortDriver&, FakeWinApi& f) { f.Device().open = true; },
       ERROR_SHARING_VIOLATION},
  };
  for (const Case& c : cases) {
    FakeWinApi fake;
    ScopedWinApi use(fake);
    TCommPortDriver driver(nullptr);
    c.arrange(driver, fake);
    SetLastError(ERROR_SUCCESS);
    EXPECT_FALSE(driver.Connect()) << c.label;
    EXPECT_EQ(GetLastError(), c.lastError) << c.label;
    EXPECT_FALSE(driver.Connected()) << c.label;
    EXPECT_EQ(driver.PortHandle(), INVALID_HANDLE_VALUE) << c.label;
    EXPECT_FALSE(fake.TimerRunning(driver.PollWindow())) << c.label;
    EXPECT_EQ(Trace(fake), Calls{"CreateFileA 0 0"}) << c.label;
  }
}

// Closing the half-opened device after a failed step keeps that step's reason as the last error,
// though the clean-up's KillTimer fails and sets one of its own (the fake does, as Windows does).
TEST_F(DriverConnection, AFailedStepLeavesItsReasonAfterTheDeviceIsClosed) {
  struct Case {
    const char* label;
    // A pointer to the member of FakeFailures that makes this step fail, so one loop can switch on
    // a different failure each time.
    bool FakeFailures::*step;
    DWORD error;
  };
  for (const Case& c : {Case{"SetCommState", &FakeFailures::SetCommState, ERROR_INVALID_PARAMETER},
                        Case{"PurgeComm", &FakeFailures::PurgeComm, ERROR_GEN_FAILURE},
                        Case{"SetupComm", &FakeFailures::SetupComm, ERROR_DEVICE_NOT_CONNECTED}}) {
    // Clears the switch of the round before. Otherwise SetCommState would go on failing and the
    // later steps would never be reached.
    fake.fail = FakeFailures{};
    fake.fail.*c.step = true;
    fake.fail.error = c.error;
    fake.ClearCalls();
    EXPECT_FALSE(driver.Connect()) << c.label;
    EXPECT_EQ(GetLastError(), c.error) << c.label;
    EXPECT_FALSE(com2().open) << c.label;
    // KillTimer runs even though the timer was never started, so it fails here. That makes this a
    // real check that the step's own error survives the clean-up.
    EXPECT_EQ(fake.Count("KillTimer"), 1u) << c.label;  // the clean-up ran, and failed
  }
}

// A failed call's words from the platform (a network port's server's answer) stay with the driver,
// read before a failed Connect closes the device again; a call on a closed port has none.
TEST_F(DriverConnection, AFailureKeepsThePlatformsWordsForIt) {
  struct Case {
    const char* label;
    bool FakeFailures::*step;
    std::function<bool(TCommPortDriver&)> call;
  };
  const auto connect = [](TCommPortDriver& d) { return d.Connect(); };
  for (const Case& c :
       {Case{"open", &FakeFailures::CreateFile, connect}, Case{"settings", &FakeFailures::SetCommState, connect},
        Case{"DTR", &FakeFailures::EscapeCommFunction, [](TCommPortDriver& d) { return d.SetDTR(false); }},
        Case{"break", &FakeFailures::EscapeCommFunction, [](TCommPortDriver& d) { return d.SendBreak(5); }}}) {
    driver.Disconnect();
    fake.fail = FakeFailures{};
    const bool failsTheOpen = c.step == &FakeFailures::CreateFile || c.step == &FakeFailures::SetCommState;
    if (!failsTheOpen) {
      ASSERT_TRUE(driver.Connect());
    }
    fake.fail.*c.step = true;
    fake.fail.error = ERROR_INVALID_PARAMETER;
    fake.fail.detail = std::string("the device's words for the ") + c.label;
    fake.fail.openDetail = std::string("the open's words for the ") + c.label;
    EXPECT_FALSE(c.call(driver)) << c.label;
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER) << c.label;
    EXPECT_EQ(driver.FailureDetail(), (c.step == &FakeFailures::CreateFile ? fake.fail.openDetail : fake.fail.detail))
        << c.label;
  }
  driver.Disconnect();
  EXPECT_FALSE(driver.SetRTS(true));
  EXPECT_EQ(driver.FailureDetail(), "");
}

// A driver without a poll window has no tick to receive with: Connect fails before opening
// anything, and starts no timer (on Windows one without a window would be a thread timer that
// nothing stops).
TEST_F(DriverConnection, ConnectWithoutAPollWindowOpensNothing) {
  auto owner = std::make_unique<TComponent>(nullptr);
  owner->SetDesigning(true);
  // Design mode is taken from the owner during construction, so it has to be switched on before
  // this line. The driver is a local declared after its owner, so it is destroyed first and leaves
  // the owner, which then does not delete it.
  TCommPortDriver designed(owner.get());
  ASSERT_EQ(designed.PollWindow(), nullptr);
  fake.ClearCalls();
  SetLastError(ERROR_SUCCESS);
  EXPECT_FALSE(designed.Connect());
  EXPECT_EQ(GetLastError(), ERROR_INVALID_WINDOW_HANDLE);
  EXPECT_FALSE(designed.Connected());
  EXPECT_TRUE(fake.Calls().empty());
}

TEST_F(DriverConnection, ConnectOpensTheDeviceThatPortNameNames) {
  driver.SetPort(pnCOM3);
  ASSERT_TRUE(driver.Connect());
  EXPECT_TRUE(fake.Device("\\\\.\\COM3").open);
  EXPECT_FALSE(com2().open);

  // A device already held elsewhere cannot be opened a second time.
  TCommPortDriver second(nullptr);
  // The first driver still holds COM3, so this open is refused.
  second.SetPort(pnCOM3);
  EXPECT_FALSE(second.Connect());
}

// A step that fails while the port is being opened, and the full list of calls expected, from the
// open to the close.
struct ApplyFailure {
  const char* label;
  bool FakeFailures::*failure;
  Calls calls;
};

class ConnectApplyFailure : public DriverConnection, public ::testing::WithParamInterface<ApplyFailure> {};

TEST_P(ConnectApplyFailure, ClosesTheDeviceAgainAndSkipsTheLaterSteps) {
  fake.fail.*(GetParam().failure) = true;
  EXPECT_FALSE(driver.Connect());
  EXPECT_FALSE(driver.Connected());
  EXPECT_EQ(driver.PortHandle(), INVALID_HANDLE_VALUE);
  EXPECT_FALSE(com2().open);
  EXPECT_FALSE(fake.TimerRunning(driver.PollWindow()));
  // Each list stops at the failed step and then goes straight to KillTimer and CloseHandle.
  // SetCommTimeouts and SetTimer never appear.
  EXPECT_EQ(Trace(fake), GetParam().calls);

  // Once the device behaves, the same driver connects.
  fake.fail = FakeFailures{};
  EXPECT_TRUE(driver.Connect());
}

INSTANTIATE_TEST_SUITE_P(
    Steps, ConnectApplyFailure,
    ::testing::Values(ApplyFailure{"SetCommState", &FakeFailures::SetCommState,
                                   Calls{"CreateFileA 0 0", "SetCommState 0 0", "KillTimer 1 0", "CloseHandle 0 0"}},
                      ApplyFailure{"PurgeComm", &FakeFailures::PurgeComm,
                                   Calls{"CreateFileA 0 0", "SetCommState 0 0", "PurgeComm 15 0", "KillTimer 1 0",
                                         "CloseHandle 0 0"}},
                      ApplyFailure{"SetupComm", &FakeFailures::SetupComm,
                                   Calls{"CreateFileA 0 0", "SetCommState 0 0", "PurgeComm 15 0", "SetupComm 2048 2048",
                                         "KillTimer 1 0", "CloseHandle 0 0"}}),
    [](const ::testing::TestParamInfo<ApplyFailure>& tested) { return std::string(tested.param.label); });

// The time-outs are the one step of the open whose refusal is ignored: the port stays open and
// polling starts as usual.
TEST_F(DriverConnection, FailedTimeoutsDoNotFailConnect) {
  fake.fail.SetCommTimeouts = true;
  EXPECT_TRUE(driver.Connect());
  EXPECT_TRUE(fake.TimerRunning(driver.PollWindow()));
}

TEST_F(DriverConnection, ConnectOnAnOpenPortMakesNoCall) {
  Open();
  EXPECT_TRUE(driver.Connect());
  EXPECT_TRUE(fake.Calls().empty());
  EXPECT_TRUE(driver.Connected());
}

TEST_F(DriverConnection, OperationsOnAClosedPortMakeNoCall) {
  driver.Disconnect();
  EXPECT_FALSE(driver.ApplyPortSettings());
  EXPECT_FALSE(driver.PurgeBuffers(true, true));
  // A purge of neither queue also reports failure on a closed port, though on an open one it
  // succeeds.
  EXPECT_FALSE(driver.PurgeBuffers(false, false));
  EXPECT_TRUE(fake.Calls().empty());
}

TEST_F(DriverConnection, DisconnectStopsTheTimerThenClosesAndKeepsTheRest) {
  Open();
  MakePartialPacket();
  const std::uint32_t stamp = driver.PartialSince();
  const std::uint8_t* block = driver.ReceiveBuffer();

  driver.Disconnect();
  // The timer stops before the handle is closed, so that no tick can use a closed device.
  EXPECT_EQ(Trace(fake), (Calls{"KillTimer 1 0", "CloseHandle 0 0"}));
  EXPECT_FALSE(driver.Connected());
  EXPECT_EQ(driver.PortHandle(), INVALID_HANDLE_VALUE);
  EXPECT_FALSE(com2().open);
  EXPECT_FALSE(fake.TimerRunning(driver.PollWindow()));
  // Disconnect touches only the timer and the handle: the partial-packet stamp, the receive buffer
  // and the packet size are all as they were.
  EXPECT_EQ(driver.PartialSince(), stamp);
  EXPECT_EQ(driver.ReceiveBuffer(), block);
  EXPECT_EQ(driver.PacketSize(), 10);

  fake.ClearCalls();
  driver.Disconnect();
  EXPECT_TRUE(fake.Calls().empty());
}

TEST_F(DriverConnection, ReconnectAppliesTheCurrentSettings) {
  Open();
  driver.Disconnect();
  driver.SetPort(pnCOM3);
  driver.SetInBufSize(256);
  driver.SetOutBufSize(512);
  driver.SetPollingDelay(30);
  fake.ClearCalls();
  ASSERT_TRUE(driver.Connect());
  EXPECT_EQ(Trace(fake), (Calls{"CreateFileA 0 0", "SetCommState 0 0", "PurgeComm 15 0", "SetupComm 256 512",
                                "SetCommTimeouts 0 0", "SetTimer 1 30"}));
  EXPECT_TRUE(fake.Device("\\\\.\\COM3").open);
  // A quarter of the new input size: 256 / 4 = 64.
  EXPECT_EQ(fake.Device("\\\\.\\COM3").dcb.XonLim, 64u);
}

TEST_F(DriverConnection, ApplyPortSettingsWhileOpen) {
  Open();
  EXPECT_TRUE(driver.ApplyPortSettings());
  // The same first steps as in Connect, without the time-outs and the timer, which an open port
  // already has.
  EXPECT_EQ(Trace(fake), (Calls{"SetCommState 0 0", "PurgeComm 15 0", "SetupComm 2048 2048"}));

  // A refused step stops the sequence; the port stays open.
  fake.ClearCalls();
  fake.fail.PurgeComm = true;
  EXPECT_FALSE(driver.ApplyPortSettings());
  EXPECT_EQ(Trace(fake), (Calls{"SetCommState 0 0", "PurgeComm 15 0"}));
  // Here a failure differs from one inside Connect: a port that was already open is neither closed
  // nor stops being polled.
  EXPECT_TRUE(driver.Connected());
  EXPECT_TRUE(fake.TimerRunning(driver.PollWindow()));
}

TEST_F(DriverConnection, PurgeBuffersFlagsAndStamp) {
  struct Case {
    bool input, output;
    DWORD flags;
  };
  Open();
  // Input uses the flags 0x2 (abort) and 0x8 (clear), output 0x1 and 0x4, giving 0xA, 0x5 and,
  // together, 0xF. With neither chosen PurgeComm is still called, with 0, and the stamp is still
  // reset, so the stamp does not depend on which queue was purged.
  for (const Case c : {Case{true, true, 0xF}, Case{true, false, 0xA}, Case{false, true, 0x5}, Case{false, false, 0}}) {
    MakePartialPacket();
    EXPECT_TRUE(driver.PurgeBuffers(c.input, c.output));
    EXPECT_EQ(Trace(fake), Calls{"PurgeComm " + std::to_string(c.flags) + " 0"});
    EXPECT_EQ(driver.PartialSince(), TCommPortDriver::NoPartialPacket) << "flags " << c.flags;
    fake.ClearCalls();
    // After the output-only and the empty purge the three bytes are still queued. The call this
    // records is forgotten by the ClearCalls at the end of the next MakePartialPacket.
    driver.PurgeBuffers(true, false);  // drop the leftover bytes for the next case
  }

  // A refused purge reports False and keeps the stamp.
  MakePartialPacket();
  const std::uint32_t stamp = driver.PartialSince();
  fake.fail.PurgeComm = true;
  EXPECT_FALSE(driver.PurgeBuffers(true, true));
  EXPECT_EQ(driver.PartialSince(), stamp);
}

TEST_F(DriverConnection, PurgeBuffersEmptiesTheChosenQueues) {
  Open();
  com2().Receive(5, 1);
  com2().outQueued = 9;
  ASSERT_TRUE(driver.PurgeBuffers(false, true));
  // No tick is fired in this test, so only a purge can take bytes off the queue.
  EXPECT_EQ(com2().input.size(), 5u);
  EXPECT_EQ(com2().outQueued, 0u);
  com2().outQueued = 9;
  ASSERT_TRUE(driver.PurgeBuffers(true, false));
  EXPECT_TRUE(com2().input.empty());
  EXPECT_EQ(com2().outQueued, 9u);
}

// One property write. The same three tests run for each: on an open port, on a closed one, and on
// a device that refuses.
struct LineSetting {
  const char* label;
  std::function<void(TCommPortDriver&)> write;
};

class LineSettingWrite : public DriverConnection, public ::testing::WithParamInterface<LineSetting> {};

TEST_P(LineSettingWrite, WhileOpenPurgesAndReapplies) {
  Open();
  MakePartialPacket();
  // Joins the three bytes of the partial packet, so 23 are waiting. Changing a line setting on an
  // open port discards all of them undelivered, along with the pending output.
  com2().Receive(20, 0x77);
  com2().outQueued = 12;

  GetParam().write(driver);
  EXPECT_EQ(Trace(fake), (Calls{"SetCommState 0 0", "PurgeComm 15 0", "SetupComm 2048 2048"}));
  EXPECT_TRUE(com2().input.empty());
  EXPECT_EQ(com2().outQueued, 0u);
  EXPECT_EQ(driver.PartialSince(), TCommPortDriver::NoPartialPacket);
  EXPECT_TRUE(driver.Connected());
}

TEST_P(LineSettingWrite, WhileClosedOnlyStores) {
  GetParam().write(driver);
  EXPECT_TRUE(fake.Calls().empty());
}

TEST_P(LineSettingWrite, RefusedByTheDeviceTheValueIsStillKept) {
  Open();
  fake.fail.SetCommState = true;
  GetParam().write(driver);
  // SetCommState comes first, so its refusal also skips the purge and the queue sizes, and
  // whatever was queued is left alone.
  EXPECT_EQ(Trace(fake), Calls{"SetCommState 0 0"});
  EXPECT_TRUE(driver.Connected());
}

INSTANTIATE_TEST_SUITE_P(
    Setters, LineSettingWrite,
    ::testing::Values(LineSetting{"BaudRate", [](TCommPortDriver& d) { d.SetBaudRate(br19200); }},
                      LineSetting{"BaudRateValue", [](TCommPortDriver& d) { d.SetBaudRateValue(31250); }},
                      LineSetting{"DataBits", [](TCommPortDriver& d) { d.SetDataBits(db7BITS); }},
                      LineSetting{"StopBits", [](TCommPortDriver& d) { d.SetStopBits(sb2BITS); }},
                      LineSetting{"Parity", [](TCommPortDriver& d) { d.SetParity(ptODD); }},
                      LineSetting{"HwFlow", [](TCommPortDriver& d) { d.SetHwFlow(hfRTSCTS); }},
                      LineSetting{"SwFlow", [](TCommPortDriver& d) { d.SetSwFlow(sfXONXOFF); }},
                      // Writing the value it already has still re-applies.
                      LineSetting{"SameBaudRate", [](TCommPortDriver& d) { d.SetBaudRate(br9600); }}),
    [](const ::testing::TestParamInfo<LineSetting>& tested) { return std::string(tested.param.label); });

TEST_F(DriverConnection, StoredLineSettingsAfterARefusedWrite) {
  Open();
  fake.fail.SetCommState = true;
  driver.SetParity(ptEVEN);
  driver.SetBaudRate(br57600);
  EXPECT_EQ(driver.Parity(), ptEVEN);
  EXPECT_EQ(driver.BaudRateValue(), 57600u);
  // The next successful apply gives the device every current setting.
  fake.fail.SetCommState = false;
  // Each apply builds the whole DCB from the stored settings, so this one write also brings the
  // parity and baud rate that were refused before.
  driver.SetDataBits(db7BITS);
  EXPECT_EQ(com2().dcb.Parity, EVENPARITY);
  EXPECT_EQ(com2().dcb.BaudRate, 57600u);
  EXPECT_EQ(com2().dcb.ByteSize, 7u);
}

TEST_F(DriverConnection, DestructorDisconnectsAndDestroysThePollWindow) {
  auto owned = std::make_unique<TCommPortDriver>(nullptr);
  ASSERT_TRUE(owned->Connect());
  // Only `owned` is connected. The fixture's driver is on the same port name but never opens it,
  // so the two do not collide.
  ASSERT_EQ(fake.WindowCount(), 2u);  // the fixture's driver has one too
  HWND wnd = owned->PollWindow();
  fake.ClearCalls();

  owned.reset();
  // The same calls as an explicit Disconnect. Destroying the window is not among the recorded
  // calls, so the window count has to show it.
  EXPECT_EQ(Trace(fake), (Calls{"KillTimer 1 0", "CloseHandle 0 0"}));
  EXPECT_FALSE(com2().open);
  EXPECT_FALSE(fake.TimerRunning(wnd));
  EXPECT_EQ(fake.WindowCount(), 1u);
  EXPECT_FALSE(fake.FireTimer(wnd));
}

TEST_F(DriverConnection, TheOwnerDestroysTheDriver) {
  auto owner = std::make_unique<TComponent>(nullptr);
  bool destroyed = false;
  // Not deleted here: the owner destroys it, and a smart pointer to it as well would be a second
  // owner.
  auto* owned = new WatchedDriver(owner.get(), destroyed);
  EXPECT_EQ(owned->Owner(), owner.get());
  ASSERT_TRUE(owned->Connect());
  fake.ClearCalls();

  // Reset by hand rather than at the end of the scope, because `destroyed` is declared later and
  // would be gone before the owner.
  owner.reset();
  EXPECT_TRUE(destroyed);
  EXPECT_EQ(Trace(fake), (Calls{"KillTimer 1 0", "CloseHandle 0 0"}));
  EXPECT_FALSE(com2().open);
  EXPECT_EQ(fake.WindowCount(), 1u);
}

TEST_F(DriverConnection, DesignModeMakesNoPollWindow) {
  auto owner = std::make_unique<TComponent>(nullptr);
  owner->SetDesigning(true);
  const std::size_t windows = fake.WindowCount();
  bool destroyed = false;
  auto* designed = new WatchedDriver(owner.get(), destroyed);
  EXPECT_TRUE(designed->Designing());
  EXPECT_EQ(designed->PollWindow(), nullptr);
  EXPECT_EQ(fake.WindowCount(), windows);
  EXPECT_FALSE(designed->Connected());
  // The receive buffer exists in design mode too; only the poll window is left out.
  EXPECT_TRUE(designed->ReceiveBuffer() != nullptr);

  owner.reset();
  EXPECT_TRUE(destroyed);
  EXPECT_EQ(fake.WindowCount(), windows);
  EXPECT_TRUE(fake.Calls().empty());
}

TEST_F(DriverConnection, DesignModeSwitchedOnLaterStillDestroysThePollWindow) {
  const std::size_t windows = fake.WindowCount();
  auto owned = std::make_unique<TCommPortDriver>(nullptr);
  ASSERT_EQ(fake.WindowCount(), windows + 1);
  // The window was made at construction, when design mode was off. The destructor must therefore
  // go by whether there is a window, not by the current mode, or this one would be left behind.
  owned->SetDesigning(true);

  owned.reset();
  EXPECT_EQ(fake.WindowCount(), windows);
}

}  // namespace
