// The plot's model: lines into values, the series kept, the view's window, the columns drawn and
// the axes' ticks.
#include "PlotScene.h"
#include "PngWriter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Every sample the parser gives for `deliveries`, one "label=value" list each ("=value" when the
// value has no label).
std::string SampleText(const std::vector<TPlotValue>& values) {
  std::ostringstream s;
  for (std::size_t i = 0; i < values.size(); ++i) s << (i ? " " : "") << values[i].label << '=' << values[i].value;
  return s.str();
}

std::vector<std::string> Samples(TPlotLineParser& parser, const std::vector<std::string>& deliveries) {
  std::vector<std::string> out;
  for (const std::string& d : deliveries)
    parser.Feed(reinterpret_cast<const std::uint8_t*>(d.data()), d.size(),
                [&](const std::vector<TPlotValue>& values) { out.push_back(SampleText(values)); });
  return out;
}

struct ParserCase {
  const char* name;
  std::vector<std::string> deliveries;
  std::vector<std::string> samples;
  // Lines expected to hold no number at all. Rows that leave it out expect 0, so each of them also
  // checks that nothing was skipped.
  std::uint64_t skipped = 0;
};

TEST(PlotLineParser, Table) {
  // In the row with three skipped lines these are "hello", the empty line and the line of a lone
  // CR. "ok 3" is not among them: its first token is junk, but the 3 still makes a sample.
  const std::vector<ParserCase> cases = {
      {"integers", {"23 1013 40\n"}, {"=23 =1013 =40"}},
      {"signs, decimals, exponents", {"-1.5e3 +2 .5 3. 1E-2\n"}, {"=-1500 =2 =0.5 =3 =0.01"}},
      {"labels", {"temp:23.5,hum:40\n"}, {"temp=23.5 hum=40"}},
      {"label with a colon keeps the part before the last", {"a:b:7\n"}, {"a:b=7"}},
      {"mixed labelled and unlabelled", {"1 x:2 3\n"}, {"=1 x=2 =3"}},
      {"tabs, commas and runs of separators", {"1\t2,,3 ,\t 4\n"}, {"=1 =2 =3 =4"}},
      {"CR LF", {"1 2\r\n3\r\n"}, {"=1 =2", "=3"}},
      {"a part line waits across deliveries", {"12", ".5 4", "\n", "7\n"}, {"=12.5 =4", "=7"}},
      {"CR and LF in separate deliveries", {"5\r", "\n"}, {"=5"}},
      {"junk tokens are passed over", {"T=23 23.5V 0x10 nan inf 1e 1e999 - . 8\n"}, {"=8"}},
      {"a label without a number is junk", {"temp: :5 x:y 9\n"}, {"=9"}},
      {"lines without a number are skipped", {"hello\n\n\r\nok 3\n"}, {"=3"}, 3},
      {"no LF yet: nothing", {"1 2 3"}, {}},
  };
  for (const ParserCase& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh parser for each row, since the unfinished line and the counters would otherwise
    // carry over; the last row ends without an LF.
    TPlotLineParser parser;
    EXPECT_EQ(Samples(parser, c.deliveries), c.samples);
    EXPECT_EQ(parser.SkippedLines(), c.skipped);
    EXPECT_EQ(parser.CutLines(), 0u);
  }
}

