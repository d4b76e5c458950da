#include "TerminalCommands.h"

#include "Ansi.h"
#include "PortDialogModel.h"

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <system_error>

namespace {

// The face's messages in cyan, so they stand apart from the device's text; reset after.
constexpr char kMessageColour[] = "\x1B[36m";
constexpr char kTimestampColour[] = "\x1B[2m";  // faint
constexpr char kPlain[] = "\x1B[0m";
constexpr char kPrefix[] = "[monitor] ";

std::string OnOff(bool on) { return on ? "on" : "off"; }

// Why the system refused a line (GetLastError right after the call, and the driver's words for it),
// in the face's words.
std::string Failure(const TCommPortDriver& driver, const char* what) {
  return ControlLineFailure(what, win32::GetLastError(), driver.FailureDetail());
}

bool IsPortCommand(TTerminalCommand command) {
  return command == TTerminalCommand::SendBreak || command == TTerminalCommand::ToggleDtr ||
         command == TTerminalCommand::ToggleRts;
}

// Sends a break of 250 ms or toggles DTR or RTS; answers what was done, why not (the port is not
// open, RTS under RTS/CTS flow control), or the system's refusal.
std::string RunPortCommand(TCommPortDriver& driver, TTerminalCommand command) {
  if (!driver.Connected()) return "the port is not open";
  switch (command) {
    case TTerminalCommand::SendBreak: return driver.SendBreak(250) ? "break sent (250 ms)" : Failure(driver, "Break");
    case TTerminalCommand::ToggleDtr: {
      const bool raised = !driver.DTRRaised();
      return driver.SetDTR(raised) ? std::string("DTR ") + (raised ? "raised" : "dropped") : Failure(driver, "DTR");
    }
    case TTerminalCommand::ToggleRts: {
      if (driver.HwFlow() == hfRTSCTS) return "RTS follows the RTS/CTS flow control; it cannot be switched by hand";
      const bool raised = !driver.RTSRaised();
      return driver.SetRTS(raised) ? std::string("RTS ") + (raised ? "raised" : "dropped") : Failure(driver, "RTS");
    }
    default: return {};
  }
}

// An open port's control and modem lines: "DTR on, RTS on; CTS off, DSR off, RI off, DCD off".
std::string DescribeModemLines(TCommPortDriver& driver) {
  const TModemSignals in = driver.ReadLineStatus();
  return "DTR " + OnOff(driver.DTRRaised()) + ", RTS " + OnOff(driver.RTSRaised()) + "; CTS " +
         OnOff(in.Contains(msCTS)) + ", DSR " + OnOff(in.Contains(msDSR)) + ", RI " + OnOff(in.Contains(msRING)) +
         ", DCD " + OnOff(in.Contains(msRLSD));
}

std::vector<std::string> HelpLines(std::uint8_t commandKey, bool sendFiles) {
  static const char* const kCommands[][2] = {
      {"q", "quit"},
      {"b", "send a break (250 ms)"},
      {"d", "DTR on or off"},
      {"r", "RTS on or off"},
      {"h", "hex view of what comes, or the bytes as they are"},
      {"t", "timestamps on or off"},
      {"l", "start or stop the log"},
      {"i", "the port's settings and counters"},
      {"s", "send a file as it is (paced by --char-delay and --line-delay), or stop the one going"},
      {"?", "this list"},
  };
  const std::string key = KeyName(commandKey);
  std::vector<std::string> lines = {"commands: " + key + " and then"};
  for (const auto& [letter, what] : kCommands)
    if (sendFiles || letter[0] != 's') lines.push_back("  " + std::string(letter) + "  " + what);
  lines.push_back("  " + key + "  send " + key + " itself");
  return lines;
}

// A log of the l command's own: "monitor-20270104-153012.log" in the current folder, named in full
// so that the user knows where it went.
std::string NewLogPath() {
  const std::time_t now = std::time(nullptr);
  char name[40] = "monitor.log";
  if (const std::tm* local = std::localtime(&now)) std::strftime(name, sizeof name, "monitor-%Y%m%d-%H%M%S.log", local);
  std::error_code error;
  const std::filesystem::path path = std::filesystem::absolute(std::filesystem::u8path(name), error);
  return error ? std::string(name) : path.u8string();
}

}  // namespace

