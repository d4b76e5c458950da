// Serial communications on Linux terminals, and the tick counter.
//
// A device handle points to a CommDevice: the open terminal and the time-outs that ReadFile and
// WriteFile honour. The terminal is opened non-blocking and left that way; every wait of a call is
// bounded by the stored time-outs. Handles are checked against the set of open devices, so a stale
// or invalid handle fails cleanly instead of touching memory that is gone.
//
// Each open device also has an input queue of its own, which a thread of the device fills from the
// terminal whatever the program's thread is doing, as a Windows serial driver fills its queue from
// the UART between the program's polls. The kernel's queue alone is small (a pseudo-terminal holds
// under 12 KB), so without it a program that polls every 50 ms, or is busy for a while, would stall
// a fast line. Every byte passes through the queue: cbInQue counts it, ReadFile reads from it (and
// waits on it) and a purge empties it.
#include "LinuxWinApiImpl.h"

#include "ByteQueue.h"
#include "CommSettings.h"
#include "CommTimeouts.h"
#include "DeviceNames.h"
#include "KernelTermios.h"
#include "LineErrorCounts.h"
#include "ReaderThread.h"
#include "SystemErrors.h"

#include <fcntl.h>
#include <linux/major.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstring>
#include <ctime>
#include <memory>
#include <atomic>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <unordered_set>

namespace win32 {

namespace {

using Clock = CommClock;

class InputQueue;

struct CommDevice {
  int fd = -1;
  COMMTIMEOUTS timeouts{};            // all zero, as Windows opens a port: reads wait for the full count
  DWORD outQueueSize = 0;             // as SetupComm asked: writes keep the output queue within it (0: none)
  bool countsLineErrors = false;      // the driver keeps line error counters (TIOCGICOUNT)
  KernelLineCounters atOpen{};        // their values when the port was opened
  KernelLineCounters counters{};      // their values when ClearCommError last reported them
  std::uint64_t openNumber = 0;       // this open's own number (CommLineErrorCounts::open)
  std::unique_ptr<InputQueue> queue;  // what the device's thread took from the terminal
};

// The devices open in this process, by handle. Drivers may live on several threads (each on its
// own), so the set and the count of opens are shared between them and guarded; a device itself is
// used by the thread that opened it (and its own reader thread, through its queue).
class OpenDeviceSet {
 public:
  void Insert(CommDevice* device) {
    const std::lock_guard<std::mutex> lock(mutex_);
    devices_.insert(device);
  }
  bool Erase(CommDevice* device) {
    const std::lock_guard<std::mutex> lock(mutex_);
    return devices_.erase(device) != 0;
  }
  bool Contains(CommDevice* device) const {
    const std::lock_guard<std::mutex> lock(mutex_);
    return devices_.count(device) != 0;
  }
  std::uint64_t NextOpenNumber() { return ++opens_; }

