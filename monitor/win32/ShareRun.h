// --share on the Windows monitor: the port shared with other programs (TPortShare) over TCP, its
// non-blocking sockets polled from a timer of the GUI thread, so that no client holds up the
// driver's tick or the window. What one tick delivers goes to each client in one send once the tick
// is over (a message to a window of the share's own). Local (unix:) sockets are refused: the
// sockets layer says why.
#pragma once

// The driver's header (through PortShare.h and Unit1.h) comes before <windows.h>.
#include "PortShare.h"
#include "Unit1.h"

#include <memory>

class TShareRun {
 public:
  static constexpr UINT PollMs = 20;

  // Polls from now on and says where it listens; one per program.
  TShareRun(TForm1& form, std::unique_ptr<TPortShare> share);
  ~TShareRun();
  TShareRun(const TShareRun&) = delete;
  TShareRun& operator=(const TShareRun&) = delete;

 private:
  static void CALLBACK PollTimer(HWND, UINT, UINT_PTR, DWORD);
  static LRESULT CALLBACK WindowProc(HWND, UINT, WPARAM, LPARAM);
  static TShareRun* polling_;

  TForm1& form_;
  std::unique_ptr<TPortShare> share_;
  UINT_PTR timer_ = 0;
  HWND window_ = nullptr;  // message-only: takes the "send what is queued" message
  bool serving_ = false;
};
