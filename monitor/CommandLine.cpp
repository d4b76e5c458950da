/*
 * Turns the program's arguments into a CommandLineResult, which carries an action, a text to show,
 * an exit code and the settings for the port. One table of options feeds the Qt parser, the help
 * text and the option labels in messages, so a new option starts there. ParseCommandLine registers
 * the table, answers help and version first, then checks the device and the option values one by
 * one and returns at the first error. Nothing is printed and no device is opened here; the caller
 * acts on the result. DescribeLineSettings goes the other way and puts chosen settings into words.
 */
#include "CommandLine.h"

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QDir>
#include <QRegularExpression>

#include <limits>
#include <vector>

namespace {

// Used in the help and as the prefix of error messages. MonitorVersion has the name in its own
// literal, so a rename has to change both.
constexpr char kProgram[] = "monitor";

struct OptionSpec {
  // One or two names, the short one first and the long one last: the help and the labels test for
  // exactly two, and OptionNamed compares the last.
  QStringList names;
  QString valueName;  // empty for a switch
  QString description;
};

// Every option, in the order the help lists them.
const std::vector<OptionSpec>& Options() {
  // Built once and kept until the program ends, so the references that OptionNamed returns stay
  // valid.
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
      {{"h", "help"}, "", "Show this help and exit."},
      {{"v", "version"}, "", "Show the version and exit."},
  };
  return options;
}

// `text` broken into lines of at most `width` characters, every line after the first indented by
// `indent` spaces.
QString Wrap(const QString& text, int width, int indent) {
  QString out;
  // Counts the characters on the current line without the indent, so width is the room for the
  // text alone.
  int column = 0;
  for (const QString& word : text.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
    // The 1 is the space before the word. With column 0 no break is made, so a word longer than
    // width stays whole on a line of its own instead of leaving an empty line before it.
    if (column > 0 && column + 1 + word.size() > width) {
      out += QLatin1Char('\n') + QString(indent, QLatin1Char(' '));
      column = 0;
    } else if (column > 0) {
      out += QLatin1Char(' ');
      ++column;
    }
    out += word;
    column += static_cast<int>(word.size());
  }
  return out;
}

QString HelpText() {
  constexpr int kNameColumn = 26;
  // The total line width is 98, so descriptions get 98 - 26 = 72 characters.
  constexpr int kTextWidth = 98 - kNameColumn;
  QString text = QStringLiteral(
      "Usage: %1 [options] [DEVICE]\n"
      "Shows every batch of bytes received from a serial device as a count line and a line of\n"
      "decimal byte values.\n\n"
      "Arguments:\n"
      "  DEVICE                  The serial device: a path such as /dev/ttyUSB0, or COMn, which names\n"
      "                          $SERIAL_COMn, else /dev/ttyS<n-1> (default COM3).\n\n"
      "Options:\n")
                     .arg(QLatin1String(kProgram));
  for (const OptionSpec& entry : Options()) {
    QString names;
    if (entry.names.size() == 2)
      names = QStringLiteral("-%1, --%2").arg(entry.names[0], entry.names[1]);
    else
      names = QStringLiteral("    --%1").arg(entry.names[0]);
    if (!entry.valueName.isEmpty()) names += QLatin1Char(' ') + entry.valueName;
    // The negative field width pads on the right: two spaces plus 24 characters end at column 26,
    // where the description starts. The longest entry, "    --scrollback CHARS", has 22
    // characters. One of more than 24 would not be cut but would push its description out of line.
    text += QStringLiteral("  %1").arg(names, -(kNameColumn - 2)) + Wrap(entry.description, kTextWidth, kNameColumn) +
            QLatin1Char('\n');
  }
  text += QStringLiteral(
      "\nExamples:\n"
      "  %1 /dev/ttyUSB0 -b 115200          115200 bit/s, 8N1\n"
      "  %1 /dev/ttyACM0 -b 9600 -d 7 -p e  9600 bit/s, 7E1\n"
      "  %1 --list                          which serial devices there are, and who holds them\n")
              .arg(QLatin1String(kProgram));
  return text;
}

// "-b/--baud" for messages.
QString OptionLabel(const OptionSpec& entry) {
  if (entry.names.size() == 2) return QStringLiteral("-%1/--%2").arg(entry.names[0], entry.names[1]);
  return QStringLiteral("--%1").arg(entry.names[0]);
}

