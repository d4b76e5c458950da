#include "CommandLineRun.h"

#include "LogFile.h"
#include "NetworkFailure.h"
#include "PortDialogModel.h"
#include "Printable.h"
#include "TextWindow.h"
#include "WideText.h"

#include <dbt.h>
#include <shellapi.h>

#include <algorithm>
#include <cstdlib>

namespace {

constexpr char kProgram[] = "monitor";
constexpr UINT kRetryMs = 1000;
constexpr long kLinesInABox = 20;  // a longer text goes in a window of its own
// GUID_DEVINTERFACE_COMPORT: the interface every COM port's driver registers.
constexpr GUID kComPortInterface = {0x86E0D1E0, 0x8089, 0x11D0, {0x9C, 0xE4, 0x08, 0x00, 0x3E, 0x30, 0x1F, 0x73}};

TCommandLineRun* retrying = nullptr;  // the run whose retry timer is set (one per program)

// The number of a "COMn" name, or 0.
unsigned ComNumber(const std::string& name) {
  if (name.size() < 4 || (name[0] != 'C' && name[0] != 'c')) return 0;
  if (name.find_first_not_of("0123456789", 3) != std::string::npos) return 0;
  return static_cast<unsigned>(std::strtoul(name.c_str() + 3, nullptr, 10));
}

void WriteAll(HANDLE file, const std::string& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    DWORD written = 0;
    if (!::WriteFile(file, bytes.data() + done, static_cast<DWORD>(bytes.size() - done), &written, nullptr) ||
        written == 0)
      return;
    done += written;
  }
}

}  // namespace

std::vector<std::string> CommandLineArguments() {
  std::vector<std::string> arguments;
  int count = 0;
  if (LPWSTR* list = ::CommandLineToArgvW(::GetCommandLineW(), &count)) {
    for (int i = 0; i < count; ++i) arguments.push_back(Utf8(list[i]));
    ::LocalFree(list);
  }
  return arguments;
}

std::vector<TComPort> ListComPorts(const std::vector<TSetupApiRecord>& records) {
  std::vector<TComPort> ports;
  HKEY key = nullptr;
  if (::RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"HARDWARE\\DEVICEMAP\\SERIALCOMM", 0, KEY_QUERY_VALUE, &key) !=
      ERROR_SUCCESS)
    key = nullptr;
  for (DWORD index = 0; key != nullptr; ++index) {
    wchar_t name[512];
    wchar_t data[256];
    DWORD nameSize = static_cast<DWORD>(std::size(name));
    DWORD dataSize = sizeof data;
    DWORD type = 0;
    const LSTATUS status =
        ::RegEnumValueW(key, index, name, &nameSize, nullptr, &type, reinterpret_cast<BYTE*>(data), &dataSize);
    if (status == ERROR_NO_MORE_ITEMS) break;
    if (status != ERROR_SUCCESS || type != REG_SZ) continue;
    std::wstring port(data, dataSize / sizeof(wchar_t));
    while (!port.empty() && port.back() == L'\0') port.pop_back();
    ports.push_back({Utf8(port), Utf8(std::wstring(name, nameSize)), ""});
  }
  if (key != nullptr) ::RegCloseKey(key);
  for (TComPort& port : ports)
    if (const TSetupApiRecord* record = FindPortRecord(records, port.name)) port.description = DescribePort(*record);
  for (const TSetupApiRecord& record : records)
    if (std::none_of(ports.begin(), ports.end(), [&](const TComPort& p) { return FindPortRecord(records, p.name) == &record; }))
      ports.push_back({record.portName, "", DescribePort(record)});
  std::sort(ports.begin(), ports.end(), [](const TComPort& a, const TComPort& b) {
    const unsigned na = ComNumber(a.name), nb = ComNumber(b.name);
    return na != nb ? na < nb : a.name < b.name;
  });
  return ports;
}

std::string FormatComPortList(const std::vector<TComPort>& ports) {
  if (ports.empty()) return "no serial ports found\n";
  std::string text;
  for (const TComPort& port : ports)
    text += (port.description.empty() ? port.name + "  " + port.device : port.description) + "\n";
  return text;
}