 private:
  mutable std::mutex mutex_;
  std::unordered_set<CommDevice*> devices_;
  std::atomic<std::uint64_t> opens_{0};
};

OpenDeviceSet& OpenDevices() {
  static OpenDeviceSet devices;
  return devices;
}

// The open device behind `h`; null, with ERROR_INVALID_HANDLE as the last error, when there is none.
CommDevice* DeviceOf(HANDLE h) {
  auto* device = static_cast<CommDevice*>(h);
  if (h != nullptr && h != INVALID_HANDLE_VALUE && OpenDevices().Contains(device)) return device;
  SetLastError(ERROR_INVALID_HANDLE);
  return nullptr;
}

// Failure of a system call: the last error stands for its errno.
BOOL FailErrno() { return FailWith(WinErrorFromErrno(errno)); }

// Waits up to `ms` (nullopt: without limit) for `events` and answers the events that came; 0 when
// the time ran out.
short Wait(int fd, short events, std::optional<std::int64_t> ms) {
  pollfd p{fd, events, 0};
  const int timeout = ms ? static_cast<int>(std::clamp<std::int64_t>(*ms, 0, INT_MAX)) : -1;
  int r;
  do r = ::poll(&p, 1, timeout);
  while (r < 0 && errno == EINTR);
  if (r < 0) return POLLERR;
  return r == 0 ? 0 : p.revents;
}

constexpr short kHangUp = POLLHUP | POLLERR | POLLNVAL;

// A terminal that has hung up (its pty master closed, its USB adapter unplugged) reports it to poll.
bool HungUp(int fd) { return (Wait(fd, POLLIN, 0) & kHangUp) != 0; }

// Bytes taken from the terminal and not yet read, oldest first, and the thread that takes them. The
// thread reads whenever the terminal has input, until the queue is full; it then waits, and the
// terminal's own queue and its flow control hold the line, until reading or purging makes room.
// Every byte of the terminal passes through the queue, so nobody else reads the descriptor. The
// thread reads with the lock held: a read of a non-blocking terminal takes microseconds, and a purge
// then empties the queue and the terminal's input at one point of the thread's progress.
//
// The thread takes bytes off the terminal as soon as it offers them, and never leaves them there
// to save a wake-up: a hang-up discards what the terminal still holds (a pty's unread input is gone
// the moment its far end closes, an unplugged adapter's with it), so a byte left in the kernel for
// a while is a byte that can be lost. What the queue holds survives the hang-up and is read as
// usual. For the same reason a status query (Size) takes in what the terminal holds itself before it
// counts: its count is what the device has received, even when the thread has not run yet.
//
// When the terminal hangs up or fails, the thread takes what it still offers and ends; the bytes
// already queued stay to be read.
class InputQueue {
 public:
  // Room for a burst between two ticks of a fast line (about 0.4 s at 3 Mbit/s, longer than any
  // poll period), or more when SetupComm asks for it. Left uninitialised, so the memory is committed
  // only as far as a burst reaches.
  static constexpr std::size_t kMinCapacity = 1024 * 1024;

  // Starts the thread; false, with errno set, when it cannot be had.
  bool Start(int fd) {
    fd_ = fd;
    wake_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wake_ < 0) return false;
    // Registered once: a wake-up then costs no setting up and taking down of the watch.
    watch_ = ::epoll_create1(EPOLL_CLOEXEC);
    if (watch_ < 0) return false;
    for (const int watched : {fd_, wake_}) {
      epoll_event e{};
      e.events = EPOLLIN;
      e.data.fd = watched;
      if (::epoll_ctl(watch_, EPOLL_CTL_ADD, watched, &e) != 0) return false;
    }
    return StartReaderThread(thread_, "serial-input", [this] { Run(); });
  }

  // Stops the thread and waits for it; the descriptor is the caller's to close afterwards.
  ~InputQueue() {
    if (thread_.joinable()) {
      {
        const std::lock_guard<std::mutex> lock(mutex_);
        stop_ = true;
      }
      room_.notify_all();
      Wake();
      thread_.join();
    }
    if (watch_ >= 0) ::close(watch_);
    if (wake_ >= 0) ::close(wake_);
  }

  // What the queue holds, with what the terminal holds taken in first.
  std::size_t Size() {
    const std::lock_guard<std::mutex> lock(mutex_);
    if (!ended_) TakeFromTerminal();
    return bytes_.Size();
  }

  std::size_t Take(std::uint8_t* out, std::size_t max) {
    std::unique_lock<std::mutex> lock(mutex_);
    const bool wasFull = bytes_.Full();
    const std::size_t n = bytes_.Take(out, max);
    lock.unlock();
    if (wasFull && n > 0) room_.notify_all();
    return n;
  }

  // Empties the queue and the terminal's input together; false, with errno set, when the terminal
  // refuses the flush.
  bool Clear() {
    std::unique_lock<std::mutex> lock(mutex_);
    bytes_.Clear();
    const bool flushed = ::tcflush(fd_, TCIFLUSH) == 0;
    const int err = errno;
    lock.unlock();
    room_.notify_all();
    errno = err;
    return flushed;
  }

  // Makes room for at least `capacity` bytes, keeping what is queued; false when the memory cannot
  // be had.
  bool Reserve(std::size_t capacity) {
    std::unique_lock<std::mutex> lock(mutex_);
    if (!bytes_.Reserve(capacity)) return false;
    lock.unlock();
    room_.notify_all();
    return true;
  }

