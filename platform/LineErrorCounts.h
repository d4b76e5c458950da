// How many line errors an open port has had: an extra of the seam beside ClearCommError, a WinApi
// call like the others (WinApi::GetCommLineErrorCounts), so a test's WinApi can script it.
// ClearCommError (the Windows shape, which the driver keeps) says only which kinds of error came
// since its last call; a program that wants to say how many came asks this. On Linux the counts are
// the kernel's own (TIOCGICOUNT), taken since the port was opened, so they do not depend on who else
// calls ClearCommError or how often; a network port's are what its server notified.
#pragma once

#include "win32.h"

#include <cstdint>

namespace win32 {

struct CommLineErrorCounts {
  std::uint32_t framing = 0;        // bytes without a valid stop bit
  std::uint32_t parity = 0;         // bytes whose parity bit was wrong
  std::uint32_t overrun = 0;        // bytes lost because the UART was not read in time
  std::uint32_t bufferOverrun = 0;  // bytes lost because the kernel's input buffer was full
  std::uint32_t breaks = 0;         // breaks (the line held low for longer than a byte)
  // Which open of a port the counts belong to: a number of its own for every open in this process,
  // so that a caller can tell counts that started again from counts that stood still.
  std::uint64_t open = 0;
};

// The counts since `h` was opened, from the current WinApi. Fails with ERROR_INVALID_HANDLE for a
// handle that names no open port, and with ERROR_INVALID_FUNCTION for a terminal that keeps no
// counts (a pseudo-terminal, a USB adapter whose driver does not count).
BOOL GetCommLineErrorCounts(HANDLE h, CommLineErrorCounts* counts);

}  // namespace win32
