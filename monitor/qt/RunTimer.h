// A run on the window's port (PortRuns.h: a transfer, --send-file, --send/--expect) driven from a
// QTimer on the GUI thread, its lines on standard error unless the run says them elsewhere (Say
// set before). Made once the application exists.
#pragma once

#include "MessageOutput.h"
#include "PortRuns.h"

#include <QObject>
#include <QTimer>

#include <functional>

class TRunTimer : public QObject, public TRunDriver {
 public:
  // Starts `run` on `driver` (its port open); `done` as TPortRun::Start has it.
  TRunTimer(TPortRun& run, TCommPortDriver& driver, std::function<void(int)> done, QObject* parent = nullptr)
      : QObject(parent) {
    if (!run.Say) run.Say = [](const std::string& line) { WriteMessageLine(line); };
    FTimer.setInterval(static_cast<int>(run.IntervalMs()));
    if (run.IntervalMs() < 20) FTimer.setTimerType(Qt::PreciseTimer);
    QObject::connect(&FTimer, &QTimer::timeout, this, [this, &run] {
      run.Poll();
      if (run.Finished()) FTimer.stop();
    });
    FTimer.start();
    run.Start(driver, std::move(done));
    if (run.Finished()) FTimer.stop();
  }

 private:
  QTimer FTimer;
};
