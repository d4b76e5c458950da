// The monitor's command line, parsed without a window: good values land in MonitorOptions, bad ones
// come back as one line naming the option and what it accepts, with exit code 2.
#include "CommandLine.h"
#include "Printable.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace {

// Feeds argument lists to ParseCommandLine and checks the result it hands back: the action first,
// then the options, error text, exit code or warnings that belong to that action. Most tests are
// tables, where a row holds the arguments and the expected outcome, and one loop parses and
// compares them. Parse adds a program name and this made-up current folder, so expected paths do
// not depend on where the tests run. Windows cases pass a CommandLineSystem instead of the folder.
// The tests share only this constant, so they can run in any order.
const std::string kHere = "/home/user/work";

// Element 0 stands for the program's own name, as in argv, so Parse({}) is a command line with no
// arguments at all. Relative names in the arguments are resolved against kHere: "ttyUSB0" comes
// back as "/home/user/work/ttyUSB0".
CommandLineResult Parse(const std::vector<std::string>& args) {
  std::vector<std::string> list{"monitor"};
  list.insert(list.end(), args.begin(), args.end());
  return ParseCommandLine(list, kHere);
}

// What standard error shows of a name from outside: control characters written out, all else kept
// (a Windows path's backslashes, UTF-8, bytes that are not UTF-8).
TEST(CommandLine, ControlCharactersInMessagesAreWrittenOut) {
  const std::pair<std::string, std::string> cases[] = {
      {"/dev/ttyUSB0", "/dev/ttyUSB0"},
      {"\\\\.\\COM3", "\\\\.\\COM3"},
      {"a\x1b[31mred\x1b[0m", "a\\x1b[31mred\\x1b[0m"},
      {"one\ntwo\r\t", "one\\x0atwo\\x0d\\x09"},
      {std::string("nul\0del\x7f", 8), "nul\\x00del\\x7f"},
      {"csi\xc2\x9b"
       "2J, nbsp\xc2\xa0, \xc3\xb6",
       "csi\\u009b2J, nbsp\xc2\xa0, \xc3\xb6"},
      {"raw \x9b\xff and a lone \xc2", "raw \x9b\xff and a lone \xc2"},
  };
  for (const auto& [text, shown] : cases) EXPECT_EQ(EscapeControls(text), shown) << text;
}

TEST(CommandLine, DefaultsAreTheWindowsOwnSettings) {
  const CommandLineResult r = Parse({"/dev/ttyUSB0"});
  // ASSERT ends the test here if parsing failed, so the field checks below never run on the
  // options of a refused command line. The streamed text shows the parser's own reason for the
  // failure.
  ASSERT_EQ(r.action, CommandLineAction::Run) << r.text;
  const MonitorOptions& o = r.options;
  EXPECT_EQ(o.device, "/dev/ttyUSB0");
  EXPECT_EQ(o.baudRate, 19200u);
  EXPECT_EQ(o.dataBits, db8BITS);
  EXPECT_EQ(o.parity, ptNONE);
  EXPECT_EQ(o.stopBits, sb1BITS);
  EXPECT_EQ(o.hwFlow, hfNONERTSON);  // RTS raised, as the window has it
  EXPECT_EQ(o.swFlow, sfNONE);
  EXPECT_FALSE(o.reconnect);
  EXPECT_FALSE(o.scrollback.has_value());
  EXPECT_TRUE(o.logFile.empty());
  // An option without a device leaves the default name in place. It is kept as it stands, not
  // joined to the current folder as a relative name would be.
  EXPECT_EQ(Parse({"-b", "9600"}).options.device, "\\\\.\\COM3");  // no device given
}

// The argument as typed and the device name expected in the options after parsing.
struct DeviceCase {
  std::string arg;
  std::string device;
};

// Four kinds of name are told apart. COM1 to COM256 without a leading zero, in either letter case,
// stay as typed, and so do absolute paths and names with a "://" scheme. Everything else is a path
// from the current folder, with "." and ".." worked out: "../dev/./ttyACM0" drops "work" and gives
// "/home/user/dev/ttyACM0". "tcp:/host:1" has one slash only, so it counts as a path.
TEST(CommandLine, DeviceNames) {
  const DeviceCase cases[] = {
      {"COM5", "COM5"},
      {"com12", "com12"},
      {"\\\\.\\COM3", "\\\\.\\COM3"},
      {"COM256", "COM256"},
      {"COM257", "/home/user/work/COM257"},  // not a port name the layer knows: a file here
      {"COM05", "/home/user/work/COM05"},
      {"ttyUSB0", "/home/user/work/ttyUSB0"},
      {"../dev/./ttyACM0", "/home/user/dev/ttyACM0"},
      {"/dev/serial/by-id/usb-FTDI_X-if00-port0", "/dev/serial/by-id/usb-FTDI_X-if00-port0"},
      // A port server's line is a name as it stands, not a path.
      {"rfc2217://lab-box:7000", "rfc2217://lab-box:7000"},
      {"TCP://[::1]:2000", "TCP://[::1]:2000"},
      {"tcp:/host:1", "/home/user/work/tcp:/host:1"},
  };
  for (const DeviceCase& c : cases) {
    const CommandLineResult r = Parse({c.arg});
    // A failed ASSERT leaves the whole test, not just this row, so later rows are not tried. The
    // argument in the message tells which row stopped it.
    ASSERT_EQ(r.action, CommandLineAction::Run) << c.arg << ": " << r.text;
    EXPECT_EQ(r.options.device, c.device) << c.arg;
  }
}

