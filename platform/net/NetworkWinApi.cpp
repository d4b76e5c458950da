/*
 * Routes each serial call by its handle: FindNetworkPort yields a port and the matching Network
 * function takes the call, or it yields null and the arguments go to system_ unchanged. Nothing
 * about the choice is kept here, so the lookup is repeated on every call. CreateFileA has no
 * handle yet and chooses by name instead. The words for a failed open are held per thread outside
 * this class, which ties CreateFileA to FailureDetail: ask for them on the thread that made the
 * open, before it opens anything else.
 */
#include "NetworkWinApi.h"

#include "NetworkPort.h"

namespace win32 {

HANDLE NetworkWinApi::CreateFileA(LPCSTR name, DWORD access, DWORD share, SECURITY_ATTRIBUTES* security, DWORD creation,
                                  DWORD flags, HANDLE templateFile) {
  ForgetNetworkOpenFailure();
  if (!IsNetworkPortName(name))
    return system_.CreateFileA(name, access, share, security, creation, flags, templateFile);
  // Only an exclusive read-and-write open of an existing port is accepted; GENERIC_READ alone, for
  // instance, ends in ERROR_INVALID_PARAMETER before any connection is tried. `security` and
  // `flags` are neither checked nor passed on.
  if (access != (GENERIC_READ | GENERIC_WRITE) || share != 0 || creation != OPEN_EXISTING || templateFile != nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return INVALID_HANDLE_VALUE;
  }
  return OpenNetworkPort(name);
}

BOOL NetworkWinApi::SetCommState(HANDLE h, DCB* dcb) {
  if (NetworkPort* port = FindNetworkPort(h)) return NetworkSetCommState(*port, dcb);
  return system_.SetCommState(h, dcb);
}

BOOL NetworkWinApi::PurgeComm(HANDLE h, DWORD flags) {
  if (NetworkPort* port = FindNetworkPort(h)) return NetworkPurgeComm(*port, flags);
  return system_.PurgeComm(h, flags);
}

BOOL NetworkWinApi::SetupComm(HANDLE h, DWORD inQueue, DWORD outQueue) {
  if (NetworkPort* port = FindNetworkPort(h)) return NetworkSetupComm(*port, inQueue, outQueue);
  return system_.SetupComm(h, inQueue, outQueue);
}

BOOL NetworkWinApi::SetCommTimeouts(HANDLE h, COMMTIMEOUTS* timeouts) {
  if (NetworkPort* port = FindNetworkPort(h)) return NetworkSetCommTimeouts(*port, timeouts);
  return system_.SetCommTimeouts(h, timeouts);
}

BOOL NetworkWinApi::ClearCommError(HANDLE h, DWORD* errors, COMSTAT* stat) {
  if (NetworkPort* port = FindNetworkPort(h)) return NetworkClearCommError(*port, errors, stat);
  return system_.ClearCommError(h, errors, stat);
}

BOOL NetworkWinApi::ReadFile(HANDLE h, void* buffer, DWORD toRead, DWORD* read, OVERLAPPED* ov) {
  // `ov` is dropped for a network port: the outcome is told by the return value and `read` alone,
  // even when the caller gave an OVERLAPPED.
  if (NetworkPort* port = FindNetworkPort(h)) return NetworkReadFile(*port, buffer, toRead, read);
  return system_.ReadFile(h, buffer, toRead, read, ov);
}

BOOL NetworkWinApi::WriteFile(HANDLE h, const void* buffer, DWORD toWrite, DWORD* written, OVERLAPPED* ov) {
  if (NetworkPort* port = FindNetworkPort(h)) return NetworkWriteFile(*port, buffer, toWrite, written);
  return system_.WriteFile(h, buffer, toWrite, written, ov);
}

BOOL NetworkWinApi::GetCommModemStatus(HANDLE h, DWORD* modemStat) {
  if (NetworkPort* port = FindNetworkPort(h)) return NetworkGetCommModemStatus(*port, modemStat);
  return system_.GetCommModemStatus(h, modemStat);
}

// A network port's control lines and break are requests to its server.
BOOL NetworkWinApi::EscapeCommFunction(HANDLE h, DWORD func) {
  if (NetworkPort* port = FindNetworkPort(h)) return NetworkEscapeCommFunction(*port, func);
  return system_.EscapeCommFunction(h, func);
}

BOOL NetworkWinApi::SetCommBreak(HANDLE h) {
  // The break shares the path of EscapeCommFunction, so both ways of asking for it give the same
  // result on a network port.
  if (NetworkPort* port = FindNetworkPort(h)) return NetworkEscapeCommFunction(*port, NET_SETBREAK);
  return system_.SetCommBreak(h);
}

BOOL NetworkWinApi::ClearCommBreak(HANDLE h) {
  if (NetworkPort* port = FindNetworkPort(h)) return NetworkEscapeCommFunction(*port, NET_CLRBREAK);
  return system_.ClearCommBreak(h);
}

BOOL NetworkWinApi::CloseHandle(HANDLE h) {
  if (NetworkPort* port = FindNetworkPort(h)) return NetworkCloseHandle(*port);
  return system_.CloseHandle(h);
}

BOOL NetworkWinApi::GetCommLineErrorCounts(HANDLE h, CommLineErrorCounts* counts) {
  if (NetworkPort* port = FindNetworkPort(h)) return NetworkGetCommLineErrorCounts(*port, counts);
  return system_.GetCommLineErrorCounts(h, counts);
}

std::string NetworkWinApi::FailureDetail(HANDLE h) {
  if (NetworkPort* port = FindNetworkPort(h)) return NetworkFailureDetail(*port);
  // A failed open leaves no port to ask, so this value stands for the thread's last open. Empty
  // words fall through to the system's, which covers device opens and the arguments refused in
  // CreateFileA.
  if (h == INVALID_HANDLE_VALUE) {
    std::string words = NetworkOpenFailureDetail();
    if (!words.empty()) return words;
  }
  return system_.FailureDetail(h);
}

std::string NetworkWinApi::LossReason(HANDLE h) {
  if (NetworkPort* port = FindNetworkPort(h)) return NetworkLossReason(*port);
  return system_.LossReason(h);
}

}  // namespace win32
