// The monitor's main routine on Windows: reads the command line, builds the window (which opens the
// port), shows it and runs the message loop until the window is closed; the exit code is then 0.
//
// The command line is read before anything of the window exists, so that help and a refused
// option open neither a window nor a device. Its outcome is a TStartup: run the window (with the
// settings the command line puts over the window's own), or end at once with a text and an exit
// code. The Windows monitor takes no options yet: any argument is refused with exit code 2.
#include "Unit1.h"

#include <shellapi.h>

#include <string>
#include <vector>

namespace {

constexpr int kCommandLineErrorExit = 2;

struct TStartup {
  bool run = true;
  int exitCode = 0;
  std::wstring text;                    // shown before ending (help, an error)
  TForm1::TSettingsOverride settings;  // over the window's own settings, when running
};

// The command line's arguments, the program's name first.
std::vector<std::wstring> Arguments() {
  std::vector<std::wstring> arguments;
  int count = 0;
  if (LPWSTR* list = ::CommandLineToArgvW(::GetCommandLineW(), &count)) {
    arguments.assign(list, list + count);
    ::LocalFree(list);
  }
  return arguments;
}

TStartup ReadCommandLine(const std::vector<std::wstring>& arguments) {
  TStartup startup;
  if (arguments.size() <= 1) return startup;  // the window exactly as it was laid out
  startup.run = false;
  startup.exitCode = kCommandLineErrorExit;
  startup.text = L"monitor: the Windows monitor takes no arguments yet, but was given " + arguments[1] +
                 L"; start it without any to watch \\\\.\\COM3";
  return startup;
}

// A line where the user sees it: standard error when the program has one (a console or a
// redirection), else the console of the program that started it, else a message box.
void Tell(const std::wstring& text, bool error) {
  const std::wstring line = text + L"\r\n";
  HANDLE out = ::GetStdHandle(error ? STD_ERROR_HANDLE : STD_OUTPUT_HANDLE);
  bool console = false;
  if (out == nullptr || out == INVALID_HANDLE_VALUE || ::GetFileType(out) == FILE_TYPE_UNKNOWN) {
    out = nullptr;
    if (::AttachConsole(ATTACH_PARENT_PROCESS)) {
      out = ::CreateFileW(L"CONOUT$", GENERIC_WRITE, FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
      console = out != INVALID_HANDLE_VALUE;
      if (!console) out = nullptr;
    }
  } else {
    DWORD mode = 0;
    console = ::GetConsoleMode(out, &mode) != 0;
  }
  if (out == nullptr) {
    ::MessageBoxW(nullptr, text.c_str(), L"monitor", MB_OK | (error ? MB_ICONERROR : MB_ICONINFORMATION));
    return;
  }
  DWORD written = 0;
  if (console) {
    ::WriteConsoleW(out, line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
    return;
  }
  // A file or a pipe gets UTF-8.
  const int size = ::WideCharToMultiByte(CP_UTF8, 0, line.data(), static_cast<int>(line.size()), nullptr, 0, nullptr, nullptr);
  std::string bytes(static_cast<std::size_t>(size), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, line.data(), static_cast<int>(line.size()), bytes.data(), size, nullptr, nullptr);
  ::WriteFile(out, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
}

}  // namespace

int main() {
  const TStartup startup = ReadCommandLine(Arguments());
  if (!startup.run) {
    if (!startup.text.empty()) Tell(startup.text, startup.exitCode != 0);
    return startup.exitCode;
  }

  TForm1 form(startup.settings);
  form.Show();
  MSG msg{};
  BOOL got;
  while ((got = ::GetMessageW(&msg, nullptr, 0, 0)) > 0) {
    ::TranslateMessage(&msg);
    ::DispatchMessageW(&msg);
  }
  // The window and what it owns go here, the driver last: its poll timer stops and the port closes.
  return got == 0 ? static_cast<int>(msg.wParam) : 1;
}
