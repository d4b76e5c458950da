// Utility windows and their timers on the Qt event loop.
//
// A utility window is a hidden QObject that holds its window procedure; the HWND is its address.
// Each SetTimer starts a Qt timer on it, and each expiry reaches the procedure as WM_TIMER through
// the event loop of the thread that created the window. Windows are created without needing a
// QCoreApplication; their timers fire only while an event loop runs.
//
// An expiry calls the procedure at once, from the window's timerEvent: no event is posted and no
// second pass of the event loop runs, so an idle tick costs little more than the procedure itself.
// Qt does not hand a timer's expiry to its object while that timer's previous expiry is still being
// handled, while a Windows timer keeps ticking into a procedure that runs a modal loop. So when an
// event loop runs inside a call of the procedure (the thread's event dispatcher starts a pass while
// the call is under way), the window starts a stand-in Qt timer of the same period for the rest of
// that call: its expiries are the next ticks, nested in the running one (a nested tick that runs a
// loop of its own gets a stand-in of its own). Of the Qt timers of one Windows timer only the
// innermost can fire at any moment, and expiries that pass while none can are not saved up: as with
// WM_TIMER, a timer has at most one tick due, and a killed timer ticks no more.
#include "LinuxWinApiImpl.h"
#include "PlatformReports.h"

#include <QAbstractEventDispatcher>
#include <QObject>
#include <QTimerEvent>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <exception>
#include <map>
#include <mutex>
#include <unordered_set>

namespace win32 {

namespace {

class UtilityWindow final : public QObject {
 public:
  explicit UtilityWindow(TWndMethod method) : method_(std::move(method)) {}

  // Starts timer `id`, replacing one with the same id. Answers false when Qt cannot start a timer
  // here (no event dispatcher on this thread).
  bool SetTimer(UINT_PTR id, UINT ms, TIMERPROC proc) {
    KillTimer(id);
    const int period = static_cast<int>(std::clamp<UINT>(ms, 1, INT_MAX));
    const int qtId = startTimer(period, Qt::PreciseTimer);
    if (qtId == 0) return false;
    timers_[id] = Timer{proc, period, ++serial_};
    qtTimers_[qtId] = QtTimer{id, serial_};
    WatchForNestedLoops();
    return true;
  }

  // Stops the timer and the stand-ins of its running dispatches.
  bool KillTimer(UINT_PTR id) {
    const auto it = timers_.find(id);
    if (it == timers_.end()) return false;
    const std::uint64_t serial = it->second.serial;
    timers_.erase(it);
    for (auto qt = qtTimers_.begin(); qt != qtTimers_.end();) {
      if (qt->second.serial == serial) {
        killTimer(qt->first);
        qt = qtTimers_.erase(qt);
      } else {
        ++qt;
      }
    }
    return true;
  }

  // Stops every timer and destroys the window: at once, or, when called from inside the window's
  // own dispatch, as soon as that dispatch returns. The procedure is not called again either way.
  void Close() {
    for (const auto& entry : qtTimers_) killTimer(entry.first);
    qtTimers_.clear();
    timers_.clear();
    closed_ = true;
    if (dispatching_ == 0) delete this;
  }

 protected:
  void timerEvent(QTimerEvent* event) override {
    const auto qt = qtTimers_.find(event->timerId());
    if (closed_ || qt == qtTimers_.end()) return;
    const QtTimer ticks = qt->second;
    Dispatch(ticks.id, ticks.serial);  // may delete this window
  }

 private:
  // A call of the procedure under way; they nest.
  struct Running {
    UINT_PTR id;
    std::uint64_t serial;
    int period;
    int standIn;  // Qt's id of its stand-in, 0 while it has none
    Running* outer;
  };

  void Dispatch(UINT_PTR id, std::uint64_t serial) {
    const auto it = timers_.find(id);
    // Killed or replaced (a stand-in of an earlier timer with this id is killed with it).
    if (it == timers_.end() || it->second.serial != serial) return;
    const Timer timer = it->second;

    Running running{id, serial, timer.period, 0, innermost_};
    {
      // The count and the chain of running calls are restored however the procedure ends.
      struct Nesting {
        Nesting(UtilityWindow& window, Running& running) : window_(window) {
          ++window_.dispatching_;
          window_.innermost_ = &running;
        }
        ~Nesting() {
          --window_.dispatching_;
          window_.innermost_ = window_.innermost_->outer;
        }
        UtilityWindow& window_;
      } nesting(*this, running);
      Call(id, timer.proc);
    }
    // Unless a kill took it already (Qt may have handed its id to a new timer since).
    const auto left = qtTimers_.find(running.standIn);
    if (running.standIn != 0 && left != qtTimers_.end() && left->second.serial == serial) {
      killTimer(running.standIn);
      qtTimers_.erase(left);
    }
    // Closed during the dispatch: the delete was left to here, at the end of the window's own event
    // handler, as Qt runs a deferred delete. Nothing touches the window after it.
    if (closed_ && dispatching_ == 0) delete this;
  }

