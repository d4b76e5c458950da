// The Windows implementation of WinApi: every call goes to the system's own, translated between the
// driver's platform types (win32.h: fixed-width DWORD, the DCB's flags as one word) and those of
// <windows.h> (DWORD is unsigned long, the DCB's flags are bit fields).
//
// The two headers cannot meet in one file in just any order: <windows.h> makes macros of many of
// the names that win32.h declares (TRUE, INVALID_HANDLE_VALUE, WM_TIMER, the ERROR_ codes ...).
// win32.h comes first here, and after <windows.h> this file names the driver's types only by names
// that are not macros there (win32::DCB, win32::DWORD, ...) and its constants through the copies
// taken below. The error codes are the same numbers in both, so GetLastError is the system's own.
//
// A utility window (AllocateHWnd) is a message-only window whose procedure hands every message to
// the TWndMethod it was made with. The message loop that dispatches to it is the program's own
// (GetMessage/DispatchMessage); so is the thread: a window and its timers belong to the thread
// that made it.
#include "PlatformReports.h"
#include "WinApi.h"

namespace {
// The driver's names that <windows.h> turns into macros, taken while they are still names.
constexpr win32::UINT OurWmTimer = win32::WM_TIMER;
constexpr win32::DWORD OurDtrMask = win32::DCB_fDtrControlMask;
constexpr win32::DWORD OurRtsMask = win32::DCB_fRtsControlMask;
}  // namespace

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <exception>
#include <map>
#include <mutex>
#include <utility>

static_assert(OurWmTimer == WM_TIMER, "WM_TIMER is the same message on both sides");
static_assert(sizeof(win32::DWORD) == sizeof(::DWORD), "a DWORD is 32 bits on both sides");
static_assert(sizeof(win32::HANDLE) == sizeof(::HANDLE), "handles are pointers on both sides");
static_assert(sizeof(win32::WPARAM) == sizeof(::WPARAM) && sizeof(win32::LPARAM) == sizeof(::LPARAM),
              "message parameters have the same width on both sides");

