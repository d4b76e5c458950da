#include "CommandLine.h"

#include "TerminalKeys.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <regex>
#include <iterator>
#include <limits>
#include <utility>

namespace {

constexpr char kProgram[] = "monitor";

struct OptionSpec {
  OptionSpec(std::vector<std::string> names_, std::string valueName_, std::string description_,
             std::string valueWhenLeftOut_ = {})
      : names(std::move(names_)),
        valueName(std::move(valueName_)),
        description(std::move(description_)),
        valueWhenLeftOut(std::move(valueWhenLeftOut_)) {}

  std::vector<std::string> names;  // the one-letter name first, when there is one
  std::string valueName;           // empty for a switch
  std::string description;
  // Not empty: the value may be left out and then is this one; a value is then given only as
  // "--name=value", never as the next argument.
  std::string valueWhenLeftOut;
};

// Every option, in the order the help lists them.
const std::vector<OptionSpec>& Options() {
  static const std::vector<OptionSpec> options = {
      {{"b", "baud"}, "RATE", "Bit rate in bits per second, any positive whole number (default 19200)."},
      {{"d", "databits"}, "BITS", "Data bits: 5, 6, 7 or 8 (default 8)."},
      {{"p", "parity"}, "PARITY", "Parity: none, odd, even, mark or space; or n, o, e, m, s (default none)."},
      {{"s", "stopbits"}, "BITS", "Stop bits: 1, 1.5 (only with 5 data bits) or 2 (not with 5 data bits) "
                                  "(default 1)."},
      {{"f", "flow"}, "FLOW", "Flow control: none, hard (RTS/CTS, also rtscts) or soft (XON/XOFF, also "
                              "xonxoff) (default none)."},
      {{"l", "list"}, "", "List the serial devices present now, without opening any, and exit."},
      {{"r", "reconnect"}, "", "When the device goes away, close it and reopen it as soon as it is back."},
      {{"scrollback"}, "CHARS", "Keep at most CHARS characters in the window, dropping the oldest lines."},
      {{"log"}, "FILE", "Append every line the window shows to FILE."},
      {{"line-errors"}, "", "Say on standard error how many framing, parity, overrun and break errors the "
                            "device has had since it was opened, whenever the counts change (on Windows, "
                            "how many of the port's status queries saw each kind)."},
      {{"input"}, "", "Send typed lines to the device: in a window, from an input line below the memo (Enter "
                      "sends it); without a window, from standard input (a terminal line by line, anything "
                      "else byte for byte as it comes)."},
      {{"eol"}, "END", "What follows each typed line (--input), or what Enter sends (--terminal): lf, cr, crlf, "
                       "lfcr or none (default lfcr: LF, then CR; cr with --terminal)."},
      {{"fit"}, "", "Let the memo fill the window and follow its size."},
      {{"view"}, "VIEW", "How the value line shows the bytes: dec (65.13.10.), hex (41.0D.0A.) or text "
                         "(A\\r\\n: printable ASCII as it is, \\r \\n \\t, \\\\ for a backslash, \\xNN for other "
                         "bytes); or lines: no count lines, the text cut at the device's line ends (LF, CR LF, "
                         "CR), one line each, written as the text view writes it, each timestamp the time "
                         "of its line's first byte; or terminal: a terminal in the window (colours, UTF-8, "
                         "keys to the port) (default dec)."},
      {{"timestamps"}, "delta", "Put the local time of each delivery (HH:MM:SS.mmm) before its count line; "
                                 "--timestamps=delta: the seconds since the delivery before (+0.050; the first "
                                 "shows +0.000).", "time"},
      {{"plot"}, "", "Also open the window Plot: a live plot of the numbers in the lines the device prints "
                     "(values separated by spaces, tabs or commas, each a number or NAME:NUMBER), over the "
                     "sample count, or over the time with --timestamps."},
      {{"dtr"}, "STATE", "DTR while the port opens and after: on or off (default on). off keeps it low from "
                         "the start, so a board that resets on DTR is not reset."},
      {{"rts"}, "STATE", "RTS while the port opens and after: on or off (default on); off cannot be used "
                         "with -f hard, which drives RTS itself."},
      {{"poll"}, "MS", "How often, in ms, the port is asked for received bytes: 5 to 65535 (default 50). "
                       "Lower gives lower latency for more wake-ups."},
      {{"choose"}, "", "Start with the port dialog open over the window, filled in from the command line, "
                       "else from the last port opened from the dialog."},
      {{"t", "terminal"}, "", "Be a serial terminal in this terminal: what the device sends is shown as it "
                              "comes (the terminal renders its colours and UTF-8), and every key goes to the "
                              "device as typed (Enter as CR unless --eol says otherwise). The command key "
                              "(Ctrl-T) and then ? lists the monitor's own commands; Ctrl-T and then q quits."},
      {{"command-key"}, "KEY", "The command key of --terminal: ^A to ^Z (except ^H, ^I, ^J and ^M), ^\\, ^], "
                               "^^ or ^_ (default ^T). Pressed twice it sends itself."},
      {{"xmodem-send"}, "FILE", "Send FILE by XMODEM (CRC or checksum, as the receiver asks; 128-byte blocks) "
                                "and exit: 0 once it arrived, 1 if not. Progress and the result go to "
                                "standard error."},
      {{"xmodem-1k"}, "", "With --xmodem-send: 1024-byte blocks (XMODEM-1K) when the receiver asks for CRC."},
      {{"ymodem-send"}, "FILE", "Send FILE by YMODEM (name, size and time go along), and exit as --xmodem-send "
                                "does; repeat the option to send several files in one batch."},
      {{"xmodem-receive"}, "FILE", "Receive one file by XMODEM into FILE, which must not exist yet (it is written "
                                   "beside it and moved into place when whole; XMODEM keeps the padding of the "
                                   "last block), and exit: 0 once it arrived, 1 if not."},
      {{"ymodem-receive"}, "DIR", "Receive a YMODEM batch into the folder DIR under the names the sender gives "
                                  "(folders stripped; unsafe names refused; a name that exists gets .1, .2, ... "
                                  "added), and exit as --xmodem-receive does."},
      {{"send"}, "TEXT", "Send TEXT once the port is open (escapes: \\r \\n \\t \\\\ \\xNN); may be repeated, and "
                         "mixed with --expect, in the order given."},
      {{"expect"}, "REGEX", "Wait for REGEX (ECMAScript) in the text received since the last match, in turn "
                            "with the other --send and --expect; once the last is done the monitor exits with "
                            "0, when one is not seen in time with 3 (and a line saying which and the last "
                            "text seen), when the port fails with 1."},
      {{"timeout"}, "SECONDS", "How long each --expect waits, in seconds (default 10; fractions such as 0.5 "
                               "are fine)."},
      {{"send-file"}, "FILE", "Send the bytes of FILE as they are once the port is open, with progress on "
                              "standard error, then go on as usual."},
      {{"char-delay"}, "MS", "Wait MS ms (0 to 60000) after each byte of --send-file and of text pasted "
                             "in the terminal view."},
      {{"line-delay"}, "MS", "Wait MS ms (0 to 60000) after each line feed of --send-file and of pasted "
                             "text."},
      {{"h", "help"}, "", "Show this help and exit (-? and /? too)."},
      {{"v", "version"}, "", "Show the version and exit."},
  };
  return options;
}

// The option with the name `name` (one letter or long), or -1.
int OptionIndex(const std::string& name) {
  const std::vector<OptionSpec>& options = Options();
  for (std::size_t i = 0; i < options.size(); ++i)
    for (const std::string& n : options[i].names)
      if (n == name) return static_cast<int>(i);
  return -1;
}

std::string PadRight(std::string text, std::size_t width) {
  if (text.size() < width) text.append(width - text.size(), ' ');
  return text;
}

// `text` broken into lines of at most `width` characters, every line after the first indented by
// `indent` spaces.
std::string Wrap(const std::string& text, std::size_t width, std::size_t indent) {
  std::string out;
  std::size_t column = 0;
  std::size_t pos = 0;
  while (pos < text.size()) {
    if (text[pos] == ' ') {
      ++pos;
      continue;
    }
    const std::size_t end = std::min(text.find(' ', pos), text.size());
    const std::string word = text.substr(pos, end - pos);
    pos = end;
    if (column > 0 && column + 1 + word.size() > width) {
      out += '\n' + std::string(indent, ' ');
      column = 0;
    } else if (column > 0) {
      out += ' ';
      ++column;
    }
    out += word;
    column += word.size();
  }
  return out;
}

std::string HelpText(const CommandLineSystem& system) {
  constexpr std::size_t kNameColumn = 26;
  constexpr std::size_t kTextWidth = 98 - kNameColumn;
  const std::string indent(kNameColumn, ' ');
  std::string text = std::string("Usage: ") + kProgram +
                     " [options] [DEVICE]\n"
                     "Shows every batch of bytes received from a serial device as a count line and a line of\n"
                     "byte values (decimal unless --view says otherwise).\n\n"
                     "Arguments:\n";
  text += PadRight("  DEVICE", kNameColumn);
  for (char c : system.deviceHelp) text += c == '\n' ? "\n" + indent : std::string(1, c);
  text += "\n\nOptions:\n";
  // What the system does not take yet is not offered.
  static const char* const transferOptions[] = {"xmodem-send", "xmodem-1k", "ymodem-send", "xmodem-receive",
                                                "ymodem-receive", "send", "expect", "timeout", "send-file",
                                                "char-delay", "line-delay"};
  for (const OptionSpec& entry : Options()) {
    if (!system.transfers && std::find(std::begin(transferOptions), std::end(transferOptions), entry.names.back()) !=
                                 std::end(transferOptions))
      continue;
    std::string names = entry.names.size() == 2 ? "-" + entry.names[0] + ", --" + entry.names[1]
                                                : "    --" + entry.names[0];
    // A value that may be left out is for the description to tell.
    if (!entry.valueName.empty() && entry.valueWhenLeftOut.empty()) names += " " + entry.valueName;
    // A long name that would reach the description loses as much of its indent as it takes.
    while (names.size() > kNameColumn - 4 && names[0] == ' ') names.erase(0, 1);
    text += "  " + PadRight(names, kNameColumn - 2) + Wrap(entry.description, kTextWidth, kNameColumn) + "\n";
  }
  text += "\nExamples:\n";
  for (const auto& [command, what] : system.examples) {
    const std::string line = std::string(kProgram) + " " + command;
    text += "  " + PadRight(line, std::max<std::size_t>(40, line.size() + 2)) + what + "\n";
  }
  return text;
}

// "-b/--baud" or "--log" for an option's entry.
std::string Label(const OptionSpec& entry) {
  if (entry.names.size() == 2) return "-" + entry.names[0] + "/--" + entry.names[1];
  return "--" + entry.names[0];
}

// "-b/--baud" for messages.
std::string OptionLabel(const char* longName) {
  return Label(Options()[static_cast<std::size_t>(OptionIndex(longName))]);
}

// A whole number given in decimal digits only (no sign, no spaces): its value, or why not.
struct Number {
  enum { Ok, NotANumber, Zero, TooLarge } state = NotANumber;
  std::uint64_t value = 0;
};

Number PositiveNumber(const std::string& text, std::uint64_t max) {
  Number n;
  if (text.empty()) return n;
  for (char c : text)
    if (c < '0' || c > '9') return n;
  // Digit by digit, so that a number of any length is either a value or too large.
  for (char c : text) {
    const auto digit = static_cast<std::uint64_t>(c - '0');
    if (n.value > (max - digit) / 10) {
      n.state = Number::TooLarge;
      return n;
    }
    n.value = n.value * 10 + digit;
  }
  n.state = n.value == 0 ? Number::Zero : Number::Ok;
  return n;
}

std::string Lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// What follows an optional "\\.\" and "COM" (any case) in `name`, or nullopt when it is not so named.
std::optional<std::string> ComNumberPart(const std::string& name) {
  std::string rest = name;
  if (rest.rfind("\\\\.\\", 0) == 0) rest.erase(0, 4);
  if (rest.size() < 3 || Lower(rest.substr(0, 3)) != "com") return std::nullopt;
  return rest.substr(3);
}

// "COM0" or "\\.\COM0" (any case, any number of zeros): not a port name; the numbers start at 1.
bool IsComZero(const std::string& name) {
  const std::optional<std::string> number = ComNumberPart(name);
  return number && !number->empty() && number->find_first_not_of('0') == std::string::npos;
}

CommandLineResult Error(const std::string& line) {
  CommandLineResult result;
  result.action = CommandLineAction::Error;
  result.text = std::string(kProgram) + ": " + line;
  result.exitCode = kCommandLineErrorExit;
  return result;
}

CommandLineResult BadValue(const char* option, const std::string& value, const std::string& accepted) {
  return Error(OptionLabel(option) + ": invalid value \"" + value + "\"; " + accepted);
}

CommandLineResult TooLarge(const char* option, const std::string& value, const std::string& limit) {
  return Error(OptionLabel(option) + ": \"" + value + "\" is too large; " + limit);
}

// The arguments taken apart: options (by the index of their entry) with their values, the rest
// positional. Options may be given as "--name", "--name=value", "--name value", "-x value", "-xvalue",
// "-x=value" and several one-letter switches in one ("-rl"); "--" makes every later argument
// positional, and "-" alone is positional.
struct Scan {
  std::vector<bool> set = std::vector<bool>(Options().size());
  std::vector<std::vector<std::string>> values = std::vector<std::vector<std::string>>(Options().size());
  std::vector<std::pair<int, std::string>> ordered;  // every value, by option, in the order given
  std::vector<std::string> positional;
  std::vector<std::string> unknown;
  std::string error;  // the last error met other than unknown names

