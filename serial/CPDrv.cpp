#include "CPDrv.h"

#include "PlatformReports.h"
#include "WinApi.h"

#include <algorithm>
#include <cstdio>
#include <new>

using namespace win32;

namespace {

constexpr std::uint32_t MinQueueSize = 128;
constexpr std::uint32_t MaxQueueSize = 8192;
constexpr std::uint16_t MinPollingDelay = 5;

constexpr std::uint32_t ClampQueueSize(std::uint32_t value) {
  return std::min(std::max(value, MinQueueSize), MaxQueueSize);
}

// Whether a call's error means the device has gone for good, so that waiting cannot help: the
// Linux layer's hang-up (EIO, ENXIO or ENODEV) and a network port's dropped connection; what
// Windows' serial and USB adapters' drivers answer once the device is unplugged; and a handle that
// names no open device. Any other failure may pass (a busy or briefly failing device).
constexpr bool MeansDeviceGone(DWORD error) {
  return error == ERROR_DEVICE_NOT_CONNECTED || error == ERROR_BAD_COMMAND || error == ERROR_DEV_NOT_EXIST ||
         error == ERROR_DEVICE_REMOVED || error == ERROR_OPERATION_ABORTED || error == ERROR_INVALID_HANDLE;
}

// The library's place for what the platform reports while the program has set no sink of its own
// (PlatformReports.h): standard error, as its users expect of a component without a window.
void ReportOnStandardError(const std::string& line) {
  std::fprintf(stderr, "%s\n", line.c_str());
  std::fflush(stderr);
}

}  // namespace

std::uint32_t BaudRateBits(TBaudRate rate) {
  static constexpr std::uint32_t bits[] = {0,     110,   300,   600,   1200,  2400,   4800,   9600,
                                           14400, 19200, 38400, 56000, 57600, 115200, 128000, 256000};
  return rate < std::size(bits) ? bits[rate] : 0;
}

namespace {

// A binary floating-point number with a 64-bit significand, as x86's extended precision has:
// m × 2^e, with the top bit of m set (or m 0 for zero). Used to settle the few durations that lie
// exactly halfway between two whole ms, where the direction of each rounding decides the result.
struct Extended {
  std::uint64_t m;
  int e;
};

int BitLength(std::uint64_t v) {
  int n = 0;
  while (v != 0) {
    ++n;
    v >>= 1;
  }
  return n;
}

// hi:lo × 2^e rounded to 64 significant bits, to nearest with halves to even; `sticky` says that
// non-zero bits lie below lo. hi:lo holds at least 65 significant bits whenever `sticky` is set.
Extended RoundToExtended(std::uint64_t hi, std::uint64_t lo, int e, bool sticky) {
  const int length = hi != 0 ? 64 + BitLength(hi) : BitLength(lo);
  if (length == 0) return {0, 0};
  if (length <= 64) {
    const int up = 64 - length;
    return {lo << up, e - up};
  }
  const int shift = length - 64;  // 1 to 64
  std::uint64_t m;
  bool roundBit;
  bool below;  // any set bit under the round bit
  if (shift == 64) {
    m = hi;
    roundBit = (lo >> 63) != 0;
    below = (lo << 1) != 0;
  } else {
    m = (hi << (64 - shift)) | (lo >> shift);
    roundBit = ((lo >> (shift - 1)) & 1u) != 0;
    below = shift > 1 && (lo << (65 - shift)) != 0;
  }
  below = below || sticky;
  e += shift;
  if (roundBit && (below || (m & 1u) != 0)) {
    if (++m == 0) {  // carried out of the top: 2^64 is 2^63 × 2
      m = std::uint64_t{1} << 63;
      ++e;
    }
  }
  return {m, e};
}

// n ÷ d × 2^e rounded to 64 significant bits; d is not 0. Long division, one bit at a time, until
// 66 significant bits are known (the round bit and one below it exact); the remainder then tells
// whether anything lies beyond them.
Extended Divide(std::uint64_t n, std::uint64_t d, int e) {
  if (n == 0) return {0, 0};
  std::uint64_t hi = 0;
  std::uint64_t lo = n / d;
  std::uint64_t rest = n % d;
  auto nextBit = [&] {
    // rest < d; twice rest may not fit 64 bits, and is then certainly at least d.
    const bool carry = (rest >> 63) != 0;
    rest <<= 1;
    const bool bit = carry || rest >= d;
    if (bit) rest -= d;
    --e;
    return bit ? 1u : 0u;
  };
  while ((lo >> 63) == 0) lo = (lo << 1) | nextBit();
  for (int i = 0; i < 2; ++i) {
    const std::uint64_t bit = nextBit();
    hi = (hi << 1) | (lo >> 63);
    lo = (lo << 1) | bit;
  }
  return RoundToExtended(hi, lo, e, rest != 0);
}

// x × k rounded to 64 significant bits.
Extended Multiply(Extended x, std::uint32_t k) {
  const std::uint64_t low = (x.m & 0xFFFFFFFFu) * k;
  const std::uint64_t high = (x.m >> 32) * k;
  const std::uint64_t lo = low + (high << 32);
  const std::uint64_t hi = (high >> 32) + (lo < low ? 1u : 0u);
  return RoundToExtended(hi, lo, x.e, false);
}

// x rounded to a whole number, halves to even.
std::uint64_t RoundToWhole(Extended x) {
  if (x.m == 0) return 0;
  if (x.e >= 0) return ~std::uint64_t{0};  // at least 2^63: beyond any 32-bit result
  if (x.e < -64) return 0;                 // below one half
  const int shift = -x.e;                  // 1 to 64
  const std::uint64_t whole = shift == 64 ? 0 : x.m >> shift;
  const std::uint64_t fraction = shift == 64 ? x.m : x.m & ((std::uint64_t{1} << shift) - 1);
  const std::uint64_t half = std::uint64_t{1} << (shift - 1);
  if (fraction > half || (fraction == half && (whole & 1u) != 0)) return whole + 1;
  return whole;
}

}  // namespace

