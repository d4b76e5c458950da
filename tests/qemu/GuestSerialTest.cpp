// The Linux layer and the monitor on real kernel serial drivers: the 8250's 16550A UART (ttyS1) and
// ftdi_sio's FT232 adapter (ttyUSB0) of a QEMU guest. Runs inside the guest only, started by its
// /init (tests/qemu/guest_stage.py builds the guest and plays the far end of both lines: it echoes
// what comes, and sends, streams, unplugs and plugs in the adapter when asked with "@@host ..."
// lines on the console). The guest runs as root, so the exclusive open is the layer's lock and not
// TIOCEXCL, and a second descriptor can read what the kernel holds for a port the layer has open.
#include "GuestSupport.h"
#include "KernelTermios.h"
#include "WinApi.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>

using namespace guest;
using namespace win32;

namespace {

const std::string kUart = EnvOr("GUEST_UART", "/dev/ttyS1");
const std::string kAdapter = EnvOr("GUEST_ADAPTER", "/dev/ttyUSB0");
const std::string kAdapterSerial = EnvOr("GUEST_ADAPTER_SERIAL", "");  // the serial number QEMU gave it
constexpr int kStreamModulus = 251;                                    // the host's stream: byte i is i % 251

// What the kernel holds for a device, read through a descriptor of its own.
KernelTermios KernelSettingsOf(const std::string& path) {
  KernelTermios t{};
  const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  EXPECT_GE(fd, 0) << path;
  if (fd >= 0) {
    EXPECT_TRUE(GetKernelTermios(fd, t));
    ::close(fd);
  }
  return t;
}

// The modem lines /proc/tty/driver/serial shows for the 8250's port `line` ("RTS|CTS|DTR|DSR|CD").
std::string ProcSerialLines(int line) {
  std::ifstream proc("/proc/tty/driver/serial");
  const std::string prefix = std::to_string(line) + ":";
  for (std::string text; std::getline(proc, text);) {
    if (text.compare(0, prefix.size(), prefix) != 0) continue;
    const std::size_t space = text.rfind(' ');
    const std::string last = text.substr(space + 1);
    return last.find(':') == std::string::npos ? last : std::string();
  }
  return "?";
}

bool HasSignal(const std::string& lines, const std::string& name) {
  std::stringstream in(lines);
  for (std::string word; std::getline(in, word, '|');)
    if (word == name) return true;
  return false;
}

DCB Frame(DWORD rate, BYTE dataBits, BYTE parity, BYTE stopBits) {
  DCB dcb{};
  dcb.DCBlength = sizeof(DCB);
  dcb.BaudRate = rate;
  dcb.Flags = DCB_fBinary | (DTR_CONTROL_ENABLE << DCB_fDtrControlShift) | (RTS_CONTROL_ENABLE << DCB_fRtsControlShift);
  dcb.XonLim = dcb.XoffLim = 512;
  dcb.ByteSize = dataBits;
  dcb.Parity = parity;
  dcb.StopBits = stopBits;
  dcb.XonChar = 0x11;
  dcb.XoffChar = 0x13;
  return dcb;
}

class Port : public ::testing::Test {
 protected:
  HANDLE Open(const std::string& path) {
    return api.CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                           nullptr);
  }
  void SetUp() override {
    h = Open(kUart);
    ASSERT_NE(h, INVALID_HANDLE_VALUE) << kUart << ": error " << win32::GetLastError();
  }
  void TearDown() override {
    if (h != INVALID_HANDLE_VALUE) api.CloseHandle(h);
  }
  bool Set(DCB dcb) { return api.SetCommState(h, &dcb) != FALSE; }

  WinApi& api = LinuxWinApi();
  HANDLE h = INVALID_HANDLE_VALUE;
};

using Uart = Port;