TEST(PlotLineParser, OverlongLinesAreCutAt4KiBAndCounted) {
  // 4096 bytes exactly (plus CR LF) is not cut.
  {
    TPlotLineParser parser;
    // 2 + 4092 + 2 = 4096 bytes before the CR, so the last digit is the last byte that still fits.
    const std::string line = "1 " + std::string(4092, ' ') + "22\r\n";
    EXPECT_EQ(Samples(parser, {line}), std::vector<std::string>{"=1 =22"});
    EXPECT_EQ(parser.CutLines(), 0u);
  }
  // A value that the cut goes through is dropped; the values before it stay; the rest of the line,
  // delivered in many parts, is dropped up to its LF; the next line is whole.
  {
    TPlotLineParser parser;
    // Grows by two bytes a turn from 2 to exactly 4094, which leaves room for two more bytes
    // before the limit.
    std::string line = "1 ";
    while (line.size() < 4094) line += "7 ";
    // Only "12" fits before the cut. Passing that on would invent a value that was never sent, so
    // the whole token has to go.
    line += "123456";  // crosses byte 4096
    std::vector<std::string> parts = {line};
    // Another 800 bytes in 100 deliveries, all of the same line: the parser must remember that it
    // is dropping, and CutLines must still end at 1, not grow with each part.
    for (int i = 0; i < 100; ++i) parts.push_back(" 9 9 9 9");
    parts.push_back("\n5\n");
    const std::vector<std::string> samples = Samples(parser, parts);
    ASSERT_EQ(samples.size(), 2u);
    EXPECT_EQ(samples[0].substr(0, 8), "=1 =7 =7");
    EXPECT_EQ(samples[0].find("123"), std::string::npos);
    EXPECT_EQ(samples[0].find("=9"), std::string::npos);
    EXPECT_EQ(samples[1], "=5");
    EXPECT_EQ(parser.CutLines(), 1u);
  }
  // A cut that falls on a separator keeps the value before it.
  {
    TPlotLineParser parser;
    // The digits of 4321 are bytes 4093 to 4096 and the space is the first byte past the limit, so
    // the value is complete although the line is cut; 55 is lost.
    const std::string line = std::string(4092, ' ') + "4321 55\n";
    EXPECT_EQ(Samples(parser, {line}), std::vector<std::string>{"=4321"});
    EXPECT_EQ(parser.CutLines(), 1u);
  }
}

// A whole line given at once (the lines view's) gives what the same bytes with an LF give, the
// overlong ones cut the same way.
TEST(PlotLineParser, AWholeLineAsTheSameBytesEndedByAnLf) {
  std::string crossing = "1 ";
  while (crossing.size() < 4094) crossing += "7 ";
  crossing += "123456 9";
  const std::string lines[] = {"temp:23.5,hum:40",
                               "",
                               "junk",
                               std::string(4092, ' ') + "4321 55",
                               "1 " + std::string(4092, ' ') + "22",
                               crossing,
                               std::string(9000, '8')};
  for (const std::string& line : lines) {
    TPlotLineParser bytes, whole;
    const std::vector<std::string> want = Samples(bytes, {line + "\n"});
    std::vector<std::string> got;
    whole.FeedLine(line, [&](const std::vector<TPlotValue>& values) { got.push_back(SampleText(values)); });
    EXPECT_EQ(got, want) << line.substr(0, 40);
    EXPECT_EQ(whole.CutLines(), bytes.CutLines()) << line.substr(0, 40);
    EXPECT_EQ(whole.SkippedLines(), bytes.SkippedLines()) << line.substr(0, 40);
  }
}

// An unlabelled value is matched by its place among the unlabelled values of its line, not among
// all of them: the 3 stands second in its line, after hum, yet belongs to series "1". Samples are
// numbered from 1, one for each Add, and shared by all series, so temp's second point carries
// sample 3.
TEST(PlotStore, SeriesByPositionAndLabelInOrderFirstSeen) {
  TPlotStore store;
  store.Add({{"", 1}, {"", 2}});
  store.Add({{"hum", 40}, {"", 3}, {"temp", 20}});
  store.Add({{"temp", 21}});
  ASSERT_EQ(store.Series().size(), 4u);
  EXPECT_EQ(store.Series()[0].Name(), "1");
  EXPECT_EQ(store.Series()[1].Name(), "2");
  EXPECT_EQ(store.Series()[2].Name(), "hum");
  EXPECT_EQ(store.Series()[3].Name(), "temp");
  EXPECT_EQ(store.Samples(), 3u);
  EXPECT_EQ(store.Series()[0].Size(), 2u);  // "3" in the second line is series 1's
  EXPECT_EQ(store.Series()[0].At(1).sample, 2u);
  EXPECT_EQ(store.Series()[0].At(1).value, 3);
  EXPECT_EQ(store.Series()[3].At(1).sample, 3u);
  EXPECT_EQ(store.Series()[3].At(1).value, 21);
}

