#include "CommandLineRun.h"

#include "LogFile.h"
#include "NetworkFailure.h"
#include "PortDialogModel.h"
#include "Replug.h"
#include "WideText.h"

#include <dbt.h>

namespace {

constexpr char kProgram[] = "monitor";
// GUID_DEVINTERFACE_COMPORT: the interface every COM port's driver registers.
constexpr GUID kComPortInterface = {0x86E0D1E0, 0x8089, 0x11D0, {0x9C, 0xE4, 0x08, 0x00, 0x3E, 0x30, 0x1F, 0x73}};

}  // namespace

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
      return;
    }
  }
  // So is a share that cannot listen where it was told to. monitor.com listens only as the
  // terminal face: for the window, the monitor.exe it starts does.
  if (!finished_ && options_->share && (!consoleTerminal || options_->terminal)) {
    std::string error;
    share_ = TPortShare::Open(*options_->share, error);
    if (!share_) {
      Tell(std::string(kProgram) + ": --share " + error, true);
      finished_ = kCommandLineErrorExit;
      return;
    }
  }
  // So are the files of a transfer and of --send-file: what is to be sent must be readable, what
  // comes must have a place.
  std::string error;
  runs_ = MakePortRuns(*options_, error);
  if (!error.empty()) {
    Tell(std::string(kProgram) + ": " + error, true);
    finished_ = kCommandLineErrorExit;
  }
}

TCommandLineRun::~TCommandLineRun() {
  if (deviceNotify_ != nullptr) ::UnregisterDeviceNotification(deviceNotify_);
  if (retryTimer_ != 0) ::KillTimer(nullptr, retryTimer_);
  if (retrying_ == this) retrying_ = nullptr;
}

TForm1::TSettingsOverride TCommandLineRun::Settings() const {
  if (!options_) return nullptr;
  const MonitorOptions o = *options_;
  return [o](TCommPortDriver& driver) { ApplyDriverSettings(driver, o, PortOpenName(o.device)); };
}

std::optional<int> TCommandLineRun::Attach(TForm1& form) {
  if (!options_) return std::nullopt;  // silent, and the memo's menu only its own, as the window always was
  form_ = &form;
  form.OfferMenuEntries();
  // The title names the port and its settings; with --choose it says how to open one until the
  // dialog has.
  state_.Start(options_->choose ? NoPortTitle() : PortTitle(*options_));
  ::SetWindowTextW(form.Handle(), Wide(state_.OwnTitle()).c_str());
  form.SetChoice(*options_);
  form.OnPortChosen = [this](const MonitorOptions& choice) { Chosen(choice); };
  TCommPortDriver& driver = *form.CommPortDriver1;
  // With --choose nothing was opened yet: the dialog's Open tells why a port does not open.
  if (!driver.Connected() && !options_->choose) {
    Tell(std::string(kProgram) + ": " +
             ComFailureMessage(form.ConnectError, options_->device, DescribeLineSettings(*options_),
                               driver.FailureDetail()),
         true);
    // A run that names its port is about that port: without it (and not told to wait for it)
    // there is nothing to watch.
    if (!options_->reconnect) return 1;
    Tell(std::string(kProgram) + ": " + state_.Waiting(options_->device), true, false);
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
  // The input line's line end (also --choose's remembered one), mode and encoding, shown or not.
  form.InputLine().lineEnd = options_->lineEnd;
  form.InputLine().mode = options_->inputMode;
  form.InputLine().encoding = options_->encoding;
  // --choose: the window made for work, its input line and status bar (placed once the view is).
  if (options_->input || options_->choose) form.ShowInputLine(options_->lineEnd);
  if (options_->fit) form.FitMemo();
  if (options_->choose) form.SetUpDesk();
  // The status bar counts the line errors too.
  if (options_->lineErrors || options_->choose)
    driver.SetOnLineErrors([this](TObject*, DWORD mask) { LineErrors(mask); });
  form.DisplayLines().SetView(options_->view);
  form.DisplayLines().SetTimestamps(options_->timestamps);
  if (options_->scrollback) form.Memo1->SetScrollback(static_cast<std::int64_t>(*options_->scrollback));
  // The terminal view's Enter: the --eol choice, else CR as a terminal sends it. --scrollback
  // counts characters; the terminal keeps as many lines of 80 columns.
  form.SetTerminalSettings(options_->scrollback ? std::max<std::size_t>(1, *options_->scrollback / 80) : 1000,
                           options_->Given("eol") ? options_->lineEnd : "\r");
  if (options_->terminalView) form.ShowTerminal(true);
  if (options_->choose) form.PlaceDesk();
  if (log_) form.SetLog(std::move(log_));
  if (!options_->choose) ShowState();
  // A transfer is the run, and so is the script: each ends the program with its result. A file
  // sent (--send-file) leaves the monitor going on as usual.
  const auto endsTheRun = [](int code) { ::PostQuitMessage(code); };
  // Their progress and results also in the status line (the window's, with --choose).
  for (TPortRun* run : {static_cast<TPortRun*>(runs_.transfer.get()), static_cast<TPortRun*>(runs_.sendFile.get()),
                        static_cast<TPortRun*>(runs_.script.get())})
    if (run != nullptr) run->Say = form.RunWords();
  if (runs_.transfer) runTimers_.push_back(std::make_unique<TRunTimer>(*runs_.transfer, driver, endsTheRun));
  if (runs_.sendFile) runTimers_.push_back(std::make_unique<TRunTimer>(*runs_.sendFile, driver, nullptr));
  if (runs_.script) runTimers_.push_back(std::make_unique<TRunTimer>(*runs_.script, driver, endsTheRun));
  // --char-delay, --line-delay: the terminal view's pastes go paced.
  if (runs_.paste) {
    runTimers_.push_back(std::make_unique<TRunTimer>(*runs_.paste, driver, nullptr));
    form.OnPaste = [this](const std::string& bytes) { runs_.paste->Paste(bytes); };
  }
  // Made last, so that clients get every delivery after all the others have seen it.
  if (share_) shareRun_ = std::make_unique<TShareRun>(form, std::move(share_));
  return std::nullopt;
}

int TCommandLineRun::Ended(int exitCode) {
  runTimers_.clear();
  if (runs_.transfer && !runs_.transfer->Finished()) {
    runs_.transfer->Stop("the monitor was closed");
    return 1;
  }
  return exitCode;
}

// A port opened from the port dialog is the run's port from then on: a loss names it, --reconnect
// waits for it (no longer for the one before), and its line errors count from 0.
void TCommandLineRun::Chosen(const MonitorOptions& choice) {
  options_->device = choice.device;
  state_.Start(PortTitle(choice));
  if (retryTimer_ != 0) {
    ::KillTimer(nullptr, retryTimer_);
    retryTimer_ = 0;
  }
  lineErrors_.Reset();
  if (options_->reconnect) NoteIdentity();
}

// Raised from inside a tick whose status queries saw line errors (`mask`, ClearCommError's kinds).
void TCommandLineRun::LineErrors(DWORD mask) {
  if (!lineErrors_.Add(mask)) return;
  form_->StatusLine().SetLineErrors(lineErrors_.Counts());
  if (options_->lineErrors)
    Tell(std::string(kProgram) + ": " + options_->device + ": " + DescribeLineErrors(lineErrors_.Counts()), true,
         false);
}
