// The plot of the numbers a device prints: plain C++, no Qt and no Win32, for every view of it.
//
// Received bytes are cut into lines at LF (a CR before the LF is dropped); each line with at least
// one number is a sample. Its values are separated by spaces, tabs or commas, each one a number
// ("-1.5e3", "42") or "label:number". Unlabelled values are the series "1", "2", "3" in the order
// they stand among the line's unlabelled values; labelled ones are the series of their label, in
// the order the labels are first seen. The store keeps the last 100,000 values of each of up to
// 16 series; the view shows the last N samples (500 unless zoomed), each series drawn with one
// pixel column per sample at most, every column keeping its minimum and maximum, so a redraw costs
// what shows and never what is kept.
#pragma once

#include "DisplayLines.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <iosfwd>
#include <string>
#include <string_view>
#include <vector>

// One value of a line: its label (empty when it has none) and its number.
struct TPlotValue {
  std::string label;
  double value = 0;
};

// Cuts received bytes into lines and lines into values.
class TPlotLineParser {
 public:
  // The longest line kept, in bytes: what comes after it up to the next LF is dropped.
  static constexpr std::size_t kMaxLine = 4096;

  using TSampleHandler = std::function<void(const std::vector<TPlotValue>&)>;

  // Feeds received bytes: every line completed by them that holds a number goes to `onSample`.
  // A line not yet ended waits for the bytes that end it.
  void Feed(const std::uint8_t* data, std::size_t size, const TSampleHandler& onSample);
  // Feeds one whole line, cut already (without its line end), as if it had come with an LF; a line
  // not yet ended from Feed is dropped first.
  void FeedLine(std::string_view line, const TSampleHandler& onSample);

  // The values of one line (without its LF); false when it holds no number. Tokens that are neither
  // a number nor "label:number" are passed over.
  static bool ParseLine(std::string_view line, std::vector<TPlotValue>& values);

  // Lines longer than kMaxLine (cut to it), and lines without a number (skipped), so far.
  std::uint64_t CutLines() const { return cutLines_; }
  std::uint64_t SkippedLines() const { return skippedLines_; }

 private:
  void EndLine(const TSampleHandler& onSample);

  std::string line_;
  bool cutting_ = false;  // the line went past kMaxLine: drop bytes until its LF
  std::vector<TPlotValue> values_;
  std::uint64_t cutLines_ = 0;
  std::uint64_t skippedLines_ = 0;
};

// One kept value of a series: the sample it came with (counting from 1), when the sample came (in
// seconds from the first one) and the value.
struct TPlotPoint {
  std::uint64_t sample = 0;
  double time = 0;
  double value = 0;
};

// One series: its name and its last `capacity` values, oldest first.
class TPlotSeries {
 public:
  TPlotSeries(std::string name, std::size_t capacity);

  const std::string& Name() const { return name_; }
  std::size_t Size() const { return points_.size(); }
  const TPlotPoint& At(std::size_t i) const { return points_[(start_ + i) % points_.size()]; }
  // Every value the series ever had, dropped ones too.
  std::uint64_t Total() const { return total_; }
  // The index of the first kept value whose sample is at least `sample` (Size() when none is).
  std::size_t LowerBound(std::uint64_t sample) const;

  // Calls f(point) for the kept values from index `begin` up to `end` (excluded), in order.
  template <class F>
  void Visit(std::size_t begin, std::size_t end, F&& f) const {
    const std::size_t capacity = points_.size();  // all of the ring, or the values so far
    std::size_t i = start_ + begin;
    if (i >= capacity) i -= capacity;
    for (std::size_t n = end > begin ? end - begin : 0; n > 0;) {
      const std::size_t run = std::min(n, capacity - i);
      for (const TPlotPoint *p = points_.data() + i, *e = p + run; p != e; ++p) f(*p);
      n -= run;
      i = 0;
    }
  }

  void Add(const TPlotPoint& point);

 private:
  std::string name_;
  std::size_t capacity_;
  std::vector<TPlotPoint> points_;  // a ring once full: the oldest at start_
  std::size_t start_ = 0;
  std::uint64_t total_ = 0;
};