TEST(CommandLine, GoodLineSettingsShortAndLong) {
  // A row states all six settings, not only the one its arguments change, so an option that
  // disturbs a neighbouring setting fails as well.
  struct Case {
    std::vector<std::string> args;
    // Unsigned on purpose of range: the row with 4000000000 is above 2147483647, the largest
    // signed 32-bit value.
    std::uint32_t baud;
    TDataBits data;
    TParity parity;
    TStopBits stop;
    THwFlowControl hw;
    TSwFlowControl sw;
  };
  // The rows cover a value given as the next argument, after "=", and joined to a short option as
  // in "-b4000000000". Words are taken in any letter case ("ODD"). The row with 28 digits shows
  // that overflow is judged by value and not by length: leading zeros drop out and 9600 is left.
  // Hardware and software flow control are separate fields, so "soft" leaves hwFlow at its
  // default, and "hard" leaves swFlow at none.
  const Case cases[] = {
      {{"-b", "115200"}, 115200, db8BITS, ptNONE, sb1BITS, hfNONERTSON, sfNONE},
      {{"--baud=250000"}, 250000, db8BITS, ptNONE, sb1BITS, hfNONERTSON, sfNONE},
      {{"-b4000000000"}, 4000000000u, db8BITS, ptNONE, sb1BITS, hfNONERTSON, sfNONE},
      {{"-d", "7", "-p", "e"}, 19200, db7BITS, ptEVEN, sb1BITS, hfNONERTSON, sfNONE},
      {{"--databits", "5", "--stopbits", "1.5"}, 19200, db5BITS, ptNONE, sb1HALFBITS, hfNONERTSON, sfNONE},
      {{"-d", "6", "-s", "2", "-p", "ODD"}, 19200, db6BITS, ptODD, sb2BITS, hfNONERTSON, sfNONE},
      {{"--parity", "mark"}, 19200, db8BITS, ptMARK, sb1BITS, hfNONERTSON, sfNONE},
      {{"-p", "s"}, 19200, db8BITS, ptSPACE, sb1BITS, hfNONERTSON, sfNONE},
      {{"-p", "n"}, 19200, db8BITS, ptNONE, sb1BITS, hfNONERTSON, sfNONE},
      {{"-f", "hard"}, 19200, db8BITS, ptNONE, sb1BITS, hfRTSCTS, sfNONE},
      {{"--flow", "rtscts"}, 19200, db8BITS, ptNONE, sb1BITS, hfRTSCTS, sfNONE},
      {{"-f", "soft"}, 19200, db8BITS, ptNONE, sb1BITS, hfNONERTSON, sfXONXOFF},
      {{"--flow=xonxoff"}, 19200, db8BITS, ptNONE, sb1BITS, hfNONERTSON, sfXONXOFF},
      {{"-f", "none"}, 19200, db8BITS, ptNONE, sb1BITS, hfNONERTSON, sfNONE},
      {{"-b", "0000000000000000000000009600"}, 9600, db8BITS, ptNONE, sb1BITS, hfNONERTSON, sfNONE},
      {{"-b", "300", "-b", "1200"}, 1200, db8BITS, ptNONE, sb1BITS, hfNONERTSON, sfNONE},  // the last counts
  };
  for (const Case& c : cases) {
    // The arguments joined with spaces name the row in failure messages, as the rows have no names
    // of their own.
    std::string label;
    for (const std::string& a : c.args) label += a + " ";
    const CommandLineResult r = Parse(c.args);
    ASSERT_EQ(r.action, CommandLineAction::Run) << label << r.text;
    EXPECT_EQ(r.options.baudRate, c.baud) << label;
    EXPECT_EQ(r.options.dataBits, c.data) << label;
    EXPECT_EQ(r.options.parity, c.parity) << label;
    EXPECT_EQ(r.options.stopBits, c.stop) << label;
    EXPECT_EQ(r.options.hwFlow, c.hw) << label;
    EXPECT_EQ(r.options.swFlow, c.sw) << label;
  }
}

TEST(CommandLine, OtherOptions) {
  // A switch, options with values and a device mixed in one line. The log path is resolved like a
  // device path: "logs/.." cancels out, which leaves "out.txt" in the current folder.
  const CommandLineResult r = Parse({"-r", "--scrollback", "1000000", "--log", "logs/../out.txt", "COM1"});
  ASSERT_EQ(r.action, CommandLineAction::Run) << r.text;
  EXPECT_TRUE(r.options.reconnect);
  // Must come before the dereference below: reading an empty optional is undefined behaviour, and
  // ASSERT leaves the test before that can happen.
  ASSERT_TRUE(r.options.scrollback.has_value());
  EXPECT_EQ(*r.options.scrollback, 1000000u);
  EXPECT_EQ(r.options.logFile, "/home/user/work/out.txt");
  EXPECT_EQ(r.options.device, "COM1");
  EXPECT_TRUE(Parse({"--reconnect"}).options.reconnect);

  EXPECT_EQ(Parse({"-l"}).action, CommandLineAction::List);
  EXPECT_EQ(Parse({"--list"}).action, CommandLineAction::List);
  // All four spellings must give the Help action, and each time the text has to mention every name
  // in the inner list. A new option is not noticed here until its name is added to that list.
  for (const char* help : {"-h", "--help", "-?", "/?"}) {
    const CommandLineResult h = Parse({help});
    EXPECT_EQ(h.action, CommandLineAction::Help);
    for (const char* option : {"--baud", "--databits", "--parity", "--stopbits", "--flow", "--list", "--reconnect",
                               "--scrollback", "--log", "--version", "DEVICE"})
      EXPECT_NE(h.text.find(option), std::string::npos) << option;
  }
  // Help wins over a bad value next to it, as a user asking for help expects.
  EXPECT_EQ(Parse({"-b", "x", "--help"}).action, CommandLineAction::Help);
  // After "--", "/?" and "-?" are names like any other.
  EXPECT_EQ(Parse({"--", "/?"}).options.device, "/?");
  // "/?" begins with a slash, so it is an absolute path and stays as it is, while "-?" is a
  // relative name and gets the current folder in front.
  EXPECT_EQ(Parse({"--", "-?"}).options.device, "/home/user/work/-?");
  for (const char* version : {"-v", "--version"}) {
    const CommandLineResult v = Parse({version});
    EXPECT_EQ(v.action, CommandLineAction::Version);
    // Version text ends with a newline of its own, unlike error text, which must hold none.
    EXPECT_EQ(v.text, std::string(MonitorVersion()) + "\n");
  }
}

// Used by several tests in two ways. Some look for mustSay anywhere in the message, others compare
// it with the start of the message. For the latter the row has to begin with "monitor: ".
struct BadCase {
  std::vector<std::string> args;
  std::string mustSay;  // names the option and what it takes
};

