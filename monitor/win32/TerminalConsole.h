// monitor.com -t: the monitor as a serial terminal in the console it was started from. What the
// device sends goes to the console as it is (VT processing on, UTF-8: the console renders colours
// and UTF-8); every key goes to the port as typed (Enter as the --eol choice, Ctrl+C as 0x03, arrows
// as their VT sequences); the command key (Ctrl-T unless --command-key says otherwise) and one key
// make the face's own commands. The keys, the commands and the screen are TTerminalCommands', shared
// with the Linux face; this face gives it the console's part. Its own messages are marked "[monitor] ".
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
#include "PortRuns.h"
#include "RunTimer.h"
#include "TerminalCommands.h"
#include "Unit1.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

class TTerminalConsole : private TTerminalFaceSystem {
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
  void End(int exitCode);
  static BOOL WINAPI ControlHandler(DWORD event);
  static DWORD WINAPI ReadKeys(void* face);

  // TTerminalFaceSystem
  std::string PortLabel() override { return options_.device; }
  void WriteScreen(std::string_view bytes) override;
  std::uint32_t SendToPort(std::string_view bytes) override { return form_.SendToPort(bytes); }
  void Quit() override { End(0); }
  std::string StartLog(const std::string& path) override { return form_.StartLog(path); }
  void StopLog() override { form_.StopLog(); }
  bool Logging() const override { return form_.Logging(); }
  // No count is kept here (--line-errors tells them as they come).
  std::optional<std::string> LineErrors() override { return std::nullopt; }
  bool CanSendFiles() const override { return true; }
  std::string StartSendingFile(const std::string& path) override;
  bool SendingFile() const override { return sendFile_ && !sendFile_->Finished(); }
  void StopSendingFile() override { sendFile_->Stop(KeyName(options_.commandKey) + " s pressed"); }

  TForm1& form_;
  MonitorOptions options_;
  HANDLE input_, output_;
  TConsoleModes modes_;
  DWORD thread_;  // the message loop's
  bool ended_ = false;
  int exitCode_ = 0;
  std::unique_ptr<TSendFileRun> sendFile_;  // the s command's file, while it goes and after
  std::unique_ptr<TRunTimer> sendFileTimer_;
  std::unique_ptr<TTerminalCommands> commands_;  // once the console is set up
};
