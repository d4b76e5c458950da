#include "PlotScene.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>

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
      {31, 119, 180},
      {214, 39, 40},
      {44, 160, 44},
      {255, 127, 14},
      {148, 103, 189},
      {140, 86, 75},
      {227, 119, 194},
      {23, 190, 207},
      {188, 189, 34},
      {0, 0, 128},
      {128, 0, 0},
      {0, 100, 0},
      {255, 0, 255},
      {0, 0, 0},
      {127, 127, 127},
      {170, 110, 0},
  }};
  return colours[series % colours.size()];
}

// ---- The scene -------------------------------------------------------------------------------------

namespace {

TPlotPolyline Segment(TPlotRgb colour, int x0, int y0, int x1, int y1) { return {colour, {{x0, y0}, {x1, y1}}}; }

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

TPlotScene BuildPlotScene(const TPlotStore& store, const TPlotView& view, const TPlotLineParser& parser, bool byTime,
                          int width, int height, const TPlotFontMetrics& font) {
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
  const bool statusBelow = (scene.plot.left + scene.plot.right) / 2 + nameWidth / 2 + 2 * ch > width - 8 - statusWidth;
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

bool PlotLegendClick(TPlotView& view, const TPlotScene& scene, int x, int y) {
  const int series = PlotLegendHit(scene, x, y);
  if (series < 0) return false;
  view.ToggleHidden(static_cast<std::size_t>(series));
  return true;
}

int PlotLegendHit(const TPlotScene& scene, int x, int y) {
  for (const TPlotLegendEntry& entry : scene.legend)
    if (x >= entry.box.left && x < entry.box.right && y >= entry.box.top && y < entry.box.bottom)
      return static_cast<int>(entry.series);
  return -1;
}

TPlotRect PlacePlotWindow(const TPlotRect& form, const TPlotRect& screen, int width, int height, int minWidth, int gap,
                          int bottomRow) {
  const int screenWidth = screen.right - screen.left, screenHeight = screen.bottom - screen.top;
  if (screenWidth <= 0 || screenHeight <= 0)
    return {form.right + gap, form.top, form.right + gap + width, form.top + height};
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