TEST(CommandLine, BadValuesAreRefusedWithOneLineAndExitCode2) {
  // Text made of digits only is judged by value: 4294967296 is one above the 32-bit limit,
  // 9223372036854775808 one above the signed 64-bit limit, and even 30 digits are reported as too
  // large rather than invalid. A sign, a space, a fraction or letters make a value invalid. Stop
  // bits are checked against the data bits in force at the end, so "-s 1.5" alone fails because
  // the default is 8 data bits.
  const BadCase cases[] = {
      {{"-b", "0"}, "-b/--baud: invalid value \"0\"; give the bit rate as a positive whole number"},
      {{"-b", "-9600"}, "-b/--baud"},
      {{"--baud", "fast"}, "-b/--baud: invalid value \"fast\""},
      {{"-b", "9600.5"}, "-b/--baud"},
      // Out of range: said so, with the limit, rather than "invalid".
      {{"-b", "4294967296"}, "-b/--baud: \"4294967296\" is too large; the highest bit rate is 4294967295 bit/s"},
      {{"-b", "99999999999"}, "-b/--baud: \"99999999999\" is too large"},
      {{"--baud=123456789012345678901234567890"}, "is too large"},
      {{"--scrollback", "9223372036854775808"},
       "--scrollback: \"9223372036854775808\" is too large; at most "
       "9223372036854775807 characters"},
      {{"-b", " 9600"}, "-b/--baud"},
      {{"-d", "9"}, "-d/--databits: invalid value \"9\"; accepted: 5, 6, 7 or 8"},
      {{"-d", "eight"}, "-d/--databits"},
      {{"-p", "x"}, "-p/--parity: invalid value \"x\"; accepted: none, odd, even, mark, space (or n, o, e, m, s)"},
      {{"-s", "3"}, "-s/--stopbits: invalid value \"3\"; accepted: 1, 1.5 or 2"},
      {{"-s", "1,5"}, "-s/--stopbits"},
      {{"-f", "cts"}, "-f/--flow: invalid value \"cts\"; accepted: none, hard"},
      {{"--scrollback", "0"}, "--scrollback: invalid value \"0\""},
      {{"--scrollback", "lots"}, "--scrollback"},
      {{"--log="}, "--log"},
      // Frames a UART cannot make: 1.5 stop bits only with 5 data bits, and never 2 with 5.
      {{"-s", "1.5"}, "-s/--stopbits 1.5 needs 5 data bits"},
      {{"-s", "1.5", "-d", "7"}, "with 7 data bits use 1 or 2 stop bits"},
      {{"-d", "5", "-s", "2"}, "-s/--stopbits 2 cannot be used with 5 data bits"},
      {{"--bogus"}, "--bogus: unknown option; see --help"},
      {{"-b"}, "-b/--baud: the value is missing; see --help"},
      {{"/dev/ttyS0", "/dev/ttyS1"}, "one device at most"},
      {{""}, "the device name is empty"},
      {{"COM0"}, "COM0: COM names start at COM1"},
      {{"\\\\.\\com00"}, "\\\\.\\com00: COM names start at COM1"},
  };
  for (const BadCase& c : cases) {
    std::string label;
    for (const std::string& a : c.args) label += a + " ";
    const CommandLineResult r = Parse(c.args);
    ASSERT_EQ(r.action, CommandLineAction::Error) << label;
    EXPECT_EQ(r.exitCode, 2) << label;
    // rfind with start position 0 can match only at the very beginning, so this is a prefix test:
    // 0 means the message starts with the program name, and anything else is npos.
    EXPECT_EQ(r.text.rfind("monitor: ", 0), 0u) << r.text;
    EXPECT_NE(r.text.find(c.mustSay), std::string::npos) << label << "-> " << r.text;
    // The message must be a single line without a closing newline. Control characters inside a
    // quoted argument must not break it either.
    EXPECT_EQ(r.text.find('\n'), std::string::npos) << r.text;
  }
}

TEST(CommandLine, ViewsAndTimestamps) {
  struct Case {
    std::vector<std::string> args;
    // The display settings are compared together with the device, since the risk with an optional
    // value is that it takes the device name for itself.
    TDisplayView view;
    TTimestamps timestamps;
    std::string device;
  };
  // --view needs a value and accepts it as the next argument or after "=". --timestamps takes one
  // only after "=", which is why "--timestamps delta" gives Time and a device called "delta" in
  // the current folder. A later bare --timestamps puts an earlier delta back to Time, so it sets a
  // value and does not merely switch something on.
  const Case cases[] = {
      {{}, TDisplayView::Dec, TTimestamps::None, "\\\\.\\COM3"},
      {{"--view", "dec"}, TDisplayView::Dec, TTimestamps::None, "\\\\.\\COM3"},
      {{"--view", "hex"}, TDisplayView::Hex, TTimestamps::None, "\\\\.\\COM3"},
      {{"--view=TEXT"}, TDisplayView::Text, TTimestamps::None, "\\\\.\\COM3"},
      {{"--view", "hex", "--view", "text"}, TDisplayView::Text, TTimestamps::None, "\\\\.\\COM3"},
      {{"--view", "Lines"}, TDisplayView::Lines, TTimestamps::None, "\\\\.\\COM3"},
      {{"--timestamps"}, TDisplayView::Dec, TTimestamps::Time, "\\\\.\\COM3"},
      {{"--timestamps=time"}, TDisplayView::Dec, TTimestamps::Time, "\\\\.\\COM3"},
      {{"--timestamps=delta"}, TDisplayView::Dec, TTimestamps::Delta, "\\\\.\\COM3"},
      // The value is never the next argument: that stays the device.
      {{"--timestamps", "COM1"}, TDisplayView::Dec, TTimestamps::Time, "COM1"},
      {{"--timestamps", "delta"}, TDisplayView::Dec, TTimestamps::Time, "/home/user/work/delta"},
      // The last one counts, with a value or without.
      {{"--timestamps=delta", "--timestamps"}, TDisplayView::Dec, TTimestamps::Time, "\\\\.\\COM3"},
      {{"--timestamps", "--timestamps=delta", "--view", "hex", "COM2"}, TDisplayView::Hex, TTimestamps::Delta, "COM2"},
  };
  for (const Case& c : cases) {
    std::string label;
    for (const std::string& a : c.args) label += a + " ";
    const CommandLineResult r = Parse(c.args);
    ASSERT_EQ(r.action, CommandLineAction::Run) << label << r.text;
    EXPECT_EQ(r.options.view, c.view) << label;
    EXPECT_EQ(r.options.timestamps, c.timestamps) << label;
    EXPECT_EQ(r.options.device, c.device) << label;
  }

  // "--view=" and "--view" fail differently: with "=" there is a value, an empty one, and it is
  // invalid; without it nothing follows, and the value is missing. These rows hold the start of
  // the message, prefix included.
  const BadCase bad[] = {
      {{"--view", "ascii"}, "monitor: --view: invalid value \"ascii\"; accepted: dec, hex, text, lines or terminal"},
      {{"--view="}, "monitor: --view: invalid value \"\"; accepted: dec, hex, text, lines or terminal"},
      {{"--view"}, "monitor: --view: the value is missing; see --help"},
      {{"--timestamps=iso"},
       "monitor: --timestamps: invalid value \"iso\"; accepted: --timestamps (the time of day) or --timestamps=delta"},
      {{"--timestamps="}, "monitor: --timestamps: invalid value \"\""},
  };
  for (const BadCase& c : bad) {
    const CommandLineResult r = Parse(c.args);
    ASSERT_EQ(r.action, CommandLineAction::Error) << c.args.front();
    EXPECT_EQ(r.exitCode, 2);
    // Compares only as many characters as the row gives, so a row may leave out the end of a long
    // message. If the message is shorter, substr returns all of it and the comparison fails
    // without throwing.
    EXPECT_EQ(r.text.substr(0, c.mustSay.size()), c.mustSay);
  }

  const std::string help = Parse({"--help"}).text;
  // The space after "--timestamps" matters: without it the line for "--timestamps=delta" would
  // satisfy the search, and the plain form could vanish from the help unnoticed.
  for (const char* text : {"--view VIEW", "--timestamps ", "--timestamps=delta"})
    EXPECT_NE(help.find(text), std::string::npos) << text;
}