// Looks an option up by its long name, given without dashes. A name missing from the table would
// yield the first entry and so a message about the wrong option.
const OptionSpec& OptionNamed(const char* longName) {
  for (const OptionSpec& entry : Options())
    if (entry.names.last() == QLatin1String(longName)) return entry;
  return Options().front();  // not reached: every caller names an option of the table
}

// A whole number given in decimal digits only (no sign, no spaces): its value, or why not.
struct Number {
  // Starts as NotANumber, so the early returns for empty text and for a character that is no digit
  // need not set it.
  enum { Ok, NotANumber, Zero, TooLarge } state = NotANumber;
  std::uint64_t value = 0;
};

// Leading zeros are allowed: "007" is 7, and "000" is Zero. The characters are all checked before
// any arithmetic, so a long text with a letter at its end is NotANumber and not TooLarge. max must
// be at least 9, or max - digit could wrap around.
Number PositiveNumber(const QString& text, std::uint64_t max) {
  Number n;
  if (text.isEmpty()) return n;
  for (QChar c : text)
    if (c < QLatin1Char('0') || c > QLatin1Char('9')) return n;
  // Digit by digit, so that a number of any length is either a value or too large.
  for (QChar c : text) {
    const std::uint64_t digit = static_cast<std::uint64_t>(c.unicode() - u'0');
    // Tests value * 10 + digit > max without computing it, as that could overflow. With max
    // 4294967295 and value 429496729, the digit 5 gives a bound of 429496729 and passes; the digit
    // 6 gives 429496728 and is too large.
    if (n.value > (max - digit) / 10) {
      n.state = Number::TooLarge;
      return n;
    }
    n.value = n.value * 10 + digit;
  }
  n.state = n.value == 0 ? Number::Zero : Number::Ok;
  return n;
}

// "COM0" or "\\.\COM0" (any case, any number of zeros): not a port name; the numbers start at 1.
bool IsComZero(const QString& name) {
  static const QRegularExpression pattern(QStringLiteral(R"(^(\\\\\.\\)?[cC][oO][mM]0+$)"));
  return pattern.match(name).hasMatch();
}

// "COMn" or "\\.\COMn" (any case), n from 1 to 256 without a leading zero: the platform layer's names.
bool IsComName(const QString& name) {
  // The pattern lets through 1 to 999, and the comparison below then cuts at 256. The number is
  // group 2 because the optional prefix is group 1.
  static const QRegularExpression pattern(QStringLiteral(R"(^(\\\\\.\\)?[cC][oO][mM]([1-9][0-9]{0,2})$)"));
  const QRegularExpressionMatch match = pattern.match(name);
  return match.hasMatch() && match.captured(2).toInt() <= 256;
}

CommandLineResult Error(const QString& line) {
  CommandLineResult result;
  result.action = CommandLineAction::Error;
  // Both texts go in with one arg call, so a "%1" that the user typed is not taken for a
  // placeholder. BadValue and TooLarge do the same with their three texts.
  result.text = QStringLiteral("%1: %2").arg(QLatin1String(kProgram), line).toStdString();
  result.exitCode = kCommandLineErrorExit;
  return result;
}

// Gives for example: monitor: -b/--baud: invalid value "fast"; followed by what is accepted.
CommandLineResult BadValue(const char* option, const QString& value, const QString& accepted) {
  return Error(QStringLiteral("%1: invalid value \"%2\"; %3").arg(OptionLabel(OptionNamed(option)), value, accepted));
}

CommandLineResult TooLarge(const char* option, const QString& value, const QString& limit) {
  return Error(QStringLiteral("%1: \"%2\" is too large; %3").arg(OptionLabel(OptionNamed(option)), value, limit));
}

}  // namespace

// Has no line end; ParseCommandLine adds it for the version action.
const char* MonitorVersion() { return "monitor 1.0.0"; }