std::string ComFailureMessage(DWORD code, const std::string& device, const std::string& settings) {
  if (win32::IsNetworkPortName(device.c_str())) return win32::NetworkFailureMessage(code, device);
  switch (code) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
      return device + ": no such port. Check the name; --list shows the serial ports present.";
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
      return device + ": in use by another program (access denied). Close it and try again.";
    case ERROR_INVALID_NAME:
      return device + ": not a port name. Name a port as COMn or \\\\.\\COMn; --list shows the serial ports present.";
    case ERROR_INVALID_PARAMETER:
    case ERROR_NOT_SUPPORTED:
      return device + ": the device refused the settings (" + settings + "). Try settings it supports (see --help).";
    case ERROR_DEVICE_REMOVED:
    case ERROR_DEV_NOT_EXIST:
    case ERROR_DEVICE_NOT_CONNECTED:
      return device + ": the device is gone (unplugged). Plug it in again and restart, or use --reconnect.";
    default:
      return device + ": cannot be opened (error " + std::to_string(code) +
             "). Check the name and your access to it; --list shows the serial ports present.";
  }
}

std::string PortOpenName(const std::string& device) {
  if (IsComName(device) && device.rfind("\\\\.\\", 0) != 0) return "\\\\.\\" + device;
  return device;
}

void Tell(const std::string& message, bool error, bool boxAllowed) {
  // An error is one line that may name things from outside: they can neither break it nor steer
  // the console.
  const std::string text = error ? EscapeControls(message) : message;
  std::string lines;
  for (char c : text) lines += c == '\n' ? std::string("\r\n") : std::string(1, c);
  if (lines.size() < 2 || lines.compare(lines.size() - 2, 2, "\r\n") != 0) lines += "\r\n";

  HANDLE out = ::GetStdHandle(error ? STD_ERROR_HANDLE : STD_OUTPUT_HANDLE);
  bool console = false;
  bool ownHandle = false;
  if (out == nullptr || out == INVALID_HANDLE_VALUE || ::GetFileType(out) == FILE_TYPE_UNKNOWN) {
    // A program of the window subsystem started from a console has no standard handles: the
    // console of the program that started it is where its user looks.
    out = nullptr;
    if (::AttachConsole(ATTACH_PARENT_PROCESS) || ::GetLastError() == ERROR_ACCESS_DENIED) {
      out = ::CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                          OPEN_EXISTING, 0, nullptr);
      if (out == INVALID_HANDLE_VALUE) out = nullptr;
      console = ownHandle = out != nullptr;
    }
  } else {
    DWORD mode = 0;
    console = ::GetConsoleMode(out, &mode) != 0;
  }
  if (out == nullptr) {
    if (!boxAllowed) return;
    // A long text (the help, a long port list) in a window that fits the screen and scrolls; a
    // message box would be as tall as the text.
    if (std::count(text.begin(), text.end(), '\n') > kLinesInABox)
      ShowTextWindow(L"monitor", Wide(text));
    else
      ::MessageBoxW(nullptr, Wide(text).c_str(), L"monitor", MB_OK | (error ? MB_ICONERROR : MB_ICONINFORMATION));
    return;
  }
  if (console) {
    const std::wstring wide = Wide(lines);
    DWORD written = 0;
    ::WriteConsoleW(out, wide.data(), static_cast<DWORD>(wide.size()), &written, nullptr);
  } else {
    WriteAll(out, lines);  // a file or a pipe gets UTF-8
  }
  if (ownHandle) ::CloseHandle(out);
}

TCommandLineRun::TCommandLineRun(const std::vector<std::string>& arguments, bool consoleTerminal) {
  if (arguments.size() <= 1) return;  // the window exactly as it was laid out
  CommandLineSystem system = WindowsCommandLineSystem();
  system.terminal = consoleTerminal;
  const CommandLineResult parsed = ParseCommandLine(arguments, system);
  switch (parsed.action) {
    case CommandLineAction::Help:
    case CommandLineAction::Version:
      Tell(parsed.text, false);
      finished_ = 0;
      return;
    case CommandLineAction::List:
      Tell(FormatComPortList(ListComPorts()), false);
      finished_ = 0;
      return;
    case CommandLineAction::Error:
      Tell(parsed.text, true);
      finished_ = parsed.exitCode;
      return;
    case CommandLineAction::Run:
      options_ = parsed.options;
      for (const std::string& warning : parsed.warnings) Tell(warning, true, false);
      break;
  }
  // What a network port notices and goes on with is the monitor's to say, as its own lines are.
  win32::SetNetworkPortNotes([](const std::string& line) { Tell(std::string(kProgram) + ": " + line, true, false); });
  // --choose: what the command line leaves open comes from the last port opened from the dialog.
  if (options_->choose) {
    const std::string passedOver = ApplyRememberedChoice(RememberedChoicePath(), system, *options_);
    if (!passedOver.empty()) Tell(passedOver, true, false);
  }
  // A log that cannot be opened is refused like a bad option: before any window or device.
  if (!options_->logFile.empty()) {
    std::string error;
    log_ = TLogFile::Open(options_->logFile, error);
    if (!log_) {
      Tell(std::string(kProgram) + ": " + error, true);
      finished_ = kCommandLineErrorExit;
    }
  }
}

