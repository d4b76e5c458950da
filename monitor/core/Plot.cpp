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
  const std::uint8_t* const end = data + size;
  while (data < end) {
    const auto* lf = static_cast<const std::uint8_t*>(std::memchr(data, '\n', static_cast<std::size_t>(end - data)));
    const std::uint8_t* const stop = lf ? lf : end;
    if (!cutting_) {
      const std::size_t room = kMaxLine + 1 - line_.size();  // one more: a CR that may come before the LF
      const std::size_t take = std::min(room, static_cast<std::size_t>(stop - data));
      line_.append(reinterpret_cast<const char*>(data), take);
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
  const char* p = text.data();
  const char* const end = p + text.size();
  if (p < end && *p == '+') ++p;  // from_chars takes no plus sign
  const char* const start = p;
  if (p < end && *p == '-') ++p;
  const char* q = Digits(p, end);
  bool digits = q > p;
  if (q < end && *q == '.') {
    const char* r = Digits(q + 1, end);
    digits = digits || r > q + 1;
    q = r;
  }
  if (!digits) return false;
  if (q < end && (*q == 'e' || *q == 'E')) {
    const char* r = q + 1;
    if (r < end && (*r == '+' || *r == '-')) ++r;
    const char* s = Digits(r, end);
    if (s == r) return false;
    q = s;
  }
  if (q != end) return false;
  const auto result = std::from_chars(start, end, value);
  return result.ec == std::errc() && result.ptr == end && std::isfinite(value);
}

bool IsSeparator(char c) { return c == ' ' || c == '\t' || c == ',' || c == '\r'; }

}  // namespace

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
  if (!cutting_ && !line_.empty() && line_.back() == '\r') line_.pop_back();
  if (cutting_ || line_.size() > kMaxLine) {
    // Past kMaxLine: the line is cut there, and a value that the cut went through is not one.
    ++cutLines_;
    const bool whole = IsSeparator(line_[kMaxLine]);
    line_.resize(kMaxLine);
    if (!whole && !IsSeparator(line_.back())) {
      const std::size_t lastSeparator = line_.find_last_of(" \t,\r");
      line_.resize(lastSeparator == std::string::npos ? 0 : lastSeparator);
    }
  }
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
  const std::uint64_t sample = ++samples_;
  int position = 0;
  for (const TPlotValue& v : values) {
    const std::string name = v.label.empty() ? std::to_string(++position) : v.label;
    TPlotSeries* series = Find(name);
    if (!series) {
      if (series_.size() == kMaxSeries) {
        ++droppedValues_;
        continue;
      }
      series_.emplace_back(name, kept_);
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
    if (c == '"') out += '"';
    out += c;
  }
  return out + '"';
}

void WriteNumber(std::ostream& out, double value) {
  char buffer[32];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  out.write(buffer, result.ptr - buffer);
}

}  // namespace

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
  std::vector<std::uint64_t> spans;
  for (std::uint64_t power = 1; power <= TPlotStore::kKept; power *= 10)
    for (std::uint64_t m : {1, 2, 5})
      if (m * power >= TPlotView::kMinSpan && m * power <= TPlotStore::kKept) spans.push_back(m * power);
  return spans;
}

}  // namespace

void TPlotView::SetSpan(std::uint64_t span) { span_ = std::clamp<std::uint64_t>(span, kMinSpan, TPlotStore::kKept); }

void TPlotView::ZoomIn() {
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
  if (paused && !paused_) pausedAt_ = store.Samples();
  paused_ = paused;
}

