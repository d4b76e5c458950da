// The seam between the driver and the platform. Every call of win32.h forwards to the WinApi that
// is current: the system's own implementation by default (Linux or Windows), or a scripted fake
// that a test installs for its own scope with ScopedWinApi. The seam only forwards; it decides nothing.
#pragma once

#include "LineErrorCounts.h"
#include "win32.h"

#include <string>

namespace win32 {

// Failure with `code` as the calling thread's last error: what a failing call answers.
inline BOOL FailWith(DWORD code) {
  SetLastError(code);
  return FALSE;
}

class WinApi {
 public:
  virtual ~WinApi() = default;

  virtual HANDLE CreateFileA(LPCSTR name, DWORD access, DWORD share, SECURITY_ATTRIBUTES* security, DWORD creation,
                             DWORD flags, HANDLE templateFile) = 0;
  virtual BOOL SetCommState(HANDLE h, DCB* dcb) = 0;
  virtual BOOL PurgeComm(HANDLE h, DWORD flags) = 0;
  virtual BOOL SetupComm(HANDLE h, DWORD inQueue, DWORD outQueue) = 0;
  virtual BOOL SetCommTimeouts(HANDLE h, COMMTIMEOUTS* timeouts) = 0;
  virtual BOOL ClearCommError(HANDLE h, DWORD* errors, COMSTAT* stat) = 0;
  virtual BOOL ReadFile(HANDLE h, void* buffer, DWORD toRead, DWORD* read, OVERLAPPED* ov) = 0;
  virtual BOOL WriteFile(HANDLE h, const void* buffer, DWORD toWrite, DWORD* written, OVERLAPPED* ov) = 0;
  virtual BOOL GetCommModemStatus(HANDLE h, DWORD* modemStat) = 0;
  // The output control lines (SETDTR, CLRDTR, SETRTS, CLRRTS) and the break state. An
  // implementation without them fails each with ERROR_INVALID_FUNCTION.
  virtual BOOL EscapeCommFunction(HANDLE h, DWORD func);
  virtual BOOL SetCommBreak(HANDLE h);
  virtual BOOL ClearCommBreak(HANDLE h);
  virtual BOOL CloseHandle(HANDLE h) = 0;
  virtual DWORD GetTickCount() = 0;
  // How many line errors the port has had since it was opened (LineErrorCounts.h). An
  // implementation without counts fails with ERROR_INVALID_FUNCTION.
  virtual BOOL GetCommLineErrorCounts(HANDLE h, CommLineErrorCounts* counts);
  // Words of the implementation's own for why the last failed call on `h` failed (a network port's
  // server's answer), beside the error code; for INVALID_HANDLE_VALUE, why this thread's last
  // CreateFileA failed. Empty (as by default) when the error code says all.
  virtual std::string FailureDetail(HANDLE h);
  // Why this side cut the connection of `h` off, once a call has told of its loss; empty (as by
  // default) when the device or the connection merely went.
  virtual std::string LossReason(HANDLE h);

  virtual UINT_PTR SetTimer(HWND wnd, UINT_PTR id, UINT elapse, TIMERPROC proc) = 0;
  virtual BOOL KillTimer(HWND wnd, UINT_PTR id) = 0;
  virtual LRESULT DefWindowProcA(HWND wnd, UINT msg, WPARAM wParam, LPARAM lParam) = 0;
  virtual HWND AllocateHWnd(TWndMethod method) = 0;
  virtual void DeallocateHWnd(HWND wnd) = 0;
};

// The implementation the calls of win32.h reach now: a test's, or else the system's own with network
// ports beside its devices (NetworkWinApi.h).
WinApi& CurrentWinApi();

#if defined(_WIN32)
// The Windows implementation: every call goes to the system's own.
WinApi& WindowsWinApi();
#else
// The Linux implementation: termios devices, Qt timers, the monotonic clock.
WinApi& LinuxWinApi();
#endif

// The current WinApi's FailureDetail and LossReason.
std::string GetFailureDetail(HANDLE h);
std::string GetLossReason(HANDLE h);

// Makes `api` current for the lifetime of this object, then restores the previous one.
class ScopedWinApi {
 public:
  explicit ScopedWinApi(WinApi& api);
  ~ScopedWinApi();
  ScopedWinApi(const ScopedWinApi&) = delete;
  ScopedWinApi& operator=(const ScopedWinApi&) = delete;

 private:
  WinApi* previous_;
};

}  // namespace win32
