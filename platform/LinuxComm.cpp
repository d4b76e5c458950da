// Serial communications on Linux terminals, and the tick counter.
//
// A device handle points to a CommDevice: the open terminal and the time-outs that ReadFile and
// WriteFile honour. The terminal is opened non-blocking and left that way; every wait is a poll
// bounded by the stored time-outs. Handles are checked against the set of open devices, so a stale
// or invalid handle fails cleanly instead of touching memory that is gone.
//
// A device opened on a thread with a Qt event loop also gets an input queue of its own, which the
// loop fills from the terminal while it is idle, as a Windows serial driver fills its queue from
// the UART between the program's polls. The kernel's queue alone is small (a pseudo-terminal holds
// under 12 KB), so without it a program that polls every 50 ms would stall a fast line. The queue
// is part of the device: its bytes count in cbInQue, come first in ReadFile and go with a purge.
#include "LinuxWinApiImpl.h"

#include "CommSettings.h"
#include "DeviceNames.h"
#include "KernelTermios.h"
#include "SystemErrors.h"

#include <QAbstractEventDispatcher>
#include <QObject>
#include <QSocketNotifier>
#include <QTimer>

#include <fcntl.h>
#include <linux/major.h>
#include <linux/serial.h>
#include <poll.h>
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
#include <cstring>
#include <ctime>
#include <memory>
#include <optional>
#include <string>
#include <unordered_set>

namespace win32 {

namespace {

constexpr DWORD MAXDWORD = 0xFFFFFFFFu;

using Clock = std::chrono::steady_clock;

class InputQueue;

struct CommDevice {
  int fd = -1;
  COMMTIMEOUTS timeouts{};  // all zero, as Windows opens a port: reads wait for the full count
  DWORD outQueueSize = 0;   // as SetupComm asked: writes keep the output queue within it (0: none)
  bool countsLineErrors = false;       // the driver keeps line error counters (TIOCGICOUNT)
  serial_icounter_struct counters{};   // their values when last reported
  std::unique_ptr<InputQueue> queue;   // null without an event loop on the opening thread
};

std::unordered_set<CommDevice*>& OpenDevices() {
  static std::unordered_set<CommDevice*> devices;
  return devices;
}

// The open device behind `h`; null, with ERROR_INVALID_HANDLE as the last error, when there is none.
CommDevice* DeviceOf(HANDLE h) {
  auto* device = static_cast<CommDevice*>(h);
  if (h != nullptr && h != INVALID_HANDLE_VALUE && OpenDevices().count(device) != 0) return device;
  SetLastError(ERROR_INVALID_HANDLE);
  return nullptr;
}

// Failure with `code` as the calling thread's last error.
BOOL Fail(DWORD code) {
  SetLastError(code);
  return FALSE;
}

// Failure of a system call: the last error stands for its errno.
BOOL FailErrno() { return Fail(WinErrorFromErrno(errno)); }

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

// Bytes taken from the terminal by the event loop and not yet read, oldest first. The loop reads
// whenever the terminal has input, until the queue is full; reading or purging makes room again.
//
// Wake-ups: a slow line may offer its bytes a few at a time, and waking the loop for each handful
// costs more than the bytes. When a small gulp follows the previous one closely (a trickle), the
// queue rests for kRestMs before it watches the terminal again, so that the next gulp is larger;
// the kernel holds what comes meanwhile (a few hundred bytes at megabit rates, against its 4 KB
// line buffer and 64 KB flip buffers). A line that delivers in bursts further apart (a USB adapter's
// packets, a peer's writes) gets no rest: resting would only add a wake-up with nothing to read.
// A large gulp means a fast line: the queue keeps watching, so it fills as fast as the terminal
// offers. The rest is short because a terminal that hangs up discards what it still holds.
class InputQueue {
 public:
  // Room for a burst between two ticks of a fast line (about 0.4 s at 3 Mbit/s, longer than any
  // poll period). Left uninitialised, so the memory is committed only as far as a burst reaches.
  static constexpr std::size_t kCapacity = 1024 * 1024;
  static constexpr std::size_t kSmallGulp = 1024;
  static constexpr int kRestMs = 4;

