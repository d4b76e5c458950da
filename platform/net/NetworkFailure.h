// What a program may set or ask about network ports beside the driver's calls. Free of the
// Windows-style names of win32.h, so that a program written against the system's own <windows.h>
// can include it too. Why a port failed, in words, the driver tells (TCommPortDriver::FailureDetail).
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace win32 {

// Whether `name` names a network port: "rfc2217://..." or "tcp://..." (any case).
bool IsNetworkPortName(const char* name);

// While a network port call on this thread waits for the network (the name lookup, the connect,
// the server's answers), `hook` runs about every 20 ms with nothing of the port locked: a program
// may dispatch its events there, so that its window and its exits stay responsive. When the hook
// answers false the call gives up at once and fails with ERROR_OPERATION_ABORTED. Null (as at the
// start) waits without one.
using NetworkWaitHook = bool (*)();
void SetNetworkWaitHook(NetworkWaitHook hook);

// Where a network port's notes go: what it noticed and went on with ("rfc2217://host:2217: the
// server did not answer the DTR request; taking it as sent"), one line each without a line break,
// from the thread that made the call. While unset they are the platform's reports
// (PlatformReports.h); a program that words its own messages (a prefix, a window) sets it before it
// opens a port.
using TNetworkPortNotes = std::function<void(const std::string& line)>;
void SetNetworkPortNotes(TNetworkPortNotes sink);

}  // namespace win32
