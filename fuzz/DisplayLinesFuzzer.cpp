// The display lines, fed deliveries of any bytes in any view, with the timestamps on a clock the
// input sets. One TDisplayLines formats them all in turn (its buffer is reused). Each value line is
// read back by the inverse of its view, which must give exactly the delivered bytes: "N." decimals,
// "HH." hex, and for the text view printable ASCII with the escapes \\ \r \n \t and \xNN (the last
// only for a byte that has no shorter form). The count line must say the size after the timestamp,
// which is checked against the clock: the time of day in UTC (the fuzzer runs with TZ=UTC) or the
// milliseconds since the previous delivery.
//
// The same deliveries go to a TDeviceLines (the lines view), whose lines must not depend on how the
// bytes were cut into deliveries (the bytes fed all at once give the same lines), and each of which
// reads back (as a text view line) as bytes without a line end, within the bound.
#include "DisplayLines.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace {

[[noreturn]] void Fail(const char* what, std::string_view line) {
  std::fprintf(stderr, "display lines fuzzer: %s\nline: [%.*s]\n", what, static_cast<int>(line.size()), line.data());
  std::abort();
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;  // the views write upper-case digits only
}

// The bytes a text view line stands for, or nullopt when it is not such a line.
std::optional<std::vector<std::uint8_t>> ReadText(std::string_view line) {
  std::vector<std::uint8_t> bytes;
  for (std::size_t i = 0; i < line.size(); ++i) {
    const auto c = static_cast<unsigned char>(line[i]);
    if (c != '\\') {
      if (c < 0x20 || c > 0x7E) return std::nullopt;  // the text is printable ASCII only
      bytes.push_back(c);
      continue;
    }
    if (++i >= line.size()) return std::nullopt;
    switch (line[i]) {
      case '\\': bytes.push_back('\\'); break;
      case 'r': bytes.push_back('\r'); break;
      case 'n': bytes.push_back('\n'); break;
      case 't': bytes.push_back('\t'); break;
      case 'x': {
        if (i + 2 >= line.size()) return std::nullopt;
        const int high = HexDigit(line[i + 1]), low = HexDigit(line[i + 2]);
        if (high < 0 || low < 0) return std::nullopt;
        const auto b = static_cast<std::uint8_t>(high * 16 + low);
        // One way to write each byte: \xNN only where there is no shorter one.
        if ((b >= 0x20 && b < 0x7F) || b == '\r' || b == '\n' || b == '\t') return std::nullopt;
        bytes.push_back(b);
        i += 2;
        break;
      }
      default: return std::nullopt;
    }
  }
  return bytes;
}

// "65.13." or "41.0D.": the values before each ".".
std::optional<std::vector<std::uint8_t>> ReadNumbers(std::string_view line, bool hex) {
  std::vector<std::uint8_t> bytes;
  std::size_t i = 0;
  while (i < line.size()) {
    const std::size_t dot = line.find('.', i);
    if (dot == std::string_view::npos) return std::nullopt;
    const std::string_view digits = line.substr(i, dot - i);
    int value = 0;
    if (hex) {
      if (digits.size() != 2 || HexDigit(digits[0]) < 0 || HexDigit(digits[1]) < 0) return std::nullopt;
      value = HexDigit(digits[0]) * 16 + HexDigit(digits[1]);
    } else {
      if (digits.empty() || digits.size() > 3 || (digits.size() > 1 && digits[0] == '0')) return std::nullopt;
      for (char c : digits) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + (c - '0');
      }
      if (value > 255) return std::nullopt;
    }
    bytes.push_back(static_cast<std::uint8_t>(value));
    i = dot + 1;
  }
  return bytes;
}

std::string TwoDigits(std::int64_t v) { return {static_cast<char>('0' + v / 10), static_cast<char>('0' + v % 10)}; }

std::string ThreeDigits(std::int64_t v) { return static_cast<char>('0' + v / 100) + TwoDigits(v % 100); }

