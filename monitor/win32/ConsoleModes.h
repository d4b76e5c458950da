// The console of the terminal face (monitor.com -t): input and output modes and code pages for a
// serial terminal, and everything put back as it was. Raw input: no line input, no echo, no
// processed input (Ctrl+C comes as the byte 0x03 for the device), keys as VT sequences
// (ENABLE_VIRTUAL_TERMINAL_INPUT: arrows as ESC [ A ...). Output: VT processing on, no automatic
// CR after LF (DISABLE_NEWLINE_AUTO_RETURN: the device's LF and CR do what they say). UTF-8 code
// pages both ways. The system's calls go through TConsoleApi, which tests replace.
#pragma once

#include <windows.h>

#include <atomic>

// Older MinGW-w64 headers lack the VT flags.
#ifndef ENABLE_VIRTUAL_TERMINAL_INPUT
#define ENABLE_VIRTUAL_TERMINAL_INPUT 0x0200
#endif
#ifndef ENABLE_VIRTUAL_TERMINAL_PROCESSING
#define ENABLE_VIRTUAL_TERMINAL_PROCESSING 0x0004
#endif
#ifndef DISABLE_NEWLINE_AUTO_RETURN
#define DISABLE_NEWLINE_AUTO_RETURN 0x0008
#endif

struct TConsoleApi {
  BOOL(WINAPI* getMode)(HANDLE, LPDWORD) = ::GetConsoleMode;
  BOOL(WINAPI* setMode)(HANDLE, DWORD) = ::SetConsoleMode;
  UINT(WINAPI* getInputCodePage)() = ::GetConsoleCP;
  BOOL(WINAPI* setInputCodePage)(UINT) = ::SetConsoleCP;
  UINT(WINAPI* getOutputCodePage)() = ::GetConsoleOutputCP;
  BOOL(WINAPI* setOutputCodePage)(UINT) = ::SetConsoleOutputCP;
};

// The mode a console's input takes for the face, from the mode it had.
DWORD RawConsoleInputMode(DWORD before);
// The same for its output.
DWORD VtConsoleOutputMode(DWORD before);

class TConsoleModes {
 public:
  TConsoleModes(HANDLE input, HANDLE output, TConsoleApi api = {});
  ~TConsoleModes() { Restore(); }
  TConsoleModes(const TConsoleModes&) = delete;
  TConsoleModes& operator=(const TConsoleModes&) = delete;

  // Notes the modes and code pages there are, then sets the face's. A handle that is no console (a
  // pipe, a file) is left alone. Answers false when the output is a console that takes no VT
  // processing (then nothing is changed).
  bool Set();
  // Puts back what Set() found, once, from whichever thread comes first (the console's control
  // handler runs on a thread of its own).
  void Restore();

  bool InputIsConsole() const { return inputConsole_; }
  bool OutputIsConsole() const { return outputConsole_; }

 private:
  HANDLE input_, output_;
  TConsoleApi api_;
  bool inputConsole_ = false, outputConsole_ = false;
  DWORD inputMode_ = 0, outputMode_ = 0;
  UINT inputCodePage_ = 0, outputCodePage_ = 0;
  std::atomic<bool> set_{false};
};
