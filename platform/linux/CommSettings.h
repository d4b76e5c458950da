// How a DCB becomes terminal settings, apart from any device, so that tests can check the whole
// result (a pseudo-terminal forces 8 data bits and no parity, so it cannot show all of it).
#pragma once

#include "DcbCheck.h"
#include "KernelTermios.h"
#include "win32.h"

#include <algorithm>
#include <cstdint>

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

// The input thread's rest after a small gulp (under kInputRestBytes): as long as the line takes to
// bring kInputRestBytes at `bitsPerSecond` with `frameBits` bits a byte, so that a line running at
// its rate leaves the kernel no more than that meanwhile (its line buffer holds 4 KB, a UART's
// driver overruns beyond that and its flip buffers), at most kMaxInputRestMs and at least 1 ms. A
// rate of 0 is taken as the fastest. A rest delays nothing a caller asks for (a status query and a
// waiting read take what the terminal holds themselves), so even the longest costs no latency.
constexpr std::uint32_t kInputRestBytes = 1024;
constexpr int kMaxInputRestMs = 200;
constexpr int InputRestMs(std::uint32_t bitsPerSecond, std::uint32_t frameBits) {
  if (bitsPerSecond == 0) return 1;
  const std::uint64_t ms = std::uint64_t{kInputRestBytes} * frameBits * 1000 / bitsPerSecond;
  return static_cast<int>(std::clamp<std::uint64_t>(ms, 1, kMaxInputRestMs));
}

// The bits a DCB's frame takes on the wire for each byte: start, data, parity and stop bits (1.5
// counts as 1, which errs towards a shorter rest).
constexpr std::uint32_t FrameBits(const DCB& dcb) {
  return 1u + dcb.ByteSize + (dcb.Parity != NOPARITY ? 1u : 0u) + (dcb.StopBits == TWOSTOPBITS ? 2u : 1u);
}

}  // namespace win32
