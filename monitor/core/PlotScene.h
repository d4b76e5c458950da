// The plot's picture, plain C++ for both plot windows: the pixel columns of a series (decimation),
// the axes and their ticks, the series' colours, the scene a window draws (lines, texts, the legend)
// and where the window goes beside the monitor window.
#pragma once

#include "Plot.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// The values of one pixel column: the first and last in the column's order and the extremes.
struct TPlotColumn {
  int column = 0;
  double first = 0, last = 0, min = 0, max = 0;
};

// The kept values of `series` from sample `firstSample` to `lastSample`, into `width` pixel columns
// over x from `x0` (column 0) to `x1` (column width-1), x being the sample or, with `byTime`, the
// time. Columns without a value are left out; `columns` is cleared first.
void DecimateSeries(const TPlotSeries& series, std::uint64_t firstSample, std::uint64_t lastSample, bool byTime,
                    double x0, double x1, int width, std::vector<TPlotColumn>& columns);

// An axis from `lo` to `hi` with round ticks (1, 2 or 5 times a power of ten apart), its ends on
// ticks.
struct TPlotAxis {
  double lo = 0, hi = 1, step = 1;
  std::vector<double> ticks;
};

// The axis for values from `min` to `max` with at most `maxTicks` ticks (from 2 to 100), for any
// doubles: infinities count as the largest finite values, NaN as 0, and ends past the largest double
// stay at it. Equal ends get some room around them. When no round step a double holds is large
// enough (a range of nearly 4e308 in 2 ticks), the largest one gives up to 5.
TPlotAxis PlotAxis(double min, double max, int maxTicks);
// The axis for x from `min` to `max`: its ends stay where they are, ticks are round values in it,
// at most `maxTicks` (from 2 to 100).
TPlotAxis PlotXAxis(double min, double max, int maxTicks);
// A tick's text: as many decimals as the step needs ("0.25", "-3", "1e+06" for large ones).
std::string FormatTick(double value, double step);

// The series' colour: 16 colours, far apart on white.
struct TPlotRgb {
  std::uint8_t r = 0, g = 0, b = 0;
  bool operator==(const TPlotRgb& o) const { return r == o.r && g == o.g && b == o.b; }
};
TPlotRgb PlotColour(std::size_t series);

// What a view draws, in pixels of its drawing area, top left (0, 0).
struct TPlotPixel {
  int x = 0, y = 0;
};
struct TPlotRect {
  int left = 0, top = 0, right = 0, bottom = 0;  // right and bottom excluded
};
struct TPlotPolyline {
  TPlotRgb colour;
  std::vector<TPlotPixel> points;
};
struct TPlotText {
  enum class Align { Left, Centre, Right };
  int x = 0, y = 0;  // the text's top, and its left, centre or right by `align`
  Align align = Align::Left;
  std::string text;  // ASCII, or the labels' bytes as they came
  TPlotRgb colour;
};
struct TPlotFilledRect {
  TPlotRect rect;
  TPlotRgb colour;
};

// One entry of the legend: the series it names and the box a click in hits (swatch and name).
struct TPlotLegendEntry {
  std::size_t series = 0;
  TPlotRect box;
  bool hidden = false;
};

struct TPlotScene {
  TPlotRgb background{255, 255, 255};
  TPlotRect plot;  // the plotting area, framed
  TPlotRgb frame{0, 0, 0};
  TPlotRgb grid{224, 224, 224};
  std::vector<TPlotPolyline> gridLines;   // one segment each, drawn first
  std::vector<TPlotPolyline> series;      // clipped to `plot`
  std::vector<TPlotFilledRect> swatches;  // the legend's colour marks
  std::vector<TPlotText> texts;           // ticks, axis name, legend, status
  std::vector<TPlotLegendEntry> legend;   // where each legend entry is, for clicks
};

// The series whose legend entry holds the pixel (x, y) of the drawing area, or -1.
int PlotLegendHit(const TPlotScene& scene, int x, int y);
// A click at (x, y) on `scene`: on a legend entry it shows or hides that series in `view` and
// answers true (the window redraws); elsewhere false.
bool PlotLegendClick(TPlotView& view, const TPlotScene& scene, int x, int y);

// Where the window Plot goes: beside the monitor window `form` (its outer rectangle), to the right
// when at least `minWidth` pixels of `screen` (the work area) are free there, else to the left, top
// edges level, and narrower than `width` when the room beside it is; always inside `screen`. When
// neither side has `minWidth` free it goes as far right as the screen allows, over the window but
// clear of its bottom `bottomRow` pixels (the input line and its button, the hidden buttons' row)
// where the screen's height allows. `gap` pixels apart.
TPlotRect PlacePlotWindow(const TPlotRect& form, const TPlotRect& screen, int width, int height, int minWidth, int gap,
                          int bottomRow);

// The text size a view's font gives: the width of an average character, a line's height and, when
// the view can measure them, the width of a text in pixels (else charWidth a character).
struct TPlotFontMetrics {
  int charWidth = 7;
  int lineHeight = 14;
  std::function<int(const std::string&)> textWidth;

  int Width(const std::string& text) const {
    return textWidth ? textWidth(text) : static_cast<int>(text.size()) * std::max(charWidth, 1);
  }
};

// The scene of `store` in the view `view`, for a drawing area of `width` x `height` pixels. With
// `byTime` the x axis is the time in seconds, else the sample count.
TPlotScene BuildPlotScene(const TPlotStore& store, const TPlotView& view, const TPlotLineParser& parser, bool byTime,
                          int width, int height, const TPlotFontMetrics& font);
