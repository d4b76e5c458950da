// The monitor's command line, parsed without a window: good values land in MonitorOptions, bad ones
// come back as one line naming the option and what it accepts, with exit code 2.
#include "CommandLine.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Feeds argument lists to ParseCommandLine and compares the returned action, options, text and
// exit code with expected values. The tests go through Parse, which supplies a program name and
// the fixed directory below, so expected paths do not depend on where the tests run. The larger
// tests are tables walked by a loop: a row holds the arguments and what must come back. The last
// test skips parsing and fills a MonitorOptions by hand to check the wording of
// DescribeLineSettings. No state is carried from one test to the next.
const QString kHere = QStringLiteral("/home/user/work");

// Puts "monitor" first because the parser expects the program name ahead of the real arguments;
// without it the first argument under test would take that place. Relative device and log names
// resolve against kHere.
CommandLineResult Parse(const std::vector<std::string>& args) {
  QStringList list{QStringLiteral("monitor")};
  for (const std::string& a : args) list << QString::fromStdString(a);
  return ParseCommandLine(list, kHere);
}

TEST(CommandLine, DefaultsAreTheWindowsOwnSettings) {
  const CommandLineResult r = Parse({"/dev/ttyUSB0"});
  // The action is asserted before the options are read, and the parser's own text is printed if it
  // refused the line.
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
  // An option without a device still leaves the default port in place.
  EXPECT_EQ(Parse({"-b", "9600"}).options.device, "\\\\.\\COM3");  // no device given
}

struct DeviceCase {
  std::string arg;
  std::string device;
};

// A recognised port name comes back exactly as typed, letter case included; other names become
// absolute paths under kHere. COM256 is the highest number kept as a port, and a leading zero as
// in COM05 makes it a file name. "../dev/./ttyACM0" climbs out of work and drops the dot, giving
// /home/user/dev/ttyACM0.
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
  };
  for (const DeviceCase& c : cases) {
    const CommandLineResult r = Parse({c.arg});
    ASSERT_EQ(r.action, CommandLineAction::Run) << c.arg << ": " << r.text;
    EXPECT_EQ(r.options.device, c.device) << c.arg;
  }
}

TEST(CommandLine, GoodLineSettingsShortAndLong) {
  // Each row states all six settings, not just the one its arguments change, so an option that
  // disturbs a neighbouring setting fails too.
  struct Case {
    std::vector<std::string> args;
    std::uint32_t baud;
    TDataBits data;
    TParity parity;
    TStopBits stop;
    THwFlowControl hw;
    TSwFlowControl sw;
  };
  // 4000000000 is above the signed 32-bit maximum of 2147483647, so the rate has to stay unsigned
  // throughout. The 28-digit 9600 shows that leading zeros do not count as too large. The 1.5 stop
  // bits row also asks for 5 data bits, since that pairing is the only one accepted.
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
    // The arguments joined with spaces identify the failing row, which the line number of a check
    // inside the loop cannot do.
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
  const CommandLineResult r = Parse({"-r", "--scrollback", "1000000", "--log", "logs/../out.txt", "COM1"});
  ASSERT_EQ(r.action, CommandLineAction::Run) << r.text;
  EXPECT_TRUE(r.options.reconnect);
  // Must stop the test here if the value is absent, because dereferencing an empty optional on the
  // next line is undefined.
  ASSERT_TRUE(r.options.scrollback.has_value());
  EXPECT_EQ(*r.options.scrollback, 1000000u);
  // "logs/.." cancels out, so the relative log name ends up directly under kHere.
  EXPECT_EQ(r.options.logFile, "/home/user/work/out.txt");
  EXPECT_EQ(r.options.device, "COM1");
  EXPECT_TRUE(Parse({"--reconnect"}).options.reconnect);

  EXPECT_EQ(Parse({"-l"}).action, CommandLineAction::List);
  EXPECT_EQ(Parse({"--list"}).action, CommandLineAction::List);
  for (const char* help : {"-h", "--help"}) {
    const CommandLineResult h = Parse({help});
    EXPECT_EQ(h.action, CommandLineAction::Help);
    // EXPECT rather than ASSERT, so one run reports every option name the help text lacks.
    for (const char* option : {"--baud", "--databits", "--parity", "--stopbits", "--flow", "--list", "--reconnect",
                               "--scrollback", "--log", "--version", "DEVICE"})
      EXPECT_NE(h.text.find(option), std::string::npos) << option;
  }
  // Help wins over a bad value next to it, as a user asking for help expects.
  EXPECT_EQ(Parse({"-b", "x", "--help"}).action, CommandLineAction::Help);
  for (const char* version : {"-v", "--version"}) {
    const CommandLineResult v = Parse({version});
    EXPECT_EQ(v.action, CommandLineAction::Version);
    // The version text ends with a newline, whereas error texts must contain none.
    EXPECT_EQ(v.text, std::string(MonitorVersion()) + "\n");
  }
}

