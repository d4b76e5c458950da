// The plot's line parser, fed any received bytes (with long runs, so that lines pass the length
// bound), in any chunks. Checked: the samples and the counts of cut and skipped lines do not depend
// on how the bytes were chunked; a line within the bound gives exactly the values of ParseLine on it
// (its CR before the LF dropped), and a cut line a leading part of them; every value is a finite
// number with a label that is empty or holds no separator. The samples then go into a store that
// keeps a few values a series, which must keep at most 16 series of at most that many values each.
// Last, the scene of those series, and of a store and axes fed doubles of any bits (subnormal,
// infinite, NaN), in a window of any size: it must end (libFuzzer's time-out catches a tick loop
// that does not), with every series point inside the plot and a bounded number of ticks.
#include "PlotScene.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

namespace {

[[noreturn]] void Fail(const char* what) {
  std::fprintf(stderr, "plot lines fuzzer: %s\n", what);
  std::abort();
}

#define CHECK(condition)                \
  do {                                  \
    if (!(condition)) Fail(#condition); \
  } while (0)

bool SameValues(const std::vector<TPlotValue>& a, const std::vector<TPlotValue>& b, std::size_t count) {
  if (a.size() < count || b.size() < count) return false;
  for (std::size_t i = 0; i < count; ++i)
    if (a[i].label != b[i].label || a[i].value != b[i].value) return false;
  return true;
}

double AnyDouble(FuzzedDataProvider& in) {
  const auto bits = in.ConsumeIntegral<std::uint64_t>();
  double v;
  std::memcpy(&v, &bits, sizeof v);
  return v;
}

void CheckAxis(const TPlotAxis& axis, int maxTicks) {
  CHECK(std::isfinite(axis.lo) && std::isfinite(axis.hi) && axis.lo < axis.hi && axis.step > 0);
  CHECK(axis.ticks.size() <= static_cast<std::size_t>(std::max(std::clamp(maxTicks, 2, 100), 5)));
  for (std::size_t i = 0; i < axis.ticks.size(); ++i)
    CHECK(std::isfinite(axis.ticks[i]) && (i == 0 || axis.ticks[i - 1] < axis.ticks[i]));
}

void CheckScene(const TPlotStore& store, const TPlotView& view, const TPlotLineParser& parser, bool byTime, int width,
                int height) {
  const TPlotScene scene = BuildPlotScene(store, view, parser, byTime, width, height, {7, 14, {}});
  const TPlotRect& p = scene.plot;
  CHECK(p.left < p.right && p.top < p.bottom);
  for (const TPlotPolyline& line : scene.series)
    for (const TPlotPixel& point : line.points)
      CHECK(point.x > p.left && point.x < p.right - 1 && point.y > p.top && point.y < p.bottom - 1);
  CHECK(scene.texts.size() <= 2 * 100 + TPlotStore::kMaxSeries + 2);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider in(data, size);
  // The scene's window and view, and doubles of any bits, from the input's end.
  const int width = in.ConsumeIntegralInRange<int>(1, 5000);
  const int height = in.ConsumeIntegralInRange<int>(1, 5000);
  const bool byTime = in.ConsumeBool();
  const auto span = in.ConsumeIntegral<std::uint64_t>();
  const int maxTicks = in.ConsumeIntegralInRange<int>(-10, 1000);
  const double anyA = AnyDouble(in), anyB = AnyDouble(in);
  // The received bytes: pieces of the input, and runs of one byte that make long lines.
  std::string stream;
  std::vector<std::size_t> chunks;
  while (in.remaining_bytes() > 0) {
    if (in.ConsumeIntegralInRange<int>(0, 7) == 0) {
      const auto count = in.ConsumeIntegralInRange<std::size_t>(1, 2 * TPlotLineParser::kMaxLine + 10);
      stream.append(count, static_cast<char>(in.ConsumeIntegral<std::uint8_t>()));
    } else {
      stream += in.ConsumeRandomLengthString(64);
    }
    chunks.push_back(stream.size());
  }
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(stream.data());

  // All at once, and in the pieces the input was made of.
  std::vector<std::vector<TPlotValue>> whole, pieces;
  TPlotLineParser once, chunked;
  once.Feed(bytes, stream.size(), [&](const std::vector<TPlotValue>& v) { whole.push_back(v); });
  std::size_t at = 0;
  for (std::size_t end : chunks) {
    chunked.Feed(bytes + at, end - at, [&](const std::vector<TPlotValue>& v) { pieces.push_back(v); });
    at = end;
  }
  CHECK(whole.size() == pieces.size());
  for (std::size_t i = 0; i < whole.size(); ++i)
    CHECK(whole[i].size() == pieces[i].size() && SameValues(whole[i], pieces[i], whole[i].size()));
  CHECK(once.CutLines() == chunked.CutLines() && once.SkippedLines() == chunked.SkippedLines());

  // Line by line, by the rule: a line past the bound is cut there, and a value that the cut went
  // through is dropped; what it keeps are the first values of the whole line.
  const auto separator = [](char c) { return c == ' ' || c == '\t' || c == ',' || c == '\r'; };
  std::size_t sample = 0, lines = 0, cut = 0;
  std::size_t start = 0;
  for (std::size_t lf = stream.find('\n'); lf != std::string::npos; lf = stream.find('\n', start)) {
    const std::string raw = stream.substr(start, lf - start);
    start = lf + 1;
    ++lines;
    std::string line = raw;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    std::vector<TPlotValue> expected;
    if (line.size() > TPlotLineParser::kMaxLine) {
      ++cut;
      std::vector<TPlotValue> all;
      TPlotLineParser::ParseLine(line, all);
      line = raw.substr(0, TPlotLineParser::kMaxLine);
      if (!separator(raw[TPlotLineParser::kMaxLine]))
        while (!line.empty() && !separator(line.back())) line.pop_back();
      TPlotLineParser::ParseLine(line, expected);
      CHECK(SameValues(all, expected, expected.size()));
    } else {
      TPlotLineParser::ParseLine(line, expected);
    }
    if (expected.empty()) continue;
    CHECK(sample < whole.size() && whole[sample].size() == expected.size() &&
          SameValues(whole[sample], expected, expected.size()));
    ++sample;
  }
  CHECK(sample == whole.size());
  CHECK(once.CutLines() == cut && once.SkippedLines() + whole.size() == lines);
  for (const auto& values : whole) {
    CHECK(!values.empty());
    for (const TPlotValue& v : values) {
      CHECK(std::isfinite(v.value));
      CHECK(v.label.find_first_of(" \t,\r\n") == std::string::npos);
    }
  }

  // Into a store that keeps few values.
  const std::size_t kept = 1 + stream.size() % 7;
  TPlotStore store(kept);
  for (std::size_t i = 0; i < whole.size(); ++i) store.Add(whole[i], static_cast<double>(i) / 10);
  CHECK(store.Samples() == whole.size());
  CHECK(store.Series().size() <= TPlotStore::kMaxSeries);
  for (const TPlotSeries& series : store.Series()) CHECK(series.Size() <= kept && series.Size() <= series.Total());
  std::ostringstream csv;
  store.WriteCsv(csv, true);
  CHECK(csv.str().rfind("sample,time", 0) == 0);

  TPlotView view;
  view.SetSpan(span);
  CheckScene(store, view, once, byTime, width, height);
  CheckAxis(PlotAxis(anyA, anyB, maxTicks), maxTicks);
  CheckAxis(PlotXAxis(anyA, anyB, maxTicks), maxTicks);
  TPlotStore odd(kept);
  odd.Add({{"", anyA}, {"", anyB}}, anyA);
  odd.Add({{"", anyB}, {"", 0}}, anyB);
  CheckScene(odd, view, once, byTime, width, height);
  return 0;
}
