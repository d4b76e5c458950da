// What the monitor shows for one delivery of bytes, as single-byte text: plain C++, for every
// window of the monitor.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// How the value line shows the bytes of a delivery.
enum class TDisplayView : std::uint8_t {
  Dec,    // each byte's decimal value and ".": "65.13.10." (the window's own line)
  Hex,    // each byte as two upper-case hex digits and ".": "41.0D.0A."
  Text,   // printable ASCII as it is, "\r", "\n", "\t", "\\" for a backslash, "\xNN" for any other
          // byte: "Hello\r\n"
  Lines,  // no count and value lines: the text cut at the device's own line ends (TDeviceLines)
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

// The timestamps of a view: their kind, the clock they are read from, and the time of the
// delivery before (for the deltas).
class TTimestamper {
 public:
  // The longest timestamp: "+", the 19 digits of a 64-bit count of seconds, ".mmm", a space.
  static constexpr std::size_t kMaxLength = 1 + 19 + 4 + 1;

  // Also starts the deltas afresh: the next delivery is a first one.
  void SetKind(TTimestamps kind) {
    kind_ = kind;
    hasPrevious_ = false;
  }
  TTimestamps Kind() const { return kind_; }
  void SetClock(TDeliveryClock clock) { clock_ = std::move(clock); }
  TDeliveryTime Now() const { return clock_(); }
  // Writes the timestamp of a delivery at `now`, and a space, at `out`; answers the end.
  char* Write(char* out, const TDeliveryTime& now);

 private:
  TTimestamps kind_ = TTimestamps::None;
  TDeliveryClock clock_ = SystemDeliveryTime;
  bool hasPrevious_ = false;
  std::int64_t previousSteadyMs_ = 0;
};

// The text cut at the device's own line ends, across deliveries: the lines view. A line ends at LF,
// CR LF or CR alone (a CR that ends one delivery and an LF that starts the next are one line end);
// it is shown without its line end, its bytes as the text view shows them ("\t", "\\", "\xNN"; so
// colour codes read as "\x1B[0;32m"), after the timestamp of the delivery its first byte came in.
// A line not ended yet is the open line, which grows with each delivery until its end comes; one
// that reaches kMaxLineBytes bytes is closed there, so that a device that never ends its lines
// holds no more than that. Each delivery's lines are built in one buffer, reused.
class TDeviceLines {
 public:
  static constexpr std::size_t kMaxLineBytes = 16384;

  // Takes a delivery. Afterwards ClosedLines() are the lines it ended, in order (a line the open
  // line was becomes the first of them), and OpenLine() what there is of the line still open.
  void Feed(const std::uint8_t* data, std::uint32_t size);
  // Closes the open line where it stands, as if its line end had come: afterwards ClosedLines() is
  // that line alone, or nothing when no line was open. For the end of a run, and a change of view.
  void EndOpenLine();

  std::size_t ClosedCount() const { return closedEnds_.size(); }
  std::string_view Closed(std::size_t i) const {
    const std::size_t start = i == 0 ? 0 : closedEnds_[i - 1];
    return {closed_.data() + start, closedEnds_[i] - start};
  }
  // A closed line's bytes as they came (without its line end), and the steady-clock time of the
  // delivery its first byte came in: what the plot takes.
  std::string_view ClosedBytes(std::size_t i) const {
    const std::size_t start = i == 0 ? 0 : closedRawEnds_[i - 1];
    return {closedRaw_.data() + start, closedRawEnds_[i] - start};
  }
  std::int64_t ClosedSteadyMs(std::size_t i) const { return closedSteadyMs_[i]; }
  bool HasOpenLine() const { return open_; }
  // The open line so far, timestamp first; empty when there is none.
  std::string_view OpenLine() const { return open_ ? std::string_view(line_) : std::string_view(); }

  // Each line's timestamp (the same forms as the count line's); also starts the deltas afresh.
  void SetTimestamps(TTimestamps timestamps) { stamps_.SetKind(timestamps); }
  TTimestamps Timestamps() const { return stamps_.Kind(); }
  void SetClock(TDeliveryClock clock) { stamps_.SetClock(std::move(clock)); }

