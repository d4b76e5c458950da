/*
 * Exchanges line settings, error counts and control line states with a terminal driver through
 * ioctl, and translates between bit rates and the speed codes held in c_cflag. Settings are copied
 * byte for byte between KernelTermios and the kernel's termios2. The calls are gathered in a table
 * of function pointers: KernelTty hands out the table in force, and ScopedKernelTty replaces it
 * for a scope. That table is one process-wide variable without a lock, so a swap must not overlap
 * with calls on other threads.
 */
#include "KernelTermios.h"

#include <asm/ioctls.h>
#include <asm/termbits.h>
#include <linux/serial.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <cerrno>

#include <cstddef>
#include <cstring>

// <sys/ioctl.h> would bring <termios.h>'s records in; the kernel's termbits are used here instead.
extern "C" int ioctl(int fd, unsigned long request, ...);

namespace win32 {

// The memcpy calls below rely on both records having the same layout; a mismatch stops the build
// here.
static_assert(sizeof(KernelTermios) == sizeof(termios2), "KernelTermios must mirror termios2");
static_assert(offsetof(KernelTermios, c_cc) == offsetof(termios2, c_cc), "c_cc offset");
static_assert(sizeof(KernelTermios::c_cc) == sizeof(termios2::c_cc), "c_cc size");
static_assert(offsetof(KernelTermios, c_ispeed) == offsetof(termios2, c_ispeed), "c_ispeed offset");

bool GetKernelTermios(int fd, KernelTermios& settings) {
  termios2 t{};
  // On failure `settings` keeps what the caller had in it.
  if (ioctl(fd, TCGETS2, &t) != 0) return false;
  std::memcpy(&settings, &t, sizeof t);
  return true;
}

bool SetKernelTermios(int fd, const KernelTermios& settings) {
  termios2 t{};
  std::memcpy(&t, &settings, sizeof t);
  return ioctl(fd, TCSETS2, &t) == 0;
}

bool GetKernelLineCounters(int fd, KernelLineCounters& counters) {
  serial_icounter_struct now{};
  if (ioctl(fd, TIOCGICOUNT, &now) != 0) return false;
  // The kernel counts in unsigned 32 bits and hands the counts over as int: a count past 2^31 keeps
  // its value as unsigned, and wraps as the kernel's does.
  const auto count = [](int value) { return static_cast<std::uint32_t>(value); };
  counters.frame = count(now.frame);
  counters.parity = count(now.parity);
  counters.overrun = count(now.overrun);
  counters.bufferOverrun = count(now.buf_overrun);
  counters.brk = count(now.brk);
  return true;
}

namespace {

struct Rate {
  std::uint32_t bps;
  std::uint32_t code;
};
constexpr Rate kRates[] = {
    {0, B0},
    {50, B50},
    {75, B75},
    {110, B110},
    {134, B134},
    {150, B150},
    {200, B200},
    {300, B300},
    {600, B600},
    {1200, B1200},
    {1800, B1800},
    {2400, B2400},
    {4800, B4800},
    {9600, B9600},
    {19200, B19200},
    {38400, B38400},
    {57600, B57600},
    {115200, B115200},
    {230400, B230400},
    {460800, B460800},
    {500000, B500000},
    {576000, B576000},
    {921600, B921600},
    {1000000, B1000000},
    {1152000, B1152000},
    {1500000, B1500000},
    {2000000, B2000000},
    {2500000, B2500000},
    {3000000, B3000000},
    {3500000, B3500000},
    {4000000, B4000000},
};

// The rate a CBAUD code stands for; `number` for BOTHER.
std::uint32_t RateOfCode(std::uint32_t code, std::uint32_t number) {
  if (code == BOTHER) return number;
  for (const Rate& r : kRates)
    if (r.code == code) return r.bps;
  // A code missing from the table falls back on the numeric speed field, as BOTHER does.
  return number;
}

bool QueuedOutput(int fd, std::uint32_t& bytes) {
  int queued = 0;
  if (ioctl(fd, TIOCOUTQ, &queued) != 0) return false;
  // A negative count becomes 0; cast directly, -1 would read as 4294967295 queued bytes.
  bytes = queued > 0 ? static_cast<std::uint32_t>(queued) : 0;
  return true;
}

// Filled by position, so the order must follow the members of KernelTtyCalls.
constexpr KernelTtyCalls kReal{GetKernelTermios,    SetKernelTermios, QueuedOutput,         GetKernelLineCounters,
                               SetKernelModemLines, SetKernelBreak,   GetKernelUartBaseRate};
KernelTtyCalls current = kReal;

}  // namespace

void SetKernelTermiosRate(KernelTermios& settings, std::uint32_t bitsPerSecond) {
  // BOTHER stands unless the table has the rate: 9600 becomes B9600, 100000 stays BOTHER. A rate
  // of 0 skips the B0 entry and also stays BOTHER.
  std::uint32_t code = BOTHER;
  for (const Rate& r : kRates)
    if (r.bps == bitsPerSecond && r.bps != 0) code = r.code;
  // The input rate field (CIBAUD) stays 0: the input rate then follows the output rate.
  settings.c_cflag &= ~static_cast<std::uint32_t>(CBAUD | CIBAUD);
  settings.c_cflag |= code;
  settings.c_ispeed = bitsPerSecond;
  settings.c_ospeed = bitsPerSecond;
}

std::uint32_t KernelTermiosOutputRate(const KernelTermios& settings) {
  return RateOfCode(settings.c_cflag & CBAUD, settings.c_ospeed);
}

std::uint32_t KernelTermiosInputRate(const KernelTermios& settings) {
  // CIBAUD holds the same codes as CBAUD, shifted up by IBSHIFT; shifting back lets both rates
  // share one table.
  const std::uint32_t code = (settings.c_cflag & CIBAUD) >> IBSHIFT;
  return code == 0 ? KernelTermiosOutputRate(settings) : RateOfCode(code, settings.c_ispeed);
}

// The request changes just the lines set in the mask, so raising DTR leaves RTS as it was.
bool SetKernelModemLines(int fd, bool raise, int bits) { return ioctl(fd, raise ? TIOCMBIS : TIOCMBIC, &bits) == 0; }

bool SetKernelBreak(int fd, bool on) { return ioctl(fd, on ? TIOCSBRK : TIOCCBRK) == 0; }

bool GetKernelUartBaseRate(int fd, std::uint32_t& baseRate) {
  // The serial core's ttyS devices: major 4 from minor 64 on (below are the virtual consoles).
  struct stat st {};
  if (fstat(fd, &st) != 0) return false;
  if (!S_ISCHR(st.st_mode) || major(st.st_rdev) != 4 || minor(st.st_rdev) < 64) {
    // No system call has failed at this point, so errno is set by hand for callers that translate
    // it.
    errno = ENOTTY;
    return false;
  }
  serial_struct serial{};
  if (ioctl(fd, TIOCGSERIAL, &serial) != 0) return false;
  if (serial.type == PORT_UNKNOWN || serial.baud_base <= 0) {
    errno = ENODEV;
    return false;
  }
  baseRate = static_cast<std::uint32_t>(serial.baud_base);
  return true;
}

const KernelTtyCalls& KernelTty() { return current; }
const KernelTtyCalls& RealKernelTty() { return kReal; }

// The table is copied both ways, so `calls` need not outlive the constructor. Nested scopes must
// end in reverse order, or an older table comes back into force.
ScopedKernelTty::ScopedKernelTty(const KernelTtyCalls& calls) : previous_(current) { current = calls; }
ScopedKernelTty::~ScopedKernelTty() { current = previous_; }
}  // namespace win32