TEST(PlotStore, SixteenSeriesAtMostAndTheRestCounted) {
  TPlotStore store;
  std::vector<TPlotValue> line;
  // Sixteen of the 20 values get a series and four are dropped. The label "late" then finds no
  // room either, which makes the five dropped values expected below.
  for (int i = 0; i < 20; ++i) line.push_back({"", static_cast<double>(i)});
  store.Add(line);
  store.Add({{"late", 1}});
  EXPECT_EQ(store.Series().size(), 16u);
  EXPECT_EQ(store.Series().back().Name(), "16");
  EXPECT_EQ(store.DroppedValues(), 5u);
}

TEST(PlotStore, KeepsTheLastValuesOfEachSeries) {
  TPlotStore store(1000);
  // Value and sample number are equal here. Of 2500 values the last 1000 stay, so index 0 is
  // sample 1501 and LowerBound(2000) is 2000 - 1501 = 499. A sample older than those kept gives
  // index 0, one past the newest gives Size().
  for (int i = 1; i <= 2500; ++i) store.Add({{"", static_cast<double>(i)}});
  const TPlotSeries& s = store.Series()[0];
  EXPECT_EQ(s.Size(), 1000u);
  EXPECT_EQ(s.Total(), 2500u);
  EXPECT_EQ(s.At(0).value, 1501);
  EXPECT_EQ(s.At(999).value, 2500);
  EXPECT_EQ(s.LowerBound(1), 0u);
  EXPECT_EQ(s.LowerBound(2000), 499u);
  EXPECT_EQ(s.LowerBound(2501), 1000u);
  double sum = 0;
  s.Visit(990, 1000, [&](const TPlotPoint& p) { sum += p.value; });  // across the ring's end
  // The end index is exclusive: indices 990 to 999 hold 2491 to 2500, which is ten times 2491 plus
  // 0 + 1 + ... + 9 = 45.
  EXPECT_EQ(sum, 2491.0 * 10 + 45);
}

TEST(PlotStore, DefaultKeepsOneHundredThousand) {
  TPlotStore store;
  for (int i = 0; i < 100005; ++i) store.Add({{"", 1.0}});
  EXPECT_EQ(store.Series()[0].Size(), 100000u);
  // The five values over the limit pushed out samples 1 to 5; sample numbers are not renumbered
  // when old values go.
  EXPECT_EQ(store.Series()[0].At(0).sample, 6u);
}

TEST(PlotStore, CsvHasOneRowASampleAndEmptyFieldsWhereASeriesHadNone) {
  TPlotStore store;
  // The second argument is the sample's time, written only when WriteCsv is asked for it. The
  // label holds a comma, so the header has to quote it or the columns would shift.
  store.Add({{"", 1.5}, {"a,b", -2}}, 0);
  store.Add({{"a,b", 3}}, 0.25);
  std::ostringstream csv;
  store.WriteCsv(csv, true);
  EXPECT_EQ(csv.str(), "sample,time,1,\"a,b\"\r\n1,0,1.5,-2\r\n2,0.25,,3\r\n");
  std::ostringstream plain;
  store.WriteCsv(plain, false);
  EXPECT_EQ(plain.str(), "sample,1,\"a,b\"\r\n1,1.5,-2\r\n2,,3\r\n");
}

TEST(PlotView, ShowsTheLastSpanAndPausesWhileSamplesComeIn) {
  TPlotStore store;
  TPlotView view;
  EXPECT_EQ(view.Span(), 500u);
  for (int i = 0; i < 300; ++i) store.Add({{"", 0}});
  // With fewer samples than the span the window starts at sample 1 rather than before it; with
  // 1000 samples it starts at 1000 - 500 + 1 = 501.
  EXPECT_EQ(view.FirstSample(store), 1u);
  EXPECT_EQ(view.LastSample(store), 300u);
  for (int i = 0; i < 700; ++i) store.Add({{"", 0}});
  EXPECT_EQ(view.FirstSample(store), 501u);
  EXPECT_EQ(view.LastSample(store), 1000u);
  // Pausing pins the window's end at the store's current count, here 1000. The store goes on
  // counting, and the second toggle jumps to the newest sample.
  view.TogglePause(store);
  for (int i = 0; i < 50; ++i) store.Add({{"", 0}});
  EXPECT_EQ(view.LastSample(store), 1000u);
  EXPECT_EQ(store.Samples(), 1050u);
  view.TogglePause(store);
  EXPECT_EQ(view.LastSample(store), 1050u);
}