TEST(CommandLine, Plot) {
  EXPECT_FALSE(Parse({}).options.plot);
  EXPECT_FALSE(Parse({"/dev/ttyUSB0"}).options.plot);
  // The switch stands between the device and another option, to show that it takes neither of them
  // as a value.
  const CommandLineResult r = Parse({"/dev/ttyUSB0", "--plot", "--timestamps"});
  ASSERT_EQ(r.action, CommandLineAction::Run) << r.text;
  EXPECT_TRUE(r.options.plot);
  EXPECT_EQ(r.options.timestamps, TTimestamps::Time);
  // A switch refuses an attached value instead of ignoring it, so "=yes" is an error and not a
  // longer way to turn the plot on.
  EXPECT_EQ(Parse({"--plot=yes"}).action, CommandLineAction::Error);
  EXPECT_NE(Parse({"--help"}).text.find("--plot"), std::string::npos);
}

TEST(CommandLine, InputLineEndsAndFit) {
  const CommandLineResult plain = Parse({});
  EXPECT_FALSE(plain.options.input);
  EXPECT_FALSE(plain.options.fit);
  EXPECT_EQ(plain.options.lineEnd, "\n\r");  // as the send command ends its text

  struct Case {
    std::vector<std::string> args;
    std::string lineEnd;
  };
  // "--eol crlf --input" is accepted, so the rule that --eol needs --input is applied to the whole
  // command line and not at the moment --eol is read. "none" gives an empty string, which is
  // different from leaving --eol out: that keeps "\n\r". A later --eol replaces an earlier one, so
  // "none" and then "cr" gives "\r".
  const Case cases[] = {
      {{"--input"}, "\n\r"},
      {{"--input", "--eol", "lf"}, "\n"},
      {{"--input", "--eol=CR"}, "\r"},
      {{"--eol", "crlf", "--input"}, "\r\n"},
      {{"--input", "--eol", "lfcr"}, "\n\r"},
      {{"--input", "--eol", "none"}, ""},
      {{"--input", "--eol", "none", "--eol", "cr"}, "\r"},
  };
  for (const Case& c : cases) {
    const CommandLineResult r = Parse(c.args);
    ASSERT_EQ(r.action, CommandLineAction::Run) << c.args.back() << r.text;
    EXPECT_TRUE(r.options.input);
    EXPECT_EQ(r.options.lineEnd, c.lineEnd) << c.args.back();
  }
  EXPECT_TRUE(Parse({"--fit"}).options.fit);

  // In the third row the value itself is good. It is refused because nothing on the line would use
  // it.
  const BadCase bad[] = {
      {{"--input", "--eol", "nl"}, "monitor: --eol: invalid value \"nl\"; accepted: lf, cr, crlf, lfcr or none"},
      {{"--input", "--eol"}, "monitor: --eol: the value is missing; see --help"},
      {{"--eol", "lf"}, "monitor: --eol says how typed lines end: it needs --input"},
      {{"--fit=yes"}, "monitor: --fit: takes no value, but was given \"yes\"; see --help"},
  };
  for (const BadCase& c : bad) {
    const CommandLineResult r = Parse(c.args);
    ASSERT_EQ(r.action, CommandLineAction::Error) << c.args.back();
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_EQ(r.text.substr(0, c.mustSay.size()), c.mustSay);
  }
}

TEST(CommandLine, Terminal) {
  struct Case {
    std::vector<std::string> args;
    std::string lineEnd;
    // The control byte that the caret form stands for, which is the low five bits of the
    // character: "T" is 0x54 and gives 0x14, "]" is 0x5D and gives 0x1D. Lower case gives the same
    // as upper case, so "^x" (0x78) is 0x18.
    std::uint8_t commandKey;
  };
  // With -t the default line end is "\r" and not the "\n\r" used elsewhere, and --eol is allowed
  // without --input. The last row runs -r and -t together and adds a log and a view, which
  // terminal mode accepts.
  const Case cases[] = {
      {{"-t", "/dev/ttyUSB0"}, "\r", 0x14},  // Enter as CR, Ctrl-T
      {{"--terminal", "--eol", "crlf"}, "\r\n", 0x14},
      {{"-t", "--command-key", "^A"}, "\r", 0x01},
      {{"-t", "--command-key=^]"}, "\r", 0x1D},
      {{"-t", "--command-key", "^x"}, "\r", 0x18},
      {{"-rt", "--log", "s.log", "--view", "text"}, "\r", 0x14},
  };
  for (const Case& c : cases) {
    const CommandLineResult r = Parse(c.args);
    ASSERT_EQ(r.action, CommandLineAction::Run) << r.text;
    EXPECT_TRUE(r.options.terminal);
    EXPECT_EQ(r.options.lineEnd, c.lineEnd);
    EXPECT_EQ(r.options.commandKey, c.commandKey);
  }
  EXPECT_FALSE(Parse({}).options.terminal);

  // ^M and ^[ are control characters but not allowed as the command key: they are 0x0D, the byte
  // of Enter, and 0x1B, the byte of Escape. A letter without the caret, or more than one character
  // after it, is invalid too. The last three rows are options that are good alone but cannot be
  // combined with a terminal.
  const BadCase bad[] = {
      {{"-t", "--command-key", "^M"}, "monitor: --command-key: invalid value \"^M\"; give ^ and a letter"},
      {{"-t", "--command-key", "^["}, "monitor: --command-key: invalid value \"^[\""},
      {{"-t", "--command-key", "T"}, "monitor: --command-key: invalid value \"T\""},
      {{"-t", "--command-key", "^TT"}, "monitor: --command-key: invalid value \"^TT\""},
      {{"--command-key", "^A"}, "monitor: --command-key is the command key of -t/--terminal: it needs -t/--terminal"},
      {{"-t", "--input"}, "monitor: --input cannot be used with -t/--terminal"},
      {{"-t", "--plot"}, "monitor: --plot cannot be used with -t/--terminal"},
      {{"-t", "--choose"}, "monitor: --choose cannot be used with -t/--terminal"},
  };
  for (const BadCase& c : bad) {
    const CommandLineResult r = Parse(c.args);
    ASSERT_EQ(r.action, CommandLineAction::Error) << c.args.back();
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_EQ(r.text.substr(0, c.mustSay.size()), c.mustSay);
  }
  // On Windows the window's program refuses it, naming the console program, which takes it.
  CommandLineSystem windowsSystem = WindowsCommandLineSystem();
  // The system object as WindowsCommandLineSystem returns it does not allow a terminal, so -t is
  // refused although it is a known option.
  const CommandLineResult window = ParseCommandLine({"monitor", "-t", "COM4"}, windowsSystem);
  EXPECT_EQ(window.action, CommandLineAction::Error);
  EXPECT_EQ(window.text,
            "monitor: -t/--terminal: monitor.exe has no console of its own; monitor.com takes it "
            "(\"monitor -t\" in cmd.exe or PowerShell runs monitor.com)");
  // This flag is the only thing changed between the two systems. With it set, the same option is
  // accepted and gets the same defaults as in the Linux cases above.
  windowsSystem.terminal = true;
  const CommandLineResult console = ParseCommandLine({"monitor", "-t", "COM4", "--command-key", "^A"}, windowsSystem);
  ASSERT_EQ(console.action, CommandLineAction::Run) << console.text;
  EXPECT_TRUE(console.options.terminal);
  EXPECT_EQ(console.options.commandKey, 0x01);
  EXPECT_EQ(console.options.lineEnd, "\r");
}

