/*
 * Reads and writes a terminal's settings through the kernel's termios2 record, which can carry a
 * rate as a plain number as well as a code. Callers hold only the mirror, KernelTermios, copied
 * byte for byte. Setting replaces the whole record, so a change starts from one that was read;
 * SetKernelTermiosRate edits just the record, and SetKernelTermios sends it.
 */
#include "KernelTermios.h"

#include <asm/ioctls.h>
#include <asm/termbits.h>

#include <cstddef>
#include <cstring>

// <sys/ioctl.h> would bring <termios.h>'s records in; the kernel's termbits are used here instead.
extern "C" int ioctl(int fd, unsigned long request, ...);

namespace win32 {

// The copies below need both layouts to agree; a mismatch stops the build here.
static_assert(sizeof(KernelTermios) == sizeof(termios2), "KernelTermios must mirror termios2");
static_assert(offsetof(KernelTermios, c_cc) == offsetof(termios2, c_cc), "c_cc offset");
static_assert(sizeof(KernelTermios::c_cc) == sizeof(termios2::c_cc), "c_cc size");
static_assert(offsetof(KernelTermios, c_ispeed) == offsetof(termios2, c_ispeed), "c_ispeed offset");

bool GetKernelTermios(int fd, KernelTermios& settings) {
  termios2 t{};
  // On failure `settings` stays untouched and errno holds the reason.
  if (ioctl(fd, TCGETS2, &t) != 0) return false;
  std::memcpy(&settings, &t, sizeof t);
  return true;
}

bool SetKernelTermios(int fd, const KernelTermios& settings) {
  termios2 t{};
  std::memcpy(&t, &settings, sizeof t);
  return ioctl(fd, TCSETS2, &t) == 0;
}

void SetKernelTermiosRate(KernelTermios& settings, std::uint32_t bitsPerSecond) {
  struct Rate {
    std::uint32_t bps;
    std::uint32_t code;
  };
  static constexpr Rate kRates[] = {
      {50, B50},         {75, B75},           {110, B110},         {134, B134},
      {150, B150},       {200, B200},         {300, B300},         {600, B600},
      {1200, B1200},     {1800, B1800},       {2400, B2400},       {4800, B4800},
      {9600, B9600},     {19200, B19200},     {38400, B38400},     {57600, B57600},
      {115200, B115200}, {230400, B230400},   {460800, B460800},   {500000, B500000},
      {576000, B576000}, {921600, B921600},   {1000000, B1000000}, {1152000, B1152000},
      {1500000, B1500000}, {2000000, B2000000}, {2500000, B2500000}, {3000000, B3000000},
      {3500000, B3500000}, {4000000, B4000000},
  };
  // A rate without a table entry keeps BOTHER, which makes the kernel use the number in c_ospeed:
  // 9600 finds B9600, 250000 stays BOTHER.
  std::uint32_t code = BOTHER;
  for (const Rate& r : kRates)
    if (r.bps == bitsPerSecond) code = r.code;
  // The input rate field (CIBAUD) stays 0: the input rate then follows the output rate.
  settings.c_cflag &= ~static_cast<std::uint32_t>(CBAUD | CIBAUD);
  settings.c_cflag |= code;
  settings.c_ispeed = bitsPerSecond;
  settings.c_ospeed = bitsPerSecond;
}

}  // namespace win32
