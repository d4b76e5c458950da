// The terminal faces' commands that work the port (break, DTR, RTS), what the faces say of the
// port's lines, and their list of commands: plain C++ over the driver, for the Linux face and the
// Windows console's alike.
#pragma once

#include "CPDrv.h"
#include "TerminalKeys.h"

#include <cstdint>
#include <string>
#include <vector>

// Runs SendBreak (250 ms), ToggleDtr or ToggleRts on `driver`; answers what the face says: what was
// done, why not (the port is not open, RTS under RTS/CTS flow control), or the system's refusal.
std::string RunPortCommand(TCommPortDriver& driver, TTerminalCommand command);
// True for the commands RunPortCommand runs.
bool IsPortCommand(TTerminalCommand command);
// An open port's control and modem lines: "DTR on, RTS on; CTS off, DSR off, RI off, DCD off".
std::string DescribeModemLines(TCommPortDriver& driver);
// The list of the commands, a line each, for the command key `commandKey`.
std::vector<std::string> TerminalHelpLines(std::uint8_t commandKey);
// What the face says of a key after the command key that names no command.
std::string UnknownCommandWords(std::uint8_t commandKey, std::uint8_t key);
