// What the monitor says while it follows a port through a loss (--reconnect) or tells that it went,
// one line each without the program's name, in the same words on every system. `device` names the
// port as the system's monitor names it ("COM4", "/dev/ttyUSB0").
#pragma once

#include <string>

// The port did not open at the start, and is waited for.
std::string ReplugWaitingWords(const std::string& device);
// The port was lost, and is waited for.
std::string ReplugLostWords(const std::string& device);
// It came back, under its own name or (`backAs` not empty) under another.
std::string ReplugBackWords(const std::string& device, const std::string& backAs);
// It was lost without --reconnect: told once, the window keeps what it received.
std::string DeviceGoneWords(const std::string& device, const std::string& reason = {});
