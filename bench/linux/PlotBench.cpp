// The window Plot's costs, on Qt's offscreen platform (or the display QT_QPA_PLATFORM names).
//
// 1. rate [SECONDS]: 10 series at 1,000 lines a second written into a pseudo-terminal for SECONDS
//    (default 60) while the monitor window reads it through the real platform layer, once without
//    the plot and once with the window Plot shown. Reports the lines written, the samples each
//    series of the plot got (no sample lost when every series has one per line written), the
//    plot's redraws, and the CPU time of the monitor (the process less the writer thread) in both
//    runs, with their ratio.
// 2. redraw: 10 series holding 100,000 values each, all of them in view (span 100,000); the median
//    time of one redraw of the plot (the scene built and painted into an 800 x 500 image) over 50
//    runs, and of building the scene alone.
//
// Run: build-bench/bench/plot_bench [rate [SECONDS]] [redraw]
// Run it on a quiet machine: the CPU times are the process's own, but a busy machine stretches them.
#include "Pty.h"
#include "Unit1.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFontMetrics>
#include <QTest>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/resource.h>
#include <thread>
#include <time.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

double ProcessCpuSeconds() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

double ThreadCpuSeconds() {
  timespec t{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

// Line `n`: ten values, "n,sin,cos,...".
std::string Line(std::uint64_t n) {
  char buffer[256];
  const double t = static_cast<double>(n) / 100.0;
  std::snprintf(buffer, sizeof buffer, "%llu,%.3f,%.3f,%.2f,%.2f,%d,%.4f,%.1f,%d,%.3f\r\n",
                static_cast<unsigned long long>(n % 1000), std::sin(t), std::cos(t), 20 + 5 * std::sin(t / 7),
                1013 + std::cos(t / 3), static_cast<int>(n % 17), std::sin(t) * std::cos(t / 2), 50 * std::sin(t / 11),
                static_cast<int>((n * 7) % 100), std::fmod(t, 3.0));
  return buffer;
}

struct RateResult {
  std::uint64_t lines = 0;
  std::vector<std::uint64_t> samples;  // per series
  double cpu = 0;
  int redraws = 0;
};

RateResult RunRate(bool plot, double seconds) {
  RateResult result;
  Pty pty;
  if (!pty.ok()) {
    std::printf("no pseudo-terminal\n");
    return result;
  }
  ::setenv("SERIAL_COM3", pty.slavePath().c_str(), 1);
  TForm1 form;
  form.show();
  if (!form.CommPortDriver1->Connected()) {
    std::printf("could not open %s\n", pty.slavePath().c_str());
    return result;
  }
  if (plot) form.ShowPlot();
  QTest::qWait(300);

  std::atomic<bool> stop{false};
  std::atomic<std::uint64_t> lines{0};
  double writerCpu = 0;
  const double cpu0 = ProcessCpuSeconds();
  std::thread writer([&] {
    const auto start = Clock::now();
    const auto total = static_cast<std::uint64_t>(seconds * 1000);
    std::string batch;
    std::uint64_t n = 0;
    while (n < total) {
      const auto due = std::min<std::uint64_t>(
          total, static_cast<std::uint64_t>(std::chrono::duration<double>(Clock::now() - start).count() * 1000));
      batch.clear();
      for (; n < due; ++n) batch += Line(n);
      if (!batch.empty()) pty.WriteMaster(batch.data(), batch.size(), std::chrono::milliseconds(5000));
      lines = n;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    writerCpu = ThreadCpuSeconds();
    stop = true;
  });
  while (!stop) QTest::qWait(50);
  writer.join();
  // What is still on its way: until the plot has every line, or a second without more.
  std::uint64_t last = 0;
  for (int quiet = 0; quiet < 20;) {
    QTest::qWait(50);
    const std::uint64_t now = plot ? form.Plot()->Store().Samples() : static_cast<std::uint64_t>(form.Memo1->Length());
    if (plot && now == lines) break;
    quiet = now == last ? quiet + 1 : 0;
    last = now;
  }
  result.cpu = ProcessCpuSeconds() - cpu0 - writerCpu;
  result.lines = lines;
  if (plot) {
    for (const TPlotSeries& s : form.Plot()->Store().Series()) result.samples.push_back(s.Total());
    result.redraws = form.Plot()->Redraws();
  }
  ::unsetenv("SERIAL_COM3");
  return result;
}

void BenchRate(double seconds) {
  std::printf("== 10 series at 1,000 lines/s for %.0f s through a pseudo-terminal\n", seconds);
  const RateResult without = RunRate(false, seconds);
  std::printf("without the plot: %llu lines, monitor CPU %.2f s (%.1f %% of one core)\n",
              static_cast<unsigned long long>(without.lines), without.cpu, 100 * without.cpu / seconds);
  const RateResult with = RunRate(true, seconds);
  bool lost = with.samples.size() != 10;
  for (std::uint64_t s : with.samples) lost = lost || s != with.lines;
  std::printf("with the plot:    %llu lines, monitor CPU %.2f s (%.1f %% of one core), %d redraws (%.1f/s)\n",
              static_cast<unsigned long long>(with.lines), with.cpu, 100 * with.cpu / seconds, with.redraws,
              with.redraws / seconds);
  std::printf("series' samples:");
  for (std::uint64_t s : with.samples) std::printf(" %llu", static_cast<unsigned long long>(s));
  std::printf("\n%s; CPU with / without the plot: %.2f\n", lost ? "SAMPLES LOST" : "no sample lost",
              without.cpu > 0 ? with.cpu / without.cpu : 0.0);
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

void BenchRedraw() {
  std::printf("== One redraw of 10 series x 100,000 values, all in view, 800 x 500\n");
  TPlotWindow plot(false);
  plot.resize(800, 540);
  plot.show();
  std::string text;
  for (std::uint64_t n = 0; n < 100000; ++n) text += Line(n);
  plot.Feed(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
  plot.View().SetSpan(100000);
  QApplication::processEvents();
  std::printf("kept: %zu series of %zu values\n", plot.Store().Series().size(), plot.Store().Series()[0].Size());
  std::vector<double> redraw, scene, redrawCpu;
  std::size_t points = 0;
  for (int i = 0; i < 50; ++i) {
    const double c0 = ThreadCpuSeconds();
    auto t0 = Clock::now();
    const QImage image = plot.Render();
    redraw.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
    redrawCpu.push_back((ThreadCpuSeconds() - c0) * 1000);
    t0 = Clock::now();
    const TPlotScene s = plot.Scene();
    scene.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
    points = 0;
    for (const TPlotPolyline& line : s.series) points += line.points.size();
  }
  std::printf(
      "redraw (scene and painting): median %.2f ms (CPU %.2f ms), max %.2f ms; scene alone: median %.2f ms; "
      "%zu points drawn for 1,000,000 kept\n",
      Median(redraw), Median(redrawCpu), *std::max_element(redraw.begin(), redraw.end()), Median(scene), points);
}

}  // namespace

int main(int argc, char** argv) {
  if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  int qtArgc = 1;
  QApplication app(qtArgc, argv);
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.empty()) args = {"redraw", "rate"};
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "rate") {
      double seconds = 60;
      if (i + 1 < args.size() && std::atof(args[i + 1].c_str()) > 0) seconds = std::atof(args[++i].c_str());
      BenchRate(seconds);
    } else if (args[i] == "redraw") {
      BenchRedraw();
    } else {
      std::printf("unknown: %s (rate [SECONDS], redraw)\n", args[i].c_str());
      return 2;
    }
  }
  return 0;
}