  explicit InputQueue(int fd)
      : fd_(fd), bytes_(new std::uint8_t[kCapacity]), notifier_(fd, QSocketNotifier::Read) {
    QObject::connect(&notifier_, &QSocketNotifier::activated, [this] { Fill(); });
    rest_.setSingleShot(true);
    rest_.setTimerType(Qt::PreciseTimer);
    QObject::connect(&rest_, &QTimer::timeout, [this] { Resume(); });
  }

  std::size_t Size() const { return end_ - begin_; }

  std::size_t Take(std::uint8_t* out, std::size_t max) {
    const std::size_t n = std::min(max, Size());
    std::memcpy(out, bytes_.get() + begin_, n);
    begin_ += n;
    if (begin_ == end_) begin_ = end_ = 0;
    Resume();
    return n;
  }

  void Clear() {
    begin_ = end_ = 0;
    Resume();
  }

 private:
  void Fill() {
    if (end_ == kCapacity && begin_ > 0) {
      std::memmove(bytes_.get(), bytes_.get() + begin_, Size());
      end_ -= begin_;
      begin_ = 0;
    }
    if (end_ == kCapacity) {
      notifier_.setEnabled(false);  // full: the terminal's own queue holds the rest
      return;
    }
    const ssize_t n = ::read(fd_, bytes_.get() + end_, kCapacity - end_);
    if (n > 0) {
      end_ += static_cast<std::size_t>(n);
      const Clock::time_point now = Clock::now();
      const bool trickle = now - lastGulp_ < std::chrono::milliseconds(2 * kRestMs);
      lastGulp_ = now;
      if (static_cast<std::size_t>(n) < kSmallGulp && trickle) {
        notifier_.setEnabled(false);
        rest_.start(kRestMs);
      }
    } else if (n == 0 ? HungUp(fd_) : errno != EAGAIN && errno != EINTR) {
      // A hung-up or failing terminal stays readable forever: stop watching it. The calls report
      // the fault themselves.
      stopped_ = true;
      notifier_.setEnabled(false);
    }
  }

  // Watches the terminal again, unless it has gone or the queue is resting.
  void Resume() {
    if (!stopped_ && !rest_.isActive() && !notifier_.isEnabled()) notifier_.setEnabled(true);
  }

  const int fd_;
  std::unique_ptr<std::uint8_t[]> bytes_;
  std::size_t begin_ = 0;
  std::size_t end_ = 0;
  bool stopped_ = false;  // the terminal hung up or failed
  Clock::time_point lastGulp_{};
  QSocketNotifier notifier_;
  QTimer rest_;
};

// `start` plus `ms`, which may be up to 2^64 ms; beyond decades it is as good as never.
Clock::time_point After(Clock::time_point start, std::uint64_t ms) {
  constexpr std::uint64_t kNever = std::uint64_t{1} << 40;  // about 35 years
  return start + std::chrono::milliseconds(std::min(ms, kNever));
}

// Whole milliseconds, rounded up, from now until `deadline`; 0 once it has passed.
std::int64_t MsUntil(Clock::time_point deadline) {
  const auto left = deadline - Clock::now();
  if (left <= Clock::duration::zero()) return 0;
  return std::chrono::ceil<std::chrono::milliseconds>(left).count();
}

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
  serial_icounter_struct now{};
  if (::ioctl(device.fd, TIOCGICOUNT, &now) != 0) return 0;
  const serial_icounter_struct& was = device.counters;
  DWORD errors = 0;
  if (now.buf_overrun != was.buf_overrun) errors |= CE_RXOVER;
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
  struct stat st{};
  if (::fstat(fd, &st) != 0 || !S_ISCHR(st.st_mode)) return false;
  const unsigned int kind = major(st.st_rdev);
  return (kind >= UNIX98_PTY_SLAVE_MAJOR && kind < UNIX98_PTY_SLAVE_MAJOR + UNIX98_PTY_MAJOR_COUNT) ||
         kind == PTY_SLAVE_MAJOR;
}

}  // namespace