// arguments must begin with the program name, which the Qt parser skips. Relative paths are
// resolved against workingDirectory, not the process's current directory.
CommandLineResult ParseCommandLine(const QStringList& arguments, const QString& workingDirectory) {
  QCommandLineParser parser;
  // Short options can be joined: "-rl" is "-r -l", and "-b9600" is "-b 9600".
  parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsCompactedShortOptions);
  std::vector<QCommandLineOption> options;
  for (const OptionSpec& entry : Options()) {
    // An empty value name makes the option a switch for Qt as well.
    options.emplace_back(entry.names, entry.description, entry.valueName);
    parser.addOption(options.back());
  }
  parser.addPositionalArgument(QStringLiteral("DEVICE"), QStringLiteral("The serial device."));

  // parse, unlike process, neither prints nor exits, so errors come back as a result. An unknown
  // option or a missing value fails here, even when --help is also given.
  if (!parser.parse(arguments)) return Error(parser.errorText() + QStringLiteral(" See --help."));

  CommandLineResult result;
  // Comes before the values are checked, so "--help --baud x" still shows the help.
  if (parser.isSet(QStringLiteral("help"))) {
    result.action = CommandLineAction::Help;
    result.text = HelpText().toStdString();
    return result;
  }
  if (parser.isSet(QStringLiteral("version"))) {
    result.action = CommandLineAction::Version;
    result.text = std::string(MonitorVersion()) + "\n";
    return result;
  }

  // A repeated option: the last one counts, as in most command-line programs.
  auto last = [&parser](const char* name) { return parser.values(QString::fromLatin1(name)).last(); };
  // Filled in step by step. An error returns a fresh result, so half-read settings do not reach
  // the caller with it.
  MonitorOptions& o = result.options;

  const QStringList positional = parser.positionalArguments();
  if (positional.size() > 1)
    return Error(QStringLiteral("one device at most, but %1 were given: %2 (see --help)")
                     .arg(positional.size())
                     .arg(positional.join(QLatin1Char(' '))));
  if (positional.size() == 1) {
    const QString device = positional.front();
    // An empty name would otherwise resolve to the working directory itself.
    if (device.isEmpty()) return Error(QStringLiteral("the device name is empty"));
    if (IsComZero(device))
      return Error(QStringLiteral("%1: COM names start at COM1 (COM1 is $SERIAL_COM1, else /dev/ttyS0); --list shows "
                                  "the serial devices present")
                       .arg(device));
    // A COM name is passed on as typed; anything else is a path, made absolute. From /work,
    // "../dev/x" becomes "/dev/x", and "COM300", being above 256, becomes "/work/COM300".
    if (IsComName(device))
      o.device = device.toStdString();
    else
      o.device = QDir::cleanPath(QDir(workingDirectory).absoluteFilePath(device)).toStdString();
  }

  if (parser.isSet(QStringLiteral("baud"))) {
    const QString value = last("baud");
    // The limit is the range of the field, so the cast below loses nothing.
    const Number rate = PositiveNumber(value, std::numeric_limits<std::uint32_t>::max());
    if (rate.state == Number::TooLarge)
      return TooLarge("baud", value, QStringLiteral("the highest bit rate is %1 bit/s")
                                         .arg(std::numeric_limits<std::uint32_t>::max()));
    if (rate.state != Number::Ok)
      return BadValue("baud", value,
                      QStringLiteral("give the bit rate as a positive whole number, e.g. 9600, 115200 or 250000"));
    o.baudRate = static_cast<std::uint32_t>(rate.value);
  }
  if (parser.isSet(QStringLiteral("databits"))) {
    const QString value = last("databits");
    static const QStringList accepted = {"5", "6", "7", "8"};
    const int index = accepted.indexOf(value);
    if (index < 0) return BadValue("databits", value, QStringLiteral("accepted: 5, 6, 7 or 8"));
    // Relies on the list and the enumerators having the same order: "7" has index 2 and gives
    // db5BITS + 2. The messages add 5 to get the count back, which needs db5BITS to be 0.
    o.dataBits = static_cast<TDataBits>(db5BITS + index);
  }
  if (parser.isSet(QStringLiteral("parity"))) {
    const QString value = last("parity");
    static const QStringList names = {"none", "odd", "even", "mark", "space"};
    const QString word = value.toLower();
    int index = names.indexOf(word);
    // The letters stand in the order of the names, so "e" gives 2, like "even". The length test
    // matters: an empty text would be found at 0 and pass as none, and "oe" would be found at 1.
    if (index < 0 && word.size() == 1) index = QStringLiteral("noems").indexOf(word);
    if (index < 0)
      return BadValue("parity", value, QStringLiteral("accepted: none, odd, even, mark, space (or n, o, e, m, s)"));
    o.parity = static_cast<TParity>(ptNONE + index);
  }
  if (parser.isSet(QStringLiteral("stopbits"))) {
    const QString value = last("stopbits");
    if (value == QLatin1String("1"))
      o.stopBits = sb1BITS;
    else if (value == QLatin1String("1.5"))
      o.stopBits = sb1HALFBITS;
    else if (value == QLatin1String("2"))
      o.stopBits = sb2BITS;
    else
      return BadValue("stopbits", value, QStringLiteral("accepted: 1, 1.5 or 2"));
  }
  if (parser.isSet(QStringLiteral("flow"))) {
    // Each accepted word sets both flow fields, so a choice leaves nothing of the defaults behind.
    const QString value = last("flow");
    const QString word = value.toLower();
    if (word == QLatin1String("none") || word == QLatin1String("n")) {
      o.hwFlow = hfNONERTSON;
      o.swFlow = sfNONE;
    } else if (word == QLatin1String("hard") || word == QLatin1String("rtscts") || word == QLatin1String("h")) {
      o.hwFlow = hfRTSCTS;
      o.swFlow = sfNONE;
    } else if (word == QLatin1String("soft") || word == QLatin1String("xonxoff") || word == QLatin1String("x") ||
               word == QLatin1String("s")) {
      o.hwFlow = hfNONERTSON;
      o.swFlow = sfXONXOFF;
    } else {
      return BadValue("flow", value,
                      QStringLiteral("accepted: none, hard (RTS/CTS, also rtscts) or soft (XON/XOFF, also xonxoff)"));
    }
  }
  // Combinations a UART cannot frame: the device would refuse them when the port opens.
  if (o.stopBits == sb1HALFBITS && o.dataBits != db5BITS)
    return Error(QStringLiteral("%1 1.5 needs 5 data bits (%2 5); with %3 data bits use 1 or 2 stop bits")
                     .arg(OptionLabel(OptionNamed("stopbits")), OptionLabel(OptionNamed("databits")))
                     .arg(o.dataBits + 5));
  // Both combination checks wait until all options are read, so the order on the command line does
  // not matter and defaults count too: "-s 1.5" alone fails against the default of 8 data bits.
  if (o.stopBits == sb2BITS && o.dataBits == db5BITS)
    return Error(QStringLiteral("%1 2 cannot be used with 5 data bits; with 5 data bits use 1 or 1.5 stop bits")
                     .arg(OptionLabel(OptionNamed("stopbits"))));

  o.reconnect = parser.isSet(QStringLiteral("reconnect"));
  if (parser.isSet(QStringLiteral("scrollback"))) {
    const QString value = last("scrollback");
    const Number chars = PositiveNumber(value, static_cast<std::uint64_t>(std::numeric_limits<qint64>::max()));
    if (chars.state == Number::TooLarge)
      return TooLarge("scrollback", value, QStringLiteral("at most %1 characters")
                                               .arg(std::numeric_limits<qint64>::max()));
    if (chars.state != Number::Ok)
      return BadValue("scrollback", value, QStringLiteral("give the number of characters as a positive whole number"));
    o.scrollback = chars.value;
  }
  if (parser.isSet(QStringLiteral("log"))) {
    const QString value = last("log");
    // As with the device, an empty path would become the working directory.
    if (value.isEmpty()) return BadValue("log", value, QStringLiteral("give the path of a file"));
    o.logFile = QDir::cleanPath(QDir(workingDirectory).absoluteFilePath(value)).toStdString();
  }

  // Set last, so a wrong value beside --list is still reported as an error.
  if (parser.isSet(QStringLiteral("list"))) result.action = CommandLineAction::List;
  return result;
}

// For 115200 with 8 data bits and the other defaults it gives "115200 bit/s, 8 data bits, no
// parity, 1 stop bit, no flow control". The two tables must follow the order of the enumerators.
std::string DescribeLineSettings(const MonitorOptions& o) {
  static const char* const parity[] = {"no parity", "odd parity", "even parity", "mark parity", "space parity"};
  static const char* const stop[] = {"1 stop bit", "1.5 stop bits", "2 stop bits"};
  std::string flow = "no flow control";
  // The case of both must be tested first, since either single test would match it too.
  if (o.hwFlow == hfRTSCTS && o.swFlow == sfXONXOFF)
    flow = "RTS/CTS and XON/XOFF flow control";
  else if (o.hwFlow == hfRTSCTS)
    flow = "RTS/CTS flow control";
  else if (o.swFlow == sfXONXOFF)
    flow = "XON/XOFF flow control";
  return std::to_string(o.baudRate) + " bit/s, " + std::to_string(o.dataBits + 5) + " data bits, " +
         parity[o.parity % 5] + ", " + stop[o.stopBits % 3] + ", " + flow;
}
