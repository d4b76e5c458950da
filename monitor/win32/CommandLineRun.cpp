#include "CommandLineRun.h"

#include "LogFile.h"
#include "NetworkFailure.h"
#include "PortDialogModel.h"
#include "Replug.h"
#include "WideText.h"

#include <dbt.h>

namespace {

constexpr char kProgram[] = "monitor";
constexpr UINT kRetryMs = 1000;
// GUID_DEVINTERFACE_COMPORT: the interface every COM port's driver registers.
constexpr GUID kComPortInterface = {0x86E0D1E0, 0x8089, 0x11D0, {0x9C, 0xE4, 0x08, 0x00, 0x3E, 0x30, 0x1F, 0x73}};

TCommandLineRun* retrying = nullptr;  // the run whose retry timer is set (one per program)

}  // namespace

TCommandLineRun::TCommandLineRun(const std::vector<std::string>& arguments) {
  if (arguments.size() <= 1) return;  // the window exactly as it was laid out
  const CommandLineResult parsed = ParseCommandLine(arguments, WindowsCommandLineSystem());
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
    const std::string passedOver = ApplyRememberedChoice(RememberedChoicePath(), WindowsCommandLineSystem(), *options_);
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
    Tell(std::string(kProgram) + ": " + ReplugWaitingWords(options_->device), true, false);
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
  form_->CommPortDriver1->Disconnect();
  if (options_->reconnect) {
    // Found under another name before: the next loss waits for the given name again.
    form_->CommPortDriver1->SetPortName(PortOpenName(options_->device));
    Tell(std::string(kProgram) + ": " + ReplugLostWords(options_->device), true, false);
    lostAt_ = LocalTimeOfDay();
    backAs_.clear();
    StartRetrying();
  } else {
    gone_ = true;
    Tell(std::string(kProgram) + ": " + DeviceGoneWords(options_->device), true, false);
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
  Tell(std::string(kProgram) + ": " + ReplugBackWords(options_->device, backAs), true, false);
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
