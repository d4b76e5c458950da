// A scripted stand-in for the platform, for unit tests of the driver. It models serial devices
// (input queue, output queue with a drain rate, modem status word, a switch that makes each call
// fail), a millisecond clock that the test moves, utility windows with a timer table whose ticks the
// test fires, and a record of the calls it receives. Install it with ScopedWinApi for a test's scope.
#pragma once

#include "WinApi.h"

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace win32 {

// One recorded call: the operation's name and up to two numbers that say what it was asked for
// (ReadFile: bytes asked; WriteFile: bytes offered; PurgeComm: flags; SetupComm: the two sizes;
// SetTimer: id and period; KillTimer: id).
struct FakeCall {
  const char* name;
  std::uint64_t a;
  std::uint64_t b;
};

// The calls that can be made to fail, one switch each. A call failed by its switch sets `error` as
// the thread's last error.
struct FakeFailures {
  bool CreateFile = false;
  bool SetCommState = false;
  bool PurgeComm = false;
  bool SetupComm = false;
  bool SetCommTimeouts = false;
  bool ClearCommError = false;
  bool ReadFile = false;
  bool WriteFile = false;
  bool GetCommModemStatus = false;
  bool EscapeCommFunction = false;  // also SetCommBreak and ClearCommBreak
  DWORD error = ERROR_GEN_FAILURE;
  // The words FailureDetail gives: for an open device's handle, and for INVALID_HANDLE_VALUE (the
  // last open); any other handle has none.
  std::string detail;
  std::string openDetail;
};

struct FakeDevice {
  std::deque<std::uint8_t> input;       // bytes waiting to be read, oldest first
  std::vector<std::uint8_t> line;       // every byte a write accepted, in order
  std::uint32_t outQueued = 0;          // bytes accepted but not yet on the wire (cbOutQue)
  std::uint32_t drainPerQuery = ~0u;    // bytes leaving the output queue at each ClearCommError
  std::uint32_t writeLimit = ~0u;       // most bytes one write accepts (0: a stalled line)
  std::uint32_t readLimit = ~0u;        // most bytes one read returns (short reads)
  std::uint32_t reportedInQueue = ~0u;  // when set, cbInQue reports this instead of the real count
  DWORD modemStatus = 0;                // MS_*_ON bits
  bool dtr = false, rts = false;        // the output control lines as EscapeCommFunction left them
  bool breakOn = false;                 // SetCommBreak holds a break until ClearCommBreak
  DWORD lineErrors = 0;                 // CE_* bits: reported by the next successful ClearCommError, then cleared
  // What GetCommLineErrorCounts answers; a device without counts (a pseudo-terminal) fails it with
  // ERROR_INVALID_FUNCTION.
  bool keepsLineErrorCounts = false;
  CommLineErrorCounts lineErrorCounts{};
  std::string lossReason;  // what LossReason answers for it
  // The device has gone (hung up, unplugged): what `input` still holds can be counted and read, and
  // once it is empty the status query and reads fail with ERROR_DEVICE_NOT_CONNECTED; a read of no
  // bytes fails at once.
  bool hungUp = false;
  bool open = false;
  DCB dcb{};                        // the last state applied
  COMMTIMEOUTS timeouts{};          // the last time-outs set
  DWORD setupIn = 0, setupOut = 0;  // the last queue sizes requested

  void Receive(const std::vector<std::uint8_t>& bytes) { input.insert(input.end(), bytes.begin(), bytes.end()); }
  void Receive(std::size_t count, std::uint8_t value) { input.insert(input.end(), count, value); }
};

class FakeWinApi : public WinApi {
 public:
  FakeWinApi();

  // Devices: names that CreateFileA can open. "\\.\COM2" and "\\.\COM3" exist from the start.
  FakeDevice& AddDevice(const std::string& name);
  FakeDevice& Device(const std::string& name = "\\\\.\\COM2");
  FakeFailures fail;

  // The clock: GetTickCount answers `now`, then moves it on by `tickStep` ms.
  DWORD now = 1000;
  DWORD tickStep = 0;
  void Advance(DWORD ms) { now += ms; }

  // Called after every recorded call, with the call's name: lets a test act in the middle of an
  // operation (a byte arriving, the clock moving, a line draining).
  std::function<void(const char*)> onCall;

  // Windows and timers.
  std::size_t WindowCount() const { return windows_.size(); }
  bool TimerRunning(HWND wnd, UINT_PTR id = 1) const;
  UINT TimerPeriod(HWND wnd, UINT_PTR id = 1) const;
  // Delivers one message to a window's procedure and returns its Result.
  LRESULT Send(HWND wnd, UINT msg, WPARAM wParam = 0, LPARAM lParam = 0);
  // Delivers WM_TIMER for a timer that runs; false when it does not.
  bool FireTimer(HWND wnd, UINT_PTR id = 1);
  // Fires every running timer of every window once.
  void FireAllTimers();

  // The record of calls.
  const std::vector<FakeCall>& Calls() const { return calls_; }
  std::vector<std::string> CallNames() const;
  std::size_t Count(const std::string& name) const;
  void ClearCalls() { calls_.clear(); }

  // WinApi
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
  // Not recorded: they only ask for words.
  std::string FailureDetail(HANDLE h) override;
  std::string LossReason(HANDLE h) override;
  UINT_PTR SetTimer(HWND wnd, UINT_PTR id, UINT elapse, TIMERPROC proc) override;
  BOOL KillTimer(HWND wnd, UINT_PTR id) override;
  LRESULT DefWindowProcA(HWND wnd, UINT msg, WPARAM wParam, LPARAM lParam) override;
  HWND AllocateHWnd(TWndMethod method) override;
  void DeallocateHWnd(HWND wnd) override;

  // The answer DefWindowProcA gives, so a test can see it arrive in TMessage::Result.
  LRESULT defWindowProcResult = 0x5A5A;

 private:
  struct Window {
    TWndMethod method;
    std::map<UINT_PTR, UINT> timers;  // id -> period
  };

  void Record(const char* name, std::uint64_t a = 0, std::uint64_t b = 0);
  FakeDevice* DeviceOf(HANDLE h);

  std::map<std::string, FakeDevice> devices_;
  std::map<HWND, Window> windows_;
  std::uintptr_t nextWindow_ = 0x1000;
  std::vector<FakeCall> calls_;
};

}  // namespace win32
