// What the line outputs (the headless echo on standard output, the --log file) add to the monitor's
// CPU per MB received.
//
// A shown TForm1 on the scripted fake platform (no device) takes D deliveries of 2048 bytes
// (cycling 0..255, about 7.3 KB of text a delivery) through its receive handler, with a pass of the
// event loop (layout, repaint) after every 8 deliveries, as ticks at full rate bring them. Four
// configurations, interleaved round by round: no output; echo to /dev/null; log to a file in a
// temporary folder; both. The clock runs from the first delivery until every output has written
// everything queued (the writer threads' CPU is counted: process CPU time), and the GUI thread's
// own CPU time is shown beside it. Medians over the rounds (and the least process CPU, which a busy
// machine disturbs less), and the overhead over "none". Then the
// outputs alone (formatting, queueing and writing ten times as many deliveries, no window), which
// shows their own cost without the window's noise.
//
// Run: build/bench/bench/line_output_bench [rounds] [deliveries]   (defaults 7 and 1000)
#include "FakeWinApi.h"
#include "LineOutput.h"
#include "Unit1.h"

#include <QApplication>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace win32;

namespace {

double CpuMs(clockid_t clock) {
  timespec t{};
  clock_gettime(clock, &t);
  return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

double Min(const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); }

enum Config { kNone, kEcho, kLog, kBoth, kConfigs };
const char* const kNames[] = {"none", "echo /dev/null", "log file", "echo and log"};

struct Result {
  double processMs;
  double guiMs;
};

Result Run(Config config, int deliveries, const QString& logPath) {
  TForm1 form;
  form.show();
  QApplication::processEvents();
  std::vector<TLineOutput*> outputs;
  if (config == kEcho || config == kBoth) {
    auto echo = std::make_unique<TLineOutput>(::open("/dev/null", O_WRONLY | O_CLOEXEC), true, TLineOutput::Options{});
    outputs.push_back(echo.get());
    form.AddLineOutput(std::move(echo));
  }
  if (config == kLog || config == kBoth) {
    std::string error;
    auto log = TLineOutput::OpenLog(logPath.toStdString(), error);
    if (!log) {
      std::fprintf(stderr, "%s\n", error.c_str());
      std::exit(1);
    }
    outputs.push_back(log.get());
    form.AddLineOutput(std::move(log));
  }
  std::vector<std::uint8_t> bytes(2048);
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i);

  const double process0 = CpuMs(CLOCK_PROCESS_CPUTIME_ID);
  const double gui0 = CpuMs(CLOCK_THREAD_CPUTIME_ID);
  for (int i = 1; i <= deliveries; ++i) {
    form.CommPortDriver1ReceiveData(form.CommPortDriver1, bytes.data(), 2048);
    if (i % 8 == 0) QApplication::processEvents();
  }
  QApplication::processEvents();
  const double gui = CpuMs(CLOCK_THREAD_CPUTIME_ID) - gui0;
  for (TLineOutput* output : outputs)
    while (output->QueuedBytes() > 0) std::this_thread::sleep_for(std::chrono::microseconds(200));
  const double process = CpuMs(CLOCK_PROCESS_CPUTIME_ID) - process0;
  return {process, gui};
}

// The outputs alone, without the window: formatting the lines and queueing them, and the writer's
// work, per MB received. Answers process CPU ms.
double RunAlone(Config config, int deliveries, const QString& logPath) {
  std::vector<std::unique_ptr<TLineOutput>> outputs;
  if (config == kEcho || config == kBoth)
    outputs.push_back(
        std::make_unique<TLineOutput>(::open("/dev/null", O_WRONLY | O_CLOEXEC), true, TLineOutput::Options{}));
  if (config == kLog || config == kBoth) {
    std::string error;
    outputs.push_back(TLineOutput::OpenLog(logPath.toStdString(), error));
  }
  std::vector<std::uint8_t> bytes(2048);
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i);
  TDisplayLines display;
  const double process0 = CpuMs(CLOCK_PROCESS_CPUTIME_ID);
  for (int i = 0; i < deliveries; ++i) {
    display.Format(bytes.data(), 2048);
    for (const auto& output : outputs) output->Append({display.CountLine(), display.ValueLine()});
  }
  for (const auto& output : outputs)
    while (output->QueuedBytes() > 0) std::this_thread::sleep_for(std::chrono::microseconds(200));
  return CpuMs(CLOCK_PROCESS_CPUTIME_ID) - process0;
}

}  // namespace

int main(int argc, char* argv[]) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  const int rounds = argc > 1 ? std::atoi(argv[1]) : 7;
  const int deliveries = argc > 2 ? std::atoi(argv[2]) : 1000;
  FakeWinApi fake;
  ScopedWinApi use(fake);
  QTemporaryDir dir;
  const QString logPath = dir.filePath(QStringLiteral("bench.log"));

  std::vector<double> process[kConfigs];
  std::vector<double> gui[kConfigs];
  for (int r = 0; r < rounds; ++r) {
    for (int c = 0; c < kConfigs; ++c) {
      const Result result = Run(static_cast<Config>(c), deliveries, logPath);
      process[c].push_back(result.processMs);
      gui[c].push_back(result.guiMs);
      ::unlink(logPath.toLocal8Bit().constData());
    }
  }
  const double mb = deliveries * 2048.0 / 1e6;
  std::printf("== Line outputs: %d deliveries of 2048 bytes (%.2f MB received), medians of %d rounds\n", deliveries, mb,
              rounds);
  std::printf("%-14s %16s %10s %16s %10s %16s %10s\n", "outputs", "CPU ms/MB", "overhead", "GUI thread ms/MB",
              "overhead", "min CPU ms/MB", "overhead");
  const double baseProcess = Median(process[kNone]) / mb;
  const double baseGui = Median(gui[kNone]) / mb;
  const double baseMin = Min(process[kNone]) / mb;
  for (int c = 0; c < kConfigs; ++c) {
    const double p = Median(process[c]) / mb;
    const double g = Median(gui[c]) / mb;
    const double m = Min(process[c]) / mb;
    std::printf("%-14s %16.1f %9.1f%% %16.1f %9.1f%% %16.1f %9.1f%%\n", kNames[c], p, (p / baseProcess - 1) * 100, g,
                (g / baseGui - 1) * 100, m, (m / baseMin - 1) * 100);
  }

  // The outputs alone, over more deliveries: their own cost, beside the window's above.
  std::vector<double> alone[kConfigs];
  for (int r = 0; r < rounds; ++r) {
    for (int c = 0; c < kConfigs; ++c) {
      alone[c].push_back(RunAlone(static_cast<Config>(c), deliveries * 10, logPath));
      ::unlink(logPath.toLocal8Bit().constData());
    }
  }
  std::printf("== The outputs alone (format, queue, write; no window): CPU ms per MB received\n");
  for (int c = 0; c < kConfigs; ++c) {
    const double p = Median(alone[c]) / (mb * 10);
    std::printf("%-14s %16.2f  = %5.2f%% of the window without outputs\n", kNames[c], p, p / baseProcess * 100);
  }
  return 0;
}