// Size ÷ (r ÷ 10) × 1000, each step rounded to a 64-bit significand, then to whole ms with halves to
// even; computed in integers, so that it comes out the same on every machine and in every
// floating-point mode.
//
// The three roundings move the quotient by less than 4 × 2^-64 of its value, at most 2^32 × 10^4 ×
// 4 × 2^-64 ÷ r for a 32-bit Size, while an exact duration 10000 × Size ÷ r that is not a whole ms
// and a half lies at least 1 ÷ (2r) from one. Such a duration therefore rounds as the exact value
// does, which integers give directly. Only an exact half needs the roundings themselves: whether
// they leave it on the half, above it or below it decides the result (972 bytes at 9600 bit/s are
// exactly 1012.5 ms and come out as 1013).
std::uint32_t PacketDurationAt(std::uint32_t bitsPerSecond, std::uint32_t Size) {
  if (bitsPerSecond == 0) return 0;
  const std::uint64_t r = bitsPerSecond;
  const std::uint64_t twice = 20000u * static_cast<std::uint64_t>(Size);  // 2 × exact ms × r
  std::uint64_t ms;
  if ((twice + r) % (2 * r) != 0) {
    ms = (twice + r) / (2 * r);  // nearest, no half possible
  } else {
    const Extended bytesPerSecond = Divide(r, 10, 0);
    const Extended seconds = Divide(Size, bytesPerSecond.m, -bytesPerSecond.e);
    ms = RoundToWhole(Multiply(seconds, 1000));
  }
  // No packet comes near this (8192 bytes at 110 bit/s take 744,727 ms); larger inputs saturate.
  return ms < 0xFFFFFFFFu ? static_cast<std::uint32_t>(ms) : 0xFFFFFFFFu;
}

std::uint32_t PacketDuration(TBaudRate Rate, std::uint32_t Size) { return PacketDurationAt(BaudRateBits(Rate), Size); }

TCommPortDriver::TCommPortDriver(TComponentOwner* AOwner)
    : TComponent(AOwner),
      FPortHandle(INVALID_HANDLE_VALUE),
      FPort(pnCOM2),
      FPortName("\\\\.\\COM2"),
      FBaudRate(br9600),
      FBaudRateValue(BaudRateBits(br9600)),
      FDataBits(db8BITS),
      FStopBits(sb1BITS),
      FParity(ptNONE),
      FHwFlow(hfNONERTSON),
      FSwFlow(sfNONE),
      FInBufSize(2048),
      FOutBufSize(2048),
      FPacketSize(-1),
      FPacketTimeout(-1),
      FPacketMode(pmDiscard),
      FPollingDelay(50),
      FEnableDTROnOpen(true),
      FOutputTimeout(500),
      FInputTimeout(200),
      FCheckLineStatus(false),
      FReceiveBuffer(new std::uint8_t[2048]()),
      FPartialSince(NoPartialPacket) {
  SetPlatformReportsFallback(&ReportOnStandardError);
  if (!Designing()) FPollWindow = AllocateHWnd([this](TMessage& Msg) { PollWindowProc(Msg); });
}

