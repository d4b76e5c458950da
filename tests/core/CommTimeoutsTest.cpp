// The read and write time-outs on a clock the test moves: a read against a scripted source of bytes
// that arrive at given milliseconds, the count it ends with and when it ends.
#include "CommTimeouts.h"

#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

using namespace win32;

namespace {

constexpr DWORD kMax = 0xFFFFFFFFu;

struct Arrival {
  std::int64_t atMs;
  DWORD count;
};

// Bytes that come at the times given; once none are left to come, the source has gone (a wait
// without a limit then ends at once instead of blocking for ever).
class ScriptedSource {
 public:
  explicit ScriptedSource(std::vector<Arrival> arrivals) : coming_(arrivals.begin(), arrivals.end()) {}

  DWORD Take(DWORD max) {
    const DWORD n = std::min(max, queued_);
    queued_ -= n;
    return n;
  }

  bool Wait(std::optional<CommClock::time_point> until) {
    Arrive();
    if (queued_ > 0) return true;
    if (coming_.empty() || (until && At(coming_.front().atMs) > *until)) {
      if (until && *until > now_) now_ = *until;
      return false;
    }
    now_ = At(coming_.front().atMs);
    Arrive();
    return true;
  }

  CommClock::time_point Now() const { return now_; }
  std::int64_t ElapsedMs() const {
    return std::chrono::duration_cast<std::chrono::milliseconds>(now_ - kStart).count();
  }

  static CommClock::time_point At(std::int64_t ms) { return kStart + std::chrono::milliseconds(ms); }

 private:
  void Arrive() {
    while (!coming_.empty() && At(coming_.front().atMs) <= now_) {
      queued_ += coming_.front().count;
      coming_.pop_front();
    }
  }

  static inline const CommClock::time_point kStart = CommClock::time_point{} + std::chrono::hours(1);
  CommClock::time_point now_ = kStart;
  std::deque<Arrival> coming_;
  DWORD queued_ = 0;
};

struct ReadCase {
  std::string name;
  COMMTIMEOUTS timeouts;  // interval, total multiplier, total constant
  DWORD toRead;
  std::vector<Arrival> arrivals;
  DWORD got;
  std::int64_t endsAtMs;
};

COMMTIMEOUTS Read(DWORD interval, DWORD multiplier, DWORD constant) {
  COMMTIMEOUTS t{};
  t.ReadIntervalTimeout = interval;
  t.ReadTotalTimeoutMultiplier = multiplier;
  t.ReadTotalTimeoutConstant = constant;
  return t;
}

class ReadWithinTest : public testing::TestWithParam<ReadCase> {};

TEST_P(ReadWithinTest, EndsWithTheCountAndAtTheTimeTheRulesSay) {
  const ReadCase& c = GetParam();
  ScriptedSource source(c.arrivals);
  const DWORD got = ReadWithin(
      c.timeouts, c.toRead, [&](DWORD offset, DWORD max) { return offset <= c.toRead ? source.Take(max) : 0; },
      [&](std::optional<CommClock::time_point> until) { return source.Wait(until); }, [&] { return source.Now(); });
  EXPECT_EQ(got, c.got);
  EXPECT_EQ(source.ElapsedMs(), c.endsAtMs);
}

const ReadCase kReadCases[] = {
    // All zero: the full count, however long it takes.
    {"AllZeroWaitsForTheFullCount", Read(0, 0, 0), 10, {{5, 4}, {900, 6}}, 10, 900},
    {"AllZeroEndsWhenTheSourceGoes", Read(0, 0, 0), 10, {{5, 4}}, 4, 5},
    // Interval MAXDWORD, no totals: what is queued, at once.
    {"QueuedOnlyTakesWhatIsThere", Read(kMax, 0, 0), 10, {{0, 3}, {1, 2}}, 3, 0},
    {"QueuedOnlyWithNothingQueuedReturnsAtOnce", Read(kMax, 0, 0), 10, {{1, 2}}, 0, 0},
    // The interval counts from the last byte, and only once one has come.
    {"IntervalEndsAGap", Read(10, 0, 0), 10, {{0, 2}, {5, 2}, {30, 2}}, 4, 15},
    {"IntervalWaitsWithoutLimitForTheFirstByte", Read(10, 0, 0), 10, {{100, 2}, {200, 1}}, 2, 110},
    // The total: multiplier * count + constant from the start.
    {"TotalEndsTheRead", Read(0, 2, 10), 5, {{5, 1}, {25, 1}}, 1, 20},
    {"TotalAllowsTheFullCountInTime", Read(0, 2, 10), 5, {{5, 1}, {19, 4}}, 5, 19},
    {"TotalWithNothingComing", Read(0, 0, 30), 5, {{40, 5}}, 0, 30},
    // Interval and total: whichever comes first.
    {"IntervalBeforeTheTotal", Read(5, 0, 100), 10, {{0, 1}, {3, 1}, {50, 1}}, 2, 8},
    {"TotalBeforeTheInterval", Read(50, 0, 20), 10, {{0, 1}, {15, 1}, {30, 1}}, 2, 20},
    // Interval and multiplier MAXDWORD, a constant in between: the first bytes, within the constant.
    {"FirstBytesReturnAsSoonAsAnyCame", Read(kMax, kMax, 50), 10, {{30, 3}, {31, 2}}, 3, 30},
    {"FirstBytesWaitAtMostTheConstant", Read(kMax, kMax, 50), 10, {{60, 3}}, 0, 50},
    {"FirstBytesAlreadyQueuedReturnAtOnce", Read(kMax, kMax, 50), 10, {{0, 4}}, 4, 0},
    // A constant of MAXDWORD is no first-bytes read: a total of decades, so the full count.
    {"ConstantMaxdwordIsATotal", Read(kMax, kMax, kMax), 2, {{0, 1}, {10, 1}}, 2, 10},
    // A total past 2^32 ms does not wrap into a short one.
    {"HugeTotalDoesNotWrap", Read(0, kMax, kMax), 4, {{1000, 4}}, 4, 1000},
};

INSTANTIATE_TEST_SUITE_P(Cases, ReadWithinTest, testing::ValuesIn(kReadCases),
                         [](const testing::TestParamInfo<ReadCase>& param) { return param.param.name; });

TEST(WriteDeadlineTest, MultiplierTimesCountPlusConstantOrNone) {
  const CommClock::time_point start = ScriptedSource::At(0);
  COMMTIMEOUTS t{};
  EXPECT_FALSE(WriteDeadline(t, 100, start).has_value());
  t.WriteTotalTimeoutMultiplier = 3;
  t.WriteTotalTimeoutConstant = 10;
  EXPECT_EQ(WriteDeadline(t, 4, start), ScriptedSource::At(22));
  t.WriteTotalTimeoutMultiplier = 0;
  EXPECT_EQ(WriteDeadline(t, 4, start), ScriptedSource::At(10));
  t.WriteTotalTimeoutMultiplier = kMax;
  t.WriteTotalTimeoutConstant = kMax;
  EXPECT_GT(*WriteDeadline(t, kMax, start), ScriptedSource::At(std::int64_t{kMax} * 2));
}

TEST(MsUntilTest, RoundsUpAndStopsAtZero) {
  const CommClock::time_point now = ScriptedSource::At(0);
  EXPECT_EQ(MsUntil(now + std::chrono::microseconds(1200), now), 2);
  EXPECT_EQ(MsUntil(now + std::chrono::milliseconds(7), now), 7);
  EXPECT_EQ(MsUntil(now, now), 0);
  EXPECT_EQ(MsUntil(now - std::chrono::milliseconds(5), now), 0);
}

}  // namespace