namespace win32 {

DWORD GetLastError() { return ::GetLastError(); }
void SetLastError(DWORD code) { ::SetLastError(code); }

namespace {

// ---- DCB ------------------------------------------------------------------------------------------

::DCB ToSystem(const win32::DCB& ours) {
  ::DCB dcb{};
  dcb.DCBlength = sizeof(::DCB);
  dcb.BaudRate = ours.BaudRate;
  const DWORD f = ours.Flags;
  dcb.fBinary = (f & DCB_fBinary) != 0;
  dcb.fParity = (f & DCB_fParity) != 0;
  dcb.fOutxCtsFlow = (f & DCB_fOutxCtsFlow) != 0;
  dcb.fOutxDsrFlow = (f & DCB_fOutxDsrFlow) != 0;
  dcb.fDtrControl = (f & OurDtrMask) >> DCB_fDtrControlShift;
  dcb.fDsrSensitivity = (f & DCB_fDsrSensitivity) != 0;
  dcb.fTXContinueOnXoff = (f & DCB_fTXContinueOnXoff) != 0;
  dcb.fOutX = (f & DCB_fOutX) != 0;
  dcb.fInX = (f & DCB_fInX) != 0;
  dcb.fErrorChar = (f & DCB_fErrorChar) != 0;
  dcb.fNull = (f & DCB_fNull) != 0;
  dcb.fRtsControl = (f & OurRtsMask) >> DCB_fRtsControlShift;
  dcb.fAbortOnError = (f & DCB_fAbortOnError) != 0;
  dcb.XonLim = ours.XonLim;
  dcb.XoffLim = ours.XoffLim;
  dcb.ByteSize = ours.ByteSize;
  dcb.Parity = ours.Parity;
  dcb.StopBits = ours.StopBits;
  dcb.XonChar = ours.XonChar;
  dcb.XoffChar = ours.XoffChar;
  dcb.ErrorChar = ours.ErrorChar;
  dcb.EofChar = ours.EofChar;
  dcb.EvtChar = ours.EvtChar;
  return dcb;
}

// Whether the port took the line settings asked for: the rate to within 2 % (a port makes the
// nearest it can), data bits, parity and stop bits exactly.
bool LineSettingsTaken(const ::DCB& asked, const ::DCB& applied) {
  const ::DWORD off =
      asked.BaudRate > applied.BaudRate ? asked.BaudRate - applied.BaudRate : applied.BaudRate - asked.BaudRate;
  return static_cast<unsigned long long>(off) * 50 <= asked.BaudRate && asked.ByteSize == applied.ByteSize &&
         asked.Parity == applied.Parity && asked.StopBits == applied.StopBits;
}

// ---- Utility windows ------------------------------------------------------------------------------

constexpr char UtilityClassName[] = "SerialPortDriverUtilityWindow";
// HWND_MESSAGE names a type that is also one of the driver's names here; the cast keeps the system's.

// What a utility window holds: the procedure, and how deeply it is running now, so that a window
// destroyed from inside its own procedure is freed only once that call has returned.
struct UtilityWindow {
  TWndMethod method;
  int dispatching = 0;
  bool closed = false;
};

// Calls the procedure for one message. An exception that escapes it ends this message, not the
// program: it must not unwind through the system's dispatch, so it is reported here and the loop
// goes on with the next message.
LRESULT Call(UtilityWindow& window, UINT msg, WPARAM wParam, LPARAM lParam) noexcept {
  TMessage message{msg, wParam, lParam, 0};
  try {
    window.method(message);
  } catch (const std::exception& error) {
    ReportHandlerException(error.what());
  } catch (...) {
    ReportHandlerException(nullptr);
  }
  return message.Result;
}

LRESULT CALLBACK UtilityWindowProc(::HWND wnd, ::UINT msg, ::WPARAM wParam, ::LPARAM lParam) {
  auto* window = reinterpret_cast<UtilityWindow*>(::GetWindowLongPtrA(wnd, GWLP_USERDATA));
  // The window's last message, whoever destroys it (DeallocateHWnd, a DestroyWindow of its own, the
  // end of its thread): what it holds goes with it, or once a call into it running now returns.
  if (msg == WM_NCDESTROY && window != nullptr) {
    ::SetWindowLongPtrA(wnd, GWLP_USERDATA, 0);
    window->closed = true;
    if (window->dispatching == 0) delete window;
    return ::DefWindowProcA(wnd, msg, wParam, lParam);
  }
  // Messages of creation and destruction, and any after DeallocateHWnd, go to the default.
  if (window == nullptr || window->closed || !window->method) return ::DefWindowProcA(wnd, msg, wParam, lParam);
  ++window->dispatching;
  const LRESULT result = Call(*window, msg, wParam, lParam);
  --window->dispatching;
  if (window->closed && window->dispatching == 0) delete window;  // DeallocateHWnd from inside
  return result;
}

// The module the utility window class belongs to: this library's, a DLL or the program.
HINSTANCE ThisModule() {
  HMODULE module = nullptr;
  ::GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                       reinterpret_cast<LPCSTR>(&UtilityWindowProc), &module);
  return module;
}

bool RegisterUtilityClass() {
  static const bool registered = [] {
    WNDCLASSEXA wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = UtilityWindowProc;
    wc.hInstance = ThisModule();
    wc.lpszClassName = UtilityClassName;
    return ::RegisterClassExA(&wc) != 0 || ::GetLastError() == ERROR_CLASS_ALREADY_EXISTS;
  }();
  return registered;
}

// Timer procedures, by window and timer id: the system calls a procedure of its own type, which
// passes the call on to the driver-side one.
std::mutex timerProcsLock;
std::map<std::pair<::HWND, UINT_PTR>, TIMERPROC>& TimerProcs() {
  static std::map<std::pair<::HWND, UINT_PTR>, TIMERPROC> procs;
  return procs;
}

void CALLBACK TimerProcTrampoline(::HWND wnd, ::UINT msg, UINT_PTR id, ::DWORD time) {
  TIMERPROC proc = nullptr;
  {
    std::lock_guard<std::mutex> lock(timerProcsLock);
    const auto it = TimerProcs().find({wnd, id});
    if (it != TimerProcs().end()) proc = it->second;
  }
  if (proc == nullptr) return;
  try {
    proc(wnd, msg, id, time);
  } catch (const std::exception& error) {
    ReportHandlerException(error.what());
  } catch (...) {
    ReportHandlerException(nullptr);
  }
}

class WindowsWinApiImpl final : public WinApi {
 public:
  HANDLE CreateFileA(LPCSTR name, DWORD access, DWORD share, SECURITY_ATTRIBUTES* security, DWORD creation, DWORD flags,
                     HANDLE templateFile) override {
    return ::CreateFileA(name, access, share, reinterpret_cast<LPSECURITY_ATTRIBUTES>(security), creation, flags,
                         templateFile);
  }