// One tick in progress. A handler may destroy the driver (or its owner) from inside the tick; the
// destructor then marks every tick still running on it, nested ones included, and each of them
// returns without touching the driver again.
class TCommPortDriver::TickScope {
 public:
  explicit TickScope(TCommPortDriver& driver) : driver_(driver), outer_(driver.FTickScope) { driver.FTickScope = this; }
  ~TickScope() {
    if (!destroyed_) driver_.FTickScope = outer_;
  }
  TickScope(const TickScope&) = delete;
  TickScope& operator=(const TickScope&) = delete;

  bool DriverDestroyed() const { return destroyed_; }
  static void MarkDestroyed(TickScope* innermost) {
    for (TickScope* scope = innermost; scope != nullptr; scope = scope->outer_) scope->destroyed_ = true;
  }

 private:
  TCommPortDriver& driver_;
  TickScope* const outer_;
  bool destroyed_ = false;
};

TCommPortDriver::~TCommPortDriver() {
  TickScope::MarkDestroyed(FTickScope);
  Disconnect();
  FReceiveBuffer.reset();
  // A driver made in design mode has no poll window. The window itself, not the current mode,
  // decides: design mode switched on later must not leave a window calling a destroyed driver.
  if (FPollWindow != nullptr) DeallocateHWnd(FPollWindow);
}

// ---- Connection ----------------------------------------------------------------------------------

