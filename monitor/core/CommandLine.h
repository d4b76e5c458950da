// The monitor's command line: options in the style of serial terminals on Linux (picocom, tio),
// parsed by a pure function so that every case can be checked without starting a window. Plain
// C++17: the Linux monitor and the Windows monitor parse with the same code and the same rules;
// what differs between the two systems (how a device is named, how a file name becomes a path,
// what the help says about them) comes in a CommandLineSystem.
//
// With no arguments at all the monitor does not use any of this: the window opens "\\.\COM3" at
// 19200 bit/s, 8N1, exactly as it always has. The defaults below are the window's own settings.
#pragma once

#include "CPDrv.h"
#include "DisplayLines.h"
#include "InputLine.h"
#include "PortShare.h"
#include "SendExpect.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

struct MonitorOptions {
  // "COMn" and "\\.\COMn" stay as given (the platform layer resolves them); any other name is what
  // the system makes of it (on Linux a path, made absolute from the folder the monitor was started in).
  std::string device = "\\\\.\\COM3";
  std::uint32_t baudRate = 19200;
  TDataBits dataBits = db8BITS;
  TParity parity = ptNONE;
  TStopBits stopBits = sb1BITS;
  // No flow control keeps RTS raised while the port is open, as the window always has.
  THwFlowControl hwFlow = hfNONERTSON;
  TSwFlowControl swFlow = sfNONE;

  bool reconnect = false;                   // --reconnect: reopen a device that went away
  std::optional<std::uint64_t> scrollback;  // --scrollback CHARS: bound of the memo; none = no bound
  std::string logFile;                      // --log FILE (as the system names it); empty = no log
  bool lineErrors = false;                  // --line-errors: say when the device's error counts change
  // --input: the window shows its entry field and send button as an input line; without a window,
  // standard input goes to the port.
  bool input = false;
  std::string lineEnd = "\n\r";  // --eol: what follows each typed line (LF, CR by default)
  // --encoding: what typed characters become; by default as the view has them (UTF-8 in the
  // terminal view, Windows-1252 in the others).
  TTextEncoding encoding = TTextEncoding::FollowView;
  TInputMode inputMode = TInputMode::Text;     // the input line's mode (the remembered choice keeps it)
  bool fit = false;                            // --fit: the memo fills the window and follows its size
  TDisplayView view = TDisplayView::Dec;       // --view: how the value line shows the bytes
  bool terminalView = false;                   // --view terminal: a terminal in place of the memo
  TTimestamps timestamps = TTimestamps::None;  // --timestamps[=delta]: what comes before a count line
  bool plot = false;  // --plot: the window Plot, a live plot of the numbers in the device's lines
  // --dtr on|off, --rts on|off: the output lines while the port opens (set before the open through
  // EnableDTROnOpen and HwFlow's hfNONE, so no pulse reaches the device). Both raised by default.
  bool dtr = true;
  bool rts = true;
  std::uint16_t pollingDelay = 50;  // --poll MS: how often the driver looks for received bytes
  bool choose = false;              // --choose: start with the port dialog open
  // --terminal: a serial terminal in the terminal the monitor runs in (keys to the port as typed,
  // what comes to standard output as it is); Enter sends `lineEnd`, CR unless --eol says otherwise.
  bool terminal = false;
  std::uint8_t commandKey = 0x14;  // --command-key: the terminal's command key (Ctrl-T)
  // A file transfer (--xmodem-send, --ymodem-send, --xmodem-receive, --ymodem-receive): the run
  // is the transfer, and ends with its result. The paths as the system names them: the files to
  // send, or the one file (XMODEM) or the folder (YMODEM) to receive into.
  enum class TTransfer { None, XModemSend, YModemSend, XModemReceive, YModemReceive };
  TTransfer transfer = TTransfer::None;
  std::vector<std::string> transferPaths;
  bool xmodem1k = false;  // --xmodem-1k: XMODEM sends 1024-byte blocks
  // --send TEXT and --expect REGEX in the order given: the run ends once the last is done (exit
  // 0), or when an expectation is not met within --timeout (kExpectTimeoutExit).
  std::vector<TScriptStep> script;
  std::uint32_t expectTimeoutMs = 10000;
  // --send-file FILE: its bytes go to the port once it is open, paced by --char-delay MS and
  // --line-delay MS (none by default); the monitor goes on as usual afterwards.
  std::string sendFile;
  std::uint32_t charDelayMs = 0;
  std::uint32_t lineDelayMs = 0;
  // --share ADDRESS: the port shared with the clients that connect there.
  std::optional<TShareAddress> share;
  // The options a command line gave (the long names), so that --choose knows what the user said
  // and what it may take from the remembered choice.
  std::vector<std::string> given;
  bool Given(const char* name) const;
};

