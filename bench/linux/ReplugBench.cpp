// Re-plug latency of the monitor window with --reconnect (TReconnector, as the program attaches it,
// one-second retries): how long after a device's name appears its data shows in the memo.
//
// A device name in a temporary folder is a symbolic link to a pseudo-terminal. Each round hangs the
// current terminal up (its master closed), waits until the window waits for the device, then points
// the name at a fresh terminal in one step (a new link renamed over the name, as udev replaces a
// name) and runs the window's event loop. As soon as the port is open again the far end sends one
// byte (a device that talks at once); the round ends when its delivery is in the memo. Prints the
// time from the rename to the open and to the delivery for each round, and the median and maximum
// over the rounds. The poll period (50 ms) bounds the part after the open: the byte waits for the
// next tick.
//
// Run: build/bench/bench/replug_bench [rounds]   (default 20; Qt's offscreen platform unless chosen)
#include "Pty.h"
#include "Reconnect.h"
#include "Unit1.h"

#include <QApplication>
#include <QEventLoop>
#include <QTemporaryDir>
#include <QTimer>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// Runs the event loop until `done` holds or `limitMs` passes; answers `done()`.
template <typename Pred>
bool RunUntil(Pred done, int limitMs) {
  QTimer wake;  // wakes the loop now and then, so that the limit is seen without any other event
  wake.start(20);
  const Clock::time_point end = Clock::now() + std::chrono::milliseconds(limitMs);
  while (!done() && Clock::now() < end) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
  return done();
}

bool PointAt(const std::string& link, const std::string& target) {
  const std::string next = link + ".next";
  return ::symlink(target.c_str(), next.c_str()) == 0 && ::rename(next.c_str(), link.c_str()) == 0;
}

}  // namespace

int main(int argc, char* argv[]) {
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 20;
  if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  int qtArgc = 1;
  QApplication app(qtArgc, argv);

  QTemporaryDir dir;
  if (!dir.isValid()) return 1;
  const std::string link = dir.filePath(QStringLiteral("ttyUSB0")).toStdString();
  ::setenv("SERIAL_COM3", link.c_str(), 1);

  auto current = std::make_unique<Pty>();
  if (!current->ok() || !PointAt(link, current->slavePath())) return 1;
  TForm1 form;
  if (!form.CommPortDriver1->Connected()) {
    std::fprintf(stderr, "cannot open %s\n", link.c_str());
    return 1;
  }
  auto* reconnector = new TReconnector(&form, TReconnector::DefaultRetryMs, [](const std::string&) {});

  std::vector<double> toOpen;
  std::vector<double> toData;
  std::printf("round  open ms  data ms\n");
  for (int round = 1; round <= rounds; ++round) {
    auto fresh = std::make_unique<Pty>();  // made first, so it cannot take the old one's number
    if (!fresh->ok()) return 1;
    current->CloseMaster();
    if (!RunUntil([&] { return reconnector->Waiting(); }, 10000)) {
      std::fprintf(stderr, "round %d: the hang-up was not seen\n", round);
      return 1;
    }
    const qsizetype linesBefore = form.Memo1->LineCount();
    const Clock::time_point plugged = Clock::now();
    if (!PointAt(link, fresh->slavePath())) return 1;
    Clock::time_point opened{};
    const bool shown = RunUntil(
        [&] {
          if (opened == Clock::time_point{} && form.CommPortDriver1->Connected()) {
            opened = Clock::now();
            fresh->WriteMaster({0x41});
          }
          return form.Memo1->LineCount() > linesBefore;
        },
        10000);
    if (!shown) {
      std::fprintf(stderr, "round %d: no data within 10 s\n", round);
      return 1;
    }
    toOpen.push_back(Ms(opened - plugged));
    toData.push_back(Ms(Clock::now() - plugged));
    std::printf("%5d  %7.1f  %7.1f\n", round, toOpen.back(), toData.back());
    current = std::move(fresh);
  }
  std::printf("median: open %.1f ms, data %.1f ms; max: open %.1f ms, data %.1f ms (%d re-plugs)\n", Median(toOpen),
              Median(toData), *std::max_element(toOpen.begin(), toOpen.end()),
              *std::max_element(toData.begin(), toData.end()), rounds);
  return 0;
}
