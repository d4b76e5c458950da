// monitor.com: the monitor's face for cmd.exe and PowerShell, which run monitor.com before
// monitor.exe when both are on the path. A console program, so that help, the version, the port
// list and a refused option are printed in the console that started it, before its next prompt,
// with their exit codes (2 for a refused option), as monitor.exe says them (the same code).
//
// A run with a window starts monitor.exe beside it with the same arguments and waits for it, as a
// console tool does: what the window says on standard error (a port that does not open, a lost
// port, line errors) comes in this console while it runs, the prompt comes back once the window is
// closed, and the exit code is the window's (1 when the port did not open). Ctrl+C or Ctrl+Break
// closes the window as its close box does.
#include "CommandLineRun.h"
#include "TerminalConsole.h"
#include "WideText.h"

#include <windows.h>

#include <string>

namespace {

DWORD child = 0;  // monitor.exe's process id while it runs

// Ctrl+C, Ctrl+Break, the console closing: the window is asked to close (WM_CLOSE), and this
// program goes on waiting for it to end.
BOOL WINAPI CloseWindowOnBreak(DWORD) {
  if (child == 0) return FALSE;
  ::EnumWindows(
      [](HWND wnd, LPARAM) -> BOOL {
        DWORD pid = 0;
        ::GetWindowThreadProcessId(wnd, &pid);
        if (pid == child && ::GetWindow(wnd, GW_OWNER) == nullptr) ::PostMessageW(wnd, WM_CLOSE, 0, 0);
        return TRUE;
      },
      0);
  return TRUE;
}

// This program's command line with monitor.exe beside it in place of its own name.
std::wstring WindowCommandLine(std::wstring& program) {
  std::wstring self(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length = ::GetModuleFileNameW(nullptr, self.data(), static_cast<DWORD>(self.size()));
    if (length < self.size()) {
      self.resize(length);
      break;
    }
    self.resize(self.size() * 2);
  }
  program = self.substr(0, self.find_last_of(L"\\/") + 1) + L"monitor.exe";
  // What follows the program's name, as the system received it (quotes and all).
  const wchar_t* rest = ::GetCommandLineW();
  bool quoted = false;
  for (; *rest != 0 && (quoted || (*rest != L' ' && *rest != L'\t')); ++rest)
    if (*rest == L'"') quoted = !quoted;
  return L"\"" + program + L"\"" + rest;
}

bool IsConsole(HANDLE handle) {
  DWORD mode = 0;
  return handle != nullptr && handle != INVALID_HANDLE_VALUE && ::GetConsoleMode(handle, &mode) != 0;
}

// -t: the terminal face in this console. The window is built (never shown) for its driver and
// what the command line attaches to it; a port that does not open ends here, the console untouched.
int RunTerminal(TCommandLineRun& commandLine) {
  TForm1 form(commandLine.Settings(), true);
  if (const std::optional<int> exitCode = commandLine.Attach(form)) return *exitCode;
  TTerminalConsole face(form, *commandLine.Options(), ::GetStdHandle(STD_INPUT_HANDLE),
                        ::GetStdHandle(STD_OUTPUT_HANDLE));
  return face.Run();
}

}  // namespace

int main() {
  const std::vector<std::string> arguments = CommandLineArguments();
  {
    // Help, the version, the list and a refused command line end here; -t runs here.
    TCommandLineRun commandLine(arguments, true);
    if (const std::optional<int> exitCode = commandLine.Finished()) return *exitCode;
    if (commandLine.Terminal()) return RunTerminal(commandLine);
  }
  std::wstring program;
  std::wstring commandLine = WindowCommandLine(program);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  // Standard error sent to a file or a pipe goes on to the window's; in a console, the window
  // writes to this console itself (it attaches to its parent's).
  const HANDLE err = ::GetStdHandle(STD_ERROR_HANDLE);
  const bool passHandles = err != nullptr && err != INVALID_HANDLE_VALUE && !IsConsole(err);
  if (passHandles) {
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = ::GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = ::GetStdHandle(STD_OUTPUT_HANDLE);
    startup.hStdError = err;
  }
  PROCESS_INFORMATION process{};
  if (!::CreateProcessW(program.c_str(), commandLine.data(), nullptr, nullptr, passHandles, 0, nullptr, nullptr,
                        &startup, &process)) {
    Tell("monitor: cannot start " + Utf8(program) + " (error " + std::to_string(::GetLastError()) +
             "); it belongs beside monitor.com",
         true);
    return 1;
  }
  child = process.dwProcessId;
  ::SetConsoleCtrlHandler(&CloseWindowOnBreak, TRUE);
  ::WaitForSingleObject(process.hProcess, INFINITE);
  DWORD exitCode = 1;
  ::GetExitCodeProcess(process.hProcess, &exitCode);
  ::CloseHandle(process.hThread);
  ::CloseHandle(process.hProcess);
  return static_cast<int>(exitCode);
}
