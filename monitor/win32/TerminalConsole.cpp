#include "TerminalConsole.h"

#include "Ansi.h"
#include "TerminalCommands.h"

#include <atomic>
#include <cstdio>
#include <memory>

namespace {

constexpr char kMessageColour[] = "\x1B[36m";
constexpr char kTimestampColour[] = "\x1B[2m";  // faint
constexpr char kPlain[] = "\x1B[0m";
constexpr char kPrefix[] = "[monitor] ";

// Posted by the key thread to the message loop: lParam a std::string* of keys it owns, or null once
// standard input has ended.
constexpr UINT kKeysMessage = WM_APP + 34;
// Posted by the console's control handler (Ctrl+Break, the console closing).
constexpr UINT kBreakMessage = WM_APP + 35;

std::atomic<DWORD> loopThread{0};
std::atomic<TConsoleModes*> runningModes{nullptr};

std::string OnOff(bool on) { return on ? "on" : "off"; }

void WriteAll(HANDLE out, std::string_view bytes) {
  while (!bytes.empty()) {
    DWORD written = 0;
    if (!::WriteFile(out, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) || written == 0) return;
    bytes.remove_prefix(written);
  }
}

}  // namespace

TTerminalConsole::TTerminalConsole(TForm1& form, const MonitorOptions& options, HANDLE input, HANDLE output,
                                   TConsoleApi api)
    : form_(form),
      options_(options),
      input_(input),
      output_(output),
      modes_(input, output, api),
      keys_(options.commandKey, options.lineEnd),
      thread_(::GetCurrentThreadId()) {
  hexLines_.SetView(TDisplayView::Hex);
  timestamps_ = options.timestamps != TTimestamps::None;
  hexLines_.SetTimestamps(timestamps_ ? TTimestamps::Time : TTimestamps::None);
}

TTerminalConsole::~TTerminalConsole() {
  form_.CommPortDriver1->SetOnReceiveData(nullptr);
  ::SetConsoleCtrlHandler(&TTerminalConsole::ControlHandler, FALSE);
  runningModes = nullptr;
  modes_.Restore();
}

int TTerminalConsole::Run() {
  if (!modes_.Set()) {
    Tell("monitor: this console does not take VT sequences (Windows 10 1809 or later, or Windows "
                                 "Terminal, does); run monitor.exe for the window",
         true);
    return 1;
  }
  colour_ = modes_.OutputIsConsole();
  lineBreak_ = colour_ ? "\r\n" : "\n";
  runningModes = &modes_;
  loopThread = thread_;
  ::SetConsoleCtrlHandler(&TTerminalConsole::ControlHandler, TRUE);

  TCommPortDriver& driver = *form_.CommPortDriver1;
  driver.SetOnReceiveData([this](TObject*, const void* data, std::uint32_t size) {
    Received(static_cast<const std::uint8_t*>(data), size);
  });
  // The command line's own handler says the loss (or waits with --reconnect); without --reconnect
  // there is nothing left to be a terminal for.
  const TNotifyEvent lost = driver.OnConnectionLost();
  driver.SetOnConnectionLost([this, lost](TObject* sender) {
    if (lost) lost(sender);
    if (!options_.reconnect) End(1);
  });

  const std::string key = KeyName(options_.commandKey);
  Say(options_.device + ", " + DescribeLineSettings(options_) + "; " + key + " q quits, " + key +
      " ? lists the commands");

  // The thread blocks in ReadFile for as long as the program runs; it ends with the process.
  if (HANDLE reader = ::CreateThread(nullptr, 0, &TTerminalConsole::ReadKeys, input_, 0, nullptr))
    ::CloseHandle(reader);

  MSG msg{};
  while (!ended_ && ::GetMessageW(&msg, nullptr, 0, 0) > 0) {
    if (msg.hwnd == nullptr && msg.message == kKeysMessage) {
      std::unique_ptr<std::string> keys(reinterpret_cast<std::string*>(msg.lParam));
      if (keys)
        Keys(*keys);
      else
        End(0);  // standard input ended: nobody is left to type
      continue;
    }
    if (msg.hwnd == nullptr && msg.message == kBreakMessage) {
      End(0);
      continue;
    }
    ::TranslateMessage(&msg);
    ::DispatchMessageW(&msg);
  }
  modes_.Restore();
  return exitCode_;
}

void TTerminalConsole::End(int exitCode) {
  if (ended_) return;
  ended_ = true;
  exitCode_ = exitCode;
}

BOOL WINAPI TTerminalConsole::ControlHandler(DWORD event) {
  // On a thread of its own. Closing the console ends the process once this returns: the modes go
  // back here, before that.
  if (TConsoleModes* modes = runningModes) modes->Restore();
  ::PostThreadMessageW(loopThread, kBreakMessage, 0, 0);
  return event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT ? TRUE : FALSE;
}