  // Waits until bytes are queued, the thread has ended or `deadline` (nullopt: none) has passed;
  // true when bytes are queued.
  bool WaitForInput(std::optional<Clock::time_point> deadline) {
    std::unique_lock<std::mutex> lock(mutex_);
    const auto ready = [this] { return !bytes_.Empty() || ended_; };
    if (deadline)
      arrived_.wait_until(lock, *deadline, ready);
    else
      arrived_.wait(lock, ready);
    return !bytes_.Empty();
  }

  // Whether the terminal has gone, as far as the queue can tell: the thread has ended, or the
  // terminal reports a hang-up (the thread then ends at once, having taken what the terminal still
  // offered, and this waits for it).
  bool TerminalGone() {
    if (!HungUp(fd_)) {
      const std::lock_guard<std::mutex> lock(mutex_);
      return ended_;
    }
    std::unique_lock<std::mutex> lock(mutex_);
    arrived_.wait_for(lock, std::chrono::seconds(1), [this] { return ended_; });
    return true;
  }

 private:
  void Run() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      room_.wait(lock, [this] { return stop_ || !bytes_.Full(); });
      if (stop_) return;
      lock.unlock();
      epoll_event ready[2];
      const int r = ::epoll_wait(watch_, ready, 2, -1);
      lock.lock();
      if (r < 0 && errno == EINTR) continue;
      if (r < 0) break;
      if (stop_) return;
      if (std::none_of(ready, ready + r, [this](const epoll_event& e) { return e.data.fd == fd_; })) continue;
      const ssize_t n = TakeFromTerminal();
      if (n <= 0 && (n == 0 ? HungUp(fd_) : errno != EAGAIN && errno != EINTR)) {
        // A raw terminal with nothing to read answers 0 (a status query may have taken what woke
        // the thread); one that has hung up answers 0 or EIO for ever. The calls report the fault
        // themselves.
        break;
      }
    }
    ended_ = true;
    arrived_.notify_all();
  }

  // Reads what the terminal holds into the queue's room, with the lock held; answers read(2)'s
  // result (0 when there is no room).
  ssize_t TakeFromTerminal() {
    std::uint8_t* const tail = bytes_.Tail(1);
    if (bytes_.TailRoom() == 0) return 0;
    const ssize_t n = ::read(fd_, tail, bytes_.TailRoom());
    if (n > 0) {
      bytes_.Commit(static_cast<std::size_t>(n));
      arrived_.notify_all();
    }
    return n;
  }

  // Makes the eventfd readable: ends the thread's watch once the queue is closed.
  void Wake() const {
    const std::uint64_t one = 1;
    while (::write(wake_, &one, sizeof one) < 0 && errno == EINTR) {
    }
  }

  int fd_ = -1;
  int wake_ = -1;   // an eventfd, readable once the queue is closed
  int watch_ = -1;  // an epoll set of the terminal (for input or a hang-up) and wake_
  std::thread thread_;
  mutable std::mutex mutex_;
  std::condition_variable arrived_;  // bytes were queued, or the thread ended
  std::condition_variable room_;     // the queue has room again, or is closed
  TByteQueue bytes_{kMinCapacity};
  bool stop_ = false;   // the queue is being closed
  bool ended_ = false;  // the terminal hung up or failed, and the thread took what it offered
};

// Raises or lowers one modem output line. A terminal without modem lines (a pseudo-terminal)
// refuses the request, which is not an error.
bool SetModemLine(int fd, int line, bool raised) {
  int bits = line;
  if (::ioctl(fd, raised ? TIOCMBIS : TIOCMBIC, &bits) == 0) return true;
  return errno == ENOTTY || errno == EINVAL;
}

// The line errors counted by the driver since the last call, as a CE_* mask.
DWORD NewLineErrors(CommDevice& device) {
  if (!device.countsLineErrors) return 0;
  KernelLineCounters now{};
  if (!KernelTty().lineCounters(device.fd, now)) return 0;
  const KernelLineCounters& was = device.counters;
  DWORD errors = 0;
  if (now.bufferOverrun != was.bufferOverrun) errors |= CE_RXOVER;
  if (now.overrun != was.overrun) errors |= CE_OVERRUN;
  if (now.parity != was.parity) errors |= CE_RXPARITY;
  if (now.frame != was.frame) errors |= CE_FRAME;
  if (now.brk != was.brk) errors |= CE_BREAK;
  device.counters = now;
  return errors;
}

