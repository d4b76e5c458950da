/*
 * Tests a DCB against fixed rules, without a device, and refuses at the first one broken.
 */
#include "DcbCheck.h"

namespace win32 {

bool IsValidDcb(const DCB& dcb) {
  if (dcb.DCBlength != sizeof(DCB) || dcb.BaudRate == 0) return false;
  if (dcb.ByteSize < 5 || dcb.ByteSize > 8) return false;
  if (dcb.Parity > SPACEPARITY || dcb.StopBits > TWOSTOPBITS) return false;
  // Together with the next line: 5 data bits take 1 or 1.5 stop bits, 6 to 8 take 1 or 2.
  if (dcb.StopBits == ONE5STOPBITS && dcb.ByteSize != 5) return false;
  if (dcb.StopBits == TWOSTOPBITS && dcb.ByteSize == 5) return false;
  if (DtrControlOf(dcb) > DTR_CONTROL_HANDSHAKE) return false;
  if (RtsControlOf(dcb) == RTS_CONTROL_TOGGLE) return false;
  if ((dcb.Flags & (DCB_fOutX | DCB_fInX)) != 0 && dcb.XonChar == dcb.XoffChar) return false;
  return true;
}

}  // namespace win32
