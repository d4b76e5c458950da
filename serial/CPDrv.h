// TCommPortDriver: a non-visual component that owns one serial device. It opens and configures the
// device, polls it from a timer on the thread that created it, hands received bytes to an event as
// a stream or in fixed-size packets, sends blocks with a progress time-out and reads the modem input
// signals. Failures come back as results; out-of-range settings are clamped without report.
#pragma once

#include "Component.h"
#include "SerialPortDriverExport.h"
#include "win32.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

enum TPortNumber : std::uint8_t {
  pnCustom,
  pnCOM1,
  pnCOM2,
  pnCOM3,
  pnCOM4,
  pnCOM5,
  pnCOM6,
  pnCOM7,
  pnCOM8,
  pnCOM9,
  pnCOM10,
  pnCOM11,
  pnCOM12,
  pnCOM13,
  pnCOM14,
  pnCOM15,
  pnCOM16
};
enum TBaudRate : std::uint8_t {
  brCustom,
  br110,
  br300,
  br600,
  br1200,
  br2400,
  br4800,
  br9600,
  br14400,
  br19200,
  br38400,
  br56000,
  br57600,
  br115200,
  br128000,
  br256000
};
enum TDataBits : std::uint8_t { db5BITS, db6BITS, db7BITS, db8BITS };
enum TStopBits : std::uint8_t { sb1BITS, sb1HALFBITS, sb2BITS };
enum TParity : std::uint8_t { ptNONE, ptODD, ptEVEN, ptMARK, ptSPACE };
enum THwFlowControl : std::uint8_t { hfNONE, hfNONERTSON, hfRTSCTS };
enum TSwFlowControl : std::uint8_t { sfNONE, sfXONXOFF };
enum TPacketMode : std::uint8_t { pmDiscard, pmPass };

// The modem input signals, and a set of them as a bit mask (msCTS is bit 0 ... msRLSD bit 3).
enum TModemSignal : std::uint8_t { msCTS, msDSR, msRING, msRLSD };
struct TModemSignals {
  std::uint8_t bits = 0;

  static constexpr std::uint8_t Bit(TModemSignal s) { return static_cast<std::uint8_t>(1u << s); }
  constexpr bool Contains(TModemSignal s) const { return (bits & Bit(s)) != 0; }
  constexpr bool Empty() const { return bits == 0; }
  constexpr void Include(TModemSignal s) { bits = static_cast<std::uint8_t>(bits | Bit(s)); }
  friend constexpr bool operator==(TModemSignals a, TModemSignals b) { return a.bits == b.bits; }
  friend constexpr bool operator!=(TModemSignals a, TModemSignals b) { return a.bits != b.bits; }
};

// Receive events. The data belongs to the driver and is valid only for the duration of the call.
using TReceiveDataEvent = std::function<void(TObject* Sender, const void* DataPtr, std::uint32_t DataSize)>;
using TReceivePacketEvent = std::function<void(TObject* Sender, const void* Packet, std::uint32_t DataSize)>;

// A plain notification: `Sender` is the driver.
using TNotifyEvent = std::function<void(TObject* Sender)>;

// Line errors: `Errors` is the device's error mask (CE_FRAME, CE_RXPARITY, CE_OVERRUN, CE_RXOVER,
// CE_BREAK), never 0: the kinds of error the device reported since the previous report.
using TLineErrorsEvent = std::function<void(TObject* Sender, win32::DWORD Errors)>;

// Bits per second of a named bit rate; 0 for brCustom.
SERIALPORTDRIVER_EXPORT std::uint32_t BaudRateBits(TBaudRate rate);

// Wire time in whole ms of `Size` bytes at `Rate`, each byte counted as 10 bit times; rounded to
// nearest, halves to even, after the quotient was rounded to a 64-bit significand at each step
// (computed in integers, so the same on every machine).
SERIALPORTDRIVER_EXPORT std::uint32_t PacketDuration(TBaudRate Rate, std::uint32_t Size);
// The same at a rate given in bits per second; 0 when the rate is 0.
SERIALPORTDRIVER_EXPORT std::uint32_t PacketDurationAt(std::uint32_t bitsPerSecond, std::uint32_t Size);

class SERIALPORTDRIVER_EXPORT TCommPortDriver : public TComponent {
  // The platform's types, by the names the members below are declared with.
  using DWORD = win32::DWORD;
  using HANDLE = win32::HANDLE;
  using HWND = win32::HWND;
  using TMessage = win32::TMessage;
  using UINT_PTR = win32::UINT_PTR;

 public:
  explicit TCommPortDriver(TComponentOwner* AOwner);
  ~TCommPortDriver() override;

  TCommPortDriver(const TCommPortDriver&) = delete;
  TCommPortDriver& operator=(const TCommPortDriver&) = delete;

  // Connection.
  bool Connect();
  void Disconnect();
  bool Connected() const { return FPortHandle != win32::INVALID_HANDLE_VALUE; }
  bool ApplyPortSettings();
  bool PurgeBuffers(bool Input, bool Output);