// The ways a command line can spell options, as picocom-style users type them.
TEST(CommandLine, ArgumentForms) {
  struct Case {
    std::vector<std::string> args;
    CommandLineAction action;
    std::string device;  // for Run and List
    std::uint32_t baud;
    bool reconnect;
  };
  // A run of short options is read from left to right. In "-rb 300" the switch r is followed by b,
  // which needs a value; nothing is left in the argument, so the next one is used. In "-b=300" the
  // "=" is a separator and not part of the value. In "--log -b COM1" the "-b" is the log's value,
  // so the baud rate stays at 19200 and COM1 is the device.
  const Case cases[] = {
      {{"-rl"}, CommandLineAction::List, "\\\\.\\COM3", 19200, true},       // switches run together
      {{"-rb", "300", "COM2"}, CommandLineAction::Run, "COM2", 300, true},  // the last takes the next argument
      {{"-b=300"}, CommandLineAction::Run, "\\\\.\\COM3", 300, false},
      {{"--b", "600"}, CommandLineAction::Run, "\\\\.\\COM3", 600, false},         // a one-letter name after "--"
      {{"--", "-b"}, CommandLineAction::Run, "/home/user/work/-b", 19200, false},  // after "--" only devices
      {{"-"}, CommandLineAction::Run, "/home/user/work/-", 19200, false},
      {{"--log", "-b", "COM1"}, CommandLineAction::Run, "COM1", 19200, false},  // a value may start with "-"
  };
  for (const Case& c : cases) {
    std::string label;
    for (const std::string& a : c.args) label += a + " ";
    const CommandLineResult r = Parse(c.args);
    ASSERT_EQ(r.action, c.action) << label << r.text;
    EXPECT_EQ(r.options.device, c.device) << label;
    EXPECT_EQ(r.options.baudRate, c.baud) << label;
    EXPECT_EQ(r.options.reconnect, c.reconnect) << label;
  }
  // The other half of the last row above: the "-b" ended up as the name of the log file.
  EXPECT_EQ(Parse({"--log", "-b"}).options.logFile, "/home/user/work/-b");

  // Unknown options are gathered into one message, and in a run like "-lq" only the unknown letter
  // is named. "-baud" is not taken for a misspelled --baud: it is -b with the rest, "aud", as its
  // value. Help gives way to an unknown option, although it wins over a bad value such as "-b x".
  const BadCase bad[] = {
      {{"-x", "--y"}, "monitor: -x, --y: unknown options; see --help"},
      {{"-lq"}, "monitor: -q: unknown option; see --help"},
      {{"--reconnect=1"}, "monitor: -r/--reconnect: takes no value, but was given \"1\"; see --help"},
      {{"-r=1"}, "monitor: -r/--reconnect: takes no value, but was given \"1\"; see --help"},
      {{"-rb"}, "monitor: -b/--baud: the value is missing; see --help"},
      {{"--log"}, "monitor: --log: the value is missing; see --help"},
      {{"-baud"}, "monitor: -b/--baud: invalid value \"aud\""},
      {{"--bogus", "--help"},
       "monitor: --bogus: unknown option; see --help"},  // help is only for a command line that parses
  };
  for (const BadCase& c : bad) {
    const CommandLineResult r = Parse(c.args);
    ASSERT_EQ(r.action, CommandLineAction::Error) << c.args.front();
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_EQ(r.text.substr(0, c.mustSay.size()), c.mustSay);
  }
}