// The series and the count of samples.
class TPlotStore {
 public:
  static constexpr std::size_t kMaxSeries = 16;
  static constexpr std::size_t kKept = 100000;

  explicit TPlotStore(std::size_t kept = kKept) : kept_(kept) {}

  // One sample (a line's values) that came at `time` seconds. Values of a series beyond the
  // sixteenth are dropped and counted.
  void Add(const std::vector<TPlotValue>& values, double time = 0);
  // Every series and sample gone, as if nothing had come yet.
  void Clear() { *this = TPlotStore(kept_); }

  const std::vector<TPlotSeries>& Series() const { return series_; }
  std::uint64_t Samples() const { return samples_; }
  std::uint64_t DroppedValues() const { return droppedValues_; }

  // The samples kept, as CSV: a header "sample,time,<series...>" (time only when `withTime`), then
  // one row a sample, a series' field empty where it had no value in that sample.
  void WriteCsv(std::ostream& out, bool withTime) const;

 private:
  TPlotSeries* Find(const std::string& name);

  std::size_t kept_;
  std::vector<TPlotSeries> series_;
  std::uint64_t samples_ = 0;
  std::uint64_t droppedValues_ = 0;
};

// What a window is fed: the received bytes cut into samples, kept in the store, each at the seconds
// since the first delivery when the plot is over the time (at 0 when it is over the sample count).
class TPlotFeed {
 public:
  explicit TPlotFeed(bool byTime) : byTime_(byTime) {}

  // `steadyMs` is the delivery's time on a steady clock (read only when ByTime()). Answers whether
  // samples came, so the window knows to redraw.
  bool Feed(const std::uint8_t* data, std::size_t size, std::int64_t steadyMs);
  // The lines view's lines instead: each closed line is a sample at the time of its first byte.
  bool FeedLines(const TDeviceLines& lines);
  // Everything fed so far forgotten, a line not yet ended too; the time starts again at the next
  // delivery.
  void Clear() { *this = TPlotFeed(byTime_); }

  bool ByTime() const { return byTime_; }
  const TPlotStore& Store() const { return store_; }
  const TPlotLineParser& Parser() const { return parser_; }

 private:
  TPlotLineParser parser_;
  void SetTime(std::int64_t steadyMs);

  TPlotStore store_;
  bool byTime_;
  bool started_ = false;
  std::int64_t startMs_ = 0;
  double now_ = 0;
};

// What the window shows: the last Span() samples, up to the newest one or, paused, up to the one
// that was newest when it paused.
class TPlotView {
 public:
  static constexpr std::uint64_t kDefaultSpan = 500;
  static constexpr std::uint64_t kMinSpan = 10;

  std::uint64_t Span() const { return span_; }
  void SetSpan(std::uint64_t span);
  // Fewer samples (zoom in) or more (zoom out), in steps of 1, 2, 5 times a power of ten, from
  // kMinSpan to TPlotStore::kKept.
  void ZoomIn();
  void ZoomOut();

  bool Paused() const { return paused_; }
  void SetPaused(bool paused, const TPlotStore& store);
  void TogglePause(const TPlotStore& store) { SetPaused(!paused_, store); }

  // The samples shown: [first, last], last 0 while there is none.
  std::uint64_t LastSample(const TPlotStore& store) const { return paused_ ? pausedAt_ : store.Samples(); }
  std::uint64_t FirstSample(const TPlotStore& store) const;

  // A series hidden by a click on its legend entry: not drawn and not in the y range, its entry
  // greyed. Series count from 0 in the store's order.
  bool Hidden(std::size_t series) const { return series < hidden_.size() && hidden_[series]; }
  void ToggleHidden(std::size_t series);
  // The view as it starts: every series shown, not paused, the span kept (the plot was cleared).
  void Restart();
  // The plot cleared: `feed` forgets what it was fed, the view starts again.
  void Clear(TPlotFeed& feed) {
    feed.Clear();
    Restart();
  }

 private:
  std::uint64_t span_ = kDefaultSpan;
  bool paused_ = false;
  std::uint64_t pausedAt_ = 0;
  std::vector<bool> hidden_;
};