  // Transmit and line status.
  TModemSignals ReadLineStatus();
  std::uint16_t FreeOutputSpace();
  // Sends a block and answers how many bytes of it went. A short count leaves its reason as the
  // last error: ERROR_SEM_TIMEOUT when more than `Timeout` ms passed without progress; the failed
  // write's or status query's own when the device is gone (a write that fails having taken nothing
  // ends the send at once, as does a status query that finds the device gone).
  std::uint32_t SendDataTimed(const void* DataPtr, std::uint32_t DataSize, std::uint32_t Timeout);
  std::uint32_t SendData(const void* DataPtr, std::uint32_t DataSize);
  bool SendByte(std::uint8_t Value);

  // Control lines and break, while the port is open (beyond the published behaviour: nothing calls
  // them unless a program does). Each answers false, with the platform's last error set, when the
  // port is closed (ERROR_INVALID_HANDLE) or the device refuses (a pseudo-terminal has no modem
  // lines). The lines at open follow EnableDTROnOpen and HwFlow; these change them until the port
  // closes or its settings are applied again.
  bool SetDTR(bool Raised);
  bool SetRTS(bool Raised);
  // Whether DTR and RTS are raised as far as the driver set them (false while closed). Under
  // RTS/CTS flow the device drives RTS itself; RTSRaised then says true.
  bool DTRRaised() const { return Connected() && FDTRRaised; }
  bool RTSRaised() const { return Connected() && FRTSRaised; }
  // Holds the line in the break state (space) for `Ms` ms: sets the break now and clears it from
  // the poll window's timer, so the thread is not held meanwhile. A second call while a break is
  // held holds it for `Ms` from then. Closing the port ends a break.
  bool SendBreak(std::uint32_t Ms);

  // The platform's own words for why the last of Connect, SetDTR, SetRTS and SendBreak that failed
  // did (a network port's server: "the server refused 7 data bits (it answered 8)"), beside the
  // error code it left; empty when the platform had none (a local device's error code says all).
  const std::string& FailureDetail() const { return FFailureDetail; }
  // Why the connection was lost, when this side cut it off (a network port whose server flooded it
  // with requests), from OnConnectionLost on until the next Connect; empty when the device or the
  // connection merely went.
  const std::string& LossReason() const { return FLossReason; }
  bool BreakHeld() const { return FBreakHeld; }

  // Published properties.
  TPortNumber Port() const { return FPort; }
  void SetPort(TPortNumber Value);
  const std::string& PortName() const { return FPortName; }
  void SetPortName(const std::string& Value);
  TBaudRate BaudRate() const { return FBaudRate; }
  void SetBaudRate(TBaudRate Value);
  std::uint32_t BaudRateValue() const { return FBaudRateValue; }
  void SetBaudRateValue(std::uint32_t Value);
  TDataBits DataBits() const { return FDataBits; }
  void SetDataBits(TDataBits Value);
  TStopBits StopBits() const { return FStopBits; }
  void SetStopBits(TStopBits Value);
  TParity Parity() const { return FParity; }
  void SetParity(TParity Value);
  THwFlowControl HwFlow() const { return FHwFlow; }
  void SetHwFlow(THwFlowControl Value);
  TSwFlowControl SwFlow() const { return FSwFlow; }
  void SetSwFlow(TSwFlowControl Value);
  std::uint32_t InBufSize() const { return FInBufSize; }
  void SetInBufSize(std::uint32_t Value);
  std::uint32_t OutBufSize() const { return FOutBufSize; }
  void SetOutBufSize(std::uint32_t Value);
  std::int16_t PacketSize() const { return FPacketSize; }
  void SetPacketSize(std::int16_t Value);
  std::int32_t PacketTimeout() const { return FPacketTimeout; }
  void SetPacketTimeout(std::int32_t Value);
  TPacketMode PacketMode() const { return FPacketMode; }
  void SetPacketMode(TPacketMode Value) { FPacketMode = Value; }
  std::uint16_t PollingDelay() const { return FPollingDelay; }
  void SetPollingDelay(std::uint16_t Value);
  bool EnableDTROnOpen() const { return FEnableDTROnOpen; }
  void SetEnableDTROnOpen(bool Value) { FEnableDTROnOpen = Value; }
  std::uint16_t OutputTimeout() const { return FOutputTimeout; }
  void SetOutputTimeout(std::uint16_t Value) { FOutputTimeout = Value; }
  std::uint32_t InputTimeout() const { return FInputTimeout; }
  void SetInputTimeout(std::uint32_t Value) { FInputTimeout = Value; }
  bool CheckLineStatus() const { return FCheckLineStatus; }
  void SetCheckLineStatus(bool Value) { FCheckLineStatus = Value; }
  // Events. A handler may destroy the driver or replace itself: the handler that runs is kept
  // alive until it returns, so its captures stay valid to its end.
  const TReceiveDataEvent& OnReceiveData() const { return Assigned(FOnReceiveData); }
  void SetOnReceiveData(TReceiveDataEvent Value) { FOnReceiveData = Hold(std::move(Value)); }
  const TReceivePacketEvent& OnReceivePacket() const { return Assigned(FOnReceivePacket); }
  void SetOnReceivePacket(TReceivePacketEvent Value) { FOnReceivePacket = Hold(std::move(Value)); }
  // Raised once when the open device fails its status query with nothing left to deliver (it hung
  // up or was unplugged). The port stays open; the handler may Disconnect. Unassigned by default.
  const TNotifyEvent& OnConnectionLost() const { return Assigned(FOnConnectionLost); }
  void SetOnConnectionLost(TNotifyEvent Value) { FOnConnectionLost = Hold(std::move(Value)); }
  // Raised by a tick whose status query reports line errors, before the tick delivers what is
  // queued (the bytes the errors came with). Errors that a send's status queries saw meanwhile are
  // reported with the next tick's. The handler may Disconnect or destroy the driver. Unassigned by
  // default: the errors are then dropped.
  const TLineErrorsEvent& OnLineErrors() const { return Assigned(FOnLineErrors); }
  void SetOnLineErrors(TLineErrorsEvent Value) { FOnLineErrors = Hold(std::move(Value)); }

