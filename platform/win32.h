// The small Windows-style API that the serial-port driver is written against: the types, constants
// and calls of serial communications, the tick counter, timers and window messages. On Linux every
// call is served by the platform layer behind WinApi (see WinApi.h): termios for devices, the Qt
// event loop for windows and timers.
// Everything here is in the namespace win32. The driver library installs this header for the types
// its own header uses and for GetLastError; the calls themselves are the library's own and a shared
// build does not export them.
#pragma once

#include "SerialPortDriverExport.h"

#include <cstdint>
#include <functional>

namespace win32 {

using BOOL = int;
using BYTE = std::uint8_t;
using WORD = std::uint16_t;
using DWORD = std::uint32_t;
using UINT = unsigned int;
using UINT_PTR = std::uintptr_t;
using WPARAM = std::uintptr_t;
using LPARAM = std::intptr_t;
using LRESULT = std::intptr_t;
using HANDLE = void*;
using HWND = void*;
using LPCSTR = const char*;

constexpr BOOL TRUE = 1;
constexpr BOOL FALSE = 0;

// A device handle that names no open device.
inline const HANDLE INVALID_HANDLE_VALUE = reinterpret_cast<HANDLE>(static_cast<std::intptr_t>(-1));

struct SECURITY_ATTRIBUTES;
struct OVERLAPPED;

// CreateFileA
constexpr DWORD GENERIC_READ = 0x80000000u;
constexpr DWORD GENERIC_WRITE = 0x40000000u;
constexpr DWORD OPEN_EXISTING = 3;
constexpr DWORD FILE_ATTRIBUTE_NORMAL = 0x80;

// PurgeComm
constexpr DWORD PURGE_TXABORT = 0x1;
constexpr DWORD PURGE_RXABORT = 0x2;
constexpr DWORD PURGE_TXCLEAR = 0x4;
constexpr DWORD PURGE_RXCLEAR = 0x8;

// GetCommModemStatus
constexpr DWORD MS_CTS_ON = 0x10;
constexpr DWORD MS_DSR_ON = 0x20;
constexpr DWORD MS_RING_ON = 0x40;
constexpr DWORD MS_RLSD_ON = 0x80;

// ClearCommError error mask
constexpr DWORD CE_RXOVER = 0x1;
constexpr DWORD CE_OVERRUN = 0x2;
constexpr DWORD CE_RXPARITY = 0x4;
constexpr DWORD CE_FRAME = 0x8;
constexpr DWORD CE_BREAK = 0x10;

// DCB values
constexpr BYTE NOPARITY = 0;
constexpr BYTE ODDPARITY = 1;
constexpr BYTE EVENPARITY = 2;
constexpr BYTE MARKPARITY = 3;
constexpr BYTE SPACEPARITY = 4;
constexpr BYTE ONESTOPBIT = 0;
constexpr BYTE ONE5STOPBITS = 1;
constexpr BYTE TWOSTOPBITS = 2;
constexpr DWORD DTR_CONTROL_DISABLE = 0;
constexpr DWORD DTR_CONTROL_ENABLE = 1;
constexpr DWORD DTR_CONTROL_HANDSHAKE = 2;
constexpr DWORD RTS_CONTROL_DISABLE = 0;
constexpr DWORD RTS_CONTROL_ENABLE = 1;
constexpr DWORD RTS_CONTROL_HANDSHAKE = 2;
constexpr DWORD RTS_CONTROL_TOGGLE = 3;

// The DCB's flags word, bit by bit as Windows lays out its bit fields.
constexpr DWORD DCB_fBinary = 0x0001;
constexpr DWORD DCB_fParity = 0x0002;
constexpr DWORD DCB_fOutxCtsFlow = 0x0004;
constexpr DWORD DCB_fOutxDsrFlow = 0x0008;
constexpr unsigned DCB_fDtrControlShift = 4;  // two bits, 0x0030
constexpr DWORD DCB_fDtrControlMask = 0x0030;
constexpr DWORD DCB_fDsrSensitivity = 0x0040;
constexpr DWORD DCB_fTXContinueOnXoff = 0x0080;
constexpr DWORD DCB_fOutX = 0x0100;
constexpr DWORD DCB_fInX = 0x0200;
constexpr DWORD DCB_fErrorChar = 0x0400;
constexpr DWORD DCB_fNull = 0x0800;
constexpr unsigned DCB_fRtsControlShift = 12;  // two bits, 0x3000
constexpr DWORD DCB_fRtsControlMask = 0x3000;
constexpr DWORD DCB_fAbortOnError = 0x4000;

struct DCB {
  DWORD DCBlength;
  DWORD BaudRate;
  DWORD Flags;  // fBinary ... fAbortOnError, see the DCB_f* masks
  WORD wReserved;
  WORD XonLim;
  WORD XoffLim;
  BYTE ByteSize;
  BYTE Parity;
  BYTE StopBits;
  char XonChar;
  char XoffChar;
  char ErrorChar;
  char EofChar;
  char EvtChar;
  WORD wReserved1;
};
static_assert(sizeof(DCB) == 28, "DCB must keep the Windows layout");

inline DWORD DtrControlOf(const DCB& dcb) { return (dcb.Flags & DCB_fDtrControlMask) >> DCB_fDtrControlShift; }
inline DWORD RtsControlOf(const DCB& dcb) { return (dcb.Flags & DCB_fRtsControlMask) >> DCB_fRtsControlShift; }

struct COMSTAT {
  DWORD Flags;  // fCtsHold ... fTxim; not used by the driver
  DWORD cbInQue;
  DWORD cbOutQue;
};

struct COMMTIMEOUTS {
  DWORD ReadIntervalTimeout;
  DWORD ReadTotalTimeoutMultiplier;
  DWORD ReadTotalTimeoutConstant;
  DWORD WriteTotalTimeoutMultiplier;
  DWORD WriteTotalTimeoutConstant;
};

// EscapeCommFunction: the output control lines.
constexpr DWORD SETRTS = 3;
constexpr DWORD CLRRTS = 4;
constexpr DWORD SETDTR = 5;
constexpr DWORD CLRDTR = 6;

// Window messages
constexpr UINT WM_TIMER = 0x0113;

struct TMessage {
  UINT Msg;
  WPARAM WParam;
  LPARAM LParam;
  LRESULT Result;
};

// The procedure of a utility window: every message for the window reaches it.
using TWndMethod = std::function<void(TMessage&)>;
using TIMERPROC = void (*)(HWND, UINT, UINT_PTR, DWORD);

// Error codes that GetLastError reports (the Windows values).
constexpr DWORD ERROR_SUCCESS = 0;
constexpr DWORD ERROR_INVALID_FUNCTION = 1;          // the file is not a serial device
constexpr DWORD ERROR_FILE_NOT_FOUND = 2;            // no such device
constexpr DWORD ERROR_PATH_NOT_FOUND = 3;            // a folder on the way does not exist
constexpr DWORD ERROR_ACCESS_DENIED = 5;             // no permission to open the device
constexpr DWORD ERROR_INVALID_HANDLE = 6;            // the handle names no open device
constexpr DWORD ERROR_BAD_COMMAND = 22;              // Windows: a USB adapter's driver once it is unplugged
constexpr DWORD ERROR_GEN_FAILURE = 31;              // any other failure of the device
constexpr DWORD ERROR_SHARING_VIOLATION = 32;        // the device is held by another opener
constexpr DWORD ERROR_NOT_SUPPORTED = 50;            // the device or its server cannot do what was asked
constexpr DWORD ERROR_BAD_NETPATH = 53;              // a network port's host was not found
constexpr DWORD ERROR_DEV_NOT_EXIST = 55;            // Windows: the device is no longer there
constexpr DWORD ERROR_INVALID_PARAMETER = 87;        // a value the call or the device does not take
constexpr DWORD ERROR_SEM_TIMEOUT = 121;             // the time-out passed
constexpr DWORD ERROR_OPERATION_ABORTED = 995;       // Windows: I/O ended as its device went away; a network
                                                     // port's open the caller gave up
constexpr DWORD ERROR_DEVICE_NOT_CONNECTED = 1167;   // the device has gone (hung up, unplugged, dropped)
constexpr DWORD ERROR_CONNECTION_REFUSED = 1225;     // a network port's server refused the connection
constexpr DWORD ERROR_INVALID_WINDOW_HANDLE = 1400;  // no such window (a timer needs one)
constexpr DWORD ERROR_DEVICE_REMOVED = 1617;         // Windows: the device has been removed

// The last error of the calling thread: set by a call of this API that fails (and by some that
// succeed, as on Windows), kept until the next one sets it.
SERIALPORTDRIVER_EXPORT DWORD GetLastError();
SERIALPORTDRIVER_EXPORT void SetLastError(DWORD dwErrCode);

// Serial communications and the tick counter.
HANDLE CreateFileA(LPCSTR lpFileName, DWORD dwDesiredAccess, DWORD dwShareMode,
                   SECURITY_ATTRIBUTES* lpSecurityAttributes, DWORD dwCreationDisposition, DWORD dwFlagsAndAttributes,
                   HANDLE hTemplateFile);
BOOL SetCommState(HANDLE hFile, DCB* lpDCB);
BOOL PurgeComm(HANDLE hFile, DWORD dwFlags);
BOOL SetupComm(HANDLE hFile, DWORD dwInQueue, DWORD dwOutQueue);
BOOL SetCommTimeouts(HANDLE hFile, COMMTIMEOUTS* lpCommTimeouts);
BOOL ClearCommError(HANDLE hFile, DWORD* lpErrors, COMSTAT* lpStat);
BOOL ReadFile(HANDLE hFile, void* lpBuffer, DWORD nNumberOfBytesToRead, DWORD* lpNumberOfBytesRead,
              OVERLAPPED* lpOverlapped);
BOOL WriteFile(HANDLE hFile, const void* lpBuffer, DWORD nNumberOfBytesToWrite, DWORD* lpNumberOfBytesWritten,
               OVERLAPPED* lpOverlapped);
BOOL GetCommModemStatus(HANDLE hFile, DWORD* lpModemStat);
BOOL EscapeCommFunction(HANDLE hFile, DWORD dwFunc);
BOOL SetCommBreak(HANDLE hFile);
BOOL ClearCommBreak(HANDLE hFile);
BOOL CloseHandle(HANDLE hObject);
DWORD GetTickCount();

// Timers, window messages and utility windows.
UINT_PTR SetTimer(HWND hWnd, UINT_PTR nIDEvent, UINT uElapse, TIMERPROC lpTimerFunc);
BOOL KillTimer(HWND hWnd, UINT_PTR uIDEvent);
LRESULT DefWindowProcA(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam);
HWND AllocateHWnd(TWndMethod method);
void DeallocateHWnd(HWND wnd);

}  // namespace win32
