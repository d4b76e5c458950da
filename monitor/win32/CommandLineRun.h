// The Windows monitor's command line: the same options, words and exit codes as the Linux monitor
// (the parser is the same), with what Windows has for the rest:
//  - --list: the serial ports the system lists (HKLM\HARDWARE\DEVICEMAP\SERIALCOMM), each with what
//    SetupAPI knows of it (description, manufacturer, USB vendor, product and serial number);
//  - a port that does not open: why, from GetLastError, with what to do, and exit code 1 (unless
//    --reconnect waits for it);
//  - --reconnect: a lost port is closed and tried again at once when a COM port arrives
//    (WM_DEVICECHANGE) and every second for what no notice shows, under its own name or, for a USB
//    port with a serial number, under whatever COM number it came back as; without it a lost port
//    is told once and the window keeps what it received;
//  - --scrollback: the memo model's bound; --log: every line shown appended to the file as UTF-8;
//  - --line-errors: Windows keeps no totals of line errors, only says which kinds each status query
//    (ClearCommError) saw; the line counts the queries that saw each kind, since the port opened.
//  - --choose: the port dialog open over the window, nothing opened until the user's Open;
//  - the title: the port and its settings ("Form1 - COM4 115200 8N1"), what a loss did to it, and
//    with --choose how to open a port until one is;
//  - a raw tcp:// port given line settings: a warning that they change nothing;
//  - a transfer (--xmodem-send ...), --send-file and --send/--expect (PortRuns.h) on the window's
//    port, each on a thread timer: a transfer and the script end the program with their exit
//    code (and so does a lost port while one runs, without --reconnect: 1);
//  - --share: the port shared over TCP (TShareRun); a share that cannot listen ends the run with 2;
// Its lines go where the user sees them: standard output or error when the program has them (a
// console, a pipe, a file), else the console of the program that started it, else a message box.
#pragma once

// The driver's header (through CommandLine.h) comes before <windows.h>.
#include "CommandLine.h"
#include "DisplayLines.h"
#include "LineErrors.h"
#include "LogFile.h"
#include "Replug.h"
#include "PortIdentity.h"
#include "Arguments.h"
#include "ComPorts.h"
#include "ConsoleOutput.h"
#include "FailureReason.h"
#include "PortRuns.h"
#include "RunTimer.h"
#include "ShareRun.h"
#include "Unit1.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class TCommandLineRun {
 public:
  // Reads `arguments` (CommandLineArguments()). Help, the version, the port list and a refused
  // command line are shown at once; Finished() then holds the exit code.
  // `consoleTerminal`: the program can be the terminal face (monitor.com takes -t).
  explicit TCommandLineRun(const std::vector<std::string>& arguments, bool consoleTerminal = false);
  ~TCommandLineRun();
  TCommandLineRun(const TCommandLineRun&) = delete;
  TCommandLineRun& operator=(const TCommandLineRun&) = delete;

  // The exit code to end with before any window, or nothing to go on.
  std::optional<int> Finished() const { return finished_; }
  // The device and line settings over the window's own (nothing without a command line).
  TForm1::TSettingsOverride Settings() const;
  // Once the window has tried to open its port: gives the window the entries a command line brings
  // to its memo's menu (TForm1::OfferMenuEntries), tells why the port did not open (the exit code 1
  // to end with, unless --reconnect), and attaches --reconnect or the loss notice, --scrollback,
  // --log, --line-errors, the input line (--input, --eol) and --fit.
  std::optional<int> Attach(TForm1& form);
  // --plot: the window Plot is to show once the monitor window has.
  bool ShowsPlot() const { return options_ && options_->plot; }
  // --choose: the window does not open the port; its port dialog shows over it, filled in from the
  // command line and, for what it does not say, from the remembered choice.
  bool Chooses() const { return options_ && options_->choose; }
  // --terminal (monitor.com): the console is to be the terminal face.
  bool Terminal() const { return options_ && options_->terminal; }
  const std::optional<MonitorOptions>& Options() const { return options_; }
  // Once the message loop has ended with `exitCode`, while the window still exists: a transfer
  // still running is cancelled (CAN CAN, its partial file dropped, its result said) and the run
  // ends with 1. Answers the exit code to end with.
  int Ended(int exitCode);

  // Where the USB identity of ports comes from (the system's SetupAPI unless a test records it).
  void SetSetupApiSource(TSetupApiSource source) { setupApi_ = std::move(source); }

 private:
  void Lost();
  void StartRetrying();
  void Retry();
  void ShowState();
  void LineErrors(DWORD mask);
  void NoteIdentity();
  void Chosen(const MonitorOptions& choice);
  static void CALLBACK RetryTimer(HWND, UINT, UINT_PTR, DWORD);
  static TCommandLineRun* retrying_;  // the run whose retry timer is set (one per program)

  std::optional<int> finished_;
  std::optional<MonitorOptions> options_;
  TForm1* form_ = nullptr;
  std::unique_ptr<TLogFile> log_;      // --log, opened before the window and then handed to it
  std::unique_ptr<TPortShare> share_;  // --share, listening before the window; then served by shareRun_
  std::unique_ptr<TShareRun> shareRun_;
  UINT_PTR retryTimer_ = 0;
  TReplugState state_;  // the window's title while its port is open, and what the port went through
  // --reconnect: the USB identity of the port while it is open under its own name, to find it again
  // under another COM number; and the notice of arriving COM ports (WM_DEVICECHANGE).
  TSetupApiSource setupApi_ = ReadSetupApiPorts;
  TUsbIdentity identity_;
  void* deviceNotify_ = nullptr;  // HDEVNOTIFY
  TLineErrorTally lineErrors_;    // --line-errors: the status queries that saw each kind, since the open
  TPortRuns runs_;                // checked with the command line, started by Attach
  std::vector<std::unique_ptr<TRunTimer>> runTimers_;
};
