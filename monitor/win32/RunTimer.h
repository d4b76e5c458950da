// A run on the window's port (PortRuns.h: a transfer, --send-file, --send/--expect) driven by a
// thread timer (SetTimer) on the message loop's thread, its lines where the program's own lines go
// (Tell: standard error, or the console that started the window) unless the run says them
// elsewhere (Say set before).
#pragma once

#include "PortRuns.h"

#include "Win32Headers.h"

#include <functional>
#include <map>

class TRunTimer : public TRunDriver {
 public:
  // Starts `run` on `driver` (its port open); `done` as TPortRun::Start has it.
  TRunTimer(TPortRun& run, TCommPortDriver& driver, std::function<void(int)> done);
  ~TRunTimer() override;
  TRunTimer(const TRunTimer&) = delete;
  TRunTimer& operator=(const TRunTimer&) = delete;

 private:
  static void CALLBACK Fired(HWND, UINT, UINT_PTR id, DWORD);
  void Stop();

  TPortRun& FRun;
  UINT_PTR FTimer = 0;
  static std::map<UINT_PTR, TRunTimer*> running_;  // thread timers by their id
};
