// Network ports beside a system's devices. NetworkWinApi is a WinApi that wraps the system's own (the
// Linux or the Windows one): CreateFileA opens a network port's name ("rfc2217://HOST:PORT",
// "tcp://HOST:PORT") here and any other name there, and every later call goes to the network port
// when its handle is one, else to the wrapped WinApi. This is the one place that tells the two
// apart: the platform layers know nothing of network ports. The seam installs it once, over the
// system's WinApi (WinApi.cpp).
//
// Telling costs no lock for a device's handle: a network port's handle is marked (NetworkPort.h),
// and only a marked handle is looked up among the open ports.
#pragma once

#include "WinApi.h"

namespace win32 {

class NetworkWinApi final : public WinApi {
 public:
  explicit NetworkWinApi(WinApi& system) : system_(system) {}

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
  BOOL GetCommLineErrorCounts(HANDLE h, CommLineErrorCounts* counts) override;
  std::string FailureDetail(HANDLE h) override;
  std::string LossReason(HANDLE h) override;

  // Not about ports: the wrapped WinApi's.
  DWORD GetTickCount() override { return system_.GetTickCount(); }
  UINT_PTR SetTimer(HWND wnd, UINT_PTR id, UINT elapse, TIMERPROC proc) override {
    return system_.SetTimer(wnd, id, elapse, proc);
  }
  BOOL KillTimer(HWND wnd, UINT_PTR id) override { return system_.KillTimer(wnd, id); }
  LRESULT DefWindowProcA(HWND wnd, UINT msg, WPARAM wParam, LPARAM lParam) override {
    return system_.DefWindowProcA(wnd, msg, wParam, lParam);
  }
  HWND AllocateHWnd(TWndMethod method) override { return system_.AllocateHWnd(std::move(method)); }
  void DeallocateHWnd(HWND wnd) override { system_.DeallocateHWnd(wnd); }

 private:
  WinApi& system_;
};

}  // namespace win32