enum class CommandLineAction {
  Run,      // open the window with `options`
  List,     // print the serial devices present and exit
  Help,     // print `text` (the help) on standard output and exit with 0
  Version,  // print `text` (the version) on standard output and exit with 0
  Error,    // print `text` (one line) on standard error and exit with `exitCode`
};

struct CommandLineResult {
  CommandLineAction action = CommandLineAction::Run;
  MonitorOptions options;
  std::string text;
  int exitCode = 0;
  // Lines for standard error before a run ("monitor: tcp://...: raw TCP carries no line
  // settings..."): options taken that will change nothing.
  std::vector<std::string> warnings;
};

// Exit code for a command line the monitor refuses.
constexpr int kCommandLineErrorExit = 2;

// What the command line leaves to the system the monitor runs on.
struct CommandLineSystem {
  // The help's text for DEVICE: lines without their indent, "\n" between them.
  std::string deviceHelp;
  // What the COM0 refusal says COM1 stands for, e.g. "COM1 is $SERIAL_COM1, else /dev/ttyS0";
  // empty when there is nothing to add.
  std::string comOneMeans;
  // The help's examples: {command line after the program's name, what it does}.
  std::vector<std::pair<std::string, std::string>> examples;
  // A device name that is not a port name ("COMn", "\\.\COMn"), and the file of --log, as the
  // program is to use them; as given when empty.
  std::function<std::string(const std::string&)> path;
  // The system's serial drivers count line errors (framing, parity, overrun, break), which
  // --line-errors shows; without them the option is refused.
  bool countsLineErrors = false;
  // The program has an input line and a memo that can follow the window's size (--input, --eol,
  // --fit); without them those options are refused.
  bool typesAndFits = false;
  // The program has the window Plot (--plot); without it the option is refused.
  bool plots = false;
  // The window has the port dialog (--choose); without it the option is refused.
  bool portDialog = false;
  // The program runs as a serial terminal in its terminal (--terminal, --command-key); without it
  // those options are refused, with `terminalElsewhere` saying which program takes them (when set).
  bool terminal = false;
  std::string terminalElsewhere;
  // The program runs XMODEM and YMODEM transfers from its command line; without them the options
  // are refused.
  bool transfers = false;
};

// Linux: a device is a path or COMn ($SERIAL_COMn, else /dev/ttyS<n-1>); relative paths start from
// `workingDirectory`.
CommandLineSystem LinuxCommandLineSystem(const std::string& workingDirectory);
// Windows: a device is COMn or \\.\COMn (any other name goes to the system as given); a relative
// log file is taken from the current folder when the file is opened.
CommandLineSystem WindowsCommandLineSystem();

// Parses `arguments` (the program name first, as main's argv gives them). Touches nothing outside.
CommandLineResult ParseCommandLine(const std::vector<std::string>& arguments, const CommandLineSystem& system);
// The same with Linux's rules, relative paths from `workingDirectory`.
CommandLineResult ParseCommandLine(const std::vector<std::string>& arguments, const std::string& workingDirectory);

// True for "COMn" or "\\.\COMn" (any case), n from 1 to 256 without a leading zero.
bool IsComName(const std::string& name);

// True for a network port's name, "rfc2217://..." or "tcp://..." (any case): taken as it stands,
// not as a path.
bool IsNetworkName(const std::string& name);
// True for a raw TCP port's name, "tcp://..." (any case).
bool IsRawTcpName(const std::string& name);

// The line settings in words, e.g. "19200 bit/s, 8 data bits, no parity, 1 stop bit, no flow control".
std::string DescribeLineSettings(const MonitorOptions& options);

// Gives the driver the options' port and line settings, DTR at open and the poll period, through
// its setters; `portName` is the name it opens (the device, or what the system makes of it). Meant
// for a closed port, so that none of them reaches a device before Connect.
void ApplyDriverSettings(TCommPortDriver& driver, const MonitorOptions& options, const std::string& portName);

// The monitor's version, as --version prints it.
const char* MonitorVersion();