TEST(PlotView, ZoomStepsOneTwoFiveFromTenToTheKeptCount) {
  TPlotView view;
  std::vector<std::uint64_t> in;
  for (int i = 0; i < 8; ++i) {
    view.ZoomIn();
    in.push_back(view.Span());
  }
  // Once at 10, further steps change nothing. Zooming out stops at 100000 in the same way, and
  // SetSpan raises a smaller request to 10.
  EXPECT_EQ(in, (std::vector<std::uint64_t>{200, 100, 50, 20, 10, 10, 10, 10}));
  for (int i = 0; i < 20; ++i) view.ZoomOut();
  EXPECT_EQ(view.Span(), 100000u);
  view.ZoomIn();
  EXPECT_EQ(view.Span(), 50000u);
  view.SetSpan(7);
  EXPECT_EQ(view.Span(), 10u);
}

TEST(PlotDecimation, OneColumnAPixelKeepingItsExtremes) {
  TPlotStore store;
  // 1000 samples into 100 columns: a spike of 1000 and a dip of -1000 in the middle of a flat run
  // must both survive.
  for (int i = 1; i <= 1000; ++i) store.Add({{"", i == 503 ? 1000.0 : i == 507 ? -1000.0 : 1.0}});
  std::vector<TPlotColumn> cols;
  // About ten samples share each column, so drawing just one of them could miss the spike or the
  // dip; each column therefore carries min and max besides its first and last value.
  DecimateSeries(store.Series()[0], 1, 1000, false, 1, 1000, 100, cols);
  ASSERT_EQ(cols.size(), 100u);
  double top = 0, bottom = 0;
  for (std::size_t i = 0; i < cols.size(); ++i) {
    EXPECT_EQ(cols[i].column, static_cast<int>(i));
    top = std::max(top, cols[i].max);
    bottom = std::min(bottom, cols[i].min);
  }
  EXPECT_EQ(top, 1000);
  EXPECT_EQ(bottom, -1000);
  EXPECT_EQ(cols.front().first, 1);
  EXPECT_EQ(cols.back().last, 1);
}

TEST(PlotDecimation, FewerSamplesThanColumnsGiveOneColumnEachAndOnlyTheWindow) {
  TPlotStore store;
  for (int i = 1; i <= 50; ++i) store.Add({{"", static_cast<double>(i)}});
  std::vector<TPlotColumn> cols;
  // Ten samples are spread over 200 columns, the first at column 0 and the last at 199, and
  // columns without a sample are left out. Values equal sample numbers, so 41 and 50 show that
  // nothing outside the window got in.
  DecimateSeries(store.Series()[0], 41, 50, false, 41, 50, 200, cols);
  ASSERT_EQ(cols.size(), 10u);
  EXPECT_EQ(cols.front().column, 0);
  EXPECT_EQ(cols.front().first, 41);
  EXPECT_EQ(cols.back().column, 199);
  EXPECT_EQ(cols.back().last, 50);
}

TEST(PlotAxis, RoundTicksCoveringTheValues) {
  struct Case {
    double min, max;
    int maxTicks;
    double lo, hi, step;
  } cases[] = {
      {0, 10, 6, 0, 10, 2},
      {0.13, 0.91, 10, 0.1, 1.0, 0.1},
      {-3.7, 42, 7, -10, 50, 10},
      {-3.7, 42, 6, -20, 60, 20},       // -10..50 would take 7 ticks
      {1013, 1013, 5, 900, 1200, 100},  // a flat line gets room around it
      {0, 0, 5, -1, 1, 0.5},
      {-1500, -1400, 3, -1500, -1400, 50},
      {1, 99999, 4, 0, 100000, 50000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.min) + ".." + std::to_string(c.max));
    const TPlotAxis a = PlotAxis(c.min, c.max, c.maxTicks);
    EXPECT_DOUBLE_EQ(a.lo, c.lo);
    EXPECT_DOUBLE_EQ(a.hi, c.hi);
    EXPECT_DOUBLE_EQ(a.step, c.step);
    EXPECT_LE(static_cast<int>(a.ticks.size()), c.maxTicks);
    EXPECT_LE(a.lo, c.min);
    EXPECT_GE(a.hi, c.max);
    for (double t : a.ticks) EXPECT_NEAR(std::remainder(t, a.step), 0, a.step * 1e-9);
  }
}