  bool Failed() const { return !error.empty() || !unknown.empty(); }
  // In the words of every other refusal: what, then what is wrong with it.
  std::string ErrorText() const {
    if (!error.empty()) return error;
    std::string names;
    for (const std::string& name : unknown) names += (names.empty() ? "" : ", ") + name;
    return names + (unknown.size() == 1 ? ": unknown option" : ": unknown options");
  }

  // `name` without its dashes; `dashes` is how it was given ("--" or "-"), for the refusal.
  int Found(const std::string& name, const char* dashes) {
    const int index = OptionIndex(name);
    if (index < 0)
      unknown.push_back(dashes + name);
    else
      set[static_cast<std::size_t>(index)] = true;
    return index;
  }

  // The value of the option `index`, met in `argument`: after its "=", else the next argument.
  void TakeValue(int index, const std::string& argument, std::size_t& next, const std::vector<std::string>& args) {
    if (index < 0) return;
    const std::size_t before = values[static_cast<std::size_t>(index)].size();
    TakeValueOf(index, argument, next, args);
    if (values[static_cast<std::size_t>(index)].size() > before)
      ordered.emplace_back(index, values[static_cast<std::size_t>(index)].back());
  }
  void TakeValueOf(int index, const std::string& argument, std::size_t& next, const std::vector<std::string>& args) {
    const std::size_t assign = argument.find('=');
    const OptionSpec& option = Options()[static_cast<std::size_t>(index)];
    if (!option.valueWhenLeftOut.empty()) {
      values[static_cast<std::size_t>(index)].push_back(assign != std::string::npos ? argument.substr(assign + 1)
                                                                                    : option.valueWhenLeftOut);
    } else if (!option.valueName.empty()) {
      if (assign != std::string::npos) {
        values[static_cast<std::size_t>(index)].push_back(argument.substr(assign + 1));
      } else if (next < args.size()) {
        values[static_cast<std::size_t>(index)].push_back(args[next++]);
      } else {
        error = Label(option) + ": the value is missing";
      }
    } else if (assign != std::string::npos) {
      error = Label(option) + ": takes no value, but was given \"" + argument.substr(assign + 1) + "\"";
    }
  }
};

Scan ScanArguments(const std::vector<std::string>& args) {
  Scan scan;
  bool onlyPositional = false;
  std::size_t next = 1;  // the program's name is not an argument
  while (next < args.size()) {
    const std::string& argument = args[next++];
    // "-?" and "/?", the help as other programs (and cmd.exe's own commands) take it.
    if (!onlyPositional && (argument == "-?" || argument == "/?")) {
      scan.Found("help", "--");
      continue;
    }
    if (onlyPositional || argument.size() < 2 || argument[0] != '-') {
      scan.positional.push_back(argument);
    } else if (argument[1] == '-') {
      if (argument.size() == 2) {
        onlyPositional = true;
        continue;
      }
      const std::string name = argument.substr(2, argument.find('=') - 2);
      const int index = scan.Found(name, "--");
      scan.TakeValue(index, argument, next, args);
    } else {
      // One-letter options, as many as the argument holds; one that takes a value takes the rest.
      std::string name;
      int index = -1;
      bool valueFound = false;
      for (std::size_t pos = 1; pos < argument.size(); ++pos) {
        name = argument.substr(pos, 1);
        index = scan.Found(name, "-");
        if (index < 0) continue;
        if (!Options()[static_cast<std::size_t>(index)].valueName.empty()) {
          if (pos + 1 < argument.size()) {
            if (argument[pos + 1] == '=') ++pos;
            scan.values[static_cast<std::size_t>(index)].push_back(argument.substr(pos + 1));
            valueFound = true;
          }
          break;
        }
        if (pos + 1 < argument.size() && argument[pos + 1] == '=') break;
      }
      if (!valueFound) scan.TakeValue(index, argument, next, args);
    }
  }
  return scan;
}

// A relative path joined to `base` and made plain: no ".", "..", empty parts or trailing "/".
std::string AbsoluteCleanPath(const std::string& base, const std::string& path) {
  const std::string whole = !path.empty() && path[0] == '/' ? path : base + "/" + path;
  std::vector<std::string> parts;
  std::size_t pos = 0;
  while (pos <= whole.size()) {
    const std::size_t end = std::min(whole.find('/', pos), whole.size());
    const std::string part = whole.substr(pos, end - pos);
    if (part == "..") {
      if (!parts.empty()) parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.push_back(part);
    }
    pos = end + 1;
  }
  std::string out;
  for (const std::string& part : parts) out += "/" + part;
  return out.empty() ? "/" : out;
}

}  // namespace

