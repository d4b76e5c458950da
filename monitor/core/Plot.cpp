#include "Plot.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <ostream>

// ---- Lines and values ----------------------------------------------------------------------------

void TPlotLineParser::Feed(const std::uint8_t* data, std::size_t size, const TSampleHandler& onSample) {
  // A block may end in the middle of a line: what came of it waits in line_ until a later block
  // brings the LF. One block may also end several lines, and EndLine then runs for each in turn.
  const std::uint8_t* const end = data + size;
  while (data < end) {
    const auto* lf = static_cast<const std::uint8_t*>(std::memchr(data, '\n', static_cast<std::size_t>(end - data)));
    const std::uint8_t* const stop = lf ? lf : end;
    if (!cutting_) {
      const std::size_t room = kMaxLine + 1 - line_.size();  // one more: a CR that may come before the LF
      const std::size_t take = std::min(room, static_cast<std::size_t>(stop - data));
      line_.append(reinterpret_cast<const char*>(data), take);
      // From here line_ holds exactly kMaxLine + 1 characters and the rest of the line is passed
      // over up to its LF, so a stream without line breaks cannot make line_ grow.
      if (take < static_cast<std::size_t>(stop - data)) cutting_ = true;
    }
    data = stop;
    if (lf) {
      EndLine(onSample);
      ++data;
    }
  }
}

namespace {

// A run of decimal digits from `p`; answers where it ends.
const char* Digits(const char* p, const char* end) {
  while (p < end && *p >= '0' && *p <= '9') ++p;
  return p;
}

// `text` as a decimal number ("42", "-1.5e3", "+.5", "3."), all of it; false for anything else
// (hex, inf, nan, a unit after the digits, a number too large for a double).
bool ParseNumber(std::string_view text, double& value) {
  // The shape is checked by hand before the conversion, because from_chars by itself would also
  // take "inf" and "nan".
  const char* p = text.data();
  const char* const end = p + text.size();
  if (p < end && *p == '+') ++p;  // from_chars takes no plus sign
  const char* const start = p;
  if (p < end && *p == '-') ++p;
  const char* q = Digits(p, end);
  bool digits = q > p;
  if (q < end && *q == '.') {
    const char* r = Digits(q + 1, end);
    // Digits on either side of the point are enough, so ".5" and "3." pass while a lone "." does
    // not.
    digits = digits || r > q + 1;
    q = r;
  }
  if (!digits) return false;
  if (q < end && (*q == 'e' || *q == 'E')) {
    const char* r = q + 1;
    if (r < end && (*r == '+' || *r == '-')) ++r;
    const char* s = Digits(r, end);
    // An exponent mark must have digits after it: "2e" and "2e+" are refused.
    if (s == r) return false;
    q = s;
  }
  if (q != end) return false;
  const auto result = std::from_chars(start, end, value);
  return result.ec == std::errc() && result.ptr == end && std::isfinite(value);
}

bool IsSeparator(char c) { return c == ' ' || c == '\t' || c == ',' || c == '\r'; }

}  // namespace

// Splits at separators and keeps the tokens that are numbers, with or without a label; other words
// are passed over. "t:21.5,7 ok" gives t = 21.5 and an unlabelled 7. With a blank after the colon,
// as in "t: 5", the token "t:" has no number and is dropped, and 5 comes out unlabelled.
bool TPlotLineParser::ParseLine(std::string_view line, std::vector<TPlotValue>& values) {
  values.clear();
  std::size_t pos = 0;
  while (pos < line.size()) {
    if (IsSeparator(line[pos])) {
      ++pos;
      continue;
    }
    std::size_t end = pos;
    while (end < line.size() && !IsSeparator(line[end])) ++end;
    const std::string_view token = line.substr(pos, end - pos);
    pos = end;
    double number = 0;
    // The last colon splits the token, so a label may hold colons itself: "a:b:3" is the value 3
    // of "a:b". A token that starts with its only colon has no label and is not a value.
    const std::size_t colon = token.rfind(':');
    if (colon == std::string_view::npos) {
      if (ParseNumber(token, number)) values.push_back({std::string(), number});
    } else if (colon > 0 && ParseNumber(token.substr(colon + 1), number)) {
      values.push_back({std::string(token.substr(0, colon)), number});
    }
  }
  return !values.empty();
}

void TPlotLineParser::FeedLine(std::string_view line, const TSampleHandler& onSample) {
  // Kept as Feed keeps a line: up to one byte past kMaxLine, which tells EndLine it was cut.
  line_.assign(line.data(), std::min(line.size(), kMaxLine + 1));
  cutting_ = line.size() > kMaxLine + 1;
  EndLine(onSample);
}