bool IsValidDcb(const DCB& dcb) {
  if (dcb.DCBlength != sizeof(DCB) || dcb.BaudRate == 0) return false;
  if (dcb.ByteSize < 5 || dcb.ByteSize > 8) return false;
  if (dcb.Parity > SPACEPARITY || dcb.StopBits > TWOSTOPBITS) return false;
  if (dcb.StopBits == ONE5STOPBITS && dcb.ByteSize != 5) return false;
  if (dcb.StopBits == TWOSTOPBITS && dcb.ByteSize == 5) return false;
  if (DtrControlOf(dcb) > DTR_CONTROL_HANDSHAKE) return false;
  if (RtsControlOf(dcb) == RTS_CONTROL_TOGGLE) return false;
  if ((dcb.Flags & (DCB_fOutX | DCB_fInX)) != 0 && dcb.XonChar == dcb.XoffChar) return false;
  return true;
}

void ApplyDcb(const DCB& dcb, KernelTermios& settings) {
  termios t{};
  t.c_iflag = settings.c_iflag;
  t.c_oflag = settings.c_oflag;
  t.c_cflag = settings.c_cflag;
  t.c_lflag = settings.c_lflag;
  ::cfmakeraw(&t);

  static constexpr tcflag_t kDataBits[] = {CS5, CS6, CS7, CS8};
  t.c_cflag &= ~(CSIZE | PARENB | PARODD | CMSPAR | CSTOPB | CRTSCTS);
  t.c_cflag |= CREAD | CLOCAL | kDataBits[(dcb.ByteSize - 5) & 3];
  switch (dcb.Parity) {
    case ODDPARITY: t.c_cflag |= PARENB | PARODD; break;
    case EVENPARITY: t.c_cflag |= PARENB; break;
    case MARKPARITY: t.c_cflag |= PARENB | CMSPAR | PARODD; break;
    case SPACEPARITY: t.c_cflag |= PARENB | CMSPAR; break;
    default: break;
  }
  // 1.5 stop bits (with 5 data bits) is what a UART gives for CSTOPB at that size.
  if (dcb.StopBits != ONESTOPBIT) t.c_cflag |= CSTOPB;
  if ((dcb.Flags & DCB_fOutxCtsFlow) != 0 || RtsControlOf(dcb) == RTS_CONTROL_HANDSHAKE)
    t.c_cflag |= CRTSCTS;

  // Parity is checked only when asked for; a byte that fails then reads as 0, not dropped.
  t.c_iflag &= ~(INPCK | IGNPAR | IXON | IXOFF | IXANY);
  if ((dcb.Flags & DCB_fParity) != 0) t.c_iflag |= INPCK;
  if ((dcb.Flags & DCB_fOutX) != 0) t.c_iflag |= IXON;
  if ((dcb.Flags & DCB_fInX) != 0) t.c_iflag |= IXOFF;

  settings.c_iflag = t.c_iflag;
  settings.c_oflag = t.c_oflag;
  settings.c_cflag = t.c_cflag;
  settings.c_lflag = t.c_lflag;
  settings.c_cc[VSTART] = static_cast<std::uint8_t>(dcb.XonChar);
  settings.c_cc[VSTOP] = static_cast<std::uint8_t>(dcb.XoffChar);
  // Reads never block in the kernel: poll does all waiting, bounded by the stored time-outs.
  settings.c_cc[VMIN] = 0;
  settings.c_cc[VTIME] = 0;
  SetKernelTermiosRate(settings, dcb.BaudRate);
}

WinApi& LinuxWinApi() {
  static LinuxWinApiImpl api;
  return api;
}