CommandLineSystem LinuxCommandLineSystem(const std::string& workingDirectory) {
  CommandLineSystem system;
  system.deviceHelp =
      "The serial device: a path such as /dev/ttyUSB0, or COMn, which names\n"
      "$SERIAL_COMn, else /dev/ttyS<n-1> (default COM3); or a port server's\n"
      "line: rfc2217://HOST:PORT (RFC 2217) or tcp://HOST:PORT (raw TCP).";
  system.comOneMeans = "COM1 is $SERIAL_COM1, else /dev/ttyS0";
  system.examples = {
      {"/dev/ttyUSB0 -b 115200", "115200 bit/s, 8N1"},
      {"/dev/ttyACM0 -b 9600 -d 7 -p e", "9600 bit/s, 7E1"},
      {"-t /dev/ttyUSB0 -b 115200", "a serial terminal on it (Ctrl-T q quits)"},
      {"--list", "which serial devices there are, and who holds them"},
  };
  system.path = [workingDirectory](const std::string& name) { return AbsoluteCleanPath(workingDirectory, name); };
  system.countsLineErrors = true;
  system.typesAndFits = true;
  system.plots = true;
  system.portDialog = true;
  system.terminal = true;
  system.transfers = true;
  return system;
}

CommandLineSystem WindowsCommandLineSystem() {
  CommandLineSystem system;
  system.deviceHelp =
      "The serial port: COMn or \\\\.\\COMn (default COM3); or a port\n"
      "server's line: rfc2217://HOST:PORT (RFC 2217) or tcp://HOST:PORT (raw).";
  system.examples = {
      {"COM4 -b 115200", "115200 bit/s, 8N1"},
      {"\\\\.\\COM12 -b 9600 -d 7 -p e", "9600 bit/s, 7E1"},
      {"--list", "which serial ports there are"},
  };
  system.plots = true;
  system.countsLineErrors = true;  // as the queries that saw each kind (ClearCommError keeps no totals)
  system.typesAndFits = true;
  system.portDialog = true;
  system.transfers = true;
  // monitor.com, the console program, sets `terminal`; monitor.exe has no console to be one in.
  system.terminalElsewhere = "monitor.exe has no console of its own; monitor.com takes it (\"monitor -t\" in "
                             "cmd.exe or PowerShell runs monitor.com)";
  return system;
}