  // Internals exposed read-only, for inspection.
  HANDLE PortHandle() const { return FPortHandle; }
  HWND PollWindow() const { return FPollWindow; }
  const std::uint8_t* ReceiveBuffer() const { return FReceiveBuffer.get(); }
  std::uint32_t PartialSince() const { return FPartialSince; }

  // The poll window's procedure: a WM_TIMER while the port is open is a tick, every other message
  // goes to DefWindowProcA.
  void PollWindowProc(TMessage& Msg);

  // The partial-packet stamp's value for "no incomplete packet is waiting".
  static constexpr std::uint32_t NoPartialPacket = 0xFFFFFFFFu;
  // How long stream mode goes on taking the bytes its status query counted, in ms of GetTickCount,
  // once a read has been delivered and more of that count waits: half the poll period, so that a
  // large backlog cannot hold the thread and the rest of the program keeps at least half of it.
  static constexpr std::uint32_t StreamTickBudget(std::uint16_t pollingDelay) { return pollingDelay / 2u; }

 private:
  static constexpr UINT_PTR PollTimerId = 1;
  static constexpr UINT_PTR BreakTimerId = 2;
  class TickScope;

  // An assigned handler is held in a block of its own that the running call shares: a tick takes
  // a reference to it (a count, no allocation) for the length of the call, so that a handler that
  // frees the driver, or assigns another handler, does not free itself while it runs.
  template <class Event>
  using THeld = std::shared_ptr<const Event>;
  template <class Event>
  static THeld<Event> Hold(Event value) {
    return value ? std::make_shared<const Event>(std::move(value)) : nullptr;
  }
  template <class Event>
  static const Event& Assigned(const THeld<Event>& held) {
    static const Event none;
    return held ? *held : none;
  }

  void Tick();
  bool QueryInput(DWORD& queued, DWORD& errors);
  void RaiseConnectionLost();
  void ReceiveStream(DWORD queued, const TickScope& tick);
  void ReceivePackets(DWORD queued, const TickScope& tick);
  bool DeviceGone();
  void AdvancePartialStamp(std::uint32_t ms);
  bool ReplaceReceiveBuffer(std::uint32_t size);
  void ApplyLineSetting();
  bool QueryOutputSpace(DWORD& space);
  void EndBreak();
  bool NotOpen();
  bool Failed();

  HANDLE FPortHandle = win32::INVALID_HANDLE_VALUE;
  TPortNumber FPort;
  std::string FPortName;
  TBaudRate FBaudRate;
  std::uint32_t FBaudRateValue;
  TDataBits FDataBits;
  TStopBits FStopBits;
  TParity FParity;
  THwFlowControl FHwFlow;
  TSwFlowControl FSwFlow;
  std::uint32_t FInBufSize;
  std::uint32_t FOutBufSize;
  std::int16_t FPacketSize;
  std::int32_t FPacketTimeout;
  TPacketMode FPacketMode;
  THeld<TReceiveDataEvent> FOnReceiveData;
  THeld<TReceivePacketEvent> FOnReceivePacket;
  THeld<TNotifyEvent> FOnConnectionLost;
  THeld<TLineErrorsEvent> FOnLineErrors;
  std::uint16_t FPollingDelay;
  bool FEnableDTROnOpen;
  std::uint16_t FOutputTimeout;
  std::uint32_t FInputTimeout;
  bool FCheckLineStatus;
  HWND FPollWindow = nullptr;
  std::unique_ptr<std::uint8_t[]> FReceiveBuffer;
  std::uint32_t FPartialSince;
  bool FDTRRaised = false;  // the output lines as the driver last set them
  bool FRTSRaised = false;
  bool FBreakHeld = false;             // SendBreak's timer runs
  bool FConnectionLostRaised = false;  // OnConnectionLost was raised since the last Connect
  DWORD FPendingLineErrors = 0;        // errors a send's status queries saw, for the next tick
  std::string FFailureDetail;          // the platform's words for the last failure (FailureDetail)
  std::string FLossReason;             // why this side cut the connection off (LossReason)
  TickScope* FTickScope = nullptr;     // the innermost tick running now, if any
};
