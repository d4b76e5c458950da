// monitor.com -t: the monitor as a serial terminal in the console it was started from. What the
// device sends goes to the console as it is (VT processing on, UTF-8: the console renders colours
// and UTF-8); every key goes to the port as typed (Enter as the --eol choice, Ctrl+C as 0x03, arrows
// as their VT sequences); the command key (Ctrl-T unless --command-key says otherwise) and one key
// make the face's own commands (TTerminalKeys). Its own messages are marked "[monitor] ".
//
// It runs in monitor.com itself, not in monitor.exe: the console belongs to monitor.com, and a
// program of the window subsystem has no console of its own whose modes it could set. The window
// TForm1 is built, never shown, for its driver and what the command line attaches to it (the
// failure messages, --reconnect, --log, --line-errors); the driver's poll timer runs on this
// program's message loop. The keys are read by a thread of their own (ReadFile on standard input,
// a console or a pipe) and posted to the message loop.
//
// The console's modes and code pages are put back on every way out: the quit key, Ctrl+Break or the
// console closing (SetConsoleCtrlHandler), the device gone, standard input ended; a port that does
// not open ends the run before anything is changed.
#pragma once

#include "CommandLine.h"
#include "CommandLineRun.h"
#include "ConsoleModes.h"
#include "DisplayLines.h"
#include "TerminalKeys.h"
#include "Unit1.h"

#include <cstdint>
#include <string>

class TTerminalConsole {
 public:
  // Over a window whose command line was attached; `input` gives the keys, `output` is the screen.
  TTerminalConsole(TForm1& form, const MonitorOptions& options, HANDLE input, HANDLE output, TConsoleApi api = {});
  ~TTerminalConsole();
  TTerminalConsole(const TTerminalConsole&) = delete;
  TTerminalConsole& operator=(const TTerminalConsole&) = delete;

  // Sets the console up and runs the message loop until a way out; answers the exit code (0 after
  // the quit key, Ctrl+Break or the end of standard input; 1 when the device went away without
  // --reconnect, or the console takes no VT sequences).
  int Run();

 private:
  void Received(const std::uint8_t* data, std::uint32_t size);
  void Keys(const std::string& bytes);
  void Command(TTerminalCommand command, std::uint8_t key);
  void Send(const std::string& bytes);
  void ShowInfo();
  void ShowHelp();
  void Write(std::string_view bytes);
  void Say(const std::string& text);
  void End(int exitCode);
  static BOOL WINAPI ControlHandler(DWORD event);
  static DWORD WINAPI ReadKeys(void* face);

  TForm1& form_;
  MonitorOptions options_;
  HANDLE input_, output_;
  TConsoleModes modes_;
  TTerminalKeys keys_;
  DWORD thread_;  // the message loop's
  bool colour_ = false;
  std::string lineBreak_ = "\n";
  bool atLineStart_ = true;
  bool hex_ = false;
  bool timestamps_ = false;
  bool closedSaid_ = false;
  bool ended_ = false;
  int exitCode_ = 0;
  std::uint64_t received_ = 0, sent_ = 0;
  TDisplayLines hexLines_;
  std::string text_;
};
