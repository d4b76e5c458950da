// Utility windows and their timers on the Qt event loop.
//
// A utility window is a hidden QObject that holds its window procedure; the HWND is its address.
// Each SetTimer starts a Qt timer on it, and each expiry reaches the procedure as WM_TIMER through
// the event loop of the thread that created the window. Windows are created without needing a
// QCoreApplication; their timers fire only while an event loop runs.
//
// An expiry posts a tick event and the procedure runs when that event is delivered, not inside Qt's
// timer activation: Qt never re-enters a timer that is being activated, while a Windows timer keeps
// ticking into a procedure that runs a modal loop. As with WM_TIMER, a timer has at most one tick
// waiting at a time, and a killed timer's waiting tick is dropped.
#include "LinuxWinApiImpl.h"

#include <QCoreApplication>
#include <QEvent>
#include <QObject>
#include <QTimerEvent>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdio>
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
    timers_[qtId] = Timer{id, proc, ++serial_, false};
    return true;
  }

  bool KillTimer(UINT_PTR id) {
    const auto it = std::find_if(timers_.begin(), timers_.end(),
                                 [id](const auto& entry) { return entry.second.id == id; });
    if (it == timers_.end()) return false;
    killTimer(it->first);
    timers_.erase(it);
    return true;
  }

  // Stops every timer and destroys the window: at once, or, when called from inside the window's
  // own dispatch, as soon as that dispatch returns. The procedure is not called again either way.
  void Close() {
    for (const auto& entry : timers_) killTimer(entry.first);
    timers_.clear();
    closed_ = true;
    if (dispatching_ == 0) delete this;
  }

 protected:
  void timerEvent(QTimerEvent* event) override {
    const auto it = timers_.find(event->timerId());
    if (closed_ || it == timers_.end() || it->second.tickWaiting) return;
    it->second.tickWaiting = true;
    QCoreApplication::postEvent(this, new TickEvent(event->timerId(), it->second.serial),
                                Qt::LowEventPriority);
  }

  bool event(QEvent* event) override {
    if (event->type() != TickEvent::Type()) return QObject::event(event);
    const auto* tick = static_cast<TickEvent*>(event);
    Dispatch(tick->qtTimerId, tick->serial);  // may delete this window
    return true;
  }

 private:
  class TickEvent final : public QEvent {
   public:
    TickEvent(int id, std::uint64_t timerSerial) : QEvent(Type()), qtTimerId(id), serial(timerSerial) {}
    static QEvent::Type Type() {
      static const auto type = static_cast<QEvent::Type>(QEvent::registerEventType());
      return type;
    }
    const int qtTimerId;
    const std::uint64_t serial;
  };

  void Dispatch(int qtTimerId, std::uint64_t serial) {
    const auto it = timers_.find(qtTimerId);
    // Killed or replaced since the tick was posted (Qt may hand the same id to a later timer).
    if (closed_ || it == timers_.end() || it->second.serial != serial) return;
    it->second.tickWaiting = false;
    const Timer timer = it->second;

    {
      // The count goes down again however the procedure ends.
      struct Nesting {
        explicit Nesting(int& depth) : depth_(depth) { ++depth_; }
        ~Nesting() { --depth_; }
        int& depth_;
      } nesting(dispatching_);
      Call(timer.id, timer.proc);
    }
    // Closed during the dispatch: the delete was left to here, at the end of the window's own event
    // handler, as Qt runs a deferred delete. Nothing touches the window after it.
    if (closed_ && dispatching_ == 0) delete this;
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
      std::fprintf(stderr, "Unhandled exception in a message handler, which goes on with the next message: %s\n", error.what());
      std::fflush(stderr);
    } catch (...) {
      std::fprintf(stderr, "Unhandled exception in a message handler, which goes on with the next message (not a std::exception)\n");
      std::fflush(stderr);
    }
  }

  struct Timer {
    UINT_PTR id;
    TIMERPROC proc;
    std::uint64_t serial;  // tells this timer from an earlier one that had the same Qt id
    bool tickWaiting;  // a tick is posted and not yet delivered
  };

  TWndMethod method_;
  std::map<int, Timer> timers_;  // by Qt's timer id
  std::uint64_t serial_ = 0;
  int dispatching_ = 0;          // nesting depth of calls into the procedure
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
  const DWORD error = window == nullptr                       ? ERROR_INVALID_HANDLE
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