// Values at the ends of what a double holds: subnormal steps (a step that rounds back to itself
// once froze the tick loop), ranges wider than a double, infinities and NaN. Each axis ends, covers
// its values, and has a few increasing finite ticks.
TEST(PlotAxis, AnyDoublesGiveABoundedAxis) {
  const double inf = std::numeric_limits<double>::infinity();
  const double big = std::numeric_limits<double>::max();
  const double tiny = std::numeric_limits<double>::denorm_min();
  struct Case {
    double min, max;
    int maxTicks;
    std::size_t fewestTicks;  // the y axis
  } cases[] = {
      {0, 1e-320, 11, 2},    {0, 1e-320, 2, 2},       {-1e-320, 1e-320, 7, 2},
      {tiny, tiny, 5, 2},    {0, tiny, 5, 2},         {-1e308, 1e308, 10, 2},
      {-1e308, 1e308, 2, 2}, {-big, big, 2, 2},       {-big, big, 1000000, 2},
      {big, big, 5, 2},      {-inf, inf, 5, 2},       {1e300, std::nextafter(1e300, inf), 6, 2},
      {0, inf, 5, 2},        {std::nan(""), 1, 5, 2}, {1e-310, 1e-300, 8, 2},
      {5, 5, 0, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.min << ".." << c.max << " in " << c.maxTicks);
    for (const TPlotAxis& a : {PlotAxis(c.min, c.max, c.maxTicks), PlotXAxis(c.min, c.max, c.maxTicks)}) {
      EXPECT_TRUE(std::isfinite(a.lo) && std::isfinite(a.hi) && std::isfinite(a.step));
      EXPECT_LT(a.lo, a.hi);
      EXPECT_GT(a.step, 0);
      EXPECT_LE(a.ticks.size(), std::max<std::size_t>(std::clamp(c.maxTicks, 2, 100), 5));
      for (std::size_t i = 0; i < a.ticks.size(); ++i) {
        EXPECT_TRUE(std::isfinite(a.ticks[i]));
        if (i) {
          EXPECT_LT(a.ticks[i - 1], a.ticks[i]);
        }
      }
    }
    const TPlotAxis y = PlotAxis(c.min, c.max, c.maxTicks);
    EXPECT_GE(y.ticks.size(), c.fewestTicks);
    if (!std::isnan(c.min)) {
      EXPECT_LE(y.lo, std::max(c.min, -big));
    }
    EXPECT_GE(y.hi, std::min(c.max, big));
  }
}

TEST(PlotAxis, XTicksAreRoundValuesInsideTheRange) {
  // Unlike the value axis, this one keeps its ends as given, so 500 is no tick. A step of 50 would
  // give ten ticks, over the limit of 6.
  const TPlotAxis a = PlotXAxis(501, 1000, 6);
  EXPECT_EQ(a.lo, 501);
  EXPECT_EQ(a.hi, 1000);
  EXPECT_EQ(a.ticks, (std::vector<double>{600, 700, 800, 900, 1000}));
}

TEST(PlotAxis, TickText) {
  // The step, not the value, sets the decimals: 0.05 needs two. A value that rounds to zero must
  // lose its minus sign, and very large values switch to exponent form.
  EXPECT_EQ(FormatTick(0.25, 0.05), "0.25");
  EXPECT_EQ(FormatTick(-3, 1), "-3");
  EXPECT_EQ(FormatTick(1000, 500), "1000");
  EXPECT_EQ(FormatTick(-0.0000001, 0.1), "0.0");
  EXPECT_EQ(FormatTick(2e7, 1e7), "2e+07");
}