TEST_F(Uart, EveryFrameIsTakenAndReadBackFromTheKernel) {
  const BYTE parities[] = {NOPARITY, ODDPARITY, EVENPARITY, MARKPARITY, SPACEPARITY};
  const tcflag_t sizes[] = {CS5, CS6, CS7, CS8};
  for (BYTE bits = 5; bits <= 8; ++bits)
    for (BYTE parity : parities)
      for (BYTE stop : {ONESTOPBIT, ONE5STOPBITS, TWOSTOPBITS}) {
        SCOPED_TRACE(testing::Message() << int(bits) << " data bits, parity " << int(parity) << ", stop bits code "
                                        << int(stop));
        // 1.5 stop bits go only with 5 data bits, 2 only with more (the UART's own rule).
        const bool valid = stop == ONE5STOPBITS ? bits == 5 : !(stop == TWOSTOPBITS && bits == 5);
        ASSERT_TRUE(Set(Frame(9600, 8, NOPARITY, ONESTOPBIT)));
        if (!valid) {
          EXPECT_FALSE(Set(Frame(9600, bits, parity, stop)));
          EXPECT_EQ(win32::GetLastError(), ERROR_INVALID_PARAMETER);
          continue;
        }
        ASSERT_TRUE(Set(Frame(9600, bits, parity, stop))) << "error " << win32::GetLastError();
        const KernelTermios k = KernelSettingsOf(kUart);
        EXPECT_EQ(k.c_cflag & CSIZE, sizes[bits - 5]);
        EXPECT_EQ((k.c_cflag & PARENB) != 0, parity != NOPARITY);
        if (parity != NOPARITY) {
          EXPECT_EQ((k.c_cflag & PARODD) != 0, parity == ODDPARITY || parity == MARKPARITY);
          EXPECT_EQ((k.c_cflag & CMSPAR) != 0, parity == MARKPARITY || parity == SPACEPARITY);
        }
        // The UART sends 1.5 stop bits for CSTOPB with 5 data bits.
        EXPECT_EQ((k.c_cflag & CSTOPB) != 0, stop != ONESTOPBIT);
      }
}

TEST_F(Uart, RatesAreTakenOrRefusedAsTheUartCanMakeThem) {
  // The UART divides 1.8432 MHz / 16 = 115200 by a whole number.
  struct Case {
    DWORD rate;
    bool taken;
  };
  const Case cases[] = {
      {50, true},      {300, true},    {9600, true},
      {19200, true},   {115200, true}, {7200, true},  // 115200 / 16, no B constant: BOTHER
      {100000, false},                                // the nearest divisor, 1, makes 115200: 15% off
      {500000, false},                                // above what the clock gives
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rate);
    ASSERT_TRUE(Set(Frame(19200, 8, NOPARITY, ONESTOPBIT)));
    EXPECT_EQ(Set(Frame(c.rate, 8, NOPARITY, ONESTOPBIT)), c.taken);
    const std::uint32_t kernelRate = KernelTermiosOutputRate(KernelSettingsOf(kUart));
    if (c.taken) {
      EXPECT_EQ(kernelRate, c.rate);
    } else {
      EXPECT_EQ(win32::GetLastError(), ERROR_INVALID_PARAMETER);
      EXPECT_EQ(kernelRate, 19200u) << "the previous settings are put back";
    }
  }
}

TEST_F(Uart, FlowControlReachesTheKernel) {
  DCB hard = Frame(9600, 8, NOPARITY, ONESTOPBIT);
  hard.Flags = DCB_fBinary | DCB_fOutxCtsFlow | (RTS_CONTROL_HANDSHAKE << DCB_fRtsControlShift);
  ASSERT_TRUE(Set(hard));
  KernelTermios k = KernelSettingsOf(kUart);
  EXPECT_NE(k.c_cflag & CRTSCTS, 0u);
  EXPECT_EQ(k.c_iflag & (IXON | IXOFF), 0u);

  DCB soft = Frame(9600, 8, NOPARITY, ONESTOPBIT);
  soft.Flags |= DCB_fOutX | DCB_fInX;
  ASSERT_TRUE(Set(soft));
  k = KernelSettingsOf(kUart);
  EXPECT_EQ(k.c_cflag & CRTSCTS, 0u);
  EXPECT_EQ(k.c_iflag & (IXON | IXOFF), static_cast<std::uint32_t>(IXON | IXOFF));
  EXPECT_EQ(k.c_cc[VSTART], 0x11);
  EXPECT_EQ(k.c_cc[VSTOP], 0x13);

  ASSERT_TRUE(Set(Frame(9600, 8, NOPARITY, ONESTOPBIT)));
  k = KernelSettingsOf(kUart);
  EXPECT_EQ(k.c_cflag & CRTSCTS, 0u);
  EXPECT_EQ(k.c_iflag & (IXON | IXOFF), 0u);
}

