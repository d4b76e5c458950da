// The driver over the system's serial API on a real COM port, whose far end is a peer program
// (wine_peer.py: under Wine the port is a pseudo-terminal, and the peer holds its master side).
// Each test opens a fresh line; the poll timer ticks only while the test runs the message loop.
#include "CPDrv.h"
#include "WinApi.h"
#include "WindowsTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

constexpr unsigned Deadline = 30000;            // ms; generous, for a busy machine
constexpr win32::DWORD ErrorNotSupported = 50;  // ERROR_NOT_SUPPORTED

Peer& ThePeer() {
  static Peer peer;
  return peer;
}

std::vector<std::uint8_t> Bytes(std::initializer_list<int> values) {
  std::vector<std::uint8_t> out;
  for (int v : values) out.push_back(static_cast<std::uint8_t>(v));
  return out;
}

// The first index where two byte strings differ (or the shorter length), for a readable failure.
std::size_t FirstDifference(const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b) {
  const auto mismatch =
      std::mismatch(a.begin(), a.begin() + static_cast<std::ptrdiff_t>(std::min(a.size(), b.size())), b.begin());
  return static_cast<std::size_t>(mismatch.first - a.begin());
}

class ComPort : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!Peer::Available()) GTEST_SKIP() << "no peer for the COM port (run through wine_peer.py)";
    peer().Open();
    driver.SetPortName(peer().PortName());
    driver.SetBaudRate(br19200);
    driver.SetPollingDelay(10);
    driver.SetOnReceiveData([this](TObject* sender, const void* data, std::uint32_t size) {
      EXPECT_EQ(sender, &driver);
      EXPECT_GE(size, 1u);
      EXPECT_LE(size, driver.InBufSize());
      const auto* bytes = static_cast<const std::uint8_t*>(data);
      received.insert(received.end(), bytes, bytes + size);
      ++deliveries;
    });
  }

  Peer& peer() { return ThePeer(); }

  // Bytes waiting in the port's input queue, as the system counts them.
  win32::DWORD Queued() {
    win32::DWORD errors = 0;
    win32::COMSTAT stat{};
    return win32::ClearCommError(driver.PortHandle(), &errors, &stat) ? stat.cbInQue : 0;
  }

  bool ReceiveAtLeast(std::size_t count, unsigned timeoutMs = Deadline) {
    return PumpMessagesUntil([&] { return received.size() >= count; }, timeoutMs);
  }

  TCommPortDriver driver{nullptr};
  std::vector<std::uint8_t> received;
  int deliveries = 0;
};

// ---- The utility window and its timers -----------------------------------------------------------

// What a utility window holds goes with the window, however the window ends: by DeallocateHWnd, or
// destroyed by other means first (DeallocateHWnd then finds nothing left to free).
TEST(UtilityWindow, WhatItHoldsIsFreedHoweverTheWindowEnds) {
  win32::WinApi& os = win32::WindowsWinApi();
  for (const bool destroyedFirst : {false, true}) {
    auto token = std::make_shared<int>(0);
    const std::weak_ptr<int> watch = token;
    const win32::HWND wnd = os.AllocateHWnd([token](win32::TMessage&) {});
    ASSERT_NE(wnd, nullptr);
    token.reset();
    EXPECT_FALSE(watch.expired());
    if (destroyedFirst) {
      ASSERT_TRUE(DestroySystemWindow(wnd));
      EXPECT_TRUE(watch.expired()) << "destroyed by DestroyWindow";
    }
    os.DeallocateHWnd(wnd);
    EXPECT_TRUE(watch.expired()) << (destroyedFirst ? "destroyed first" : "DeallocateHWnd");
  }
}

// A timer needs a window: without one the system would make a thread timer with an id of its own
// choosing, which nothing here could stop.
TEST(UtilityWindow, ATimerWithoutAWindowIsRefused) {
  win32::SetLastError(win32::ERROR_SUCCESS);
  EXPECT_EQ(win32::WindowsWinApi().SetTimer(nullptr, 1, 10, nullptr), 0u);
  EXPECT_EQ(win32::GetLastError(), win32::ERROR_INVALID_WINDOW_HANDLE);
}

// ---- Connection and line settings -------------------------------------------------------------

// Both spellings of a port's name reach the system as they are.
class ComPortName : public ComPort, public ::testing::WithParamInterface<bool> {};

