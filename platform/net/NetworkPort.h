// Serial ports across the network: "rfc2217://HOST:PORT" (Telnet with RFC 2217's COM port control:
// the line settings, modem lines and purges travel with the data) and "tcp://HOST:PORT" (bytes
// only). HOST is a name, an IPv4 address or an IPv6 address in brackets.
//
// NetworkWinApi (NetworkWinApi.h) opens such names here, before the system's own WinApi looks for
// any device, and passes every call on the handle here: a network port behaves as a local device
// does behind the same calls. A reader thread fills a bounded input queue from the socket (the
// thread stops reading while the queue is full, and TCP holds the server back); ReadFile and
// ClearCommError serve the queue; WriteFile honours the write time-outs; a connection that drops
// is a hang-up, reported as ERROR_DEVICE_NOT_CONNECTED once the queued bytes have been read.
#pragma once

#include "LineErrorCounts.h"
#include "NetworkFailure.h"
#include "win32.h"

#include <cstdint>
#include <string>

namespace win32 {

struct NetworkPortAddress {
  bool rfc2217 = false;  // else raw TCP
  std::string host;      // without the brackets of an IPv6 address
  std::uint16_t port = 0;
};

// Parses "rfc2217://HOST:PORT" or "tcp://HOST:PORT"; false, with the reason in `why`, for anything else.
bool ParseNetworkPortName(const std::string& name, NetworkPortAddress& out, std::string& why);

// How long the server may take to connect (the connect time-out) and to answer a request.
constexpr int kNetworkConnectTimeoutMs = 5000;
constexpr int kNetworkAnswerTimeoutMs = 3000;
// How long a control line or break request waits for a server that answers nothing at all: it then
// counts as sent (the call does not hold the program's thread longer).
constexpr int kNetworkControlAnswerTimeoutMs = 1000;

class NetworkPort;

// The open network port behind `h`, or null when `h` names none. A device's handle is told at
// once, without a lock; a port's is looked up among the open ports.
NetworkPort* FindNetworkPort(HANDLE h);

// The calls of win32.h for a network port; NetworkWinApi passes them on.
HANDLE OpenNetworkPort(const char* name);
BOOL NetworkSetCommState(NetworkPort& port, DCB* dcb);
BOOL NetworkPurgeComm(NetworkPort& port, DWORD flags);
BOOL NetworkSetupComm(NetworkPort& port, DWORD inQueue, DWORD outQueue);
BOOL NetworkSetCommTimeouts(NetworkPort& port, COMMTIMEOUTS* timeouts);
BOOL NetworkClearCommError(NetworkPort& port, DWORD* errors, COMSTAT* stat);
BOOL NetworkReadFile(NetworkPort& port, void* buffer, DWORD toRead, DWORD* read);
BOOL NetworkWriteFile(NetworkPort& port, const void* buffer, DWORD toWrite, DWORD* written);
BOOL NetworkGetCommModemStatus(NetworkPort& port, DWORD* modemStat);
BOOL NetworkCloseHandle(NetworkPort& port);
BOOL NetworkGetCommLineErrorCounts(NetworkPort& port, CommLineErrorCounts* counts);
// The settings as the server answered them (RFC 2217), or as last set (raw TCP).
BOOL NetworkGetCommState(NetworkPort& port, DCB* dcb);

// The words of the port's last failed call ("the server refused 7 data bits (it answered 8)"), and
// those of this thread's last failed open; empty when the call said no more than its error code.
std::string NetworkFailureDetail(const NetworkPort& port);
std::string NetworkOpenFailureDetail();
// Forgets the words of this thread's last failed open (an open of another kind of port came since).
void ForgetNetworkOpenFailure();
// Why this side cut the port's connection off (a server that flooded it with requests); empty when
// it merely dropped.
std::string NetworkLossReason(NetworkPort& port);

// The modem control functions of EscapeCommFunction (the Windows values) and the break: over RFC
// 2217 each is a SET-CONTROL request, its answer checked (NetworkPort.cpp); a raw TCP port refuses them with
// ERROR_NOT_SUPPORTED.
constexpr DWORD NET_SETRTS = 3, NET_CLRRTS = 4, NET_SETDTR = 5, NET_CLRDTR = 6, NET_SETBREAK = 8, NET_CLRBREAK = 9;
BOOL NetworkEscapeCommFunction(NetworkPort& port, DWORD function);

}  // namespace win32