TCommandLineRun::~TCommandLineRun() {
  if (deviceNotify_ != nullptr) ::UnregisterDeviceNotification(deviceNotify_);
  if (retryTimer_ != 0) ::KillTimer(nullptr, retryTimer_);
  if (retrying == this) retrying = nullptr;
}

TForm1::TSettingsOverride TCommandLineRun::Settings() const {
  if (!options_) return nullptr;
  const MonitorOptions o = *options_;
  return [o](TCommPortDriver& driver) {
    ApplyDriverSettings(driver, o, PortOpenName(o.device));
  };
}

std::optional<int> TCommandLineRun::Attach(TForm1& form) {
  if (!options_) return std::nullopt;  // silent, and the memo's menu only its own, as the window always was
  form_ = &form;
  form.OfferMenuEntries();
  // The title names the port and its settings; with --choose it says how to open one until the
  // dialog has.
  title_ = options_->choose ? NoPortTitle() : PortTitle(*options_);
  ::SetWindowTextW(form.Handle(), Wide(title_).c_str());
  form.SetChoice(*options_);
  form.OnPortChosen = [this](const MonitorOptions& choice) { Chosen(choice); };
  TCommPortDriver& driver = *form.CommPortDriver1;
  // With --choose nothing was opened yet: the dialog's Open tells why a port does not open.
  if (!driver.Connected() && !options_->choose) {
    Tell(std::string(kProgram) + ": " +
             ComFailureMessage(form.ConnectError, options_->device, DescribeLineSettings(*options_)),
         true);
    // A run that names its port is about that port: without it (and not told to wait for it)
    // there is nothing to watch.
    if (!options_->reconnect) return 1;
    Tell(std::string(kProgram) + ": " + options_->device +
             ": cannot be opened now; trying again when it appears, and every second",
         true, false);
    StartRetrying();
  }
  driver.SetOnConnectionLost([this](TObject*) { Lost(); });
  if (options_->reconnect) {
    // Arriving COM ports are tried at once; the retry each second stays for what no notice shows.
    DEV_BROADCAST_DEVICEINTERFACE_W filter{};
    filter.dbcc_size = sizeof filter;
    filter.dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
    filter.dbcc_classguid = kComPortInterface;
    deviceNotify_ = ::RegisterDeviceNotificationW(form.Handle(), &filter, DEVICE_NOTIFY_WINDOW_HANDLE);
    form.OnDeviceChange = [this] {
      if (retryTimer_ != 0) Retry();
    };
    if (driver.Connected()) NoteIdentity();
  }
  form.OnMessage = [](const std::string& line) { Tell(std::string(kProgram) + ": " + line, true, false); };
  if (options_->input) form.ShowInputLine(options_->lineEnd);
  if (options_->fit) form.FitMemo();
  if (options_->lineErrors) driver.SetOnLineErrors([this](TObject*, DWORD mask) { LineErrors(mask); });
  form.DisplayLines().SetView(options_->view);
  form.DisplayLines().SetTimestamps(options_->timestamps);
  if (options_->scrollback) form.Memo1->SetScrollback(static_cast<std::int64_t>(*options_->scrollback));
  if (log_) form.SetLog(std::move(log_));
  if (!options_->choose) ShowState();
  return std::nullopt;
}

// A port opened from the port dialog is the run's port from then on: a loss names it, --reconnect
// waits for it (no longer for the one before), and its line errors count from 0.
void TCommandLineRun::Chosen(const MonitorOptions& choice) {
  options_->device = choice.device;
  title_ = PortTitle(choice);
  lostAt_.clear();
  gone_ = false;
  if (retryTimer_ != 0) {
    ::KillTimer(nullptr, retryTimer_);
    retryTimer_ = 0;
  }
  lineErrors_.Reset();
  if (options_->reconnect) NoteIdentity();
}

