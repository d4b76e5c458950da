/*
 * Runs a send and expect script on an open port. Deliveries and a 20 ms timer both feed the script
 * and then call Pump, which passes its output to the driver and, once the script has ended,
 * reports the exit code through the callback.
 */
#include "ScriptRun.h"

#include "CPDrv.h"
#include "MessageOutput.h"
#include "PortOutput.h"

TScriptRun::TScriptRun(TCommPortDriver& driver, const MonitorOptions& options, std::function<void(int)> done,
                       QObject* parent)
    : QObject(parent), FDriver(driver), FScript(options.script, options.expectTimeoutMs, 0), FDone(std::move(done)) {
  // The window goes on showing every delivery; the script sees it afterwards.
  TReceiveDataEvent shown = driver.OnReceiveData();
  driver.SetOnReceiveData([this, shown](TObject* sender, const void* data, std::uint32_t size) {
    if (shown) shown(sender, data, size);
    FScript.Receive(static_cast<const std::uint8_t*>(data), size, Now());
    Pump();
  });
  FTimer.setInterval(20);
  QObject::connect(&FTimer, &QTimer::timeout, this, [this] {
    FScript.Poll(Now());
    Pump();
  });
  FTimer.start();
  Pump();
}

std::uint64_t TScriptRun::Now() const {
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - FStart).count());
}

void TScriptRun::Pump() {
  if (!FDone) return;
  FPending += FScript.TakeOutput();
  SendWhatFits(FDriver, FPending);
  const TSendExpect::TState state = FScript.State();
  // A finished script still waits here until FPending is empty, so its last bytes get sent; a
  // timeout ends at once.
  if (state == TSendExpect::TState::Running || (state == TSendExpect::TState::Done && !FPending.empty())) return;
  FTimer.stop();
  if (state == TSendExpect::TState::TimedOut) WriteMessageLine("monitor: " + FScript.Failure());
  // Cleared before the call, because the delivery handler stays installed: any later Pump then
  // returns at its first line.
  const std::function<void(int)> done = std::move(FDone);
  FDone = nullptr;
  done(state == TSendExpect::TState::Done ? 0 : kExpectTimeoutExit);
}
