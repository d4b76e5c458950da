// Network ports through the Linux platform layer: against ser2net serving a pseudo-terminal the test
// holds (the termios the server gave it, every byte value both ways, purges, control lines, a
// dropped connection), and against scripted servers for what ser2net will not do (refusals,
// silence, split and endless subnegotiations, flow control from the server, control requests
// answered as the test says, line errors).
#include "CPDrv.h"
#include "NetServers.h"
#include "NetworkPort.h"
#include "NetworkPortWords.h"
#include "Pty.h"
#include "QtTestApp.h"
#include "TelnetCodec.h"
#include "TestData.h"
#include "WinApi.h"

#include <gtest/gtest.h>

#include <linux/sockios.h>
#include <sys/ioctl.h>
#include <termios.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

using namespace win32;
using namespace netservers;
using namespace net::telnet;

namespace {

constexpr COMMTIMEOUTS kDriverTimeouts{1, 0, 1, 0, 10};
constexpr int kDeadlineMs = 30000;

DCB MakeDcb(DWORD rate, BYTE byteSize = 8, BYTE parity = NOPARITY, BYTE stopBits = ONESTOPBIT) {
  DCB dcb{};
  dcb.DCBlength = sizeof(DCB);
  dcb.BaudRate = rate;
  dcb.Flags = DCB_fBinary | (DTR_CONTROL_ENABLE << DCB_fDtrControlShift) | (RTS_CONTROL_ENABLE << DCB_fRtsControlShift);
  dcb.ByteSize = byteSize;
  dcb.Parity = parity;
  dcb.StopBits = stopBits;
  dcb.XonChar = 0x11;
  dcb.XoffChar = 0x13;
  return dcb;
}

HANDLE Open(const std::string& name) {
  return CreateFileA(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                     nullptr);
}

DWORD Queued(HANDLE h) {
  COMSTAT stat{};
  DWORD errors = 0;
  return ClearCommError(h, &errors, &stat) ? stat.cbInQue : 0;
}

// Reads `count` bytes through ReadFile, within the deadline.
Bytes ReadAll(HANDLE h, std::size_t count) {
  Bytes got(count);
  std::size_t done = 0;
  const auto end = Clock::now() + std::chrono::milliseconds(kDeadlineMs);
  while (done < count && Clock::now() < end) {
    DWORD n = 0;
    if (!ReadFile(h, got.data() + done, static_cast<DWORD>(count - done), &n, nullptr)) break;
    done += n;
  }
  got.resize(done);
  return got;
}

// Writes all of `data` through WriteFile, within the deadline; answers the count written.
std::size_t WriteAll(HANDLE h, const Bytes& data) {
  std::size_t done = 0;
  const auto end = Clock::now() + std::chrono::milliseconds(kDeadlineMs);
  while (done < data.size() && Clock::now() < end) {
    DWORD n = 0;
    if (!WriteFile(h, data.data() + done, static_cast<DWORD>(std::min<std::size_t>(data.size() - done, 4096)), &n,
                   nullptr))
      break;
    done += n;
  }
  return done;
}

speed_t PtySpeed(const Pty& pty) {
  termios t{};
  ::tcgetattr(pty.masterFd(), &t);
  return ::cfgetospeed(&t);
}
// A pty keeps the stop bits it is given, but always reports 8 data bits and no parity.
bool PtyTwoStopBits(const Pty& pty) {
  termios t{};
  ::tcgetattr(pty.masterFd(), &t);
  return (t.c_cflag & CSTOPB) != 0;
}

// Waits until ser2net has made the pty raw (it does so when a connection opens the device): bytes
// written before that would meet the line discipline's echo and translations.
bool WaitUntilRaw(const Pty& pty) {
  const auto end = Clock::now() + std::chrono::milliseconds(kDeadlineMs);
  for (;;) {
    termios t{};
    if (::tcgetattr(pty.masterFd(), &t) == 0 && (t.c_lflag & (ICANON | ECHO | ISIG)) == 0 && (t.c_oflag & OPOST) == 0 &&
        (t.c_iflag & (ICRNL | IXON)) == 0)
      return true;
    if (Clock::now() >= end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

class Ser2netTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(pty.ok());
    ASSERT_TRUE(server.running()) << "ser2net did not start";
  }
  Pty pty;
  Ser2net server{pty.slavePath()};
};

TEST_F(Ser2netTest, SettingsReachThePtyAtOpenAndWhileOpen) {
  const HANDLE h = Open(server.Rfc2217Name());
  ASSERT_NE(h, INVALID_HANDLE_VALUE) << GetFailureDetail(h);
  DCB dcb = MakeDcb(115200, 7, EVENPARITY, TWOSTOPBITS);
  // ser2net serving a pty answers the line settings but not DTR and RTS: that is no failure.
  ASSERT_TRUE(SetCommState(h, &dcb)) << GetFailureDetail(h);
  EXPECT_EQ(PtySpeed(pty), static_cast<speed_t>(B115200));
  EXPECT_TRUE(PtyTwoStopBits(pty));
  DCB back{};
  ASSERT_TRUE(NetworkGetCommState(*FindNetworkPort(h), &back));
  EXPECT_EQ(back.BaudRate, 115200u);

  dcb = MakeDcb(9600, 8, ODDPARITY, ONESTOPBIT);
  ASSERT_TRUE(SetCommState(h, &dcb)) << GetFailureDetail(h);
  EXPECT_EQ(PtySpeed(pty), static_cast<speed_t>(B9600));
  EXPECT_FALSE(PtyTwoStopBits(pty));
  DWORD modem = 0xFFFF;
  EXPECT_TRUE(GetCommModemStatus(h, &modem));
  EXPECT_EQ(modem & ~(MS_CTS_ON | MS_DSR_ON | MS_RING_ON | MS_RLSD_ON), 0u);
  EXPECT_TRUE(CloseHandle(h));
}

class Ser2netTransferTest : public Ser2netTest, public ::testing::WithParamInterface<bool> {};

TEST_P(Ser2netTransferTest, AMegabyteOfEveryByteValuePassesExactlyBothWays) {
  {
    const std::string name = GetParam() ? server.Rfc2217Name() : server.RawName();
    const HANDLE h = Open(name);
    ASSERT_NE(h, INVALID_HANDLE_VALUE) << GetFailureDetail(h);
    DCB dcb = MakeDcb(115200);
    ASSERT_TRUE(SetCommState(h, &dcb)) << GetFailureDetail(h);
    ASSERT_TRUE(PurgeComm(h, PURGE_RXABORT | PURGE_RXCLEAR | PURGE_TXABORT | PURGE_TXCLEAR));
    COMMTIMEOUTS timeouts = kDriverTimeouts;
    ASSERT_TRUE(SetCommTimeouts(h, &timeouts));
    ASSERT_TRUE(WaitUntilRaw(pty)) << "ser2net did not make the pty raw";
    const Bytes out = TestPattern(1 << 20, 7, 251);
    const Bytes in = TestPattern(1 << 20, 13, 241, 5);
    Bytes atPty;
    std::thread far([&] { pty.WriteMaster(in, std::chrono::milliseconds(kDeadlineMs)); });
    std::thread farRead([&] { atPty = pty.ReadMaster(out.size(), std::chrono::milliseconds(kDeadlineMs)); });
    EXPECT_EQ(WriteAll(h, out), out.size());
    const Bytes got = ReadAll(h, in.size());
    far.join();
    farRead.join();
    EXPECT_TRUE(got == in) << got.size() << " bytes came of " << in.size();
    EXPECT_TRUE(atPty == out) << atPty.size() << " bytes came of " << out.size();
    EXPECT_TRUE(CloseHandle(h));
  }
}

INSTANTIATE_TEST_SUITE_P(Rfc2217AndRaw, Ser2netTransferTest, ::testing::Bool());

TEST_F(Ser2netTest, PurgeEmptiesTheInputQueue) {
  const HANDLE h = Open(server.Rfc2217Name());
  ASSERT_NE(h, INVALID_HANDLE_VALUE) << GetFailureDetail(h);
  DCB dcb = MakeDcb(115200);
  ASSERT_TRUE(SetCommState(h, &dcb));
  const Bytes stale = TestPattern(3000, 3);
  ASSERT_EQ(pty.WriteMaster(stale), stale.size());
  const auto end = Clock::now() + std::chrono::milliseconds(kDeadlineMs);
  while (Queued(h) < stale.size() && Clock::now() < end) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  ASSERT_EQ(Queued(h), stale.size());
  ASSERT_TRUE(PurgeComm(h, PURGE_RXABORT | PURGE_RXCLEAR));
  EXPECT_EQ(Queued(h), 0u);
  const Bytes fresh{'n', 'e', 'w', 0xFF};
  ASSERT_EQ(pty.WriteMaster(fresh), fresh.size());
  COMMTIMEOUTS timeouts = kDriverTimeouts;
  SetCommTimeouts(h, &timeouts);
  EXPECT_EQ(ReadAll(h, fresh.size()), fresh);
  EXPECT_TRUE(CloseHandle(h));
}

TEST_F(Ser2netTest, RawTcpKeepsSettingsLocallyAndHasNoModemLines) {
  const HANDLE h = Open(server.RawName());
  ASSERT_NE(h, INVALID_HANDLE_VALUE) << GetFailureDetail(h);
  DCB dcb = MakeDcb(57600, 7, EVENPARITY);
  EXPECT_TRUE(SetCommState(h, &dcb));
  DCB back{};
  ASSERT_TRUE(NetworkGetCommState(*FindNetworkPort(h), &back));
  EXPECT_EQ(back.BaudRate, 57600u);
  EXPECT_EQ(back.ByteSize, 7);
  DWORD modem = 0;
  EXPECT_FALSE(GetCommModemStatus(h, &modem));
  EXPECT_EQ(GetLastError(), ERROR_NOT_SUPPORTED);
  EXPECT_NE(GetFailureDetail(h).find("no modem lines"), std::string::npos);
  EXPECT_TRUE(CloseHandle(h));
}

// The driver over ser2net: a dropped connection raises OnConnectionLost, and Connect works again
// once the server is back (what --reconnect does).
class DriverOverSer2netTest : public WithCoreApplication<Ser2netTest> {};

TEST_F(DriverOverSer2netTest, ADroppedConnectionIsAHangUpAndConnectWorksWhenTheServerIsBack) {
  TCommPortDriver driver(nullptr);
  driver.SetPortName(server.Rfc2217Name());
  driver.SetBaudRateValue(115200);
  Bytes received;
  int lost = 0;
  driver.SetOnReceiveData([&](TObject*, const void* data, std::uint32_t size) {
    const auto* b = static_cast<const std::uint8_t*>(data);
    received.insert(received.end(), b, b + size);
  });
  driver.SetOnConnectionLost([&](TObject*) { ++lost; });
  ASSERT_TRUE(driver.Connect()) << driver.FailureDetail();
  EXPECT_EQ(PtySpeed(pty), static_cast<speed_t>(B115200));
  const Bytes hello{'h', 'i', 0xFF, 0};
  ASSERT_EQ(pty.WriteMaster(hello), hello.size());
  auto end = Clock::now() + std::chrono::milliseconds(kDeadlineMs);
  while (received.size() < hello.size() && Clock::now() < end) RunEventLoopFor(20);
  EXPECT_EQ(received, hello);

  server.Stop();
  end = Clock::now() + std::chrono::milliseconds(kDeadlineMs);
  while (lost == 0 && Clock::now() < end) RunEventLoopFor(20);
  EXPECT_EQ(lost, 1);
  driver.Disconnect();

  ASSERT_TRUE(server.Start());
  ASSERT_TRUE(driver.Connect()) << driver.FailureDetail();
  received.clear();
  ASSERT_EQ(pty.WriteMaster(hello), hello.size());
  end = Clock::now() + std::chrono::milliseconds(kDeadlineMs);
  while (received.size() < hello.size() && Clock::now() < end) RunEventLoopFor(20);
  EXPECT_EQ(received, hello);
}

// ser2net serving a pty leaves DTR, RTS and break requests unanswered: the driver's calls succeed,
// the port stays up and data flows both ways after them. A raw TCP port refuses them in words.
TEST_F(DriverOverSer2netTest, ControlLinesAndBreakNeitherFailNorStopThePort) {
  TCommPortDriver driver(nullptr);
  driver.SetPortName(server.Rfc2217Name());
  driver.SetBaudRateValue(115200);
  Bytes received;
  driver.SetOnReceiveData([&](TObject*, const void* data, std::uint32_t size) {
    const auto* b = static_cast<const std::uint8_t*>(data);
    received.insert(received.end(), b, b + size);
  });
  ASSERT_TRUE(driver.Connect()) << driver.FailureDetail();
  EXPECT_TRUE(driver.SetDTR(false)) << driver.FailureDetail();
  EXPECT_FALSE(driver.DTRRaised());
  EXPECT_TRUE(driver.SetRTS(false)) << driver.FailureDetail();
  EXPECT_TRUE(driver.SetDTR(true)) << driver.FailureDetail();
  EXPECT_TRUE(driver.SetRTS(true)) << driver.FailureDetail();
  ASSERT_TRUE(driver.SendBreak(20)) << driver.FailureDetail();
  auto end = Clock::now() + std::chrono::milliseconds(kDeadlineMs);
  while (driver.BreakHeld() && Clock::now() < end) RunEventLoopFor(10);
  EXPECT_FALSE(driver.BreakHeld());

  const Bytes hello{'h', 'i', 0xFF, 0};
  ASSERT_EQ(pty.WriteMaster(hello), hello.size());
  end = Clock::now() + std::chrono::milliseconds(kDeadlineMs);
  while (received.size() < hello.size() && Clock::now() < end) RunEventLoopFor(20);
  EXPECT_EQ(received, hello);
  const Bytes out{'o', 'k', 0xFF};
  ASSERT_EQ(driver.SendData(out.data(), static_cast<std::uint32_t>(out.size())), out.size());
  EXPECT_EQ(pty.ReadMaster(out.size(), std::chrono::milliseconds(kDeadlineMs)), out);
  driver.Disconnect();

  driver.SetPortName(server.RawName());
  ASSERT_TRUE(driver.Connect()) << driver.FailureDetail();
  EXPECT_FALSE(driver.SetDTR(false));
  EXPECT_EQ(GetLastError(), ERROR_NOT_SUPPORTED);
  EXPECT_EQ(driver.FailureDetail(), "a raw TCP port has no modem lines");
  EXPECT_TRUE(driver.DTRRaised());
  EXPECT_FALSE(driver.SendBreak(20));
  EXPECT_EQ(driver.FailureDetail(), "a raw TCP port cannot send a break");
  EXPECT_FALSE(driver.BreakHeld());
}

// ---- The scripted server ------------------------------------------------------------------------

Bytes Answer(std::uint8_t command, Bytes value) {
  Bytes b{IAC, SB, COM_PORT_OPTION, static_cast<std::uint8_t>(command + net::comport::kServerOffset)};
  for (std::uint8_t v : value) {
    b.push_back(v);
    if (v == IAC) b.push_back(IAC);
  }
  b.insert(b.end(), {IAC, SE});
  return b;
}
const Bytes kAgree{IAC, DO, COM_PORT_OPTION, IAC, DO, BINARY, IAC, WILL, BINARY};

// The answers a server gives to SetCommState with `dcb` as MakeDcb builds it, with the baud rate
// `rate` answered.
Bytes LineAnswers(std::uint32_t rate) {
  Bytes b;
  for (const Bytes& part : {Answer(1, {Bytes::value_type(rate >> 24), Bytes::value_type(rate >> 16),
                                       Bytes::value_type(rate >> 8), Bytes::value_type(rate)}),
                            Answer(2, {8}), Answer(3, {1}), Answer(4, {1})})
    b.insert(b.end(), part.begin(), part.end());
  return b;
}
const Bytes kStopSizeRequest{IAC, SB, COM_PORT_OPTION, 4, 1, IAC, SE};

TEST(ScriptedServerTest, TheServerRefusesOrIgnoresComPortControl) {
  {
    ScriptedServer server([](Peer& peer) {
      ASSERT_TRUE(peer.Expect({IAC, WILL, COM_PORT_OPTION}));
      peer.Send({IAC, DONT, COM_PORT_OPTION});
      peer.WaitClosed();
    });
    EXPECT_EQ(Open(server.Name()), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_NOT_SUPPORTED);
    EXPECT_NE(GetFailureDetail(INVALID_HANDLE_VALUE).find("refused the COM port option"), std::string::npos);
  }
  {
    ScriptedServer server([](Peer& peer) { peer.WaitClosed(); });  // silence
    const auto start = Clock::now();
    EXPECT_EQ(Open(server.Name()), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_NOT_SUPPORTED);
    EXPECT_NE(GetFailureDetail(INVALID_HANDLE_VALUE).find("no answer"), std::string::npos);
    EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(kNetworkAnswerTimeoutMs + 20000));
    EXPECT_EQ(NetworkFailureMessage(ERROR_NOT_SUPPORTED, server.Name(), GetFailureDetail(INVALID_HANDLE_VALUE)),
              server.Name() + ": " + GetFailureDetail(INVALID_HANDLE_VALUE) + ".");
  }
}

// A write whose time-out ends while the socket is full (the server reads nothing meanwhile) has its
// bytes counted as sent; they reach the server whole once it reads, with no later call on the port.
TEST(ScriptedServerTest, BytesAWriteCountedAsSentReachTheServerWithoutALaterCall) {
  const Bytes out = TestPattern(32 << 20, 11, 239);
  std::promise<DWORD> written;
  std::future<DWORD> writtenFuture = written.get_future();
  std::promise<void> read;
  std::future<void> readFuture = read.get_future();
  Bytes received;
  DWORD sent = 0;
  {
    ScriptedServer server([&](Peer& peer) {
      if (writtenFuture.wait_for(std::chrono::seconds(60)) == std::future_status::ready) {
        const DWORD count = writtenFuture.get();
        const auto end = Clock::now() + std::chrono::milliseconds(kDeadlineMs);
        std::vector<std::uint8_t> buffer(1 << 16);
        while (received.size() < count && Clock::now() < end) {
          pollfd p{peer.fd(), POLLIN, 0};
          if (::poll(&p, 1, 100) <= 0) continue;
          const ssize_t n = ::recv(peer.fd(), buffer.data(), buffer.size(), 0);
          if (n <= 0) break;
          received.insert(received.end(), buffer.begin(), buffer.begin() + n);
        }
      }
      read.set_value();
    });
    const HANDLE h = Open(server.Name("tcp"));
    ASSERT_NE(h, INVALID_HANDLE_VALUE) << GetFailureDetail(h);
    COMMTIMEOUTS timeouts{};
    timeouts.WriteTotalTimeoutConstant = 300;
    ASSERT_TRUE(SetCommTimeouts(h, &timeouts));
    const BOOL ok = WriteFile(h, out.data(), static_cast<DWORD>(out.size()), &sent, nullptr);
    written.set_value(sent);
    EXPECT_TRUE(ok);
    // The server reads now; this side makes no call until it has had all it is waiting for.
    readFuture.wait();
    CloseHandle(h);
  }
  ASSERT_GT(sent, 0u);
  ASSERT_LT(sent, out.size()) << "the socket took the whole write: nothing was left to send later";
  EXPECT_EQ(received.size(), sent);
  EXPECT_TRUE(std::equal(received.begin(), received.end(), out.begin()));
}

TEST(ScriptedServerTest, ASettingTheServerDidNotTakeIsRefusedWithWhatItAnswered) {
  ScriptedServer server([](Peer& peer) {
    ASSERT_TRUE(peer.Expect({IAC, WILL, COM_PORT_OPTION}));
    peer.Send(kAgree);
    ASSERT_TRUE(peer.Expect(kStopSizeRequest));
    peer.Send(LineAnswers(9600));
    peer.WaitClosed();
  });
  const HANDLE h = Open(server.Name());
  ASSERT_NE(h, INVALID_HANDLE_VALUE) << GetFailureDetail(h);
  DCB dcb = MakeDcb(115200);
  EXPECT_FALSE(SetCommState(h, &dcb));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(GetFailureDetail(h), "the server refused 115200 bit/s (it answered 9600 bit/s)");
  CloseHandle(h);
}

TEST(ScriptedServerTest, AnswersSplitIntoSingleBytesAndAnEndlessSubnegotiationAreSurvived) {
  ScriptedServer server([](Peer& peer) {
    ASSERT_TRUE(peer.Expect({IAC, WILL, COM_PORT_OPTION}));
    peer.Send(kAgree);
    ASSERT_TRUE(peer.Expect(kStopSizeRequest));
    // A subnegotiation of two megabytes before the answers, then the answers a byte at a time.
    Bytes endless{IAC, SB, COM_PORT_OPTION, 101};
    endless.resize(2 << 20, 7);
    endless.insert(endless.end(), {IAC, SE});
    peer.Send(endless);
    for (std::uint8_t b : LineAnswers(115200)) peer.Send({b});
    peer.Send({'o', 'k', IAC, IAC});
    peer.WaitClosed();
  });
  const HANDLE h = Open(server.Name());
  ASSERT_NE(h, INVALID_HANDLE_VALUE) << GetFailureDetail(h);
  DCB dcb = MakeDcb(115200);
  EXPECT_TRUE(SetCommState(h, &dcb)) << GetFailureDetail(h);
  COMMTIMEOUTS timeouts = kDriverTimeouts;
  SetCommTimeouts(h, &timeouts);
  EXPECT_EQ(ReadAll(h, 3), (Bytes{'o', 'k', 0xFF}));
  CloseHandle(h);
}

TEST(ScriptedServerTest, UnansweredLineSettingsTimeOut) {
  ScriptedServer server([](Peer& peer) {
    ASSERT_TRUE(peer.Expect({IAC, WILL, COM_PORT_OPTION}));
    peer.Send(kAgree);
    peer.WaitClosed(kDeadlineMs);
  });
  const HANDLE h = Open(server.Name());
  ASSERT_NE(h, INVALID_HANDLE_VALUE) << GetFailureDetail(h);
  DCB dcb = MakeDcb(115200);
  EXPECT_FALSE(SetCommState(h, &dcb));
  EXPECT_EQ(GetLastError(), ERROR_SEM_TIMEOUT);
  CloseHandle(h);
}

// The open as a whole ends within the connect time-out: a server that takes 2.2 s to agree and
// then almost 3 s to answer the first settings answers each step in time, but the port's first
// settings fail once 5 s have passed since the open began.
TEST(ScriptedServerTest, TheFirstSettingsEndWithTheOpensTimeOut) {
  ScriptedServer server([](Peer& peer) {
    ASSERT_TRUE(peer.Expect({IAC, WILL, COM_PORT_OPTION}));
    std::this_thread::sleep_for(std::chrono::milliseconds(2200));
    peer.Send(kAgree);
    ASSERT_TRUE(peer.Expect(kStopSizeRequest));
    std::this_thread::sleep_for(std::chrono::milliseconds(2900));
    peer.Send(LineAnswers(115200));
    peer.WaitClosed(kDeadlineMs);
  });
  const HANDLE h = Open(server.Name());
  ASSERT_NE(h, INVALID_HANDLE_VALUE) << GetFailureDetail(h);
  DCB dcb = MakeDcb(115200);
  EXPECT_FALSE(SetCommState(h, &dcb));
  EXPECT_EQ(GetLastError(), ERROR_SEM_TIMEOUT);
  EXPECT_EQ(GetFailureDetail(h), "the server did not answer the line settings within the connect time-out (5 s)");
  CloseHandle(h);
}

TEST(ScriptedServerTest, SendingWaitsWhileTheServerSuspendsIt) {
  ScriptedServer server([](Peer& peer) {
    ASSERT_TRUE(peer.Expect({IAC, WILL, COM_PORT_OPTION}));
    peer.Send(kAgree);
    peer.Send(Answer(8, {}));  // FLOWCONTROL-SUSPEND
    peer.Send({'s'});          // the client knows of the suspension once this arrives
    // The write below times out unsent: none of it comes, not at the close either (this returns
    // once the client has closed).
    EXPECT_FALSE(peer.Expect({'w'}, kDeadlineMs));
    peer.WaitClosed();
  });
  const HANDLE h = Open(server.Name());
  ASSERT_NE(h, INVALID_HANDLE_VALUE) << GetFailureDetail(h);
  COMMTIMEOUTS timeouts = kDriverTimeouts;
  SetCommTimeouts(h, &timeouts);
  ASSERT_EQ(ReadAll(h, 1), Bytes{'s'});
  const Bytes text{'w', 'a', 'i', 't', 'e', 'd'};
  DWORD written = 99;
  EXPECT_TRUE(WriteFile(h, text.data(), static_cast<DWORD>(text.size()), &written, nullptr));
  EXPECT_EQ(written, 0u);  // the write time-out passed while the server held sending back
  CloseHandle(h);
}

TEST(ScriptedServerTest, AConnectionTheServerClosesIsAHangUpAfterTheLastBytes) {
  ScriptedServer server([](Peer& peer) { peer.Send({'b', 'y', 'e'}); });
  const HANDLE h = Open(server.Name("tcp"));
  ASSERT_NE(h, INVALID_HANDLE_VALUE) << GetFailureDetail(h);
  COMMTIMEOUTS timeouts = kDriverTimeouts;
  SetCommTimeouts(h, &timeouts);
  EXPECT_EQ(ReadAll(h, 3), (Bytes{'b', 'y', 'e'}));
  const auto end = Clock::now() + std::chrono::milliseconds(kDeadlineMs);
  COMSTAT stat{};
  while (ClearCommError(h, nullptr, &stat) && Clock::now() < end)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_EQ(GetLastError(), ERROR_DEVICE_NOT_CONNECTED);
  DWORD n = 0;
  std::uint8_t b = 0;
  EXPECT_FALSE(ReadFile(h, &b, 1, &n, nullptr));
  EXPECT_EQ(NetworkFailureMessage(ERROR_DEVICE_NOT_CONNECTED, "tcp://x:1", GetFailureDetail(h)),
            "tcp://x:1: the connection dropped. Connect again, or use --reconnect.");
  CloseHandle(h);
}

// A server that sends a little more than the input queue holds and then resets the connection: the
// reader has stopped for room with the rest in the socket, a write fails at once (the connection is
// gone), and still every byte the socket received is read before the port reports the drop. (A
// little more: a socket the client does not read from takes only a few KB on a busy machine.)
TEST(ScriptedServerTest, EveryByteTheSocketReceivedIsReadBeforeTheDropIsReported) {
  const Bytes in = TestPattern((1 << 20) + 1024, 7, 253);
  std::atomic<bool> allOut{false};
  ScriptedServer server([&in, &allOut](Peer& peer) {
    peer.Send(in);
    // A reset drops what the server has not sent yet: wait until the client's side has it all.
    const auto end = Clock::now() + std::chrono::milliseconds(kDeadlineMs);
    int unsent = 1;
    while (::ioctl(peer.fd(), SIOCOUTQ, &unsent) == 0 && unsent > 0 && Clock::now() < end)
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    allOut = unsent == 0;
    const linger reset{1, 0};
    ::setsockopt(peer.fd(), SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
  });
  const HANDLE h = Open(server.Name("tcp"));
  ASSERT_NE(h, INVALID_HANDLE_VALUE) << GetFailureDetail(h);
  COMMTIMEOUTS timeouts = kDriverTimeouts;
  SetCommTimeouts(h, &timeouts);
  const auto end = Clock::now() + std::chrono::milliseconds(kDeadlineMs);
  while (Queued(h) < (1 << 20) - (16 << 10) && Clock::now() < end)
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  ASSERT_GE(Queued(h), (1u << 20) - (16u << 10)) << "the input queue did not fill";
  const std::uint8_t x = 'x';
  DWORD n = 0;
  while (WriteFile(h, &x, 1, &n, nullptr) && Clock::now() < end)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ASSERT_EQ(GetLastError(), ERROR_DEVICE_NOT_CONNECTED) << "the reset did not come";
  ASSERT_TRUE(allOut) << "the client's socket did not take all the server sent";
  const Bytes got = ReadAll(h, in.size());
  EXPECT_TRUE(got == in) << got.size() << " bytes came of " << in.size();
  COMSTAT stat{};
  EXPECT_FALSE(ClearCommError(h, nullptr, &stat));
  EXPECT_EQ(GetLastError(), ERROR_DEVICE_NOT_CONNECTED);
  CloseHandle(h);
}

// A server that never answers PURGE-DATA and sends data right after the request: the purge still
// succeeds, and every byte that came after it was asked for is delivered.
TEST(ScriptedServerTest, DataAfterAnUnansweredPurgeIsDelivered) {
  const Bytes data = TestPattern(100000, 1, 255);
  ScriptedServer server([&data](Peer& peer) {
    ASSERT_TRUE(peer.Expect({IAC, WILL, COM_PORT_OPTION}));
    peer.Send(kAgree);
    ASSERT_TRUE(peer.Expect({IAC, SB, COM_PORT_OPTION, net::comport::PURGE_DATA}));
    Bytes escaped;
    for (std::uint8_t b : data) {
      escaped.push_back(b);
      if (b == IAC) escaped.push_back(IAC);
    }
    peer.Send(escaped);
    peer.WaitClosed(kDeadlineMs);
  });
  const HANDLE h = Open(server.Name());
  ASSERT_NE(h, INVALID_HANDLE_VALUE) << GetFailureDetail(h);
  EXPECT_TRUE(PurgeComm(h, PURGE_RXABORT | PURGE_RXCLEAR));
  COMMTIMEOUTS timeouts = kDriverTimeouts;
  SetCommTimeouts(h, &timeouts);
  const Bytes got = ReadAll(h, data.size());
  EXPECT_TRUE(got == data) << got.size() << " bytes came of " << data.size();
  CloseHandle(h);
}

// A server that floods the client with option requests and reads none of the replies is cut off,
// and the drop says so in words (the monitor shows them in place of "the device has gone away").
TEST(ScriptedServerTest, AServerFloodingRequestsIsCutOffInWords) {
  ScriptedServer server([](Peer& peer) {
    ASSERT_TRUE(peer.Expect({IAC, WILL, COM_PORT_OPTION}));
    peer.Send(kAgree);
    Bytes flood;
    for (int i = 0; i < 64 * 1024; ++i) flood.insert(flood.end(), {IAC, WILL, 99});  // each asks for a refusal
    // Sends until the client stops reading or closes, reading nothing.
    const auto end = Clock::now() + std::chrono::milliseconds(kDeadlineMs);
    while (Clock::now() < end) {
      pollfd p{peer.fd(), POLLOUT, 0};
      if (::poll(&p, 1, 100) <= 0) continue;
      if ((p.revents & (POLLERR | POLLHUP)) != 0 ||
          ::send(peer.fd(), flood.data(), flood.size(), MSG_NOSIGNAL | MSG_DONTWAIT) < 0) {
        if (errno != EAGAIN) break;
      }
    }
  });
  // On a busy machine the flood may cut the connection off while it is still being opened.
  const HANDLE h = Open(server.Name());
  if (h != INVALID_HANDLE_VALUE) {
    const auto end = Clock::now() + std::chrono::milliseconds(kDeadlineMs);
    COMSTAT stat{};
    while (ClearCommError(h, nullptr, &stat) && Clock::now() < end)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_EQ(GetLastError(), ERROR_DEVICE_NOT_CONNECTED);
  EXPECT_NE(GetFailureDetail(h).find("flooded the connection with requests"), std::string::npos) << GetFailureDetail(h);
  // What this side cut off, it says as the loss's reason.
  if (h != INVALID_HANDLE_VALUE) {
    EXPECT_EQ(GetLossReason(h), GetFailureDetail(h));
  }
  if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
}

// ---- Control lines, break and line errors on the test's port server ------------------------------

struct ControlCall {
  const char* name;
  BOOL (*call)(HANDLE);
  std::uint8_t value;   // the SET-CONTROL value that goes out
  const char* refused;  // the words when the server answers the other state
};
const ControlCall kControlCalls[] = {
    {"SETDTR", [](HANDLE h) { return EscapeCommFunction(h, SETDTR); }, 8,
     "the server refused DTR on (it answered DTR off)"},
    {"CLRDTR", [](HANDLE h) { return EscapeCommFunction(h, CLRDTR); }, 9,
     "the server refused DTR off (it answered DTR on)"},
    {"SETRTS", [](HANDLE h) { return EscapeCommFunction(h, SETRTS); }, 11,
     "the server refused RTS on (it answered RTS off)"},
    {"CLRRTS", [](HANDLE h) { return EscapeCommFunction(h, CLRRTS); }, 12,
     "the server refused RTS off (it answered RTS on)"},
    {"SetCommBreak", [](HANDLE h) { return SetCommBreak(h); }, 5,
     "the server refused break on (it answered break off)"},
    {"ClearCommBreak", [](HANDLE h) { return ClearCommBreak(h); }, 6,
     "the server refused break off (it answered break on)"},
};

// Each call sends its SET-CONTROL request; an answer of the state asked succeeds, an answer of the
// other state fails in words, and no answer (the server answers the baud rate query that follows,
// so it has passed over the request) counts as sent.
TEST(ComPortServerTest, EachControlCallIsASetControlRequestJudgedByItsAnswer) {
  for (const ControlAnswers answers : {ControlAnswers::Same, ControlAnswers::Contrary, ControlAnswers::None}) {
    SCOPED_TRACE(answers == ControlAnswers::Same ? "same" : answers == ControlAnswers::Contrary ? "contrary" : "none");
    ComPortServer server(answers);
    const HANDLE h = Open(server.Name());
    ASSERT_NE(h, INVALID_HANDLE_VALUE) << GetFailureDetail(h);
    Bytes sent;
    for (const ControlCall& c : kControlCalls) {
      SCOPED_TRACE(c.name);
      sent.push_back(c.value);
      if (answers == ControlAnswers::Contrary) {
        EXPECT_FALSE(c.call(h));
        EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
        EXPECT_EQ(GetFailureDetail(h), c.refused);
      } else {
        EXPECT_TRUE(c.call(h)) << GetFailureDetail(h);
      }
      EXPECT_EQ(server.ControlValues(), sent);
    }
    EXPECT_FALSE(EscapeCommFunction(h, 99));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(server.ControlValues(), sent);  // nothing goes out for a function there is none of
    EXPECT_TRUE(CloseHandle(h));
  }
}

// A server that answers nothing after the opening (not even the baud rate query): each request
// waits the control time-out at most, counts as sent, and the port goes on.
TEST(ComPortServerTest, ASilentServerHoldsAControlCallNoLongerThanTheTimeOut) {
  ComPortServer server(ControlAnswers::None, false);
  const HANDLE h = Open(server.Name());
  ASSERT_NE(h, INVALID_HANDLE_VALUE) << GetFailureDetail(h);
  const auto start = Clock::now();
  EXPECT_TRUE(SetCommBreak(h));
  EXPECT_TRUE(ClearCommBreak(h));
  EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(2 * kNetworkControlAnswerTimeoutMs + 20000));
  EXPECT_EQ(server.ControlValues(), (Bytes{5, 6}));
  server.Send({'u', 'p'});
  COMMTIMEOUTS timeouts = kDriverTimeouts;
  SetCommTimeouts(h, &timeouts);
  EXPECT_EQ(ReadAll(h, 2), (Bytes{'u', 'p'}));
  EXPECT_TRUE(CloseHandle(h));
}

// Each parity goes out as its own SET-PARITY value.
TEST(ComPortServerTest, EachParityIsSentAsItsRfc2217Value) {
  ComPortServer server;
  const HANDLE h = Open(server.Name());
  ASSERT_NE(h, INVALID_HANDLE_VALUE) << GetFailureDetail(h);
  const std::pair<BYTE, std::uint8_t> cases[] = {
      {ODDPARITY, 2}, {EVENPARITY, 3}, {MARKPARITY, 4}, {SPACEPARITY, 5}, {NOPARITY, 1}};
  for (const auto& [parity, value] : cases) {
    SCOPED_TRACE(int(parity));
    DCB dcb = MakeDcb(9600, 7, parity);
    ASSERT_TRUE(SetCommState(h, &dcb)) << GetFailureDetail(h);
    Bytes sent;
    for (const ComPortRequest& r : server.Requests())
      if (r.command == net::comport::SET_PARITY) sent = r.value;
    EXPECT_EQ(sent, Bytes{value});
  }
  EXPECT_TRUE(CloseHandle(h));
}

TEST(ComPortServerTest, ARawTcpPortRefusesControlLinesAndBreakInWords) {
  Bytes got;
  {
    ScriptedServer server([&got](Peer& peer) {
      peer.WaitClosed();
      got = peer.got();
    });
    const HANDLE h = Open(server.Name("tcp"));
    ASSERT_NE(h, INVALID_HANDLE_VALUE) << GetFailureDetail(h);
    for (const ControlCall& c : kControlCalls) {
      SCOPED_TRACE(c.name);
      EXPECT_FALSE(c.call(h));
      EXPECT_EQ(GetLastError(), ERROR_NOT_SUPPORTED);
      EXPECT_EQ(GetFailureDetail(h), c.value == 5 || c.value == 6 ? "a raw TCP port cannot send a break"
                                                                  : "a raw TCP port has no modem lines");
    }
    EXPECT_TRUE(CloseHandle(h));
  }
  EXPECT_TRUE(got.empty());  // nothing of them reached the server
}

// The driver on the port server: Connect sends DTR and RTS as EnableDTROnOpen and HwFlow say (no
// RTS request under RTS/CTS flow, where the server drives it), and SetDTR, SetRTS and SendBreak
// send theirs; data flows around them. A contrary answer leaves the driver's view of the line.
class DriverOnComPortServerTest : public WithCoreApplication<::testing::Test> {};

TEST_F(DriverOnComPortServerTest, ConnectAndTheControlMethodsSendTheirRequests) {
  struct Case {
    bool dtrOnOpen;
    THwFlowControl flow;
    Bytes atOpen;  // flow control, DTR, RTS
  };
  const Case cases[] = {
      {true, hfNONERTSON, {1, 8, 11}},
      {false, hfNONE, {1, 9, 12}},
      {true, hfRTSCTS, {3, 8}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "DTR on open " << c.dtrOnOpen << ", flow " << int(c.flow));
    ComPortServer server;
    TCommPortDriver driver(nullptr);
    driver.SetPortName(server.Name());
    driver.SetEnableDTROnOpen(c.dtrOnOpen);
    driver.SetHwFlow(c.flow);
    Bytes received;
    driver.SetOnReceiveData([&](TObject*, const void* data, std::uint32_t size) {
      const auto* b = static_cast<const std::uint8_t*>(data);
      received.insert(received.end(), b, b + size);
    });
    ASSERT_TRUE(driver.Connect()) << driver.FailureDetail();
    EXPECT_EQ(server.ControlValues(), c.atOpen);
    EXPECT_EQ(driver.DTRRaised(), c.dtrOnOpen);

    Bytes expected = c.atOpen;
    EXPECT_TRUE(driver.SetDTR(!c.dtrOnOpen)) << driver.FailureDetail();
    expected.push_back(c.dtrOnOpen ? 9 : 8);
    EXPECT_EQ(driver.DTRRaised(), !c.dtrOnOpen);
    if (c.flow != hfRTSCTS) {
      EXPECT_TRUE(driver.SetRTS(c.flow == hfNONE)) << driver.FailureDetail();
      expected.push_back(c.flow == hfNONE ? 11 : 12);
    }
    ASSERT_TRUE(driver.SendBreak(20)) << driver.FailureDetail();
    const auto end = Clock::now() + std::chrono::milliseconds(kDeadlineMs);
    while (driver.BreakHeld() && Clock::now() < end) RunEventLoopFor(10);
    EXPECT_FALSE(driver.BreakHeld());
    expected.insert(expected.end(), {5, 6});
    EXPECT_EQ(server.ControlValues(), expected);

    server.Send({'o', 'k', IAC, IAC});
    const Bytes out{'h', 'i', 0xFF};
    ASSERT_EQ(driver.SendData(out.data(), static_cast<std::uint32_t>(out.size())), out.size());
    EXPECT_TRUE(server.WaitUntil([&](const ComPortServer& s) { return s.Data() == out; }));
    const auto until = Clock::now() + std::chrono::milliseconds(kDeadlineMs);
    while (received.size() < 3 && Clock::now() < until) RunEventLoopFor(10);
    EXPECT_EQ(received, (Bytes{'o', 'k', 0xFF}));
  }

  ComPortServer contrary(ControlAnswers::Contrary);
  TCommPortDriver driver(nullptr);
  driver.SetPortName(contrary.Name());
  ASSERT_TRUE(driver.Connect()) << driver.FailureDetail();  // the settings take no notice of DTR and RTS answers
  EXPECT_FALSE(driver.SetDTR(false));
  EXPECT_EQ(driver.FailureDetail(), "the server refused DTR off (it answered DTR on)");
  EXPECT_TRUE(driver.DTRRaised());
}

// A server that reads nothing for a while: SendDataTimed ends at its time-out, and what it counted
// as sent reaches the server whole after Disconnect, once the server reads (raw TCP, and RFC 2217
// with every byte value, IAC doubled on the wire).
class DriverSendThenDisconnectTest : public WithCoreApplication<::testing::TestWithParam<bool>> {};

TEST_P(DriverSendThenDisconnectTest, EveryByteCountedAsSentReachesTheServer) {
  const bool rfc2217 = GetParam();
  const Bytes out = TestPattern(32 << 20, 11, 239);
  std::promise<void> closed;
  std::shared_future<void> closedFuture = closed.get_future().share();
  Bytes received;
  std::uint32_t sent = 0;
  {
    std::optional<ComPortServer> comPort;
    std::optional<ScriptedServer> raw;
    if (rfc2217)
      comPort.emplace();
    else
      raw.emplace([&](Peer& peer) {
        if (closedFuture.wait_for(std::chrono::seconds(60)) != std::future_status::ready) return;
        peer.WaitClosed(kDeadlineMs);
        received = peer.got();
      });
    TCommPortDriver driver(nullptr);
    driver.SetPortName(rfc2217 ? comPort->Name() : raw->Name("tcp"));
    driver.SetBaudRateValue(115200);
    ASSERT_TRUE(driver.Connect()) << driver.FailureDetail();
    if (comPort) comPort->PauseReading(true);
    sent = driver.SendDataTimed(out.data(), static_cast<std::uint32_t>(out.size()), 300);
    driver.Disconnect();
    closed.set_value();
    if (comPort) {
      comPort->PauseReading(false);
      EXPECT_TRUE(comPort->WaitUntil([&](const ComPortServer& s) { return s.Data().size() >= sent; }));
      received = comPort->Data();
    }
  }
  ASSERT_GT(sent, 0u);
  ASSERT_LT(sent, out.size()) << "the sockets took the whole send: nothing was left queued at the close";
  EXPECT_EQ(received.size(), sent);
  EXPECT_TRUE(std::equal(received.begin(), received.end(), out.begin()));
}

INSTANTIATE_TEST_SUITE_P(RawAndRfc2217, DriverSendThenDisconnectTest, ::testing::Bool());

// NOTIFY-LINESTATE: its error bits reach OnLineErrors as the error mask at the next tick, and the
// counts count each notification with the bit; the bits that are not errors count for nothing.
TEST_F(DriverOnComPortServerTest, LineStateNotificationsAreTheDriversLineErrors) {
  ComPortServer server;
  TCommPortDriver driver(nullptr);
  driver.SetPortName(server.Name());
  std::vector<DWORD> masks;
  Bytes received;
  driver.SetOnLineErrors([&](TObject*, DWORD mask) { masks.push_back(mask); });
  driver.SetOnReceiveData([&](TObject*, const void* data, std::uint32_t size) {
    const auto* b = static_cast<const std::uint8_t*>(data);
    received.insert(received.end(), b, b + size);
  });
  ASSERT_TRUE(driver.Connect()) << driver.FailureDetail();
  // Mask requests for the notifications went out at the open.
  EXPECT_TRUE(server.WaitUntil([](const ComPortServer& s) {
    for (const ComPortRequest& r : s.Requests())
      if (r.command == 10 && r.value == Bytes{0x1E}) return true;
    return false;
  }));
  // A notification comes before the byte behind it, so its tick is that byte's or an earlier one.
  const auto waitFor = [&](std::size_t bytes) {
    const auto end = Clock::now() + std::chrono::milliseconds(kDeadlineMs);
    while (received.size() < bytes && Clock::now() < end) RunEventLoopFor(10);
  };

  server.SendCommand(6, {0x7F});  // break, framing, parity, overrun, with data ready and the transmitter's bits
  server.Send({'a'});
  waitFor(1);
  ASSERT_EQ(masks.size(), 1u);
  EXPECT_EQ(masks[0], static_cast<DWORD>(CE_BREAK | CE_FRAME | CE_RXPARITY | CE_OVERRUN));
  server.SendCommand(6, {0x60});  // no error
  server.SendCommand(6, {0x08});
  server.Send({'b'});
  waitFor(2);
  ASSERT_EQ(masks.size(), 2u);
  EXPECT_EQ(masks[1], static_cast<DWORD>(CE_FRAME));
  CommLineErrorCounts counts{};
  ASSERT_TRUE(GetCommLineErrorCounts(driver.PortHandle(), &counts));
  EXPECT_EQ(counts.framing, 2u);
  EXPECT_EQ(counts.parity, 1u);
  EXPECT_EQ(counts.overrun, 1u);
  EXPECT_EQ(counts.breaks, 1u);
  EXPECT_EQ(received, (Bytes{'a', 'b'}));
}

TEST(NetworkPortNameTest, NamesAreParsedOrRefusedInWords) {
  struct Case {
    const char* name;
    bool ok;
    bool rfc2217;
    const char* host;
    int port;
  };
  const Case cases[] = {
      {"rfc2217://127.0.0.1:2000", true, true, "127.0.0.1", 2000},
      {"RFC2217://lab-box.local:7000", true, true, "lab-box.local", 7000},
      {"tcp://[::1]:65535", true, false, "::1", 65535},
      {"tcp://host", false, false, "", 0},
      {"tcp://host:0", false, false, "", 0},
      {"tcp://host:65536", false, false, "", 0},
      {"tcp://:2000", false, false, "", 0},
      {"tcp://::1:2000", false, false, "", 0},
      {"tcp://[::1]2000", false, false, "", 0},
      {"tcp://a b:1", false, false, "", 0},
      {"telnet://host:1", false, false, "", 0},
  };
  for (const Case& c : cases) {
    NetworkPortAddress address;
    std::string why;
    EXPECT_EQ(ParseNetworkPortName(c.name, address, why), c.ok) << c.name;
    if (c.ok) {
      EXPECT_EQ(address.rfc2217, c.rfc2217) << c.name;
      EXPECT_EQ(address.host, c.host) << c.name;
      EXPECT_EQ(address.port, c.port) << c.name;
    } else {
      EXPECT_FALSE(why.empty()) << c.name;
    }
  }
  EXPECT_EQ(Open("tcp://host:0"), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  // Nobody listens: refused, at once.
  const std::string closed = "rfc2217://127.0.0.1:" + std::to_string(FreePort());
  EXPECT_EQ(Open(closed), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_CONNECTION_REFUSED);
  EXPECT_NE(NetworkFailureMessage(ERROR_CONNECTION_REFUSED, closed, GetFailureDetail(INVALID_HANDLE_VALUE))
                .find("connection refused"),
            std::string::npos);
}

}  // namespace
