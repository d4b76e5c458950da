// Line errors in the monitor's words, for both monitors: "line errors: 2 framing, 1 overrun".
// Linux counts the errors themselves (the kernel's counters); Windows keeps no totals, only says
// which kinds of error each status query (ClearCommError) saw, so there the numbers count the
// queries that saw each kind (TLineErrorTally).
#pragma once

#include "win32.h"

#include <cstdint>
#include <string>

struct TLineErrorKinds {
  std::uint64_t framing = 0;  // a byte without a valid stop bit
  std::uint64_t parity = 0;   // a byte whose parity bit was wrong
  std::uint64_t overrun = 0;  // bytes lost: the UART or the input buffer was not read in time
  std::uint64_t breaks = 0;   // the line held low for longer than a byte
};

// "line errors: 2 framing, 1 overrun": the kinds above 0, in the order framing, parity, overrun,
// break; empty when all are 0.
std::string DescribeLineErrors(const TLineErrorKinds& counts);

// Counts, for each kind, the status queries whose error mask (CE_FRAME, CE_RXPARITY, CE_OVERRUN or
// CE_RXOVER, CE_BREAK) held it. A query that saw both overruns counts one overrun.
class TLineErrorTally {
 public:
  // Adds one query's mask; answers whether any count changed.
  bool Add(win32::DWORD mask);
  const TLineErrorKinds& Counts() const { return counts_; }
  // From 0 again (a port opened again).
  void Reset() { counts_ = {}; }

 private:
  TLineErrorKinds counts_;
};