// A driver without a poll window (made in design mode, or its window could not be made) has no tick
// to receive with, so it does not open: a timer without a window would be a thread timer of the
// system's own numbering, which nothing here could stop. A failure leaves its own reason as the last
// error: it is taken where it happens, before the clean-up's calls could overwrite it.
bool TCommPortDriver::Connect() {
  if (Connected()) return true;
  if (FPollWindow == nullptr) {
    FFailureDetail.clear();
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return false;
  }
  FPortHandle = CreateFileA(FPortName.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (FPortHandle == INVALID_HANDLE_VALUE) return Failed();
  FConnectionLostRaised = false;
  FPendingLineErrors = 0;
  FLossReason.clear();
  const auto fail = [this] {
    const DWORD reason = GetLastError();
    Failed();
    Disconnect();
    SetLastError(reason);
    return false;
  };
  if (!ApplyPortSettings()) return fail();
  // Reads return at once with what is queued (or within about 1 ms); writes within about 10 ms.
  COMMTIMEOUTS timeouts{};
  timeouts.ReadIntervalTimeout = 1;
  timeouts.ReadTotalTimeoutMultiplier = 0;
  timeouts.ReadTotalTimeoutConstant = 1;
  timeouts.WriteTotalTimeoutMultiplier = 0;
  timeouts.WriteTotalTimeoutConstant = 10;
  SetCommTimeouts(FPortHandle, &timeouts);
  SetTimer(FPollWindow, PollTimerId, FPollingDelay, nullptr);
  return true;
}

void TCommPortDriver::Disconnect() {
  if (!Connected()) return;
  KillTimer(FPollWindow, PollTimerId);
  if (FBreakHeld) EndBreak();
  CloseHandle(FPortHandle);
  FPortHandle = INVALID_HANDLE_VALUE;
}

bool TCommPortDriver::ApplyPortSettings() {
  if (!Connected()) return false;

  DCB dcb{};
  dcb.DCBlength = sizeof(DCB);
  dcb.BaudRate = FBaudRateValue;
  dcb.Flags = DCB_fBinary;
  if (FHwFlow == hfRTSCTS) dcb.Flags |= DCB_fOutxCtsFlow;
  dcb.Flags |= (FEnableDTROnOpen ? DTR_CONTROL_ENABLE : DTR_CONTROL_DISABLE) << DCB_fDtrControlShift;
  if (FSwFlow == sfXONXOFF) dcb.Flags |= DCB_fOutX | DCB_fInX;
  const DWORD rtsControl = FHwFlow == hfNONE        ? RTS_CONTROL_DISABLE
                           : FHwFlow == hfNONERTSON ? RTS_CONTROL_ENABLE
                                                    : RTS_CONTROL_HANDSHAKE;
  dcb.Flags |= rtsControl << DCB_fRtsControlShift;
  dcb.XonLim = static_cast<WORD>(FInBufSize / 4);
  dcb.XoffLim = dcb.XonLim;
  dcb.ByteSize = static_cast<BYTE>(FDataBits + 5);
  dcb.Parity = FParity;
  dcb.StopBits = FStopBits;
  dcb.XonChar = 0x11;
  dcb.XoffChar = 0x13;

  if (!SetCommState(FPortHandle, &dcb)) return false;
  FDTRRaised = FEnableDTROnOpen;
  FRTSRaised = FHwFlow != hfNONE;
  if (!PurgeBuffers(true, true)) return false;
  return SetupComm(FPortHandle, FInBufSize, FOutBufSize) != FALSE;
}

bool TCommPortDriver::PurgeBuffers(bool Input, bool Output) {
  if (!Connected()) return false;
  DWORD flags = 0;
  if (Output) flags |= PURGE_TXABORT | PURGE_TXCLEAR;
  if (Input) flags |= PURGE_RXABORT | PURGE_RXCLEAR;
  if (!PurgeComm(FPortHandle, flags)) return false;
  FPartialSince = NoPartialPacket;
  return true;
}

// ---- Control lines and break ---------------------------------------------------------------------

bool TCommPortDriver::SetDTR(bool Raised) {
  if (!Connected()) return NotOpen();
  if (!EscapeCommFunction(FPortHandle, Raised ? SETDTR : CLRDTR)) return Failed();
  FDTRRaised = Raised;
  return true;
}

bool TCommPortDriver::SetRTS(bool Raised) {
  if (!Connected()) return NotOpen();
  if (!EscapeCommFunction(FPortHandle, Raised ? SETRTS : CLRRTS)) return Failed();
  FRTSRaised = Raised;
  return true;
}

bool TCommPortDriver::SendBreak(std::uint32_t Ms) {
  if (!Connected()) return NotOpen();
  if (!SetCommBreak(FPortHandle)) return Failed();
  FBreakHeld = true;
  if (Ms == 0 || SetTimer(FPollWindow, BreakTimerId, Ms, nullptr) == 0) EndBreak();
  return true;
}

// A call that needs the open port, made while it is closed.
bool TCommPortDriver::NotOpen() {
  FFailureDetail.clear();
  SetLastError(ERROR_INVALID_HANDLE);
  return false;
}

// Keeps the platform's words for the call on the port that just failed (the open's, when the port
// is closed); answers false, leaving the failure's last error as it is.
bool TCommPortDriver::Failed() {
  const DWORD reason = GetLastError();
  FFailureDetail = GetFailureDetail(FPortHandle);
  SetLastError(reason);
  return false;
}

void TCommPortDriver::EndBreak() {
  KillTimer(FPollWindow, BreakTimerId);
  FBreakHeld = false;
  ClearCommBreak(FPortHandle);
}

// ---- Properties ----------------------------------------------------------------------------------

void TCommPortDriver::SetPort(TPortNumber Value) {
  if (Connected()) return;
  FPort = Value;
  if (Value != pnCustom) {
    char name[16];
    std::snprintf(name, sizeof name, "\\\\.\\COM%d", static_cast<int>(Value));
    FPortName = name;
  }
}

void TCommPortDriver::SetPortName(const std::string& Value) {
  if (Connected()) return;
  FPort = pnCustom;
  FPortName = Value;
}

// A line setting reaches an open device at once; the result is not looked at, since the property
// keeps the written value and the next successful apply gives the device every current setting.
void TCommPortDriver::ApplyLineSetting() {
  if (Connected()) ApplyPortSettings();
}

void TCommPortDriver::SetBaudRate(TBaudRate Value) {
  FBaudRate = Value;
  if (Value != brCustom) FBaudRateValue = BaudRateBits(Value);
  ApplyLineSetting();
}

void TCommPortDriver::SetBaudRateValue(std::uint32_t Value) {
  FBaudRate = brCustom;
  FBaudRateValue = Value;
  ApplyLineSetting();
}

void TCommPortDriver::SetDataBits(TDataBits Value) {
  FDataBits = Value;
  ApplyLineSetting();
}

void TCommPortDriver::SetStopBits(TStopBits Value) {
  FStopBits = Value;
  ApplyLineSetting();
}

void TCommPortDriver::SetParity(TParity Value) {
  FParity = Value;
  ApplyLineSetting();
}

void TCommPortDriver::SetHwFlow(THwFlowControl Value) {
  FHwFlow = Value;
  ApplyLineSetting();
}

void TCommPortDriver::SetSwFlow(TSwFlowControl Value) {
  FSwFlow = Value;
  ApplyLineSetting();
}

// Replaces the receive buffer by a zero-filled block of `size` bytes. When the block cannot be had,
// the driver keeps its previous buffer and size.
bool TCommPortDriver::ReplaceReceiveBuffer(std::uint32_t size) {
  std::unique_ptr<std::uint8_t[]> block(new (std::nothrow) std::uint8_t[size]());
  if (!block) return false;
  FReceiveBuffer = std::move(block);
  FInBufSize = size;
  return true;
}

void TCommPortDriver::SetInBufSize(std::uint32_t Value) {
  if (Connected()) return;
  if (!ReplaceReceiveBuffer(ClampQueueSize(Value))) return;
  SetPacketSize(FPacketSize);  // a packet must still fit: this may raise InBufSize again
}

void TCommPortDriver::SetOutBufSize(std::uint32_t Value) {
  if (Connected()) return;
  FOutBufSize = ClampQueueSize(Value);
}

void TCommPortDriver::SetPacketSize(std::int16_t Value) {
  if (Value <= 0) {
    FPacketSize = -1;
    return;
  }
  // A packet must fit the receive buffer, which holds at most 8192 bytes and cannot grow while the
  // port is open.
  std::uint32_t size = std::min<std::uint32_t>(static_cast<std::uint32_t>(Value), MaxQueueSize);
  if (Connected()) size = std::min(size, FInBufSize);
  FPacketSize = static_cast<std::int16_t>(size);
  if (size > FInBufSize) {
    SetInBufSize(size);
    if (FInBufSize < size) FPacketSize = static_cast<std::int16_t>(FInBufSize);  // no memory for more
  }
}

void TCommPortDriver::SetPacketTimeout(std::int32_t Value) {
  if (Value <= 0)
    FPacketTimeout = -1;
  else if (static_cast<std::uint32_t>(Value) < FPollingDelay)
    FPacketTimeout = static_cast<std::int32_t>(FPollingDelay + static_cast<std::uint32_t>(FPollingDelay) * 40u / 100u);
  else
    FPacketTimeout = Value;
}

void TCommPortDriver::SetPollingDelay(std::uint16_t Value) {
  if (Value < MinPollingDelay) Value = MinPollingDelay;
  if (Value == FPollingDelay) return;
  if (Connected()) KillTimer(FPollWindow, PollTimerId);
  FPollingDelay = Value;
  if (Connected()) SetTimer(FPollWindow, PollTimerId, FPollingDelay, nullptr);
  SetPacketTimeout(FPacketTimeout);
}

// ---- Receiving -----------------------------------------------------------------------------------

void TCommPortDriver::PollWindowProc(TMessage& Msg) {
  if (Msg.Msg == WM_TIMER && Msg.WParam == BreakTimerId && FBreakHeld) {
    if (Connected()) EndBreak();
    return;
  }
  if (Msg.Msg == WM_TIMER && Connected()) {
    Tick();
    return;
  }
  Msg.Result = DefWindowProcA(FPollWindow, Msg.Msg, Msg.WParam, Msg.LParam);
}

void TCommPortDriver::Tick() {
  const TickScope tick(*this);
  DWORD queued = 0;
  DWORD errors = 0;
  if (!QueryInput(queued, errors)) return;
  errors |= FPendingLineErrors;
  FPendingLineErrors = 0;
  if (errors != 0 && FOnLineErrors) {
    const auto handler = FOnLineErrors;  // alive until it returns
    (*handler)(this, errors);
    if (tick.DriverDestroyed() || !Connected()) return;
  }
  if (FPacketSize <= 0)
    ReceiveStream(queued, tick);
  else
    ReceivePackets(queued, tick);
}

// Asks the device how many bytes wait, and which line errors it saw since it was last asked. A
// failed query gives no count: the tick reads nothing. The device fails it only once everything it
// took from the line has been read (it hung up or was unplugged), so the first failure after Connect
// is reported through OnConnectionLost; the handler may Disconnect or destroy the driver, and the
// caller then returns at once.
bool TCommPortDriver::QueryInput(DWORD& queued, DWORD& errors) {
  COMSTAT stat{};
  if (ClearCommError(FPortHandle, &errors, &stat)) {
    queued = stat.cbInQue;
    return true;
  }
  if (!FConnectionLostRaised) FLossReason = GetLossReason(FPortHandle);
  RaiseConnectionLost();
  return false;
}

// Raises OnConnectionLost once per connection. Nothing of the driver may be touched after the call:
// the handler may have destroyed it.
void TCommPortDriver::RaiseConnectionLost() {
  if (FConnectionLostRaised || !FOnConnectionLost) return;
  FConnectionLostRaised = true;
  const auto handler = FOnConnectionLost;  // alive until it returns
  (*handler)(this);
}

// Hands over the bytes the tick's status query counted, and no more: bytes that arrive while the
// tick runs wait for the next one. A read asks for at most InBufSize bytes, each read is its own
// OnReceiveData call, and a count larger than the buffer takes further reads, for up to
// StreamTickBudget ms from the first time more of it waits after a delivery; what is left then waits
// for the next tick. The clock is read only when a tick goes on past its first read.
void TCommPortDriver::ReceiveStream(DWORD queued, const TickScope& tick) {
  bool timing = false;
  DWORD started = 0;
  while (queued > 0) {
    DWORD read = 0;
    const DWORD ask = std::min<DWORD>(queued, FInBufSize);  // never more than the buffer holds
    const BOOL ok = ReadFile(FPortHandle, FReceiveBuffer.get(), ask, &read, nullptr);
    if (!ok || read == 0) return;
    queued -= std::min(read, queued);
    if (FOnReceiveData) {
      const auto handler = FOnReceiveData;  // alive until it returns
      (*handler)(this, FReceiveBuffer.get(), read);
      if (tick.DriverDestroyed()) return;
    }
    // The handler may have closed the port or switched to packets; what is left waits for a tick.
    if (queued == 0 || !Connected() || FPacketSize > 0) return;
    const DWORD now = GetTickCount();
    if (!timing) {
      timing = true;
      started = now;
    } else if (static_cast<DWORD>(now - started) >= StreamTickBudget(FPollingDelay)) {
      return;
    }
  }
}

// Whether the device has gone while an incomplete packet waits in its queue. The status query still
// succeeds then (it counts the bytes taken from the line before the hang-up), so a read of no bytes
// asks the device itself: it fails once the device is gone, and takes nothing either way.
bool TCommPortDriver::DeviceGone() {
  DWORD read = 0;
  return !ReadFile(FPortHandle, FReceiveBuffer.get(), 0, &read, nullptr);
}

// Packets are assembled in the device's input queue: a read is made only while a whole packet is
// queued, and an incomplete packet stays there until it completes or its time-out runs out. Once
// the device is gone, an incomplete packet can never complete: it is handled as its time-out would
// handle it, and the loss is reported.
void TCommPortDriver::ReceivePackets(DWORD queued, const TickScope& tick) {
  if (static_cast<DWORD>(FPacketSize) <= queued) {
    do {
      // Each pass counts the packet it asked for, even when a handler changes PacketSize meanwhile,
      // so that the count keeps matching the queue.
      const DWORD size = static_cast<DWORD>(FPacketSize);
      DWORD read = 0;
      const BOOL ok = ReadFile(FPortHandle, FReceiveBuffer.get(), size, &read, nullptr);
      if (ok && read >= 1 && FOnReceivePacket) {
        const auto handler = FOnReceivePacket;  // alive until it returns
        (*handler)(this, FReceiveBuffer.get(), read);
        if (tick.DriverDestroyed()) return;
        if (!Connected()) return;
      }
      if (FPartialSince != NoPartialPacket) AdvancePartialStamp(PacketDurationAt(FBaudRateValue, size));
      queued -= size;
      if (queued == 0) FPartialSince = NoPartialPacket;
    } while (FPacketSize > 0 && static_cast<DWORD>(FPacketSize) <= queued);
    return;
  }

  const bool gone = queued > 0 && DeviceGone();
  if (gone || (FPacketTimeout > 0 && FPartialSince != NoPartialPacket &&
               static_cast<DWORD>(GetTickCount() - FPartialSince) > static_cast<DWORD>(FPacketTimeout))) {
    DWORD read = 0;
    const BOOL ok = ReadFile(FPortHandle, FReceiveBuffer.get(), queued, &read, nullptr);
    FPartialSince = NoPartialPacket;
    if (ok && FPacketMode == pmPass && read >= 1 && FOnReceivePacket) {
      const auto handler = FOnReceivePacket;  // alive until it returns
      (*handler)(this, FReceiveBuffer.get(), read);
      if (tick.DriverDestroyed() || !Connected()) return;
    }
    if (gone) RaiseConnectionLost();
    return;
  }
  if (queued > 0 && FPartialSince == NoPartialPacket) FPartialSince = GetTickCount();
}

// Moves the stamp forward by the wire time of a packet taken, but never past the present: bytes can
// reach the driver faster than the configured rate (virtual ports, bursty adapters), and a stamp in
// the future would read as an enormous wait and flush the next incomplete packet at once. "Past" is
// judged by the signed difference, which stays right across the counter's wrap.
void TCommPortDriver::AdvancePartialStamp(std::uint32_t ms) {
  const std::uint32_t now = GetTickCount();
  const std::uint32_t moved = FPartialSince + ms;
  FPartialSince = static_cast<std::int32_t>(moved - now) > 0 ? now : moved;
}

// ---- Transmit and line status --------------------------------------------------------------------

TModemSignals TCommPortDriver::ReadLineStatus() {
  TModemSignals asserted;
  if (!Connected()) return asserted;
  DWORD status = 0;
  if (!GetCommModemStatus(FPortHandle, &status)) return asserted;
  if (status & MS_CTS_ON) asserted.Include(msCTS);
  if (status & MS_DSR_ON) asserted.Include(msDSR);
  if (status & MS_RING_ON) asserted.Include(msRING);
  if (status & MS_RLSD_ON) asserted.Include(msRLSD);
  return asserted;
}

std::uint16_t TCommPortDriver::FreeOutputSpace() {
  if (!Connected()) return 65535;
  DWORD space = 0;
  QueryOutputSpace(space);
  return static_cast<std::uint16_t>(space);
}

// The room in the output queue, from a status query; false when the query fails. Without a count
// of queued bytes the queue counts as full (0): a send then waits for room until its time-out
// rather than writing blind.
bool TCommPortDriver::QueryOutputSpace(DWORD& space) {
  DWORD errors = 0;
  COMSTAT stat{};
  space = 0;
  if (!ClearCommError(FPortHandle, &errors, &stat)) return false;
  // The query has cleared the device's errors: keep them for the next tick to report.
  FPendingLineErrors |= errors;
  space =
      static_cast<std::uint16_t>(static_cast<std::uint16_t>(FOutBufSize) - static_cast<std::uint16_t>(stat.cbOutQue));
  return true;
}

std::uint32_t TCommPortDriver::SendDataTimed(const void* DataPtr, std::uint32_t DataSize, std::uint32_t Timeout) {
  if (!Connected()) return 0;
  const auto* next = static_cast<const std::uint8_t*>(DataPtr);
  std::uint32_t sent = 0;
  DWORD progressMark = GetTickCount();
  while (DataSize > 0) {
    DWORD space = 0;
    // A device that has gone takes nothing more, however long the send waits: the send ends at
    // once, and the device's loss is told as a loss (by the next tick), not as a time-out. Any other
    // failure counts as no progress, which the time-out bounds.
    if (!QueryOutputSpace(space) && MeansDeviceGone(GetLastError())) break;
    if (space > 0) {
      if (FCheckLineStatus && ReadLineStatus().Empty()) break;
      const DWORD chunk = std::min<DWORD>(DataSize, space);
      DWORD written = 0;
      const BOOL ok = WriteFile(FPortHandle, next, chunk, &written, nullptr);
      if (written > 0) {
        sent += written;
        DataSize -= written;
        next += written;
        progressMark = GetTickCount();
        continue;
      }
      if (!ok && MeansDeviceGone(GetLastError())) break;  // its error stays as the reason
    }
    if (static_cast<DWORD>(GetTickCount() - progressMark) > Timeout) {
      SetLastError(ERROR_SEM_TIMEOUT);
      break;
    }
  }
  return sent;
}

std::uint32_t TCommPortDriver::SendData(const void* DataPtr, std::uint32_t DataSize) {
  return SendDataTimed(DataPtr, DataSize, FOutputTimeout);
}

bool TCommPortDriver::SendByte(std::uint8_t Value) { return SendData(&Value, 1) == 1; }