TEST_F(Uart, DtrRtsAndBreakReachTheUart) {
  const int line = kUart.back() - '0';
  DCB low = Frame(9600, 8, NOPARITY, ONESTOPBIT);
  low.Flags = DCB_fBinary;  // DTR and RTS disabled
  ASSERT_TRUE(Set(low));
  EXPECT_FALSE(HasSignal(ProcSerialLines(line), "DTR")) << ProcSerialLines(line);
  EXPECT_FALSE(HasSignal(ProcSerialLines(line), "RTS")) << ProcSerialLines(line);
  struct Step {
    DWORD function;
    const char* signal;
    bool raised;
  };
  for (const Step& s :
       {Step{SETDTR, "DTR", true}, Step{SETRTS, "RTS", true}, Step{CLRDTR, "DTR", false}, Step{CLRRTS, "RTS", false}}) {
    SCOPED_TRACE(s.function);
    ASSERT_TRUE(api.EscapeCommFunction(h, s.function)) << "error " << win32::GetLastError();
    EXPECT_EQ(HasSignal(ProcSerialLines(line), s.signal), s.raised) << ProcSerialLines(line);
  }
  ASSERT_TRUE(Set(Frame(9600, 8, NOPARITY, ONESTOPBIT)));  // DTR and RTS enabled at the open
  EXPECT_TRUE(HasSignal(ProcSerialLines(line), "DTR")) << ProcSerialLines(line);
  EXPECT_TRUE(HasSignal(ProcSerialLines(line), "RTS")) << ProcSerialLines(line);
  // The 8250 takes the break (a pseudo-terminal refuses it); QEMU's UART carries it to no socket,
  // so taking it is what can be seen here.
  EXPECT_TRUE(api.SetCommBreak(h)) << "error " << win32::GetLastError();
  EXPECT_TRUE(api.ClearCommBreak(h)) << "error " << win32::GetLastError();
}

TEST_F(Uart, IsOpenedExclusivelyEvenByRoot) {
  EXPECT_EQ(Open(kUart), INVALID_HANDLE_VALUE);
  EXPECT_EQ(win32::GetLastError(), ERROR_SHARING_VIOLATION);
  api.CloseHandle(h);
  h = Open(kUart);
  EXPECT_NE(h, INVALID_HANDLE_VALUE) << "a closed port opens again";
}

std::string ListLineOf(const std::string& list, const std::string& device) {
  std::stringstream in(list);
  for (std::string line; std::getline(in, line);)
    if (line.compare(0, device.size() + 2, device + "  ") == 0) return line;
  return "";
}

std::string MonitorList() {
  Monitor list({"--list"});
  list.Drain(5000);  // until it ends
  return list.out;
}

TEST(UartMonitor, SevenBitsEvenParityShowsTheFarEndsBytes) {
  // The host echoes: what goes out through --input comes back from the far end of the line.
  Monitor monitor({kUart, "-d", "7", "-p", "even", "--view", "hex", "--input"});
  const std::string bytes = "Hello 7E1\r\n";
  ASSERT_TRUE(monitor.Write(bytes));
  EXPECT_TRUE(monitor.WaitFor([&] { return HexViewBytes(monitor.out) == bytes; }, 60000)) << monitor.out << monitor.err;
  const KernelTermios k = KernelSettingsOf(kUart);
  EXPECT_EQ(k.c_cflag & (CSIZE | PARENB | PARODD), static_cast<std::uint32_t>(CS7 | PARENB));
  EXPECT_EQ(monitor.Stop(), 0) << monitor.err;
}

TEST(UartMonitor, SaysInWordsThatTheUartCannotMakeARate) {
  Monitor monitor({kUart, "-b", "100000"});
  monitor.Drain(20000);  // until it ends
  EXPECT_TRUE(monitor.ErrorSays(kUart + ": the device refused the settings (100000 bit/s")) << monitor.err;
  EXPECT_EQ(monitor.Stop(), 1);
}

TEST(UartMonitor, ListNamesTheLegacyUartAndLeavesOutReservedOnes) {
  const std::string list = MonitorList();
  EXPECT_EQ(ListLineOf(list, kUart), kUart + "  free  driver serial") << list;
  // ttyS2 and ttyS3 are ports the 8250 driver only reserved ("uart:unknown").
  EXPECT_EQ(ListLineOf(list, "/dev/ttyS2"), "") << list;
  EXPECT_EQ(ListLineOf(list, "/dev/ttyS3"), "") << list;
}

TEST(Adapter, ListShowsTheIdentityTheKernelGives) {
  const std::string line = ListLineOf(MonitorList(), kAdapter);
  // Without udev there is no /dev/serial/by-id: the line has what sysfs gives.
  EXPECT_EQ(line, kAdapter + "  free  USB 0403:6001  QEMU QEMU USB SERIAL  serial " + kAdapterSerial);
}

class AdapterPort : public Port {
 protected:
  void SetUp() override {
    h = Open(kAdapter);
    ASSERT_NE(h, INVALID_HANDLE_VALUE) << kAdapter << ": error " << win32::GetLastError();
  }
};