// Windows takes the same options; only names differ: no paths made from the current folder, and no
// Linux device names in what it says.
TEST(CommandLine, WindowsRules) {
  // The list is taken by value, so the program name can be inserted without touching the caller's
  // arguments. Messages still begin with "monitor: " and not "monitor.exe: ", which shows that the
  // prefix does not come from element 0.
  auto parse = [](std::vector<std::string> args) {
    args.insert(args.begin(), "monitor.exe");
    return ParseCommandLine(args, WindowsCommandLineSystem());
  };
  const CommandLineResult r =
      parse({"COM12", "-b", "9600", "-d", "7", "-p", "e", "--log", "out.txt", "-r", "--scrollback", "500"});
  ASSERT_EQ(r.action, CommandLineAction::Run) << r.text;
  EXPECT_EQ(r.options.device, "COM12");
  EXPECT_EQ(r.options.baudRate, 9600u);
  EXPECT_EQ(r.options.parity, ptEVEN);
  // The log name stays relative as typed, where the Linux rules would have put the current folder
  // in front.
  EXPECT_EQ(r.options.logFile, "out.txt");
  EXPECT_TRUE(r.options.reconnect);
  // Comparing the optional itself with a number needs no has_value check first: an empty optional
  // is simply unequal.
  EXPECT_EQ(r.options.scrollback, 500u);
  EXPECT_EQ(parse({"\\\\.\\com3"}).options.device, "\\\\.\\com3");
  EXPECT_EQ(parse({"\\\\.\\CNCA0"}).options.device, "\\\\.\\CNCA0");  // other devices go to the system as named
  EXPECT_EQ(parse({"COM0"}).text, "monitor: COM0: COM names start at COM1; --list shows the serial devices present");
  // Comparing the two results with each other, and not with a literal, keeps the wording the same
  // under both sets of rules even when it is changed.
  EXPECT_EQ(parse({"-b", "0"}).text, Parse({"-b", "0"}).text);  // the same words as on Linux
  EXPECT_EQ(parse({"--list"}).action, CommandLineAction::List);
  EXPECT_TRUE(parse({"COM4", "--plot"}).options.plot);
  // The window's input line, a fitting memo and line errors (counted as queries) are there too.
  const CommandLineResult all = parse({"COM4", "--input", "--eol", "cr", "--fit", "--line-errors"});
  ASSERT_EQ(all.action, CommandLineAction::Run) << all.text;
  EXPECT_TRUE(all.options.input);
  EXPECT_EQ(all.options.lineEnd, "\r");
  EXPECT_TRUE(all.options.fit);
  EXPECT_TRUE(all.options.lineErrors);
  EXPECT_EQ(parse({"--eol", "lf"}).text, Parse({"--eol", "lf"}).text);

  const std::string help = parse({"--help"}).text;
  EXPECT_NE(help.find("Usage: monitor [options] [DEVICE]"), std::string::npos);
  EXPECT_NE(help.find("COMn or \\\\.\\COMn (default COM3)"), std::string::npos) << help;
  EXPECT_NE(help.find("--scrollback CHARS"), std::string::npos);
  // A search for something that must not be there: npos is the passing result here, in contrast to
  // the checks above.
  EXPECT_EQ(help.find("/dev/"), std::string::npos) << help;
  EXPECT_EQ(help.find("$SERIAL_"), std::string::npos) << help;
}

TEST(CommandLine, FileTransfers) {
  using T = MonitorOptions::TTransfer;
  // --xmodem-1k changes how the file is sent and is a field of its own, so the kind of transfer
  // stays XModemSend.
  const CommandLineResult x = Parse({"/dev/ttyUSB0", "--xmodem-send", "fw.bin", "--xmodem-1k"});
  ASSERT_EQ(x.action, CommandLineAction::Run) << x.text;
  EXPECT_EQ(x.options.transfer, T::XModemSend);
  EXPECT_EQ(x.options.transferPaths, std::vector<std::string>{kHere + "/fw.bin"});
  EXPECT_TRUE(x.options.xmodem1k);
  const CommandLineResult y = Parse({"--ymodem-send", "a", "--ymodem-send=/tmp/b"});
  EXPECT_EQ(y.options.transfer, T::YModemSend);
  // --ymodem-send adds a file each time it is given, in order, where most options let the last one
  // replace the others. The relative "a" gets the current folder and "/tmp/b" stays. The expected
  // vector stands in parentheses because the macro would otherwise take the comma inside the
  // braces as the end of an argument.
  EXPECT_EQ(y.options.transferPaths, (std::vector<std::string>{kHere + "/a", "/tmp/b"}));
  EXPECT_EQ(Parse({"--xmodem-receive", "../in.bin"}).options.transferPaths,
            std::vector<std::string>{"/home/user/in.bin"});
  EXPECT_EQ(Parse({"--ymodem-receive", "."}).options.transfer, T::YModemReceive);
  EXPECT_EQ(Parse({}).options.transfer, T::None);

  // A second file for --xmodem-receive is refused rather than replacing the first, and two kinds
  // of transfer in one run are refused as well. --xmodem-1k needs --xmodem-send in particular:
  // with --ymodem-send it is still an error. The text may stand anywhere in the message.
  const std::pair<std::vector<std::string>, const char*> bad[] = {
      {{"--xmodem-send="}, "--xmodem-send: invalid value \"\"; give the path of a file"},
      {{"--xmodem-send", "a", "--ymodem-receive", "d"}, "--xmodem-send and --ymodem-receive: one file transfer a run"},
      {{"--xmodem-receive", "a", "--xmodem-receive", "b"}, "--xmodem-receive was given 2 times: it takes one file"},
      {{"--ymodem-receive", "a", "--ymodem-receive", "b"}, "it takes one folder"},
      {{"--xmodem-1k"}, "--xmodem-1k says how XMODEM sends: it needs --xmodem-send"},
      {{"--ymodem-send", "a", "--xmodem-1k"}, "it needs --xmodem-send"},
      {{"--ymodem-send", "a", "--input"}, "--ymodem-send cannot be used with --input"},
      {{"--xmodem-receive", "a", "--choose"}, "--xmodem-receive cannot be used with --choose"},
  };
  for (const auto& [args, says] : bad) {
    const CommandLineResult r = Parse(args);
    ASSERT_EQ(r.action, CommandLineAction::Error) << args[0];
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_NE(r.text.find(says), std::string::npos) << r.text;
  }
  // Windows takes the same options, with its own paths as given, and its help has their words.
  const CommandLineResult windows = ParseCommandLine(
      {"monitor.exe", "COM4", "--ymodem-send", "a.bin", "--ymodem-send", "b\\c.bin"}, WindowsCommandLineSystem());
  ASSERT_EQ(windows.action, CommandLineAction::Run) << windows.text;
  EXPECT_EQ(windows.options.transfer, MonitorOptions::TTransfer::YModemSend);
  // Both names come back untouched: no folder in front, and the backslash neither changed nor read
  // as an escape.
  EXPECT_EQ(windows.options.transferPaths, (std::vector<std::string>{"a.bin", "b\\c.bin"}));
  const std::string windowsHelp = ParseCommandLine({"monitor.exe", "-h"}, WindowsCommandLineSystem()).text;
  // "--send " is searched for with its space, since "--send-file" would otherwise be enough to
  // find it.
  for (const char* option : {"--xmodem-send", "--ymodem-receive", "--send ", "--expect", "--send-file", "--char-delay"})
    EXPECT_NE(windowsHelp.find(option), std::string::npos) << option;
  EXPECT_NE(Parse({"-h"}).text.find("--ymodem-receive DIR"), std::string::npos);
}