DWORD WINAPI TTerminalConsole::ReadKeys(void* input) {
  char buffer[1024];
  for (;;) {
    DWORD got = 0;
    if (!::ReadFile(static_cast<HANDLE>(input), buffer, sizeof buffer, &got, nullptr) || got == 0) break;
    auto* keys = new std::string(buffer, got);
    if (!::PostThreadMessageW(loopThread, kKeysMessage, 0, reinterpret_cast<LPARAM>(keys))) {
      delete keys;
      return 0;
    }
  }
  ::PostThreadMessageW(loopThread, kKeysMessage, 0, 0);
  return 0;
}

void TTerminalConsole::Write(std::string_view bytes) {
  if (bytes.empty()) return;
  WriteAll(output_, bytes);
  atLineStart_ = bytes.back() == '\n';
}

void TTerminalConsole::Say(const std::string& text) {
  std::string line = atLineStart_ ? "" : lineBreak_;
  if (colour_) line += kMessageColour;
  line += kPrefix + text;
  if (colour_) line += kPlain;
  line += lineBreak_;
  Write(line);
}

void TTerminalConsole::Received(const std::uint8_t* data, std::uint32_t size) {
  received_ += size;
  if (TLogFile* log = form_.Log()) {
    TDisplayLines& lines = form_.DisplayLines();
    lines.Format(data, size);
    log->Write(lines.Lines());
  }
  if (hex_) {
    hexLines_.Format(data, size);
    std::string text = atLineStart_ ? "" : lineBreak_;
    AppendAnsiAsUtf8(text, hexLines_.CountLine());
    text.append(lineBreak_).append(hexLines_.ValueLine()).append(lineBreak_);
    Write(text);
    return;
  }
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  if (!timestamps_) {
    Write(bytes);
    return;
  }
  // The time of the delivery before each line that starts in it.
  char stamp[16];
  const std::string time(stamp, static_cast<std::size_t>(WriteTimeOfDay(stamp, SystemDeliveryTime().wallMs) - stamp));
  text_.clear();
  AppendStampedLines(text_, bytes, colour_ ? kTimestampColour + time + " " + kPlain : time + " ", atLineStart_);
  Write(text_);
}

void TTerminalConsole::Keys(const std::string& bytes) {
  for (const TTerminalAction& action : keys_.Feed(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size())) {
    if (ended_) return;
    if (action.command)
      Command(*action.command, static_cast<std::uint8_t>(action.bytes.front()));
    else
      Send(action.bytes);
  }
}

void TTerminalConsole::Send(const std::string& bytes) {
  if (!form_.CommPortDriver1->Connected()) {
    if (!closedSaid_) Say("the port is not open: what is typed is dropped until it is");
    closedSaid_ = true;
    return;
  }
  closedSaid_ = false;
  sent_ += form_.SendToPort(bytes);
}

void TTerminalConsole::Command(TTerminalCommand command, std::uint8_t key) {
  if (IsPortCommand(command)) {
    Say(RunPortCommand(*form_.CommPortDriver1, command));
    return;
  }
  switch (command) {
    case TTerminalCommand::Quit:
      End(0);
      return;
    case TTerminalCommand::ToggleHex:
      hex_ = !hex_;
      Say(hex_ ? "hex view: each delivery as its count line and its bytes in hex" : "text view: the bytes as they come");
      return;
    case TTerminalCommand::ToggleTimestamps:
      timestamps_ = !timestamps_;
      hexLines_.SetTimestamps(timestamps_ ? TTimestamps::Time : TTimestamps::None);
      Say("timestamps " + OnOff(timestamps_));
      return;
    case TTerminalCommand::ToggleLog: {
      if (form_.Logging()) {
        form_.StopLog();
        Say("log stopped");
        return;
      }
      SYSTEMTIME now{};
      ::GetLocalTime(&now);
      char name[40];
      std::snprintf(name, sizeof name, "monitor-%04u%02u%02u-%02u%02u%02u.log", now.wYear, now.wMonth, now.wDay,
                    now.wHour, now.wMinute, now.wSecond);
      const std::string error = form_.StartLog(name);
      Say(error.empty() ? std::string("logging to ") + name : error);
      return;
    }
    case TTerminalCommand::Info:
      ShowInfo();
      return;
    case TTerminalCommand::Help:
      ShowHelp();
      return;
    case TTerminalCommand::Unknown:
      Say(UnknownCommandWords(options_.commandKey, key));
      return;
    default:  // the port's commands, run above
      return;
  }
}

void TTerminalConsole::ShowInfo() {
  TCommPortDriver& driver = *form_.CommPortDriver1;
  const bool open = driver.Connected();
  Say(options_.device + ": " + DescribeLineSettings(options_) + (open ? "; open" : "; not open"));
  if (open) {
    Say(DescribeModemLines(driver));
  }
  Say("received " + std::to_string(received_) + " bytes, sent " + std::to_string(sent_) + " bytes; " +
      (hex_ ? "hex view" : "text view") + ", timestamps " + OnOff(timestamps_) + ", log " +
      (form_.Logging() ? "on" : "off"));
}

void TTerminalConsole::ShowHelp() {
  for (const std::string& line : TerminalHelpLines(options_.commandKey)) Say(line);
}
