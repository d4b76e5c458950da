// The display lines of a delivery in each view and with each kind of timestamp, on a clock the
// tests set. This executable counts allocations (CountingAllocator.h) to show that formatting
// allocates nothing once its buffer has grown.
// The counting operator delete frees with free() what its operator new took with malloc(); GCC
// sees only the new expression and the free() and takes them for a mismatch.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#include "CountingAllocator.h"
#pragma GCC diagnostic pop
#include "DisplayLines.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace {

const std::string kCount = "J\xF6tt: ";

std::vector<std::uint8_t> AllByteValues() {
  std::vector<std::uint8_t> bytes(256);
  for (int v = 0; v < 256; ++v) bytes[static_cast<std::size_t>(v)] = static_cast<std::uint8_t>(v);
  return bytes;
}

std::vector<std::uint8_t> Bytes(const std::string& text) { return {text.begin(), text.end()}; }

std::string Values(TDisplayView view, const std::vector<std::uint8_t>& bytes) {
  TDisplayLines lines;
  lines.SetView(view);
  lines.Format(bytes.data(), static_cast<std::uint32_t>(bytes.size()));
  return std::string(lines.ValueLine());
}

// Reads a text view's line back into bytes; nullopt where it is not made of the view's pieces.
std::optional<std::vector<std::uint8_t>> DecodeText(const std::string& line) {
  std::vector<std::uint8_t> bytes;
  for (std::size_t i = 0; i < line.size(); ++i) {
    const auto c = static_cast<unsigned char>(line[i]);
    if (c < 0x20 || c >= 0x7F) return std::nullopt;  // only printable ASCII, ever
    if (c != '\\') {
      bytes.push_back(c);
      continue;
    }
    if (++i == line.size()) return std::nullopt;
    switch (line[i]) {
      case '\\': bytes.push_back('\\'); break;
      case 'r': bytes.push_back('\r'); break;
      case 'n': bytes.push_back('\n'); break;
      case 't': bytes.push_back('\t'); break;
      case 'x': {
        if (i + 2 >= line.size()) return std::nullopt;
        const std::string hex = line.substr(i + 1, 2);
        if (hex.find_first_not_of("0123456789ABCDEF") != std::string::npos) return std::nullopt;
        bytes.push_back(static_cast<std::uint8_t>(std::stoi(hex, nullptr, 16)));
        i += 2;
        break;
      }
      default: return std::nullopt;
    }
  }
  return bytes;
}

TEST(DisplayLines, EveryByteValueInTheDecimalAndHexViews) {
  std::string dec;
  std::string hex;
  for (int v = 0; v < 256; ++v) {
    char two[4];
    std::snprintf(two, sizeof two, "%02X.", v);
    hex += two;
    dec += std::to_string(v) + ".";
  }
  EXPECT_EQ(Values(TDisplayView::Dec, AllByteValues()), dec);
  EXPECT_EQ(Values(TDisplayView::Hex, AllByteValues()), hex);
  EXPECT_EQ(Values(TDisplayView::Hex, {0x41, 0x0D, 0x0A}), "41.0D.0A.");
}

TEST(DisplayLines, TextViewShowsEachByteOneWay) {
  struct Case {
    std::string bytes;
    std::string shown;
  };
  const Case cases[] = {
      {"Hello\r\n", "Hello\\r\\n"},
      {"a\tb", "a\\tb"},
      {" ~", " ~"},          // the ends of printable ASCII
      {"\\", "\\\\"},        // a backslash is doubled...
      {"\\x41", "\\\\x41"},  // ...so the four bytes \x41 never read as the byte 0x41
      {std::string(1, '\0'), "\\x00"},
      {"\x1B[0m", "\\x1B[0m"},
      {"\x7F\x80\xF6\xFF", "\\x7F\\x80\\xF6\\xFF"},  // DEL and every byte above ASCII
      {"\x0B\x0C", "\\x0B\\x0C"},                    // other white space is not printable
  };
  for (const Case& c : cases) EXPECT_EQ(Values(TDisplayView::Text, Bytes(c.bytes)), c.shown) << c.shown;

  // All 256 values, alone and in random runs, read back as the bytes they were: no two byte
  // sequences look alike.
  for (int v = 0; v < 256; ++v) {
    const std::vector<std::uint8_t> one{static_cast<std::uint8_t>(v)};
    EXPECT_EQ(DecodeText(Values(TDisplayView::Text, one)), one) << v;
  }
  std::mt19937 random(7);
  for (int run = 0; run < 200; ++run) {
    std::vector<std::uint8_t> bytes(random() % 64);
    for (std::uint8_t& b : bytes) b = static_cast<std::uint8_t>(random());
    EXPECT_EQ(DecodeText(Values(TDisplayView::Text, bytes)), bytes);
  }
}

