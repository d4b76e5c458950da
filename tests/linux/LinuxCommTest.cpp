// The Linux serial calls on real pseudo-terminals: the slave is the port, the master the far end.
#include "CommSettings.h"
#include "DeviceNames.h"
#include "KernelTermios.h"
#include "Pty.h"
#include "PtyLine.h"
#include "SystemErrors.h"
#include "TestData.h"
#include "WinApi.h"

#include <gtest/gtest.h>

#include <grp.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <functional>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <optional>
#include <string>
#include <thread>
#include <vector>

using namespace win32;

namespace {

constexpr DWORD kReadWrite = GENERIC_READ | GENERIC_WRITE;
constexpr DWORD kPurgeInput = PURGE_RXABORT | PURGE_RXCLEAR;
constexpr DWORD kPurgeOutput = PURGE_TXABORT | PURGE_TXCLEAR;
constexpr DWORD kMaxDword = 0xFFFFFFFFu;
// The time-outs the driver sets: a read returns with what is queued, a write within about 10 ms.
constexpr COMMTIMEOUTS kDriverTimeouts{1, 0, 1, 0, 10};

DCB MakeDcb(DWORD rate, BYTE byteSize = 8, BYTE parity = NOPARITY, BYTE stopBits = ONESTOPBIT,
            DWORD flags = DCB_fBinary | (DTR_CONTROL_ENABLE << DCB_fDtrControlShift) |
                          (RTS_CONTROL_ENABLE << DCB_fRtsControlShift)) {
  DCB dcb{};
  dcb.DCBlength = sizeof(DCB);
  dcb.BaudRate = rate;
  dcb.Flags = flags;
  dcb.ByteSize = byteSize;
  dcb.Parity = parity;
  dcb.StopBits = stopBits;
  dcb.XonChar = 0x11;
  dcb.XoffChar = 0x13;
  return dcb;
}

std::vector<std::uint8_t> Bytes(const std::string& text) { return {text.begin(), text.end()}; }

// ---------------------------------------------------------------------------------------------
// Device names

class DeviceNamesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* name : kVariables) {
      const char* value = std::getenv(name);
      saved_.push_back(value ? std::optional<std::string>(value) : std::nullopt);
      ::unsetenv(name);
    }
  }
  void TearDown() override {
    for (std::size_t i = 0; i < saved_.size(); ++i) {
      if (saved_[i])
        ::setenv(kVariables[i], saved_[i]->c_str(), 1);
      else
        ::unsetenv(kVariables[i]);
    }
  }
  static constexpr const char* kVariables[] = {"SERIAL_COM1", "SERIAL_COM3", "SERIAL_COM12"};
  std::vector<std::optional<std::string>> saved_;
};

TEST_F(DeviceNamesTest, ResolvesComNamesThroughTheEnvironmentOrTtyS) {
  ::setenv("SERIAL_COM3", "/dev/pts/9", 1);
  ::setenv("SERIAL_COM1", "", 1);  // empty counts as unset
  struct Case {
    const char* name;
    const char* expected;
  };
  const Case cases[] = {
      {R"(\\.\COM3)", "/dev/pts/9"},
      {"COM3", "/dev/pts/9"},
      {"com3", "/dev/pts/9"},
      {R"(\\.\cOm3)", "/dev/pts/9"},
      {R"(\\.\COM1)", "/dev/ttyS0"},
      {"COM12", "/dev/ttyS11"},
      {"COM256", "/dev/ttyS255"},
      // Not a port number: used as a path, unchanged.
      {"COM257", "COM257"},
      {"COM0", "COM0"},
      {"COM-1", "COM-1"},
      {"COM+1", "COM+1"},
      {"COM01", "COM01"},
      {"COMx", "COMx"},
      {"COM", "COM"},
      {"COM3 ", "COM3 "},
      {R"(\\.\COM0)", R"(\\.\COM0)"},
      {R"(\\.\ttyUSB0)", R"(\\.\ttyUSB0)"},
      {"/dev/ttyUSB0", "/dev/ttyUSB0"},
      {"/dev/pts/7", "/dev/pts/7"},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(ResolveCommDeviceName(c.name), c.expected) << c.name;
  EXPECT_EQ(ResolveCommDeviceName(nullptr), "");

  ::unsetenv("SERIAL_COM3");
  EXPECT_EQ(ResolveCommDeviceName("COM3"), "/dev/ttyS2");
}

TEST_F(DeviceNamesTest, ComNameOpensTheDeviceItsVariableNames) {
  Pty pty;
  ASSERT_TRUE(pty.ok());
  ::setenv("SERIAL_COM12", pty.slavePath().c_str(), 1);
  WinApi& api = LinuxWinApi();
  HANDLE h = api.CreateFileA(R"(\\.\COM12)", kReadWrite, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  DWORD written = 0;
  EXPECT_TRUE(api.WriteFile(h, "Z", 1, &written, nullptr));
  EXPECT_EQ(pty.ReadMaster(1), Bytes("Z"));
  EXPECT_TRUE(api.CloseHandle(h));
}

// ---------------------------------------------------------------------------------------------
// Opening

class PtyPortTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(pty.ok()); }
  void TearDown() override {
    if (h != INVALID_HANDLE_VALUE) {
      EXPECT_TRUE(api.CloseHandle(h));
    }
  }

  HANDLE Open(const char* name) {
    return api.CreateFileA(name, kReadWrite, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  }
  // Opens the slave as the driver does: 19200 8N1, then the driver's time-outs.
  void OpenConfigured(COMMTIMEOUTS timeouts = kDriverTimeouts) {
    h = Open(pty.slavePath().c_str());
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    DCB dcb = MakeDcb(19200);
    ASSERT_TRUE(api.SetCommState(h, &dcb));
    ASSERT_TRUE(api.SetCommTimeouts(h, &timeouts));
  }
  std::vector<std::uint8_t> Read(DWORD count, BOOL* result = nullptr) {
    std::vector<std::uint8_t> buffer(count);
    DWORD got = 12345;
    const BOOL ok = api.ReadFile(h, buffer.data(), count, &got, nullptr);
    if (result != nullptr) *result = ok;
    EXPECT_LE(got, count);
    buffer.resize(std::min(got, count));
    return buffer;
  }
  COMSTAT Status() {
    COMSTAT stat{};
    DWORD errors = 99;
    EXPECT_TRUE(api.ClearCommError(h, &errors, &stat));
    EXPECT_EQ(errors, 0u);
    return stat;
  }
  // The count in the device's input queue (0 when the query fails).
  DWORD Queued() {
    COMSTAT stat{};
    DWORD errors = 0;
    return api.ClearCommError(h, &errors, &stat) ? stat.cbInQue : 0;
  }
  // Waits, with a generous deadline, until the device's thread has queued at least `count` bytes.
  bool WaitQueued(DWORD count) {
    return SpinUntil([&] { return Queued() >= count; });
  }
  static bool SpinUntil(const std::function<bool()>& done) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!done()) {
      if (std::chrono::steady_clock::now() >= end) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
  }

  WinApi& api = LinuxWinApi();
  Pty pty;
  HANDLE h = INVALID_HANDLE_VALUE;
};

TEST_F(PtyPortTest, OpenRefusesWhatIsNotAnAvailableTerminal) {
  EXPECT_EQ(Open("/dev/no-such-serial-device"), INVALID_HANDLE_VALUE);
  EXPECT_EQ(Open(""), INVALID_HANDLE_VALUE);
  EXPECT_EQ(Open(nullptr), INVALID_HANDLE_VALUE);
  EXPECT_EQ(Open("/dev/null"), INVALID_HANDLE_VALUE);  // not a terminal

  // Only an exclusive read-write open of an existing device is offered.
  const char* path = pty.slavePath().c_str();
  EXPECT_EQ(api.CreateFileA(path, GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr), INVALID_HANDLE_VALUE);
  EXPECT_EQ(api.CreateFileA(path, kReadWrite, 1, nullptr, OPEN_EXISTING, 0, nullptr), INVALID_HANDLE_VALUE);
  EXPECT_EQ(api.CreateFileA(path, kReadWrite, 0, nullptr, 2 /*CREATE_ALWAYS*/, 0, nullptr), INVALID_HANDLE_VALUE);
}