TTerminalCommands::TTerminalCommands(TTerminalFaceSystem& face, TCommPortDriver& driver, const MonitorOptions& options,
                                     bool colour)
    : face_(face),
      driver_(driver),
      options_(options),
      colour_(colour),
      lineBreak_(colour ? "\r\n" : "\n"),
      keys_(options.commandKey, options.lineEnd),
      logPath_(options.logFile),
      timestamps_(options.timestamps != TTimestamps::None) {
  hexLines_.SetView(TDisplayView::Hex);
  hexLines_.SetTimestamps(timestamps_ ? TTimestamps::Time : TTimestamps::None);
}

void TTerminalCommands::SetClock(TDeliveryClock clock) {
  hexLines_.SetClock(clock);
  clock_ = std::move(clock);
}

void TTerminalCommands::Greet() {
  const std::string key = KeyName(options_.commandKey);
  Say(face_.PortLabel() + ", " + DescribeLineSettings(options_) + "; " + key + " q quits, " + key +
      " ? lists the commands");
}

void TTerminalCommands::Write(std::string_view bytes) {
  if (bytes.empty()) return;
  face_.WriteScreen(bytes);
  atLineStart_ = bytes.back() == '\n';
}

void TTerminalCommands::Say(const std::string& text) {
  std::string line = atLineStart_ ? "" : lineBreak_;
  if (colour_) line += kMessageColour;
  line += kPrefix + text;
  if (colour_) line += kPlain;
  line += lineBreak_;
  Write(line);
}

void TTerminalCommands::Received(const std::uint8_t* data, std::uint32_t size) {
  received_ += size;
  if (path_ && colour_) {
    // The device's text in the place of the path's line, which comes back below it.
    face_.WriteScreen("\r\x1B[K");
    atLineStart_ = true;
    Show(data, size);
    ShowPathLine(false);
    return;
  }
  Show(data, size);
}

void TTerminalCommands::Show(const std::uint8_t* data, std::uint32_t size) {
  text_.clear();
  if (hex_) {
    hexLines_.Format(data, size);
    if (!atLineStart_) text_ = lineBreak_;
    AppendAnsiAsUtf8(text_, hexLines_.CountLine());
    text_.append(lineBreak_).append(hexLines_.ValueLine()).append(lineBreak_);
    Write(text_);
    return;
  }
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  if (!timestamps_) {
    Write(bytes);
    return;
  }
  // The time of the delivery before each line that starts in it.
  char stamp[16];
  const std::string time(stamp, static_cast<std::size_t>(WriteTimeOfDay(stamp, clock_().wallMs) - stamp));
  AppendStampedLines(text_, bytes, colour_ ? kTimestampColour + time + " " + kPlain : time + " ", atLineStart_);
  Write(text_);
}

void TTerminalCommands::Keys(const std::uint8_t* data, std::size_t size) {
  // A command at a time (the s command makes the keys after it the path's): the keys up to the
  // next command key, or a command key and the key after it.
  std::size_t at = 0;
  while (at < size) {
    if (path_) {
      at += PathKeys(data + at, size - at);
      continue;
    }
    std::size_t take = 1;  // the key after a command key that came before
    if (!keys_.Pending()) {
      if (data[at] == options_.commandKey) {
        take = std::min<std::size_t>(2, size - at);
      } else {
        const auto* next = std::find(data + at, data + size, options_.commandKey);
        take = static_cast<std::size_t>(next - (data + at));
      }
    }
    for (const TTerminalAction& action : keys_.Feed(data + at, take)) {
      if (action.command) {
        Run(*action.command, static_cast<std::uint8_t>(action.bytes.front()));
        if (*action.command == TTerminalCommand::Quit) return;  // what was typed after it goes nowhere
      } else {
        Send(action.bytes);
      }
    }
    at += take;
  }
}

void TTerminalCommands::Send(std::string_view bytes) {
  if (face_.SendingFile()) {
    if (!sendingSaid_)
      Say("a file is being sent: what is typed is dropped until it ends (" + KeyName(options_.commandKey) +
          " s stops it)");
    sendingSaid_ = true;
    return;
  }
  sendingSaid_ = false;
  if (!driver_.Connected()) {
    if (!closedSaid_) Say("the port is not open: what is typed is dropped until it is");
    closedSaid_ = true;
    return;
  }
  closedSaid_ = false;
  sent_ += face_.SendToPort(bytes);
}

