// Sending without waiting for the line: a run that has much to send (a file transfer, a script)
// keeps what the device cannot take yet and offers it again on its next round.
#pragma once

#include "CPDrv.h"

#include <algorithm>
#include <string>

// Puts as much of `pending` in the device's output queue as it has room for now and removes what
// went; never waits.
inline void SendWhatFits(TCommPortDriver& driver, std::string& pending) {
  while (!pending.empty() && driver.Connected()) {
    const std::uint16_t room = driver.FreeOutputSpace();
    if (room == 0) return;
    const auto chunk = static_cast<std::uint32_t>(std::min<std::size_t>(room, pending.size()));
    const std::uint32_t sent = driver.SendDataTimed(pending.data(), chunk, 0);
    pending.erase(0, sent);
    if (sent < chunk) return;
  }
}
