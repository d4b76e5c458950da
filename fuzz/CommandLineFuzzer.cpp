// The command line, fed any arguments: the input is the arguments after the program's name, each
// ended by a NUL byte (as no argument can hold one). Parsed with the Linux and the Windows rules,
// each result must be well formed: an error is an error line and exit code 2, the help and the
// version exit with 0, and accepted options are in range. What is accepted must also be stable: the
// options written back as a plain command line (every option in its long "--name=value" form, the
// device after "--") parse to exactly the same options, and parsing twice gives the same result.
#include "CommandLine.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

[[noreturn]] void Fail(const char* what, const std::vector<std::string>& arguments) {
  std::fprintf(stderr, "command line fuzzer: %s\narguments:", what);
  for (const std::string& a : arguments) std::fprintf(stderr, " [%s]", a.c_str());
  std::fprintf(stderr, "\n");
  std::abort();
}

#define CHECK(condition, arguments)                \
  do {                                             \
    if (!(condition)) Fail(#condition, arguments); \
  } while (0)

bool SameScript(const std::vector<TScriptStep>& a, const std::vector<TScriptStep>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (a[i].kind != b[i].kind || a[i].text != b[i].text) return false;
  return true;
}

// Every field of MonitorOptions: a new option goes here and into WrittenBack.
bool SameOptions(const MonitorOptions& a, const MonitorOptions& b) {
  return a.device == b.device && a.baudRate == b.baudRate && a.dataBits == b.dataBits && a.parity == b.parity &&
         a.stopBits == b.stopBits && a.hwFlow == b.hwFlow && a.swFlow == b.swFlow && a.reconnect == b.reconnect &&
         a.scrollback == b.scrollback && a.logFile == b.logFile && a.lineErrors == b.lineErrors && a.input == b.input &&
         a.lineEnd == b.lineEnd && a.fit == b.fit && a.view == b.view && a.timestamps == b.timestamps &&
         a.plot == b.plot && a.dtr == b.dtr && a.rts == b.rts && a.pollingDelay == b.pollingDelay &&
         a.choose == b.choose && a.terminal == b.terminal && a.commandKey == b.commandKey && a.transfer == b.transfer &&
         a.transferPaths == b.transferPaths && a.xmodem1k == b.xmodem1k && SameScript(a.script, b.script) &&
         a.expectTimeoutMs == b.expectTimeoutMs && a.sendFile == b.sendFile && a.charDelayMs == b.charDelayMs &&
         a.lineDelayMs == b.lineDelayMs && a.encoding == b.encoding && a.inputMode == b.inputMode &&
         a.terminalView == b.terminalView && a.share.has_value() == b.share.has_value() &&
         (!a.share || a.share->Describe() == b.share->Describe());
}

bool SameResult(const CommandLineResult& a, const CommandLineResult& b) {
  return a.action == b.action && a.text == b.text && a.exitCode == b.exitCode && SameOptions(a.options, b.options);
}

// A path as the Linux rules leave it: absolute, with no empty, "." or ".." parts and no "/" at the end.
bool PlainAbsolutePath(const std::string& path) {
  if (path == "/") return true;
  if (path.empty() || path[0] != '/' || path.back() == '/') return false;
  const std::string wrapped = path + "/";
  return wrapped.find("//") == std::string::npos && wrapped.find("/./") == std::string::npos &&
         wrapped.find("/../") == std::string::npos;
}

// Accepted options as a command line that says each of them in full.
std::vector<std::string> WrittenBack(const CommandLineResult& result, const std::vector<std::string>& arguments) {
  const MonitorOptions& o = result.options;
  std::vector<std::string> args = {"monitor"};
  if (result.action == CommandLineAction::List) args.push_back("--list");
  args.push_back("--baud=" + std::to_string(o.baudRate));
  args.push_back("--databits=" + std::to_string(o.dataBits + 5));
  static const char* const parity[] = {"none", "odd", "even", "mark", "space"};
  args.push_back(std::string("--parity=") + parity[o.parity]);
  static const char* const stop[] = {"1", "1.5", "2"};
  args.push_back(std::string("--stopbits=") + stop[o.stopBits]);
  // RTS low from the open (--rts off) is hfNONE, with no flow control or with XON/XOFF.
  const bool rtsLow = o.hwFlow == hfNONE;
  CHECK(rtsLow == !o.rts, arguments);
  if ((o.hwFlow == hfNONERTSON || rtsLow) && o.swFlow == sfNONE)
    args.push_back("--flow=none");
  else if (o.hwFlow == hfRTSCTS && o.swFlow == sfNONE)
    args.push_back("--flow=hard");
  else if ((o.hwFlow == hfNONERTSON || rtsLow) && o.swFlow == sfXONXOFF)
    args.push_back("--flow=soft");
  else
    Fail("a flow control that no option gives", arguments);
  args.push_back(o.dtr ? "--dtr=on" : "--dtr=off");
  args.push_back(o.rts ? "--rts=on" : "--rts=off");
  args.push_back("--poll=" + std::to_string(o.pollingDelay));
  if (o.choose) args.push_back("--choose");
  if (o.reconnect) args.push_back("--reconnect");
  if (o.scrollback) args.push_back("--scrollback=" + std::to_string(*o.scrollback));
  if (!o.logFile.empty()) args.push_back("--log=" + o.logFile);
  if (o.lineErrors) args.push_back("--line-errors");
  if (o.input) args.push_back("--input");
  if (o.terminal) {
    args.push_back("--terminal");
    args.push_back(std::string("--command-key=^") + static_cast<char>('@' + o.commandKey));
  }
  static const std::pair<const char*, const char*> ends[] = {
      {"lf", "\n"}, {"cr", "\r"}, {"crlf", "\r\n"}, {"lfcr", "\n\r"}, {"none", ""}};
  if (o.lineEnd != "\n\r") {
    const char* word = nullptr;
    for (const auto& e : ends)
      if (o.lineEnd == e.second) word = e.first;
    CHECK(word != nullptr, arguments);
    args.push_back(std::string("--eol=") + word);
  }
  if (o.fit) args.push_back("--fit");
  static const char* const views[] = {"dec", "hex", "text", "lines"};
  // The terminal view keeps the value line's view, which only the default leaves unsaid.
  if (!o.terminalView || o.view != TDisplayView::Dec)
    args.push_back(std::string("--view=") + views[static_cast<int>(o.view)]);
  if (o.terminalView) args.push_back("--view=terminal");
  if (o.encoding == TTextEncoding::Windows1252) args.push_back("--encoding=windows-1252");
  if (o.encoding == TTextEncoding::Utf8) args.push_back("--encoding=utf-8");
  if (o.timestamps == TTimestamps::Time) args.push_back("--timestamps");
  if (o.timestamps == TTimestamps::Delta) args.push_back("--timestamps=delta");
  if (o.plot) args.push_back("--plot");
  static const char* const transfers[] = {"",
                                          "--xmodem-send=", "--ymodem-send=", "--xmodem-receive=", "--ymodem-receive="};
  for (const std::string& path : o.transferPaths) args.push_back(transfers[static_cast<int>(o.transfer)] + path);
  if (o.xmodem1k) args.push_back("--xmodem-1k");
  for (const TScriptStep& step : o.script) {
    if (step.kind == TScriptStep::Kind::Expect) {
      args.push_back("--expect=" + step.text);
      continue;
    }
    std::string escaped = "--send=";  // every byte as \xNN, which reads back as itself
    for (char c : step.text) {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02x", static_cast<unsigned char>(c));
      escaped += hex;
    }
    args.push_back(escaped);
  }
  if (o.expectTimeoutMs != 10000) {
    char seconds[32];
    std::snprintf(seconds, sizeof seconds, "%.3f", o.expectTimeoutMs / 1000.0);
    args.push_back(std::string("--timeout=") + seconds);
  }
  if (!o.sendFile.empty()) args.push_back("--send-file=" + o.sendFile);
  // The delays pace a file, a paste and the window's Send file...: given on their own too.
  if (o.charDelayMs != 0) args.push_back("--char-delay=" + std::to_string(o.charDelayMs));
  if (o.lineDelayMs != 0) args.push_back("--line-delay=" + std::to_string(o.lineDelayMs));
  if (o.share) args.push_back("--share=" + o.share->Describe());
  args.push_back("--");
  args.push_back(o.device);
  return args;
}

void Check(const std::vector<std::string>& arguments, const CommandLineSystem& system, bool linux) {
  const CommandLineResult result = ParseCommandLine(arguments, system);
  CHECK(SameResult(result, ParseCommandLine(arguments, system)), arguments);
  switch (result.action) {
    case CommandLineAction::Error:
      CHECK(result.exitCode == kCommandLineErrorExit, arguments);
      CHECK(result.text.rfind("monitor: ", 0) == 0 && result.text.size() > 9, arguments);
      return;
    case CommandLineAction::Help:
      CHECK(result.exitCode == 0 && result.text.rfind("Usage: monitor", 0) == 0, arguments);
      return;
    case CommandLineAction::Version:
      CHECK(result.exitCode == 0 && result.text == std::string(MonitorVersion()) + "\n", arguments);
      return;
    case CommandLineAction::Run:
    case CommandLineAction::List: break;
  }
  const MonitorOptions& o = result.options;
  CHECK(result.exitCode == 0 && result.text.empty(), arguments);
  CHECK(!o.device.empty(), arguments);
  if (linux) CHECK(IsComName(o.device) || PlainAbsolutePath(o.device), arguments);
  if (linux && !o.logFile.empty()) CHECK(PlainAbsolutePath(o.logFile), arguments);
  CHECK(o.baudRate > 0, arguments);
  CHECK(o.dataBits <= db8BITS && o.parity <= ptSPACE && o.stopBits <= sb2BITS, arguments);
  CHECK(o.view <= TDisplayView::Lines && o.timestamps <= TTimestamps::Delta, arguments);
  // Frames a UART can make.
  CHECK(o.stopBits != sb1HALFBITS || o.dataBits == db5BITS, arguments);
  CHECK(o.stopBits != sb2BITS || o.dataBits != db5BITS, arguments);
  CHECK(!o.scrollback || *o.scrollback > 0, arguments);
  CHECK(o.lineEnd == "\n\r" || o.input || o.terminal, arguments);
  CHECK(!o.terminal || (system.terminal && !o.input && !o.plot && !o.choose && !o.fit), arguments);
  CHECK(o.commandKey >= 1 && o.commandKey < 0x20, arguments);
  CHECK(!o.lineErrors || system.countsLineErrors, arguments);
  CHECK((!o.input && !o.fit) || system.typesAndFits, arguments);
  CHECK(!o.plot || system.plots, arguments);
  CHECK(!o.choose || system.portDialog, arguments);
  CHECK(o.pollingDelay >= 5, arguments);
  CHECK((o.transfer == MonitorOptions::TTransfer::None && o.script.empty() && o.sendFile.empty()) || system.transfers,
        arguments);
  CHECK((o.transfer == MonitorOptions::TTransfer::None) == o.transferPaths.empty(), arguments);
  CHECK(o.charDelayMs <= 60000 && o.lineDelayMs <= 60000 && o.expectTimeoutMs >= 1, arguments);
  for (const std::string& path : o.transferPaths)
    if (linux) CHECK(PlainAbsolutePath(path), arguments);

  const std::vector<std::string> again = WrittenBack(result, arguments);
  const CommandLineResult reparsed = ParseCommandLine(again, system);
  if (reparsed.action != result.action) Fail("the options written back parse to another action", again);
  if (!SameOptions(reparsed.options, o)) Fail("the options written back parse to other options", again);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::vector<std::string> arguments = {"monitor"};
  std::string current;
  for (std::size_t i = 0; i < size; ++i) {
    if (data[i] == 0) {
      arguments.push_back(current);
      current.clear();
    } else {
      current += static_cast<char>(data[i]);
    }
  }
  if (!current.empty()) arguments.push_back(current);

  static const CommandLineSystem linuxSystem = LinuxCommandLineSystem("/home/user/work");
  static const CommandLineSystem windowsSystem = WindowsCommandLineSystem();
  Check(arguments, linuxSystem, true);
  Check(arguments, windowsSystem, false);
  return 0;
}