struct BadCase {
  std::vector<std::string> args;
  // Matched as a substring: a row with only the option name leaves the rest of the wording free,
  // while a longer one pins it.
  std::string mustSay;  // names the option and what it takes
};

TEST(CommandLine, BadValuesAreRefusedWithOneLineAndExitCode2) {
  // The range rows sit one past the limit: 4294967296 is 2^32, one more than an unsigned 32-bit
  // rate can hold, and 9223372036854775808 is 2^63, one more than the signed 64-bit maximum. The
  // stop bit rows show that the check covers the combination: 1.5 is refused both with the default
  // 8 data bits and with an explicit 7.
  const BadCase cases[] = {
      {{"-b", "0"}, "-b/--baud: invalid value \"0\"; give the bit rate as a positive whole number"},
      {{"-b", "-9600"}, "-b/--baud"},
      {{"--baud", "fast"}, "-b/--baud: invalid value \"fast\""},
      {{"-b", "9600.5"}, "-b/--baud"},
      // Out of range: said so, with the limit, rather than "invalid".
      {{"-b", "4294967296"}, "-b/--baud: \"4294967296\" is too large; the highest bit rate is 4294967295 bit/s"},
      {{"-b", "99999999999"}, "-b/--baud: \"99999999999\" is too large"},
      {{"--baud=123456789012345678901234567890"}, "is too large"},
      {{"--scrollback", "9223372036854775808"}, "--scrollback: \"9223372036854775808\" is too large; at most "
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
      {{"--bogus"}, "Unknown option 'bogus'"},
      {{"-b"}, "Missing value after '-b'"},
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
    // With a start position of 0, rfind can match only at the very beginning, so this is a prefix
    // test.
    EXPECT_EQ(r.text.rfind("monitor: ", 0), 0u) << r.text;
    EXPECT_NE(r.text.find(c.mustSay), std::string::npos) << label << "-> " << r.text;
    EXPECT_EQ(r.text.find('\n'), std::string::npos) << r.text;
  }
}

TEST(CommandLine, DescribesTheLineSettings) {
  MonitorOptions o;
  // Untouched options describe the same defaults that parsing a bare device name yields.
  EXPECT_EQ(DescribeLineSettings(o), "19200 bit/s, 8 data bits, no parity, 1 stop bit, no flow control");
  o.baudRate = 250000;
  o.dataBits = db5BITS;
  o.parity = ptMARK;
  o.stopBits = sb1HALFBITS;
  o.hwFlow = hfRTSCTS;
  EXPECT_EQ(DescribeLineSettings(o), "250000 bit/s, 5 data bits, mark parity, 1.5 stop bits, RTS/CTS flow control");
  // Hardware flow control goes back to its default first, so that XON/XOFF is the only flow
  // control left to describe.
  o.hwFlow = hfNONERTSON;
  o.swFlow = sfXONXOFF;
  // Flow control is the last item, so the text after the final ", " is compared alone; the 2 skips
  // the comma and the space.
  EXPECT_EQ(DescribeLineSettings(o).substr(DescribeLineSettings(o).rfind(", ") + 2), "XON/XOFF flow control");
}

}  // namespace