bool IsNetworkName(const std::string& name) {
  const auto startsWith = [&name](const std::string& scheme) {
    if (name.size() < scheme.size()) return false;
    for (std::size_t i = 0; i < scheme.size(); ++i)
      if (std::tolower(static_cast<unsigned char>(name[i])) != scheme[i]) return false;
    return true;
  };
  return startsWith("rfc2217://") || startsWith("tcp://");
}

bool IsRawTcpName(const std::string& name) { return IsNetworkName(name) && Lower(name.substr(0, 6)) == "tcp://"; }

bool IsComName(const std::string& name) {
  const std::optional<std::string> number = ComNumberPart(name);
  if (!number || number->empty() || number->size() > 3 || (*number)[0] == '0') return false;
  if (number->find_first_not_of("0123456789") != std::string::npos) return false;
  return std::stoi(*number) <= 256;
}

bool MonitorOptions::Given(const char* name) const {
  return std::find(given.begin(), given.end(), name) != given.end();
}

// The project's version (CMake's PROJECT_VERSION), which the Windows program's version information
// carries too.
const char* MonitorVersion() { return "monitor " SERIAL_MONITOR_VERSION; }

CommandLineResult ParseCommandLine(const std::vector<std::string>& arguments, const std::string& workingDirectory) {
  return ParseCommandLine(arguments, LinuxCommandLineSystem(workingDirectory));
}