// A pseudo-terminal slave (Unix98 or legacy). Its settings carry no wire frame: the kernel always
// reports 8 data bits and no parity for it.
bool IsPseudoTerminal(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISCHR(st.st_mode)) return false;
  const unsigned int kind = major(st.st_rdev);
  return (kind >= UNIX98_PTY_SLAVE_MAJOR && kind < UNIX98_PTY_SLAVE_MAJOR + UNIX98_PTY_MAJOR_COUNT) ||
         kind == PTY_SLAVE_MAJOR;
}

}  // namespace

WinApi& LinuxWinApi() {
  static LinuxWinApiImpl api;
  return api;
}

HANDLE LinuxWinApiImpl::CreateFileA(LPCSTR name, DWORD access, DWORD share, SECURITY_ATTRIBUTES*, DWORD creation, DWORD,
                                    HANDLE templateFile) {
  const auto refuse = [](DWORD code) {
    SetLastError(code);
    return INVALID_HANDLE_VALUE;
  };
  if (name == nullptr || *name == '\0') return refuse(ERROR_INVALID_PARAMETER);
  if (access != (GENERIC_READ | GENERIC_WRITE) || share != 0 || creation != OPEN_EXISTING || templateFile != nullptr)
    return refuse(ERROR_INVALID_PARAMETER);
  const std::string path = ResolveCommDeviceName(name);
  // A device that another program holds exclusively (TIOCEXCL) refuses the open with EBUSY.
  const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return refuse(WinErrorFromErrno(errno));
  // Exclusive use: TIOCEXCL keeps other openers out (except root), and the lock refuses any opener
  // that locks too, this process and root included.
  DWORD refusal = ERROR_SUCCESS;
  int ptyNumber = 0;
  if (!::isatty(fd))
    refusal = ERROR_INVALID_FUNCTION;  // a regular file, a pipe, /dev/null: not a serial device
  else if (::ioctl(fd, TIOCGPTN, &ptyNumber) == 0)
    refusal = ERROR_INVALID_FUNCTION;  // a pseudo-terminal's master side (/dev/ptmx made a new one)
  else if (::flock(fd, LOCK_EX | LOCK_NB) != 0 || ::ioctl(fd, TIOCEXCL) != 0)
    refusal = WinErrorFromErrno(errno);  // a lock held elsewhere reads as EWOULDBLOCK: in use
  if (refusal != ERROR_SUCCESS) {
    ::close(fd);
    return refuse(refusal);
  }

  auto queue = std::make_unique<InputQueue>();
  if (!queue->Start(fd)) {
    const int err = errno;
    queue.reset();
    ::close(fd);
    return refuse(WinErrorFromErrno(err));
  }
  auto* device = new CommDevice;
  device->fd = fd;
  device->openNumber = OpenDevices().NextOpenNumber();
  device->countsLineErrors = KernelTty().lineCounters(fd, device->atOpen);
  device->counters = device->atOpen;
  device->queue = std::move(queue);
  OpenDevices().Insert(device);
  SetLastError(ERROR_SUCCESS);
  return device;
}