HANDLE LinuxWinApiImpl::CreateFileA(LPCSTR name, DWORD access, DWORD share, SECURITY_ATTRIBUTES*,
                                    DWORD creation, DWORD, HANDLE templateFile) {
  const auto refuse = [](DWORD code) {
    SetLastError(code);
    return INVALID_HANDLE_VALUE;
  };
  if (name == nullptr || *name == '\0') return refuse(ERROR_INVALID_PARAMETER);
  if (access != (GENERIC_READ | GENERIC_WRITE) || share != 0 || creation != OPEN_EXISTING ||
      templateFile != nullptr)
    return refuse(ERROR_INVALID_PARAMETER);

  const std::string path = ResolveCommDeviceName(name);
  // A device that another program holds exclusively (TIOCEXCL) refuses the open with EBUSY.
  const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return refuse(WinErrorFromErrno(errno));
  // Exclusive use: TIOCEXCL keeps other openers out (except root), and the lock refuses any opener
  // that locks too, this process and root included.
  DWORD refusal = ERROR_SUCCESS;
  if (!::isatty(fd))
    refusal = ERROR_INVALID_FUNCTION;  // a regular file, a pipe, /dev/null: not a serial device
  else if (::flock(fd, LOCK_EX | LOCK_NB) != 0 || ::ioctl(fd, TIOCEXCL) != 0)
    refusal = WinErrorFromErrno(errno);  // a lock held elsewhere reads as EWOULDBLOCK: in use
  if (refusal != ERROR_SUCCESS) {
    ::close(fd);
    return refuse(refusal);
  }

  auto* device = new CommDevice;
  device->fd = fd;
  device->countsLineErrors = ::ioctl(fd, TIOCGICOUNT, &device->counters) == 0;
  if (QAbstractEventDispatcher::instance() != nullptr) device->queue = std::make_unique<InputQueue>(fd);
  OpenDevices().insert(device);
  SetLastError(ERROR_SUCCESS);
  return device;
}

BOOL LinuxWinApiImpl::SetCommState(HANDLE h, DCB* dcb) {
  CommDevice* device = DeviceOf(h);
  if (device == nullptr) return FALSE;
  if (dcb == nullptr || !IsValidDcb(*dcb)) return Fail(ERROR_INVALID_PARAMETER);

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
  if (!LineSettingsTaken(settings, applied, IsPseudoTerminal(device->fd))) {
    kernel.setTermios(device->fd, before);
    return Fail(ERROR_INVALID_PARAMETER);
  }

  const DWORD dtr = DtrControlOf(*dcb);
  const DWORD rts = RtsControlOf(*dcb);
  const bool dtrRaised = dtr == DTR_CONTROL_ENABLE || dtr == DTR_CONTROL_HANDSHAKE;
  const bool rtsRaised = rts == RTS_CONTROL_ENABLE || rts == RTS_CONTROL_HANDSHAKE;
  return SetModemLine(device->fd, TIOCM_DTR, dtrRaised) && SetModemLine(device->fd, TIOCM_RTS, rtsRaised)
             ? TRUE
             : FailErrno();
}

BOOL LinuxWinApiImpl::PurgeComm(HANDLE h, DWORD flags) {
  CommDevice* device = DeviceOf(h);
  constexpr DWORD kOutput = PURGE_TXABORT | PURGE_TXCLEAR;
  constexpr DWORD kInput = PURGE_RXABORT | PURGE_RXCLEAR;
  if (device == nullptr) return FALSE;
  if ((flags & ~(kOutput | kInput)) != 0) return Fail(ERROR_INVALID_PARAMETER);
  const bool output = (flags & kOutput) != 0;
  const bool input = (flags & kInput) != 0;
  if (!output && !input) return TRUE;
  if (input && device->queue) device->queue->Clear();
  const int queue = output && input ? TCIOFLUSH : output ? TCOFLUSH : TCIFLUSH;
  return ::tcflush(device->fd, queue) == 0 ? TRUE : FailErrno();
}

BOOL LinuxWinApiImpl::SetupComm(HANDLE h, DWORD inQueue, DWORD outQueue) {
  CommDevice* device = DeviceOf(h);
  if (device == nullptr) return FALSE;
  if (inQueue == 0 || outQueue == 0) return Fail(ERROR_INVALID_PARAMETER);
  // The kernel's queues have a fixed size (4 KB and more for output). The output queue is held to
  // the size asked by WriteFile, so that a caller that counts on it (room = size - cbOutQue) never
  // sees more queued than it asked for. The input side needs nothing: a read never asks for more
  // than the caller's buffer.
  device->outQueueSize = outQueue;
  return TRUE;
}

