// The kernel's own line settings (struct termios2), which carry the bit rate as a number, so that a
// device can be given any rate and not only one of the fixed B* constants. The kernel's headers that
// declare termios2 clash with <termios.h>, so they stay inside KernelTermios.cpp and this header
// only mirrors the record. Flag values and c_cc indices are the same as those of <termios.h>.
#pragma once

#include <cstdint>

namespace win32 {

struct KernelTermios {
  std::uint32_t c_iflag;
  std::uint32_t c_oflag;
  std::uint32_t c_cflag;
  std::uint32_t c_lflag;
  std::uint8_t c_line;
  std::uint8_t c_cc[19];
  std::uint32_t c_ispeed;
  std::uint32_t c_ospeed;
};

// TCGETS2 / TCSETS2 (the latter takes effect at once). Both answer false with errno set on failure.
bool GetKernelTermios(int fd, KernelTermios& settings);
bool SetKernelTermios(int fd, const KernelTermios& settings);

// Sets input and output rate to `bitsPerSecond`: the matching B* constant when there is one (so that
// programs reading the settings with <termios.h> see the usual value), else BOTHER with the number.
void SetKernelTermiosRate(KernelTermios& settings, std::uint32_t bitsPerSecond);

// The rates the settings give, in bits per second: from the B* constant, or the number with
// BOTHER. The input rate follows the output rate unless it is set apart (CIBAUD).
std::uint32_t KernelTermiosOutputRate(const KernelTermios& settings);
std::uint32_t KernelTermiosInputRate(const KernelTermios& settings);

// The line errors a serial driver has counted on a port since it was set up (TIOCGICOUNT's error
// counters): frames without a valid stop bit, bytes with bad parity, bytes lost because the UART
// was not read in time (overrun) or the tty's buffer was full (bufferOverrun), and breaks.
struct KernelLineCounters {
  std::uint32_t frame = 0;
  std::uint32_t parity = 0;
  std::uint32_t overrun = 0;
  std::uint32_t bufferOverrun = 0;
  std::uint32_t brk = 0;
  friend bool operator==(const KernelLineCounters& a, const KernelLineCounters& b) {
    return a.frame == b.frame && a.parity == b.parity && a.overrun == b.overrun && a.bufferOverrun == b.bufferOverrun &&
           a.brk == b.brk;
  }
  friend bool operator!=(const KernelLineCounters& a, const KernelLineCounters& b) { return !(a == b); }
};

// TIOCGICOUNT. False with errno set when the terminal keeps no such counters (a pseudo-terminal,
// a USB adapter whose driver does not count).
bool GetKernelLineCounters(int fd, KernelLineCounters& counters);

// TIOCMBIS (raise) or TIOCMBIC (drop) of the modem output lines in `bits` (TIOCM_DTR, TIOCM_RTS).
// False with errno set (ENOTTY: the terminal has no modem lines, as a pseudo-terminal).
bool SetKernelModemLines(int fd, bool raise, int bits);
// TIOCSBRK (`on`: the line held at space) or TIOCCBRK. False with errno set.
bool SetKernelBreak(int fd, bool on);

// The rate the UART behind a port of the kernel's serial core (a ttyS device: the 8250 and its kin)
// makes with divisor 1, its clock / 16 (TIOCGSERIAL's baud_base). Such a driver reads back any rate
// below that as given, not as the whole divisor it chose makes it (100000 bit/s runs at 115200).
// False with errno set for every other device (a pseudo-terminal, a USB adapter, whose drivers make
// their rates their own way) and for a port with no UART behind it.
bool GetKernelUartBaseRate(int fd, std::uint32_t& baseRate);

// The kernel calls that the serial layer makes for line settings, the output queue, line errors
// and the control lines. The layer goes through these pointers, so that a test can stand in for a device this
// machine does not have: a UART that cannot make a rate, a line whose output queue fills and
// drains, a line that garbles bytes.
struct KernelTtyCalls {
  bool (*getTermios)(int fd, KernelTermios& settings);        // GetKernelTermios
  bool (*setTermios)(int fd, const KernelTermios& settings);  // SetKernelTermios
  bool (*queuedOutput)(int fd, std::uint32_t& bytes);         // TIOCOUTQ; false with errno set
  bool (*lineCounters)(int fd, KernelLineCounters& counters) = GetKernelLineCounters;
  bool (*modemLines)(int fd, bool raise, int bits) = SetKernelModemLines;         // SetKernelModemLines
  bool (*breakState)(int fd, bool on) = SetKernelBreak;                           // SetKernelBreak
  bool (*uartBaseRate)(int fd, std::uint32_t& baseRate) = GetKernelUartBaseRate;  // GetKernelUartBaseRate
};

// The calls in force now: the real ones unless a ScopedKernelTty replaced them.
const KernelTtyCalls& KernelTty();
// The real calls.
const KernelTtyCalls& RealKernelTty();

// Puts `calls` in force for the lifetime of this object, then the previous ones again.
class ScopedKernelTty {
 public:
  explicit ScopedKernelTty(const KernelTtyCalls& calls);
  ~ScopedKernelTty();
  ScopedKernelTty(const ScopedKernelTty&) = delete;
  ScopedKernelTty& operator=(const ScopedKernelTty&) = delete;

 private:
  KernelTtyCalls previous_;
};
}  // namespace win32