CommandLineResult ParseCommandLine(const std::vector<std::string>& arguments, const CommandLineSystem& system) {
  const Scan scan = ScanArguments(arguments);
  if (scan.Failed()) return Error(scan.ErrorText() + "; see --help");

  auto isSet = [&scan](const char* name) { return scan.set[static_cast<std::size_t>(OptionIndex(name))]; };
  // A repeated option: the last one counts, as in most command-line programs.
  auto last = [&scan](const char* name) { return scan.values[static_cast<std::size_t>(OptionIndex(name))].back(); };
  auto path = [&system](const std::string& name) { return system.path ? system.path(name) : name; };

  CommandLineResult result;
  if (isSet("help")) {
    result.action = CommandLineAction::Help;
    result.text = HelpText(system);
    return result;
  }
  if (isSet("version")) {
    result.action = CommandLineAction::Version;
    result.text = std::string(MonitorVersion()) + "\n";
    return result;
  }

  MonitorOptions& o = result.options;
  const std::vector<std::string>& positional = scan.positional;
  if (positional.size() > 1) {
    std::string all;
    for (const std::string& p : positional) all += (all.empty() ? "" : " ") + p;
    return Error("one device at most, but " + std::to_string(positional.size()) + " were given: " + all +
                 " (see --help)");
  }
  if (positional.size() == 1) {
    const std::string& device = positional.front();
    if (device.empty()) return Error("the device name is empty");
    if (IsComZero(device))
      return Error(device + ": COM names start at COM1" +
                   (system.comOneMeans.empty() ? "" : " (" + system.comOneMeans + ")") +
                   "; --list shows the serial devices present");
    o.device = IsComName(device) || IsNetworkName(device) ? device : path(device);
  }

  if (isSet("baud")) {
    const std::string value = last("baud");
    const Number rate = PositiveNumber(value, std::numeric_limits<std::uint32_t>::max());
    if (rate.state == Number::TooLarge)
      return TooLarge("baud", value, "the highest bit rate is " +
                                         std::to_string(std::numeric_limits<std::uint32_t>::max()) + " bit/s");
    if (rate.state != Number::Ok)
      return BadValue("baud", value, "give the bit rate as a positive whole number, e.g. 9600, 115200 or 250000");
    o.baudRate = static_cast<std::uint32_t>(rate.value);
  }
  if (isSet("databits")) {
    const std::string value = last("databits");
    if (value.size() != 1 || value[0] < '5' || value[0] > '8')
      return BadValue("databits", value, "accepted: 5, 6, 7 or 8");
    o.dataBits = static_cast<TDataBits>(db5BITS + (value[0] - '5'));
  }
  if (isSet("parity")) {
    const std::string value = last("parity");
    static const char* const names[] = {"none", "odd", "even", "mark", "space"};
    const std::string word = Lower(value);
    int index = -1;
    for (int i = 0; i < 5; ++i)
      if (word == names[i] || (word.size() == 1 && word[0] == names[i][0])) index = i;
    if (index < 0) return BadValue("parity", value, "accepted: none, odd, even, mark, space (or n, o, e, m, s)");
    o.parity = static_cast<TParity>(ptNONE + index);
  }
  if (isSet("stopbits")) {
    const std::string value = last("stopbits");
    if (value == "1")
      o.stopBits = sb1BITS;
    else if (value == "1.5")
      o.stopBits = sb1HALFBITS;
    else if (value == "2")
      o.stopBits = sb2BITS;
    else
      return BadValue("stopbits", value, "accepted: 1, 1.5 or 2");
  }
  if (isSet("flow")) {
    const std::string value = last("flow");
    const std::string word = Lower(value);
    if (word == "none" || word == "n") {
      o.hwFlow = hfNONERTSON;
      o.swFlow = sfNONE;
    } else if (word == "hard" || word == "rtscts" || word == "h") {
      o.hwFlow = hfRTSCTS;
      o.swFlow = sfNONE;
    } else if (word == "soft" || word == "xonxoff" || word == "x" || word == "s") {
      o.hwFlow = hfNONERTSON;
      o.swFlow = sfXONXOFF;
    } else {
      return BadValue("flow", value, "accepted: none, hard (RTS/CTS, also rtscts) or soft (XON/XOFF, also xonxoff)");
    }
  }
  // Combinations a UART cannot frame: the device would refuse them when the port opens.
  if (o.stopBits == sb1HALFBITS && o.dataBits != db5BITS)
    return Error(OptionLabel("stopbits") + " 1.5 needs 5 data bits (" + OptionLabel("databits") + " 5); with " +
                 std::to_string(o.dataBits + 5) + " data bits use 1 or 2 stop bits");
  if (o.stopBits == sb2BITS && o.dataBits == db5BITS)
    return Error(OptionLabel("stopbits") +
                 " 2 cannot be used with 5 data bits; with 5 data bits use 1 or 1.5 stop bits");

  o.reconnect = isSet("reconnect");
  o.lineErrors = isSet("line-errors");
  if (o.lineErrors && !system.countsLineErrors)
    return Error(OptionLabel("line-errors") + ": this system's serial ports do not count line errors");
  if (isSet("scrollback")) {
    const std::string value = last("scrollback");
    constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    const Number chars = PositiveNumber(value, kMax);
    if (chars.state == Number::TooLarge)
      return TooLarge("scrollback", value, "at most " + std::to_string(kMax) + " characters");
    if (chars.state != Number::Ok)
      return BadValue("scrollback", value, "give the number of characters as a positive whole number");
    o.scrollback = chars.value;
  }
  if (isSet("log")) {
    const std::string value = last("log");
    if (value.empty()) return BadValue("log", value, "give the path of a file");
    o.logFile = path(value);
  }
  if (isSet("view")) {
    const std::string value = last("view");
    const std::string word = Lower(value);
    if (word == "dec")
      o.view = TDisplayView::Dec;
    else if (word == "hex")
      o.view = TDisplayView::Hex;
    else if (word == "text")
      o.view = TDisplayView::Text;
    else if (word == "lines")
      o.view = TDisplayView::Lines;
    else if (word != "terminal")
      return BadValue("view", value, "accepted: dec, hex, text, lines or terminal");
    o.terminalView = word == "terminal";
  }
  if (isSet("timestamps")) {
    // "--timestamps" alone is the time of day; "--timestamps=time" says the same.
    const std::string value = last("timestamps");
    const std::string word = Lower(value);
    if (word == "time")
      o.timestamps = TTimestamps::Time;
    else if (word == "delta")
      o.timestamps = TTimestamps::Delta;
    else
      return BadValue("timestamps", value, "accepted: --timestamps (the time of day) or --timestamps=delta");
  }

  for (const char* line : {"dtr", "rts"}) {
    if (!isSet(line)) continue;
    const std::string value = last(line);
    const std::string word = Lower(value);
    bool on = true;
    if (word == "on" || word == "1" || word == "high")
      on = true;
    else if (word == "off" || word == "0" || word == "low")
      on = false;
    else
      return BadValue(line, value, "accepted: on or off");
    (line[0] == 'd' ? o.dtr : o.rts) = on;
  }
  if (!o.rts) {
    if (o.hwFlow == hfRTSCTS)
      return Error(OptionLabel("rts") + " off cannot be used with RTS/CTS flow control (" + OptionLabel("flow") +
                   " hard), which raises and drops RTS itself");
    o.hwFlow = hfNONE;
  }
  if (isSet("poll")) {
    const std::string value = last("poll");
    const Number ms = PositiveNumber(value, std::numeric_limits<std::uint64_t>::max());
    if (ms.state == Number::TooLarge || (ms.state == Number::Ok && ms.value > 65535))
      return TooLarge("poll", value, "at most 65535 ms");
    if (ms.state != Number::Ok || ms.value < 5)
      return BadValue("poll", value, "give the time in ms as a whole number from 5 to 65535");
    o.pollingDelay = static_cast<std::uint16_t>(ms.value);
  }
  o.choose = isSet("choose");
  if (o.choose && !system.portDialog)
    return Error(OptionLabel("choose") + ": this program does not take it on this system yet");
  for (std::size_t i = 0; i < Options().size(); ++i)
    if (scan.set[i]) o.given.push_back(Options()[i].names.back());
  if (!positional.empty()) o.given.emplace_back("device");

  o.input = isSet("input");
  if (isSet("eol")) {
    const std::string value = last("eol");
    static const std::pair<const char*, const char*> ends[] = {
        {"lf", "\n"}, {"cr", "\r"}, {"crlf", "\r\n"}, {"lfcr", "\n\r"}, {"none", ""}};
    const auto end = std::find_if(std::begin(ends), std::end(ends),
                                  [word = Lower(value)](const auto& e) { return word == e.first; });
    if (end == std::end(ends)) return BadValue("eol", value, "accepted: lf, cr, crlf, lfcr or none");
    if (!o.input && !isSet("terminal"))
      return Error(OptionLabel("eol") + " says how typed lines end: it needs " + OptionLabel("input") + " or " +
                   OptionLabel("terminal"));
    o.lineEnd = end->second;
  }
  o.fit = isSet("fit");
  for (const char* option : {"input", "eol", "fit"})
    if (isSet(option) && !system.typesAndFits)
      return Error(OptionLabel(option) + ": this program does not take it on this system yet");

  o.plot = isSet("plot");
  if (o.plot && !system.plots) return Error(OptionLabel("plot") + ": this program does not take it on this system yet");

  // A raw TCP port is a byte stream: the port server alone sets its line. The settings are taken
  // (a command line may be shared with serial ports), and the user is told they do nothing here.
  if (IsRawTcpName(o.device)) {
    std::string ignored;
    int count = 0;
    for (const char* option : {"baud", "databits", "parity", "stopbits", "flow", "dtr", "rts"})
      if (isSet(option)) ignored += (count++ == 0 ? "" : ", ") + OptionLabel(option);
    if (count > 0)
      result.warnings.push_back(std::string(kProgram) + ": " + o.device +
                                ": raw TCP carries no line settings or control lines, so " + ignored +
                                (count == 1 ? " changes" : " change") +
                                " nothing; the port server sets its line (rfc2217:// passes them on)");
  }
  o.terminal = isSet("terminal");
  if (o.terminal || isSet("command-key")) {
    if (!system.terminal)
      return Error(OptionLabel(o.terminal ? "terminal" : "command-key") + ": " +
                   (system.terminalElsewhere.empty() ? "this program does not take it on this system yet"
                                                     : system.terminalElsewhere));
    if (!o.terminal) return Error(OptionLabel("command-key") + " is the command key of " + OptionLabel("terminal") +
                                  ": it needs " + OptionLabel("terminal"));
    // The terminal's keys go to the device: it has no input line, no window and no plot to show.
    for (const char* other : {"input", "fit", "plot", "choose"})
      if (isSet(other))
        return Error(OptionLabel(other) + " cannot be used with " + OptionLabel("terminal") +
                     ", which shows no window and sends every key as it is typed");
    if (!isSet("eol")) o.lineEnd = "\r";
  }
  if (isSet("command-key")) {
    const std::string value = last("command-key");
    std::string why;
    const std::optional<std::uint8_t> key = ParseCommandKey(value, why);
    if (!key) return BadValue("command-key", value, why);
    o.commandKey = *key;
  }
  const std::pair<const char*, MonitorOptions::TTransfer> transfers[] = {
      {"xmodem-send", MonitorOptions::TTransfer::XModemSend},
      {"ymodem-send", MonitorOptions::TTransfer::YModemSend},
      {"xmodem-receive", MonitorOptions::TTransfer::XModemReceive},
      {"ymodem-receive", MonitorOptions::TTransfer::YModemReceive}};
  const char* transferOption = nullptr;
  for (const auto& [option, kind] : transfers) {
    if (!isSet(option)) continue;
    if (!system.transfers) return Error(OptionLabel(option) + ": this program does not take it on this system yet");
    if (transferOption != nullptr)
      return Error(OptionLabel(transferOption) + " and " + OptionLabel(option) + ": one file transfer a run");
    transferOption = option;
    o.transfer = kind;
    const std::vector<std::string>& values = scan.values[static_cast<std::size_t>(OptionIndex(option))];
    if (values.size() > 1 && kind != MonitorOptions::TTransfer::YModemSend)
      return Error(OptionLabel(option) + " was given " + std::to_string(values.size()) +
                   " times: it takes one " + (kind == MonitorOptions::TTransfer::YModemReceive ? "folder" : "file"));
    for (const std::string& value : values) {
      if (value.empty()) return BadValue(option, value, "give the path of a file");
      o.transferPaths.push_back(path(value));
    }
  }
  o.xmodem1k = isSet("xmodem-1k");
  if (o.xmodem1k && o.transfer != MonitorOptions::TTransfer::XModemSend)
    return Error(OptionLabel("xmodem-1k") + " says how XMODEM sends: it needs " + OptionLabel("xmodem-send"));
  for (const auto& [index, value] : scan.ordered) {
    const std::string& name = Options()[static_cast<std::size_t>(index)].names.back();
    if (name == "send") {
      TScriptStep step{TScriptStep::Kind::Send, {}};
      std::string why;
      if (!ParseEscapes(value, step.text, why)) return BadValue("send", value, why);
      o.script.push_back(std::move(step));
    } else if (name == "expect") {
      if (value.size() > TSendExpect::kLongestExpression)
        return Error(OptionLabel("expect") + ": the expression is " + std::to_string(value.size()) +
                     " characters long; at most " + std::to_string(TSendExpect::kLongestExpression));
      try {
        const std::regex check(value, std::regex::ECMAScript);
      } catch (const std::regex_error& e) {
        return BadValue("expect", value, std::string("not a regular expression: ") + e.what());
      }
      if (value.empty()) return BadValue("expect", value, "give a regular expression");
      o.script.push_back({TScriptStep::Kind::Expect, value});
    }
  }
  if (isSet("timeout")) {
    const std::string value = last("timeout");
    char* end = nullptr;
    const double seconds = value.empty() || value[0] == '-' || value[0] == '+' ? 0 : std::strtod(value.c_str(), &end);
    if (end == nullptr || *end != '\0' || !(seconds >= 0.001) || seconds > 86400 || value.find_first_of("xXeEnN") != std::string::npos)
      return BadValue("timeout", value, "give the seconds as a number from 0.001 to 86400, e.g. 2 or 0.5");
    o.expectTimeoutMs = static_cast<std::uint32_t>(seconds * 1000 + 0.5);
    if (!isSet("expect")) return Error(OptionLabel("timeout") + " says how long --expect waits: it needs --expect");
  }
  if (isSet("send-file")) {
    const std::string value = last("send-file");
    if (value.empty()) return BadValue("send-file", value, "give the path of a file");
    o.sendFile = path(value);
    if (!system.transfers) return Error(OptionLabel("send-file") + ": this program does not take it on this system yet");
    for (const char* other : {"send", "expect"})
      if (isSet(other)) return Error(OptionLabel("send-file") + " cannot be used with " + OptionLabel(other) + " yet");
    if (transferOption != nullptr)
      return Error(OptionLabel(transferOption) + " cannot be used with " + OptionLabel("send-file") +
                   ": the transfer owns the line");
  }
  for (const char* delay : {"char-delay", "line-delay"}) {
    if (!isSet(delay)) continue;
    const std::string value = last(delay);
    const Number ms = PositiveNumber(value, std::numeric_limits<std::uint64_t>::max());
    if (ms.state == Number::TooLarge || (ms.state == Number::Ok && ms.value > 60000))
      return TooLarge(delay, value, "at most 60000 ms");
    if (ms.state != Number::Ok && ms.state != Number::Zero)
      return BadValue(delay, value, "give the time in ms as a whole number from 0 to 60000");
    (delay[0] == 'c' ? o.charDelayMs : o.lineDelayMs) = static_cast<std::uint32_t>(ms.value);
  }
  if (!o.script.empty() && !system.transfers)
    return Error(OptionLabel(isSet("send") ? "send" : "expect") + ": this program does not take it on this system yet");
  if (transferOption != nullptr && !o.script.empty())
    return Error(OptionLabel(transferOption) + " cannot be used with " + OptionLabel(isSet("send") ? "send" : "expect") +
                 ": the transfer owns the line");
  if (transferOption != nullptr)
    for (const char* other : {"choose", "reconnect", "input"})
      if (isSet(other))
        return Error(OptionLabel(transferOption) + " cannot be used with " + OptionLabel(other) +
                     (other[0] == 'i' ? ": typed bytes would break into the transfer"
                                      : ": the transfer runs on the port the command line names, opened once"));
  if (o.terminal)
    for (const char* other : {"xmodem-send", "ymodem-send", "xmodem-receive", "ymodem-receive", "send-file", "send",
                              "expect"})
      if (isSet(other))
        return Error(OptionLabel(other) + " cannot be used with " + OptionLabel("terminal") + " yet");

  if (isSet("list")) result.action = CommandLineAction::List;
  return result;
}

