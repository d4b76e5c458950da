#include "RunTimer.h"

#include "ConsoleOutput.h"

std::map<UINT_PTR, TRunTimer*> TRunTimer::running_;

TRunTimer::TRunTimer(TPortRun& run, TCommPortDriver& driver, std::function<void(int)> done) : FRun(run) {
  if (!FRun.Say) FRun.Say = [](const std::string& line) { Tell(line, true, false); };
  // The system's timers go no faster than USER_TIMER_MINIMUM (10 ms); a paced file then goes a
  // piece a round.
  FTimer = ::SetTimer(nullptr, 0, FRun.IntervalMs(), &TRunTimer::Fired);
  if (FTimer != 0) running_[FTimer] = this;
  FRun.Start(driver, std::move(done));
  if (FRun.Finished()) Stop();
}

TRunTimer::~TRunTimer() { Stop(); }

void TRunTimer::Stop() {
  if (FTimer == 0) return;
  ::KillTimer(nullptr, FTimer);
  running_.erase(FTimer);
  FTimer = 0;
}

void CALLBACK TRunTimer::Fired(HWND, UINT, UINT_PTR id, DWORD) {
  const auto found = running_.find(id);
  if (found == running_.end()) return;
  TRunTimer& timer = *found->second;
  timer.FRun.Poll();
  if (timer.FRun.Finished()) timer.Stop();
}
