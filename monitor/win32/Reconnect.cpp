// --reconnect on Windows: a lost port is closed and tried again at once when a COM port arrives and
// every second, under its own name or, for a USB port with a serial number, under whatever COM
// number it came back as; the title tells the state. Members of TCommandLineRun (CommandLineRun.h).
#include "CommandLineRun.h"

#include "PortDialogModel.h"
#include "Replug.h"
#include "WideText.h"

namespace {

constexpr char kProgram[] = "monitor";
constexpr UINT kRetryMs = kReplugRetryMs;

}  // namespace

TCommandLineRun* TCommandLineRun::retrying_ = nullptr;

// Raised from inside a tick once the port has failed and everything it sent has been delivered.
void TCommandLineRun::Lost() {
  // A network port's loss may have words of its own (a server cut off for flooding requests).
  const std::string reason = form_->CommPortDriver1->LossReason();
  form_->CommPortDriver1->Disconnect();
  if (options_->reconnect) {
    // Found under another name before: the next loss waits for the given name again.
    form_->CommPortDriver1->SetPortName(PortOpenName(options_->device));
    Tell(std::string(kProgram) + ": " + state_.Lost(options_->device), true, false);
    StartRetrying();
  } else {
    Tell(std::string(kProgram) + ": " + state_.Gone(options_->device, reason), true, false);
    // A transfer or a script has nothing left to run on: the program ends as on a failed port.
    const bool runEnds = (runs_.transfer && !runs_.transfer->Finished()) || (runs_.script && !runs_.script->Finished());
    if (runEnds) {
      if (runs_.transfer) runs_.transfer->Stop("the port was lost");
      ::PostQuitMessage(1);
    }
  }
  ShowState();
}

// Tries the port every second until it opens (with the settings the driver keeps).
void TCommandLineRun::StartRetrying() {
  if (retryTimer_ != 0) return;
  retrying_ = this;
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
  Tell(std::string(kProgram) + ": " + state_.Back(options_->device, backAs), true, false);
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
  if (retrying_ != nullptr && retrying_->retryTimer_ != 0) retrying_->Retry();
}

// The title tells the state: the port and its settings while it is open; a loss stays in it, with
// when the port went and when it came back, so that the window says it and not standard error alone.
void TCommandLineRun::ShowState() {
  const bool open = form_->CommPortDriver1->Connected();
  ::SetWindowTextW(form_->Handle(), Wide(state_.Title(open, options_->device)).c_str());
  form_->SetPortState(state_.PortState(open), open ? state_.BackAs() : std::string());
}