// The time of day in UTC, "HH:MM:SS.mmm ", by the calendar's arithmetic.
std::string TimeOfDay(std::int64_t wallMs) {
  std::int64_t ms = wallMs % 86400000;
  if (ms < 0) ms += 86400000;
  return TwoDigits(ms / 3600000) + ":" + TwoDigits(ms / 60000 % 60) + ":" + TwoDigits(ms / 1000 % 60) + "." +
         ThreeDigits(ms % 1000) + " ";
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  setenv("TZ", "UTC", 1);
  tzset();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider in(data, size);
  TDisplayLines lines;
  TDeliveryTime now;
  lines.SetClock([&now] { return now; });

  // Wall times from 1900 to 2200, steady times anywhere a machine's uptime can be.
  constexpr std::int64_t kWallMin = -2208988800000, kWallMax = 7258118400000;
  now.wallMs = in.ConsumeIntegralInRange<std::int64_t>(kWallMin, kWallMax);
  now.steadyMs = in.ConsumeIntegralInRange<std::int64_t>(0, std::int64_t{1} << 50);
  bool hasPrevious = false;
  std::int64_t previousSteady = 0;
  TDeviceLines deviceLines;
  std::vector<std::string> deviceLinesSeen;
  std::vector<std::uint8_t> everything;

  while (in.remaining_bytes() > 0) {
    const auto choice = in.ConsumeIntegral<std::uint8_t>();
    lines.SetView(static_cast<TDisplayView>(choice % 3));
    if (choice & 0x80) {
      lines.SetTimestamps(static_cast<TTimestamps>((choice >> 2) % 3));
      hasPrevious = false;
    }
    // The clock moves on (or, for the steady clock, sometimes back: it must show +0.000 then).
    now.wallMs = std::min(kWallMax, now.wallMs + in.ConsumeIntegralInRange<std::int64_t>(0, 100000000));
    now.steadyMs += in.ConsumeIntegralInRange<std::int64_t>(-1000, 100000000);
    const std::vector<std::uint8_t> bytes =
        in.ConsumeBytes<std::uint8_t>(in.ConsumeIntegralInRange<std::size_t>(0, 4096));

    lines.Format(bytes.data(), static_cast<std::uint32_t>(bytes.size()));

    std::string expectedCount;
    if (lines.Timestamps() == TTimestamps::Time) {
      expectedCount = TimeOfDay(now.wallMs);
    } else if (lines.Timestamps() == TTimestamps::Delta) {
      const std::int64_t elapsed = hasPrevious && now.steadyMs > previousSteady ? now.steadyMs - previousSteady : 0;
      expectedCount = "+" + std::to_string(elapsed / 1000) + "." + ThreeDigits(elapsed % 1000) + " ";
      hasPrevious = true;
      previousSteady = now.steadyMs;
    }
    expectedCount += "J\xF6tt: " + std::to_string(bytes.size()) + " db byte";
    if (lines.CountLine() != expectedCount) Fail("the count line is not the expected one", lines.CountLine());

    const std::string_view value = lines.ValueLine();
    const auto read =
        lines.View() == TDisplayView::Text ? ReadText(value) : ReadNumbers(value, lines.View() == TDisplayView::Hex);
    if (!read) Fail("the value line does not read back", value);
    if (*read != bytes) Fail("the value line reads back as other bytes", value);

    deviceLines.Feed(bytes.data(), static_cast<std::uint32_t>(bytes.size()));
    for (std::size_t i = 0; i < deviceLines.ClosedCount(); ++i) deviceLinesSeen.emplace_back(deviceLines.Closed(i));
    everything.insert(everything.end(), bytes.begin(), bytes.end());
  }

  TDeviceLines atOnce;
  atOnce.Feed(everything.data(), static_cast<std::uint32_t>(everything.size()));
  if (atOnce.ClosedCount() != deviceLinesSeen.size()) Fail("the lines depend on the deliveries", {});
  for (std::size_t i = 0; i < atOnce.ClosedCount(); ++i)
    if (atOnce.Closed(i) != deviceLinesSeen[i]) Fail("a line depends on the deliveries", deviceLinesSeen[i]);
  if (atOnce.OpenLine() != deviceLines.OpenLine())
    Fail("the open line depends on the deliveries", deviceLines.OpenLine());
  for (const std::string& line : deviceLinesSeen) {
    const auto read = ReadText(line);
    if (!read) Fail("a device line does not read back", line);
    if (read->size() > TDeviceLines::kMaxLineBytes) Fail("a device line is longer than its bound", line);
    if (std::find_if(read->begin(), read->end(), [](std::uint8_t b) { return b == '\r' || b == '\n'; }) != read->end())
      Fail("a device line holds a line end", line);
  }
  return 0;
}
