// The settings SetCommState takes at all, whatever the device: one rule for the Linux layer's
// devices and for network ports on every system.
#pragma once

#include "win32.h"

namespace win32 {

// Whether SetCommState accepts the DCB: Windows refuses a zero rate, data bits outside 5..8,
// unknown parity or stop-bit values, 1.5 stop bits with other than 5 data bits, 2 stop bits with
// 5, a DCBlength that is not the size of a DCB, and equal XON and XOFF characters when XON/XOFF is
// used. RTS_CONTROL_TOGGLE and a DTR control of 3 are refused too: neither Linux nor RFC 2217 has
// such a line mode.
bool IsValidDcb(const DCB& dcb);

}  // namespace win32
