#include "CommandLine.h"

#include "NetworkFailure.h"
#include "TerminalKeys.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <regex>
#include <limits>
#include <utility>

namespace {

constexpr char kProgram[] = "monitor";

// What a system may lack. An option that needs it is refused there, and may be left out of the help.
enum class TFeature { Always, LineErrorCounts, InputAndFit, Plot, PortDialog, Terminal, Transfers };

bool Has(const CommandLineSystem& system, TFeature feature) {
  switch (feature) {
    case TFeature::Always: return true;
    case TFeature::LineErrorCounts: return system.countsLineErrors;
    case TFeature::InputAndFit: return system.typesAndFits;
    case TFeature::Plot: return system.plots;
    case TFeature::PortDialog: return system.portDialog;
    case TFeature::Terminal: return system.terminal;
    case TFeature::Transfers: return system.transfers;
  }
  return false;
}

// Why an option that needs `feature` is refused on `system`.
std::string Lacking(const CommandLineSystem& system, TFeature feature) {
  if (feature == TFeature::LineErrorCounts) return "this system's serial ports do not count line errors";
  if (feature == TFeature::Terminal && !system.terminalElsewhere.empty()) return system.terminalElsewhere;
  return "this program does not take it on this system yet";
}

// How often an option may be given.
enum class TRepeat {
  LastCounts,  // as often as the user likes; the last value counts, as in most command-line programs
  Each,        // every value counts, in the order given (with the other options that repeat)
  Once,        // once only
};

struct TValueContext {
  MonitorOptions& options;
  // A name as the system is to use it (a path made absolute on Linux).
  std::function<std::string(const std::string&)> path;
};

// Checks one value of an option and sets what it says in the options. Returns what is wrong with
// it, to follow the option's name in the refusal (": invalid value ..."), or nothing.
using TTakeValue = std::function<std::string(const std::string& value, TValueContext& context)>;
// A check of an option's value together with those of the options above it in the table, once
// its value is taken: what follows the option's name in the refusal, or nothing.
using TCheck = std::function<std::string(const MonitorOptions& options)>;

// An option that cannot be used with another: the first of `with` that was given is named.
struct TConflict {
  std::vector<std::string> with;
  std::string why;  // follows "A cannot be used with B"
};

// One option of the command line: its names and help, what it takes and sets, and its rules with
// the others. The help lists the options in the order of the table, and when a command line has
// several faults, the refusal names the first met in its order.
struct TOption {
  TOption(char shortName_, std::string longName_, std::string valueName_, std::string help_)
      : shortName(shortName_),
        longName(std::move(longName_)),
        valueName(std::move(valueName_)),
        help(std::move(help_)) {}

  char shortName;         // '\0' when there is none
  std::string longName;   // the name `given` records
  std::string valueName;  // empty for a switch
  std::string help;
  // Not empty: the value may be left out and then is this one; a value is then given only as
  // "--name=value", never as the next argument.
  std::string valueWhenLeftOut;
  bool MonitorOptions::*flag = nullptr;  // what a switch sets
  TTakeValue take;                       // what a value sets
  TRepeat repeat = TRepeat::LastCounts;
  std::string onceNoun;  // for TRepeat::Once: what the one value is ("file")
  TFeature takenWith = TFeature::Always;
  TFeature listedWith = TFeature::Always;
  // A line setting or control line, which a raw TCP port has none of.
  bool lineSetting = false;
  TCheck check;
  // Options of which one must be given too, and what this one does for them.
  std::vector<std::string> needs;
  std::string doesForThem;
  // Options in the same group cannot be given together: "one <group> a run".
  std::string oneOf;
  std::vector<TConflict> conflicts;

