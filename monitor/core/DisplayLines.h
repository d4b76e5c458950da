// What the monitor shows for one delivery of bytes, as single-byte text: plain C++, for every
// window of the monitor.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>

// How the value line shows the bytes of a delivery.
enum class TDisplayView : std::uint8_t {
  Dec,   // each byte's decimal value and ".": "65.13.10." (the window's own line)
  Hex,   // each byte as two upper-case hex digits and ".": "41.0D.0A."
  Text,  // printable ASCII as it is, "\r", "\n", "\t", "\\" for a backslash, "\xNN" for any other
         // byte: "Hello\r\n"
};

// What comes before each count line.
enum class TTimestamps : std::uint8_t {
  None,   // nothing
  Time,   // the local time of the delivery: "14:03:27.415 "
  Delta,  // seconds since the previous delivery, to the millisecond: "+0.050 " (the first: "+0.000 ")
};

// When a delivery came: the wall clock, for the time of day, and a steady clock that no change of
// the system's time moves, for the time between deliveries.
struct TDeliveryTime {
  std::int64_t wallMs = 0;    // milliseconds since 1970-01-01 00:00 UTC
  std::int64_t steadyMs = 0;  // milliseconds from any fixed start
};
using TDeliveryClock = std::function<TDeliveryTime()>;

// The system's clocks, now.
TDeliveryTime SystemDeliveryTime();

// Writes the local time of day of `wallMs` as "14:03:27.415" (12 characters) at `out`; answers the
// end.
char* WriteTimeOfDay(char* out, std::int64_t wallMs);

// The two display lines of one delivery, in the single-byte text of the window (Windows-1252, so
// "J\xF6tt: " holds the byte 0xF6 for the letter o with diaeresis). Formatting reuses one buffer and
// a table of the 256 byte values for each view, so it allocates nothing once the buffer has grown to
// a full batch.
class TDisplayLines {
 public:
  // Builds the count line for `size` bytes (after the timestamp, when there is one) and the value
  // line of `data[0 .. size-1]`. The clock is read once per delivery, and only for a timestamp.
  void Format(const std::uint8_t* data, std::uint32_t size);

  std::string_view CountLine() const { return {buffer_.data(), countLength_}; }
  std::string_view ValueLine() const { return {buffer_.data() + countLength_, valueLength_}; }

  void SetView(TDisplayView view) { view_ = view; }
  TDisplayView View() const { return view_; }
  // Also starts the deltas afresh: the next delivery is a first one.
  void SetTimestamps(TTimestamps timestamps) {
    timestamps_ = timestamps;
    hasPrevious_ = false;
  }
  TTimestamps Timestamps() const { return timestamps_; }
  // The clock the timestamps are read from (SystemDeliveryTime unless set).
  void SetClock(TDeliveryClock clock) { clock_ = std::move(clock); }

 private:
  char* WriteTimestamp(char* out);

  std::string buffer_;  // count line, then value line, back to back
  std::size_t countLength_ = 0;
  std::size_t valueLength_ = 0;
  TDisplayView view_ = TDisplayView::Dec;
  TTimestamps timestamps_ = TTimestamps::None;
  TDeliveryClock clock_ = SystemDeliveryTime;
  bool hasPrevious_ = false;
  std::int64_t previousSteadyMs_ = 0;
};
