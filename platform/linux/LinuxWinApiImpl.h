// The Linux implementation of WinApi. Serial devices (LinuxComm.cpp) are terminals driven through
// termios and poll; utility windows and their timers (LinuxWindows.cpp) are hidden QObjects served by
// the Qt event loop. Like the Windows calls it stands for, every call is made on the thread that owns
// the window or device (the GUI thread). Only an open device's input queue is shared, with the
// device's own thread that fills it, and is locked.
#pragma once

#include "WinApi.h"

namespace win32 {

class LinuxWinApiImpl final : public WinApi {
 public:
  HANDLE CreateFileA(LPCSTR name, DWORD access, DWORD share, SECURITY_ATTRIBUTES* security, DWORD creation, DWORD flags,
                     HANDLE templateFile) override;
  BOOL SetCommState(HANDLE h, DCB* dcb) override;
  BOOL PurgeComm(HANDLE h, DWORD flags) override;
  BOOL SetupComm(HANDLE h, DWORD inQueue, DWORD outQueue) override;
  BOOL SetCommTimeouts(HANDLE h, COMMTIMEOUTS* timeouts) override;
  BOOL ClearCommError(HANDLE h, DWORD* errors, COMSTAT* stat) override;
  BOOL ReadFile(HANDLE h, void* buffer, DWORD toRead, DWORD* read, OVERLAPPED* ov) override;
  BOOL WriteFile(HANDLE h, const void* buffer, DWORD toWrite, DWORD* written, OVERLAPPED* ov) override;
  BOOL GetCommModemStatus(HANDLE h, DWORD* modemStat) override;
  BOOL EscapeCommFunction(HANDLE h, DWORD func) override;
  BOOL SetCommBreak(HANDLE h) override;
  BOOL ClearCommBreak(HANDLE h) override;
  BOOL CloseHandle(HANDLE h) override;
  DWORD GetTickCount() override;
  BOOL GetCommLineErrorCounts(HANDLE h, CommLineErrorCounts* counts) override;

  UINT_PTR SetTimer(HWND wnd, UINT_PTR id, UINT elapse, TIMERPROC proc) override;
  BOOL KillTimer(HWND wnd, UINT_PTR id) override;
  LRESULT DefWindowProcA(HWND wnd, UINT msg, WPARAM wParam, LPARAM lParam) override;
  HWND AllocateHWnd(TWndMethod method) override;
  void DeallocateHWnd(HWND wnd) override;
};

}  // namespace win32