void TTerminalCommands::Run(TTerminalCommand command, std::uint8_t key) {
  if (IsPortCommand(command)) {
    Say(RunPortCommand(driver_, command));
    return;
  }
  switch (command) {
    case TTerminalCommand::Quit: face_.Quit(); return;
    case TTerminalCommand::ToggleHex:
      hex_ = !hex_;
      Say(hex_ ? "hex view: each delivery as its count line and its bytes in hex"
               : "text view: the bytes as they come");
      return;
    case TTerminalCommand::ToggleTimestamps:
      timestamps_ = !timestamps_;
      hexLines_.SetTimestamps(timestamps_ ? TTimestamps::Time : TTimestamps::None);
      Say("timestamps " + OnOff(timestamps_));
      return;
    case TTerminalCommand::ToggleLog: ToggleLog(); return;
    case TTerminalCommand::Info: ShowInfo(); return;
    case TTerminalCommand::Help:
      for (const std::string& line : HelpLines(options_.commandKey, face_.CanSendFiles())) Say(line);
      return;
    case TTerminalCommand::SendFile:
      if (face_.CanSendFiles()) {
        SendFileCommand();
        return;
      }
      [[fallthrough]];
    case TTerminalCommand::Unknown:
      Say(KeyName(options_.commandKey) + " " + KeyName(key) + " is no command; " + KeyName(options_.commandKey) +
          " ? lists them");
      return;
    default:  // the port's commands, run above
      return;
  }
}

void TTerminalCommands::ToggleLog() {
  if (face_.Logging()) {
    face_.StopLog();
    Say("log stopped: " + logPath_);
    return;
  }
  if (logPath_.empty()) logPath_ = NewLogPath();
  const std::string error = face_.StartLog(logPath_);
  Say(error.empty() ? "logging to " + logPath_ : error);
}

void TTerminalCommands::SendFileCommand() {
  if (face_.SendingFile()) {
    face_.StopSendingFile();
    return;
  }
  path_.emplace();
  if (colour_) ShowPathLine(false);
}

void TTerminalCommands::ShowPathLine(bool redraw) {
  std::string line = redraw ? "\r\x1B[K" : atLineStart_ ? "" : lineBreak_;
  if (colour_) line += kMessageColour;
  line += std::string(kPrefix) + "send file: " + *path_;
  if (colour_) line += kPlain;
  face_.WriteScreen(line);
  atLineStart_ = false;
}

std::size_t TTerminalCommands::PathKeys(const std::uint8_t* data, std::size_t size) {
  // Only a terminal redraws the line as it is edited; elsewhere it is written once, at the end.
  const auto edited = [this] {
    if (colour_) ShowPathLine(true);
  };
  for (std::size_t i = 0; i < size; ++i) {
    const std::uint8_t key = data[i];
    if (key == '\r' || key == '\n') {
      if (!colour_) ShowPathLine(false);
      std::string path = std::move(*path_);
      path_.reset();
      Write(lineBreak_);
      if (path.empty()) {
        Say("no file sent");
      } else {
        const std::string error = face_.StartSendingFile(path);
        if (!error.empty()) Say(error);
      }
      return i + 1;
    }
    if (key == 0x1B || key == 0x03 || key == options_.commandKey) {
      if (!colour_) ShowPathLine(false);
      path_.reset();
      Write(lineBreak_);
      Say("no file sent");
      return key == 0x1B ? size : i + 1;  // Esc: the rest of its escape sequence (an arrow key) with it
    }
    if (key == 0x7F || key == 0x08) {
      // A whole UTF-8 character: its continuation bytes, then its first.
      while (!path_->empty() && (static_cast<std::uint8_t>(path_->back()) & 0xC0) == 0x80) path_->pop_back();
      if (!path_->empty()) path_->pop_back();
      edited();
    } else if (key == 0x15) {  // Ctrl-U
      path_->clear();
      edited();
    } else if (key >= 0x20) {
      *path_ += static_cast<char>(key);
      edited();
    }
  }
  return size;
}

void TTerminalCommands::ShowInfo() {
  const bool open = driver_.Connected();
  Say(face_.PortLabel() + ": " + DescribeLineSettings(options_) + (open ? "; open" : "; not open"));
  if (open) {
    Say(DescribeModemLines(driver_));
    if (const std::optional<std::string> errors = face_.LineErrors())
      Say(errors->empty() ? "no line errors since the port was opened" : *errors);
  }
  Say("received " + std::to_string(received_) + " bytes, sent " + std::to_string(sent_) + " bytes; " +
      (hex_ ? "hex view" : "text view") + ", timestamps " + OnOff(timestamps_) + ", log " +
      (face_.Logging() ? logPath_ : std::string("off")));
}
