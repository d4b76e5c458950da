#include "ConsoleOutput.h"

#include "Printable.h"
#include "TextWindow.h"
#include "WideText.h"

#include <algorithm>

namespace {

constexpr long kLinesInABox = 20;  // a longer text goes in a window of its own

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
