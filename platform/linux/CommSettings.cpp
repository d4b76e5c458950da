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

void ApplyDcb(const DCB& dcb, KernelTermios& settings) {
  termios t{};
  t.c_iflag = settings.c_iflag;
  t.c_oflag = settings.c_oflag;
  t.c_cflag = settings.c_cflag;
  t.c_lflag = settings.c_lflag;
  ::cfmakeraw(&t);

  static constexpr tcflag_t kDataBits[] = {CS5, CS6, CS7, CS8};
  t.c_cflag &= ~(CSIZE | PARENB | PARODD | CMSPAR | CSTOPB | CRTSCTS);
  t.c_cflag |= CREAD | CLOCAL | kDataBits[(dcb.ByteSize - 5) & 3];
  switch (dcb.Parity) {
    case ODDPARITY: t.c_cflag |= PARENB | PARODD; break;
    case EVENPARITY: t.c_cflag |= PARENB; break;
    case MARKPARITY: t.c_cflag |= PARENB | CMSPAR | PARODD; break;
    case SPACEPARITY: t.c_cflag |= PARENB | CMSPAR; break;
    default: break;
  }
  // 1.5 stop bits (with 5 data bits) is what a UART gives for CSTOPB at that size.
  if (dcb.StopBits != ONESTOPBIT) t.c_cflag |= CSTOPB;
  if ((dcb.Flags & DCB_fOutxCtsFlow) != 0 || RtsControlOf(dcb) == RTS_CONTROL_HANDSHAKE) t.c_cflag |= CRTSCTS;

  // Parity is checked only when asked for; a byte that fails then reads as 0, not dropped.
  t.c_iflag &= ~(INPCK | IGNPAR | IXON | IXOFF | IXANY);
  if ((dcb.Flags & DCB_fParity) != 0) t.c_iflag |= INPCK;
  if ((dcb.Flags & DCB_fOutX) != 0) t.c_iflag |= IXON;
  if ((dcb.Flags & DCB_fInX) != 0) t.c_iflag |= IXOFF;

  settings.c_iflag = t.c_iflag;
  settings.c_oflag = t.c_oflag;
  settings.c_cflag = t.c_cflag;
  settings.c_lflag = t.c_lflag;
  settings.c_cc[VSTART] = static_cast<std::uint8_t>(dcb.XonChar);
  settings.c_cc[VSTOP] = static_cast<std::uint8_t>(dcb.XoffChar);
  // Reads never block in the kernel: poll does all waiting, bounded by the stored time-outs.
  settings.c_cc[VMIN] = 0;
  settings.c_cc[VTIME] = 0;
  SetKernelTermiosRate(settings, dcb.BaudRate);
}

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
