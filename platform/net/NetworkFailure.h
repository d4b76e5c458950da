// Why a network port failed, in words, for programs that show it. Free of the Windows-style names of
// win32.h, so that a program written against the system's own <windows.h> can include it too.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace win32 {

// Whether `name` names a network port: "rfc2217://..." or "tcp://..." (any case).
bool IsNetworkPortName(const char* name);

// What the last failed network port call of this thread said, in words ("the server refused 7 data
// bits (it answered 8)"); empty when the last call that failed gave no words.
std::string NetworkPortFailureDetail();

// While a network port call on this thread waits for the network (the name lookup, the connect,
// the server's answers), `hook` runs about every 20 ms with nothing of the port locked: a program
// may dispatch its events there, so that its window and its exits stay responsive. When the hook
// answers false the call gives up at once and fails with ERROR_OPERATION_ABORTED. Null (as at the
// start) waits without one.
using NetworkWaitHook = bool (*)();
void SetNetworkWaitHook(NetworkWaitHook hook);

// Why this side cut off a network port's connection, in words, after the failed call that told of
// the loss (on the same thread); empty when the connection merely dropped.
std::string NetworkLossReason();

// The line (without a line break) that tells the person who started a program why the network port
// `name` failed with `code` (GetLastError after a failed Connect or CreateFileA, on the same thread).
std::string NetworkFailureMessage(std::uint32_t code, const std::string& name);

// Where a network port's notes go: what it noticed and went on with ("rfc2217://host:2217: the
// server did not answer the DTR request; taking it as sent"), one line each without a line break,
// from the thread that made the call. Standard error while unset; a program that words its own
// messages (a prefix, a window) sets it before it opens a port.
using TNetworkPortNotes = std::function<void(const std::string& line)>;
void SetNetworkPortNotes(TNetworkPortNotes sink);

}  // namespace win32
