// The command line's --send and --expect on the window's port: the script (SendExpect.h) sees every
// delivery after the window has shown it, and the time from a timer; what it sends goes out as the
// device's output queue has room. Once the script has ended it says so and hands over the exit
// code: 0 when every step was done, kExpectTimeoutExit when an expectation was not met in time.
#pragma once

#include "CommandLine.h"
#include "SendExpect.h"

#include <QObject>
#include <QTimer>

#include <chrono>
#include <functional>
#include <string>

class TCommPortDriver;

class TScriptRun : public QObject {
 public:
  // Starts at once: `driver`'s port is open. Owned by `parent`.
  TScriptRun(TCommPortDriver& driver, const MonitorOptions& options, std::function<void(int)> done, QObject* parent);

 private:
  std::uint64_t Now() const;
  void Pump();

  TCommPortDriver& FDriver;
  TSendExpect FScript;
  std::string FPending;
  QTimer FTimer;
  std::chrono::steady_clock::time_point FStart = std::chrono::steady_clock::now();
  std::function<void(int)> FDone;
};