// Sends and expects go into one list in the order typed, because a script that waits before it
// sends is not the same script. Escapes are resolved for --send while parsing: the four characters
// AT\r become "AT" and a carriage return, and \x0d gives the same byte. The text of --expect is a
// regular expression and is stored as written.
TEST(CommandLine, SendAndExpectKeepTheirOrder) {
  const CommandLineResult r =
      Parse({"--send", "AT\\r", "--expect", "OK", "--send=ATI\\x0d", "--expect", "^v[0-9]+", "--timeout", "0.5"});
  ASSERT_EQ(r.action, CommandLineAction::Run) << r.text;
  using K = TScriptStep::Kind;
  // The loop below indexes up to 3, so the size has to be certain first; with fewer steps ASSERT
  // ends the test before an index runs past the end.
  ASSERT_EQ(r.options.script.size(), 4u);
  const std::pair<K, std::string> steps[] = {
      {K::Send, "AT\r"}, {K::Expect, "OK"}, {K::Send, "ATI\r"}, {K::Expect, "^v[0-9]+"}};
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(r.options.script[i].kind, steps[i].first) << i;
    EXPECT_EQ(r.options.script[i].text, steps[i].second) << i;
  }
  // The option is given in seconds and stored in milliseconds: 0.5 becomes 500. Without --timeout
  // the wait is 10 seconds.
  EXPECT_EQ(r.options.expectTimeoutMs, 500u);
  EXPECT_EQ(Parse({"--expect", "x"}).options.expectTimeoutMs, 10000u);

  // The expression is tried while parsing, so a bad one is reported before the run starts. At 257
  // characters it is one over the limit. "1e3" and "nan" are forms that the usual number
  // conversions of C and C++ accept, but a timeout given that way is refused, as are zero and
  // 86401, one second more than a day.
  const std::pair<std::vector<std::string>, const char*> bad[] = {
      {{"--send", "a\\q"}, "--send: invalid value \"a\\q\"; \"\\q\" is not an escape"},
      {{"--expect", "(unclosed"}, "--expect: invalid value \"(unclosed\"; not a regular expression"},
      {{"--expect", ""}, "--expect"},
      {{"--expect", std::string(257, 'a')}, "--expect: the expression is 257 characters long; at most 256"},
      {{"--expect", "x", "--timeout", "0"}, "--timeout: invalid value \"0\""},
      {{"--expect", "x", "--timeout", "soon"}, "--timeout"},
      {{"--expect", "x", "--timeout", "1e3"}, "--timeout"},
      {{"--expect", "x", "--timeout", "nan"}, "--timeout"},
      {{"--expect", "x", "--timeout", "86401"}, "--timeout"},
      {{"--send", "x", "--timeout", "2"}, "--timeout says how long --expect waits: it needs --expect"},
      {{"--send", "x", "--xmodem-send", "f"}, "--xmodem-send cannot be used with --send"},
  };
  for (const auto& [args, says] : bad) {
    const CommandLineResult e = Parse(args);
    ASSERT_EQ(e.action, CommandLineAction::Error) << args[0];
    EXPECT_EQ(e.exitCode, 2);
    EXPECT_NE(e.text.find(says), std::string::npos) << e.text;
  }
}

TEST(CommandLine, SendFileAndItsPacing) {
  const CommandLineResult r = Parse({"--send-file", "boot.txt", "--char-delay", "2", "--line-delay=0"});
  ASSERT_EQ(r.action, CommandLineAction::Run) << r.text;
  EXPECT_EQ(r.options.sendFile, kHere + "/boot.txt");
  EXPECT_EQ(r.options.charDelayMs, 2u);
  // Zero is a valid delay, unlike the timeout above, where it is refused.
  EXPECT_EQ(r.options.lineDelayMs, 0u);
  // The highest delay allowed; 60001 in the table below is the first one refused.
  EXPECT_EQ(Parse({"--send-file", "a", "--line-delay", "60000"}).options.lineDelayMs, 60000u);
  // The delays pace pasted text too: they stand alone.
  const CommandLineResult paste = Parse({"--char-delay", "5"});
  ASSERT_EQ(paste.action, CommandLineAction::Run) << paste.text;
  EXPECT_EQ(paste.options.charDelayMs, 5u);
  // "-1" after --char-delay is taken as its value and then found invalid, not read as an option of
  // its own. In the last row the message names --ymodem-send first although it was typed second,
  // so the order of the names does not follow the command line.
  const std::pair<std::vector<std::string>, const char*> bad[] = {
      {{"--send-file="}, "--send-file: invalid value \"\"; give the path of a file"},
      {{"--send-file", "a", "--line-delay", "60001"}, "--line-delay: \"60001\" is too large; at most 60000 ms"},
      {{"--send-file", "a", "--char-delay", "-1"}, "--char-delay: invalid value \"-1\""},
      {{"--send-file", "a", "--send", "x"}, "--send-file cannot be used with --send"},
      {{"--send-file", "a", "--ymodem-send", "b"}, "--ymodem-send cannot be used with --send-file"},
  };
  for (const auto& [args, says] : bad) {
    const CommandLineResult e = Parse(args);
    ASSERT_EQ(e.action, CommandLineAction::Error) << args[0];
    EXPECT_EQ(e.exitCode, 2);
    EXPECT_NE(e.text.find(says), std::string::npos) << e.text;
  }
}

