/*
 * Plays the platform in memory: opening a device hands out the address of its map entry as the
 * handle, and later calls find the device by that address. The device and timer calls record
 * themselves first, which also runs the test's hook, so what the hook changes is seen by the rest
 * of the same call. A call on a handle then checks the handle, its failure switch if it has one,
 * and the arguments or device state before it changes the device. Windows sit in a second table,
 * and their stored procedures run when a test sends a message or fires a timer.
 */
#include "FakeWinApi.h"

#include <algorithm>
#include <cstring>

namespace win32 {
namespace {

// Failure with `code` as the thread's last error.
BOOL Fail(DWORD code) {
  SetLastError(code);
  return FALSE;
}

}  // namespace

FakeWinApi::FakeWinApi() {
  // Room for the calls of a long test, so that recording allocates nothing while a driver works.
  calls_.reserve(1 << 16);
  // Device() without an argument looks up this name with at(), which would throw if it were not
  // there.
  AddDevice("\\\\.\\COM2");
  AddDevice("\\\\.\\COM3");
}

// A name added before gives back the existing device with its state untouched. Map entries do not
// move, so the reference, and a handle made from its address, stay valid as more devices are
// added.
FakeDevice& FakeWinApi::AddDevice(const std::string& name) { return devices_[name]; }

FakeDevice& FakeWinApi::Device(const std::string& name) { return devices_.at(name); }

// Stores the call before running the hook, so a hook that reads Calls() or Count() already finds
// the current one. A hook that makes recorded calls itself is entered again for each. The name is
// kept as a pointer and must outlive the record; the callers pass string literals.
void FakeWinApi::Record(const char* name, std::uint64_t a, std::uint64_t b) {
  calls_.push_back(FakeCall{name, a, b});
  if (onCall) onCall(name);
}

// Compares addresses with the open entries instead of dereferencing the handle, so a stale or
// foreign one is never followed. A closed device's handle fails like an unknown one until the
// device is opened again, which gives the same address.
FakeDevice* FakeWinApi::DeviceOf(HANDLE h) {
  if (h != nullptr && h != INVALID_HANDLE_VALUE)
    for (auto& entry : devices_)
      if (&entry.second == h && entry.second.open) return &entry.second;
  SetLastError(ERROR_INVALID_HANDLE);
  return nullptr;
}

std::vector<std::string> FakeWinApi::CallNames() const {
  std::vector<std::string> names;
  for (const auto& call : calls_) names.emplace_back(call.name);
  return names;
}

std::size_t FakeWinApi::Count(const std::string& name) const {
  return static_cast<std::size_t>(
      std::count_if(calls_.begin(), calls_.end(), [&](const FakeCall& c) { return name == c.name; }));
}

HANDLE FakeWinApi::CreateFileA(LPCSTR name, DWORD access, DWORD share, SECURITY_ATTRIBUTES*, DWORD creation, DWORD,
                               HANDLE) {
  Record("CreateFileA");
  auto it = devices_.find(name ? name : "");
  DWORD error = ERROR_SUCCESS;
  // The order decides which error a test sees: an unknown name opened with a non-zero share mode
  // gives ERROR_INVALID_PARAMETER, not ERROR_FILE_NOT_FOUND. The end() test must precede the
  // `open` test, which dereferences `it`.
  if (fail.CreateFile)
    error = fail.error;
  else if (share != 0 || access != (GENERIC_READ | GENERIC_WRITE) || creation != OPEN_EXISTING)
    error = ERROR_INVALID_PARAMETER;
  else if (it == devices_.end())
    error = ERROR_FILE_NOT_FOUND;
  else if (it->second.open)
    error = ERROR_SHARING_VIOLATION;
  SetLastError(error);
  if (error != ERROR_SUCCESS) return INVALID_HANDLE_VALUE;
  it->second.open = true;
  return &it->second;
}

BOOL FakeWinApi::SetCommState(HANDLE h, DCB* dcb) {
  Record("SetCommState");
  FakeDevice* device = DeviceOf(h);
  if (!device) return FALSE;
  if (fail.SetCommState) return Fail(fail.error);
  if (!dcb) return Fail(ERROR_INVALID_PARAMETER);
  device->dcb = *dcb;
  // The output lines follow the state's control words, as a serial driver sets them.
  device->dtr = DtrControlOf(*dcb) == DTR_CONTROL_ENABLE;
  // Any control value other than enable lowers the line, also one that EscapeCommFunction raised
  // before.
  device->rts = RtsControlOf(*dcb) == RTS_CONTROL_ENABLE;
  return TRUE;
}

BOOL FakeWinApi::PurgeComm(HANDLE h, DWORD flags) {
  Record("PurgeComm", flags);
  FakeDevice* device = DeviceOf(h);
  if (!device) return FALSE;
  if (fail.PurgeComm) return Fail(fail.error);
  // Either flag of a pair empties its queue. Bytes already accepted stay in `line`, so a test
  // still sees them after a purge.
  if (flags & (PURGE_RXABORT | PURGE_RXCLEAR)) device->input.clear();
  if (flags & (PURGE_TXABORT | PURGE_TXCLEAR)) device->outQueued = 0;
  return TRUE;
}

BOOL FakeWinApi::SetupComm(HANDLE h, DWORD inQueue, DWORD outQueue) {
  Record("SetupComm", inQueue, outQueue);
  FakeDevice* device = DeviceOf(h);
  if (!device) return FALSE;
  if (fail.SetupComm) return Fail(fail.error);
  device->setupIn = inQueue;
  device->setupOut = outQueue;
  return TRUE;
}

BOOL FakeWinApi::SetCommTimeouts(HANDLE h, COMMTIMEOUTS* timeouts) {
  Record("SetCommTimeouts");
  FakeDevice* device = DeviceOf(h);
  if (!device) return FALSE;
  if (fail.SetCommTimeouts) return Fail(fail.error);
  if (!timeouts) return Fail(ERROR_INVALID_PARAMETER);
  device->timeouts = *timeouts;
  return TRUE;
}

BOOL FakeWinApi::ClearCommError(HANDLE h, DWORD* errors, COMSTAT* stat) {
  Record("ClearCommError");
  FakeDevice* device = DeviceOf(h);
  if (!device) return FALSE;
  if (fail.ClearCommError) return Fail(fail.error);
  if (device->hungUp && device->input.empty()) return Fail(ERROR_DEVICE_NOT_CONNECTED);
  // Output drains per query, not with the clock, and min() keeps the unsigned count from wrapping
  // below zero. With 10 bytes queued and a drain of 4, successive queries report 6, 2 and 0; a
  // failed query drains nothing.
  device->outQueued -= std::min(device->outQueued, device->drainPerQuery);
  if (errors) *errors = device->lineErrors;
  // Cleared even when `errors` is null and the caller never received the bits.
  device->lineErrors = 0;
  if (stat) {
    stat->Flags = 0;
    stat->cbInQue = device->reportedInQueue != ~0u ? device->reportedInQueue : static_cast<DWORD>(device->input.size());
    stat->cbOutQue = device->outQueued;
  }
  return TRUE;
}

BOOL FakeWinApi::ReadFile(HANDLE h, void* buffer, DWORD toRead, DWORD* read, OVERLAPPED*) {
  Record("ReadFile", toRead);
  FakeDevice* device = DeviceOf(h);
  if (read) *read = 0;
  if (!device) return FALSE;
  if (fail.ReadFile) return Fail(fail.error);
  // A read of no bytes asks whether the device is still there.
  if (device->hungUp && (device->input.empty() || toRead == 0)) return Fail(ERROR_DEVICE_NOT_CONNECTED);
  // Request, waiting bytes and device limit each cap the read: 64 asked, 10 waiting and a limit of
  // 4 return 4 and leave 6. With nothing waiting it succeeds at once with 0 bytes; the stored
  // time-outs play no part.
  const std::size_t n = std::min<std::size_t>({toRead, device->input.size(), device->readLimit});
  std::copy_n(device->input.begin(), n, static_cast<std::uint8_t*>(buffer));
  device->input.erase(device->input.begin(), device->input.begin() + static_cast<std::ptrdiff_t>(n));
  if (read) *read = static_cast<DWORD>(n);
  return TRUE;
}

BOOL FakeWinApi::WriteFile(HANDLE h, const void* buffer, DWORD toWrite, DWORD* written, OVERLAPPED*) {
  Record("WriteFile", toWrite);
  FakeDevice* device = DeviceOf(h);
  if (written) *written = 0;
  if (!device) return FALSE;
  if (fail.WriteFile) return Fail(fail.error);
  if (device->hungUp) return Fail(ERROR_DEVICE_NOT_CONNECTED);
  // A short write still succeeds, so the caller has to compare `written` with its offer: 100 bytes
  // against a limit of 30 put 30 into both `line` and the output count.
  const DWORD n = std::min(toWrite, device->writeLimit);
  const auto* bytes = static_cast<const std::uint8_t*>(buffer);
  device->line.insert(device->line.end(), bytes, bytes + n);
  device->outQueued += n;
  if (written) *written = n;
  return TRUE;
}

BOOL FakeWinApi::GetCommModemStatus(HANDLE h, DWORD* modemStat) {
  Record("GetCommModemStatus");
  FakeDevice* device = DeviceOf(h);
  if (!device) return FALSE;
  if (fail.GetCommModemStatus) return Fail(fail.error);
  if (device->hungUp) return Fail(ERROR_DEVICE_NOT_CONNECTED);
  if (!modemStat) return Fail(ERROR_INVALID_PARAMETER);
  *modemStat = device->modemStatus;
  return TRUE;
}

BOOL FakeWinApi::EscapeCommFunction(HANDLE h, DWORD func) {
  Record("EscapeCommFunction", func);
  FakeDevice* device = DeviceOf(h);
  if (!device) return FALSE;
  if (fail.EscapeCommFunction) return Fail(fail.error);
  switch (func) {
    case SETDTR: device->dtr = true; return TRUE;
    case CLRDTR: device->dtr = false; return TRUE;
    case SETRTS: device->rts = true; return TRUE;
    case CLRRTS: device->rts = false; return TRUE;
    default: return Fail(ERROR_INVALID_PARAMETER);
  }
}

BOOL FakeWinApi::SetCommBreak(HANDLE h) {
  Record("SetCommBreak");
  FakeDevice* device = DeviceOf(h);
  if (!device) return FALSE;
  if (fail.EscapeCommFunction) return Fail(fail.error);
  device->breakOn = true;
  return TRUE;
}

BOOL FakeWinApi::ClearCommBreak(HANDLE h) {
  Record("ClearCommBreak");
  FakeDevice* device = DeviceOf(h);
  if (!device) return FALSE;
  if (fail.EscapeCommFunction) return Fail(fail.error);
  device->breakOn = false;
  return TRUE;
}

BOOL FakeWinApi::CloseHandle(HANDLE h) {
  Record("CloseHandle");
  FakeDevice* device = DeviceOf(h);
  if (!device) return FALSE;
  // Only the flag changes: queues, settings and written bytes can still be inspected after the
  // close, and a reopened device carries on with them.
  device->open = false;
  return TRUE;
}

BOOL FakeWinApi::GetCommLineErrorCounts(HANDLE h, CommLineErrorCounts* counts) {
  Record("GetCommLineErrorCounts");
  FakeDevice* device = DeviceOf(h);
  if (!device) return FALSE;
  if (!counts) return Fail(ERROR_INVALID_PARAMETER);
  if (!device->keepsLineErrorCounts) return Fail(ERROR_INVALID_FUNCTION);
  *counts = device->lineErrorCounts;
  return TRUE;
}

std::string FakeWinApi::FailureDetail(HANDLE h) {
  if (h == INVALID_HANDLE_VALUE) return fail.openDetail;
  // Searches without DeviceOf, which would overwrite the last error for an unknown handle.
  for (const auto& entry : devices_)
    if (&entry.second == h && entry.second.open) return fail.detail;
  return {};
}

std::string FakeWinApi::LossReason(HANDLE h) {
  for (const auto& entry : devices_)
    if (&entry.second == h && entry.second.open) return entry.second.lossReason;
  return {};
}

DWORD FakeWinApi::GetTickCount() {
  Record("GetTickCount");
  // Read after recording, so a hook that moves `now` changes this very answer. From 1000 with a
  // step of 5, calls answer 1000, 1005, 1010.
  const DWORD answer = now;
  now += tickStep;
  return answer;
}

UINT_PTR FakeWinApi::SetTimer(HWND wnd, UINT_PTR id, UINT elapse, TIMERPROC) {
  Record("SetTimer", id, elapse);
  auto it = windows_.find(wnd);
  if (it == windows_.end()) return 0;
  // Setting a running id again replaces its period, so a window has one timer per id.
  it->second.timers[id] = elapse;
  return id;
}

BOOL FakeWinApi::KillTimer(HWND wnd, UINT_PTR id) {
  Record("KillTimer", id);
  auto it = windows_.find(wnd);
  // As on Windows, a failed KillTimer sets the last error: a caller that still needs an earlier
  // error must have taken it before.
  if (it == windows_.end() || it->second.timers.erase(id) == 0) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  return TRUE;
}

LRESULT FakeWinApi::DefWindowProcA(HWND, UINT msg, WPARAM, LPARAM) {
  Record("DefWindowProcA", msg);
  return defWindowProcResult;
}

HWND FakeWinApi::AllocateHWnd(TWndMethod method) {
  HWND wnd = reinterpret_cast<HWND>(nextWindow_);
  // Handles run 0x1000, 0x1010 and so on and are not reused, so a late call for a destroyed window
  // finds nothing.
  nextWindow_ += 0x10;
  windows_[wnd] = Window{std::move(method), {}};
  return wnd;
}

// The window's timers go with its entry.
void FakeWinApi::DeallocateHWnd(HWND wnd) { windows_.erase(wnd); }

bool FakeWinApi::TimerRunning(HWND wnd, UINT_PTR id) const {
  auto it = windows_.find(wnd);
  return it != windows_.end() && it->second.timers.count(id) > 0;
}

// Answers 0 for a missing timer and for one set with period 0; TimerRunning tells them apart.
UINT FakeWinApi::TimerPeriod(HWND wnd, UINT_PTR id) const {
  auto it = windows_.find(wnd);
  if (it == windows_.end()) return 0;
  auto timer = it->second.timers.find(id);
  return timer == it->second.timers.end() ? 0 : timer->second;
}

LRESULT FakeWinApi::Send(HWND wnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  auto it = windows_.find(wnd);
  if (it == windows_.end()) return 0;
  TMessage message{msg, wParam, lParam, 0};
  // A copy, so that a procedure that destroys its own window does not pull the rug from under us.
  TWndMethod method = it->second.method;
  method(message);
  return message.Result;
}

bool FakeWinApi::FireTimer(HWND wnd, UINT_PTR id) {
  if (!TimerRunning(wnd, id)) return false;
  Send(wnd, WM_TIMER, id);
  return true;
}

void FakeWinApi::FireAllTimers() {
  // The list is taken first because a procedure may stop timers or destroy windows, which would
  // invalidate a walk over the live tables. FireTimer checks each entry again, so a timer stopped
  // earlier in the round is skipped, and a newly added one waits for the next round.
  std::vector<std::pair<HWND, UINT_PTR>> due;
  for (const auto& [wnd, window] : windows_)
    for (const auto& timer : window.timers) due.emplace_back(wnd, timer.first);
  for (const auto& [wnd, id] : due) FireTimer(wnd, id);
}

}  // namespace win32