 private:
  void StartLine(const TDeliveryTime& now);
  void CloseLine();
  void ClearClosed();

  std::string line_;  // the open line: its timestamp, then its text
  std::string raw_;   // the open line's bytes as they came
  std::int64_t lineSteadyMs_ = 0;
  bool open_ = false;
  std::size_t lineBytes_ = 0;  // device bytes in the open line
  bool afterCr_ = false;       // the last byte was a CR: an LF now ends nothing more
  std::string closed_;         // this delivery's closed lines, back to back
  std::vector<std::size_t> closedEnds_;
  std::string closedRaw_;  // their bytes as they came, back to back
  std::vector<std::size_t> closedRawEnds_;
  std::vector<std::int64_t> closedSteadyMs_;
  TTimestamper stamps_;
};

// The two display lines of one delivery, in the single-byte text of the window (Windows-1252, so
// "J\xF6tt: " holds the byte 0xF6 for the letter o with diaeresis). Formatting reuses one buffer and
// a table of the 256 byte values for each view, so it allocates nothing once the buffer has grown to
// a full batch. In the lines view a delivery gives instead the device's lines it ended, and the one
// still open (TDeviceLines); Lines() is what a delivery adds for good in either case.
class TDisplayLines {
 public:
  // Builds the count line for `size` bytes (after the timestamp, when there is one) and the value
  // line of `data[0 .. size-1]`. The clock is read once per delivery, and only for a timestamp.
  void Format(const std::uint8_t* data, std::uint32_t size);

  // The lines the last delivery added for good: the count line and the value line, or in the lines
  // view the device's lines it ended (none, one or many). The open line is not among them.
  const std::vector<std::string_view>& Lines() const { return lines_; }
  // In the lines view, the device's line not ended yet (shown as it grows), else none.
  bool HasOpenLine() const { return view_ == TDisplayView::Lines && device_.HasOpenLine(); }
  std::string_view OpenLine() const { return HasOpenLine() ? device_.OpenLine() : std::string_view(); }
  // Closes the open line, which Lines() then holds alone (nothing when there is none): the end of
  // a run, or a change of view, shows and logs it whole.
  void EndOpenLine();
  const TDeviceLines& DeviceLines() const { return device_; }

  std::string_view CountLine() const { return {buffer_.data(), countLength_}; }
  // The one line that shows bytes the window sent (its local echo): the timestamp deliveries have
  // now (a delta counts from the delivery before; the send is not a delivery and moves nothing),
  // the mark "\xBB " ("» ", which no view writes for received bytes), then the bytes as the value
  // line writes them; in the lines view as the text view does, a line end at their end left out
  // as the device's lines leave theirs.
  std::string SentLine(std::string_view bytes) const;
  std::string_view ValueLine() const { return {buffer_.data() + countLength_, valueLength_}; }

  // Leaving the lines view with a line open ends it first (EndOpenLine), so that Lines() then holds it.
  void SetView(TDisplayView view);
  TDisplayView View() const { return view_; }
  // Also starts the deltas afresh: the next delivery is a first one.
  void SetTimestamps(TTimestamps timestamps) {
    stamps_.SetKind(timestamps);
    device_.SetTimestamps(timestamps);
  }
  TTimestamps Timestamps() const { return stamps_.Kind(); }
  // The clock the timestamps are read from (SystemDeliveryTime unless set).
  void SetClock(TDeliveryClock clock) {
    stamps_.SetClock(clock);
    device_.SetClock(std::move(clock));
  }

 private:
  void TakeDeviceLines();

  std::string buffer_;  // count line, then value line, back to back
  std::size_t countLength_ = 0;
  std::size_t valueLength_ = 0;
  TDisplayView view_ = TDisplayView::Dec;
  TTimestamper stamps_;
  TDeviceLines device_;
  std::vector<std::string_view> lines_;
};