BOOL LinuxWinApiImpl::SetCommState(HANDLE h, DCB* dcb) {
  CommDevice* device = DeviceOf(h);
  if (device == nullptr) return FALSE;
  if (dcb == nullptr || !IsValidDcb(*dcb)) return FailWith(ERROR_INVALID_PARAMETER);

  const KernelTtyCalls& kernel = KernelTty();
  KernelTermios before{};
  if (!kernel.getTermios(device->fd, before)) return FailErrno();
  KernelTermios settings = before;
  ApplyDcb(*dcb, settings);
  if (!kernel.setTermios(device->fd, settings)) return FailErrno();
  // A device that cannot make a rate or frame keeps another without failing the call: read back
  // what it took, and refuse the settings (as Windows does) with the previous ones put back.
  KernelTermios applied{};
  if (!kernel.getTermios(device->fd, applied)) return FALSE;
  // A UART's driver reads back the rate it was given, not the one its whole divisor makes.
  std::uint32_t uartBase = 0;
  const bool uartMakesRate = !kernel.uartBaseRate(device->fd, uartBase) || UartMakesRate(uartBase, dcb->BaudRate);
  if (!LineSettingsTaken(settings, applied, IsPseudoTerminal(device->fd)) || !uartMakesRate) {
    kernel.setTermios(device->fd, before);
    return FailWith(ERROR_INVALID_PARAMETER);
  }

  const DWORD dtr = DtrControlOf(*dcb);
  const DWORD rts = RtsControlOf(*dcb);
  const bool dtrRaised = dtr == DTR_CONTROL_ENABLE || dtr == DTR_CONTROL_HANDSHAKE;
  const bool rtsRaised = rts == RTS_CONTROL_ENABLE || rts == RTS_CONTROL_HANDSHAKE;
  return SetModemLine(device->fd, TIOCM_DTR, dtrRaised) && SetModemLine(device->fd, TIOCM_RTS, rtsRaised) ? TRUE
                                                                                                          : FailErrno();
}

BOOL LinuxWinApiImpl::PurgeComm(HANDLE h, DWORD flags) {
  CommDevice* device = DeviceOf(h);
  constexpr DWORD kOutput = PURGE_TXABORT | PURGE_TXCLEAR;
  constexpr DWORD kInput = PURGE_RXABORT | PURGE_RXCLEAR;
  if (device == nullptr) return FALSE;
  if ((flags & ~(kOutput | kInput)) != 0) return FailWith(ERROR_INVALID_PARAMETER);
  const bool output = (flags & kOutput) != 0;
  const bool input = (flags & kInput) != 0;
  if (!output && !input) return TRUE;
  if (input && !device->queue->Clear()) return FailErrno();
  return !output || ::tcflush(device->fd, TCOFLUSH) == 0 ? TRUE : FailErrno();
}

BOOL LinuxWinApiImpl::SetupComm(HANDLE h, DWORD inQueue, DWORD outQueue) {
  CommDevice* device = DeviceOf(h);
  if (device == nullptr) return FALSE;
  if (inQueue == 0 || outQueue == 0) return FailWith(ERROR_INVALID_PARAMETER);
  // The kernel's queues have a fixed size (4 KB and more for output). The output queue is held to
  // the size asked by WriteFile, so that a caller that counts on it (room = size - cbOutQue) never
  // sees more queued than it asked for. The input queue grows to the size asked when that is more
  // than it holds already.
  if (!device->queue->Reserve(inQueue)) return FailWith(ERROR_GEN_FAILURE);
  device->outQueueSize = outQueue;
  return TRUE;
}

BOOL LinuxWinApiImpl::SetCommTimeouts(HANDLE h, COMMTIMEOUTS* timeouts) {
  CommDevice* device = DeviceOf(h);
  if (device == nullptr) return FALSE;
  if (timeouts == nullptr) return FailWith(ERROR_INVALID_PARAMETER);
  device->timeouts = *timeouts;
  return TRUE;
}

BOOL LinuxWinApiImpl::ClearCommError(HANDLE h, DWORD* errors, COMSTAT* stat) {
  CommDevice* device = DeviceOf(h);
  if (device == nullptr) return FALSE;
  if (errors != nullptr) *errors = 0;
  if (stat != nullptr) *stat = COMSTAT{};

  int in = 0;
  std::uint32_t out = 0;
  std::size_t held = device->queue->Size();
  // A terminal that has hung up (its pty master closed, its USB adapter unplugged) answers these
  // with EIO, so the queries themselves report it; a send polls this call in a tight loop. Bytes
  // taken from the terminal before it went are still the program's to read: while the input queue
  // holds any, the query reports them and succeeds, and fails only once they have been read.
  if (::ioctl(device->fd, FIONREAD, &in) != 0 || !KernelTty().queuedOutput(device->fd, out)) {
    const int err = errno;
    if (held == 0 && device->queue->TerminalGone()) held = device->queue->Size();
    if (held == 0) return FailWith(WinErrorFromErrno(err));
    out = 0;
  }
  // The queue's count, which took in what the terminal held: a read of the count answered here is
  // served from the queue and never waits.
  if (stat != nullptr) {
    stat->cbInQue = static_cast<DWORD>(held);
    stat->cbOutQue = out;
  }
  const DWORD lineErrors = NewLineErrors(*device);
  if (errors != nullptr) *errors = lineErrors;
  return TRUE;
}

