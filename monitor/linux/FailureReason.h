// Why a serial device could not be opened, in one line for the person who started the program:
// what went wrong with which device, and what to do about it.
#pragma once

#include "SerialDevices.h"
#include "win32.h"

#include <string>
#include <vector>

// What the system says about the device and the user, gathered after a failed open.
struct FailureFacts {
  std::string path;                // the device path the name resolves to
  bool statOk = false;             // the facts below about the file are known
  unsigned mode = 0;               // permission bits of the device
  std::string owner;               // owning user
  std::string group;               // owning group
  std::string user;                // the user running the program
  bool userListedInGroup = false;  // the group database lists the user in `group`
  bool sessionHasGroup = false;    // this process already carries `group`
  Holders holders;                 // other processes that have the device open
  std::string settings;            // the line settings asked for, in words
  // Terminals that are no serial device, by what the file is (whatever its name).
  enum class Special { None, ControllingTerminal, PseudoTerminalMultiplexer } special = Special::None;
};

// Looks up the facts for the device `name` ("COMn" names resolve as the platform layer resolves
// them) without opening it; `settings` is copied into the result.
FailureFacts GatherFailureFacts(const std::string& name, const std::string& settings, const SystemRoots& roots = {});

// The device as the lines of this program name it: "COM3 (/dev/ttyS2)" for a port name, else the path.
std::string DeviceLabel(const std::string& name);

// The line (without a line break) for a failed open of the device `name` with the error `code`
// (GetLastError after the failed Connect or CreateFileA) and the platform's words for it (`detail`:
// TCommPortDriver::FailureDetail, or GetFailureDetail(INVALID_HANDLE_VALUE) after CreateFileA).
std::string ConnectFailureMessage(win32::DWORD code, const std::string& name, const FailureFacts& facts,
                                  const std::string& detail);