void TPlotLineParser::EndLine(const TSampleHandler& onSample) {
  // Only a line that came whole has its line end's CR here; while cutting, the last character held
  // is from somewhere inside the line.
  if (!cutting_ && !line_.empty() && line_.back() == '\r') line_.pop_back();
  if (cutting_ || line_.size() > kMaxLine) {
    // Past kMaxLine: the line is cut there, and a value that the cut went through is not one.
    ++cutLines_;
    // Both ways into this branch leave exactly kMaxLine + 1 characters, so the index is valid. The
    // extra character tells whether the cut fell between two values. Were kMaxLine 8, "a:1 b:234"
    // would be cut to "a:1 b:23", and since a "4" follows, it goes back to "a:1" rather than
    // record b as 23.
    const bool whole = IsSeparator(line_[kMaxLine]);
    line_.resize(kMaxLine);
    if (!whole && !IsSeparator(line_.back())) {
      const std::size_t lastSeparator = line_.find_last_of(" \t,\r");
      line_.resize(lastSeparator == std::string::npos ? 0 : lastSeparator);
    }
  }
  // The handler gets a reference to values_, which the next line overwrites, so it has to copy
  // what it keeps. A line without a single value, an empty one included, counts as skipped; a cut
  // line with nothing left counts both as cut and as skipped.
  if (ParseLine(line_, values_))
    onSample(values_);
  else
    ++skippedLines_;
  line_.clear();
  cutting_ = false;
}

// ---- Series and samples ----------------------------------------------------------------------------

TPlotSeries::TPlotSeries(std::string name, std::size_t capacity)
    : name_(std::move(name)), capacity_(std::max<std::size_t>(capacity, 1)) {}

// start_ stays 0 while the ring grows; once it is full, start_ is the index of the oldest point.
// With a capacity of 3, adding a, b, c, d leaves d, b, c in points_ and start_ at 1.
void TPlotSeries::Add(const TPlotPoint& point) {
  ++total_;
  // The ring grows to its capacity as values come, then the newest value replaces the oldest.
  if (points_.size() < capacity_) {
    points_.push_back(point);
  } else {
    points_[start_] = point;
    start_ = start_ + 1 == capacity_ ? 0 : start_ + 1;
  }
}

// Binary search for the first point whose sample number is at least `sample`, or the size when
// there is none. It needs the numbers never to fall from the oldest point to the newest, which
// holds because TPlotStore::Add hands them out rising. Equal numbers are allowed, and the first of
// them is found.
std::size_t TPlotSeries::LowerBound(std::uint64_t sample) const {
  std::size_t lo = 0, hi = points_.size();
  while (lo < hi) {
    const std::size_t mid = lo + (hi - lo) / 2;
    if (At(mid).sample < sample)
      lo = mid + 1;
    else
      hi = mid;
  }
  return lo;
}

TPlotSeries* TPlotStore::Find(const std::string& name) {
  for (TPlotSeries& s : series_)
    if (s.Name() == name) return &s;
  return nullptr;
}

void TPlotStore::Add(const std::vector<TPlotValue>& values, double time) {
  if (values.empty()) return;
  // One number is used up for the whole line, even if all its values are dropped below, so values
  // of one line share a number in every series. WriteCsv takes 0 to mean "no sample", so no sample
  // may have that number.
  const std::uint64_t sample = ++samples_;
  int position = 0;
  for (const TPlotValue& v : values) {
    // Unlabelled values are named by their place among the unlabelled ones only: "t:5,7,8" goes to
    // the series "t", "1" and "2". A label "1" in the input therefore shares the series of the
    // first unlabelled value.
    const std::string name = v.label.empty() ? std::to_string(++position) : v.label;
    TPlotSeries* series = Find(name);
    if (!series) {
      if (series_.size() == kMaxSeries) {
        // With the table full, only values of new names are lost; the rest of the line still
        // reaches the series that exist.
        ++droppedValues_;
        continue;
      }
      series_.emplace_back(name, kept_);
      // Taken anew after the append, as adding a series may move the ones before it.
      series = &series_.back();
    }
    series->Add({sample, time, v.value});
  }
}

namespace {

// A CSV field: quoted when it holds a comma, a quote or a line break.
std::string CsvField(const std::string& text) {
  if (text.find_first_of(",\"\r\n") == std::string::npos) return text;
  std::string out = "\"";
  for (char c : text) {
    // A quote inside a quoted field is doubled: a"b becomes "a""b".
    if (c == '"') out += '"';
    out += c;
  }
  return out + '"';
}

void WriteNumber(std::ostream& out, double value) {
  // to_chars writes the shortest digits that read back as the same double, with a point whatever
  // the locale; 32 characters hold the longest of them.
  char buffer[32];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  out.write(buffer, result.ptr - buffer);
}

}  // namespace