TEST_P(ComPortName, ConnectSetsTheLineTo19200RawEightBitsNoParityOneStop) {
  std::string name = peer().PortName();
  if (GetParam()) name = name.substr(4);  // "COMn" without "\\.\"
  driver.SetPortName(name);
  ASSERT_TRUE(driver.Connect()) << name << ": error " << win32::GetLastError();
  auto attrs = peer().Attributes();
  EXPECT_EQ(attrs["speed"], "19200");
  EXPECT_EQ(attrs["ospeed"], "19200");
  EXPECT_EQ(attrs["csize"], "8");
  EXPECT_EQ(attrs["parenb"], "0");
  EXPECT_EQ(attrs["cstopb"], "0");
  EXPECT_EQ(attrs["raw"], "1") << "cooked-mode flags left on";
  EXPECT_EQ(attrs["ixon"], "0");
  EXPECT_EQ(attrs["ixoff"], "0");
}

INSTANTIATE_TEST_SUITE_P(Spellings, ComPortName, ::testing::Values(false, true), [](const auto& tested) {
  return tested.param ? std::string("Plain") : std::string("DevicePath");
});

TEST_F(ComPort, LineSettingsChangedWhileOpenReachTheLine) {
  ASSERT_TRUE(driver.Connect());
  struct Row {
    void (*apply)(TCommPortDriver&);
    const char* key;
    const char* want;
  };
  const Row rows[] = {
      {[](TCommPortDriver& d) { d.SetBaudRate(br9600); }, "speed", "9600"},
      {[](TCommPortDriver& d) { d.SetBaudRate(br115200); }, "speed", "115200"},
      {[](TCommPortDriver& d) { d.SetStopBits(sb2BITS); }, "cstopb", "1"},
      {[](TCommPortDriver& d) { d.SetSwFlow(sfXONXOFF); }, "ixoff", "1"},
      {[](TCommPortDriver& d) { d.SetHwFlow(hfRTSCTS); }, "crtscts", "1"},
      {[](TCommPortDriver& d) { d.SetHwFlow(hfNONE); }, "crtscts", "0"},
  };
  for (const Row& row : rows) {
    row.apply(driver);
    EXPECT_TRUE(driver.ApplyPortSettings()) << row.key << "=" << row.want << ": error " << win32::GetLastError();
    EXPECT_EQ(peer().Attributes()[row.key], row.want) << row.key;
  }
  EXPECT_TRUE(driver.Connected());
}

// A pseudo-terminal always runs 8 data bits without parity, and Wine refuses other values it cannot
// set. The refusal is reported by the apply; the port stays open with the settings it had.
TEST_F(ComPort, DataBitsAndParityThePortCannotTakeAreRefused) {
  if (!RunningUnderWine()) GTEST_SKIP() << "a pseudo-terminal's limit, seen under Wine";
  ASSERT_TRUE(driver.Connect());
  for (auto apply : {+[](TCommPortDriver& d) {
                       d.SetDataBits(db7BITS);
                       d.SetParity(ptNONE);
                     },
                     +[](TCommPortDriver& d) {
                       d.SetDataBits(db8BITS);
                       d.SetParity(ptEVEN);
                     }}) {
    apply(driver);
    EXPECT_FALSE(driver.ApplyPortSettings());
    EXPECT_EQ(win32::GetLastError(), win32::ERROR_INVALID_PARAMETER);
    EXPECT_TRUE(driver.Connected());
    auto attrs = peer().Attributes();
    EXPECT_EQ(attrs["csize"], "8");
    EXPECT_EQ(attrs["parenb"], "0");
  }
}

// A pseudo-terminal has no modem lines: under Wine, setting DTR and reading the modem status fail
// with ERROR_NOT_SUPPORTED. The driver stays open and reads no signals.
TEST_F(ComPort, ModemLinesAreReadWhereThePortHasThem) {
  ASSERT_TRUE(driver.Connect());
  win32::DWORD status = 0;
  const win32::BOOL ok = win32::GetCommModemStatus(driver.PortHandle(), &status);
  if (RunningUnderWine()) {
    EXPECT_FALSE(ok);
    EXPECT_EQ(win32::GetLastError(), ErrorNotSupported);
    EXPECT_TRUE(driver.ReadLineStatus().Empty());
    EXPECT_TRUE(driver.Connected());
    std::printf("Under Wine a pseudo-terminal has no modem lines: the status query fails, no signals are read.\n");
  } else {
    ASSERT_TRUE(ok);
    TModemSignals expected;
    if (status & win32::MS_CTS_ON) expected.Include(msCTS);
    if (status & win32::MS_DSR_ON) expected.Include(msDSR);
    if (status & win32::MS_RING_ON) expected.Include(msRING);
    if (status & win32::MS_RLSD_ON) expected.Include(msRLSD);
    EXPECT_EQ(driver.ReadLineStatus(), expected);
  }
}