  // A pass of an event loop on this thread while the procedure is being called is a loop run inside
  // it. Every dispatcher tells of a pass before it waits (aboutToBlock) or, when it does not wait,
  // as it starts (awake); the UNIX dispatcher says awake at the start of every pass, GLib's only
  // after a pass that waited has dispatched something, which a loop whose only source is the held
  // back timer never does. So both signals count. Connected once, with the first timer (a thread
  // that can start timers has its dispatcher); between ticks the slot only sees that no call is
  // under way.
  void WatchForNestedLoops() {
    if (watching_) return;
    QAbstractEventDispatcher* dispatcher = QAbstractEventDispatcher::instance(thread());
    if (dispatcher == nullptr) return;
    watching_ = true;
    const auto passStarts = [this] {
      if (innermost_ != nullptr && innermost_->standIn == 0) StartStandIn(*innermost_);
    };
    QObject::connect(dispatcher, &QAbstractEventDispatcher::awake, this, passStarts);
    QObject::connect(dispatcher, &QAbstractEventDispatcher::aboutToBlock, this, passStarts);
  }

  // A stand-in that cannot be started only loses the ticks nested in this call.
  void StartStandIn(Running& running) {
    if (closed_) return;
    const auto it = timers_.find(running.id);
    if (it == timers_.end() || it->second.serial != running.serial) return;  // killed or replaced
    running.standIn = startTimer(running.period, Qt::PreciseTimer);
    if (running.standIn != 0) qtTimers_[running.standIn] = QtTimer{running.id, running.serial};
  }

  // Calls the procedure for one tick. An exception that escapes it ends this message, not the
  // program: like a Windows message loop, the dispatch reports it and carries on with the next
  // message (Qt cannot pass an exception through its event loop).
  void Call(UINT_PTR id, TIMERPROC proc) noexcept {
    try {
      if (proc != nullptr) {
        proc(this, WM_TIMER, id, LinuxWinApi().GetTickCount());
      } else if (method_) {
        TMessage message{WM_TIMER, id, 0, 0};
        method_(message);
      }
    } catch (const std::exception& error) {
      ReportHandlerException(error.what());
    } catch (...) {
      ReportHandlerException(nullptr);
    }
  }

  struct Timer {
    TIMERPROC proc;
    int period;            // in ms
    std::uint64_t serial;  // tells this timer from an earlier one that had the same id
  };
  // A Qt timer that ticks a Windows timer: the one SetTimer started, or a running dispatch's
  // stand-in.
  struct QtTimer {
    UINT_PTR id;
    std::uint64_t serial;  // of the Windows timer it ticks
  };

  TWndMethod method_;
  std::map<UINT_PTR, Timer> timers_;  // by the Windows timer's id
  std::map<int, QtTimer> qtTimers_;   // by Qt's timer id
  std::uint64_t serial_ = 0;
  int dispatching_ = 0;           // nesting depth of calls into the procedure
  Running* innermost_ = nullptr;  // the innermost call under way
  bool watching_ = false;         // for event loops run inside a call
  bool closed_ = false;
};

// The windows that exist, in every thread: each thread makes and uses its own, the set is shared
// and guarded.
std::mutex liveWindowsLock;
std::unordered_set<UtilityWindow*>& LiveWindows() {
  static std::unordered_set<UtilityWindow*> windows;
  return windows;
}

UtilityWindow* WindowOf(HWND wnd) {
  if (wnd == nullptr) return nullptr;
  auto* window = static_cast<UtilityWindow*>(wnd);
  const std::lock_guard<std::mutex> lock(liveWindowsLock);
  return LiveWindows().count(window) != 0 ? window : nullptr;
}

}  // namespace

// A window that does not exist fails with ERROR_INVALID_HANDLE, a timer that cannot be started with
// ERROR_INVALID_PARAMETER. Killing a timer that is not set fails and leaves the last error alone:
// Disconnect kills the poll timer of a port whose Connect failed before starting it, and the
// reason for that failure must survive the clean-up.
UINT_PTR LinuxWinApiImpl::SetTimer(HWND wnd, UINT_PTR id, UINT elapse, TIMERPROC proc) {
  UtilityWindow* window = WindowOf(wnd);
  const DWORD error = window == nullptr                     ? ERROR_INVALID_HANDLE
                      : !window->SetTimer(id, elapse, proc) ? ERROR_INVALID_PARAMETER
                                                            : ERROR_SUCCESS;
  if (error == ERROR_SUCCESS) return id;
  SetLastError(error);
  return 0;
}

BOOL LinuxWinApiImpl::KillTimer(HWND wnd, UINT_PTR id) {
  UtilityWindow* window = WindowOf(wnd);
  if (window == nullptr) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  return window->KillTimer(id) ? TRUE : FALSE;
}

LRESULT LinuxWinApiImpl::DefWindowProcA(HWND, UINT, WPARAM, LPARAM) { return 0; }

HWND LinuxWinApiImpl::AllocateHWnd(TWndMethod method) {
  auto* window = new UtilityWindow(std::move(method));
  const std::lock_guard<std::mutex> lock(liveWindowsLock);
  LiveWindows().insert(window);
  return window;
}

void LinuxWinApiImpl::DeallocateHWnd(HWND wnd) {
  if (wnd == nullptr) return;
  auto* window = static_cast<UtilityWindow*>(wnd);
  {
    const std::lock_guard<std::mutex> lock(liveWindowsLock);
    if (LiveWindows().erase(window) == 0) return;
  }
  window->Close();
}

}  // namespace win32
