#include "CommSettings.h"

#include <termios.h>

#include <cstdint>

namespace win32 {

namespace {

// `have` lies within 2% of `want`.
bool CloseRate(std::uint32_t want, std::uint32_t have) {
  const std::uint64_t off = want > have ? want - have : have - want;
  return off * 50 <= want;
}

}  // namespace

bool UartMakesRate(std::uint32_t baseRate, std::uint32_t bitsPerSecond) {
  if (bitsPerSecond == 0) return false;
  const std::uint32_t divisor = std::max<std::uint32_t>(1, (baseRate + bitsPerSecond / 2) / bitsPerSecond);
  return CloseRate(bitsPerSecond, baseRate / divisor);
}

bool LineSettingsTaken(const KernelTermios& asked, const KernelTermios& applied, bool fixedFrame) {
  if (!CloseRate(KernelTermiosOutputRate(asked), KernelTermiosOutputRate(applied)) ||
      !CloseRate(KernelTermiosInputRate(asked), KernelTermiosInputRate(applied)))
    return false;
  std::uint32_t compared = CSTOPB | CRTSCTS;
  if (!fixedFrame) {
    compared |= CSIZE | PARENB;
    // Odd or even, mark or space matter only while parity is on.
    if ((asked.c_cflag & PARENB) != 0) compared |= PARODD | CMSPAR;
  }
  return ((asked.c_cflag ^ applied.c_cflag) & compared) == 0;
}

}  // namespace win32