TEST(DisplayLines, TheCountLineIsTheSameInEveryView) {
  for (TDisplayView view : {TDisplayView::Dec, TDisplayView::Hex, TDisplayView::Text}) {
    TDisplayLines lines;
    lines.SetView(view);
    const std::vector<std::uint8_t> bytes = AllByteValues();
    lines.Format(bytes.data(), 256);
    EXPECT_EQ(lines.CountLine(), kCount + "256 db byte");
    lines.Format(bytes.data(), 0);  // the driver never delivers nothing, but the lines stay well formed
    EXPECT_EQ(lines.CountLine(), kCount + "0 db byte");
    EXPECT_EQ(lines.ValueLine(), "");
  }
}

// A clock the test sets, counting how often it is read.
struct FakeClock {
  TDeliveryTime now;
  int reads = 0;
  TDeliveryClock Clock() {
    return [this] {
      ++reads;
      return now;
    };
  }
};

// Sets the time zone for one test, and puts the one before back.
class TimeZone {
 public:
  explicit TimeZone(const char* zone) {
    if (const char* old = std::getenv("TZ")) before_ = old;
    Set(zone);
  }
  ~TimeZone() {
    if (before_)
      Set(before_->c_str());
    else {
      ::unsetenv("TZ");
      ::tzset();
    }
  }
  TimeZone(const TimeZone&) = delete;
  TimeZone& operator=(const TimeZone&) = delete;

 private:
  static void Set(const char* zone) {
    ::setenv("TZ", zone, 1);
    ::tzset();
  }
  std::optional<std::string> before_;
};

constexpr std::int64_t kDayMs = 86'400'000;
constexpr std::int64_t kHourMs = 3'600'000;

