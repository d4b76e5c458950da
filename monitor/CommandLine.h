// The monitor's command line: options in the style of serial terminals on Linux (picocom, tio),
// parsed by a pure function so that every case can be checked without starting a window.
//
// With no arguments at all the monitor does not use any of this: the window opens "\\.\COM3" at
// 19200 bit/s, 8N1, exactly as it always has. The defaults below are the window's own settings.
#pragma once

#include "CPDrv.h"

#include <QString>
#include <QStringList>

#include <cstdint>
#include <optional>
#include <string>

struct MonitorOptions {
  // "COMn" and "\\.\COMn" stay as given (the platform layer resolves them); any other name is a
  // path, made absolute from the folder the monitor was started in.
  std::string device = "\\\\.\\COM3";
  std::uint32_t baudRate = 19200;
  TDataBits dataBits = db8BITS;
  TParity parity = ptNONE;
  TStopBits stopBits = sb1BITS;
  // No flow control keeps RTS raised while the port is open, as the window always has.
  THwFlowControl hwFlow = hfNONERTSON;
  TSwFlowControl swFlow = sfNONE;

  bool reconnect = false;                  // --reconnect: reopen a device that went away
  std::optional<std::uint64_t> scrollback;  // --scrollback CHARS: bound of the memo; none = no bound
  std::string logFile;                      // --log FILE (absolute path); empty = no log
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
};

// Exit code for a command line the monitor refuses.
constexpr int kCommandLineErrorExit = 2;

// Parses `arguments` (the program name first, as QCoreApplication::arguments() gives them);
// `workingDirectory` is where relative paths start from. Touches nothing outside.
CommandLineResult ParseCommandLine(const QStringList& arguments, const QString& workingDirectory);

// The line settings in words, e.g. "19200 bit/s, 8 data bits, no parity, 1 stop bit, no flow control".
std::string DescribeLineSettings(const MonitorOptions& options);

// The monitor's version, as --version prints it.
const char* MonitorVersion();