// Raised from inside a tick whose status queries saw line errors (`mask`, ClearCommError's kinds).
void TCommandLineRun::LineErrors(DWORD mask) {
  if (lineErrors_.Add(mask))
    Tell(std::string(kProgram) + ": " + options_->device + ": " + DescribeLineErrors(lineErrors_.Counts()), true,
         false);
}

// Raised from inside a tick once the port has failed and everything it sent has been delivered.
void TCommandLineRun::Lost() {
  const std::string reason = win32::IsNetworkPortName(options_->device.c_str()) ? win32::NetworkLossReason() : "";
  form_->CommPortDriver1->Disconnect();
  if (options_->reconnect) {
    // Found under another name before: the next loss waits for the given name again.
    form_->CommPortDriver1->SetPortName(PortOpenName(options_->device));
    Tell(std::string(kProgram) + ": " + options_->device + ": lost; waiting for it to come back", true, false);
    lostAt_ = LocalTimeOfDay();
    backAs_.clear();
    StartRetrying();
  } else {
    gone_ = true;
    Tell(std::string(kProgram) + ": " + options_->device + ": " + (reason.empty() ? "the device has gone away" : reason),
         true, false);
  }
  ShowState();
}

// Tries the port every second until it opens (with the settings the driver keeps).
void TCommandLineRun::StartRetrying() {
  if (retryTimer_ != 0) return;
  retrying = this;
  retryTimer_ = ::SetTimer(nullptr, 0, kRetryMs, &TCommandLineRun::RetryTimer);
}

// Tries the port under its own name; while that does not open, a USB port of the identity it had
// under whatever name it has now.
void TCommandLineRun::Retry() {
  TCommPortDriver& driver = *form_->CommPortDriver1;
  std::string backAs;
  if (driver.Connected() || driver.Connect()) {
    NoteIdentity();
  } else {
    if (!identity_.Known()) return;
    const std::string other = FindPortByIdentity(setupApi_(), identity_);
    // Its own name, which did not open just now, is not tried again.
    if (other.empty() || SamePortName(other, options_->device)) return;
    driver.SetPortName(PortOpenName(other));
    if (!driver.Connect()) {
      driver.SetPortName(PortOpenName(options_->device));
      return;
    }
    backAs = other;
  }
  ::KillTimer(nullptr, retryTimer_);
  retryTimer_ = 0;
  lineErrors_.Reset();  // a port opened again counts from 0
  Tell(std::string(kProgram) + ": " + options_->device +
           (backAs.empty() ? ": back; receiving again" : ": back as " + backAs + "; receiving again"),
       true, false);
  backAs_ = backAs;
  backAt_ = LocalTimeOfDay();
  ShowState();
}

// Notes the USB identity of the port open under its given name, to find it under another COM number
// later. A port SetupAPI does not show as a USB device leaves the last identity as it was; one
// without a serial number (not Known()) is waited for under its own name only.
void TCommandLineRun::NoteIdentity() {
  const std::vector<TSetupApiRecord> records = setupApi_();
  if (const TSetupApiRecord* record = FindPortRecord(records, options_->device)) {
    const TUsbIdentity identity = IdentityOf(*record);
    if (identity.vendor != 0) identity_ = identity;
  }
}

void CALLBACK TCommandLineRun::RetryTimer(HWND, UINT, UINT_PTR, DWORD) {
  if (retrying != nullptr && retrying->retryTimer_ != 0) retrying->Retry();
}

// The title tells the state: the port and its settings while it is open; a loss stays in it, with
// when the port went and when it came back, so that the window says it and not standard error alone.
void TCommandLineRun::ShowState() {
  const bool open = form_->CommPortDriver1->Connected();
  std::string title = title_;
  if (gone_)
    title += " - " + options_->device + " is gone";
  else if (lostAt_.empty())
    title += open ? "" : " - waiting for " + options_->device;
  else
    title = open ? BackPortTitle(title_, lostAt_, backAs_, backAt_) : LostPortTitle(title_, lostAt_);
  ::SetWindowTextW(form_->Handle(), Wide(title).c_str());
}