TEST_F(PtyPortTest, SecondOpenOfAnOpenDeviceIsRefusedUntilItIsClosed) {
  h = Open(pty.slavePath().c_str());
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  EXPECT_EQ(Open(pty.slavePath().c_str()), INVALID_HANDLE_VALUE);

  // The first handle still works after the refused attempt.
  DWORD written = 0;
  EXPECT_TRUE(api.WriteFile(h, "ok", 2, &written, nullptr));
  EXPECT_EQ(written, 2u);
  EXPECT_EQ(pty.ReadMaster(2), Bytes("ok"));

  ASSERT_TRUE(api.CloseHandle(h));
  h = Open(pty.slavePath().c_str());
  EXPECT_NE(h, INVALID_HANDLE_VALUE);
}

// ---------------------------------------------------------------------------------------------
// Reasons for failures

TEST(ErrnoMapping, EachErrnoHasItsWindowsCode) {
  const std::pair<int, DWORD> cases[] = {
      {0, ERROR_SUCCESS},
      {ENOENT, ERROR_FILE_NOT_FOUND},
      {ENOTDIR, ERROR_PATH_NOT_FOUND},
      {EACCES, ERROR_ACCESS_DENIED},
      {EPERM, ERROR_ACCESS_DENIED},
      {EBUSY, ERROR_SHARING_VIOLATION},
      {EWOULDBLOCK, ERROR_SHARING_VIOLATION},
      {ENOTTY, ERROR_INVALID_FUNCTION},
      {EISDIR, ERROR_INVALID_FUNCTION},
      {EIO, ERROR_DEVICE_NOT_CONNECTED},
      {ENXIO, ERROR_DEVICE_NOT_CONNECTED},
      {ENODEV, ERROR_DEVICE_NOT_CONNECTED},
      {EINVAL, ERROR_INVALID_PARAMETER},
      {EFAULT, ERROR_INVALID_PARAMETER},
      {EBADF, ERROR_INVALID_HANDLE},
      {ETIMEDOUT, ERROR_SEM_TIMEOUT},
      {ENOMEM, ERROR_GEN_FAILURE},
      {EMFILE, ERROR_GEN_FAILURE},
      {EROFS, ERROR_GEN_FAILURE},
  };
  for (const auto& [err, code] : cases) EXPECT_EQ(WinErrorFromErrno(err), code) << std::strerror(err);
}

// Runs `attempt` in a child process that has given up root for nobody (65534) and answers the
// error code it reports; nullopt when the child could not be set up.
std::optional<DWORD> AsNobody(const std::function<DWORD()>& attempt) {
  int fds[2];
  if (::pipe(fds) != 0) return std::nullopt;
  const pid_t pid = ::fork();
  if (pid < 0) return std::nullopt;
  if (pid == 0) {
    ::close(fds[0]);
    DWORD code = 0xFFFFFFFFu;
    if (::setgroups(0, nullptr) == 0 && ::setgid(65534) == 0 && ::setuid(65534) == 0) code = attempt();
    (void)!::write(fds[1], &code, sizeof code);
    ::_exit(0);
  }
  ::close(fds[1]);
  DWORD code = 0xFFFFFFFFu;
  const bool got = ::read(fds[0], &code, sizeof code) == sizeof code;
  ::close(fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (!got || code == 0xFFFFFFFFu) return std::nullopt;
  return code;
}

class OpenFailureTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(pty.ok()); }

  // Opens `path` and answers the last error the attempt left; a handle it got is closed again.
  static DWORD OpenError(const std::string& path) {
    SetLastError(0xDEAD);
    HANDLE h =
        LinuxWinApi().CreateFileA(path.c_str(), kReadWrite, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    const DWORD error = GetLastError();
    if (h != INVALID_HANDLE_VALUE) {
      LinuxWinApi().CloseHandle(h);
      return h == nullptr ? 0xBAD : error;
    }
    return error;
  }

  Pty pty;
};

