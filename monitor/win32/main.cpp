// The monitor's main routine on Windows: reads the command line, builds the window (which opens the
// port), shows it and runs the message loop until the window is closed; the exit code is then 0.
//
// The command line is read before anything of the window exists, so that help, the port list and a
// refused option open neither a window nor a device (TCommandLineRun). Started without arguments
// the window opens "\\.\COM3" at 19200 bit/s, 8N1, says nothing when the port cannot be opened, and
// its memo's context menu holds the editing entries alone. With a command line (any, even a lone
// option) the menu also has the window's own entries, and a port that cannot be opened is reported
// with what to do about it and ends the program with exit code 1 (unless --reconnect waits for it).
// With --choose the port dialog opens over the window instead, and the port opens when the user
// says Open.
#include "CommandLineRun.h"
#include "NetworkFailure.h"
#include "Unit1.h"

namespace {

// Runs while an open of a network port waits for the network on this thread. The windows' paint
// messages are handled meanwhile (other input waits for the open to end: the port is half open),
// and a close or a quit waiting in the queue (taskkill, a close posted by another program) gives
// the open up, left in the queue for the message loop, so that the monitor ends at once.
bool WhileOpening() {
  MSG msg{};
  if (::PeekMessageW(&msg, nullptr, WM_CLOSE, WM_CLOSE, PM_NOREMOVE) ||
      ::PeekMessageW(&msg, nullptr, WM_QUIT, WM_QUIT, PM_NOREMOVE))
    return false;
  // Bounded: a window that does not validate what it painted would be painted again at once.
  for (int i = 0; i < 16 && ::PeekMessageW(&msg, nullptr, WM_PAINT, WM_PAINT, PM_REMOVE); ++i) ::DispatchMessageW(&msg);
  return true;
}

}  // namespace

int main() {
  win32::SetNetworkWaitHook(&WhileOpening);
  TCommandLineRun commandLine(CommandLineArguments());
  if (const std::optional<int> exitCode = commandLine.Finished()) return *exitCode;

  TForm1 form(commandLine.Settings(), !commandLine.Chooses());
  if (const std::optional<int> exitCode = commandLine.Attach(form)) return *exitCode;
  form.Show();
  if (commandLine.ShowsPlot()) form.ShowPlot();      // above the monitor window, which owns it
  if (commandLine.Chooses()) form.ShowPortDialog();  // above them both
  MSG msg{};
  BOOL got;
  while ((got = ::GetMessageW(&msg, nullptr, 0, 0)) > 0) {
    if (form.TranslateDialogMessage(msg)) continue;  // the dialog's Tab, Enter and Esc
    ::TranslateMessage(&msg);
    ::DispatchMessageW(&msg);
  }
  // A transfer still running is cancelled while the port is open. The window and what it owns go
  // here, the driver last: its poll timer stops and the port closes.
  return commandLine.Ended(got == 0 ? static_cast<int>(msg.wParam) : 1);
}