void ApplyDriverSettings(TCommPortDriver& driver, const MonitorOptions& o, const std::string& portName) {
  driver.SetPortName(portName);
  driver.SetBaudRateValue(o.baudRate);
  driver.SetDataBits(o.dataBits);
  driver.SetParity(o.parity);
  driver.SetStopBits(o.stopBits);
  driver.SetHwFlow(o.hwFlow);
  driver.SetSwFlow(o.swFlow);
  driver.SetEnableDTROnOpen(o.dtr);
  driver.SetPollingDelay(o.pollingDelay);
}

std::string DescribeLineSettings(const MonitorOptions& o) {
  static const char* const parity[] = {"no parity", "odd parity", "even parity", "mark parity", "space parity"};
  static const char* const stop[] = {"1 stop bit", "1.5 stop bits", "2 stop bits"};
  std::string flow = "no flow control";
  if (o.hwFlow == hfRTSCTS && o.swFlow == sfXONXOFF)
    flow = "RTS/CTS and XON/XOFF flow control";
  else if (o.hwFlow == hfRTSCTS)
    flow = "RTS/CTS flow control";
  else if (o.swFlow == sfXONXOFF)
    flow = "XON/XOFF flow control";
  return std::to_string(o.baudRate) + " bit/s, " + std::to_string(o.dataBits + 5) + " data bits, " +
         parity[o.parity % 5] + ", " + stop[o.stopBits % 3] + ", " + flow;
}