TEST(PlotScene, SeriesStayInsideThePlotAndHitTheirValues) {
  TPlotStore store;
  TPlotView view;
  TPlotLineParser parser;
  // Series 1 at 0, series 2 at 10: the y axis is 0..10, series 2 on the top row of the inside.
  for (int i = 0; i < 100; ++i) store.Add({{"", 0}, {"", 10}});
  const TPlotScene scene = BuildPlotScene(store, view, parser, false, 640, 400, {7, 14, {}});
  ASSERT_EQ(scene.series.size(), 2u);
  EXPECT_EQ(scene.series[0].colour, PlotColour(0));
  for (const TPlotPolyline& line : scene.series)
    for (const TPlotPixel& p : line.points) {
      EXPECT_GT(p.x, scene.plot.left);
      EXPECT_LT(p.x, scene.plot.right - 1);
      EXPECT_GT(p.y, scene.plot.top);
      EXPECT_LT(p.y, scene.plot.bottom - 1);
    }
  EXPECT_EQ(scene.series[0].points.front().y, scene.plot.bottom - 2);
  EXPECT_EQ(scene.series[1].points.front().y, scene.plot.top + 1);
  // 100 of 500 samples: the lines fill the first fifth of the width.
  const int inner = scene.plot.right - scene.plot.left - 2;
  EXPECT_EQ(scene.series[0].points.front().x, scene.plot.left + 1);
  EXPECT_NEAR(scene.series[0].points.back().x - scene.plot.left - 1, 99.0 / 499 * (inner - 1), 1.0);
  // The legend names both series.
  int named = 0;
  for (const TPlotText& t : scene.texts) named += t.text == "1" || t.text == "2";
  EXPECT_GE(named, 2);
}

TEST(PlotScene, StatusSaysPausedAndWhatWasCut) {
  TPlotStore store;
  TPlotView view;
  TPlotLineParser parser;
  const std::string text = std::string(5000, '1') + "\n2\n";
  parser.Feed(reinterpret_cast<const std::uint8_t*>(text.data()), text.size(),
              [&](const std::vector<TPlotValue>& v) { store.Add(v); });
  view.TogglePause(store);
  const TPlotScene scene = BuildPlotScene(store, view, parser, false, 640, 400, {7, 14, {}});
  bool found = false;
  for (const TPlotText& t : scene.texts) found = found || t.text == "paused, 1 sample, 1 line cut";
  EXPECT_TRUE(found);
}

// The window's text sizes as a view measures them: digits and signs wider than the average
// character, so a layout that counts average characters cuts the y labels at the window's left.
TPlotFontMetrics WideDigits() {
  return {7, 14, [](const std::string& text) { return static_cast<int>(text.size()) * 11; }};
}

TEST(PlotScene, AnyValuesGiveYTicksWithTheirLabelsInsideTheWindow) {
  const std::vector<std::vector<double>> cases = {
      {0, 1e-320},
      {-1e308, 1e308},
      {-1.7976931348623157e308, 1.7976931348623157e308},
      {123456789, -0.000123},
      {std::numeric_limits<double>::infinity(), 0},
  };
  for (const std::vector<double>& values : cases) {
    SCOPED_TRACE(testing::Message() << values[0] << ", " << values[1]);
    TPlotStore store;
    TPlotView view;
    TPlotLineParser parser;
    for (double v : values) store.Add({{"", v}});
    const TPlotScene scene = BuildPlotScene(store, view, parser, false, 640, 400, WideDigits());
    int yLabels = 0;
    for (const TPlotText& t : scene.texts)
      if (t.align == TPlotText::Align::Right && t.x == scene.plot.left - 5) {
        ++yLabels;
        EXPECT_GE(t.x - static_cast<int>(t.text.size()) * 11, 0) << t.text;
      }
    EXPECT_GE(yLabels, 2);
    for (const TPlotPolyline& line : scene.series)
      for (const TPlotPixel& p : line.points) {
        EXPECT_GT(p.y, scene.plot.top);
        EXPECT_LT(p.y, scene.plot.bottom - 1);
      }
  }
}

// The x axis's labels are centred under their ticks, but none reaches past the window's edges: the
// last tick lies at the box's right edge, a few pixels from the window's.
TEST(PlotScene, XTickLabelsStayInsideTheWindow) {
  for (int samples : {500, 1000, 123457})
    for (int width : {320, 640, 961}) {
      SCOPED_TRACE(testing::Message() << samples << " samples, " << width << " pixels");
      TPlotStore store(200000);
      TPlotView view;
      TPlotLineParser parser;
      for (int i = 0; i < samples; ++i) store.Add({{"", static_cast<double>(i % 7)}});
      view.SetSpan(static_cast<std::uint64_t>(samples));
      const TPlotScene scene = BuildPlotScene(store, view, parser, false, width, 400, WideDigits());
      int xLabels = 0;
      for (const TPlotText& t : scene.texts)
        if (t.align == TPlotText::Align::Centre && t.y == scene.plot.bottom + 3) {
          ++xLabels;
          const int half = static_cast<int>(t.text.size()) * 11 / 2;
          EXPECT_GE(t.x - half, 0) << t.text;
          EXPECT_LE(t.x + half, width) << t.text;
        }
      EXPECT_GE(xLabels, 2);
    }
}