TEST_F(ComPort, ASecondOpenerIsRefused) {
  ASSERT_TRUE(driver.Connect());
  TCommPortDriver second(nullptr);
  second.SetPortName(peer().PortName());
  const bool opened = second.Connect();
  if (RunningUnderWine()) {
    // Wine lets a second opener of a COM port in (its ports are files of the host). Should it
    // start refusing, this says so, and the refusal below applies.
    EXPECT_TRUE(opened) << "Wine refuses a second opener now: error " << win32::GetLastError();
    EXPECT_TRUE(driver.Connected());
    return;
  }
  EXPECT_FALSE(opened);
  EXPECT_EQ(win32::GetLastError(), win32::ERROR_ACCESS_DENIED);
}

// ---- Receiving ----------------------------------------------------------------------------------

TEST_F(ComPort, StreamDeliversEveryByteValueExactly) {
  ASSERT_TRUE(driver.Connect());
  std::vector<std::uint8_t> all(256);
  for (int i = 0; i < 256; ++i) all[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(i);
  peer().Write(all);
  ASSERT_TRUE(ReceiveAtLeast(all.size())) << received.size() << " bytes came";
  EXPECT_EQ(received, all);
}

TEST_F(ComPort, StreamDeliversAMegabyteExactly) {
  ASSERT_TRUE(driver.Connect());
  std::vector<std::uint8_t> block(1u << 20);
  std::mt19937 random(2024);
  for (auto& b : block) b = static_cast<std::uint8_t>(random());
  peer().Write(block);
  ASSERT_TRUE(ReceiveAtLeast(block.size(), 4 * Deadline)) << received.size() << " bytes came";
  EXPECT_EQ(received.size(), block.size());
  EXPECT_EQ(FirstDifference(received, block), block.size()) << "first difference";
  EXPECT_GT(deliveries, 1);
}

// Ten bytes as packets of four: two whole packets at once, and the remaining two once the time-out
// has run out, passed on short (pmPass) or dropped (pmDiscard).
class ComPortPackets : public ComPort, public ::testing::WithParamInterface<TPacketMode> {};

TEST_P(ComPortPackets, AnIncompletePacketIsGivenUpAfterItsTimeOut) {
  std::vector<std::vector<std::uint8_t>> packets;
  driver.SetPacketSize(4);
  driver.SetPacketTimeout(100);
  driver.SetPacketMode(GetParam());
  driver.SetOnReceivePacket([&](TObject*, const void* data, std::uint32_t size) {
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    packets.emplace_back(bytes, bytes + size);
  });
  ASSERT_TRUE(driver.Connect());
  peer().Write(Bytes({0, 1, 2, 3, 4, 5, 6, 7, 8, 9}));

  if (GetParam() == pmPass) {
    ASSERT_TRUE(PumpMessagesUntil([&] { return packets.size() >= 3; }, Deadline));
    EXPECT_EQ(packets,
              (std::vector<std::vector<std::uint8_t>>{Bytes({0, 1, 2, 3}), Bytes({4, 5, 6, 7}), Bytes({8, 9})}));
  } else {
    // The remainder has been read (and dropped) once nothing waits in the port any more.
    ASSERT_TRUE(PumpMessagesUntil([&] { return packets.size() >= 2 && Queued() == 0; }, Deadline));
    EXPECT_EQ(packets, (std::vector<std::vector<std::uint8_t>>{Bytes({0, 1, 2, 3}), Bytes({4, 5, 6, 7})}));
  }
  // The next packet starts clean: nothing of the remainder is left in front of it.
  const std::size_t before = packets.size();
  peer().Write(Bytes({20, 21, 22, 23}));
  ASSERT_TRUE(PumpMessagesUntil([&] { return packets.size() > before; }, Deadline));
  EXPECT_EQ(packets.back(), Bytes({20, 21, 22, 23}));
  EXPECT_TRUE(received.empty()) << "packet mode delivers nothing as a stream";
}

INSTANTIATE_TEST_SUITE_P(Modes, ComPortPackets, ::testing::Values(pmPass, pmDiscard), [](const auto& tested) {
  return tested.param == pmPass ? std::string("Pass") : std::string("Discard");
});

TEST_F(ComPort, PurgeDropsWhatWaitsForTheNextTick) {
  ASSERT_TRUE(driver.Connect());
  peer().Write(std::vector<std::uint8_t>(50, 0x55));
  ASSERT_TRUE(WaitWithoutMessagesUntil([&] { return Queued() == 50; }, Deadline)) << Queued() << " queued";
  ASSERT_TRUE(driver.PurgeBuffers(true, false));
  EXPECT_EQ(Queued(), 0u);
  peer().Write(Bytes({1, 2, 3}));
  ASSERT_TRUE(ReceiveAtLeast(3));
  EXPECT_EQ(received, Bytes({1, 2, 3}));
}

// The far end hangs up: what came before is delivered, then the loss is raised once, and the port
// stays open for its owner to close. On Windows the bytes still queued at the hang-up are delivered
// first. Under Wine on a pseudo-terminal the kernel drops them (the terminal reads end-of-file at
// once), so there the bytes are taken before the hang-up.
TEST_F(ComPort, AHangUpDeliversWhatWasQueuedThenRaisesConnectionLost) {
  int lost = 0;
  std::size_t receivedWhenLost = 0;
  driver.SetOnConnectionLost([&](TObject* sender) {
    EXPECT_EQ(sender, &driver);
    ++lost;
    receivedWhenLost = received.size();
  });
  ASSERT_TRUE(driver.Connect());
  std::vector<std::uint8_t> last(100);
  for (std::size_t i = 0; i < last.size(); ++i) last[i] = static_cast<std::uint8_t>(200 - i);
  peer().Write(last);
  if (RunningUnderWine()) {
    std::printf("Under Wine a hang-up of a pseudo-terminal drops what it still holds: the bytes are taken first.\n");
    ASSERT_TRUE(ReceiveAtLeast(last.size()));
  } else {
    ASSERT_TRUE(WaitWithoutMessagesUntil([&] { return Queued() == last.size(); }, Deadline));
  }
  peer().HangUp();

  ASSERT_TRUE(PumpMessagesUntil([&] { return lost > 0; }, Deadline));
  EXPECT_EQ(received, last);
  EXPECT_EQ(receivedWhenLost, last.size());
  // More ticks: the loss is not raised again, and nothing more is delivered.
  const int before = deliveries;
  PumpMessagesUntil([] { return false; }, 100);
  EXPECT_EQ(lost, 1);
  EXPECT_EQ(deliveries, before);
  EXPECT_TRUE(driver.Connected());
}

// An exception from a handler ends that tick, not the program: it is reported once on standard
// error, and the next tick delivers what comes next.
TEST_F(ComPort, AThrowingHandlerEndsItsTickOnly) {
  bool thrown = false;
  driver.SetOnReceiveData([&](TObject*, const void* data, std::uint32_t size) {
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    received.insert(received.end(), bytes, bytes + size);
    if (!thrown) {
      thrown = true;
      throw std::runtime_error("handler refused the bytes");
    }
  });
  ASSERT_TRUE(driver.Connect());
  StderrCapture capture;
  peer().Write(Bytes({'A'}));
  ASSERT_TRUE(ReceiveAtLeast(1));
  peer().Write(Bytes({'B'}));
  ASSERT_TRUE(ReceiveAtLeast(2));
  const std::string text = capture.Text();
  EXPECT_EQ(received, Bytes({'A', 'B'}));
  const std::string report =
      "Unhandled exception in a message handler, which goes on with the next message: handler refused the bytes\n";
  const auto at = text.find(report);
  EXPECT_NE(at, std::string::npos) << text;
  EXPECT_EQ(text.find(report, at + 1), std::string::npos) << "reported more than once: " << text;
  EXPECT_TRUE(driver.Connected());
}

// ---- Sending ------------------------------------------------------------------------------------

TEST_F(ComPort, SentBytesReachTheFarEnd) {
  ASSERT_TRUE(driver.Connect());
  std::vector<std::uint8_t> block(20000);
  for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<std::uint8_t>(i * 7 + i / 256);
  EXPECT_EQ(driver.SendData(block.data(), static_cast<std::uint32_t>(block.size())), block.size());
  const auto far = peer().Take(block.size(), Deadline);
  EXPECT_EQ(far.size(), block.size());
  EXPECT_EQ(FirstDifference(far, block), block.size());

  EXPECT_TRUE(driver.SendByte(0xA5));
  EXPECT_TRUE(driver.SendByte(0x00));
  EXPECT_EQ(peer().Take(2, Deadline), Bytes({0xA5, 0x00}));
}

// ---- The poll timer -----------------------------------------------------------------------------

// The system's calls, with each status query counted (every tick makes one) and each timer that is
// set noted with its period.
class TickWatch final : public win32::WinApi {
 public:
  std::size_t ticks = 0;
  struct Timer {
    win32::HWND window;
    win32::UINT_PTR id;
    win32::UINT ms;
  };
  std::vector<Timer> timers;
  win32::WinApi& os = win32::WindowsWinApi();

  win32::HANDLE CreateFileA(win32::LPCSTR n, win32::DWORD a, win32::DWORD s, win32::SECURITY_ATTRIBUTES* sa,
                            win32::DWORD c, win32::DWORD f, win32::HANDLE t) override {
    return os.CreateFileA(n, a, s, sa, c, f, t);
  }
  win32::BOOL SetCommState(win32::HANDLE h, win32::DCB* d) override { return os.SetCommState(h, d); }
  win32::BOOL PurgeComm(win32::HANDLE h, win32::DWORD f) override { return os.PurgeComm(h, f); }
  win32::BOOL SetupComm(win32::HANDLE h, win32::DWORD i, win32::DWORD o) override { return os.SetupComm(h, i, o); }
  win32::BOOL SetCommTimeouts(win32::HANDLE h, win32::COMMTIMEOUTS* t) override { return os.SetCommTimeouts(h, t); }
  win32::BOOL ClearCommError(win32::HANDLE h, win32::DWORD* e, win32::COMSTAT* s) override {
    ++ticks;
    return os.ClearCommError(h, e, s);
  }
  win32::BOOL ReadFile(win32::HANDLE h, void* b, win32::DWORD n, win32::DWORD* r, win32::OVERLAPPED* o) override {
    return os.ReadFile(h, b, n, r, o);
  }
  win32::BOOL WriteFile(win32::HANDLE h, const void* b, win32::DWORD n, win32::DWORD* w,
                        win32::OVERLAPPED* o) override {
    return os.WriteFile(h, b, n, w, o);
  }
  win32::BOOL GetCommModemStatus(win32::HANDLE h, win32::DWORD* s) override { return os.GetCommModemStatus(h, s); }
  win32::BOOL CloseHandle(win32::HANDLE h) override { return os.CloseHandle(h); }
  win32::DWORD GetTickCount() override { return os.GetTickCount(); }
  win32::UINT_PTR SetTimer(win32::HWND w, win32::UINT_PTR id, win32::UINT ms, win32::TIMERPROC p) override {
    timers.push_back({w, id, ms});
    return os.SetTimer(w, id, ms, p);
  }
  win32::BOOL KillTimer(win32::HWND w, win32::UINT_PTR id) override { return os.KillTimer(w, id); }
  win32::LRESULT DefWindowProcA(win32::HWND w, win32::UINT m, win32::WPARAM wp, win32::LPARAM lp) override {
    return os.DefWindowProcA(w, m, wp, lp);
  }
  win32::HWND AllocateHWnd(win32::TWndMethod m) override { return os.AllocateHWnd(std::move(m)); }
  void DeallocateHWnd(win32::HWND w) override { os.DeallocateHWnd(w); }
};

// The poll timer is the system's, on the driver's poll window, with PollingDelay as its period
// (set again when the period changes while the port is open), and it ticks. (How closely the
// system keeps the period is measured by the benchmarks, not here.)
TEST_F(ComPort, TheLineIsPolledByATimerOfPollingDelay) {
  TickWatch watch;
  win32::ScopedWinApi use(watch);
  for (const std::uint16_t delay : {std::uint16_t{50}, std::uint16_t{20}}) {
    driver.SetPollingDelay(delay);  // restarts the timer of an open port
    if (!driver.Connected()) {
      ASSERT_TRUE(driver.Connect());
    }
    ASSERT_FALSE(watch.timers.empty());
    EXPECT_EQ(watch.timers.back().window, driver.PollWindow()) << "PollingDelay " << delay;
    EXPECT_EQ(watch.timers.back().id, 1u) << "PollingDelay " << delay;
    EXPECT_EQ(watch.timers.back().ms, delay) << "PollingDelay " << delay;
    const std::size_t from = watch.ticks;
    EXPECT_TRUE(PumpMessagesUntil([&] { return watch.ticks >= from + 5; }, Deadline)) << "PollingDelay " << delay;
  }
  EXPECT_EQ(watch.timers.size(), 2u);
}

}  // namespace
