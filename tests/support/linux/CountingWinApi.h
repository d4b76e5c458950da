// The system's own WinApi with two of its calls counted, so that a test can wait for events of the
// driver instead of for time: each tick makes one status query (ClearCommError), each attempt to
// open a device one CreateFileA. Install it with ScopedWinApi for the test's scope.
#pragma once

#include "WinApi.h"

#include <atomic>
#include <cstddef>

// The overrides pass their arguments on unchanged and return the system's answer, so the driver
// works with the real platform while the test watches the two counters.
class CountingWinApi final : public win32::WinApi {
 public:
  // Atomic, so one thread can read a count while another makes the calls. Nothing here resets it:
  // to wait for a new tick, note the value first and wait for a larger one.
  std::atomic<std::size_t> statusQueries{0};
  std::atomic<std::size_t> opens{0};

  win32::HANDLE CreateFileA(win32::LPCSTR n, win32::DWORD a, win32::DWORD s, win32::SECURITY_ATTRIBUTES* sa,
                            win32::DWORD c, win32::DWORD f, win32::HANDLE t) override {
    // Failed attempts count too, since this happens before the system answers.
    ++opens;
    return os.CreateFileA(n, a, s, sa, c, f, t);
  }
  win32::BOOL SetCommState(win32::HANDLE h, win32::DCB* d) override { return os.SetCommState(h, d); }
  win32::BOOL PurgeComm(win32::HANDLE h, win32::DWORD f) override { return os.PurgeComm(h, f); }
  win32::BOOL SetupComm(win32::HANDLE h, win32::DWORD i, win32::DWORD o) override { return os.SetupComm(h, i, o); }
  win32::BOOL SetCommTimeouts(win32::HANDLE h, win32::COMMTIMEOUTS* t) override { return os.SetCommTimeouts(h, t); }
  win32::BOOL ClearCommError(win32::HANDLE h, win32::DWORD* e, win32::COMSTAT* s) override {
    // The new value says that a query has begun, not that it has returned. When queries come one
    // after another, seeing 6 proves that the fifth has finished.
    ++statusQueries;
    return os.ClearCommError(h, e, s);
  }
  win32::BOOL ReadFile(win32::HANDLE h, void* b, win32::DWORD n, win32::DWORD* r, win32::OVERLAPPED* o) override {
    return os.ReadFile(h, b, n, r, o);
  }
  win32::BOOL WriteFile(win32::HANDLE h, const void* b, win32::DWORD n, win32::DWORD* w,
                        win32::OVERLAPPED* o) override {
    return os.WriteFile(h, b, n, w, o);
  }
  win32::BOOL GetCommModemStatus(win32::HANDLE h, win32::DWORD* s) override { return os.GetCommModemStatus(h, s); }
  win32::BOOL CloseHandle(win32::HANDLE h) override { return os.CloseHandle(h); }
  win32::DWORD GetTickCount() override { return os.GetTickCount(); }
  win32::BOOL GetCommLineErrorCounts(win32::HANDLE h, win32::CommLineErrorCounts* c) override {
    return os.GetCommLineErrorCounts(h, c);
  }
  win32::UINT_PTR SetTimer(win32::HWND w, win32::UINT_PTR id, win32::UINT ms, win32::TIMERPROC p) override {
    return os.SetTimer(w, id, ms, p);
  }
  win32::BOOL KillTimer(win32::HWND w, win32::UINT_PTR id) override { return os.KillTimer(w, id); }
  win32::LRESULT DefWindowProcA(win32::HWND w, win32::UINT m, win32::WPARAM wp, win32::LPARAM lp) override {
    return os.DefWindowProcA(w, m, wp, lp);
  }
  win32::HWND AllocateHWnd(win32::TWndMethod m) override { return os.AllocateHWnd(std::move(m)); }
  void DeallocateHWnd(win32::HWND w) override { os.DeallocateHWnd(w); }

 private:
  // Calls go straight to the system's object, not to whichever WinApi is installed, so installing
  // this one does not make it call itself.
  win32::WinApi& os = win32::LinuxWinApi();
};