TEST(PlotScene, StatusNeverOverlapsTheAxisName) {
  TPlotStore store;
  TPlotView view;
  TPlotLineParser parser;
  for (int i = 0; i < 20; ++i) store.Add({{"", 1.0 * i}});
  const std::string text = std::string(5000, '1') + "\n";
  parser.Feed(reinterpret_cast<const std::uint8_t*>(text.data()), text.size(), [](const std::vector<TPlotValue>&) {});
  view.TogglePause(store);
  for (int width : {200, 320, 640, 1200}) {
    SCOPED_TRACE(width);
    const TPlotScene scene = BuildPlotScene(store, view, parser, false, width, 400, WideDigits());
    const TPlotText *name = nullptr, *status = nullptr;
    for (const TPlotText& t : scene.texts) {
      if (t.text == "sample") name = &t;
      if (t.text.rfind("paused, ", 0) == 0) status = &t;
    }
    ASSERT_TRUE(name && status);
    const int nameRight = name->x + static_cast<int>(name->text.size()) * 11 / 2;
    const int statusLeft = status->x - static_cast<int>(status->text.size()) * 11;
    EXPECT_TRUE(name->y + 14 <= status->y || nameRight < statusLeft) << name->y << " " << status->y;
    EXPECT_LE(status->y + 14, 400);
    EXPECT_GE(name->y, scene.plot.bottom + 3 + 14);  // below the x tick labels
  }
}

TEST(PlotPng, WellFormedHeaderAndSize) {
  // Pixels and filter bytes make 225250 bytes, more than a stored deflate block's 65535, so the
  // encoder has to split them into at least four blocks.
  std::vector<std::uint8_t> rgb(3 * 300 * 250, 0x80);
  const std::string png = EncodePng(300, 250, rgb);
  // The 8-byte signature and the 25-byte IHDR chunk make 33 bytes; the check also keeps the substr
  // calls below within the string.
  ASSERT_GT(png.size(), 33u);
  EXPECT_EQ(png.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
  EXPECT_EQ(png.substr(12, 4), "IHDR");
  // IEND has no data, so the file's last eight bytes are its type and its CRC.
  EXPECT_EQ(png.substr(png.size() - 8, 4), "IEND");
  // Stored deflate: the size is the pixels, the filter bytes and a few bytes per 64 KiB block.
  EXPECT_LT(png.size(), rgb.size() + 250 + 100);
}

}  // namespace

// A click on a legend entry hides its series (out of the drawing and of the y range, its entry
// greyed) and a second click shows it again; a click beside the entries hits nothing.
TEST(PlotScene, ALegendClickHidesAndShowsItsSeries) {
  TPlotStore store;
  TPlotView view;
  TPlotLineParser parser;
  for (int i = 0; i < 50; ++i) store.Add({{"low", 1}, {"high", 1000}});
  TPlotScene scene = BuildPlotScene(store, view, parser, false, 640, 400, {7, 14, {}});
  ASSERT_EQ(scene.legend.size(), 2u);
  const TPlotRect high = scene.legend[1].box;
  const int hit = PlotLegendHit(scene, (high.left + high.right) / 2, (high.top + high.bottom) / 2);
  ASSERT_EQ(hit, 1);
  EXPECT_EQ(PlotLegendHit(scene, high.right + 2, high.top + 1), -1);  // the gap after the last entry
  EXPECT_EQ(PlotLegendHit(scene, 320, 300), -1);                      // inside the plot
  std::string widestTick;
  for (const TPlotText& t : scene.texts)
    if (t.align == TPlotText::Align::Right && t.x == scene.plot.left - 5) widestTick = t.text;
  EXPECT_EQ(widestTick, "1000");

  view.ToggleHidden(static_cast<std::size_t>(hit));
  scene = BuildPlotScene(store, view, parser, false, 640, 400, {7, 14, {}});
  ASSERT_EQ(scene.series.size(), 1u);
  EXPECT_EQ(scene.series[0].colour, PlotColour(0));
  EXPECT_TRUE(scene.legend[1].hidden);
  EXPECT_FALSE(scene.swatches[1].colour == PlotColour(1));  // greyed
  // The y axis is the shown series' alone: 1000 is no longer a tick.
  for (const TPlotText& t : scene.texts) EXPECT_NE(t.text, "1000");
  // The legend keeps its place, so the same spot shows it again.
  EXPECT_EQ(PlotLegendHit(scene, (high.left + high.right) / 2, (high.top + high.bottom) / 2), 1);
  view.ToggleHidden(1);
  EXPECT_EQ(BuildPlotScene(store, view, parser, false, 640, 400, {7, 14, {}}).series.size(), 2u);
}