TEST(CommandLine, ControlLinesAndPolling) {
  struct Case {
    std::vector<std::string> args;
    bool dtr, rts;
    THwFlowControl flow;
    // 16 bits wide, so 65535 is both the largest value accepted and the largest the field can
    // hold.
    std::uint16_t poll;
  };
  // Switching RTS off also changes the flow setting. hfNONERTSON would raise the line on opening,
  // so "--rts off" has to give hfNONE. DTR has no such link and changes only its own field.
  const Case cases[] = {
      {{}, true, true, hfNONERTSON, 50},  // both raised, every 50 ms: the window's own
      {{"--dtr", "off"}, false, true, hfNONERTSON, 50},
      {{"--dtr=OFF", "--rts", "off"}, false, false, hfNONE, 50},  // RTS low from the open: no flow, RTS off
      {{"--rts", "on", "-f", "hard"}, true, true, hfRTSCTS, 50},
      {{"--dtr", "off", "--dtr", "on"}, true, true, hfNONERTSON, 50},  // the last one counts
      {{"--poll", "5"}, true, true, hfNONERTSON, 5},
      {{"--poll=65535"}, true, true, hfNONERTSON, 65535},
  };
  for (const Case& c : cases) {
    // The row is const, so its arguments are copied before a device is added. The device also
    // makes sure that args[0] in the messages exists for the first row, which has no arguments.
    std::vector<std::string> args = c.args;
    args.push_back("/dev/ttyUSB0");
    const CommandLineResult r = Parse(args);
    ASSERT_EQ(r.action, CommandLineAction::Run) << args[0] << ": " << r.text;
    EXPECT_EQ(r.options.dtr, c.dtr) << args[0];
    EXPECT_EQ(r.options.rts, c.rts) << args[0];
    EXPECT_EQ(r.options.hwFlow, c.flow) << args[0];
    EXPECT_EQ(r.options.pollingDelay, c.poll) << args[0];
  }
  // Together with the good rows this covers both edges of the polling time: 5 and 65535 pass, 4
  // and 65536 do not. Below the range the value is called invalid, above it too large. "--rts off"
  // is refused with hard flow control, which needs the RTS line for itself.
  const BadCase bad[] = {
      {{"--dtr", "maybe"}, "--dtr: invalid value \"maybe\"; accepted: on or off"},
      {{"--rts"}, "--rts: the value is missing"},
      {{"--rts", "off", "-f", "hard"}, "--rts off cannot be used with RTS/CTS flow control (-f/--flow hard)"},
      {{"--poll", "4"}, "--poll: invalid value \"4\"; give the time in ms as a whole number from 5 to 65535"},
      {{"--poll", "0"}, "--poll: invalid value \"0\""},
      {{"--poll", "65536"}, "--poll: \"65536\" is too large; at most 65535 ms"},
      {{"--poll", "fast"}, "--poll: invalid value"},
  };
  for (const BadCase& c : bad) {
    const CommandLineResult r = Parse(c.args);
    ASSERT_EQ(r.action, CommandLineAction::Error) << c.args[0];
    EXPECT_NE(r.text.find(c.mustSay), std::string::npos) << r.text;
  }
  const std::string help = Parse({"--help"}).text;
  EXPECT_NE(help.find("--poll MS"), std::string::npos);
  EXPECT_NE(help.find("lower latency for more wake-ups"), std::string::npos) << help;
  // The options given are known by name, so a dialog can tell what the user said.
  const MonitorOptions given = Parse({"-b", "9600", "--dtr", "off", "COM4"}).options;
  // Options are asked for by their long name without dashes, even when the short form was typed,
  // as with -b here. The device has no option name and is known as "device".
  EXPECT_TRUE(given.Given("baud") && given.Given("dtr") && given.Given("device"));
  // Parity has its default value, but a default does not count as given.
  EXPECT_FALSE(given.Given("parity"));
}

TEST(CommandLine, HelpLinesFitAndLineUp) {
  for (const CommandLineSystem& system : {LinuxCommandLineSystem("/"), WindowsCommandLineSystem()}) {
    const std::string help = ParseCommandLine({"monitor", "-h"}, system).text;
    ASSERT_FALSE(help.empty());
    // The loop below relies on this closing newline: each find then hits one, and after the last
    // line start equals the size of the text, which ends the loop.
    EXPECT_EQ(help.back(), '\n');
    std::size_t start = 0;
    while (start < help.size()) {
      const std::size_t end = help.find('\n', start);
      const std::string line = help.substr(start, end - start);
      EXPECT_LE(line.size(), 98u) << line;
      // An option's description, or the rest of one, starts in column 26.
      if (line.rfind("  -", 0) == 0 || line.rfind("      --", 0) == 0 || line.rfind("                ", 0) == 0) {
        // Columns count from zero here: line[26] is the first character of the description, and
        // the two before it must be spaces, so an option's name cannot run into its text. The size
        // is tested first, and && stops there on a short line, so no index goes past the end.
        // Lines that begin in another way, such as headings, are not checked for this.
        EXPECT_TRUE(line.size() > 26 && line[25] == ' ' && line[26] != ' ' && line[24] == ' ') << line;
      }
      start = end + 1;
    }
  }
}

TEST(CommandLine, DescribesTheLineSettings) {
  // Options that no command line has touched already hold the same line settings as an empty
  // command line gives.
  MonitorOptions o;
  EXPECT_EQ(DescribeLineSettings(o), "19200 bit/s, 8 data bits, no parity, 1 stop bit, no flow control");
  o.baudRate = 250000;
  o.dataBits = db5BITS;
  o.parity = ptMARK;
  o.stopBits = sb1HALFBITS;
  o.hwFlow = hfRTSCTS;
  EXPECT_EQ(DescribeLineSettings(o), "250000 bit/s, 5 data bits, mark parity, 1.5 stop bits, RTS/CTS flow control");
  // Hardware flow control has to go back to its plain value first, so that the software setting is
  // the only one left to describe.
  o.hwFlow = hfNONERTSON;
  o.swFlow = sfXONXOFF;
  // Looks at the last part only: rfind finds the last separator, and + 2 steps over its comma and
  // space.
  EXPECT_EQ(DescribeLineSettings(o).substr(DescribeLineSettings(o).rfind(", ") + 2), "XON/XOFF flow control");
}

}  // namespace

// A raw TCP port carries bytes only: line settings given for it are taken (the run goes on) and
// said to change nothing; an RFC 2217 port and a serial device take them without a word.
TEST(CommandLine, RawTcpSaysLineSettingsChangeNothing) {
  struct Case {
    std::vector<std::string> args;
    std::string warning;  // empty: none
  };
  // The scheme is recognised in any letter case, but the name is repeated as typed. The message
  // lists just the options that have no effect, in the same short and long form as the errors, and
  // its verb follows their number: two "change nothing", one "changes nothing". --view and -r do
  // not concern the line, so they cause no warning even with raw TCP.
  const Case cases[] = {
      {{"tcp://host:7000", "-b", "115200", "-p", "e"},
       "monitor: tcp://host:7000: raw TCP carries no line settings or control lines, so -b/--baud, -p/--parity "
       "change nothing; the port server sets its line (rfc2217:// passes them on)"},
      {{"TCP://host:7000", "--dtr", "off"},
       "monitor: TCP://host:7000: raw TCP carries no line settings or control "
       "lines, so --dtr changes nothing; the port server sets its line "
       "(rfc2217:// passes them on)"},
      {{"tcp://host:7000", "--view", "hex", "-r"}, ""},
      {{"rfc2217://host:7000", "-b", "115200"}, ""},
      {{"/dev/ttyUSB0", "-b", "115200"}, ""},
  };
  for (const Case& c : cases) {
    const CommandLineResult r = Parse(c.args);
    ASSERT_EQ(r.action, CommandLineAction::Run) << c.args[0] << r.text;
    if (c.warning.empty()) {
      EXPECT_TRUE(r.warnings.empty()) << c.args[0];
    } else {
      // The whole list is compared, so there must be exactly one warning however many options it
      // names.
      EXPECT_EQ(r.warnings, std::vector<std::string>{c.warning});
    }
  }
}