BOOL LinuxWinApiImpl::SetCommTimeouts(HANDLE h, COMMTIMEOUTS* timeouts) {
  CommDevice* device = DeviceOf(h);
  if (device == nullptr) return FALSE;
  if (timeouts == nullptr) return Fail(ERROR_INVALID_PARAMETER);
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
  const std::size_t held = device->queue ? device->queue->Size() : 0;
  // A terminal that has hung up (its pty master closed, its USB adapter unplugged) answers these
  // with EIO, so the queries themselves report it; a send polls this call in a tight loop. Bytes
  // taken from the terminal before it went are still the program's to read: while the input queue
  // holds any, the query reports them and succeeds, and fails only once they have been read.
  if (::ioctl(device->fd, FIONREAD, &in) != 0 || !KernelTty().queuedOutput(device->fd, out)) {
    if (held == 0) return FailErrno();
    in = 0;
    out = 0;
  }
  if (stat != nullptr) {
    stat->cbInQue = static_cast<DWORD>(std::max(in, 0) + held);
    stat->cbOutQue = out;
  }
  const DWORD lineErrors = NewLineErrors(*device);
  if (errors != nullptr) *errors = lineErrors;
  return TRUE;
}

// The read time-outs keep their Windows meanings: ReadIntervalTimeout bounds the gap between bytes
// once one has come; the total is multiplier * count + constant; all zero waits for the full count;
// an interval of MAXDWORD with zero totals returns at once with what is queued; an interval and a
// multiplier of MAXDWORD with a constant in between return as soon as anything came, waiting at
// most the constant for it.
BOOL LinuxWinApiImpl::ReadFile(HANDLE h, void* buffer, DWORD toRead, DWORD* read, OVERLAPPED*) {
  if (read != nullptr) *read = 0;
  CommDevice* device = DeviceOf(h);
  if (device == nullptr) return FALSE;
  if (read == nullptr || (buffer == nullptr && toRead > 0)) return Fail(ERROR_INVALID_PARAMETER);
  if (toRead == 0) return TRUE;

  const COMMTIMEOUTS& t = device->timeouts;
  const bool anyTotal = t.ReadTotalTimeoutMultiplier != 0 || t.ReadTotalTimeoutConstant != 0;
  const bool queuedOnly = t.ReadIntervalTimeout == MAXDWORD && !anyTotal;
  const bool firstBytes = t.ReadIntervalTimeout == MAXDWORD &&
                          t.ReadTotalTimeoutMultiplier == MAXDWORD &&
                          t.ReadTotalTimeoutConstant != 0 && t.ReadTotalTimeoutConstant != MAXDWORD;
  const bool useInterval = t.ReadIntervalTimeout != 0 && t.ReadIntervalTimeout != MAXDWORD;

  const Clock::time_point start = Clock::now();
  const std::uint64_t totalMs =
      firstBytes ? t.ReadTotalTimeoutConstant
                 : std::uint64_t{t.ReadTotalTimeoutMultiplier} * toRead + t.ReadTotalTimeoutConstant;
  const Clock::time_point totalDeadline = After(start, totalMs);
  Clock::time_point lastByte = start;

  auto* bytes = static_cast<std::uint8_t*>(buffer);
  DWORD got = device->queue ? static_cast<DWORD>(device->queue->Take(bytes, toRead)) : 0;
  if (firstBytes && got > 0) {
    *read = got;
    return TRUE;
  }
  BOOL ok = TRUE;
  while (got < toRead) {
    const ssize_t n = ::read(device->fd, bytes + got, toRead - got);
    if (n > 0) {
      got += static_cast<DWORD>(n);
      lastByte = Clock::now();
      if (firstBytes) break;
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    // A read that got bytes succeeds with them even when the terminal fails or hangs up after
    // them: the next call reports the fault.
    if (n < 0 && errno != EAGAIN) {
      if (got == 0) ok = FailErrno();
      break;
    }
    // Nothing waiting now (a raw terminal answers 0 or EAGAIN): wait as long as the time-outs allow.
    // A hung-up terminal also reads as empty, so the wait (even a zero one) checks for that too.
    std::optional<std::int64_t> waitMs;
    if (queuedOnly) waitMs = 0;
    if (anyTotal || firstBytes) waitMs = MsUntil(totalDeadline);
    if (useInterval && got > 0) {
      const std::int64_t gap = MsUntil(After(lastByte, t.ReadIntervalTimeout));
      waitMs = waitMs ? std::min(*waitMs, gap) : gap;
    }
    if ((Wait(device->fd, POLLIN, waitMs) & kHangUp) != 0) {
      if (got == 0) ok = Fail(ERROR_DEVICE_NOT_CONNECTED);
      break;
    }
    if (waitMs && *waitMs == 0) break;
  }
  *read = got;
  return ok;
}

// The write time-out is multiplier * count + constant for the whole call (both zero: none). When it
// runs out the call succeeds with the count written so far.
BOOL LinuxWinApiImpl::WriteFile(HANDLE h, const void* buffer, DWORD toWrite, DWORD* written,
                                OVERLAPPED*) {
  if (written != nullptr) *written = 0;
  CommDevice* device = DeviceOf(h);
  if (device == nullptr) return FALSE;
  if (written == nullptr || (buffer == nullptr && toWrite > 0)) return Fail(ERROR_INVALID_PARAMETER);
  if (toWrite == 0) return TRUE;

  const COMMTIMEOUTS& t = device->timeouts;
  const bool anyTotal = t.WriteTotalTimeoutMultiplier != 0 || t.WriteTotalTimeoutConstant != 0;
  const std::uint64_t totalMs =
      std::uint64_t{t.WriteTotalTimeoutMultiplier} * toWrite + t.WriteTotalTimeoutConstant;
  const Clock::time_point deadline = After(Clock::now(), totalMs);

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
    if (anyTotal) waitMs = MsUntil(deadline);
    // Either the kernel's queue is full (poll tells when it has room again), or the queue holds all
    // that SetupComm allows: the kernel then has room, so nothing signals when the line takes bytes,
    // and the queue is looked at again after a millisecond. poll reports a hang-up either way.
    const short waitFor = chunk > 0 ? POLLOUT : 0;
    if (chunk == 0) waitMs = std::min<std::int64_t>(waitMs.value_or(1), 1);
    if ((Wait(device->fd, waitFor, waitMs) & kHangUp) != 0) {
      ok = Fail(ERROR_DEVICE_NOT_CONNECTED);
      break;
    }
    if (anyTotal && MsUntil(deadline) == 0) break;
  }
  *written = sent;
  return ok;
}

BOOL LinuxWinApiImpl::GetCommModemStatus(HANDLE h, DWORD* modemStat) {
  CommDevice* device = DeviceOf(h);
  if (device == nullptr) return FALSE;
  if (modemStat == nullptr) return Fail(ERROR_INVALID_PARAMETER);
  *modemStat = 0;
  int lines = 0;
  if (::ioctl(device->fd, TIOCMGET, &lines) != 0) return FailErrno();
  if ((lines & TIOCM_CTS) != 0) *modemStat |= MS_CTS_ON;
  if ((lines & TIOCM_DSR) != 0) *modemStat |= MS_DSR_ON;
  if ((lines & TIOCM_RI) != 0) *modemStat |= MS_RING_ON;
  if ((lines & TIOCM_CD) != 0) *modemStat |= MS_RLSD_ON;
  return TRUE;
}

BOOL LinuxWinApiImpl::CloseHandle(HANDLE h) {
  CommDevice* device = DeviceOf(h);
  if (device == nullptr) return FALSE;
  OpenDevices().erase(device);
  device->queue.reset();  // its notifier must go before the descriptor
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