TEST_F(OpenFailureTest, EachReasonIsMappedAndSuccessClearsIt) {
  char file[] = "/tmp/serial-regular-XXXXXX";
  const int fd = ::mkstemp(file);
  ASSERT_GE(fd, 0);
  ::close(fd);

  EXPECT_EQ(OpenError("/dev/no-such-serial-device"), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(OpenError(std::string(file) + "/ttyS0"), ERROR_PATH_NOT_FOUND);  // a file on the way
  EXPECT_EQ(OpenError(file), ERROR_INVALID_FUNCTION);                        // not a serial device
  EXPECT_EQ(OpenError("/dev/null"), ERROR_INVALID_FUNCTION);
  EXPECT_EQ(OpenError("/dev/ptmx"), ERROR_INVALID_FUNCTION);  // makes a pseudo-terminal's master side
  EXPECT_EQ(OpenError(""), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(OpenError(pty.slavePath()), ERROR_SUCCESS);
  ::unlink(file);

  // Held by another opener: this program's own earlier handle.
  WinApi& api = LinuxWinApi();
  HANDLE held =
      api.CreateFileA(pty.slavePath().c_str(), kReadWrite, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  EXPECT_EQ(OpenError(pty.slavePath()), ERROR_SHARING_VIOLATION);
  EXPECT_TRUE(api.CloseHandle(held));
}

TEST_F(OpenFailureTest, AUserWithoutRightsIsDeniedAndAnExclusiveHolderIsInUse) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to open as another user";
  const std::string path = pty.slavePath();
  const auto openAsNobody = [&path] { return OpenError(path); };

  ASSERT_EQ(::chmod(path.c_str(), 0600), 0);  // root's alone
  EXPECT_EQ(AsNobody(openAsNobody), std::optional<DWORD>(ERROR_ACCESS_DENIED));

  // Open to everyone, but held exclusively (TIOCEXCL) by this process: a user who is not root is
  // refused as "in use".
  ASSERT_EQ(::chmod(path.c_str(), 0666), 0);
  EXPECT_EQ(AsNobody(openAsNobody), std::optional<DWORD>(ERROR_SUCCESS));
  WinApi& api = LinuxWinApi();
  HANDLE held = api.CreateFileA(path.c_str(), kReadWrite, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  EXPECT_EQ(AsNobody(openAsNobody), std::optional<DWORD>(ERROR_SHARING_VIOLATION));
  EXPECT_TRUE(api.CloseHandle(held));
  ::chmod(path.c_str(), 0620);
}

TEST_F(OpenFailureTest, CallsGiveTheReasonForBadArguments) {
  WinApi& api = LinuxWinApi();
  HANDLE h =
      api.CreateFileA(pty.slavePath().c_str(), kReadWrite, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  DCB bad = MakeDcb(19200, 9);
  SetLastError(ERROR_SUCCESS);
  EXPECT_FALSE(api.SetCommState(h, &bad));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  SetLastError(ERROR_SUCCESS);
  EXPECT_FALSE(api.PurgeComm(h, 0x100));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  SetLastError(ERROR_SUCCESS);
  EXPECT_FALSE(api.SetupComm(h, 0, 2048));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  SetLastError(ERROR_SUCCESS);
  EXPECT_FALSE(api.SetCommTimeouts(h, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  DWORD status = 0;
  SetLastError(ERROR_SUCCESS);
  EXPECT_FALSE(api.GetCommModemStatus(h, &status));  // a pseudo-terminal has no modem lines
  EXPECT_EQ(GetLastError(), ERROR_INVALID_FUNCTION);
  EXPECT_TRUE(api.CloseHandle(h));
}

// ---------------------------------------------------------------------------------------------
// Line settings

struct LineCase {
  const char* what;
  DCB dcb;
  tcflag_t cflag;  // expected bits within kCflagMask
  tcflag_t iflag;  // expected bits within kIflagMask
  cc_t start, stop;
};
constexpr tcflag_t kCflagMask = CSIZE | PARENB | PARODD | CMSPAR | CSTOPB | CRTSCTS;
constexpr tcflag_t kIflagMask = INPCK | IXON | IXOFF | IXANY | IGNPAR;

DCB With(DCB dcb, DWORD flags, char xon = 0x11, char xoff = 0x13) {
  dcb.Flags |= flags;
  dcb.XonChar = xon;
  dcb.XoffChar = xoff;
  return dcb;
}

// Each case starts from a cooked terminal with flags the settings must clear. The whole result is
// checked on the settings ApplyDcb builds; the device must then hold the same, apart from the data
// bits and parity enable that a pseudo-terminal forces to CS8 and off.
TEST_F(PtyPortTest, SetCommStateReadsBackThroughTermios) {
  h = Open(pty.slavePath().c_str());
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  const DWORD rtsHandshake = RTS_CONTROL_HANDSHAKE << DCB_fRtsControlShift;
  const LineCase cases[] = {
      {"8N1", MakeDcb(19200), CS8, 0, 0x11, 0x13},
      {"7O1", MakeDcb(19200, 7, ODDPARITY), CS7 | PARENB | PARODD, 0, 0x11, 0x13},
      {"7E1", MakeDcb(19200, 7, EVENPARITY), CS7 | PARENB, 0, 0x11, 0x13},
      {"8M1", MakeDcb(19200, 8, MARKPARITY), CS8 | PARENB | PARODD | CMSPAR, 0, 0x11, 0x13},
      {"8S1", MakeDcb(19200, 8, SPACEPARITY), CS8 | PARENB | CMSPAR, 0, 0x11, 0x13},
      {"6N2", MakeDcb(19200, 6, NOPARITY, TWOSTOPBITS), CS6 | CSTOPB, 0, 0x11, 0x13},
      {"5N1.5", MakeDcb(19200, 5, NOPARITY, ONE5STOPBITS), CS5 | CSTOPB, 0, 0x11, 0x13},
      {"8E1 checked", With(MakeDcb(19200, 8, EVENPARITY), DCB_fParity), CS8 | PARENB, INPCK, 0x11, 0x13},
      {"CTS flow", With(MakeDcb(19200), DCB_fOutxCtsFlow), CS8 | CRTSCTS, 0, 0x11, 0x13},
      {"RTS handshake", MakeDcb(19200, 8, NOPARITY, ONESTOPBIT, DCB_fBinary | rtsHandshake), CS8 | CRTSCTS, 0, 0x11,
       0x13},
      {"XON/XOFF out", With(MakeDcb(19200), DCB_fOutX), CS8, IXON, 0x11, 0x13},
      {"XON/XOFF both, own chars", With(MakeDcb(19200), DCB_fOutX | DCB_fInX, 'Q', 'S'), CS8, IXON | IXOFF, 'Q', 'S'},
  };
  for (const LineCase& c : cases) {
    SCOPED_TRACE(c.what);
    termios cooked{};
    ASSERT_EQ(::tcgetattr(pty.slaveFd(), &cooked), 0);
    cooked.c_lflag |= ICANON | ECHO | ISIG | IEXTEN;
    cooked.c_iflag |= ICRNL | IXON | IXANY | IGNPAR | INPCK;
    cooked.c_oflag |= OPOST;
    cooked.c_cflag |= CSTOPB | PARODD | CMSPAR;
    cooked.c_cflag &= ~(CREAD | CLOCAL);
    cooked.c_cc[VMIN] = 1;
    cooked.c_cc[VTIME] = 5;
    ASSERT_EQ(::tcsetattr(pty.slaveFd(), TCSANOW, &cooked), 0);

    KernelTermios built{};
    ASSERT_TRUE(GetKernelTermios(pty.slaveFd(), built));
    ApplyDcb(c.dcb, built);
    EXPECT_EQ(built.c_cflag & kCflagMask, c.cflag);
    EXPECT_EQ(built.c_iflag & kIflagMask, c.iflag);
    EXPECT_EQ(built.c_cflag & (CREAD | CLOCAL), tcflag_t(CREAD | CLOCAL));
    EXPECT_EQ(built.c_lflag & (ICANON | ECHO | ISIG | IEXTEN), 0u);
    EXPECT_EQ(built.c_iflag & (ICRNL | ISTRIP | BRKINT), 0u);
    EXPECT_EQ(built.c_oflag & OPOST, 0u);
    EXPECT_EQ(built.c_cc[VMIN], 0);
    EXPECT_EQ(built.c_cc[VTIME], 0);
    EXPECT_EQ(built.c_cc[VSTART], c.start);
    EXPECT_EQ(built.c_cc[VSTOP], c.stop);

    DCB dcb = c.dcb;
    ASSERT_TRUE(api.SetCommState(h, &dcb));
    KernelTermios device{};
    ASSERT_TRUE(GetKernelTermios(pty.slaveFd(), device));
    constexpr std::uint32_t kPtyForced = CSIZE | PARENB;
    EXPECT_EQ(device.c_cflag & ~kPtyForced, built.c_cflag & ~kPtyForced);
    EXPECT_EQ(device.c_iflag, built.c_iflag);
    EXPECT_EQ(device.c_oflag, built.c_oflag);
    EXPECT_EQ(device.c_lflag, built.c_lflag);
    EXPECT_EQ(std::memcmp(device.c_cc, built.c_cc, sizeof device.c_cc), 0);

    termios t{};
    ASSERT_EQ(::tcgetattr(pty.slaveFd(), &t), 0);
    EXPECT_EQ(::cfgetospeed(&t), speed_t(B19200));
    EXPECT_EQ(::cfgetispeed(&t), speed_t(B19200));
  }
}

// The kernel's BOTHER and IBSHIFT (its header clashes with <termios.h>, which lacks them).
constexpr std::uint32_t kBother = 0010000;
constexpr unsigned kIbShift = 16;

// What a device took, read back after setting, against what it was asked for.
TEST(LineSettingsTakenTest, ComparesRateFrameAndHardwareFlow) {
  auto built = [](DCB dcb) {
    KernelTermios t{};
    ApplyDcb(dcb, t);
    return t;
  };
  auto edited = [](KernelTermios t, auto edit) {
    edit(t);
    return t;
  };
  auto rate = [](KernelTermios t, std::uint32_t bps) {
    SetKernelTermiosRate(t, bps);
    return t;
  };
  const KernelTermios n81 = built(MakeDcb(19200));
  const KernelTermios mark = built(MakeDcb(19200, 8, MARKPARITY));
  const KernelTermios fast = built(MakeDcb(256000));
  const KernelTermios odd56k = built(MakeDcb(56000, 7, ODDPARITY, TWOSTOPBITS));
  const KernelTermios cts = built(With(MakeDcb(19200), DCB_fOutxCtsFlow));
  struct Case {
    const char* what;
    KernelTermios asked, applied;
    bool fixedFrame;
    bool taken;
  };
  const Case cases[] = {
      {"the same", n81, n81, false, true},
      {"rate 1.5% off (a divisor's error)", n81, rate(n81, 19488), false, true},
      {"rate 2% off", n81, rate(n81, 18816), false, true},
      {"rate 2.6% off", n81, rate(n81, 19700), false, false},
      {"256000 kept at a UART's 115200", fast, rate(fast, 115200), false, false},
      {"56000 made as 57600 (2.9%)", odd56k, rate(odd56k, 57600), false, false},
      {"rate read back as BOTHER with the same number", n81,
       edited(n81,
              [](KernelTermios& t) {
                t.c_cflag = (t.c_cflag & ~CBAUD) | kBother;
                t.c_ospeed = 19200;
              }),
       false, true},
      {"input rate set apart", n81, edited(n81, [](KernelTermios& t) { t.c_cflag |= B9600 << kIbShift; }), false,
       false},
      {"7 data bits became 8", odd56k, edited(odd56k, [](KernelTermios& t) { t.c_cflag = (t.c_cflag & ~CSIZE) | CS8; }),
       false, false},
      {"parity dropped", odd56k, edited(odd56k, [](KernelTermios& t) { t.c_cflag &= ~PARENB; }), false, false},
      {"odd became even", odd56k, edited(odd56k, [](KernelTermios& t) { t.c_cflag &= ~PARODD; }), false, false},
      {"mark became odd (no CMSPAR)", mark, edited(mark, [](KernelTermios& t) { t.c_cflag &= ~CMSPAR; }), false, false},
      {"mark became space", mark, edited(mark, [](KernelTermios& t) { t.c_cflag &= ~PARODD; }), false, false},
      {"odd/mark bits while parity is off", n81, edited(n81, [](KernelTermios& t) { t.c_cflag |= PARODD | CMSPAR; }),
       false, true},
      {"2 stop bits became 1", odd56k, edited(odd56k, [](KernelTermios& t) { t.c_cflag &= ~CSTOPB; }), false, false},
      {"RTS/CTS not taken", cts, edited(cts, [](KernelTermios& t) { t.c_cflag &= ~CRTSCTS; }), false, false},
      {"RTS/CTS where none was asked", n81, edited(n81, [](KernelTermios& t) { t.c_cflag |= CRTSCTS; }), false, false},
      {"fixed frame: forced to 8 bits, no parity", odd56k,
       edited(odd56k, [](KernelTermios& t) { t.c_cflag = (t.c_cflag & ~(CSIZE | PARENB)) | CS8; }), true, true},
      {"fixed frame: the rate still counts", odd56k, rate(odd56k, 57600), true, false},
      {"fixed frame: stop bits still count", odd56k, edited(odd56k, [](KernelTermios& t) { t.c_cflag &= ~CSTOPB; }),
       true, false},
  };
  for (const Case& c : cases) EXPECT_EQ(LineSettingsTaken(c.asked, c.applied, c.fixedFrame), c.taken) << c.what;
}

// A device that cannot make a rate keeps another and says so only in what it reads back: a stand-in
// for a 16550 whose fastest rate is 115200 bit/s, over a pseudo-terminal.
struct SlowUart {
  static bool Set(int fd, const KernelTermios& settings) {
    KernelTermios made = settings;
    if (KernelTermiosOutputRate(made) > 115200) SetKernelTermiosRate(made, 115200);
    sets.push_back(settings);
    return RealKernelTty().setTermios(fd, made);
  }
  static inline std::vector<KernelTermios> sets;
};

TEST_F(PtyPortTest, SettingsTheDeviceDidNotTakeAreRefusedAndThePreviousOnesPutBack) {
  h = Open(pty.slavePath().c_str());
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  DCB first = MakeDcb(19200);
  ASSERT_TRUE(api.SetCommState(h, &first));
  KernelTermios before{};
  ASSERT_TRUE(GetKernelTermios(pty.slaveFd(), before));

  SlowUart::sets.clear();
  const ScopedKernelTty uart({RealKernelTty().getTermios, SlowUart::Set, RealKernelTty().queuedOutput});
  SetLastError(ERROR_SUCCESS);
  DCB tooFast = MakeDcb(256000, 8, NOPARITY, TWOSTOPBITS);
  EXPECT_FALSE(api.SetCommState(h, &tooFast));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  KernelTermios after{};
  ASSERT_TRUE(GetKernelTermios(pty.slaveFd(), after));
  EXPECT_EQ(std::memcmp(&before, &after, sizeof before), 0);
  ASSERT_EQ(SlowUart::sets.size(), 2u);  // the new settings, then the old ones again
  EXPECT_EQ(std::memcmp(&SlowUart::sets[1], &before, sizeof before), 0);

  // A rate the device can make goes through the same device.
  DCB fastest = MakeDcb(115200);
  EXPECT_TRUE(api.SetCommState(h, &fastest));
  ASSERT_TRUE(GetKernelTermios(pty.slaveFd(), after));
  EXPECT_EQ(KernelTermiosOutputRate(after), 115200u);
}

// The rates a UART makes from its clock with a whole divisor, the nearest one, within 2%.
TEST(UartMakesRateTest, TheNearestWholeDivisorMustComeWithin2Percent) {
  struct Case {
    std::uint32_t base, rate;
    bool made;
  };
  const Case cases[] = {
      {115200, 115200, true},  {115200, 57600, true}, {115200, 7200, true},
      {115200, 50, true},      {115200, 250, true},  // divisor 461: 249.9
      {115200, 100000, false},                       // divisor 1: 115200
      {115200, 56000, false},                        // divisor 2: 57600, 2.9% off
      {115200, 500000, false},                       // above the clock: divisor 1 at best
      {921600, 460800, true},                        // a 14.7456 MHz UART
      {921600, 100000, false},                       // divisor 9: 102400, 2.4% off
      {115200, 0, false},
  };
  for (const Case& c : cases) EXPECT_EQ(UartMakesRate(c.base, c.rate), c.made) << c.base << " " << c.rate;
}

// A UART's driver reads back a rate its divisor cannot make as it was given (the 8250 does): the
// rate is judged from the UART's clock, here a stand-in 16550's 115200 over a pseudo-terminal.
TEST_F(PtyPortTest, ARateTheUartsClockCannotMakeIsRefusedThoughReadBackAsGiven) {
  h = Open(pty.slavePath().c_str());
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  DCB first = MakeDcb(19200);
  ASSERT_TRUE(api.SetCommState(h, &first));
  KernelTtyCalls uart = RealKernelTty();
  uart.uartBaseRate = [](int, std::uint32_t& base) {
    base = 115200;
    return true;
  };
  const ScopedKernelTty played(uart);
  DCB notMade = MakeDcb(100000);
  EXPECT_FALSE(api.SetCommState(h, &notMade));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  KernelTermios after{};
  ASSERT_TRUE(GetKernelTermios(pty.slaveFd(), after));
  EXPECT_EQ(KernelTermiosOutputRate(after), 19200u) << "the previous settings are put back";
  DCB made = MakeDcb(7200);
  EXPECT_TRUE(api.SetCommState(h, &made));
}

TEST_F(PtyPortTest, SetCommStateGivesAnyBitRate) {
  h = Open(pty.slavePath().c_str());
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  for (DWORD rate : {12345u, 115200u, 256000u, 300u}) {
    DCB dcb = MakeDcb(rate);
    ASSERT_TRUE(api.SetCommState(h, &dcb));
    KernelTermios k{};
    ASSERT_TRUE(GetKernelTermios(pty.slaveFd(), k));
    EXPECT_EQ(k.c_ospeed, rate);
    EXPECT_EQ(k.c_ispeed, rate);
  }
  // A rate with a B* constant reads back as that constant through <termios.h> too.
  DCB dcb = MakeDcb(115200);
  ASSERT_TRUE(api.SetCommState(h, &dcb));
  termios t{};
  ASSERT_EQ(::tcgetattr(pty.slaveFd(), &t), 0);
  EXPECT_EQ(::cfgetospeed(&t), speed_t(B115200));
}

TEST_F(PtyPortTest, InvalidSettingsAreRefusedWithoutTouchingTheDevice) {
  h = Open(pty.slavePath().c_str());
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  DCB good = MakeDcb(12345, 7, EVENPARITY);
  ASSERT_TRUE(api.SetCommState(h, &good));
  KernelTermios before{};
  ASSERT_TRUE(GetKernelTermios(pty.slaveFd(), before));

  struct Bad {
    const char* what;
    DCB dcb;
  };
  auto changed = [](auto edit) {
    DCB dcb = MakeDcb(9600);
    edit(dcb);
    return dcb;
  };
  const Bad cases[] = {
      {"rate 0", MakeDcb(0)},
      {"4 data bits", MakeDcb(9600, 4)},
      {"9 data bits", MakeDcb(9600, 9)},
      {"parity 5", MakeDcb(9600, 8, 5)},
      {"stop bits 3", MakeDcb(9600, 8, NOPARITY, 3)},
      {"1.5 stop bits with 8 data bits", MakeDcb(9600, 8, NOPARITY, ONE5STOPBITS)},
      {"2 stop bits with 5 data bits", MakeDcb(9600, 5, NOPARITY, TWOSTOPBITS)},
      {"DCBlength 0", changed([](DCB& d) { d.DCBlength = 0; })},
      {"DCBlength too big", changed([](DCB& d) { d.DCBlength = sizeof(DCB) + 4; })},
      {"XON equals XOFF", With(MakeDcb(9600), DCB_fOutX | DCB_fInX, 0x11, 0x11)},
      {"DTR control 3", changed([](DCB& d) { d.Flags |= DCB_fDtrControlMask; })},
      {"RTS toggle", changed([](DCB& d) {
         d.Flags = (d.Flags & ~DCB_fRtsControlMask) | (RTS_CONTROL_TOGGLE << DCB_fRtsControlShift);
       })},
  };
  for (const Bad& c : cases) {
    DCB dcb = c.dcb;
    EXPECT_FALSE(api.SetCommState(h, &dcb)) << c.what;
    KernelTermios after{};
    ASSERT_TRUE(GetKernelTermios(pty.slaveFd(), after));
    EXPECT_EQ(std::memcmp(&before, &after, sizeof before), 0) << c.what;
  }
  EXPECT_FALSE(api.SetCommState(h, nullptr));
}

// ---------------------------------------------------------------------------------------------
// Queues, reading and writing

TEST_F(PtyPortTest, ClearCommErrorCountsWhatThePeerSent) {
  OpenConfigured();
  EXPECT_EQ(Status().cbInQue, 0u);
  ASSERT_EQ(pty.WriteMaster(std::vector<std::uint8_t>(37, 0xA5)), 37u);
  ASSERT_TRUE(WaitQueued(37));
  const COMSTAT stat = Status();
  EXPECT_EQ(stat.cbInQue, 37u);
  EXPECT_EQ(stat.cbOutQue, 0u);
  // Counting takes nothing from the queue.
  EXPECT_EQ(Read(100), std::vector<std::uint8_t>(37, 0xA5));
  EXPECT_EQ(Status().cbInQue, 0u);
}

TEST_F(PtyPortTest, PurgeCommEmptiesTheChosenQueues) {
  OpenConfigured();
  ASSERT_EQ(pty.WriteMaster(Bytes("0123456789")), 10u);
  ASSERT_TRUE(WaitQueued(10));

  EXPECT_TRUE(api.PurgeComm(h, 0));  // nothing chosen: nothing happens
  EXPECT_TRUE(api.PurgeComm(h, kPurgeOutput));
  EXPECT_EQ(Status().cbInQue, 10u);
  EXPECT_FALSE(api.PurgeComm(h, 0x10));  // not a purge flag
  EXPECT_EQ(Status().cbInQue, 10u);

  EXPECT_TRUE(api.PurgeComm(h, kPurgeInput | kPurgeOutput));
  EXPECT_EQ(Status().cbInQue, 0u);
  EXPECT_TRUE(Read(10).empty());

  // Bytes sent after the purge arrive as usual.
  ASSERT_EQ(pty.WriteMaster(Bytes("ab")), 2u);
  ASSERT_TRUE(WaitQueued(2));
  EXPECT_TRUE(api.PurgeComm(h, PURGE_RXCLEAR));
  EXPECT_EQ(Status().cbInQue, 0u);
}

TEST_F(PtyPortTest, ReadReturnsQueuedBytesAndAShortCountForMore) {
  OpenConfigured();
  ASSERT_EQ(pty.WriteMaster(Bytes("hello world")), 11u);
  ASSERT_TRUE(WaitQueued(11));

  BOOL ok = FALSE;
  EXPECT_EQ(Read(5, &ok), Bytes("hello"));
  EXPECT_TRUE(ok);
  EXPECT_EQ(Read(100, &ok), Bytes(" world"));  // more asked than queued: what there is
  EXPECT_TRUE(ok);
  EXPECT_TRUE(Read(100, &ok).empty());  // nothing queued: nothing, and no failure
  EXPECT_TRUE(ok);

  DWORD got = 7;
  EXPECT_TRUE(api.ReadFile(h, nullptr, 0, &got, nullptr));
  EXPECT_EQ(got, 0u);
}

TEST_F(PtyPortTest, ReadTimeoutsKeepTheirWindowsMeanings) {
  OpenConfigured(COMMTIMEOUTS{});  // all zero: a read waits for the full count
  std::thread peer([this] {
    pty.WriteMaster(Bytes("abc"));
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    pty.WriteMaster(Bytes("def"));
  });
  BOOL ok = FALSE;
  EXPECT_EQ(Read(6, &ok), Bytes("abcdef"));
  EXPECT_TRUE(ok);
  peer.join();

  // MAXDWORD interval, zero totals: at once with what is queued, even nothing.
  COMMTIMEOUTS queuedOnly{kMaxDword, 0, 0, 0, 0};
  ASSERT_TRUE(api.SetCommTimeouts(h, &queuedOnly));
  EXPECT_TRUE(Read(4, &ok).empty());
  EXPECT_TRUE(ok);

  // A total time-out that runs out gives what came by then.
  COMMTIMEOUTS total{0, 0, 20, 0, 0};
  ASSERT_TRUE(api.SetCommTimeouts(h, &total));
  ASSERT_EQ(pty.WriteMaster(Bytes("xy")), 2u);
  ASSERT_TRUE(WaitQueued(2));
  EXPECT_EQ(Read(10, &ok), Bytes("xy"));
  EXPECT_TRUE(ok);

  // MAXDWORD interval and multiplier: the first bytes end the wait, long before the constant. The
  // peer sends more only once the read has returned (or after seconds, when a read that kept
  // waiting would take those bytes too).
  COMMTIMEOUTS firstBytes{kMaxDword, kMaxDword, 60000, 0, 0};
  ASSERT_TRUE(api.SetCommTimeouts(h, &firstBytes));
  std::atomic<bool> returned{false};
  std::thread late([this, &returned] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    pty.WriteMaster(Bytes("z"));
    for (int i = 0; i < 300 && !returned; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    pty.WriteMaster(Bytes("more"));
  });
  EXPECT_EQ(Read(10, &ok), Bytes("z"));
  returned = true;
  EXPECT_TRUE(ok);
  late.join();
}

TEST_F(PtyPortTest, WriteDeliversToThePeer) {
  OpenConfigured();
  DWORD written = 99;
  EXPECT_TRUE(api.WriteFile(h, "?\n\r", 3, &written, nullptr));
  EXPECT_EQ(written, 3u);
  EXPECT_EQ(pty.ReadMaster(3), Bytes("?\n\r"));  // raw: no newline translation

  std::vector<std::uint8_t> block(3000);
  for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<std::uint8_t>(i * 7);
  EXPECT_TRUE(api.WriteFile(h, block.data(), DWORD(block.size()), &written, nullptr));
  EXPECT_EQ(written, block.size());
  EXPECT_EQ(pty.ReadMaster(block.size()), block);

  EXPECT_TRUE(api.WriteFile(h, nullptr, 0, &written, nullptr));
  EXPECT_EQ(written, 0u);
}

TEST_F(PtyPortTest, WriteThatTimesOutSucceedsWithTheCountWritten) {
  OpenConfigured();  // write total time-out 10 ms; the peer reads nothing
  const std::vector<std::uint8_t> block(1 << 20, 0x55);
  DWORD written = 0;
  EXPECT_TRUE(api.WriteFile(h, block.data(), DWORD(block.size()), &written, nullptr));
  EXPECT_GT(written, 0u);
  EXPECT_LT(written, block.size());
  EXPECT_EQ(pty.ReadMaster(written).size(), written);
}

TEST(OutputQueueRoomTest, IsTheAskedSizeLessWhatIsQueued) {
  struct Case {
    DWORD size, queued, room;
  };
  const Case cases[] = {
      {2048, 0, 2048}, {2048, 2047, 1},     {2048, 2048, 0},        {2048, 4095, 0},  // a queue already beyond it
      {128, 100, 28},  {0, 0, 0xFFFFFFFFu}, {0, 5000, 0xFFFFFFFFu},                   // no size asked: no limit
  };
  for (const Case& c : cases) EXPECT_EQ(OutputQueueRoom(c.size, c.queued), c.room) << c.size << " " << c.queued;
}

TEST_F(PtyPortTest, WriteKeepsTheOutputQueueWithinTheSizeSetupCommAsked) {
  const ScopedKernelTty line({RealKernelTty().getTermios, RealKernelTty().setTermios, PtyLine::Queued});
  OpenConfigured();  // write total time-out 10 ms
  ASSERT_TRUE(api.SetupComm(h, 2048, 512));
  const std::vector<std::uint8_t> block = TestPattern(3000, 3, 256);
  DWORD written = 0;
  std::uint32_t queued = 0;

  // A stopped line takes the first 512 bytes; then the queue is full and the write ends by its
  // time-out, successfully, with the count it moved.
  PtyLine::Reset(pty.masterFd(), 0);
  EXPECT_TRUE(api.WriteFile(h, block.data(), DWORD(block.size()), &written, nullptr));
  EXPECT_EQ(written, 512u);
  EXPECT_TRUE(api.WriteFile(h, block.data() + 512, 100, &written, nullptr));
  EXPECT_EQ(written, 0u);
  ASSERT_TRUE(PtyLine::Queued(0, queued));
  EXPECT_EQ(queued, 512u);

  // As the line takes bytes, room comes back, and no more than that is written.
  PtyLine::drainPerQuery = 200;
  EXPECT_TRUE(api.WriteFile(h, block.data() + 512, 150, &written, nullptr));
  EXPECT_EQ(written, 150u);
  EXPECT_LE(PtyLine::most, 512u);

  // A line that drains steadily takes a large block whole, in order, the queue never above 512.
  PtyLine::Reset(pty.masterFd(), 7);
  COMMTIMEOUTS patient{1, 0, 1, 0, 30000};
  ASSERT_TRUE(api.SetCommTimeouts(h, &patient));
  EXPECT_TRUE(api.WriteFile(h, block.data(), DWORD(block.size()), &written, nullptr));
  EXPECT_EQ(written, block.size());
  ASSERT_TRUE(PtyLine::Queued(0, queued));
  EXPECT_EQ(PtyLine::arrived, block);
  EXPECT_LE(PtyLine::most, 512u);
  EXPECT_GE(PtyLine::most, 500u);  // and the room was used
}

// With nothing queued, a hang-up is reported by the very next call.
TEST_F(PtyPortTest, PeerThatHangsUpMakesStatusAndReadFailButCloseWorks) {
  OpenConfigured();
  pty.CloseMaster();

  COMSTAT stat{7, 7, 7};
  DWORD errors = 7;
  EXPECT_FALSE(api.ClearCommError(h, &errors, &stat));
  EXPECT_EQ(GetLastError(), ERROR_DEVICE_NOT_CONNECTED);
  EXPECT_EQ(stat.cbInQue, 0u);
  std::uint8_t buffer[8];
  DWORD got = 99;
  SetLastError(ERROR_SUCCESS);
  EXPECT_FALSE(api.ReadFile(h, buffer, sizeof buffer, &got, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_DEVICE_NOT_CONNECTED);
  EXPECT_EQ(got, 0u);
  DWORD written = 99;
  SetLastError(ERROR_SUCCESS);
  EXPECT_FALSE(api.WriteFile(h, "x", 1, &written, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_DEVICE_NOT_CONNECTED);
  EXPECT_EQ(written, 0u);

  EXPECT_TRUE(api.CloseHandle(h));
  h = INVALID_HANDLE_VALUE;
}

TEST_F(PtyPortTest, ModemStatusFailsOnAPseudoTerminal) {
  OpenConfigured();
  DWORD status = 0xFF;
  EXPECT_FALSE(api.GetCommModemStatus(h, &status));
  EXPECT_EQ(status, 0u);
}

TEST_F(PtyPortTest, SetupCommChecksTheSizes) {
  OpenConfigured();
  EXPECT_TRUE(api.SetupComm(h, 2048, 2048));
  EXPECT_FALSE(api.SetupComm(h, 0, 2048));
  EXPECT_FALSE(api.SetupComm(h, 2048, 0));
}

TEST_F(PtyPortTest, CallsOnAHandleThatIsNotOpenFailCleanly) {
  OpenConfigured();
  HANDLE closed = h;
  ASSERT_TRUE(api.CloseHandle(h));
  h = INVALID_HANDLE_VALUE;

  // Each call fails and names the handle as the reason.
  auto failsWithBadHandle = [](BOOL result) {
    const DWORD error = GetLastError();
    SetLastError(ERROR_SUCCESS);
    return result == FALSE && error == ERROR_INVALID_HANDLE;
  };
  for (HANDLE bad : {INVALID_HANDLE_VALUE, HANDLE(nullptr), closed}) {
    DCB dcb = MakeDcb(9600);
    COMMTIMEOUTS timeouts = kDriverTimeouts;
    COMSTAT stat{};
    DWORD errors = 0, status = 0, got = 5, written = 5;
    std::uint8_t buffer[4] = {};
    EXPECT_TRUE(failsWithBadHandle(api.SetCommState(bad, &dcb)));
    EXPECT_TRUE(failsWithBadHandle(api.PurgeComm(bad, kPurgeInput)));
    EXPECT_TRUE(failsWithBadHandle(api.SetupComm(bad, 2048, 2048)));
    EXPECT_TRUE(failsWithBadHandle(api.SetCommTimeouts(bad, &timeouts)));
    EXPECT_TRUE(failsWithBadHandle(api.ClearCommError(bad, &errors, &stat)));
    EXPECT_TRUE(failsWithBadHandle(api.ReadFile(bad, buffer, sizeof buffer, &got, nullptr)));
    EXPECT_EQ(got, 0u);
    EXPECT_TRUE(failsWithBadHandle(api.WriteFile(bad, buffer, sizeof buffer, &written, nullptr)));
    EXPECT_EQ(written, 0u);
    EXPECT_TRUE(failsWithBadHandle(api.GetCommModemStatus(bad, &status)));
    EXPECT_TRUE(failsWithBadHandle(api.CloseHandle(bad)));
  }
}

// ---------------------------------------------------------------------------------------------
// The input queue that the device's thread fills

std::vector<std::uint8_t> Pattern(std::size_t n) { return TestPattern(n, 13, 241); }

// The device's own thread takes input into its queue, far beyond what the pseudo-terminal's kernel
// queue holds (under 12 KB), while the program's thread does something else entirely: nothing here
// runs an event loop or calls the device while the peer writes.
using InputQueueTest = PtyPortTest;

TEST_F(InputQueueTest, ThreadKeepsTakingInputBeyondTheKernelQueue) {
  OpenConfigured();
  const auto sent = Pattern(40 * 1024);
  EXPECT_EQ(pty.WriteMaster(sent, std::chrono::seconds(20)), sent.size());
  EXPECT_TRUE(WaitQueued(DWORD(sent.size())));
  EXPECT_EQ(Queued(), sent.size());
  EXPECT_EQ(Read(DWORD(sent.size())), sent);
  EXPECT_EQ(Queued(), 0u);
}

// The queue holds 1 MiB, or what SetupComm asks when that is more: a peer can write that much with
// nobody reading, and not a byte is lost or reordered.
TEST_F(InputQueueTest, SetupCommGrowsTheQueueAndKeepsWhatItHolds) {
  OpenConfigured();
  const auto sent = Pattern(3 * 1024 * 1024);
  ASSERT_EQ(pty.WriteMaster(sent.data(), 1000), 1000u);
  ASSERT_TRUE(WaitQueued(1000));
  ASSERT_TRUE(api.SetupComm(h, 4 * 1024 * 1024, 2048));
  EXPECT_EQ(pty.WriteMaster(sent.data() + 1000, sent.size() - 1000, std::chrono::seconds(20)), sent.size() - 1000);
  EXPECT_TRUE(WaitQueued(DWORD(sent.size())));
  ASSERT_TRUE(api.SetupComm(h, 2048, 2048));  // a smaller size drops nothing
  EXPECT_EQ(Read(DWORD(sent.size())), sent);
}

TEST_F(InputQueueTest, FullQueueFillsAgainAsItIsReadAndKeepsTheOrder) {
  OpenConfigured();
  const auto sent = Pattern(3 * 1024 * 1024);  // several times the queue
  std::thread peer([&] { pty.WriteMaster(sent, std::chrono::seconds(30)); });
  // The queue is bounded: it fills, and then the peer is held back.
  DWORD before = 0;
  const bool filled = SpinUntil([&] {
    const DWORD now = Queued();
    const bool steady = now > 0 && now == before;
    before = now;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    return steady;
  });
  EXPECT_TRUE(filled);
  EXPECT_LT(before, sent.size());
  EXPECT_GE(before, 1024u * 1024u);  // a burst of a second at 8 Mbit/s fits
  // Reading it empty makes room, and the thread fills it as far again.
  std::vector<std::uint8_t> got = Read(before);
  EXPECT_TRUE(WaitQueued(before));
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (got.size() < sent.size() && std::chrono::steady_clock::now() < end) {
    const auto chunk = Read(64 * 1024);
    got.insert(got.end(), chunk.begin(), chunk.end());
    if (chunk.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  peer.join();
  EXPECT_EQ(got, sent);
}

// A slow line comes in small gulps: each must be taken off the terminal as it comes, with nobody
// reading meanwhile.
TEST_F(InputQueueTest, SmallGulpsKeepBeingTakenOffTheTerminal) {
  OpenConfigured();
  const auto sent = Pattern(20 * 7);
  for (std::size_t i = 0; i < 20; ++i) {
    ASSERT_EQ(pty.WriteMaster(sent.data() + i * 7, 7), 7u);
    ASSERT_TRUE(SpinUntil([&] { return pty.WaitSlaveQueued(0, {}) == 0 && Queued() == (i + 1) * 7; })) << "gulp " << i;
  }
  EXPECT_EQ(Read(DWORD(sent.size())), sent);
}

// On a slow line, a status query counts every byte the terminal holds when it asks, whether or not
// the device's thread has taken it yet, so no byte that has come moves into a later tick.
TEST_F(InputQueueTest, StatusQueryOnASlowLineCountsWhatTheTerminalHolds) {
  h = Open(pty.slavePath().c_str());
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  DCB dcb = MakeDcb(300);
  ASSERT_TRUE(api.SetCommState(h, &dcb));
  const auto sent = Pattern(30 * 7);
  ASSERT_EQ(pty.WriteMaster(sent.data(), 7), 7u);
  ASSERT_TRUE(WaitQueued(7));
  for (std::size_t i = 1; i < 30; ++i) {
    ASSERT_EQ(pty.WriteMaster(sent.data() + i * 7, 7), 7u);
    // Once the kernel holds the bytes (or the queue took them already), one query counts them.
    ASSERT_TRUE(SpinUntil([&] { return pty.WaitSlaveQueued(7, {}) >= 7 || Queued() == (i + 1) * 7; }));
    EXPECT_EQ(Queued(), (i + 1) * 7) << "gulp " << i;
  }
  EXPECT_EQ(Read(DWORD(sent.size())), sent);
}

// A read that waits is woken by the thread's bytes, each as they come, under every kind of wait.
TEST_F(InputQueueTest, WaitingReadsAreServedByTheThread) {
  struct Case {
    const char* name;
    COMMTIMEOUTS timeouts;
    std::size_t sent, asked, expected;
  };
  const Case cases[] = {
      {"full count, no time-out", {0, 0, 0, 0, 0}, 3000, 3000, 3000},
      {"first bytes", {kMaxDword, kMaxDword, 60000, 0, 0}, 5, 100, 5},
      {"interval after the first byte", {200, 0, 0, 0, 0}, 5, 100, 5},
      {"total time-out", {0, 0, 200, 0, 0}, 5, 100, 5},
  };
  OpenConfigured();
  for (const Case& c : cases) {
    COMMTIMEOUTS timeouts = c.timeouts;
    ASSERT_TRUE(api.SetCommTimeouts(h, &timeouts));
    const auto sent = Pattern(c.sent);
    std::thread peer([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      pty.WriteMaster(sent);
    });
    BOOL ok = FALSE;
    EXPECT_EQ(Read(DWORD(c.asked), &ok), std::vector<std::uint8_t>(sent.begin(), sent.begin() + c.expected)) << c.name;
    EXPECT_TRUE(ok) << c.name;
    peer.join();
  }
}

// A read that waits on a slow line (300 bit/s) gets what arrives while it waits: one byte comes
// first and is read, then the read waits with a total time-out of 100 ms and "abc" comes 20 ms in.
// A reader that let a small gulp's successors sit in the terminal for a while would return nothing.
TEST_F(InputQueueTest, AReadWaitingOnASlowLineGetsWhatArrivesMeanwhile) {
  OpenConfigured();
  DCB dcb = MakeDcb(300);
  ASSERT_TRUE(api.SetCommState(h, &dcb));
  ASSERT_EQ(pty.WriteMaster(Bytes("x")), 1u);
  ASSERT_TRUE(WaitQueued(1));
  ASSERT_EQ(Read(1), Bytes("x"));
  COMMTIMEOUTS total{0, 0, 100, 0, 0};
  ASSERT_TRUE(api.SetCommTimeouts(h, &total));
  std::thread peer([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    pty.WriteMaster(Bytes("abc"));
  });
  BOOL ok = FALSE;
  EXPECT_EQ(Read(100, &ok), Bytes("abc"));
  EXPECT_TRUE(ok);
  peer.join();
}

// The queue keeps its bytes where a read left off: growing it (SetupComm) after a partial read
// copies what is left from the read position, and a full queue read in part moves what is left to
// its front before it takes more from the terminal. Every byte comes out once, in order.
TEST_F(InputQueueTest, GrowingOrRefillingAfterAPartialReadKeepsTheRestInOrder) {
  OpenConfigured();
  {
    SCOPED_TRACE("grown after a partial read");
    const auto sent = Pattern(2000);
    ASSERT_EQ(pty.WriteMaster(sent.data(), 1000), 1000u);
    ASSERT_TRUE(WaitQueued(1000));
    std::vector<std::uint8_t> got = Read(300);
    ASSERT_TRUE(api.SetupComm(h, 2 * 1024 * 1024, 2048));
    EXPECT_EQ(Queued(), 700u);
    ASSERT_EQ(pty.WriteMaster(sent.data() + 1000, 1000), 1000u);
    ASSERT_TRUE(WaitQueued(1700));
    const auto rest = Read(1700);
    got.insert(got.end(), rest.begin(), rest.end());
    EXPECT_EQ(got, sent);
    EXPECT_EQ(Queued(), 0u);
  }
  {
    SCOPED_TRACE("full, read in part, then filled again");
    constexpr DWORD kCapacity = 2 * 1024 * 1024;  // as grown above
    const auto sent = Pattern(kCapacity + 5000);
    std::thread peer([&] { pty.WriteMaster(sent, std::chrono::seconds(30)); });
    ASSERT_TRUE(WaitQueued(kCapacity));
    std::vector<std::uint8_t> got = Read(3000);
    // The room the read made is filled again from the terminal, behind what is left.
    EXPECT_TRUE(WaitQueued(kCapacity));
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (got.size() < sent.size() && std::chrono::steady_clock::now() < end) {
      const auto chunk = Read(kCapacity);
      got.insert(got.end(), chunk.begin(), chunk.end());
      if (chunk.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    peer.join();
    EXPECT_EQ(got.size(), sent.size());
    EXPECT_TRUE(got == sent);  // not printed: 2 MB
  }
}

TEST_F(InputQueueTest, PurgeDropsWhatTheQueueHolds) {
  OpenConfigured(COMMTIMEOUTS{kMaxDword, 0, 0, 0, 0});
  const auto sent = Pattern(20 * 1024);
  EXPECT_EQ(pty.WriteMaster(sent, std::chrono::seconds(20)), sent.size());
  EXPECT_TRUE(WaitQueued(DWORD(sent.size())));
  EXPECT_TRUE(api.PurgeComm(h, kPurgeInput));
  EXPECT_EQ(Queued(), 0u);
  EXPECT_TRUE(Read(100).empty());

  // Input after the purge is taken and read as usual.
  ASSERT_EQ(pty.WriteMaster(Bytes("next")), 4u);
  EXPECT_TRUE(WaitQueued(4));
  EXPECT_EQ(Read(100), Bytes("next"));
}

// A purge while the peer floods the line empties the queue and the terminal at one point of the
// stream: what is read afterwards continues the stream from some byte on, without a gap. A purge
// that let the thread queue bytes it had read before the terminal was flushed would show a jump.
// The stream is 32-bit counters, big-endian, for as long as the test runs: any run of it shows
// where it came from, and however much a purge drops, there is more.
std::uint8_t CounterStreamByte(std::uint64_t at) { return static_cast<std::uint8_t>((at / 4) >> (24 - 8 * (at % 4))); }

TEST_F(InputQueueTest, PurgeDuringAFloodLeavesAWholeTailOfTheStream) {
  OpenConfigured(COMMTIMEOUTS{kMaxDword, 0, 0, 0, 0});
  std::atomic<bool> stop{false};
  std::thread peer([&] {
    std::vector<std::uint8_t> chunk(64 * 1024);
    std::uint64_t at = 0;
    while (!stop) {
      for (std::size_t i = 0; i < chunk.size(); ++i) chunk[i] = CounterStreamByte(at + i);
      at += pty.WriteMaster(chunk, std::chrono::milliseconds(100));
    }
  });
  for (int purge = 0; purge < 20; ++purge) {
    if (!WaitQueued(64 * 1024)) {
      ADD_FAILURE() << "the queue did not fill before purge " << purge;
      break;
    }
    EXPECT_TRUE(api.PurgeComm(h, kPurgeInput));
    // Each purge starts a run of the stream; take 32 KB of it.
    std::vector<std::uint8_t> run;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (run.size() < 32 * 1024 && std::chrono::steady_clock::now() < end) {
      const auto chunk = Read(4096);
      run.insert(run.end(), chunk.begin(), chunk.end());
      if (chunk.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    if (run.size() < 32 * 1024) {
      ADD_FAILURE() << "the stream stopped after purge " << purge;
      break;
    }
    // The run is a contiguous piece of the stream: find where it starts and compare.
    bool whole = false;
    for (std::size_t skew = 0; skew < 4 && !whole; ++skew) {
      const std::uint64_t first = std::uint64_t{run[skew]} << 24 | std::uint64_t{run[skew + 1]} << 16 |
                                  std::uint64_t{run[skew + 2]} << 8 | run[skew + 3];
      if (first * 4 < skew) continue;
      const std::uint64_t from = first * 4 - skew;
      whole = true;
      for (std::size_t i = 0; i < run.size() && whole; ++i) whole = run[i] == CounterStreamByte(from + i);
    }
    EXPECT_TRUE(whole) << "purge " << purge;
  }
  stop = true;  // a write waiting for room gives up within 100 ms
  peer.join();
}

// What the queue took before the terminal hung up is still counted and read; only then do the
// status query and reads report the device gone.
TEST_F(InputQueueTest, HangUpKeepsWhatTheQueueTookUntilItIsRead) {
  OpenConfigured();
  const auto sent = Pattern(1000);
  ASSERT_EQ(pty.WriteMaster(sent), sent.size());
  // Wait until the thread has taken them all off the terminal into the device's queue.
  ASSERT_TRUE(SpinUntil([&] { return pty.WaitSlaveQueued(0, {}) == 0 && Queued() >= sent.size(); }));
  pty.CloseMaster();

  EXPECT_EQ(Status().cbInQue, 1000u);
  std::vector<std::uint8_t> got = Read(600);
  EXPECT_EQ(Status().cbInQue, 400u);
  BOOL ok = FALSE;
  const auto rest = Read(2000, &ok);  // more than is left: the bytes that are there, and success
  EXPECT_TRUE(ok);
  got.insert(got.end(), rest.begin(), rest.end());
  EXPECT_EQ(got, sent);

  COMSTAT stat{};
  DWORD errors = 0;
  EXPECT_FALSE(api.ClearCommError(h, &errors, &stat));
  EXPECT_EQ(GetLastError(), ERROR_DEVICE_NOT_CONNECTED);
  EXPECT_TRUE(Read(10, &ok).empty());
  EXPECT_FALSE(ok);
  EXPECT_EQ(GetLastError(), ERROR_DEVICE_NOT_CONNECTED);
}

// A read that waits without a time-out ends when the terminal hangs up, with what came before it.
TEST_F(InputQueueTest, HangUpEndsAWaitingRead) {
  OpenConfigured(COMMTIMEOUTS{});  // all zero: wait for the full count
  std::thread peer([&] {
    pty.WriteMaster(Bytes("abc"));
    // Hang up once the device's thread has taken the bytes off the terminal.
    EXPECT_TRUE(SpinUntil([&] { return pty.WaitSlaveQueued(0, {}) == 0; }));
    pty.CloseMaster();
  });
  BOOL ok = FALSE;
  EXPECT_EQ(Read(100, &ok), Bytes("abc"));
  EXPECT_TRUE(ok);
  peer.join();
  EXPECT_TRUE(Read(100, &ok).empty());
  EXPECT_FALSE(ok);
  EXPECT_EQ(GetLastError(), ERROR_DEVICE_NOT_CONNECTED);
}

// The threads of this process now. A joined thread may still be listed for a moment (the kernel
// wakes the joiner before it has taken the thread off the list), so a count that is to go down is
// waited for: a thread left running still fails the wait.
std::size_t ThreadCount() {
  std::size_t count = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) {
    (void)entry;
    ++count;
  }
  return count;
}

// Closing stops the thread whatever it is doing: waiting for input, or holding back a peer while
// the queue is full. A thread left behind would keep the descriptor or the memory in use. The
// device then opens again at once (the descriptor and its lock went), and its new thread takes what
// the peer still writes: the end of what it sent, in order.
TEST_F(InputQueueTest, CloseEndsTheThreadWhetherTheQueueIsIdleOrFull) {
  const std::size_t baseline = ThreadCount();
  OpenConfigured();
  EXPECT_EQ(ThreadCount(), baseline + 1);  // the device's reader
  EXPECT_TRUE(api.CloseHandle(h));
  h = INVALID_HANDLE_VALUE;
  EXPECT_TRUE(SpinUntil([&] { return ThreadCount() == baseline; })) << ThreadCount();

  OpenConfigured();
  const auto sent = Pattern(2 * 1024 * 1024);
  std::atomic<std::size_t> written{0};
  std::atomic<bool> done{false};
  std::thread peer([&] {
    written = pty.WriteMaster(sent, std::chrono::seconds(30));
    done = true;
  });
  EXPECT_TRUE(WaitQueued(1024 * 1024));
  EXPECT_EQ(ThreadCount(), baseline + 2);  // the reader, held back by the full queue, and the peer
  EXPECT_TRUE(api.CloseHandle(h));
  h = INVALID_HANDLE_VALUE;
  EXPECT_TRUE(SpinUntil([&] { return ThreadCount() == baseline + 1; })) << ThreadCount();  // the peer alone

  OpenConfigured();
  std::vector<std::uint8_t> got;
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (std::chrono::steady_clock::now() < end) {
    const std::vector<std::uint8_t> more = Read(64 * 1024);
    got.insert(got.end(), more.begin(), more.end());
    // Everything the peer wrote has left the terminal and the device's queue.
    if (more.empty() && done && pty.WaitSlaveQueued(0, {}) == 0 && Queued() == 0) break;
    if (more.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  peer.join();
  EXPECT_EQ(written.load(), sent.size());
  ASSERT_FALSE(got.empty());
  ASSERT_LT(got.size(), sent.size());  // the first queue's bytes went with the first open
  EXPECT_TRUE(std::equal(got.begin(), got.end(), sent.end() - static_cast<std::ptrdiff_t>(got.size())))
      << "what the second open read is not the end of what was sent";
  EXPECT_TRUE(api.CloseHandle(h));
  h = INVALID_HANDLE_VALUE;
  EXPECT_TRUE(SpinUntil([&] { return ThreadCount() == baseline; })) << ThreadCount();
}

// Drivers on two threads, each with its own device: the layer's shared state (the set of open
// devices, the count of opens) takes opens, uses and closes from both at once. (The sanitizer
// build with ThreadSanitizer sees any unguarded access.)
TEST(TwoThreads, EachOpensUsesAndClosesItsOwnDevice) {
  WinApi& api = LinuxWinApi();
  std::atomic<int> failures{0};
  auto work = [&] {
    Pty pty;
    if (!pty.ok()) {
      ++failures;
      return;
    }
    for (int round = 0; round < 50; ++round) {
      HANDLE h = api.CreateFileA(pty.slavePath().c_str(), kReadWrite, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                                 nullptr);
      if (h == INVALID_HANDLE_VALUE) {
        ++failures;
        continue;
      }
      COMSTAT stat{};
      DWORD errors = 0;
      if (!api.ClearCommError(h, &errors, &stat)) ++failures;
      if (!api.CloseHandle(h)) ++failures;
      if (api.CloseHandle(h)) ++failures;  // closed once only
    }
  };
  std::thread first(work), second(work);
  first.join();
  second.join();
  EXPECT_EQ(failures.load(), 0);
}

// ---------------------------------------------------------------------------------------------
// Tick counter

TEST(TickCountTest, IsTheMonotonicClockInMillisecondsCutTo32Bits) {
  auto monotonicMs = [] {
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return std::uint64_t(now.tv_sec) * 1000u + std::uint64_t(now.tv_nsec) / 1000000u;
  };
  const std::uint64_t before = monotonicMs();
  const DWORD tick = LinuxWinApi().GetTickCount();
  const std::uint64_t after = monotonicMs();
  // The tick lies between the two readings, taken modulo 2^32.
  EXPECT_LE(DWORD(tick - DWORD(before)), DWORD(after - before));

  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_GE(DWORD(LinuxWinApi().GetTickCount() - tick), 20u);
}

}  // namespace
