#include "WinApi.h"

#include "NetworkWinApi.h"

namespace win32 {

namespace {
WinApi* current = nullptr;
#if !defined(_WIN32)
thread_local DWORD lastError = ERROR_SUCCESS;
#endif
}  // namespace

#if !defined(_WIN32)
// One slot per thread, shared by every implementation, as the thread's own error value is. On
// Windows the thread's last error is the system's own (WindowsWinApi.cpp).
DWORD GetLastError() { return lastError; }
void SetLastError(DWORD code) { lastError = code; }
#endif

// The one place network ports join the system's devices: every handle the program opens by name
// goes through this wrapper, which alone tells a network port's handle from a device's.
static WinApi& SystemWinApi() {
#if defined(_WIN32)
  static NetworkWinApi api(WindowsWinApi());
#else
  static NetworkWinApi api(LinuxWinApi());
#endif
  return api;
}

WinApi& CurrentWinApi() { return current ? *current : SystemWinApi(); }

BOOL WinApi::EscapeCommFunction(HANDLE, DWORD) { return FailWith(ERROR_INVALID_FUNCTION); }
BOOL WinApi::SetCommBreak(HANDLE) { return FailWith(ERROR_INVALID_FUNCTION); }
BOOL WinApi::ClearCommBreak(HANDLE) { return FailWith(ERROR_INVALID_FUNCTION); }
BOOL WinApi::GetCommLineErrorCounts(HANDLE, CommLineErrorCounts*) { return FailWith(ERROR_INVALID_FUNCTION); }
std::string WinApi::FailureDetail(HANDLE) { return {}; }
std::string WinApi::LossReason(HANDLE) { return {}; }

// previous_ is saved before current is overwritten, which lets scopes nest: with A then B
// installed, ending B restores A. End them in reverse order, and keep `api` alive throughout,
// since only its address is held.
ScopedWinApi::ScopedWinApi(WinApi& api) : previous_(current) { current = &api; }
ScopedWinApi::~ScopedWinApi() { current = previous_; }

HANDLE CreateFileA(LPCSTR name, DWORD access, DWORD share, SECURITY_ATTRIBUTES* security, DWORD creation, DWORD flags,
                   HANDLE templateFile) {
  return CurrentWinApi().CreateFileA(name, access, share, security, creation, flags, templateFile);
}
BOOL SetCommState(HANDLE h, DCB* dcb) { return CurrentWinApi().SetCommState(h, dcb); }
BOOL PurgeComm(HANDLE h, DWORD flags) { return CurrentWinApi().PurgeComm(h, flags); }
BOOL SetupComm(HANDLE h, DWORD in, DWORD out) { return CurrentWinApi().SetupComm(h, in, out); }
BOOL SetCommTimeouts(HANDLE h, COMMTIMEOUTS* t) { return CurrentWinApi().SetCommTimeouts(h, t); }
BOOL ClearCommError(HANDLE h, DWORD* errors, COMSTAT* stat) { return CurrentWinApi().ClearCommError(h, errors, stat); }
BOOL ReadFile(HANDLE h, void* buffer, DWORD toRead, DWORD* read, OVERLAPPED* ov) {
  return CurrentWinApi().ReadFile(h, buffer, toRead, read, ov);
}
BOOL WriteFile(HANDLE h, const void* buffer, DWORD toWrite, DWORD* written, OVERLAPPED* ov) {
  return CurrentWinApi().WriteFile(h, buffer, toWrite, written, ov);
}
BOOL GetCommModemStatus(HANDLE h, DWORD* modemStat) { return CurrentWinApi().GetCommModemStatus(h, modemStat); }
BOOL EscapeCommFunction(HANDLE h, DWORD func) { return CurrentWinApi().EscapeCommFunction(h, func); }
BOOL SetCommBreak(HANDLE h) { return CurrentWinApi().SetCommBreak(h); }
BOOL ClearCommBreak(HANDLE h) { return CurrentWinApi().ClearCommBreak(h); }
BOOL CloseHandle(HANDLE h) { return CurrentWinApi().CloseHandle(h); }
DWORD GetTickCount() { return CurrentWinApi().GetTickCount(); }
BOOL GetCommLineErrorCounts(HANDLE h, CommLineErrorCounts* counts) {
  return CurrentWinApi().GetCommLineErrorCounts(h, counts);
}
std::string GetFailureDetail(HANDLE h) { return CurrentWinApi().FailureDetail(h); }
std::string GetLossReason(HANDLE h) { return CurrentWinApi().LossReason(h); }

UINT_PTR SetTimer(HWND wnd, UINT_PTR id, UINT elapse, TIMERPROC proc) {
  return CurrentWinApi().SetTimer(wnd, id, elapse, proc);
}
BOOL KillTimer(HWND wnd, UINT_PTR id) { return CurrentWinApi().KillTimer(wnd, id); }
LRESULT DefWindowProcA(HWND wnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  return CurrentWinApi().DefWindowProcA(wnd, msg, wParam, lParam);
}
HWND AllocateHWnd(TWndMethod method) { return CurrentWinApi().AllocateHWnd(std::move(method)); }
void DeallocateHWnd(HWND wnd) { CurrentWinApi().DeallocateHWnd(wnd); }

}  // namespace win32