std::uint64_t TPlotView::FirstSample(const TPlotStore& store) const {
  const std::uint64_t last = LastSample(store);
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

// ---- Decimation ------------------------------------------------------------------------------------

void DecimateSeries(const TPlotSeries& series, std::uint64_t firstSample, std::uint64_t lastSample, bool byTime,
                    double x0, double x1, int width, std::vector<TPlotColumn>& columns) {
  columns.clear();
  if (width <= 0 || lastSample < firstSample) return;
  const double scale = x1 > x0 ? (width - 1) / (x1 - x0) : 0;
  const std::size_t begin = series.LowerBound(firstSample);
  const std::size_t end = series.LowerBound(lastSample + 1);
  TPlotColumn* column = nullptr;
  series.Visit(begin, end, [&](const TPlotPoint& p) {
    const double x = byTime ? p.time : static_cast<double>(p.sample);
    // Rounded to the nearest column: x0 is at or left of every kept x in view, so no negative
    // offset needs rounding but a clock that went back (time), which the clamp takes.
    // Clamped as a double: a column far outside (or NaN, from times of any value) converts safely.
    const double at = (x - x0) * scale + 0.5;
    const int c = at >= 0 ? static_cast<int>(std::min(at, static_cast<double>(width - 1))) : 0;
    if (column && column->column == c) {
      column->last = p.value;
      if (p.value < column->min) column->min = p.value;
      if (p.value > column->max) column->max = p.value;
    } else {
      columns.push_back({c, p.value, p.value, p.value, p.value});
      column = &columns.back();
    }
  });
}

// ---- Axes ------------------------------------------------------------------------------------------

namespace {

// The most ticks an axis gets, whatever the caller asks for, so an axis costs little for any size.
constexpr int kMaxAxisTicks = 100;

// A round step, 1, 2 or 5 times 10 to the power `exponent`, kept as its digit and exponent: stepping
// up then never depends on the precision of a double (a subnormal one has only a few bits, and
// multiplying it by 1.0001 gives it back unchanged).
struct TRoundStep {
  // 10^-323 is the smallest power of ten a double holds (twice its smallest value); 2 x 10^308 is
  // past the largest one.
  static constexpr int kMinExponent = -323;
  static constexpr int kMaxExponent = 308;

  int digit = 1;
  int exponent = 0;

  double Value() const { return digit * std::pow(10.0, exponent); }
  // The next larger one; false when there is no larger finite one.
  bool Grow() {
    const TRoundStep before = *this;
    if (digit == 1) {
      digit = 2;
    } else if (digit == 2) {
      digit = 5;
    } else {
      digit = 1;
      ++exponent;
    }
    if (exponent > kMaxExponent || !std::isfinite(Value())) {
      *this = before;
      return false;
    }
    return true;
  }
};

// The smallest round step of at least `raw` (the largest finite one when none is).
TRoundStep RoundStepAtLeast(double raw) {
  if (!(raw > 0)) return {1, TRoundStep::kMinExponent};
  TRoundStep step{1, TRoundStep::kMaxExponent};
  if (std::isfinite(raw)) {
    // log10 may be one off near a power of ten: start a decade lower and step up to `raw`.
    const int exponent = static_cast<int>(std::floor(std::log10(raw))) - 1;
    step.exponent = std::clamp(exponent, TRoundStep::kMinExponent, TRoundStep::kMaxExponent);
  }
  while (step.Value() < raw * (1 - 1e-9) && step.Grow()) {
  }
  return step;
}

// The smallest round step from `raw` up for which `fits(step)` holds, or the largest finite one. At
// most some 1900 tries: every round step a double holds.
template <class Fits>
double SearchStep(double raw, Fits fits) {
  TRoundStep step = RoundStepAtLeast(raw);
  while (!fits(step.Value()) && step.Grow()) {
  }
  return step.Value();
}

// A value the axes can work with: infinities become the largest finite values, NaN zero.
double Finite(double v) {
  if (std::isnan(v)) return 0;
  return std::clamp(v, -std::numeric_limits<double>::max(), std::numeric_limits<double>::max());
}

// Moves `max` up by `room` (or `min` down, at the top of the doubles) so that min < max, however
// little room the doubles have there.
void Separate(double& min, double& max, double room) {
  if (max > min) return;
  max = Finite(min + room);
  if (max > min) return;
  min = Finite(max - room);
  if (max > min) return;
  if (max < std::numeric_limits<double>::max())
    max = std::nextafter(max, std::numeric_limits<double>::infinity());
  else
    min = std::nextafter(min, -std::numeric_limits<double>::infinity());
}

// The step for `maxTicks` over min..max, as a first guess for SearchStep.
double RawStep(double min, double max, int maxTicks) {
  const double raw = (max - min) / (maxTicks - 1);
  return std::isfinite(raw) ? raw : (max / 2 - min / 2) / (maxTicks - 1) * 2;
}

// The ticks k x step for k from `first` to `last` that a double holds.
std::vector<double> Ticks(double first, double last, double step) {
  std::vector<double> ticks;
  const double count = last - first;
  for (int i = 0; i <= count && i < kMaxAxisTicks; ++i) {
    // An index a double holds exactly gives exact multiples; past that, add steps to the first.
    double tick = std::fabs(first) < 0x1p52 ? (first + i) * step : first * step + i * step;
    if (std::fabs(tick) < step * 1e-9) tick = 0;
    // Steps below the doubles' spacing there round to the same tick: it is kept once.
    if (std::isfinite(tick) && (ticks.empty() || tick > ticks.back())) ticks.push_back(tick);
  }
  return ticks;
}

}  // namespace

TPlotAxis PlotAxis(double min, double max, int maxTicks) {
  maxTicks = std::clamp(maxTicks, 2, kMaxAxisTicks);
  min = Finite(min);
  max = Finite(max);
  if (min > max) std::swap(min, max);
  if (min == max) {
    const double room = min == 0 ? 1 : std::max(std::fabs(min) * 0.1, std::numeric_limits<double>::denorm_min());
    min = Finite(min - room);
    max = Finite(max + room);
    Separate(min, max, room);
  }
  // The ends on the multiples of the step just outside the values: at most maxTicks of them.
  const auto intervals = [&](double step) { return std::ceil(max / step) - std::floor(min / step); };
  const double step = SearchStep(RawStep(min, max, maxTicks), [&](double s) {
    const double n = intervals(s);
    return n >= 1 && n + 1 <= maxTicks;
  });
  TPlotAxis axis;
  axis.step = step;
  const double first = std::floor(min / step), last = std::ceil(max / step);
  // An end past the largest double stays at the largest double.
  axis.lo = Finite(first * step);
  axis.hi = Finite(last * step);
  if (!(axis.lo <= min && axis.hi >= max && axis.hi > axis.lo)) axis.lo = min, axis.hi = max;
  axis.ticks = Ticks(first, last, step);
  return axis;
}

TPlotAxis PlotXAxis(double min, double max, int maxTicks) {
  maxTicks = std::clamp(maxTicks, 2, kMaxAxisTicks);
  min = Finite(min);
  max = Finite(max);
  if (min > max) std::swap(min, max);
  Separate(min, max, 1);
  TPlotAxis axis;
  axis.lo = min;
  axis.hi = max;
  // The multiples of the step inside the range, a tick that rounding put just outside it kept.
  const auto first = [&](double step) { return std::ceil(min / step - 1e-9); };
  const auto last = [&](double step) { return std::floor(max / step + 1e-9); };
  axis.step = SearchStep(RawStep(min, max, maxTicks), [&](double s) { return last(s) - first(s) + 1 <= maxTicks; });
  axis.ticks = Ticks(first(axis.step), last(axis.step), axis.step);
  return axis;
}

std::string FormatTick(double value, double step) {
  char buffer[48];
  if (std::fabs(value) >= 1e7 || (step > 0 && step < 1e-6)) {
    std::snprintf(buffer, sizeof buffer, "%g", value);
  } else {
    const int decimals = step > 0 ? std::max(0, static_cast<int>(-std::floor(std::log10(step) + 1e-9))) : 0;
    std::snprintf(buffer, sizeof buffer, "%.*f", decimals, value);
  }
  std::string text = buffer;
  // A rounding's "-0" or "-0.00" is zero.
  if (text[0] == '-' && text.find_first_not_of("-0.") == std::string::npos) text.erase(0, 1);
  return text;
}

TPlotRgb PlotColour(std::size_t series) {
  static const std::array<TPlotRgb, 16> colours = {{
      {31, 119, 180},  {214, 39, 40},  {44, 160, 44},   {255, 127, 14}, {148, 103, 189}, {140, 86, 75},
      {227, 119, 194}, {23, 190, 207}, {188, 189, 34},  {0, 0, 128},    {128, 0, 0},     {0, 100, 0},
      {255, 0, 255},   {0, 0, 0},      {127, 127, 127}, {170, 110, 0},
  }};
  return colours[series % colours.size()];
}

// ---- The scene -------------------------------------------------------------------------------------

namespace {

TPlotPolyline Segment(TPlotRgb colour, int x0, int y0, int x1, int y1) {
  return {colour, {{x0, y0}, {x1, y1}}};
}

// The legend entry of a hidden series.
constexpr TPlotRgb kHiddenGrey{176, 176, 176};

std::string CountText(std::uint64_t n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

// Where `v` stands from `lo` (0) to `hi` (1), clamped, for any doubles: lo..hi may span more than a
// double holds, and a value outside it or NaN stays on the axis.
double Fraction(double v, double lo, double hi) {
  double f = (v - lo) / (hi - lo);
  if (!std::isfinite(hi - lo)) f = (v / 2 - lo / 2) / (hi / 2 - lo / 2);
  if (std::isnan(f)) return 0;
  return std::clamp(f, 0.0, 1.0);
}

}  // namespace

TPlotScene BuildPlotScene(const TPlotStore& store, const TPlotView& view, const TPlotLineParser& parser,
                          bool byTime, int width, int height, const TPlotFontMetrics& font) {
  TPlotScene scene;
  const TPlotRgb text{0, 0, 0};
  const int line = std::max(font.lineHeight, 1);
  const int ch = std::max(font.charWidth, 1);

  // The legend, along the top, in rows as wide as the window allows.
  int x = 8, y = 4;
  const int swatch = std::max(line - 4, 4);
  for (std::size_t i = 0; i < store.Series().size(); ++i) {
    const std::string& name = store.Series()[i].Name();
    const int entry = swatch + 4 + font.Width(name) + 14;
    if (x > 8 && x + entry > width - 8) {
      x = 8;
      y += line + 2;
    }
    // A hidden series keeps its place in the legend, greyed, so a second click shows it again.
    const bool hidden = view.Hidden(i);
    scene.swatches.push_back({{x, y + 2, x + swatch, y + 2 + swatch}, hidden ? kHiddenGrey : PlotColour(i)});
    scene.texts.push_back({x + swatch + 4, y, TPlotText::Align::Left, name, hidden ? kHiddenGrey : text});
    scene.legend.push_back({i, {x, y, x + entry - 10, y + line}, hidden});
    x += entry;
  }
  const int legendBottom = store.Series().empty() ? y : y + line;

  // What is shown, and the y range of it.
  const std::uint64_t first = view.FirstSample(store);
  const std::uint64_t last = view.LastSample(store);
  double x0 = static_cast<double>(first);
  double x1 = static_cast<double>(first + view.Span() - 1);
  if (byTime) {
    bool any = false;
    for (const TPlotSeries& s : store.Series()) {
      const std::size_t b = s.LowerBound(first), e = s.LowerBound(last + 1);
      if (b >= e) continue;
      x0 = any ? std::min(x0, s.At(b).time) : s.At(b).time;
      x1 = any ? std::max(x1, s.At(e - 1).time) : s.At(e - 1).time;
      any = true;
    }
    if (!any) x0 = 0, x1 = 1;
    x0 = Finite(x0);
    x1 = Finite(x1);
    Separate(x0, x1, 1);
  }

  // What came and what did not fit, under the plot; "paused" while the view stands still.
  std::string status = CountText(store.Samples(), "sample", "samples");
  if (view.Paused()) status = "paused, " + status;
  if (parser.CutLines()) status += ", " + CountText(parser.CutLines(), "line cut", "lines cut");
  if (store.DroppedValues()) status += ", " + CountText(store.DroppedValues(), "value", "values") + " past 16 series";
  const std::string axisName = byTime ? "time (s)" : "sample";

  // The plot's box: tick labels left of it and below it, the axis name and the status under those.
  // One pass over the values in view: columns for the widest inside the box can have (a one-character
  // tick label), which also give the y range; they are merged into the final, narrower box's
  // columns below, keeping each column's extremes.
  const int right = width - 12;
  const int fineWidth = std::max(right - (10 + ch) - 2, 1);
  std::vector<std::vector<TPlotColumn>> fine(store.Series().size());
  double lo = 0, hi = 0;
  bool haveValues = false;
  for (std::size_t i = 0; i < store.Series().size(); ++i) {
    if (view.Hidden(i)) continue;
    DecimateSeries(store.Series()[i], first, last, byTime, x0, x1, fineWidth, fine[i]);
    for (const TPlotColumn& c : fine[i]) {
      if (!haveValues) lo = c.min, hi = c.max;
      haveValues = true;
      lo = std::min(lo, c.min);
      hi = std::max(hi, c.max);
    }
  }
  if (!haveValues) lo = 0, hi = 1;

  // The y axis for a box down to `bottom`, and the box's left edge, which leaves room for its widest
  // tick label (measured, so no label reaches past the window's left edge).
  const int top = legendBottom + 8;
  TPlotAxis yAxis;
  std::vector<std::string> yLabels;
  const auto layout = [&](int bottom) {
    yAxis = PlotAxis(lo, hi, std::max(2, std::max(bottom - top, 10) / (line * 2)));
    yLabels.clear();
    int widest = 0;
    for (double t : yAxis.ticks) {
      yLabels.push_back(FormatTick(t, yAxis.step));
      widest = std::max(widest, font.Width(yLabels.back()));
    }
    const int left = 10 + widest;
    scene.plot = {left, top, std::max(right, left + 10), std::max(bottom, top + 10)};
  };
  // The axis name centred under the box and the status at the right, on one row while they stay
  // apart, else the status on a row of its own below the name.
  layout(height - 2 * line - 10);
  const int nameWidth = font.Width(axisName), statusWidth = font.Width(status);
  const bool statusBelow =
      (scene.plot.left + scene.plot.right) / 2 + nameWidth / 2 + 2 * ch > width - 8 - statusWidth;
  if (statusBelow) layout(height - 3 * line - 12);

  // The inside of the frame: one pixel column a sample at the most.
  const TPlotRect in{scene.plot.left + 1, scene.plot.top + 1, scene.plot.right - 1, scene.plot.bottom - 1};
  const int innerWidth = in.right - in.left;
  const int innerHeight = in.bottom - in.top;
  auto py = [&](double v) {
    return in.bottom - 1 - static_cast<int>(std::lround(Fraction(v, yAxis.lo, yAxis.hi) * (innerHeight - 1)));
  };
  auto px = [&](double xv) { return in.left + static_cast<int>(std::lround(Fraction(xv, x0, x1) * (innerWidth - 1))); };

  // Grid and ticks.
  for (std::size_t i = 0; i < yAxis.ticks.size(); ++i) {
    const int yy = py(yAxis.ticks[i]);
    scene.gridLines.push_back(Segment(scene.grid, in.left, yy, in.right - 1, yy));
    scene.texts.push_back({scene.plot.left - 5, yy - line / 2, TPlotText::Align::Right, yLabels[i], text});
  }
  const TPlotAxis xAxis = PlotXAxis(x0, x1, std::max(2, innerWidth / (ch * 10)));
  for (double t : xAxis.ticks) {
    const int xx = px(t);
    scene.gridLines.push_back(Segment(scene.grid, xx, in.top, xx, in.bottom - 1));
    // Centred under its tick, but moved in where that would cut it at the window's edge (the last
    // tick sits at the box's right edge, 12 pixels from the window's).
    std::string label = FormatTick(t, xAxis.step);
    const int half = (font.Width(label) + 1) / 2;
    const int labelX = std::max(std::min(xx, width - 2 - half), half + 2);
    scene.texts.push_back({labelX, scene.plot.bottom + 3, TPlotText::Align::Centre, std::move(label), text});
  }
  const int nameY = statusBelow ? height - 2 * line - 5 : height - line - 3;
  scene.texts.push_back({(scene.plot.left + scene.plot.right) / 2, nameY, TPlotText::Align::Centre, axisName, text});
  scene.texts.push_back({width - 8, height - line - 3, TPlotText::Align::Right, status, text});

  // The series: per pixel column the first value, the extremes and the last, joined to the next.
  std::vector<TPlotColumn> cols;
  const double merge = fineWidth > 1 ? static_cast<double>(innerWidth - 1) / (fineWidth - 1) : 0;
  for (std::size_t i = 0; i < store.Series().size(); ++i) {
    cols.clear();
    for (const TPlotColumn& c : fine[i]) {
      const int column = std::min(static_cast<int>(c.column * merge + 0.5), std::max(innerWidth - 1, 0));
      if (!cols.empty() && cols.back().column == column) {
        cols.back().last = c.last;
        cols.back().min = std::min(cols.back().min, c.min);
        cols.back().max = std::max(cols.back().max, c.max);
      } else {
        cols.push_back({column, c.first, c.last, c.min, c.max});
      }
    }
    if (cols.empty()) continue;
    TPlotPolyline poly{PlotColour(i), {}};
    poly.points.reserve(cols.size() * 4);
    auto add = [&poly](int xx, int yy) {
      if (poly.points.empty() || poly.points.back().x != xx || poly.points.back().y != yy)
        poly.points.push_back({xx, yy});
    };
    for (const TPlotColumn& c : cols) {
      const int xx = in.left + c.column;
      add(xx, py(c.first));
      if (c.min != c.max) {
        // Through both extremes, nearer one first.
        const bool minFirst = std::fabs(c.first - c.min) < std::fabs(c.first - c.max);
        add(xx, py(minFirst ? c.min : c.max));
        add(xx, py(minFirst ? c.max : c.min));
      }
      add(xx, py(c.last));
    }
    scene.series.push_back(std::move(poly));
  }
  return scene;
}

int PlotLegendHit(const TPlotScene& scene, int x, int y) {
  for (const TPlotLegendEntry& entry : scene.legend)
    if (x >= entry.box.left && x < entry.box.right && y >= entry.box.top && y < entry.box.bottom)
      return static_cast<int>(entry.series);
  return -1;
}

TPlotRect PlacePlotWindow(const TPlotRect& form, const TPlotRect& screen, int width, int height, int minWidth,
                          int gap, int bottomRow) {
  const int screenWidth = screen.right - screen.left, screenHeight = screen.bottom - screen.top;
  if (screenWidth <= 0 || screenHeight <= 0) return {form.right + gap, form.top, form.right + gap + width, form.top + height};
  width = std::max(1, std::min(width, screenWidth));
  height = std::max(1, std::min(height, screenHeight));
  const int roomRight = screen.right - (form.right + gap);
  const int roomLeft = form.left - gap - screen.left;
  int left = 0, top = std::clamp(form.top, screen.top, screen.bottom - height);
  if (roomRight >= std::min(minWidth, width)) {
    width = std::min(width, roomRight);
    left = form.right + gap;
  } else if (roomLeft >= std::min(minWidth, width)) {
    width = std::min(width, roomLeft);
    left = form.left - gap - width;
  } else {
    // Over the window: as far right as the screen allows, and above its bottom row.
    left = std::clamp(form.right + gap, screen.left, screen.right - width);
    top = std::clamp(std::min(top, form.bottom - bottomRow - height), screen.top, screen.bottom - height);
  }
  return {left, top, left + width, top + height};
}

// ---- PNG -----------------------------------------------------------------------------------------

namespace {

std::uint32_t Crc32(const std::uint8_t* data, std::size_t size, std::uint32_t crc = 0) {
  static const std::array<std::uint32_t, 256> table = [] {
    std::array<std::uint32_t, 256> t{};
    for (std::uint32_t n = 0; n < 256; ++n) {
      std::uint32_t c = n;
      for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      t[n] = c;
    }
    return t;
  }();
  crc = ~crc;
  for (std::size_t i = 0; i < size; ++i) crc = table[(crc ^ data[i]) & 0xFF] ^ (crc >> 8);
  return ~crc;
}

void Put32(std::string& out, std::uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>((v >> shift) & 0xFF);
}

void Chunk(std::string& out, const char* type, const std::string& data) {
  Put32(out, static_cast<std::uint32_t>(data.size()));
  const std::string body = std::string(type, 4) + data;
  out += body;
  Put32(out, Crc32(reinterpret_cast<const std::uint8_t*>(body.data()), body.size()));
}

}  // namespace

std::string EncodePng(int width, int height, const std::vector<std::uint8_t>& rgb) {
  std::string png("\x89PNG\r\n\x1a\n", 8);
  std::string header;
  Put32(header, static_cast<std::uint32_t>(width));
  Put32(header, static_cast<std::uint32_t>(height));
  header += std::string("\x08\x02\x00\x00\x00", 5);  // 8 bits, RGB, deflate, no filter choice, no interlace
  Chunk(png, "IHDR", header);

  // The rows, each after its filter byte (none), in stored (uncompressed) deflate blocks.
  const std::size_t row = static_cast<std::size_t>(width) * 3;
  std::string raw;
  raw.reserve((row + 1) * static_cast<std::size_t>(height));
  for (int y = 0; y < height; ++y) {
    raw += '\0';
    raw.append(reinterpret_cast<const char*>(rgb.data()) + static_cast<std::size_t>(y) * row, row);
  }
  std::string z = "\x78\x01";
  std::size_t pos = 0;
  do {
    const std::size_t n = std::min<std::size_t>(raw.size() - pos, 65535);
    z += static_cast<char>(pos + n == raw.size() ? 1 : 0);
    z += static_cast<char>(n & 0xFF);
    z += static_cast<char>(n >> 8);
    z += static_cast<char>(~n & 0xFF);
    z += static_cast<char>((~n >> 8) & 0xFF);
    z.append(raw, pos, n);
    pos += n;
  } while (pos < raw.size());
  std::uint32_t a = 1, b = 0;
  for (unsigned char c : raw) {
    a = (a + c) % 65521;
    b = (b + a) % 65521;
  }
  Put32(z, (b << 16) | a);
  Chunk(png, "IDAT", z);
  Chunk(png, "IEND", "");
  return png;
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
