// How a DCB becomes terminal settings, apart from any device, so that tests can check the whole
// result (a pseudo-terminal forces 8 data bits and no parity, so it cannot show all of it).
#pragma once

#include "DcbCheck.h"
#include "KernelTermios.h"
#include "win32.h"

namespace win32 {

// Writes a valid DCB's line settings into `settings`: raw mode, receiver on, modem control lines
// ignored, data bits, parity, stop bits, flow control, XON/XOFF characters, reads that never block
// in the kernel (VMIN 0, VTIME 0) and the bit rate. What the DCB does not cover is kept.
void ApplyDcb(const DCB& dcb, KernelTermios& settings);

// Whether a device took the line settings it was asked for, judged from its settings read back
// after they were set: the bit rate within 2% (what a UART's divisor can be off by; a driver that
// cannot make a rate reports the one it kept or chose instead), and the same data bits, parity
// (with mark and space), stop bits and RTS/CTS flow control. A device whose frame is fixed (a
// pseudo-terminal always reports 8 data bits and no parity, and has no wire to frame) is judged on
// the rest only.
bool LineSettingsTaken(const KernelTermios& asked, const KernelTermios& applied, bool fixedFrame);

// Whether a UART whose clock gives `baseRate` bit/s with divisor 1 makes `bitsPerSecond` within the
// same 2%: its driver divides by the nearest whole number (at least 1). 100000 on a 115200 UART
// runs at 115200 (15% off), 56000 at 57600 (2.9%); 7200 is 115200 / 16 exactly.
bool UartMakesRate(std::uint32_t baseRate, std::uint32_t bitsPerSecond);

// How many more bytes a write may hand to the device now, so that its output queue holds no more
// than `size` bytes (the output queue size SetupComm asked for; 0 when none was asked, which sets
// no limit) while `queued` bytes wait in it.
constexpr DWORD OutputQueueRoom(DWORD size, DWORD queued) {
  if (size == 0) return 0xFFFFFFFFu;
  return queued >= size ? 0 : size - queued;
}

}  // namespace win32
