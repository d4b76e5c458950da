#include "DisplayLines.h"

#include <array>
#include <chrono>
#include <cstring>
#include <ctime>

namespace {

// Each byte value as its text in a view, padded to four characters so that every entry can be
// copied as one word; `length` says how many of them count.
struct ValueText {
  char text[4];
  std::uint8_t length;
};
using ValueTable = std::array<ValueText, 256>;

constexpr char kHexDigits[] = "0123456789ABCDEF";

// "65." : the decimal value without leading zeros, then ".".
constexpr ValueTable MakeDecTable() {
  ValueTable table{};
  for (int v = 0; v < 256; ++v) {
    ValueText& e = table[static_cast<std::size_t>(v)];
    int n = 0;
    if (v >= 100) e.text[n++] = static_cast<char>('0' + v / 100);
    if (v >= 10) e.text[n++] = static_cast<char>('0' + v / 10 % 10);
    e.text[n++] = static_cast<char>('0' + v % 10);
    e.text[n++] = '.';
    e.length = static_cast<std::uint8_t>(n);
  }
  return table;
}

// "41." : two upper-case hex digits, then ".".
constexpr ValueTable MakeHexTable() {
  ValueTable table{};
  for (int v = 0; v < 256; ++v) {
    ValueText& e = table[static_cast<std::size_t>(v)];
    e.text[0] = kHexDigits[v >> 4];
    e.text[1] = kHexDigits[v & 15];
    e.text[2] = '.';
    e.length = 3;
  }
  return table;
}

// Printable ASCII as it is; the backslash doubled, so that "\" always starts an escape; CR, LF and
// Tab as "\r", "\n", "\t"; every other byte (control characters, DEL, 0x80 and up) as "\xNN". The
// text is ASCII whatever the bytes are, so it reads the same in the memo, on a terminal and in a log.
constexpr ValueTable MakeTextTable() {
  ValueTable table{};
  for (int v = 0; v < 256; ++v) {
    ValueText& e = table[static_cast<std::size_t>(v)];
    if (v == '\\' || v == '\r' || v == '\n' || v == '\t') {
      e.text[0] = '\\';
      e.text[1] = v == '\\' ? '\\' : v == '\r' ? 'r' : v == '\n' ? 'n' : 't';
      e.length = 2;
    } else if (v >= 0x20 && v < 0x7F) {
      e.text[0] = static_cast<char>(v);
      e.length = 1;
    } else {
      e.text[0] = '\\';
      e.text[1] = 'x';
      e.text[2] = kHexDigits[v >> 4];
      e.text[3] = kHexDigits[v & 15];
      e.length = 4;
    }
  }
  return table;
}

constexpr ValueTable kDecTable = MakeDecTable();
constexpr ValueTable kHexTable = MakeHexTable();
constexpr ValueTable kTextTable = MakeTextTable();

// The table a value line is written from: the text view's for the text and the lines views.
const ValueText* ViewTable(TDisplayView view) {
  return view == TDisplayView::Dec   ? kDecTable.data()
         : view == TDisplayView::Hex ? kHexTable.data()
                                     : kTextTable.data();
}

constexpr char kCountPrefix[] = "J\xF6tt: ";
constexpr char kCountSuffix[] = " db byte";

char* WriteTwoDigits(char* out, int value) {
  out[0] = static_cast<char>('0' + value / 10 % 10);
  out[1] = static_cast<char>('0' + value % 10);
  return out + 2;
}

char* WriteDecimal(char* out, std::uint64_t value) {
  char digits[20];
  int n = 0;
  do {
    digits[n++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value != 0);
  while (n > 0) *out++ = digits[--n];
  return out;
}

}  // namespace

TDeliveryTime SystemDeliveryTime() {
  using namespace std::chrono;
  TDeliveryTime t;
  t.wallMs = duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
  t.steadyMs = duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
  return t;
}

char* WriteTimeOfDay(char* out, std::int64_t wallMs) {
  // The local time of day, to the millisecond (the milliseconds cut, not rounded, as clocks show).
  std::int64_t seconds = wallMs / 1000;
  std::int64_t ms = wallMs % 1000;
  if (ms < 0) {
    ms += 1000;
    --seconds;
  }
  const auto whole = static_cast<std::time_t>(seconds);
  std::tm local{};
#if defined(_WIN32)
  localtime_s(&local, &whole);
#else
  localtime_r(&whole, &local);
#endif
  out = WriteTwoDigits(out, local.tm_hour);
  *out++ = ':';
  out = WriteTwoDigits(out, local.tm_min);
  *out++ = ':';
  out = WriteTwoDigits(out, local.tm_sec);
  *out++ = '.';
  *out++ = static_cast<char>('0' + ms / 100);
  return WriteTwoDigits(out, static_cast<int>(ms % 100));
}

char* TTimestamper::Write(char* out, const TDeliveryTime& now) {
  if (kind_ == TTimestamps::Time) {
    out = WriteTimeOfDay(out, now.wallMs);
  } else {
    // Whole milliseconds of the steady clock, so that the deltas of a run add up to the time from
    // its first delivery to its last. The first delivery has no previous one: "+0.000".
    const std::int64_t elapsed =
        hasPrevious_ && now.steadyMs > previousSteadyMs_ ? now.steadyMs - previousSteadyMs_ : 0;
    previousSteadyMs_ = now.steadyMs;
    hasPrevious_ = true;
    *out++ = '+';
    out = WriteDecimal(out, static_cast<std::uint64_t>(elapsed / 1000));
    *out++ = '.';
    const int ms = static_cast<int>(elapsed % 1000);
    *out++ = static_cast<char>('0' + ms / 100);
    out = WriteTwoDigits(out, ms % 100);
  }
  *out++ = ' ';
  return out;
}

void TDisplayLines::Format(const std::uint8_t* data, std::uint32_t size) {
  if (view_ == TDisplayView::Lines) {
    device_.Feed(data, size);
    TakeDeviceLines();
    return;
  }
  // A count line holds at most a timestamp and 6 + 10 + 8 characters; a value line 4 per byte. Four
  // spare bytes let the last table entry be copied whole.
  const std::size_t need = TTimestamper::kMaxLength + 32 + 4 * static_cast<std::size_t>(size) + 4;
  if (buffer_.size() < need) buffer_.resize(need);
  char* const start = buffer_.data();
  char* out = start;

  if (stamps_.Kind() != TTimestamps::None) out = stamps_.Write(out, stamps_.Now());
  std::memcpy(out, kCountPrefix, sizeof kCountPrefix - 1);
  out += sizeof kCountPrefix - 1;
  out = WriteDecimal(out, size);
  std::memcpy(out, kCountSuffix, sizeof kCountSuffix - 1);
  out += sizeof kCountSuffix - 1;
  countLength_ = static_cast<std::size_t>(out - start);

  const ValueText* const table = ViewTable(view_);
  char* const values = out;
  for (std::uint32_t i = 0; i < size; ++i) {
    const ValueText& e = table[data[i]];
    std::memcpy(out, e.text, 4);
    out += e.length;
  }
  valueLength_ = static_cast<std::size_t>(out - values);
  lines_.assign({CountLine(), ValueLine()});
}

std::string TDisplayLines::SentLine(std::string_view bytes) const {
  std::string line;
  if (stamps_.Kind() != TTimestamps::None) {
    char stamp[TTimestamper::kMaxLength];
    TTimestamper peek = stamps_;  // a copy: the next delivery's delta still counts from the last one
    line.append(stamp, static_cast<std::size_t>(peek.Write(stamp, peek.Now()) - stamp));
  }
  line += "\xBB ";
  if (view_ == TDisplayView::Lines) {
    while (!bytes.empty() && (bytes.back() == '\n' || bytes.back() == '\r')) bytes.remove_suffix(1);
  }
  const ValueText* const table = ViewTable(view_);
  for (char byte : bytes) {
    const ValueText& e = table[static_cast<std::uint8_t>(byte)];
    line.append(e.text, e.length);
  }
  return line;
}

void TDeviceLines::StartLine(const TDeliveryTime& now) {
  line_.clear();
  raw_.clear();
  if (stamps_.Kind() != TTimestamps::None) {
    char stamp[TTimestamper::kMaxLength];
    line_.append(stamp, static_cast<std::size_t>(stamps_.Write(stamp, now) - stamp));
  }
  lineSteadyMs_ = now.steadyMs;
  open_ = true;
  lineBytes_ = 0;
}

void TDeviceLines::CloseLine() {
  closed_ += line_;
  closedEnds_.push_back(closed_.size());
  closedRaw_ += raw_;
  closedRawEnds_.push_back(closedRaw_.size());
  closedSteadyMs_.push_back(lineSteadyMs_);
  line_.clear();
  raw_.clear();
  open_ = false;
}

void TDeviceLines::ClearClosed() {
  closed_.clear();
  closedEnds_.clear();
  closedRaw_.clear();
  closedRawEnds_.clear();
  closedSteadyMs_.clear();
}

void TDeviceLines::EndOpenLine() {
  ClearClosed();
  if (open_) CloseLine();
  afterCr_ = false;
}

void TDeviceLines::Feed(const std::uint8_t* data, std::uint32_t size) {
  ClearClosed();
  if (size == 0) return;
  // One clock reading per delivery: every line that starts in it came then.
  const TDeliveryTime now = stamps_.Now();
  const auto* const bytes = reinterpret_cast<const char*>(data);
  std::uint32_t run = 0;  // where the open line's bytes in this delivery begin
  for (std::uint32_t i = 0; i < size; ++i) {
    const std::uint8_t byte = data[i];
    if (byte == '\n' && afterCr_) {  // the LF of a CR LF: that line has ended already
      afterCr_ = false;
      run = i + 1;
      continue;
    }
    afterCr_ = byte == '\r';
    if (byte == '\n' || byte == '\r') {
      if (!open_) StartLine(now);  // an empty line
      raw_.append(bytes + run, i - run);
      CloseLine();
      run = i + 1;
      continue;
    }
    if (!open_) {
      StartLine(now);
      run = i;
    }
    const ValueText& e = kTextTable[byte];
    line_.append(e.text, e.length);
    if (++lineBytes_ == kMaxLineBytes) {
      raw_.append(bytes + run, i + 1 - run);
      CloseLine();
      run = i + 1;
    }
  }
  if (open_) raw_.append(bytes + run, size - run);
}

void TDisplayLines::SetView(TDisplayView view) {
  if (view_ == TDisplayView::Lines && view != TDisplayView::Lines) EndOpenLine();
  view_ = view;
}

void TDisplayLines::EndOpenLine() {
  device_.EndOpenLine();
  TakeDeviceLines();
}

void TDisplayLines::TakeDeviceLines() {
  lines_.clear();
  for (std::size_t i = 0; i < device_.ClosedCount(); ++i) lines_.push_back(device_.Closed(i));
}
