#include "TerminalCommands.h"

#include "PortDialogModel.h"

namespace {

std::string OnOff(bool on) { return on ? "on" : "off"; }

// Why the system refused a line (GetLastError right after the call, and the driver's words for it),
// in the face's words.
std::string Failure(const TCommPortDriver& driver, const char* what) {
  return ControlLineFailure(what, win32::GetLastError(), driver.FailureDetail());
}

}  // namespace

bool IsPortCommand(TTerminalCommand command) {
  return command == TTerminalCommand::SendBreak || command == TTerminalCommand::ToggleDtr ||
         command == TTerminalCommand::ToggleRts;
}

std::string RunPortCommand(TCommPortDriver& driver, TTerminalCommand command) {
  if (!driver.Connected()) return "the port is not open";
  switch (command) {
    case TTerminalCommand::SendBreak:
      return driver.SendBreak(250) ? "break sent (250 ms)" : Failure(driver, "Break");
    case TTerminalCommand::ToggleDtr: {
      const bool raised = !driver.DTRRaised();
      return driver.SetDTR(raised) ? std::string("DTR ") + (raised ? "raised" : "dropped") : Failure(driver, "DTR");
    }
    case TTerminalCommand::ToggleRts: {
      if (driver.HwFlow() == hfRTSCTS) return "RTS follows the RTS/CTS flow control; it cannot be switched by hand";
      const bool raised = !driver.RTSRaised();
      return driver.SetRTS(raised) ? std::string("RTS ") + (raised ? "raised" : "dropped") : Failure(driver, "RTS");
    }
    default:
      return {};
  }
}

std::string DescribeModemLines(TCommPortDriver& driver) {
  const TModemSignals in = driver.ReadLineStatus();
  return "DTR " + OnOff(driver.DTRRaised()) + ", RTS " + OnOff(driver.RTSRaised()) + "; CTS " +
         OnOff(in.Contains(msCTS)) + ", DSR " + OnOff(in.Contains(msDSR)) + ", RI " + OnOff(in.Contains(msRING)) +
         ", DCD " + OnOff(in.Contains(msRLSD));
}

std::vector<std::string> TerminalHelpLines(std::uint8_t commandKey) {
  static const char* const kCommands[][2] = {
      {"q", "quit"},
      {"b", "send a break (250 ms)"},
      {"d", "DTR on or off"},
      {"r", "RTS on or off"},
      {"h", "hex view of what comes, or the bytes as they are"},
      {"t", "timestamps on or off"},
      {"l", "start or stop the log"},
      {"i", "the port's settings and counters"},
      {"?", "this list"},
  };
  const std::string key = KeyName(commandKey);
  std::vector<std::string> lines = {"commands: " + key + " and then"};
  for (const auto& [letter, what] : kCommands) lines.push_back("  " + std::string(letter) + "  " + what);
  lines.push_back("  " + key + "  send " + key + " itself");
  return lines;
}

std::string UnknownCommandWords(std::uint8_t commandKey, std::uint8_t key) {
  return KeyName(commandKey) + " " + KeyName(key) + " is no command; " + KeyName(commandKey) + " ? lists them";
}
