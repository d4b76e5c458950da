// The time-outs of ReadFile and WriteFile as Windows defines them (COMMTIMEOUTS), for the layers
// that wait themselves: the Linux devices and the network ports. The rules are plain arithmetic on
// time points, so that tests can check them on a clock of their own.
#pragma once

#include "win32.h"

#include <chrono>
#include <cstdint>
#include <optional>

namespace win32 {

using CommClock = std::chrono::steady_clock;

// `start` plus `ms`, which may be up to 2^64 ms; beyond decades it is as good as never.
CommClock::time_point After(CommClock::time_point start, std::uint64_t ms);

// Whole milliseconds, rounded up, from `now` until `deadline`; 0 once it has passed.
std::int64_t MsUntil(CommClock::time_point deadline, CommClock::time_point now = CommClock::now());

// One ReadFile's time-outs. ReadIntervalTimeout bounds the gap between bytes once one has come; the
// total is multiplier * count + constant; all zero waits for the full count; an interval of MAXDWORD
// with zero totals returns at once with what is queued; an interval and a multiplier of MAXDWORD
// with a constant in between return as soon as anything came, waiting at most the constant for it.
class TReadTimeouts {
 public:
  TReadTimeouts(const COMMTIMEOUTS& timeouts, DWORD toRead, CommClock::time_point start);

  // Whether a read that holds `got` bytes is done.
  bool Done(DWORD got) const { return got >= toRead_ || (firstBytes_ && got > 0); }

  // How long a read that holds `got` bytes, the last of them come at `lastByte`, may wait for more:
  // until the time point answered (nullopt: without limit).
  std::optional<CommClock::time_point> WaitUntil(DWORD got, CommClock::time_point lastByte) const;

 private:
  DWORD toRead_;
  DWORD interval_;
  CommClock::time_point start_;
  CommClock::time_point total_;
  bool anyTotal_;
  bool queuedOnly_;
  bool firstBytes_;
  bool useInterval_;
};

// Reads up to `toRead` bytes within the time-outs: `take(offset, max)` takes up to `max` queued bytes
// to the caller's buffer at `offset` and answers how many; `wait(until)` waits for more to be queued
// until the time point given (nullopt: without limit) and answers whether any are; `now()` tells the
// time. Answers the count taken: the full count, or fewer once the time ran out or `wait` found none.
template <typename Take, typename Wait, typename Now>
DWORD ReadWithin(const COMMTIMEOUTS& timeouts, DWORD toRead, Take take, Wait wait, Now now) {
  const CommClock::time_point start = now();
  const TReadTimeouts rules(timeouts, toRead, start);
  CommClock::time_point lastByte = start;
  DWORD got = take(DWORD{0}, toRead);
  while (!rules.Done(got)) {
    if (!wait(rules.WaitUntil(got, lastByte))) break;  // the time ran out, or the source has gone
    got += take(got, toRead - got);
    lastByte = now();
  }
  return got;
}

// The end of one WriteFile's time-out: multiplier * count + constant from `start` for the whole
// call; nullopt when both are zero (no time-out).
std::optional<CommClock::time_point> WriteDeadline(const COMMTIMEOUTS& timeouts, DWORD toWrite,
                                                   CommClock::time_point start);

}  // namespace win32