TEST_F(AdapterPort, EveryByteValuePassesBothWaysExactly) {
  ASSERT_TRUE(Set(Frame(115200, 8, NOPARITY, ONESTOPBIT)));
  COMMTIMEOUTS timeouts{};
  timeouts.ReadIntervalTimeout = 100;
  timeouts.ReadTotalTimeoutConstant = 1000;
  timeouts.WriteTotalTimeoutConstant = 5000;
  ASSERT_TRUE(api.SetCommTimeouts(h, &timeouts));
  std::string sent;
  for (int round = 0; round < 16; ++round)
    for (int b = 0; b < 256; ++b) sent += static_cast<char>(b);
  std::size_t written = 0;
  for (int tries = 0; written < sent.size() && tries < 100; ++tries) {
    DWORD n = 0;
    api.WriteFile(h, sent.data() + written, static_cast<DWORD>(sent.size() - written), &n, nullptr);
    written += n;
  }
  ASSERT_EQ(written, sent.size());
  std::string got;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (got.size() < sent.size() && std::chrono::steady_clock::now() < deadline) {
    char buffer[4096];
    DWORD n = 0;
    ASSERT_TRUE(api.ReadFile(h, buffer, sizeof buffer, &n, nullptr)) << "error " << win32::GetLastError();
    got.append(buffer, n);
  }
  EXPECT_EQ(Hex(got), Hex(sent));
}

// The stream's bytes in `bytes` are its first bytes, exactly.
::testing::AssertionResult IsStreamPrefix(const std::string& bytes) {
  for (std::size_t i = 0; i < bytes.size(); ++i)
    if (static_cast<unsigned char>(bytes[i]) != i % kStreamModulus)
      return ::testing::AssertionFailure()
             << "byte " << i << " of " << bytes.size() << " is " << int(static_cast<unsigned char>(bytes[i]))
             << ", not " << i % kStreamModulus;
  return ::testing::AssertionSuccess();
}

// Runs last (its suite is the last one defined): the adapter ends as ttyUSB1.
TEST(AdapterUnplug, MonitorFollowsAnUnplugWhileBytesFlowAndTheAdapterBackUnderEitherName) {
  Monitor monitor({kAdapter, "--reconnect", "-b", "115200", "--view", "hex", "--input"});
  // The far end echoes until the stream starts, so a byte seen back says the port is open.
  ASSERT_TRUE(monitor.Write("!"));
  ASSERT_TRUE(monitor.WaitFor([&] { return HexViewBytes(monitor.out) == "!"; }, 60000)) << monitor.out << monitor.err;
  const std::size_t before = monitor.out.size();
  auto streamBytes = [&] { return HexViewBytes(monitor.out.substr(before)); };

  AskHost("stream ftdi");
  ASSERT_TRUE(monitor.WaitFor([&] { return streamBytes().size() >= 12000; }, 60000)) << monitor.err;
  AskHost("unplug");
  ASSERT_TRUE(
      monitor.WaitFor([&] { return monitor.ErrorSays(kAdapter + ": lost; waiting for it to come back"); }, 60000))
      << monitor.err;
  monitor.Drain(1000);
  const std::string delivered = streamBytes();
  AskHost("delivered " + std::to_string(delivered.size()));
  EXPECT_TRUE(IsStreamPrefix(delivered));

  AskHost("plug");
  ASSERT_TRUE(monitor.WaitFor([&] { return monitor.ErrorSays(kAdapter + ": back; receiving again"); }, 60000))
      << monitor.err;
  std::size_t mark = monitor.out.size();
  AskHost("send ftdi " + Hex("back once"));
  EXPECT_TRUE(monitor.WaitFor([&] { return Contains(HexViewBytes(monitor.out.substr(mark)), "back once"); }, 60000))
      << monitor.out.substr(mark);

  // Something else holds the old node as the adapter goes and returns: the kernel names it ttyUSB1.
  const int held = ::open(kAdapter.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(held, 0);
  const std::size_t lostBefore = monitor.err.size();
  AskHost("unplug");
  ASSERT_TRUE(monitor.WaitFor([&] { return Contains(monitor.err.substr(lostBefore), "lost; waiting"); }, 60000))
      << monitor.err;
  AskHost("plug");
  const bool backAsOther =
      monitor.WaitFor([&] { return monitor.ErrorSays(kAdapter + ": back as /dev/ttyUSB1; receiving again"); }, 60000);
  ::close(held);
  ASSERT_TRUE(backAsOther) << monitor.err;
  mark = monitor.out.size();
  AskHost("send ftdi " + Hex("back twice"));
  EXPECT_TRUE(monitor.WaitFor([&] { return Contains(HexViewBytes(monitor.out.substr(mark)), "back twice"); }, 60000))
      << monitor.out.substr(mark);
  EXPECT_EQ(monitor.Stop(), 0) << monitor.err;
}

}  // namespace