  BOOL SetCommState(HANDLE h, win32::DCB* dcb) override {
    if (dcb == nullptr) {
      ::SetLastError(ERROR_INVALID_PARAMETER);
      return 0;
    }
    ::DCB before{};
    before.DCBlength = sizeof before;
    if (!::GetCommState(h, &before)) return 0;
    ::DCB system = ToSystem(*dcb);
    if (!::SetCommState(h, &system)) return 0;
    // A port that cannot make a rate or frame may keep another without failing the call: read back
    // what it took, and refuse the settings with the previous ones put back.
    ::DCB applied{};
    applied.DCBlength = sizeof applied;
    if (!::GetCommState(h, &applied)) return 0;
    if (!LineSettingsTaken(system, applied)) {
      ::SetCommState(h, &before);
      ::SetLastError(ERROR_INVALID_PARAMETER);
      return 0;
    }
    return 1;
  }

  BOOL PurgeComm(HANDLE h, DWORD flags) override { return ::PurgeComm(h, flags); }

  BOOL SetupComm(HANDLE h, DWORD inQueue, DWORD outQueue) override { return ::SetupComm(h, inQueue, outQueue); }

  BOOL SetCommTimeouts(HANDLE h, win32::COMMTIMEOUTS* timeouts) override {
    if (timeouts == nullptr) {
      ::SetLastError(ERROR_INVALID_PARAMETER);
      return 0;
    }
    ::COMMTIMEOUTS system{};
    system.ReadIntervalTimeout = timeouts->ReadIntervalTimeout;
    system.ReadTotalTimeoutMultiplier = timeouts->ReadTotalTimeoutMultiplier;
    system.ReadTotalTimeoutConstant = timeouts->ReadTotalTimeoutConstant;
    system.WriteTotalTimeoutMultiplier = timeouts->WriteTotalTimeoutMultiplier;
    system.WriteTotalTimeoutConstant = timeouts->WriteTotalTimeoutConstant;
    return ::SetCommTimeouts(h, &system);
  }

  BOOL ClearCommError(HANDLE h, DWORD* errors, win32::COMSTAT* stat) override {
    ::DWORD systemErrors = 0;
    ::COMSTAT systemStat{};
    const BOOL ok =
        ::ClearCommError(h, errors != nullptr ? &systemErrors : nullptr, stat != nullptr ? &systemStat : nullptr);
    if (ok) {
      if (errors != nullptr) *errors = systemErrors;
      if (stat != nullptr) {
        stat->Flags = (systemStat.fCtsHold ? 0x01u : 0u) | (systemStat.fDsrHold ? 0x02u : 0u) |
                      (systemStat.fRlsdHold ? 0x04u : 0u) | (systemStat.fXoffHold ? 0x08u : 0u) |
                      (systemStat.fXoffSent ? 0x10u : 0u) | (systemStat.fEof ? 0x20u : 0u) |
                      (systemStat.fTxim ? 0x40u : 0u);
        stat->cbInQue = systemStat.cbInQue;
        stat->cbOutQue = systemStat.cbOutQue;
      }
    }
    return ok;
  }

  BOOL ReadFile(HANDLE h, void* buffer, DWORD toRead, DWORD* read, OVERLAPPED* ov) override {
    ::DWORD count = 0;
    const BOOL ok =
        ::ReadFile(h, buffer, toRead, read != nullptr ? &count : nullptr, reinterpret_cast<LPOVERLAPPED>(ov));
    if (read != nullptr) *read = count;
    return ok;
  }