// Merges the series on their sample numbers, one row a sample, with a cursor into each series. The
// rings may start at different samples, so a field stays empty where a series has no value: with a
// at samples 1 and 3 and b at 2 and 3, row 2 has an empty field for a. Numbers that no series
// holds get no row.
void TPlotStore::WriteCsv(std::ostream& out, bool withTime) const {
  out << "sample";
  if (withTime) out << ",time";
  for (const TPlotSeries& s : series_) out << ',' << CsvField(s.Name());
  out << "\r\n";
  std::vector<std::size_t> cursor(series_.size(), 0);
  for (;;) {
    // The next sample that some series still has a value of.
    std::uint64_t sample = 0;
    double time = 0;
    for (std::size_t i = 0; i < series_.size(); ++i) {
      if (cursor[i] >= series_[i].Size()) continue;
      const TPlotPoint& p = series_[i].At(cursor[i]);
      if (sample == 0 || p.sample < sample) {
        sample = p.sample;
        time = p.time;
      }
    }
    // Still 0 only when every cursor is at its series' end.
    if (sample == 0) break;
    out << sample;
    if (withTime) {
      out << ',';
      WriteNumber(out, time);
    }
    for (std::size_t i = 0; i < series_.size(); ++i) {
      out << ',';
      bool written = false;
      // A label twice in one line: the first value is the sample's, the others are passed over.
      while (cursor[i] < series_[i].Size() && series_[i].At(cursor[i]).sample == sample) {
        if (!written) WriteNumber(out, series_[i].At(cursor[i]).value);
        written = true;
        ++cursor[i];
      }
    }
    out << "\r\n";
  }
}

// ---- The view ------------------------------------------------------------------------------------

namespace {

// 1, 2, 5 times a power of ten, from the view's smallest span to the kept count.
std::vector<std::uint64_t> Spans() {
  // The list rises, and the zoom steps rely on that: ZoomOut takes the first larger entry, ZoomIn
  // walks backwards to the first smaller one.
  std::vector<std::uint64_t> spans;
  for (std::uint64_t power = 1; power <= TPlotStore::kKept; power *= 10)
    for (std::uint64_t m : {1, 2, 5})
      if (m * power >= TPlotView::kMinSpan && m * power <= TPlotStore::kKept) spans.push_back(m * power);
  return spans;
}

}  // namespace

void TPlotView::SetSpan(std::uint64_t span) { span_ = std::clamp<std::uint64_t>(span, kMinSpan, TPlotStore::kKept); }

void TPlotView::ZoomIn() {
  // A span that SetSpan put between two round ones moves to its round neighbour, such as 300 to
  // 200, if the list goes that far down. At the smallest entry nothing changes.
  const std::vector<std::uint64_t> spans = Spans();
  for (auto it = spans.rbegin(); it != spans.rend(); ++it)
    if (*it < span_) {
      span_ = *it;
      return;
    }
}

void TPlotView::ZoomOut() {
  for (std::uint64_t s : Spans())
    if (s > span_) {
      span_ = s;
      return;
    }
}

void TPlotView::SetPaused(bool paused, const TPlotStore& store) {
  // The sample count is noted only on the change into the pause, so pausing again while paused
  // does not move the view on.
  if (paused && !paused_) pausedAt_ = store.Samples();
  paused_ = paused;
}

std::uint64_t TPlotView::FirstSample(const TPlotStore& store) const {
  const std::uint64_t last = LastSample(store);
  // The range has span_ samples with both ends counted: a last sample of 500 and a span of 200
  // start at 301. Until that many have come it starts at 1, which also keeps the unsigned
  // subtraction from wrapping.
  return last >= span_ ? last - span_ + 1 : 1;
}

void TPlotView::ToggleHidden(std::size_t series) {
  if (series >= hidden_.size()) hidden_.resize(series + 1, false);
  hidden_[series] = !hidden_[series];
}

void TPlotView::Restart() {
  paused_ = false;
  pausedAt_ = 0;
  hidden_.clear();
}

void TPlotFeed::SetTime(std::int64_t steadyMs) {
  if (!byTime_) return;
  if (!started_) startMs_ = steadyMs;
  started_ = true;
  now_ = static_cast<double>(steadyMs - startMs_) / 1000.0;
}

bool TPlotFeed::FeedLines(const TDeviceLines& lines) {
  const std::uint64_t before = store_.Samples();
  for (std::size_t i = 0; i < lines.ClosedCount(); ++i) {
    SetTime(lines.ClosedSteadyMs(i));
    parser_.FeedLine(lines.ClosedBytes(i), [this](const std::vector<TPlotValue>& values) { store_.Add(values, now_); });
  }
  return store_.Samples() != before;
}

bool TPlotFeed::Feed(const std::uint8_t* data, std::size_t size, std::int64_t steadyMs) {
  SetTime(steadyMs);
  const std::uint64_t before = store_.Samples();
  parser_.Feed(data, size, [this](const std::vector<TPlotValue>& values) { store_.Add(values, now_); });
  return store_.Samples() != before;
}