BOOL LinuxWinApiImpl::GetCommLineErrorCounts(HANDLE h, CommLineErrorCounts* counts) {
  CommDevice* device = DeviceOf(h);
  if (device == nullptr) return FALSE;
  if (counts == nullptr) return FailWith(ERROR_INVALID_PARAMETER);
  KernelLineCounters now{};
  if (!device->countsLineErrors || !KernelTty().lineCounters(device->fd, now)) return FailWith(ERROR_INVALID_FUNCTION);
  // Unsigned differences: right across a wrap of the kernel's counters.
  const KernelLineCounters& was = device->atOpen;
  counts->framing = now.frame - was.frame;
  counts->parity = now.parity - was.parity;
  counts->overrun = now.overrun - was.overrun;
  counts->bufferOverrun = now.bufferOverrun - was.bufferOverrun;
  counts->breaks = now.brk - was.brk;
  counts->open = device->openNumber;
  return TRUE;
}

// The read time-outs keep their Windows meanings (CommTimeouts.h).
BOOL LinuxWinApiImpl::ReadFile(HANDLE h, void* buffer, DWORD toRead, DWORD* read, OVERLAPPED*) {
  if (read != nullptr) *read = 0;
  CommDevice* device = DeviceOf(h);
  if (device == nullptr) return FALSE;
  if (read == nullptr || (buffer == nullptr && toRead > 0)) return FailWith(ERROR_INVALID_PARAMETER);
  // A read of no bytes takes nothing and waits for nothing; it fails once the terminal has hung up,
  // so a caller can ask whether the device is still there without taking what is queued.
  if (toRead == 0) return HungUp(device->fd) ? FailWith(ERROR_DEVICE_NOT_CONNECTED) : TRUE;

  InputQueue& queue = *device->queue;
  auto* bytes = static_cast<std::uint8_t*>(buffer);
  // When nothing more is queued, the read waits as long as the time-outs allow for the device's
  // thread to bring more, or to end because the terminal has gone.
  DWORD got = ReadWithin(
      device->timeouts, toRead,
      [&](DWORD offset, DWORD max) { return static_cast<DWORD>(queue.Take(bytes + offset, max)); },
      [&](std::optional<Clock::time_point> until) { return queue.WaitForInput(until); }, [] { return Clock::now(); });
  // A read that got bytes succeeds with them even when the terminal has gone after them: the next
  // call reports it. One that got none reports it at once, once the queue is empty.
  BOOL ok = TRUE;
  if (got == 0 && queue.TerminalGone()) {
    got = static_cast<DWORD>(queue.Take(bytes, toRead));
    if (got == 0) ok = FailWith(ERROR_DEVICE_NOT_CONNECTED);
  }
  *read = got;
  return ok;
}

