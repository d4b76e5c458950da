/*
 * Turns the COMMTIMEOUTS fields into time points on a steady clock. The read rules are sorted into
 * cases once, at construction, and WaitUntil then picks the earliest limit that applies to the
 * bytes held so far. Writes have a single deadline, fixed at the start.
 */
#include "CommTimeouts.h"

#include <algorithm>

namespace win32 {

namespace {
constexpr DWORD MAXDWORD = 0xFFFFFFFFu;
}

CommClock::time_point After(CommClock::time_point start, std::uint64_t ms) {
  // The cap keeps the sum from overflowing the clock's range.
  constexpr std::uint64_t kNever = std::uint64_t{1} << 40;  // about 35 years
  return start + std::chrono::milliseconds(std::min(ms, kNever));
}

std::int64_t MsUntil(CommClock::time_point deadline, CommClock::time_point now) {
  const auto left = deadline - now;
  if (left <= CommClock::duration::zero()) return 0;
  // Rounding up keeps a wait from ending early: 1.2 ms left gives 2, not 1.
  return std::chrono::ceil<std::chrono::milliseconds>(left).count();
}

TReadTimeouts::TReadTimeouts(const COMMTIMEOUTS& t, DWORD toRead, CommClock::time_point start)
    : toRead_(toRead),
      interval_(t.ReadIntervalTimeout),
      start_(start),
      anyTotal_(t.ReadTotalTimeoutMultiplier != 0 || t.ReadTotalTimeoutConstant != 0),
      queuedOnly_(t.ReadIntervalTimeout == MAXDWORD && !anyTotal_),
      firstBytes_(t.ReadIntervalTimeout == MAXDWORD && t.ReadTotalTimeoutMultiplier == MAXDWORD &&
                  t.ReadTotalTimeoutConstant != 0 && t.ReadTotalTimeoutConstant != MAXDWORD),
      useInterval_(t.ReadIntervalTimeout != 0 && t.ReadIntervalTimeout != MAXDWORD) {
  // In the first-bytes case the multiplier is only a marker, so the constant stands alone.
  // Otherwise the product is taken in 64 bits, where it cannot wrap: 2 ms * 100 bytes + 50 gives
  // 250 ms.
  const std::uint64_t totalMs = firstBytes_
                                    ? t.ReadTotalTimeoutConstant
                                    : std::uint64_t{t.ReadTotalTimeoutMultiplier} * toRead + t.ReadTotalTimeoutConstant;
  total_ = After(start, totalMs);
}

std::optional<CommClock::time_point> TReadTimeouts::WaitUntil(DWORD got, CommClock::time_point lastByte) const {
  std::optional<CommClock::time_point> until;
  // The start has already passed, so the wait is zero.
  if (queuedOnly_) until = start_;
  if (anyTotal_ || firstBytes_) until = total_;
  // The gap counts only after a first byte; until then only a total limits the wait.
  if (useInterval_ && got > 0) {
    const CommClock::time_point gap = After(lastByte, interval_);
    until = until ? std::min(*until, gap) : gap;
  }
  return until;
}

std::optional<CommClock::time_point> WriteDeadline(const COMMTIMEOUTS& t, DWORD toWrite, CommClock::time_point start) {
  if (t.WriteTotalTimeoutMultiplier == 0 && t.WriteTotalTimeoutConstant == 0) return std::nullopt;
  return After(start, std::uint64_t{t.WriteTotalTimeoutMultiplier} * toWrite + t.WriteTotalTimeoutConstant);
}

}  // namespace win32