// Clear forgets every sample, series and half-received line, and the time starts again.
TEST(PlotFeed, ClearForgetsEverythingFedSoFar) {
  TPlotFeed feed(true);
  const std::string first = "1 2\n3";
  feed.Feed(reinterpret_cast<const std::uint8_t*>(first.data()), first.size(), 5000);
  ASSERT_EQ(feed.Store().Samples(), 1u);
  feed.Clear();
  EXPECT_EQ(feed.Store().Samples(), 0u);
  EXPECT_TRUE(feed.Store().Series().empty());
  EXPECT_TRUE(feed.ByTime());
  const std::string next = " 4\n7\n";  // the " 4" of the line cut by Clear is not joined to "3"
  feed.Feed(reinterpret_cast<const std::uint8_t*>(next.data()), next.size(), 9000);
  ASSERT_EQ(feed.Store().Samples(), 2u);
  ASSERT_EQ(feed.Store().Series().size(), 1u);
  EXPECT_EQ(feed.Store().Series()[0].At(0).value, 4);
  EXPECT_EQ(feed.Store().Series()[0].At(0).time, 0);  // the clock starts again

  TPlotView view;
  view.SetSpan(1000);
  view.ToggleHidden(0);
  view.TogglePause(feed.Store());
  view.Restart();
  EXPECT_FALSE(view.Hidden(0));
  EXPECT_FALSE(view.Paused());
  EXPECT_EQ(view.Span(), 1000u);
}

// The plot window beside the monitor window, inside the work area.
TEST(PlotPlacement, BesideTheWindowInsideTheScreen) {
  struct Case {
    const char* name;
    TPlotRect form, screen;
    TPlotRect expected;
  };
  const TPlotRect screen{0, 0, 1920, 1040};
  const Case cases[] = {
      {"room on the right", {496, 293, 682, 884}, screen, {690, 293, 1330, 713}},
      {"narrower to fit on the right", {496, 293, 682, 884}, {0, 0, 1280, 1024}, {690, 293, 1280, 713}},
      {"the left when the right is short", {1500, 100, 1686, 691}, screen, {852, 100, 1492, 520}},
      {"moved up into the screen", {496, 800, 682, 1391}, screen, {690, 620, 1330, 1040}},
      // Neither side has room: over the window's upper part, not its bottom row.
      {"over the window, clear of its buttons", {150, 300, 650, 1000}, {0, 0, 800, 1040}, {160, 300, 800, 720}},
      {"over the window, moved up above its buttons", {150, 500, 650, 800}, {0, 0, 800, 1040}, {160, 340, 800, 760}},
      {"a screen smaller than the plot", {0, 0, 186, 591}, {0, 0, 500, 300}, {0, 0, 500, 300}},
  };
  for (const Case& c : cases) {
    const TPlotRect got = PlacePlotWindow(c.form, c.screen, 640, 420, 320, 8, 40);
    EXPECT_EQ(got.left, c.expected.left) << c.name;
    EXPECT_EQ(got.top, c.expected.top) << c.name;
    EXPECT_EQ(got.right, c.expected.right) << c.name;
    EXPECT_EQ(got.bottom, c.expected.bottom) << c.name;
  }
}