// The write time-out is multiplier * count + constant for the whole call (both zero: none). When it
// runs out the call succeeds with the count written so far.
BOOL LinuxWinApiImpl::WriteFile(HANDLE h, const void* buffer, DWORD toWrite, DWORD* written, OVERLAPPED*) {
  if (written != nullptr) *written = 0;
  CommDevice* device = DeviceOf(h);
  if (device == nullptr) return FALSE;
  if (written == nullptr || (buffer == nullptr && toWrite > 0)) return FailWith(ERROR_INVALID_PARAMETER);
  if (toWrite == 0) return TRUE;

  const std::optional<Clock::time_point> deadline = WriteDeadline(device->timeouts, toWrite, Clock::now());

  const auto* bytes = static_cast<const std::uint8_t*>(buffer);
  DWORD sent = 0;
  BOOL ok = TRUE;
  while (sent < toWrite) {
    DWORD chunk = toWrite - sent;
    if (device->outQueueSize != 0) {
      std::uint32_t queued = 0;
      if (!KernelTty().queuedOutput(device->fd, queued)) {
        ok = FailErrno();
        break;
      }
      chunk = std::min(chunk, OutputQueueRoom(device->outQueueSize, queued));
    }
    if (chunk > 0) {
      const ssize_t n = ::write(device->fd, bytes + sent, chunk);
      if (n > 0) {
        sent += static_cast<DWORD>(n);
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && errno != EAGAIN) {
        ok = FailErrno();
        break;
      }
    }
    std::optional<std::int64_t> waitMs;
    if (deadline) waitMs = MsUntil(*deadline);
    // Either the kernel's queue is full (poll tells when it has room again), or the queue holds all
    // that SetupComm allows: the kernel then has room, so nothing signals when the line takes bytes,
    // and the queue is looked at again after a millisecond. poll reports a hang-up either way.
    const short waitFor = chunk > 0 ? POLLOUT : 0;
    if (chunk == 0) waitMs = std::min<std::int64_t>(waitMs.value_or(1), 1);
    if ((Wait(device->fd, waitFor, waitMs) & kHangUp) != 0) {
      ok = FailWith(ERROR_DEVICE_NOT_CONNECTED);
      break;
    }
    if (deadline && MsUntil(*deadline) == 0) break;
  }
  *written = sent;
  return ok;
}

BOOL LinuxWinApiImpl::GetCommModemStatus(HANDLE h, DWORD* modemStat) {
  CommDevice* device = DeviceOf(h);
  if (device == nullptr) return FALSE;
  if (modemStat == nullptr) return FailWith(ERROR_INVALID_PARAMETER);
  *modemStat = 0;
  int lines = 0;
  if (::ioctl(device->fd, TIOCMGET, &lines) != 0) return FailErrno();
  if ((lines & TIOCM_CTS) != 0) *modemStat |= MS_CTS_ON;
  if ((lines & TIOCM_DSR) != 0) *modemStat |= MS_DSR_ON;
  if ((lines & TIOCM_RI) != 0) *modemStat |= MS_RING_ON;
  if ((lines & TIOCM_CD) != 0) *modemStat |= MS_RLSD_ON;
  return TRUE;
}

BOOL LinuxWinApiImpl::EscapeCommFunction(HANDLE h, DWORD func) {
  CommDevice* device = DeviceOf(h);
  if (device == nullptr) return FALSE;
  bool raise = false;
  int bits = 0;
  switch (func) {
    case SETDTR:
      raise = true;
      bits = TIOCM_DTR;
      break;
    case CLRDTR: bits = TIOCM_DTR; break;
    case SETRTS:
      raise = true;
      bits = TIOCM_RTS;
      break;
    case CLRRTS: bits = TIOCM_RTS; break;
    default: return FailWith(ERROR_INVALID_PARAMETER);
  }
  if (!KernelTty().modemLines(device->fd, raise, bits)) return FailErrno();
  return TRUE;
}

BOOL LinuxWinApiImpl::SetCommBreak(HANDLE h) {
  CommDevice* device = DeviceOf(h);
  if (device == nullptr) return FALSE;
  if (!KernelTty().breakState(device->fd, true)) return FailErrno();
  return TRUE;
}

BOOL LinuxWinApiImpl::ClearCommBreak(HANDLE h) {
  CommDevice* device = DeviceOf(h);
  if (device == nullptr) return FALSE;
  if (!KernelTty().breakState(device->fd, false)) return FailErrno();
  return TRUE;
}

BOOL LinuxWinApiImpl::CloseHandle(HANDLE h) {
  CommDevice* device = DeviceOf(h);
  // Only one closer wins the handle, should two race for it.
  if (device == nullptr || !OpenDevices().Erase(device)) return FALSE;
  device->queue.reset();  // its thread must end before the descriptor goes
  ::flock(device->fd, LOCK_UN);
  ::ioctl(device->fd, TIOCNXCL);
  ::close(device->fd);
  delete device;
  return TRUE;
}

DWORD LinuxWinApiImpl::GetTickCount() {
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  const std::uint64_t ms = std::uint64_t(now.tv_sec) * 1000u + std::uint64_t(now.tv_nsec) / 1000000u;
  return static_cast<DWORD>(ms);  // wraps after about 49.7 days, as the Windows counter does
}

}  // namespace win32