TEST(DisplayLines, TimeOfDayBeforeTheCountLine) {
  struct Case {
    const char* zone;
    std::int64_t wallMs;
    std::string stamp;
  };
  const std::int64_t day = 20'000 * kDayMs;  // a midnight UTC in 2024
  const Case cases[] = {
      {"UTC0", day, "00:00:00.000 "},
      {"UTC0", day + 999, "00:00:00.999 "},
      {"UTC0", day + 1000, "00:00:01.000 "},  // the milliseconds roll over into the seconds
      {"UTC0", day + 59'999, "00:00:59.999 "},
      {"UTC0", day + 60'000, "00:01:00.000 "},
      {"UTC0", day + 12 * kHourMs + 34 * 60'000 + 56'789, "12:34:56.789 "},
      {"UTC0", day - 1, "23:59:59.999 "},  // the last millisecond of the day before
      {"UTC0", 0, "00:00:00.000 "},
      {"UTC0", -1, "23:59:59.999 "},  // before 1970 the milliseconds still count up within the second
      // Local time: two hours east of UTC, and one a half hour off it.
      {"XST-2", day - 1, "01:59:59.999 "},
      {"XST-2", day + 22 * kHourMs, "00:00:00.000 "},
      {"YST+3:30", day + 3 * kHourMs + 30 * 60'000 + 7, "00:00:00.007 "},
  };
  for (const Case& c : cases) {
    TimeZone zone(c.zone);
    FakeClock clock;
    clock.now.wallMs = c.wallMs;
    TDisplayLines lines;
    lines.SetClock(clock.Clock());
    lines.SetTimestamps(TTimestamps::Time);
    const std::uint8_t bytes[] = {0x41, 0x0D};
    lines.Format(bytes, 2);
    EXPECT_EQ(lines.CountLine(), c.stamp + kCount + "2 db byte") << c.zone << " " << c.wallMs;
    EXPECT_EQ(lines.ValueLine(), "65.13.");
  }
}

TEST(DisplayLines, DeltaSinceThePreviousDelivery) {
  FakeClock clock;
  clock.now.steadyMs = 123'456'789;
  clock.now.wallMs = 99;  // the wall clock plays no part
  TDisplayLines lines;
  lines.SetClock(clock.Clock());
  lines.SetTimestamps(TTimestamps::Delta);
  lines.SetView(TDisplayView::Hex);
  const struct {
    std::int64_t after;  // ms since the previous delivery
    std::string stamp;
  } steps[] = {
      {0, "+0.000 "},  // the first delivery: nothing before it
      {50, "+0.050 "},
      {0, "+0.000 "},  // two deliveries in the same millisecond
      {999, "+0.999 "},
      {1000, "+1.000 "},
      {1001, "+1.001 "},
      {3 * kHourMs + 1, "+10800.001 "},  // a long pause
      {400 * kDayMs, "+34560000.000 "},  // a very long one
      {-5, "+0.000 "},                   // a clock that went back shows no negative time
      {12, "+0.012 "},                   // counted from where the clock went back to
  };
  for (const auto& step : steps) {
    clock.now.steadyMs += step.after;
    const std::uint8_t byte = 0x0A;
    lines.Format(&byte, 1);
    EXPECT_EQ(lines.CountLine(), step.stamp + kCount + "1 db byte") << step.after;
    EXPECT_EQ(lines.ValueLine(), "0A.");
  }
  // Choosing the timestamps again starts afresh.
  lines.SetTimestamps(TTimestamps::Delta);
  clock.now.steadyMs += 500;
  const std::uint8_t byte = 0x0A;
  lines.Format(&byte, 1);
  EXPECT_EQ(lines.CountLine(), "+0.000 " + kCount + "1 db byte");
}

// The local echo: one line, the mark and the bytes in the view's form; its timestamp is the
// deliveries' kind, and a delta neither restarts nor moves the deliveries' count.
TEST(DisplayLines, ASentLineIsMarkedAndWrittenInTheView) {
  const std::string sent = "AT\\\r\n";
  const std::pair<TDisplayView, std::string> views[] = {
      {TDisplayView::Dec, "\xBB 65.84.92.13.10."},
      {TDisplayView::Hex, "\xBB 41.54.5C.0D.0A."},
      {TDisplayView::Text, "\xBB AT\\\\\\r\\n"},
      {TDisplayView::Lines, "\xBB AT\\\\"},  // the line end left out, as the device's lines leave theirs
  };
  for (const auto& [view, line] : views) {
    TDisplayLines lines;
    lines.SetView(view);
    EXPECT_EQ(lines.SentLine(sent), line) << static_cast<int>(view);
  }

  FakeClock clock;
  TDisplayLines lines;
  lines.SetClock(clock.Clock());
  lines.SetTimestamps(TTimestamps::Delta);
  const std::uint8_t byte = 0x0A;
  lines.Format(&byte, 1);
  clock.now.steadyMs += 250;
  EXPECT_EQ(lines.SentLine("A"), "+0.250 \xBB 65.");
  clock.now.steadyMs += 250;
  lines.Format(&byte, 1);
  EXPECT_EQ(lines.CountLine(), "+0.500 " + kCount + "1 db byte");
}

TEST(DisplayLines, TheClockIsReadOnceADeliveryAndOnlyForATimestamp) {
  FakeClock clock;
  TDisplayLines lines;
  lines.SetClock(clock.Clock());
  const std::uint8_t byte = 1;
  lines.Format(&byte, 1);
  EXPECT_EQ(clock.reads, 0);
  EXPECT_EQ(lines.CountLine(), kCount + "1 db byte");
  for (TTimestamps kind : {TTimestamps::Time, TTimestamps::Delta}) {
    lines.SetTimestamps(kind);
    clock.reads = 0;
    lines.Format(&byte, 1);
    lines.Format(&byte, 1);
    EXPECT_EQ(clock.reads, 2);
  }
}

TEST(DisplayLines, TheSystemClockIsReadNow) {
  using namespace std::chrono;
  const auto wallBefore = duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
  const auto steadyBefore = duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
  const TDeliveryTime now = SystemDeliveryTime();
  const auto wallAfter = duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
  const auto steadyAfter = duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
  EXPECT_GE(now.wallMs, wallBefore);
  EXPECT_LE(now.wallMs, wallAfter);
  EXPECT_GE(now.steadyMs, steadyBefore);
  EXPECT_LE(now.steadyMs, steadyAfter);
}

TEST(DisplayLines, FormattingAllocatesNothingOnceGrown) {
  std::vector<std::uint8_t> bytes(2048);
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i * 7);
  for (TDisplayView view : {TDisplayView::Dec, TDisplayView::Hex, TDisplayView::Text}) {
    for (TTimestamps kind : {TTimestamps::None, TTimestamps::Time, TTimestamps::Delta}) {
      TDisplayLines lines;  // on the system's clock
      lines.SetView(view);
      lines.SetTimestamps(kind);
      lines.Format(bytes.data(), 2048);  // grows the buffer (and loads the time zone)
      AllocationCounter counter;
      for (int i = 0; i < 100; ++i) lines.Format(bytes.data(), static_cast<std::uint32_t>(2048 - i));
      EXPECT_EQ(counter.Stop(), 0u) << static_cast<int>(view) << " " << static_cast<int>(kind);
    }
  }
}

}  // namespace

// ---- The lines view: the device's own lines, across deliveries -----------------------------------

// Each delivery's closed lines as "[a][b]", then "+open" for the open line.
std::string FeedLines(TDeviceLines& lines, const std::string& delivery) {
  lines.Feed(reinterpret_cast<const std::uint8_t*>(delivery.data()), static_cast<std::uint32_t>(delivery.size()));
  std::string out;
  for (std::size_t i = 0; i < lines.ClosedCount(); ++i) out += "[" + std::string(lines.Closed(i)) + "]";
  if (lines.HasOpenLine()) out += "+" + std::string(lines.OpenLine());
  return out;
}

TEST(DeviceLines, CutAtLfCrLfAndCrAcrossDeliveries) {
  struct Case {
    std::vector<std::string> deliveries;
    std::vector<std::string> after;  // what each delivery gives
  };
  const Case cases[] = {
      {{"one\ntwo\n"}, {"[one][two]"}},
      {{"one\r\ntwo\r\n"}, {"[one][two]"}},
      {{"one\rtwo\r"}, {"[one][two]"}},            // CR alone ends a line too
      {{"one\r", "\ntwo\n"}, {"[one]", "[two]"}},  // a CR LF split between deliveries: one line end
      {{"one\r", "\r\n"}, {"[one]", "[]"}},        // CR, then CR LF: an empty line
      {{"\n\n", "\r\n"}, {"[][]", "[]"}},
      {{"par", "tial", " line\nnext"}, {"+par", "+partial", "[partial line]+next"}},  // the open line grows
      {{"a\tb\\c\x1B[0;32mgreen\x1B[0m\x7F\xFF\n"}, {"[a\\tb\\\\c\\x1B[0;32mgreen\\x1B[0m\\x7F\\xFF]"}},
      {{"x", ""}, {"+x", "+x"}},  // an empty delivery changes nothing
  };
  for (const Case& c : cases) {
    TDeviceLines lines;
    for (std::size_t i = 0; i < c.deliveries.size(); ++i)
      EXPECT_EQ(FeedLines(lines, c.deliveries[i]), c.after[i]) << testing::PrintToString(c.deliveries) << " " << i;
  }
}

TEST(DeviceLines, ALineIsStampedWithTheTimeOfItsFirstByte) {
  TimeZone zone("UTC0");
  FakeClock clock;
  TDeviceLines lines;
  lines.SetClock(clock.Clock());
  lines.SetTimestamps(TTimestamps::Time);
  clock.now.wallMs = 1000;
  EXPECT_EQ(FeedLines(lines, "boot"), "+00:00:01.000 boot");
  clock.now.wallMs = 2500;
  EXPECT_EQ(FeedLines(lines, "ed\nready\n"), "[00:00:01.000 booted][00:00:02.500 ready]");
  clock.now.wallMs = 3000;
  EXPECT_EQ(FeedLines(lines, "\n"), "[00:00:03.000 ]");

  // Deltas: from the start of the line before.
  TDeviceLines deltas;
  deltas.SetClock(clock.Clock());
  deltas.SetTimestamps(TTimestamps::Delta);
  clock.now.steadyMs = 10'000;
  EXPECT_EQ(FeedLines(deltas, "a\nb"), "[+0.000 a]++0.000 b");
  clock.now.steadyMs = 10'250;
  EXPECT_EQ(FeedLines(deltas, "\nc\n"), "[+0.000 b][+0.250 c]");
}

TEST(DeviceLines, ALineWithoutAnEndIsClosedAtItsBound) {
  TDeviceLines lines;
  const std::string chunk(1000, 'x');
  std::size_t closed = 0;
  for (int i = 0; i < 40; ++i) {
    FeedLines(lines, chunk);
    for (std::size_t k = 0; k < lines.ClosedCount(); ++k)
      EXPECT_EQ(lines.Closed(k).size(), TDeviceLines::kMaxLineBytes);
    closed += lines.ClosedCount();
    EXPECT_LE(lines.OpenLine().size(), TDeviceLines::kMaxLineBytes);
  }
  EXPECT_EQ(closed, 40'000 / TDeviceLines::kMaxLineBytes);
  EXPECT_EQ(lines.OpenLine().size(), 40'000 % TDeviceLines::kMaxLineBytes);
}

// What the plot takes from the lines view: each line's bytes as they came and the time of its first
// byte's delivery, whatever the deliveries cut.
TEST(DeviceLines, EachClosedLineKeepsItsBytesAndTheTimeOfItsFirstByte) {
  FakeClock clock;
  TDeviceLines lines;
  lines.SetClock(clock.Clock());  // read for the lines' times even without timestamps
  std::vector<std::pair<std::string, std::int64_t>> got;
  const auto feed = [&](std::int64_t steadyMs, const std::string& bytes) {
    clock.now.steadyMs = steadyMs;
    lines.Feed(reinterpret_cast<const std::uint8_t*>(bytes.data()), static_cast<std::uint32_t>(bytes.size()));
    for (std::size_t i = 0; i < lines.ClosedCount(); ++i)
      got.emplace_back(lines.ClosedBytes(i), lines.ClosedSteadyMs(i));
  };
  feed(100, "t=1.5 ");
  feed(150, "v=\t2\r");
  feed(200, "\n3\x1B\n\n4");
  feed(250, "5\r\r\n");
  const std::vector<std::pair<std::string, std::int64_t>> want = {
      {"t=1.5 v=\t2", 100}, {"3\x1B", 200}, {"", 200}, {"45", 200}, {"", 250}};
  EXPECT_EQ(got, want);

  // A line cut at its bound keeps its bytes too.
  const std::string longLine(TDeviceLines::kMaxLineBytes + 3, '7');
  feed(300, longLine);
  EXPECT_EQ(lines.ClosedCount(), 1u);
  EXPECT_EQ(lines.ClosedBytes(0), longLine.substr(0, TDeviceLines::kMaxLineBytes));
  lines.EndOpenLine();
  ASSERT_EQ(lines.ClosedCount(), 1u);
  EXPECT_EQ(lines.ClosedBytes(0), "777");
  EXPECT_FALSE(lines.HasOpenLine());
  lines.EndOpenLine();
  EXPECT_EQ(lines.ClosedCount(), 0u);
}

// The display lines in the lines view: a delivery adds the lines it ended, not a count line; leaving
// the view ends the open line, so that it is shown and logged whole.
TEST(DisplayLines, TheLinesViewGivesTheDevicesLines) {
  TimeZone zone("UTC0");
  FakeClock clock;
  TDisplayLines lines;
  lines.SetClock(clock.Clock());
  lines.SetTimestamps(TTimestamps::Time);
  lines.SetView(TDisplayView::Lines);
  const auto format = [&](const std::string& bytes) {
    lines.Format(reinterpret_cast<const std::uint8_t*>(bytes.data()), static_cast<std::uint32_t>(bytes.size()));
    return std::vector<std::string>(lines.Lines().begin(), lines.Lines().end());
  };
  clock.now.wallMs = 1000;
  EXPECT_EQ(format("ok\r\n> "), std::vector<std::string>{"00:00:01.000 ok"});
  EXPECT_EQ(lines.OpenLine(), "00:00:01.000 > ");
  clock.now.wallMs = 2000;
  EXPECT_EQ(format("ls"), std::vector<std::string>{});
  EXPECT_EQ(lines.OpenLine(), "00:00:01.000 > ls");
  lines.SetView(TDisplayView::Hex);
  EXPECT_EQ(std::vector<std::string>(lines.Lines().begin(), lines.Lines().end()),
            std::vector<std::string>{"00:00:01.000 > ls"});
  EXPECT_FALSE(lines.HasOpenLine());
  EXPECT_EQ(format("A"), (std::vector<std::string>{"00:00:02.000 " + kCount + "1 db byte", "41."}));
  lines.SetView(TDisplayView::Lines);
  EXPECT_EQ(format("\n"), std::vector<std::string>{"00:00:02.000 "});  // an empty line: nothing was open
}