  TOption&& Sets(bool MonitorOptions::*field) && {
    flag = field;
    return std::move(*this);
  }
  TOption&& Takes(TTakeValue value) && {
    take = std::move(value);
    return std::move(*this);
  }
  TOption&& MayLeaveOut(std::string value) && {
    valueWhenLeftOut = std::move(value);
    return std::move(*this);
  }
  TOption&& Repeats() && {
    repeat = TRepeat::Each;
    return std::move(*this);
  }
  TOption&& OnlyOnce(std::string noun) && {
    repeat = TRepeat::Once;
    onceNoun = std::move(noun);
    return std::move(*this);
  }
  // Refused where the system lacks `feature`.
  TOption&& TakenWith(TFeature feature) && {
    takenWith = feature;
    return std::move(*this);
  }
  // Left out of the help where the system lacks `feature`.
  TOption&& ListedWith(TFeature feature) && {
    listedWith = feature;
    return std::move(*this);
  }
  TOption&& LineSetting() && {
    lineSetting = true;
    return std::move(*this);
  }
  TOption&& Checks(TCheck rule) && {
    check = std::move(rule);
    return std::move(*this);
  }
  TOption&& Needs(std::vector<std::string> options, std::string does) && {
    needs = std::move(options);
    doesForThem = std::move(does);
    return std::move(*this);
  }
  TOption&& OneOf(std::string group) && {
    oneOf = std::move(group);
    return std::move(*this);
  }
  TOption&& ConflictsWith(std::vector<TConflict> list) && {
    conflicts.insert(conflicts.end(), list.begin(), list.end());
    return std::move(*this);
  }
};

// "-b/--baud" or "--log" for an option.
std::string Label(const TOption& option) {
  if (option.shortName != '\0') return std::string("-") + option.shortName + "/--" + option.longName;
  return "--" + option.longName;
}

// "-b/--baud" for the option named `longName`.
std::string OptionLabel(const std::string& longName);

// A whole number given in decimal digits only (no sign, no spaces): its value, or why not.
struct Number {
  // NotANumber is the starting state, so PositiveNumber can return early for empty or non-digit
  // text without setting it. `value` is meaningful only with Ok; after TooLarge it holds just the
  // digits read so far.
  enum { Ok, NotANumber, Zero, TooLarge } state = NotANumber;
  std::uint64_t value = 0;
};

// Leading zeros are accepted, so "007" is 7. `max` must be at least 9, or the subtraction of a
// digit below could wrap around.
Number PositiveNumber(const std::string& text, std::uint64_t max) {
  Number n;
  if (text.empty()) return n;
  for (char c : text)
    if (c < '0' || c > '9') return n;
  // Digit by digit, so that a number of any length is either a value or too large.
  for (char c : text) {
    const auto digit = static_cast<std::uint64_t>(c - '0');
    // Tests before multiplying, so the value never overflows. With max 4294967295 and 429496729
    // read so far, a next digit 5 passes because (max - 5) / 10 is 429496729, while 6 gives
    // 429496728 and is too large.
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
  // The cast to unsigned char is needed because tolower is undefined for negative values, which a
  // plain char may hold for bytes above 127.
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// What follows an optional "\\.\" and "COM" (any case) in `name`, or nullopt when it is not so named.
std::optional<std::string> ComNumberPart(const std::string& name) {
  // The rest is not checked for digits: "\\.\COM12" gives "12", "COM" gives an empty string and
  // "common" gives "mon". Callers must test what they get.
  std::string rest = name;
  if (rest.rfind("\\\\.\\", 0) == 0) rest.erase(0, 4);
  if (rest.size() < 3 || Lower(rest.substr(0, 3)) != "com") return std::nullopt;
  return rest.substr(3);
}

// "COM0" or "\\.\COM0" (any case, any number of zeros): not a port name; the numbers start at 1.
bool IsComZero(const std::string& name) {
  // "COM00" counts, while "COM" with nothing after it and "COM01" do not.
  const std::optional<std::string> number = ComNumberPart(name);
  return number && !number->empty() && number->find_first_not_of('0') == std::string::npos;
}

// Every refusal goes through here, so all messages start with the program's name and carry the
// same exit code. The text has no line break at its end, unlike the help and version texts.
CommandLineResult Error(const std::string& line) {
  CommandLineResult result;
  result.action = CommandLineAction::Error;
  result.text = std::string(kProgram) + ": " + line;
  result.exitCode = kCommandLineErrorExit;
  return result;
}

// What follows an option's name when its value is refused.
std::string Invalid(const std::string& value, const std::string& accepted) {
  return ": invalid value \"" + value + "\"; " + accepted;
}

std::string TooLarge(const std::string& value, const std::string& limit) {
  return ": \"" + value + "\" is too large; " + limit;
}

// A whole number from `min` to `max`, set in `field`. Above `max` it is too large, with `limit` for
// the words; anything else is refused with `accepted`.
template <typename Field>
TTakeValue Whole(Field MonitorOptions::*field, std::uint64_t min, std::uint64_t max, std::string limit,
                 std::string accepted) {
  return [field, min, max, limit = std::move(limit), accepted = std::move(accepted)](
             const std::string& value, TValueContext& context) -> std::string {
    const Number n = PositiveNumber(value, max);
    if (n.state == Number::TooLarge) return TooLarge(value, limit);
    if (n.state == Number::NotANumber || n.value < min) return Invalid(value, accepted);
    context.options.*field = static_cast<Field>(n.value);
    return {};
  };
}

// One of a few words (any case), each standing for a value that `set` puts in the options.
template <typename Value>
TTakeValue Choice(std::vector<std::pair<std::string, Value>> words, std::string accepted,
                  std::function<void(MonitorOptions&, const Value&)> set) {
  return [words = std::move(words), accepted = std::move(accepted), set = std::move(set)](
             const std::string& value, TValueContext& context) -> std::string {
    const std::string word = Lower(value);
    const auto found =
        std::find_if(words.begin(), words.end(), [&word](const auto& entry) { return entry.first == word; });
    if (found == words.end()) return Invalid(value, accepted);
    set(context.options, found->second);
    return {};
  };
}

// The same for a choice that sets one field.
template <typename Field>
TTakeValue Choice(Field MonitorOptions::*field, std::vector<std::pair<std::string, Field>> words,
                  std::string accepted) {
  return Choice<Field>(std::move(words), std::move(accepted),
                       [field](MonitorOptions& options, const Field& value) { options.*field = value; });
}

// The path of a file (not empty), as the system names it.
TTakeValue Path(std::string MonitorOptions::*field) {
  return [field](const std::string& value, TValueContext& context) -> std::string {
    if (value.empty()) return Invalid(value, "give the path of a file");
    context.options.*field = context.path(value);
    return {};
  };
}

// A file transfer of the kind `kind`, and one of its paths.
TTakeValue Transfer(MonitorOptions::TTransfer kind) {
  return [kind](const std::string& value, TValueContext& context) -> std::string {
    if (value.empty()) return Invalid(value, "give the path of a file");
    context.options.transfer = kind;
    context.options.transferPaths.push_back(context.path(value));
    return {};
  };
}

std::string TakeCommandKey(const std::string& value, TValueContext& context) {
  std::string why;
  const std::optional<std::uint8_t> key = ParseCommandKey(value, why);
  if (!key) return Invalid(value, why);
  context.options.commandKey = *key;
  return {};
}

std::string TakeShare(const std::string& value, TValueContext& context) {
  TShareAddress address;
  const std::string why = ParseShareAddress(value, address);
  if (!why.empty()) return Invalid(value, why);
  context.options.share = address;
  return {};
}

std::string TakeSend(const std::string& value, TValueContext& context) {
  TScriptStep step{TScriptStep::Kind::Send, {}};
  std::string why;
  if (!ParseEscapes(value, step.text, why)) return Invalid(value, why);
  context.options.script.push_back(std::move(step));
  return {};
}

// True when `expression` has a repetition count ("a{N}", "a{N,M}", outside brackets) of more than
// 9 digits. std::regex reads such a count into a long without a bound, so 19 digits overflow it
// (and a wrapped count compiles); and any count past 9 digits is far more than the 100000 states an
// expression may have.
bool HasOverlongCount(const std::string& expression) {
  bool inBrackets = false;
  for (std::size_t i = 0; i < expression.size(); ++i) {
    const char c = expression[i];
    if (c == '\\') {
      ++i;  // an escaped character is itself
    } else if (inBrackets) {
      inBrackets = c != ']';
    } else if (c == '[') {
      inBrackets = true;
    } else if (c == '{') {
      // The count, and its upper bound after a comma: runs of digits.
      const std::size_t end = std::min(expression.find_first_not_of("0123456789,", i + 1), expression.size());
      std::size_t run = 0;
      for (std::size_t j = i + 1; j < end; ++j) {
        run = expression[j] == ',' ? 0 : run + 1;
        if (run > 9) return true;
      }
    }
  }
  return false;
}

std::string TakeExpect(const std::string& value, TValueContext& context) {
  if (value.size() > TSendExpect::kLongestExpression)
    return ": the expression is " + std::to_string(value.size()) + " characters long; at most " +
           std::to_string(TSendExpect::kLongestExpression);
  if (HasOverlongCount(value)) return Invalid(value, "a repetition count takes at most 9 digits");
  try {
    const std::regex check(value, std::regex::ECMAScript);
  } catch (const std::regex_error& e) {
    return Invalid(value, std::string("not a regular expression: ") + e.what());
  }
  if (value.empty()) return Invalid(value, "give a regular expression");
  context.options.script.push_back({TScriptStep::Kind::Expect, value});
  return {};
}

// Seconds from 0.001 to 86400 in plain decimal (no sign, exponent, hexadecimal or nan).
std::string TakeTimeout(const std::string& value, TValueContext& context) {
  char* end = nullptr;
  const double seconds = value.empty() || value[0] == '-' || value[0] == '+' ? 0 : std::strtod(value.c_str(), &end);
  if (end == nullptr || *end != '\0' || !(seconds >= 0.001) || seconds > 86400 ||
      value.find_first_of("xXeEnN") != std::string::npos)
    return Invalid(value, "give the seconds as a number from 0.001 to 86400, e.g. 2 or 0.5");
  context.options.expectTimeoutMs = static_cast<std::uint32_t>(seconds * 1000 + 0.5);
  return {};
}

// Frames a UART cannot make: the device would refuse them when the port opens.
std::string CheckFrame(const MonitorOptions& o) {
  if (o.stopBits == sb1HALFBITS && o.dataBits != db5BITS)
    return " 1.5 needs 5 data bits (" + OptionLabel("databits") + " 5); with " + std::to_string(o.dataBits + 5) +
           " data bits use 1 or 2 stop bits";
  if (o.stopBits == sb2BITS && o.dataBits == db5BITS)
    return " 2 cannot be used with 5 data bits; with 5 data bits use 1 or 1.5 stop bits";
  return {};
}

std::string CheckRtsAndFlow(const MonitorOptions& o) {
  if (!o.rts && o.hwFlow == hfRTSCTS)
    return " off cannot be used with RTS/CTS flow control (" + OptionLabel("flow") +
           " hard), which raises and drops RTS itself";
  return {};
}

// The options that have the terminal send every key and show no window cannot share the run with.
const TConflict kNotWithTerminal{{"terminal"}, ", which shows no window and sends every key as it is typed"};
// What a file transfer, which owns the line for the run, cannot share the run with.
const std::vector<TConflict> kNotWithTransfer = {
    {{"send-file"}, ": the transfer owns the line"},
    {{"send", "expect"}, ": the transfer owns the line"},
    {{"choose"}, ": the transfer runs on the port the command line names, opened once"},
    {{"reconnect"}, ": the transfer runs on the port the command line names, opened once"},
    {{"input"}, ": typed bytes would break into the transfer"},
    {{"share"}, ": typed bytes would break into the transfer"},
    {{"terminal"}, " yet"},
};

TOption FileTransfer(std::string name, std::string valueName, MonitorOptions::TTransfer kind, std::string help) {
  return TOption('\0', std::move(name), std::move(valueName), std::move(help))
      .Takes(Transfer(kind))
      .TakenWith(TFeature::Transfers)
      .ListedWith(TFeature::Transfers)
      .OneOf("file transfer")
      .ConflictsWith(kNotWithTransfer);
}

// The words of the line ends, as the input line's menu has them ("crlf" for CR LF).
std::vector<std::pair<std::string, std::string>> LineEndWords() {
  std::vector<std::pair<std::string, std::string>> words;
  for (const TLineEndChoice& end : LineEndChoices()) words.emplace_back(end.word, end.bytes);
  return words;
}

// The words of a control line's state.
const std::vector<std::pair<std::string, bool>> kOnOff = {{"on", true},   {"1", true},  {"high", true},
                                                          {"off", false}, {"0", false}, {"low", false}};

// Every option, in the order the help lists them.
const std::vector<TOption>& Options() {
  using T = MonitorOptions::TTransfer;
  using TFlow = std::pair<THwFlowControl, TSwFlowControl>;
  static const std::vector<TOption> options = {
      TOption('b', "baud", "RATE", "Bit rate in bits per second, any positive whole number (default 19200).")
          .Takes(
              Whole(&MonitorOptions::baudRate, 1, std::numeric_limits<std::uint32_t>::max(),
                    "the highest bit rate is " + std::to_string(std::numeric_limits<std::uint32_t>::max()) + " bit/s",
                    "give the bit rate as a positive whole number, e.g. 9600, 115200 or 250000"))
          .LineSetting(),
      TOption('d', "databits", "BITS", "Data bits: 5, 6, 7 or 8 (default 8).")
          .Takes(Choice(&MonitorOptions::dataBits, {{"5", db5BITS}, {"6", db6BITS}, {"7", db7BITS}, {"8", db8BITS}},
                        "accepted: 5, 6, 7 or 8"))
          .LineSetting(),
      TOption('p', "parity", "PARITY", "Parity: none, odd, even, mark or space; or n, o, e, m, s (default none).")
          .Takes(Choice(&MonitorOptions::parity,
                        {{"none", ptNONE},
                         {"n", ptNONE},
                         {"odd", ptODD},
                         {"o", ptODD},
                         {"even", ptEVEN},
                         {"e", ptEVEN},
                         {"mark", ptMARK},
                         {"m", ptMARK},
                         {"space", ptSPACE},
                         {"s", ptSPACE}},
                        "accepted: none, odd, even, mark, space (or n, o, e, m, s)"))
          .LineSetting(),
      TOption('s', "stopbits", "BITS",
              "Stop bits: 1, 1.5 (only with 5 data bits) or 2 (not with 5 data bits) (default 1).")
          .Takes(Choice(&MonitorOptions::stopBits, {{"1", sb1BITS}, {"1.5", sb1HALFBITS}, {"2", sb2BITS}},
                        "accepted: 1, 1.5 or 2"))
          .Checks(CheckFrame)
          .LineSetting(),
      TOption('f', "flow", "FLOW",
              "Flow control: none, hard (RTS/CTS, also rtscts) or soft (XON/XOFF, also xonxoff) (default none).")
          .Takes(Choice<TFlow>({{"none", {hfNONERTSON, sfNONE}},
                                {"n", {hfNONERTSON, sfNONE}},
                                {"hard", {hfRTSCTS, sfNONE}},
                                {"rtscts", {hfRTSCTS, sfNONE}},
                                {"h", {hfRTSCTS, sfNONE}},
                                {"soft", {hfNONERTSON, sfXONXOFF}},
                                {"xonxoff", {hfNONERTSON, sfXONXOFF}},
                                {"x", {hfNONERTSON, sfXONXOFF}},
                                {"s", {hfNONERTSON, sfXONXOFF}}},
                               "accepted: none, hard (RTS/CTS, also rtscts) or soft (XON/XOFF, also xonxoff)",
                               [](MonitorOptions& o, const TFlow& flow) {
                                 o.hwFlow = flow.first;
                                 o.swFlow = flow.second;
                               }))
          .LineSetting(),
      TOption('l', "list", "", "List the serial devices present now, without opening any, and exit."),
      TOption('r', "reconnect", "", "When the device goes away, close it and reopen it as soon as it is back.")
          .Sets(&MonitorOptions::reconnect),
      TOption('\0', "scrollback", "CHARS", "Keep at most CHARS characters in the window, dropping the oldest lines.")
          .Takes(Whole(&MonitorOptions::scrollback, 1, std::numeric_limits<std::int64_t>::max(),
                       "at most " + std::to_string(std::numeric_limits<std::int64_t>::max()) + " characters",
                       "give the number of characters as a positive whole number")),
      TOption('\0', "log", "FILE", "Append every line the window shows to FILE.").Takes(Path(&MonitorOptions::logFile)),
      TOption('\0', "line-errors", "",
              "Say on standard error how many framing, parity, overrun and break errors the device has had since it "
              "was opened, whenever the counts change (on Windows, how many of the port's status queries saw each "
              "kind).")
          .Sets(&MonitorOptions::lineErrors)
          .TakenWith(TFeature::LineErrorCounts),
      TOption('\0', "input", "",
              "Send typed lines to the device: in a window, from an input line below the memo (Enter sends it); "
              "without a window, from standard input (a terminal line by line, anything else byte for byte as it "
              "comes).")
          .Sets(&MonitorOptions::input)
          .TakenWith(TFeature::InputAndFit)
          .ConflictsWith({kNotWithTerminal}),
      TOption('\0', "eol", "END",
              "What follows each typed line (--input), or what Enter sends (--terminal): lf, cr, crlf, lfcr or none "
              "(default lfcr: LF, then CR; cr with --terminal).")
          .Takes(Choice(&MonitorOptions::lineEnd, LineEndWords(), "accepted: lf, cr, crlf, lfcr or none"))
          .TakenWith(TFeature::InputAndFit)
          .Needs({"input", "terminal"}, "says how typed lines end"),
      TOption('\0', "encoding", "NAME",
              "What the characters typed in the input line become: windows-1252 (a character it lacks as ?) or "
              "utf-8 (default: utf-8 while the window shows its terminal view, windows-1252 in the other views).")
          .Takes(Choice(&MonitorOptions::encoding,
                        {{"windows-1252", TTextEncoding::Windows1252},
                         {"cp1252", TTextEncoding::Windows1252},
                         {"1252", TTextEncoding::Windows1252},
                         {"utf-8", TTextEncoding::Utf8},
                         {"utf8", TTextEncoding::Utf8}},
                        "accepted: windows-1252 or utf-8"))
          .TakenWith(TFeature::InputAndFit)
          .ConflictsWith({kNotWithTerminal}),
      TOption('\0', "fit", "", "Let the memo fill the window and follow its size.")
          .Sets(&MonitorOptions::fit)
          .TakenWith(TFeature::InputAndFit)
          .ConflictsWith({kNotWithTerminal}),
      TOption('\0', "view", "VIEW",
              "How the value line shows the bytes: dec (65.13.10.), hex (41.0D.0A.) or text (A\\r\\n: printable "
              "ASCII as it is, \\r \\n \\t, \\\\ for a backslash, \\xNN for other bytes); or lines: no count lines, "
              "the text cut at the device's line ends (LF, CR LF, CR), one line each, written as the text view "
              "writes it, each timestamp the time of its line's first byte; or terminal: a terminal in the window "
              "(colours, UTF-8, keys to the port) (default dec).")
          .Takes(Choice<std::optional<TDisplayView>>({{"dec", TDisplayView::Dec},
                                                      {"hex", TDisplayView::Hex},
                                                      {"text", TDisplayView::Text},
                                                      {"lines", TDisplayView::Lines},
                                                      {"terminal", std::nullopt}},
                                                     "accepted: dec, hex, text, lines or terminal",
                                                     // A terminal in place of the memo keeps the value line's view.
                                                     [](MonitorOptions& o, const std::optional<TDisplayView>& view) {
                                                       o.terminalView = !view;
                                                       if (view) o.view = *view;
                                                     })),
      TOption('\0', "timestamps", "delta",
              "Put the local time of each delivery (HH:MM:SS.mmm) before its count line; --timestamps=delta: the "
              "seconds since the delivery before (+0.050; the first shows +0.000).")
          // "--timestamps" alone is the time of day; "--timestamps=time" says the same.
          .MayLeaveOut("time")
          .Takes(Choice(&MonitorOptions::timestamps, {{"time", TTimestamps::Time}, {"delta", TTimestamps::Delta}},
                        "accepted: --timestamps (the time of day) or --timestamps=delta")),
      TOption('\0', "plot", "",
              "Also open the window Plot: a live plot of the numbers in the lines the device prints (values "
              "separated by spaces, tabs or commas, each a number or NAME:NUMBER), over the sample count, or over "
              "the time with --timestamps.")
          .Sets(&MonitorOptions::plot)
          .TakenWith(TFeature::Plot)
          .ConflictsWith({kNotWithTerminal}),
      TOption('\0', "dtr", "STATE",
              "DTR while the port opens and after: on or off (default on). off keeps it low from the start, so a "
              "board that resets on DTR is not reset.")
          .Takes(Choice(&MonitorOptions::dtr, kOnOff, "accepted: on or off"))
          .LineSetting(),
      TOption('\0', "rts", "STATE",
              "RTS while the port opens and after: on or off (default on); off cannot be used with -f hard, which "
              "drives RTS itself.")
          .Takes(Choice(&MonitorOptions::rts, kOnOff, "accepted: on or off"))
          .Checks(CheckRtsAndFlow)
          .LineSetting(),
      TOption('\0', "poll", "MS",
              "How often, in ms, the port is asked for received bytes: 5 to 65535 (default 50). Lower gives lower "
              "latency for more wake-ups.")
          .Takes(Whole(&MonitorOptions::pollingDelay, 5, 65535, "at most 65535 ms",
                       "give the time in ms as a whole number from 5 to 65535")),
      TOption('\0', "choose", "",
              "Start with the port dialog open over the window, filled in from the command line, else from the "
              "last port opened from the dialog.")
          .Sets(&MonitorOptions::choose)
          .TakenWith(TFeature::PortDialog)
          .ConflictsWith({kNotWithTerminal}),
      TOption('t', "terminal", "",
              "Be a serial terminal in this terminal: what the device sends is shown as it comes (the terminal "
              "renders its colours and UTF-8), and every key goes to the device as typed (Enter as CR unless --eol "
              "says otherwise; F1 to F12 send the user's macros). The command key (Ctrl-T) and then ? lists the "
              "monitor's own commands; Ctrl-T and then q quits.")
          .Sets(&MonitorOptions::terminal)
          .TakenWith(TFeature::Terminal),
      TOption('\0', "command-key", "KEY",
              "The command key of --terminal: ^A to ^Z (except ^H, ^I, ^J and ^M), ^\\, ^], ^^ or ^_ (default ^T). "
              "Pressed twice it sends itself.")
          .Takes(TakeCommandKey)
          .TakenWith(TFeature::Terminal)
          .Needs({"terminal"}, "is the command key of -t/--terminal"),
      FileTransfer("xmodem-send", "FILE", T::XModemSend,
                   "Send FILE by XMODEM (CRC or checksum, as the receiver asks; 128-byte blocks) and exit: 0 once "
                   "it arrived, 1 if not. Progress and the result go to standard error.")
          .OnlyOnce("file"),
      TOption('\0', "xmodem-1k", "", "With --xmodem-send: 1024-byte blocks (XMODEM-1K) when the receiver asks for CRC.")
          .Sets(&MonitorOptions::xmodem1k)
          .ListedWith(TFeature::Transfers)
          .Needs({"xmodem-send"}, "says how XMODEM sends"),
      FileTransfer("ymodem-send", "FILE", T::YModemSend,
                   "Send FILE by YMODEM (name, size and time go along), and exit as --xmodem-send does; repeat the "
                   "option to send several files in one batch.")
          .Repeats(),
      FileTransfer("xmodem-receive", "FILE", T::XModemReceive,
                   "Receive one file by XMODEM into FILE, which must not exist yet (it is written beside it and "
                   "moved into place when whole; XMODEM keeps the padding of the last block), and exit: 0 once it "
                   "arrived, 1 if not.")
          .OnlyOnce("file"),
      FileTransfer("ymodem-receive", "DIR", T::YModemReceive,
                   "Receive a YMODEM batch into the folder DIR under the names the sender gives (folders stripped; "
                   "unsafe names refused; a name that exists gets .1, .2, ... added), and exit as --xmodem-receive "
                   "does.")
          .OnlyOnce("folder"),
      TOption('\0', "send", "TEXT",
              "Send TEXT once the port is open (escapes: \\r \\n \\t \\\\ \\xNN); may be repeated, and mixed with "
              "--expect, in the order given.")
          .Takes(TakeSend)
          .Repeats()
          .TakenWith(TFeature::Transfers)
          .ListedWith(TFeature::Transfers)
          .ConflictsWith({{{"terminal"}, " yet"}}),
      TOption('\0', "expect", "REGEX",
              "Wait for REGEX (ECMAScript) in the text received since the last match, in turn with the other --send "
              "and --expect; once the last is done the monitor exits with 0, when one is not seen in time with 3 "
              "(and a line saying which and the last text seen), when the port fails with 1.")
          .Takes(TakeExpect)
          .Repeats()
          .TakenWith(TFeature::Transfers)
          .ListedWith(TFeature::Transfers)
          .ConflictsWith({{{"terminal"}, " yet"}}),
      TOption('\0', "timeout", "SECONDS",
              "How long each --expect waits, in seconds (default 10; fractions such as 0.5 are fine).")
          .Takes(TakeTimeout)
          .ListedWith(TFeature::Transfers)
          .Needs({"expect"}, "says how long --expect waits"),
      TOption('\0', "send-file", "FILE",
              "Send the bytes of FILE as they are once the port is open, with progress on standard error, then go "
              "on as usual.")
          .Takes(Path(&MonitorOptions::sendFile))
          .TakenWith(TFeature::Transfers)
          .ListedWith(TFeature::Transfers)
          .ConflictsWith({{{"send", "expect"}, " yet"}, {{"terminal"}, " yet"}}),
      TOption('\0', "char-delay", "MS",
              "Wait MS ms (0 to 60000) after each byte of a file sent (--send-file, the s command of -t) and "
              "of text pasted in the terminal view.")
          .Takes(Whole(&MonitorOptions::charDelayMs, 0, 60000, "at most 60000 ms",
                       "give the time in ms as a whole number from 0 to 60000"))
          .TakenWith(TFeature::Transfers)
          .ListedWith(TFeature::Transfers),
      TOption('\0', "line-delay", "MS",
              "Wait MS ms (0 to 60000) after each line feed of a file sent and of pasted text.")
          .Takes(Whole(&MonitorOptions::lineDelayMs, 0, 60000, "at most 60000 ms",
                       "give the time in ms as a whole number from 0 to 60000"))
          .TakenWith(TFeature::Transfers)
          .ListedWith(TFeature::Transfers),
      TOption('\0', "share", "ADDRESS",
              "Share the open port with other programs: every byte received also goes to each client that "
              "connects to ADDRESS, and what a client sends goes to the port as typed. ADDRESS: tcp:PORT (on "
              "127.0.0.1), tcp:ADDRESS:PORT (an address that is not loopback lets other machines in: a warning "
              "says so) or unix:PATH (Linux). At most 8 clients; one that stops reading is dropped once 1 MiB "
              "waits for it.")
          .Takes(TakeShare)
          .OnlyOnce("address"),
      TOption('h', "help", "", "Show this help and exit (-? and /? too)."),
      TOption('v', "version", "", "Show the version and exit."),
  };
  return options;
}

// The option with the name `name` (one letter or long), or -1.
int OptionIndex(const std::string& name) {
  const std::vector<TOption>& options = Options();
  for (std::size_t i = 0; i < options.size(); ++i)
    if (options[i].longName == name || (name.size() == 1 && options[i].shortName == name[0]))
      return static_cast<int>(i);
  return -1;
}

std::string OptionLabel(const std::string& longName) {
  return Label(Options()[static_cast<std::size_t>(OptionIndex(longName))]);
}

// Text already as wide as `width` comes back unchanged, with no space added after it.
std::string PadRight(std::string text, std::size_t width) {
  if (text.size() < width) text.append(width - text.size(), ' ');
  return text;
}

// `text` broken into lines of at most `width` characters, every line after the first indented by
// `indent` spaces.
std::string Wrap(const std::string& text, std::size_t width, std::size_t indent) {
  // Greedy filling: `column` counts the characters on the current line without the indent, and
  // runs of spaces shrink to one. A word longer than `width` is not split but gets a line of its
  // own.
  std::string out;
  std::size_t column = 0;
  std::size_t pos = 0;
  while (pos < text.size()) {
    if (text[pos] == ' ') {
      ++pos;
      continue;
    }
    // The last word has no space after it; find then gives npos, and min turns that into the end
    // of the text.
    const std::size_t end = std::min(text.find(' ', pos), text.size());
    const std::string word = text.substr(pos, end - pos);
    pos = end;
    // The 1 is the space before the word. With width 72 and column 70, a one-letter word still
    // fits (70 + 1 + 1 = 72), while a two-letter word starts a new line. Testing column > 0 keeps
    // a break from coming before the first word.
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
  for (const TOption& option : Options()) {
    // What the system does not take yet is not offered.
    if (!Has(system, option.listedWith)) continue;
    std::string names = option.shortName != '\0' ? std::string("-") + option.shortName + ", --" + option.longName
                                                 : "    --" + option.longName;
    // A value that may be left out is for the description to tell.
    if (!option.valueName.empty() && option.valueWhenLeftOut.empty()) names += " " + option.valueName;
    // A long name that would reach the description loses as much of its indent as it takes.
    while (names.size() > kNameColumn - 4 && names[0] == ' ') names.erase(0, 1);
    text += "  " + PadRight(names, kNameColumn - 2) + Wrap(option.help, kTextWidth, kNameColumn) + "\n";
  }
  text += "\nExamples:\n";
  for (const auto& [command, what] : system.examples) {
    const std::string line = std::string(kProgram) + " " + command;
    text += "  " + PadRight(line, std::max<std::size_t>(40, line.size() + 2)) + what + "\n";
  }
  return text;
}

// The arguments taken apart: options (by the index of their entry) with their values, the rest
// positional. Options may be given as "--name", "--name=value", "--name value", "-x value", "-xvalue",
// "-x=value" and several one-letter switches in one ("-rl"); "--" makes every later argument
// positional, and "-" alone is positional.
struct Scan {
  std::vector<bool> set = std::vector<bool>(Options().size());
  std::vector<std::vector<std::string>> values = std::vector<std::vector<std::string>>(Options().size());
  std::vector<std::pair<std::size_t, std::string>> ordered;  // every value, by option, in the order given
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

  void Add(int index, std::string value) {
    values[static_cast<std::size_t>(index)].push_back(value);
    ordered.emplace_back(static_cast<std::size_t>(index), std::move(value));
  }

  // The value of the option `index`, met in `argument`: after its "=", else the next argument.
  void TakeValue(int index, const std::string& argument, std::size_t& next, const std::vector<std::string>& args) {
    if (index < 0) return;
    const std::size_t assign = argument.find('=');
    const TOption& option = Options()[static_cast<std::size_t>(index)];
    if (!option.valueWhenLeftOut.empty()) {
      Add(index, assign != std::string::npos ? argument.substr(assign + 1) : option.valueWhenLeftOut);
    } else if (!option.valueName.empty()) {
      if (assign != std::string::npos) {
        Add(index, argument.substr(assign + 1));
      } else if (next < args.size()) {
        Add(index, args[next++]);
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
            scan.Add(index, argument.substr(pos + 1));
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
  // Works on the text alone, so symbolic links are not followed. With base "/home/u", "../x//y/"
  // becomes "/home/x/y". An empty path gives the base itself.
  const std::string whole = !path.empty() && path[0] == '/' ? path : base + "/" + path;
  std::vector<std::string> parts;
  std::size_t pos = 0;
  while (pos <= whole.size()) {
    const std::size_t end = std::min(whole.find('/', pos), whole.size());
    const std::string part = whole.substr(pos, end - pos);
    if (part == "..") {
      // A ".." at the root has nothing to remove and is dropped.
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
  system.terminalElsewhere =
      "monitor.exe has no console of its own; monitor.com takes it (\"monitor -t\" in "
      "cmd.exe or PowerShell runs monitor.com)";
  return system;
}

bool IsNetworkName(const std::string& name) { return win32::IsNetworkPortName(name.c_str()); }

bool IsRawTcpName(const std::string& name) { return IsNetworkName(name) && Lower(name.substr(0, 6)) == "tcp://"; }

bool IsComName(const std::string& name) {
  const std::optional<std::string> number = ComNumberPart(name);
  // At most three digits are let through, so the stoi below cannot overflow. "COM256" is accepted;
  // "COM257" and "COM01" are not, and ParseCommandLine then treats them as paths.
  if (!number || number->empty() || number->size() > 3 || (*number)[0] == '0') return false;
  if (number->find_first_not_of("0123456789") != std::string::npos) return false;
  return std::stoi(*number) <= 256;
}

// Finds long names and "device" only: an option typed as "-b" is recorded as "baud".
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

  const std::vector<TOption>& options = Options();
  auto isSet = [&scan](const std::string& name) { return scan.set[static_cast<std::size_t>(OptionIndex(name))]; };
  // The first of `names` that was given, or nullptr.
  auto firstSet = [&isSet](const std::vector<std::string>& names) -> const std::string* {
    const auto found = std::find_if(names.begin(), names.end(), isSet);
    return found == names.end() ? nullptr : &*found;
  };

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
  TValueContext context{o, [&system](const std::string& name) { return system.path ? system.path(name) : name; }};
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
    o.device = IsComName(device) || IsNetworkName(device) ? device : context.path(device);
  }

  // The options given, in the order of the table.
  std::vector<const TOption*> given;
  for (std::size_t i = 0; i < options.size(); ++i)
    if (scan.set[i]) given.push_back(&options[i]);

  // A command line with several faults is refused for the first met: an option the system does not
  // take, then a value, an option another needs, two of a group, and options that cannot be together.
  for (const TOption* option : given)
    if (!Has(system, option->takenWith)) return Error(Label(*option) + ": " + Lacking(system, option->takenWith));

  for (const TOption* option : given) {
    if (option->flag != nullptr) o.*(option->flag) = true;
    if (!option->take || option->repeat == TRepeat::Each) continue;
    const std::vector<std::string>& values = scan.values[static_cast<std::size_t>(option - options.data())];
    if (option->repeat == TRepeat::Once && values.size() > 1)
      return Error(Label(*option) + " was given " + std::to_string(values.size()) + " times: it takes one " +
                   option->onceNoun);
    std::string refusal = option->take(values.back(), context);
    // A check of the value with those of the options above it in the table.
    if (refusal.empty() && option->check) refusal = option->check(o);
    if (!refusal.empty()) return Error(Label(*option) + refusal);
  }
  // The options that repeat, in the order given (--send and --expect make one script).
  for (const auto& [index, value] : scan.ordered) {
    const TOption& option = options[index];
    if (option.repeat != TRepeat::Each) continue;
    const std::string refusal = option.take(value, context);
    if (!refusal.empty()) return Error(Label(option) + refusal);
  }

  for (const TOption* option : given) {
    if (option->needs.empty() || firstSet(option->needs) != nullptr) continue;
    std::string needed;
    for (const std::string& name : option->needs) needed += (needed.empty() ? "" : " or ") + OptionLabel(name);
    return Error(Label(*option) + " " + option->doesForThem + ": it needs " + needed);
  }
  for (auto first = given.begin(); first != given.end(); ++first) {
    if ((*first)->oneOf.empty()) continue;
    const auto second = std::find_if(first + 1, given.end(),
                                     [first](const TOption* option) { return option->oneOf == (*first)->oneOf; });
    if (second != given.end())
      return Error(Label(**first) + " and " + Label(**second) + ": one " + (*first)->oneOf + " a run");
  }
  for (const TOption* option : given)
    for (const TConflict& conflict : option->conflicts)
      if (const std::string* other = firstSet(conflict.with))
        return Error(Label(*option) + " cannot be used with " + OptionLabel(*other) + conflict.why);

  // RTS kept low from the open: no flow control, with RTS off.
  if (!o.rts) o.hwFlow = hfNONE;
  // The terminal's Enter sends CR unless the user said otherwise.
  if (o.terminal && !isSet("eol")) o.lineEnd = "\r";
  for (const TOption* option : given) o.given.push_back(option->longName);
  if (!positional.empty()) o.given.emplace_back("device");

  // A raw TCP port is a byte stream: the port server alone sets its line. The settings are taken
  // (a command line may be shared with serial ports), and the user is told they do nothing here.
  if (IsRawTcpName(o.device)) {
    std::string ignored;
    int count = 0;
    for (const TOption* option : given)
      if (option->lineSetting) ignored += (count++ == 0 ? "" : ", ") + Label(*option);
    if (count > 0)
      result.warnings.push_back(std::string(kProgram) + ": " + o.device +
                                ": raw TCP carries no line settings or control lines, so " + ignored +
                                (count == 1 ? " changes" : " change") +
                                " nothing; the port server sets its line (rfc2217:// passes them on)");
  }
  if (isSet("list")) result.action = CommandLineAction::List;
  return result;
}

// Only sets properties and does not open the port. The name is a separate parameter, so it may
// differ from o.device. SetPort and SetBaudRate are not called, so the driver keeps those
// selections; TForm1 chooses pnCustom and brCustom itself.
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

// For example "9600 bit/s, 7 data bits, even parity, 1 stop bit, no flow control". Both tables
// must follow the order of their enumerations; the remainders keep the index inside the table.
std::string DescribeLineSettings(const MonitorOptions& o) {
  static const char* const parity[] = {"no parity", "odd parity", "even parity", "mark parity", "space parity"};
  static const char* const stop[] = {"1 stop bit", "1.5 stop bits", "2 stop bits"};
  std::string flow = "no flow control";
  // No single --flow word selects both kinds, but the two fields are independent, so the pair has
  // its own text and must be tested first.
  if (o.hwFlow == hfRTSCTS && o.swFlow == sfXONXOFF)
    flow = "RTS/CTS and XON/XOFF flow control";
  else if (o.hwFlow == hfRTSCTS)
    flow = "RTS/CTS flow control";
  else if (o.swFlow == sfXONXOFF)
    flow = "XON/XOFF flow control";
  return std::to_string(o.baudRate) + " bit/s, " + std::to_string(o.dataBits + 5) + " data bits, " +
         parity[o.parity % 5] + ", " + stop[o.stopBits % 3] + ", " + flow;
}