  BOOL WriteFile(HANDLE h, const void* buffer, DWORD toWrite, DWORD* written, OVERLAPPED* ov) override {
    ::DWORD count = 0;
    const BOOL ok =
        ::WriteFile(h, buffer, toWrite, written != nullptr ? &count : nullptr, reinterpret_cast<LPOVERLAPPED>(ov));
    if (written != nullptr) *written = count;
    return ok;
  }

  BOOL EscapeCommFunction(HANDLE h, DWORD func) override { return ::EscapeCommFunction(h, func); }
  BOOL SetCommBreak(HANDLE h) override { return ::SetCommBreak(h); }
  BOOL ClearCommBreak(HANDLE h) override { return ::ClearCommBreak(h); }

  BOOL GetCommModemStatus(HANDLE h, DWORD* modemStat) override {
    ::DWORD status = 0;
    const BOOL ok = ::GetCommModemStatus(h, &status);
    if (modemStat != nullptr) *modemStat = ok ? status : 0;
    return ok;
  }

  BOOL CloseHandle(HANDLE h) override { return ::CloseHandle(h); }

  DWORD GetTickCount() override { return ::GetTickCount(); }

  // Only window timers: without a window the system would make a thread timer with an id of its
  // own choosing, which a KillTimer with the id asked for never stops.
  UINT_PTR SetTimer(HWND wnd, UINT_PTR id, UINT elapse, TIMERPROC proc) override {
    const auto window = static_cast<::HWND>(wnd);
    if (window == nullptr) {
      ::SetLastError(ERROR_INVALID_WINDOW_HANDLE);
      return 0;
    }
    if (proc == nullptr) {
      std::lock_guard<std::mutex> lock(timerProcsLock);
      TimerProcs().erase({window, id});
      return ::SetTimer(window, id, elapse, nullptr);
    }
    const UINT_PTR made = ::SetTimer(window, id, elapse, TimerProcTrampoline);
    if (made != 0) {
      std::lock_guard<std::mutex> lock(timerProcsLock);
      TimerProcs()[{window, made}] = proc;
    }
    return made;
  }

  BOOL KillTimer(HWND wnd, UINT_PTR id) override {
    const auto window = static_cast<::HWND>(wnd);
    {
      std::lock_guard<std::mutex> lock(timerProcsLock);
      TimerProcs().erase({window, id});
    }
    return ::KillTimer(window, id);
  }

  LRESULT DefWindowProcA(HWND wnd, UINT msg, WPARAM wParam, LPARAM lParam) override {
    return ::DefWindowProcA(static_cast<::HWND>(wnd), msg, wParam, lParam);
  }

  HWND AllocateHWnd(TWndMethod method) override {
    if (!RegisterUtilityClass()) return nullptr;
    const ::HWND wnd = ::CreateWindowExA(0, UtilityClassName, "", 0, 0, 0, 0, 0, static_cast<::HWND>(HWND_MESSAGE),
                                         nullptr, ThisModule(), nullptr);
    if (wnd == nullptr) return nullptr;
    auto* window = new UtilityWindow{std::move(method)};
    ::SetWindowLongPtrA(wnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(window));
    return wnd;
  }

  // Destroys the window with its timers. Called from inside the window's own procedure, the
  // procedure is not called again and is freed once that call returns. What the window holds is
  // freed by its WM_NCDESTROY, so a window destroyed earlier by other means left nothing behind.
  void DeallocateHWnd(HWND wnd) override {
    const auto window = static_cast<::HWND>(wnd);
    if (window == nullptr) return;
    {
      std::lock_guard<std::mutex> lock(timerProcsLock);
      auto& procs = TimerProcs();
      for (auto it = procs.begin(); it != procs.end();)
        it = it->first.first == window ? procs.erase(it) : std::next(it);
    }
    if (::IsWindow(window)) ::DestroyWindow(window);
  }
};

}  // namespace

WinApi& WindowsWinApi() {
  static WindowsWinApiImpl api;
  return api;
}

}  // namespace win32
