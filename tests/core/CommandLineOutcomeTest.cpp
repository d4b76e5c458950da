// The monitor's command line as a whole: what each command line comes to (the refusal word for
// word, or every setting it changes and the options it records as given) on Linux, in the Windows
// window's program and in the Windows console program, and the help of each, byte for byte.
#include "CommandLine.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace {

// `text` in quotes, CR and LF as \r and \n, other control characters and non-ASCII bytes as \xNN.
std::string Quoted(const std::string& text) {
  // The opening quote goes in here and the closing one at the return, so an empty text still shows
  // as a pair of quotes. The table relies on that: `--eol none` comes to eol="", which could not
  // be told from a missing value without the quotes. Nothing is trimmed or cut either, so the 256
  // letters of the longest accepted --expect come out in full.
  std::string out = "\"";
  // Works byte by byte, not character by character. A character that takes two bytes in UTF-8
  // gives two escapes: the bytes C3 A9 come out as \xc3\xa9.
  for (const char c : text) {
    // Plain char may be signed, in which case a byte such as 0xE9 is a negative number. Without
    // this cast the value handed to the %02x below would be sign-extended to ffffffe9, eight
    // digits instead of two. As an unsigned char it is 233, which fails the test for below 0x20,
    // passes the one for 0x7f and above, and prints as \xe9.
    const auto byte = static_cast<unsigned char>(c);
    // CR and LF have to be tested before the range check below: they are 0x0d and 0x0a, both under
    // 0x20, and would otherwise come out as \x0d and \x0a. The table expects the short forms, for
    // example send="AT\r".
    if (c == '\r') {
      out += "\\r";
    } else if (c == '\n') {
      // The two marks keep the order of the bytes, so CR LF reads \r\n and LF CR reads \n\r. The
      // order is part of what the --eol cases check.
      out += "\\n";
    } else if (byte < 0x20 || byte >= 0x7f) {
      // The escape is a backslash, an x and two digits, four characters, and the terminating zero
      // makes five, so eight is enough for a value that cannot pass 0xff.
      char escaped[8];
      // Two lower-case digits, with a leading zero where needed: 0x01 gives \x01, ESC gives \x1b
      // and 0x7f gives \x7f. An expected outcome in the tables has to use the same lower-case
      // form, since the comparison is of whole strings.
      std::snprintf(escaped, sizeof escaped, "\\x%02x", byte);
      // Appended as a C string, up to the terminating zero that snprintf writes. A zero byte in
      // the text therefore does not end the output: it arrives here as the four characters \x00.
      out += escaped;
    } else {
      // What is left is 0x20 to 0x7e, and it passes as it is, the quote and the backslash
      // included. A pattern such as a\{4} therefore shows one backslash, and the source of the
      // table writes it as two only because it stands in a C++ string literal.
      out += c;
    }
  }
  return out + "\"";
}

// What a command line comes to, in one line: the refusal as it stands, or the action and every
// setting that differs from the defaults, the warnings and the options recorded as given. (A new
// field of MonitorOptions gets a line here, so that the table shows what sets it.)
std::string Outcome(const CommandLineResult& r) {
  // Three of the actions are complete after one word or text and return from here, so neither
  // their options nor their warnings show up in the outcome. A row that expects a refusal checks
  // the exit code and the message, not which settings had been taken before the fault was met.
  switch (r.action) {
    // The message is put in unquoted and unchanged, so it is compared to the last character. The
    // refusals in the tables end without a line feed, and one added to the message would fail
    // every such row.
    case CommandLineAction::Error: return "exit " + std::to_string(r.exitCode) + ": " + r.text;
    // One word stands for the whole help here; its text is held by the CommandLineHelp tests
    // further down. That keeps rows such as `-b x --help` short: they show that help wins over a
    // bad value, while `--bogus --help` shows that an unknown option wins over help.
    case CommandLineAction::Help: return "help";
    // The version text carries its own line feed and is not passed through Quoted, so the expected
    // outcome ends in a real line feed: "version monitor 1.0.0" and then the end of the line.
    case CommandLineAction::Version: return "version " + r.text;
    // Listing goes on to the settings just as a run does, because options given beside it are
    // still recorded: `--list -r` comes to "list reconnect=1 given=list,reconnect". The two differ
    // in the first word of the line alone.
    case CommandLineAction::List:
    case CommandLineAction::Run: break;
  }
  // A default-constructed set of options is the yardstick for the comparisons below. A setting
  // given with its default value is therefore not shown: `-f N` comes to "run given=flow", with
  // neither hw nor sw. Changing a default in MonitorOptions changes which rows mention the
  // setting, without any change in the parser.
  const MonitorOptions d;
  const MonitorOptions& o = r.options;
  // The line starts with the bare action and each item brings its own leading space, so no
  // trailing space is left when nothing follows. The order of the checks below is the order in the
  // expected strings: moving one of them breaks each row that shows it next to another setting.
  std::string s = r.action == CommandLineAction::List ? "list" : "run";
  // Holds `s` by reference, so each call extends the line being built. The value goes in without
  // quotes or escapes, which suits numbers and paths; texts that may hold control characters or be
  // empty, such as the line end and the script steps, are passed through Quoted by the caller
  // first.
  auto add = [&s](const std::string& name, const std::string& value) { s += " " + name + "=" + value; };
  // Takes the settings whatever their type, since their widths differ, and widens them to the
  // largest unsigned type. A character-sized value then prints as its number and not as a letter,
  // and a flag prints as 0 or 1. The largest value in the tables, a scrollback of
  // 9223372036854775807, fits with a bit to spare. A negative value would come out as a huge
  // number.
  auto num = [](auto v) { return std::to_string(static_cast<unsigned long long>(v)); };
  if (o.device != d.device) add("device", o.device);
  // The number is the parsed rate: `0000000000000000000000009600` shows as 9600, so leading zeros
  // count neither as a fault nor toward the limit. When the option is repeated the last value
  // holds, even after a bad one: `-b x -b 1200` comes to baud=1200.
  if (o.baudRate != d.baudRate) add("baud", num(o.baudRate));
  // The stored value is a code and not the count of bits: 5 data bits show as data=0 and 7 as
  // data=2. Eight bits are the default and are left out, so a row without `data` says 8.
  if (o.dataBits != d.dataBits) add("data", num(o.dataBits));
  // Another code: odd is 1, even 2, mark 3 and space 4, whether given as a letter or as a word and
  // in either case of letters (`--parity=MARK` gives 3). No parity is the default and does not
  // show.
  if (o.parity != d.parity) add("parity", num(o.parity));
  // Code 1 means 1.5 stop bits and code 2 means 2, so stop=1 in a row must not be read as one stop
  // bit. One stop bit is the default and shows nothing. Which codes can appear depends on the data
  // bits: 1.5 is refused unless there are 5, and 2 is refused with 5.
  if (o.stopBits != d.stopBits) add("stop", num(o.stopBits));
  // Two options reach this setting. `-f hard` makes it 2, and `--rts off` makes it 0 even though
  // no flow option was given, so `--dtr low --rts 0` shows hw=0 beside rts=0. The default is
  // neither of those values, which is why both show. `--rts HIGH` leaves it alone.
  if (o.hwFlow != d.hwFlow) add("hw", num(o.hwFlow));
  // The soft spellings, `soft`, `xonxoff`, `s` and `x`, all come to 1. It is kept apart from the
  // hardware setting, so a line with `-f soft --rts off` shows both, hw=0 and sw=1.
  if (o.swFlow != d.swFlow) add("sw", num(o.swFlow));
  // The plain flags are tested for being set and not compared with `d`: they count as off unless
  // asked for. Were the default of such a flag turned on, it would appear in every run and list
  // row.
  if (o.reconnect) add("reconnect", "1");
  // Tests whether a limit is present, not how large it is, and reads the number only then. No
  // limit is a state of its own and shows nothing; a limit of 0 cannot get here by the command
  // line, because the parser refuses it.
  if (o.scrollback) add("scrollback", num(*o.scrollback));
  // An empty path means no log, which cannot clash with a given one since `--log=` is refused. On
  // Linux the path is made absolute and tidied: logs/../out.txt becomes /home/user/work/out.txt.
  // On Windows it stays logs/../out.txt. The option takes the next argument even when that starts
  // with a dash: `--log -b COM1` logs to a file named -b.
  if (!o.logFile.empty()) add("log", o.logFile);
  // A flag without a value, shown as 1 when set. It keeps its hyphen so that the name matches the
  // one in the `given` list.
  if (o.lineErrors) add("line-errors", "1");
  // This flag is one of the two that allow `--eol`; the other is the terminal. The rows that give
  // a line end without either expect a refusal and never come this far.
  if (o.input) add("input", "1");
  // Compared with the default and not tested for being empty, because empty is a real choice here:
  // `--eol none` must show as eol="". The setting can also change without the option: `-t` alone
  // turns it into "\r", and then `given` names terminal but not eol. That difference tells a
  // chosen line end from an implied one.
  if (o.lineEnd != d.lineEnd) add("eol", Quoted(o.lineEnd));
  // Both encodings that can be named differ from the default: cp1252 shows as 1 and utf-8 as 2. A
  // row without this item therefore says that none was chosen, which is not the same as
  // windows-1252.
  if (o.encoding != d.encoding) add("encoding", num(static_cast<int>(o.encoding)));
  // Refused together with the terminal, as it concerns the window, so the two are not seen side by
  // side in an outcome.
  if (o.fit) add("fit", "1");
  // Hex shows as 1, text as 2 and lines as 3, with decimal as the default left out. The last of
  // several counts: `--view=HEX --view text` comes to view=2, and `given` lists view once.
  if (o.view != d.view) add("view", num(static_cast<int>(o.view)));
  // The terminal view is a flag of its own and not a further value of `view`: `--view terminal`
  // shows terminal-view=1 and no view item. It is also distinct from `terminal` below, which is
  // what -t sets.
  if (o.terminalView) add("terminal-view", "1");
  // The time of day shows as 1 and delta as 2. The value has to be joined with an equals sign:
  // `--timestamps delta` gives timestamps=1 and takes delta for the device. A later bare
  // `--timestamps` puts an earlier delta back to 1.
  if (o.timestamps != d.timestamps) add("timestamps", num(static_cast<int>(o.timestamps)));
  // Independent of `timestamps`: asking for the plot does not switch the times on, so each shows
  // only when its own option was given.
  if (o.plot) add("plot", "1");
  // Turned round against the flags above, as the line is high by default: only a low DTR shows, as
  // dtr=0. `--dtr 1` leaves just its name in `given`.
  if (!o.dtr) add("dtr", "0");
  // Low RTS shows here and again as hw=0 above, from the one option. With `-f hard` it is refused,
  // so rts=0 and hw=2 do not meet in one outcome.
  if (!o.rts) add("rts", "0");
  // In milliseconds. The accepted ends are 5 and 65535, and both have a row; 4 and 65536 are
  // refused, with different messages, one for a bad value and one for a number too large.
  if (o.pollingDelay != d.pollingDelay) add("poll", num(o.pollingDelay));
  // Does not replace the other settings: `--choose -b 9600 COM4` still shows the device and the
  // rate beside choose=1.
  if (o.choose) add("choose", "1");
  // Appears on Linux and in the console program. In the window program -t is refused before its
  // companions are looked at, so its table has no run with this item.
  if (o.terminal) add("terminal", "1");
  // The key is stored as its control code, so ^A shows as key=1, the first letter. The default key
  // is left out, so a row with -t and no `key` has the usual one.
  if (o.commandKey != d.commandKey) add("key", num(o.commandKey));
  // One number tells both protocol and direction: 1 is sending by XMODEM, 2 sending by YMODEM, 3
  // receiving by XMODEM and 4 receiving by YMODEM. A single field suits the rule that a run does
  // one transfer; two different transfer options are refused.
  if (o.transfer != d.transfer) add("transfer", num(static_cast<int>(o.transfer)));
  // One item for each path, in the order given, so a YMODEM batch of `a` and /tmp/b shows
  // path=/home/user/work/a and then path=/tmp/b on Linux. For the other three kinds of transfer a
  // second path is refused and one item appears. For receiving by YMODEM the path is the folder.
  for (const std::string& p : o.transferPaths) add("path", p);
  // Kept apart from the transfer number: sending with 1024-byte blocks is still transfer=1. The
  // parser accepts the flag only beside --xmodem-send, so 1k=1 without transfer=1 would be a
  // change in its rules.
  if (o.xmodem1k) add("1k", "1");
  // Sends and expects sit in one list, and walking it in order is what checks that mixed options
  // keep their turn: send, expect, send, expect. A text to send is shown after its escapes were
  // resolved, so `AT\r` and `ATI\x0d` both end in \r here. An expression is kept as typed, with
  // its own backslashes.
  for (const TScriptStep& step : o.script)
    add(step.kind == TScriptStep::Kind::Send ? "send" : "expect", Quoted(step.text));
  // Stored in milliseconds though given in seconds: 0.5 shows as 500, 0.001 as 1 and 86400 as
  // 86400000. Below the smallest, 0.0004 is refused and not rounded to 0.
  if (o.expectTimeoutMs != d.expectTimeoutMs) add("timeout", num(o.expectTimeoutMs));
  // Made absolute on Linux like the other paths: boot.txt becomes /home/user/work/boot.txt, while
  // Windows keeps boot.txt.
  if (!o.sendFile.empty()) add("send-file", o.sendFile);
  // Accepted without a file to send, since `--char-delay 5` alone comes to "run char-delay=5
  // given=char-delay". A row that expects it to need --send-file would be wrong.
  if (o.charDelayMs != d.charDelayMs) add("char-delay", num(o.charDelayMs));
  // Zero is both allowed and the default: `--line-delay=0` shows nothing here but is named in
  // `given`. The highest value is 60000, and 60001 is refused.
  if (o.lineDelayMs != d.lineDelayMs) add("line-delay", num(o.lineDelayMs));
  // Collected in a string of its own, because these names are joined by commas into one item and
  // are not separate items. The list is what tells an option given with its default value from one
  // not given.
  std::string given;
  // The comma goes before each name but the first. The names come in the parser's order and not in
  // that of the command line: `--list -r` and `-rl` both give list,reconnect, and `-r -b 300 COM2`
  // spelled as `-rb 300 COM2` gives baud,reconnect,device. An option used twice is named once, as
  // with two --send in the script row.
  for (const std::string& g : o.given) given += (given.empty() ? "" : ",") + g;
  // With no names the item is left out altogether, so the outcome does not end in an empty
  // `given=`.
  if (!given.empty()) add("given", given);
  for (const std::string& w : r.warnings) s += " | " + w;
  return s;
}

// One row of a table. It is filled by position with braces, so the arguments must stay the first
// member and the outcome the second. The arguments also serve as the row's identity when the
// tables are laid over one another in ExpectOutcomes.
struct Case {
  // The arguments after the program name, one string each, already split as a shell would hand
  // them over. Spaces and empty strings are kept, so `{""}` is one empty argument (refused as an
  // empty device name), not a command line without arguments.
  std::vector<std::string> args;
  // The whole line that Outcome must produce, with nothing left out or matched loosely.
  // Backslashes are doubled for C++ on top of what Quoted writes: a CR sent by the script is the
  // two characters \r in the outcome and \\r in the source.
  std::string outcome;
};

// Every case, with what it comes to on Linux.
const std::vector<Case> kLinux = {
    // Every option in its good forms, and the ways to spell them.
    {{"/dev/ttyUSB0"}, "run device=/dev/ttyUSB0 given=device"},
    {{"-b", "115200", "-d", "7", "-p", "e", "-s", "2", "-f", "hard"},
     "run baud=115200 data=2 parity=2 stop=2 hw=2 given=baud,databits,parity,stopbits,flow"},
    {{"--baud=250000", "--databits=5", "--stopbits=1.5", "--parity=MARK", "--flow=xonxoff"},
     "run baud=250000 data=0 parity=3 stop=1 sw=1 given=baud,databits,parity,stopbits,flow"},
    {{"-b4000000000", "-dd6"}, "exit 2: monitor: -d/--databits: invalid value \"d6\"; accepted: 5, 6, 7 or 8"},
    {{"-f", "x"}, "run sw=1 given=flow"},
    {{"-f", "s"}, "run sw=1 given=flow"},
    {{"-f", "h"}, "run hw=2 given=flow"},
    {{"-f", "N"}, "run given=flow"},
    {{"-p", "space"}, "run parity=4 given=parity"},
    {{"-p", "o"}, "run parity=1 given=parity"},
    {{"-r", "--scrollback", "1000000", "--log", "logs/../out.txt", "COM1"},
     "run device=COM1 reconnect=1 scrollback=1000000 log=/home/user/work/out.txt "
     "given=reconnect,scrollback,log,device"},
    {{"--line-errors", "--input", "--eol", "crlf", "--fit", "--view", "lines", "--timestamps=delta", "--plot"},
     "run line-errors=1 input=1 eol=\"\\r\\n\" fit=1 view=3 timestamps=2 plot=1 "
     "given=line-errors,input,eol,fit,view,timestamps,plot"},
    {{"--input", "--encoding", "UTF-8"}, "run input=1 encoding=2 given=input,encoding"},
    {{"--encoding=cp1252"}, "run encoding=1 given=encoding"},
    {{"--view", "terminal"}, "run terminal-view=1 given=view"},
    {{"--view=HEX", "--view", "text"}, "run view=2 given=view"},
    {{"--timestamps"}, "run timestamps=1 given=timestamps"},
    {{"--timestamps=TIME", "COM2"}, "run device=COM2 timestamps=1 given=timestamps,device"},
    {{"--dtr", "low", "--rts", "0"}, "run hw=0 dtr=0 rts=0 given=dtr,rts"},
    {{"--dtr", "1", "--rts", "HIGH", "-f", "hard"}, "run hw=2 given=flow,dtr,rts"},
    {{"--poll", "5"}, "run poll=5 given=poll"},
    {{"--poll=65535"}, "run poll=65535 given=poll"},
    {{"--choose", "-b", "9600", "COM4"}, "run device=COM4 baud=9600 choose=1 given=baud,choose,device"},
    {{"-t", "--command-key", "^A", "--eol", "none"}, "run eol=\"\" terminal=1 key=1 given=eol,terminal,command-key"},
    {{"-rt"}, "run reconnect=1 eol=\"\\r\" terminal=1 given=reconnect,terminal"},
    {{"--xmodem-send", "fw.bin", "--xmodem-1k", "/dev/ttyACM0"},
     "run device=/dev/ttyACM0 transfer=1 path=/home/user/work/fw.bin 1k=1 given=xmodem-send,xmodem-1k,device"},
    {{"--ymodem-send", "a", "--ymodem-send=/tmp/b"},
     "run transfer=2 path=/home/user/work/a path=/tmp/b given=ymodem-send"},
    {{"--xmodem-receive", "../in.bin"}, "run transfer=3 path=/home/user/in.bin given=xmodem-receive"},
    {{"--ymodem-receive", "."}, "run transfer=4 path=/home/user/work given=ymodem-receive"},
    {{"--send", "AT\\r", "--expect", "OK", "--send=ATI\\x0d", "--expect", "^v[0-9]+", "--timeout", "0.5"},
     "run send=\"AT\\r\" expect=\"OK\" send=\"ATI\\r\" expect=\"^v[0-9]+\" timeout=500 given=send,expect,timeout"},
    {{"--send-file", "boot.txt", "--char-delay", "2", "--line-delay=0"},
     "run send-file=/home/user/work/boot.txt char-delay=2 given=send-file,char-delay,line-delay"},
    {{"--send-file", "a", "--line-delay", "60000"},
     "run send-file=/home/user/work/a line-delay=60000 given=send-file,line-delay"},
    {{"-t", "--line-delay", "20"}, "run eol=\"\\r\" terminal=1 line-delay=20 given=terminal,line-delay"},
    {{"--expect", "x", "--timeout", "86400"}, "run expect=\"x\" timeout=86400000 given=expect,timeout"},
    {{"--expect", "x", "--timeout", "0.001"}, "run expect=\"x\" timeout=1 given=expect,timeout"},
    {{"--expect", "x", "--timeout", "0.0004"},
     "exit 2: monitor: --timeout: invalid value \"0.0004\"; give the seconds as a number from 0.001 to 86400, e.g. 2 "
     "or 0.5"},
    {{"-l"}, "list given=list"},
    {{"--list", "-r"}, "list reconnect=1 given=list,reconnect"},
    {{"-rl"}, "list reconnect=1 given=list,reconnect"},
    {{"-h"}, "help"},
    {{"--help"}, "help"},
    {{"-?"}, "help"},
    {{"/?"}, "help"},
    {{"-b", "x", "--help"}, "help"},
    {{"-v"}, "version monitor 1.0.0\n"},
    {{"--version", "-h"}, "help"},
    {{"--", "/?"}, "run device=/? given=device"},
    {{"--", "-?"}, "run device=/home/user/work/-? given=device"},
    {{"--", "-b"}, "run device=/home/user/work/-b given=device"},
    {{"-"}, "run device=/home/user/work/- given=device"},
    {{"--log", "-b", "COM1"}, "run device=COM1 log=/home/user/work/-b given=log,device"},
    {{"-b=300"}, "run baud=300 given=baud"},
    {{"--b", "600"}, "run baud=600 given=baud"},
    {{"-rb", "300", "COM2"}, "run device=COM2 baud=300 reconnect=1 given=baud,reconnect,device"},
    {{"-b", "300", "-b", "1200"}, "run baud=1200 given=baud"},
    {{"-b", "x", "-b", "1200"}, "run baud=1200 given=baud"},
    {{"-b", "0000000000000000000000009600"}, "run baud=9600 given=baud"},
    {{"--timestamps", "delta"}, "run device=/home/user/work/delta timestamps=1 given=timestamps,device"},
    {{"--timestamps=delta", "--timestamps"}, "run timestamps=1 given=timestamps"},
    {{"COM5"}, "run device=COM5 given=device"},
    {{"com12"}, "run device=com12 given=device"},
    {{"\\\\.\\COM3"}, "run given=device"},
    {{"COM256"}, "run device=COM256 given=device"},
    {{"COM257"}, "run device=/home/user/work/COM257 given=device"},
    {{"COM05"}, "run device=/home/user/work/COM05 given=device"},
    {{"ttyUSB0"}, "run device=/home/user/work/ttyUSB0 given=device"},
    {{"../dev/./ttyACM0"}, "run device=/home/user/dev/ttyACM0 given=device"},
    {{"rfc2217://lab-box:7000", "-b", "115200"}, "run device=rfc2217://lab-box:7000 baud=115200 given=baud,device"},
    {{"TCP://[::1]:2000"}, "run device=TCP://[::1]:2000 given=device"},
    {{"tcp:/host:1"}, "run device=/home/user/work/tcp:/host:1 given=device"},
    {{"tcp://host:7000", "-b", "115200", "-p", "e", "-d", "7", "-s", "2", "-f", "soft", "--dtr", "off", "--rts", "off"},
     "run device=tcp://host:7000 baud=115200 data=2 parity=2 stop=2 hw=0 sw=1 dtr=0 rts=0 "
     "given=baud,databits,parity,stopbits,flow,dtr,rts,device | monitor: tcp://host:7000: raw TCP carries no line "
     "settings or control lines, so -b/--baud, -d/--databits, -p/--parity, -s/--stopbits, -f/--flow, --dtr, --rts "
     "change nothing; the port server sets its line (rfc2217:// passes them on)"},
    {{"tcp://host:7000", "--dtr", "off"},
     "run device=tcp://host:7000 dtr=0 given=dtr,device | monitor: tcp://host:7000: raw TCP carries no line settings "
     "or control lines, so --dtr changes nothing; the port server sets its line (rfc2217:// passes them on)"},
    {{"tcp://h:1", "--view", "hex", "-r"}, "run device=tcp://h:1 reconnect=1 view=1 given=reconnect,view,device"},
    {{"tcp://h:1", "-b", "x"},
     "exit 2: monitor: -b/--baud: invalid value \"x\"; give the bit rate as a positive whole number, e.g. 9600, 115200 "
     "or 250000"},
    // One fault each.
    {{"-b", "0"},
     "exit 2: monitor: -b/--baud: invalid value \"0\"; give the bit rate as a positive whole number, e.g. 9600, 115200 "
     "or 250000"},
    {{"-b", "-9600"},
     "exit 2: monitor: -b/--baud: invalid value \"-9600\"; give the bit rate as a positive whole number, e.g. 9600, "
     "115200 or 250000"},
    {{"--baud", "fast"},
     "exit 2: monitor: -b/--baud: invalid value \"fast\"; give the bit rate as a positive whole number, e.g. 9600, "
     "115200 or 250000"},
    {{"-b", "4294967296"},
     "exit 2: monitor: -b/--baud: \"4294967296\" is too large; the highest bit rate is 4294967295 bit/s"},
    {{"--baud=123456789012345678901234567890"},
     "exit 2: monitor: -b/--baud: \"123456789012345678901234567890\" is too large; the highest bit rate is 4294967295 "
     "bit/s"},
    {{"-b", " 9600"},
     "exit 2: monitor: -b/--baud: invalid value \" 9600\"; give the bit rate as a positive whole number, e.g. 9600, "
     "115200 or 250000"},
    {{"-b", ""},
     "exit 2: monitor: -b/--baud: invalid value \"\"; give the bit rate as a positive whole number, e.g. 9600, 115200 "
     "or 250000"},
    {{"-d", "9"}, "exit 2: monitor: -d/--databits: invalid value \"9\"; accepted: 5, 6, 7 or 8"},
    {{"-d", "4"}, "exit 2: monitor: -d/--databits: invalid value \"4\"; accepted: 5, 6, 7 or 8"},
    {{"-d", "eight"}, "exit 2: monitor: -d/--databits: invalid value \"eight\"; accepted: 5, 6, 7 or 8"},
    {{"-d", ""}, "exit 2: monitor: -d/--databits: invalid value \"\"; accepted: 5, 6, 7 or 8"},
    {{"-p", "x"},
     "exit 2: monitor: -p/--parity: invalid value \"x\"; accepted: none, odd, even, mark, space (or n, o, e, m, s)"},
    {{"-p", "nonee"},
     "exit 2: monitor: -p/--parity: invalid value \"nonee\"; accepted: none, odd, even, mark, space (or n, o, e, m, "
     "s)"},
    {{"-s", "3"}, "exit 2: monitor: -s/--stopbits: invalid value \"3\"; accepted: 1, 1.5 or 2"},
    {{"-s", "1,5"}, "exit 2: monitor: -s/--stopbits: invalid value \"1,5\"; accepted: 1, 1.5 or 2"},
    {{"-f", "cts"},
     "exit 2: monitor: -f/--flow: invalid value \"cts\"; accepted: none, hard (RTS/CTS, also rtscts) or soft "
     "(XON/XOFF, also xonxoff)"},
    {{"--scrollback", "0"},
     "exit 2: monitor: --scrollback: invalid value \"0\"; give the number of characters as a positive whole number"},
    {{"--scrollback", "lots"},
     "exit 2: monitor: --scrollback: invalid value \"lots\"; give the number of characters as a positive whole number"},
    {{"--scrollback", "9223372036854775808"},
     "exit 2: monitor: --scrollback: \"9223372036854775808\" is too large; at most 9223372036854775807 characters"},
    {{"--scrollback", "9223372036854775807"}, "run scrollback=9223372036854775807 given=scrollback"},
    {{"--log="}, "exit 2: monitor: --log: invalid value \"\"; give the path of a file"},
    {{"--log", ""}, "exit 2: monitor: --log: invalid value \"\"; give the path of a file"},
    {{"-s", "1.5"},
     "exit 2: monitor: -s/--stopbits 1.5 needs 5 data bits (-d/--databits 5); with 8 data bits use 1 or 2 stop bits"},
    {{"-s", "1.5", "-d", "7"},
     "exit 2: monitor: -s/--stopbits 1.5 needs 5 data bits (-d/--databits 5); with 7 data bits use 1 or 2 stop bits"},
    {{"-d", "5", "-s", "2"},
     "exit 2: monitor: -s/--stopbits 2 cannot be used with 5 data bits; with 5 data bits use 1 or 1.5 stop bits"},
    {{"--bogus"}, "exit 2: monitor: --bogus: unknown option; see --help"},
    {{"-x", "--y"}, "exit 2: monitor: -x, --y: unknown options; see --help"},
    {{"-lq"}, "exit 2: monitor: -q: unknown option; see --help"},
    {{"-b"}, "exit 2: monitor: -b/--baud: the value is missing; see --help"},
    {{"--reconnect=1"}, "exit 2: monitor: -r/--reconnect: takes no value, but was given \"1\"; see --help"},
    {{"-r=1"}, "exit 2: monitor: -r/--reconnect: takes no value, but was given \"1\"; see --help"},
    {{"-rb"}, "exit 2: monitor: -b/--baud: the value is missing; see --help"},
    {{"--log"}, "exit 2: monitor: --log: the value is missing; see --help"},
    {{"-baud"},
     "exit 2: monitor: -b/--baud: invalid value \"aud\"; give the bit rate as a positive whole number, e.g. 9600, "
     "115200 or 250000"},
    {{"--bogus", "--help"}, "exit 2: monitor: --bogus: unknown option; see --help"},
    {{"--timestamps=x=y"},
     "exit 2: monitor: --timestamps: invalid value \"x=y\"; accepted: --timestamps (the time of day) or "
     "--timestamps=delta"},
    {{"-?x"}, "exit 2: monitor: -?, -x: unknown options; see --help"},
    {{"/dev/ttyS0", "/dev/ttyS1"},
     "exit 2: monitor: one device at most, but 2 were given: /dev/ttyS0 /dev/ttyS1 (see --help)"},
    {{"a", "b", "c"}, "exit 2: monitor: one device at most, but 3 were given: a b c (see --help)"},
    {{""}, "exit 2: monitor: the device name is empty"},
    {{"COM0"},
     "exit 2: monitor: COM0: COM names start at COM1 (COM1 is $SERIAL_COM1, else /dev/ttyS0); --list shows the serial "
     "devices present"},
    {{"\\\\.\\com00"},
     "exit 2: monitor: \\\\.\\com00: COM names start at COM1 (COM1 is $SERIAL_COM1, else /dev/ttyS0); --list shows the "
     "serial devices present"},
    {{"com"}, "run device=/home/user/work/com given=device"},
    {{"--view", "ascii"},
     "exit 2: monitor: --view: invalid value \"ascii\"; accepted: dec, hex, text, lines or terminal"},
    {{"--view="}, "exit 2: monitor: --view: invalid value \"\"; accepted: dec, hex, text, lines or terminal"},
    {{"--view"}, "exit 2: monitor: --view: the value is missing; see --help"},
    {{"--timestamps=iso"},
     "exit 2: monitor: --timestamps: invalid value \"iso\"; accepted: --timestamps (the time of day) or "
     "--timestamps=delta"},
    {{"--timestamps="},
     "exit 2: monitor: --timestamps: invalid value \"\"; accepted: --timestamps (the time of day) or "
     "--timestamps=delta"},
    {{"--plot=yes"}, "exit 2: monitor: --plot: takes no value, but was given \"yes\"; see --help"},
    {{"--input", "--eol", "nl"}, "exit 2: monitor: --eol: invalid value \"nl\"; accepted: lf, cr, crlf, lfcr or none"},
    {{"--input", "--eol"}, "exit 2: monitor: --eol: the value is missing; see --help"},
    {{"--eol", "lf"}, "exit 2: monitor: --eol says how typed lines end: it needs --input or -t/--terminal"},
    {{"--fit=yes"}, "exit 2: monitor: --fit: takes no value, but was given \"yes\"; see --help"},
    {{"--input", "--encoding", "latin9"},
     "exit 2: monitor: --encoding: invalid value \"latin9\"; accepted: windows-1252 or utf-8"},
    {{"-t", "--encoding", "utf-8"},
     "exit 2: monitor: --encoding cannot be used with -t/--terminal, which shows no window and sends every key as it "
     "is typed"},
    {{"-t", "--command-key", "^M"},
     "exit 2: monitor: --command-key: invalid value \"^M\"; give ^ and a letter, e.g. ^A or ^T; ^H, ^I, ^J and ^M are "
     "Backspace, Tab and the line ends, and ^[ starts the keys' escape sequences, so none of them can be the command "
     "key; ^\\, ^], ^^ and ^_ can"},
    {{"-t", "--command-key", "^["},
     "exit 2: monitor: --command-key: invalid value \"^[\"; give ^ and a letter, e.g. ^A or ^T; ^H, ^I, ^J and ^M are "
     "Backspace, Tab and the line ends, and ^[ starts the keys' escape sequences, so none of them can be the command "
     "key; ^\\, ^], ^^ and ^_ can"},
    {{"-t", "--command-key", "T"},
     "exit 2: monitor: --command-key: invalid value \"T\"; give ^ and a letter, e.g. ^A or ^T; ^H, ^I, ^J and ^M are "
     "Backspace, Tab and the line ends, and ^[ starts the keys' escape sequences, so none of them can be the command "
     "key; ^\\, ^], ^^ and ^_ can"},
    {{"-t", "--command-key", ""},
     "exit 2: monitor: --command-key: invalid value \"\"; give ^ and a letter, e.g. ^A or ^T; ^H, ^I, ^J and ^M are "
     "Backspace, Tab and the line ends, and ^[ starts the keys' escape sequences, so none of them can be the command "
     "key; ^\\, ^], ^^ and ^_ can"},
    {{"--command-key", "^A"},
     "exit 2: monitor: --command-key is the command key of -t/--terminal: it needs -t/--terminal"},
    {{"-t", "--input"},
     "exit 2: monitor: --input cannot be used with -t/--terminal, which shows no window and sends every key as it is "
     "typed"},
    {{"-t", "--fit"},
     "exit 2: monitor: --fit cannot be used with -t/--terminal, which shows no window and sends every key as it is "
     "typed"},
    {{"-t", "--plot"},
     "exit 2: monitor: --plot cannot be used with -t/--terminal, which shows no window and sends every key as it is "
     "typed"},
    {{"-t", "--choose"},
     "exit 2: monitor: --choose cannot be used with -t/--terminal, which shows no window and sends every key as it is "
     "typed"},
    {{"--dtr", "maybe"}, "exit 2: monitor: --dtr: invalid value \"maybe\"; accepted: on or off"},
    {{"--rts"}, "exit 2: monitor: --rts: the value is missing; see --help"},
    {{"--rts", "off", "-f", "hard"},
     "exit 2: monitor: --rts off cannot be used with RTS/CTS flow control (-f/--flow hard), which raises and drops RTS "
     "itself"},
    {{"--poll", "4"},
     "exit 2: monitor: --poll: invalid value \"4\"; give the time in ms as a whole number from 5 to 65535"},
    {{"--poll", "0"},
     "exit 2: monitor: --poll: invalid value \"0\"; give the time in ms as a whole number from 5 to 65535"},
    {{"--poll", "65536"}, "exit 2: monitor: --poll: \"65536\" is too large; at most 65535 ms"},
    {{"--poll", "99999999999999999999999"},
     "exit 2: monitor: --poll: \"99999999999999999999999\" is too large; at most 65535 ms"},
    {{"--poll", "fast"},
     "exit 2: monitor: --poll: invalid value \"fast\"; give the time in ms as a whole number from 5 to 65535"},
    {{"--xmodem-send="}, "exit 2: monitor: --xmodem-send: invalid value \"\"; give the path of a file"},
    {{"--xmodem-send", "a", "--ymodem-receive", "d"},
     "exit 2: monitor: --xmodem-send and --ymodem-receive: one file transfer a run"},
    {{"--xmodem-receive", "a", "--xmodem-receive", "b"},
     "exit 2: monitor: --xmodem-receive was given 2 times: it takes one file"},
    {{"--ymodem-receive", "a", "--ymodem-receive", "b"},
     "exit 2: monitor: --ymodem-receive was given 2 times: it takes one folder"},
    {{"--xmodem-send", "a", "--xmodem-send", "b"},
     "exit 2: monitor: --xmodem-send was given 2 times: it takes one file"},
    {{"--xmodem-1k"}, "exit 2: monitor: --xmodem-1k says how XMODEM sends: it needs --xmodem-send"},
    {{"--ymodem-send", "a", "--xmodem-1k"},
     "exit 2: monitor: --xmodem-1k says how XMODEM sends: it needs --xmodem-send"},
    {{"--ymodem-send", "a", "--ymodem-send="},
     "exit 2: monitor: --ymodem-send: invalid value \"\"; give the path of a file"},
    {{"--ymodem-send", "a", "--input"},
     "exit 2: monitor: --ymodem-send cannot be used with --input: typed bytes would break into the transfer"},
    {{"--xmodem-receive", "a", "--choose"},
     "exit 2: monitor: --xmodem-receive cannot be used with --choose: the transfer runs on the port the command line "
     "names, opened once"},
    {{"--ymodem-receive", "a", "-r"},
     "exit 2: monitor: --ymodem-receive cannot be used with -r/--reconnect: the transfer runs on the port the command "
     "line names, opened once"},
    {{"--send", "a\\q"},
     "exit 2: monitor: --send: invalid value \"a\\q\"; \"\\q\" is not an escape; accepted: \\r \\n \\t \\\\ \\xNN"},
    {{"--send", "\\x4"},
     "exit 2: monitor: --send: invalid value \"\\x4\"; \"\\x4\" needs two hex digits after \\x; accepted: \\r \\n "
     "\\t \\\\ \\xNN"},
    {{"--expect", "(unclosed"},
     "exit 2: monitor: --expect: invalid value \"(unclosed\"; not a regular expression: Mismatched '(' and ')' in "
     "regular expression"},
    {{"--expect", ""}, "exit 2: monitor: --expect: invalid value \"\"; give a regular expression"},
    {{"--expect", std::string(257, 'a')},
     "exit 2: monitor: --expect: the expression is 257 characters long; at most 256"},
    // A repetition count std::regex would read past a long (and compile wrapped): refused.
    {{"--expect", "a{4444444444444444444444}"},
     "exit 2: monitor: --expect: invalid value \"a{4444444444444444444444}\"; a repetition count takes at most 9 "
     "digits"},
    {{"--expect", "a{1,4444444444444444444444}"},
     "exit 2: monitor: --expect: invalid value \"a{1,4444444444444444444444}\"; a repetition count takes at most 9 "
     "digits"},
    {{"--expect", "a\\{4444444444444444444444}|[{4444444444444444444444}]"},
     "run expect=\"a\\{4444444444444444444444}|[{4444444444444444444444}]\" given=expect"},
    {{"--expect", std::string(256, 'a')},
     "run "
     "expect="
     "\"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa"
     "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa"
     "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa\" given=expect"},
    {{"--expect", "x", "--timeout", "0"},
     "exit 2: monitor: --timeout: invalid value \"0\"; give the seconds as a number from 0.001 to 86400, e.g. 2 or "
     "0.5"},
    {{"--expect", "x", "--timeout", "soon"},
     "exit 2: monitor: --timeout: invalid value \"soon\"; give the seconds as a number from 0.001 to 86400, e.g. 2 or "
     "0.5"},
    {{"--expect", "x", "--timeout", "1e3"},
     "exit 2: monitor: --timeout: invalid value \"1e3\"; give the seconds as a number from 0.001 to 86400, e.g. 2 or "
     "0.5"},
    {{"--expect", "x", "--timeout", "nan"},
     "exit 2: monitor: --timeout: invalid value \"nan\"; give the seconds as a number from 0.001 to 86400, e.g. 2 or "
     "0.5"},
    {{"--expect", "x", "--timeout", "86401"},
     "exit 2: monitor: --timeout: invalid value \"86401\"; give the seconds as a number from 0.001 to 86400, e.g. 2 or "
     "0.5"},
    {{"--expect", "x", "--timeout", "-1"},
     "exit 2: monitor: --timeout: invalid value \"-1\"; give the seconds as a number from 0.001 to 86400, e.g. 2 or "
     "0.5"},
    {{"--expect", "x", "--timeout", "0x10"},
     "exit 2: monitor: --timeout: invalid value \"0x10\"; give the seconds as a number from 0.001 to 86400, e.g. 2 or "
     "0.5"},
    {{"--expect", "x", "--timeout", ""},
     "exit 2: monitor: --timeout: invalid value \"\"; give the seconds as a number from 0.001 to 86400, e.g. 2 or 0.5"},
    {{"--expect", "x", "--timeout", "1 "},
     "exit 2: monitor: --timeout: invalid value \"1 \"; give the seconds as a number from 0.001 to 86400, e.g. 2 or "
     "0.5"},
    {{"--send", "x", "--timeout", "2"}, "exit 2: monitor: --timeout says how long --expect waits: it needs --expect"},
    {{"--timeout", "2"}, "exit 2: monitor: --timeout says how long --expect waits: it needs --expect"},
    {{"--send", "x", "--xmodem-send", "f"},
     "exit 2: monitor: --xmodem-send cannot be used with --send: the transfer owns the line"},
    {{"--expect", "x", "--ymodem-receive", "f"},
     "exit 2: monitor: --ymodem-receive cannot be used with --expect: the transfer owns the line"},
    {{"--send-file="}, "exit 2: monitor: --send-file: invalid value \"\"; give the path of a file"},
    {{"--char-delay", "5"}, "run char-delay=5 given=char-delay"},
    {{"--line-delay", "x"},
     "exit 2: monitor: --line-delay: invalid value \"x\"; give the time in ms as a whole number from 0 to 60000"},
    {{"--send-file", "a", "--line-delay", "60001"},
     "exit 2: monitor: --line-delay: \"60001\" is too large; at most 60000 ms"},
    {{"--send-file", "a", "--char-delay", "-1"},
     "exit 2: monitor: --char-delay: invalid value \"-1\"; give the time in ms as a whole number from 0 to 60000"},
    {{"--send-file", "a", "--send", "x"}, "exit 2: monitor: --send-file cannot be used with --send yet"},
    {{"--send-file", "a", "--expect", "x"}, "exit 2: monitor: --send-file cannot be used with --expect yet"},
    {{"--send-file", "a", "--ymodem-send", "b"},
     "exit 2: monitor: --ymodem-send cannot be used with --send-file: the transfer owns the line"},
    {{"-t", "--xmodem-send", "a"}, "exit 2: monitor: --xmodem-send cannot be used with -t/--terminal yet"},
    {{"-t", "--send", "a"}, "exit 2: monitor: --send cannot be used with -t/--terminal yet"},
    {{"-t", "--expect", "a"}, "exit 2: monitor: --expect cannot be used with -t/--terminal yet"},
    {{"-t", "--send-file", "a"}, "exit 2: monitor: --send-file cannot be used with -t/--terminal yet"},
    // Several faults at once: the first met is named. An option the system lacks comes before any
    // value, each value (and its check with the values above it) in the order of the options,
    // then an option missing that another needs, then options that cannot be used together.
    {{"-s", "1.5", "--poll", "1"},
     "exit 2: monitor: -s/--stopbits 1.5 needs 5 data bits (-d/--databits 5); with 8 data bits use 1 or 2 stop bits"},
    {{"-d", "5", "-s", "2", "--rts", "off", "-f", "hard"},
     "exit 2: monitor: -s/--stopbits 2 cannot be used with 5 data bits; with 5 data bits use 1 or 1.5 stop bits"},
    {{"--command-key", "^M"},
     "exit 2: monitor: --command-key: invalid value \"^M\"; give ^ and a letter, e.g. ^A or ^T; ^H, ^I, ^J and ^M are "
     "Backspace, Tab and the line ends, and ^[ starts the keys' escape sequences, so none of them can be the command "
     "key; ^\\, ^], ^^ and ^_ can"},
    {{"--eol", "nl"}, "exit 2: monitor: --eol: invalid value \"nl\"; accepted: lf, cr, crlf, lfcr or none"},
    {{"--timeout", "0"},
     "exit 2: monitor: --timeout: invalid value \"0\"; give the seconds as a number from 0.001 to 86400, e.g. 2 or "
     "0.5"},
    {{"--char-delay", "x"},
     "exit 2: monitor: --char-delay: invalid value \"x\"; give the time in ms as a whole number from 0 to 60000"},
    {{"-t", "--input", "--plot", "--choose"},
     "exit 2: monitor: --input cannot be used with -t/--terminal, which shows no window and sends every key as it is "
     "typed"},
    {{"-t", "--send", "a", "--send-file", "b"}, "exit 2: monitor: --send cannot be used with -t/--terminal yet"},
    {{"--xmodem-send", "a", "--ymodem-send", "b", "--xmodem-1k"},
     "exit 2: monitor: --xmodem-send and --ymodem-send: one file transfer a run"},
    {{"--xmodem-send", "a", "--send", "x", "--choose", "--input"},
     "exit 2: monitor: --xmodem-send cannot be used with --send: the transfer owns the line"},
    {{"--send", "a\\q", "--expect", "("},
     "exit 2: monitor: --send: invalid value \"a\\q\"; \"\\q\" is not an escape; accepted: \\r \\n \\t \\\\ \\xNN"},
    {{"--xmodem-send=", "--ymodem-send", "b"},
     "exit 2: monitor: --xmodem-send: invalid value \"\"; give the path of a file"},
    {{"--xmodem-receive", "a", "--xmodem-receive", "b", "--ymodem-send", "c"},
     "exit 2: monitor: --xmodem-receive was given 2 times: it takes one file"},
    {{"-b", "0", "-d", "9"},
     "exit 2: monitor: -b/--baud: invalid value \"0\"; give the bit rate as a positive whole number, e.g. 9600, 115200 "
     "or 250000"},
    {{"--eol", "lf", "--command-key", "^A"},
     "exit 2: monitor: --eol says how typed lines end: it needs --input or -t/--terminal"},
    {{"-t", "--xmodem-send", "a", "--input"},
     "exit 2: monitor: --input cannot be used with -t/--terminal, which shows no window and sends every key as it is "
     "typed"},
    {{"--view", "x", "-s", "1.5"},
     "exit 2: monitor: -s/--stopbits 1.5 needs 5 data bits (-d/--databits 5); with 8 data bits use 1 or 2 stop bits"},
    {{"COM0", "-b", "0"},
     "exit 2: monitor: COM0: COM names start at COM1 (COM1 is $SERIAL_COM1, else /dev/ttyS0); --list shows the serial "
     "devices present"},
    {{"a", "b", "-b", "0"}, "exit 2: monitor: one device at most, but 2 were given: a b (see --help)"},
    {{"-s", "1.5", "--log="},
     "exit 2: monitor: -s/--stopbits 1.5 needs 5 data bits (-d/--databits 5); with 8 data bits use 1 or 2 stop bits"}};

// Where the window's program on Windows differs from Linux: names and paths as given, no terminal
// (the console program has it).
const std::vector<Case> kWindowsWindow = {
    {{"-r", "--scrollback", "1000000", "--log", "logs/../out.txt", "COM1"},
     "run device=COM1 reconnect=1 scrollback=1000000 log=logs/../out.txt given=reconnect,scrollback,log,device"},
    {{"-t", "--command-key", "^A", "--eol", "none"},
     "exit 2: monitor: -t/--terminal: monitor.exe has no console of its own; monitor.com takes it (\"monitor -t\" in "
     "cmd.exe or PowerShell runs monitor.com)"},
    {{"-rt"},
     "exit 2: monitor: -t/--terminal: monitor.exe has no console of its own; monitor.com takes it (\"monitor -t\" in "
     "cmd.exe or PowerShell runs monitor.com)"},
    {{"-t", "--encoding", "utf-8"},
     "exit 2: monitor: -t/--terminal: monitor.exe has no console of its own; monitor.com takes it (\"monitor -t\" in "
     "cmd.exe or PowerShell runs monitor.com)"},
    {{"--xmodem-send", "fw.bin", "--xmodem-1k", "/dev/ttyACM0"},
     "run device=/dev/ttyACM0 transfer=1 path=fw.bin 1k=1 given=xmodem-send,xmodem-1k,device"},
    {{"--ymodem-send", "a", "--ymodem-send=/tmp/b"}, "run transfer=2 path=a path=/tmp/b given=ymodem-send"},
    {{"--xmodem-receive", "../in.bin"}, "run transfer=3 path=../in.bin given=xmodem-receive"},
    {{"--ymodem-receive", "."}, "run transfer=4 path=. given=ymodem-receive"},
    {{"-t", "--line-delay", "20"},
     "exit 2: monitor: -t/--terminal: monitor.exe has no console of its own; monitor.com takes it (\"monitor -t\" in "
     "cmd.exe or PowerShell runs monitor.com)"},
    {{"--send-file", "boot.txt", "--char-delay", "2", "--line-delay=0"},
     "run send-file=boot.txt char-delay=2 given=send-file,char-delay,line-delay"},
    {{"--send-file", "a", "--line-delay", "60000"}, "run send-file=a line-delay=60000 given=send-file,line-delay"},
    {{"--", "-?"}, "run device=-? given=device"},
    {{"--", "-b"}, "run device=-b given=device"},
    {{"-"}, "run device=- given=device"},
    {{"--log", "-b", "COM1"}, "run device=COM1 log=-b given=log,device"},
    {{"--timestamps", "delta"}, "run device=delta timestamps=1 given=timestamps,device"},
    {{"COM257"}, "run device=COM257 given=device"},
    {{"COM05"}, "run device=COM05 given=device"},
    {{"ttyUSB0"}, "run device=ttyUSB0 given=device"},
    {{"../dev/./ttyACM0"}, "run device=../dev/./ttyACM0 given=device"},
    {{"tcp:/host:1"}, "run device=tcp:/host:1 given=device"},
    {{"COM0"}, "exit 2: monitor: COM0: COM names start at COM1; --list shows the serial devices present"},
    {{"\\\\.\\com00"},
     "exit 2: monitor: \\\\.\\com00: COM names start at COM1; --list shows the serial devices present"},
    {{"com"}, "run device=com given=device"},
    {{"-t", "--command-key", "^M"},
     "exit 2: monitor: -t/--terminal: monitor.exe has no console of its own; monitor.com takes it (\"monitor -t\" in "
     "cmd.exe or PowerShell runs monitor.com)"},
    {{"-t", "--command-key", "^["},
     "exit 2: monitor: -t/--terminal: monitor.exe has no console of its own; monitor.com takes it (\"monitor -t\" in "
     "cmd.exe or PowerShell runs monitor.com)"},
    {{"-t", "--command-key", "T"},
     "exit 2: monitor: -t/--terminal: monitor.exe has no console of its own; monitor.com takes it (\"monitor -t\" in "
     "cmd.exe or PowerShell runs monitor.com)"},
    {{"-t", "--command-key", ""},
     "exit 2: monitor: -t/--terminal: monitor.exe has no console of its own; monitor.com takes it (\"monitor -t\" in "
     "cmd.exe or PowerShell runs monitor.com)"},
    {{"--command-key", "^A"},
     "exit 2: monitor: --command-key: monitor.exe has no console of its own; monitor.com takes it (\"monitor -t\" in "
     "cmd.exe or PowerShell runs monitor.com)"},
    {{"-t", "--input"},
     "exit 2: monitor: -t/--terminal: monitor.exe has no console of its own; monitor.com takes it (\"monitor -t\" in "
     "cmd.exe or PowerShell runs monitor.com)"},
    {{"-t", "--fit"},
     "exit 2: monitor: -t/--terminal: monitor.exe has no console of its own; monitor.com takes it (\"monitor -t\" in "
     "cmd.exe or PowerShell runs monitor.com)"},
    {{"-t", "--plot"},
     "exit 2: monitor: -t/--terminal: monitor.exe has no console of its own; monitor.com takes it (\"monitor -t\" in "
     "cmd.exe or PowerShell runs monitor.com)"},
    {{"-t", "--choose"},
     "exit 2: monitor: -t/--terminal: monitor.exe has no console of its own; monitor.com takes it (\"monitor -t\" in "
     "cmd.exe or PowerShell runs monitor.com)"},
    {{"-t", "--xmodem-send", "a"},
     "exit 2: monitor: -t/--terminal: monitor.exe has no console of its own; monitor.com takes it (\"monitor -t\" in "
     "cmd.exe or PowerShell runs monitor.com)"},
    {{"-t", "--send", "a"},
     "exit 2: monitor: -t/--terminal: monitor.exe has no console of its own; monitor.com takes it (\"monitor -t\" in "
     "cmd.exe or PowerShell runs monitor.com)"},
    {{"-t", "--expect", "a"},
     "exit 2: monitor: -t/--terminal: monitor.exe has no console of its own; monitor.com takes it (\"monitor -t\" in "
     "cmd.exe or PowerShell runs monitor.com)"},
    {{"-t", "--send-file", "a"},
     "exit 2: monitor: -t/--terminal: monitor.exe has no console of its own; monitor.com takes it (\"monitor -t\" in "
     "cmd.exe or PowerShell runs monitor.com)"},
    {{"--command-key", "^M"},
     "exit 2: monitor: --command-key: monitor.exe has no console of its own; monitor.com takes it (\"monitor -t\" in "
     "cmd.exe or PowerShell runs monitor.com)"},
    {{"-t", "--input", "--plot", "--choose"},
     "exit 2: monitor: -t/--terminal: monitor.exe has no console of its own; monitor.com takes it (\"monitor -t\" in "
     "cmd.exe or PowerShell runs monitor.com)"},
    {{"-t", "--send", "a", "--send-file", "b"},
     "exit 2: monitor: -t/--terminal: monitor.exe has no console of its own; monitor.com takes it (\"monitor -t\" in "
     "cmd.exe or PowerShell runs monitor.com)"},
    {{"--eol", "lf", "--command-key", "^A"},
     "exit 2: monitor: --command-key: monitor.exe has no console of its own; monitor.com takes it (\"monitor -t\" in "
     "cmd.exe or PowerShell runs monitor.com)"},
    {{"-t", "--xmodem-send", "a", "--input"},
     "exit 2: monitor: -t/--terminal: monitor.exe has no console of its own; monitor.com takes it (\"monitor -t\" in "
     "cmd.exe or PowerShell runs monitor.com)"},
    {{"COM0", "-b", "0"}, "exit 2: monitor: COM0: COM names start at COM1; --list shows the serial devices present"}};

// Where the console program differs from the window's program: it is a terminal.
const std::vector<Case> kWindowsConsole = {
    {{"-t", "--command-key", "^A", "--eol", "none"}, "run eol=\"\" terminal=1 key=1 given=eol,terminal,command-key"},
    {{"-t", "--encoding", "utf-8"},
     "exit 2: monitor: --encoding cannot be used with -t/--terminal, which shows no window and sends every key as it "
     "is typed"},
    {{"-rt"}, "run reconnect=1 eol=\"\\r\" terminal=1 given=reconnect,terminal"},
    {{"-t", "--command-key", "^M"},
     "exit 2: monitor: --command-key: invalid value \"^M\"; give ^ and a letter, e.g. ^A or ^T; ^H, ^I, ^J and ^M are "
     "Backspace, Tab and the line ends, and ^[ starts the keys' escape sequences, so none of them can be the command "
     "key; ^\\, ^], ^^ and ^_ can"},
    {{"-t", "--command-key", "^["},
     "exit 2: monitor: --command-key: invalid value \"^[\"; give ^ and a letter, e.g. ^A or ^T; ^H, ^I, ^J and ^M are "
     "Backspace, Tab and the line ends, and ^[ starts the keys' escape sequences, so none of them can be the command "
     "key; ^\\, ^], ^^ and ^_ can"},
    {{"-t", "--command-key", "T"},
     "exit 2: monitor: --command-key: invalid value \"T\"; give ^ and a letter, e.g. ^A or ^T; ^H, ^I, ^J and ^M are "
     "Backspace, Tab and the line ends, and ^[ starts the keys' escape sequences, so none of them can be the command "
     "key; ^\\, ^], ^^ and ^_ can"},
    {{"-t", "--command-key", ""},
     "exit 2: monitor: --command-key: invalid value \"\"; give ^ and a letter, e.g. ^A or ^T; ^H, ^I, ^J and ^M are "
     "Backspace, Tab and the line ends, and ^[ starts the keys' escape sequences, so none of them can be the command "
     "key; ^\\, ^], ^^ and ^_ can"},
    {{"--command-key", "^A"},
     "exit 2: monitor: --command-key is the command key of -t/--terminal: it needs -t/--terminal"},
    {{"-t", "--input"},
     "exit 2: monitor: --input cannot be used with -t/--terminal, which shows no window and sends every key as it is "
     "typed"},
    {{"-t", "--fit"},
     "exit 2: monitor: --fit cannot be used with -t/--terminal, which shows no window and sends every key as it is "
     "typed"},
    {{"-t", "--plot"},
     "exit 2: monitor: --plot cannot be used with -t/--terminal, which shows no window and sends every key as it is "
     "typed"},
    {{"-t", "--choose"},
     "exit 2: monitor: --choose cannot be used with -t/--terminal, which shows no window and sends every key as it is "
     "typed"},
    {{"-t", "--xmodem-send", "a"}, "exit 2: monitor: --xmodem-send cannot be used with -t/--terminal yet"},
    {{"-t", "--send", "a"}, "exit 2: monitor: --send cannot be used with -t/--terminal yet"},
    {{"-t", "--expect", "a"}, "exit 2: monitor: --expect cannot be used with -t/--terminal yet"},
    {{"-t", "--send-file", "a"}, "exit 2: monitor: --send-file cannot be used with -t/--terminal yet"},
    {{"-t", "--line-delay", "20"}, "run eol=\"\\r\" terminal=1 line-delay=20 given=terminal,line-delay"},
    {{"--command-key", "^M"},
     "exit 2: monitor: --command-key: invalid value \"^M\"; give ^ and a letter, e.g. ^A or ^T; ^H, ^I, ^J and ^M are "
     "Backspace, Tab and the line ends, and ^[ starts the keys' escape sequences, so none of them can be the command "
     "key; ^\\, ^], ^^ and ^_ can"},
    {{"-t", "--input", "--plot", "--choose"},
     "exit 2: monitor: --input cannot be used with -t/--terminal, which shows no window and sends every key as it is "
     "typed"},
    {{"-t", "--send", "a", "--send-file", "b"}, "exit 2: monitor: --send cannot be used with -t/--terminal yet"},
    {{"--eol", "lf", "--command-key", "^A"},
     "exit 2: monitor: --eol says how typed lines end: it needs --input or -t/--terminal"},
    {{"-t", "--xmodem-send", "a", "--input"},
     "exit 2: monitor: --input cannot be used with -t/--terminal, which shows no window and sends every key as it is "
     "typed"}};

// Runs every case of `layers` on `system`, each expected to come to what the last layer that has
// it says.
void ExpectOutcomes(const CommandLineSystem& system, const std::vector<const std::vector<Case>*>& layers) {
  // Keyed by the exact list of arguments, so a row in a later table replaces an earlier one only
  // when every argument is spelled and split alike: `--eol lf` and `--eol=lf` would be two cases.
  // Rows with the same arguments count as one case, the lower one in a table holding.
  std::map<std::vector<std::string>, std::string> expected;
  // The order of the layers decides, later over earlier. For the console program `-rt` is first a
  // run from the Linux table, then a refusal from the window table, then a run again from the
  // console table. The assignment through [] is what allows this; an insert would keep the first
  // outcome. Arguments found in no earlier layer are simply added.
  for (const std::vector<Case>* layer : layers)
    for (const Case& c : *layer) expected[c.args] = c.outcome;
  // Runs after all layers are merged, so an outcome that was replaced is not tested on this
  // system. The map gives the cases sorted by their arguments and not in table order, so failures
  // are best found by their label. Each case is parsed on its own, from its arguments and `system`
  // alone.
  for (const auto& [args, outcome] : expected) {
    // The parser gets the program name as its first element, the way main receives it, and the
    // rows leave it out. Without it the first real argument would stand in the name's place.
    std::vector<std::string> arguments{"monitor"};
    // Copies the arguments behind the name. They are the key of the map entry and therefore const,
    // so they cannot be changed or moved from in place.
    arguments.insert(arguments.end(), args.begin(), args.end());
    // Names the failing case, as the outcome alone often does not: the same refusal is expected
    // for many different lines.
    std::string label;
    // The brackets show where each argument starts and ends, which matters for empty ones and for
    // those with spaces: `-b` with an empty value reads "[-b] []", and " 9600" keeps its leading
    // space in sight.
    for (const std::string& a : args) label += "[" + a + "] ";
    // An EXPECT and not an ASSERT, so the loop goes on after a mismatch and one run lists all the
    // rows that a change in the parser affects. The comparison takes in the action, the settings,
    // the names given and the warnings at once, because Outcome has folded them into one string.
    EXPECT_EQ(Outcome(ParseCommandLine(arguments, system)), outcome) << label;
  }
}

// Describes the console program as the window program with one thing changed. Whatever else
// WindowsCommandLineSystem sets is the same for both, which is why the console table can be laid
// over the window table and holds just the rows about the terminal.
CommandLineSystem ConsoleSystem() {
  // A local value, so the change on the next line stays in it and the system that the window tests
  // ask for is not affected.
  CommandLineSystem system = WindowsCommandLineSystem();
  // This is what makes -t and --command-key acceptable. With it `-t --command-key ^A --eol none`
  // runs; without it the same line is refused with the hint to use the other program. The ordinary
  // checks then apply as on Linux, so `-t --fit` is refused for its combination instead.
  system.terminal = true;  // monitor.com
  return system;
}

// The working folder is a fixed name handed in, so the expected paths do not depend on where the
// tests are run. Relative names are resolved against it: `../in.bin` becomes /home/user/in.bin and
// `.` becomes /home/user/work. The tables repeat this folder, so changing it here means changing
// them as well.
TEST(CommandLineOutcome, Linux) { ExpectOutcomes(LinuxCommandLineSystem("/home/user/work"), {&kLinux}); }

// The Linux table is the base, so each of its rows that the window table does not replace must
// come to the same on Windows: the refusal of `-b 0`, for instance, is checked word for word on
// both. A new Linux row with a relative path, a terminal option or a message that names Linux
// devices needs its counterpart in kWindowsWindow too.
TEST(CommandLineOutcome, WindowsWindow) { ExpectOutcomes(WindowsCommandLineSystem(), {&kLinux, &kWindowsWindow}); }

// Covers the program that has a console of its own, where the terminal options work again while
// names and paths stay as typed.
TEST(CommandLineOutcome, WindowsConsole) {
  // The console table must come last, since it takes back refusals that the window table puts in.
  // Rows it does not mention come from the window table, such as `COM0` with the shorter message,
  // and failing that from the Linux one. A terminal row added to the window table needs one here
  // as well, or the window program's refusal would be expected of the console.
  ExpectOutcomes(ConsoleSystem(), {&kLinux, &kWindowsWindow, &kWindowsConsole});
}

// Holds the complete text, so any change of wording, column or line break in the Linux help has to
// be made here too. The tables cannot notice such a change, as they reduce help to one word.
TEST(CommandLineHelp, LinuxText) {
  // The working folder is just "/" because no part of the expected text depends on it. The
  // expected text is a raw string: \r or \xNN in it are the characters the user sees and not
  // escapes, and the word beside the parentheses lets the text hold parentheses and quotes freely.
  // It starts straight after the opening parenthesis and ends with a line feed, and both are
  // compared.
  EXPECT_EQ(ParseCommandLine({"monitor", "--help"}, LinuxCommandLineSystem("/")).text,
            R"help(Usage: monitor [options] [DEVICE]
Shows every batch of bytes received from a serial device as a count line and a line of
byte values (decimal unless --view says otherwise).

Arguments:
  DEVICE                  The serial device: a path such as /dev/ttyUSB0, or COMn, which names
                          $SERIAL_COMn, else /dev/ttyS<n-1> (default COM3); or a port server's
                          line: rfc2217://HOST:PORT (RFC 2217) or tcp://HOST:PORT (raw TCP).

Options:
  -b, --baud RATE         Bit rate in bits per second, any positive whole number (default 19200).
  -d, --databits BITS     Data bits: 5, 6, 7 or 8 (default 8).
  -p, --parity PARITY     Parity: none, odd, even, mark or space; or n, o, e, m, s (default none).
  -s, --stopbits BITS     Stop bits: 1, 1.5 (only with 5 data bits) or 2 (not with 5 data bits)
                          (default 1).
  -f, --flow FLOW         Flow control: none, hard (RTS/CTS, also rtscts) or soft (XON/XOFF, also
                          xonxoff) (default none).
  -l, --list              List the serial devices present now, without opening any, and exit.
  -r, --reconnect         When the device goes away, close it and reopen it as soon as it is back.
      --scrollback CHARS  Keep at most CHARS characters in the window, dropping the oldest lines.
      --log FILE          Append every line the window shows to FILE.
      --line-errors       Say on standard error how many framing, parity, overrun and break errors
                          the device has had since it was opened, whenever the counts change (on
                          Windows, how many of the port's status queries saw each kind).
      --input             Send typed lines to the device: in a window, from an input line below
                          the memo (Enter sends it); without a window, from standard input (a
                          terminal line by line, anything else byte for byte as it comes).
      --eol END           What follows each typed line (--input), or what Enter sends
                          (--terminal): lf, cr, crlf, lfcr or none (default lfcr: LF, then CR; cr
                          with --terminal).
      --encoding NAME     What the characters typed in the input line become: windows-1252 (a
                          character it lacks as ?) or utf-8 (default: utf-8 while the window shows
                          its terminal view, windows-1252 in the other views).
      --fit               Let the memo fill the window and follow its size.
      --view VIEW         How the value line shows the bytes: dec (65.13.10.), hex (41.0D.0A.) or
                          text (A\r\n: printable ASCII as it is, \r \n \t, \\ for a backslash,
                          \xNN for other bytes); or lines: no count lines, the text cut at the
                          device's line ends (LF, CR LF, CR), one line each, written as the text
                          view writes it, each timestamp the time of its line's first byte; or
                          terminal: a terminal in the window (colours, UTF-8, keys to the port)
                          (default dec).
      --timestamps        Put the local time of each delivery (HH:MM:SS.mmm) before its count
                          line; --timestamps=delta: the seconds since the delivery before (+0.050;
                          the first shows +0.000).
      --plot              Also open the window Plot: a live plot of the numbers in the lines the
                          device prints (values separated by spaces, tabs or commas, each a number
                          or NAME:NUMBER), over the sample count, or over the time with
                          --timestamps.
      --dtr STATE         DTR while the port opens and after: on or off (default on). off keeps it
                          low from the start, so a board that resets on DTR is not reset.
      --rts STATE         RTS while the port opens and after: on or off (default on); off cannot
                          be used with -f hard, which drives RTS itself.
      --poll MS           How often, in ms, the port is asked for received bytes: 5 to 65535
                          (default 50). Lower gives lower latency for more wake-ups.
      --choose            Start with the port dialog open over the window, filled in from the
                          command line, else from the last port opened from the dialog.
  -t, --terminal          Be a serial terminal in this terminal: what the device sends is shown as
                          it comes (the terminal renders its colours and UTF-8), and every key
                          goes to the device as typed (Enter as CR unless --eol says otherwise; F1
                          to F12 send the user's macros). The command key (Ctrl-T) and then ?
                          lists the monitor's own commands; Ctrl-T and then q quits.
      --command-key KEY   The command key of --terminal: ^A to ^Z (except ^H, ^I, ^J and ^M), ^\,
                          ^], ^^ or ^_ (default ^T). Pressed twice it sends itself.
      --xmodem-send FILE  Send FILE by XMODEM (CRC or checksum, as the receiver asks; 128-byte
                          blocks) and exit: 0 once it arrived, 1 if not. Progress and the result
                          go to standard error.
      --xmodem-1k         With --xmodem-send: 1024-byte blocks (XMODEM-1K) when the receiver asks
                          for CRC.
      --ymodem-send FILE  Send FILE by YMODEM (name, size and time go along), and exit as
                          --xmodem-send does; repeat the option to send several files in one
                          batch.
   --xmodem-receive FILE  Receive one file by XMODEM into FILE, which must not exist yet (it is
                          written beside it and moved into place when whole; XMODEM keeps the
                          padding of the last block), and exit: 0 once it arrived, 1 if not.
    --ymodem-receive DIR  Receive a YMODEM batch into the folder DIR under the names the sender
                          gives (folders stripped; unsafe names refused; a name that exists gets
                          .1, .2, ... added), and exit as --xmodem-receive does.
      --send TEXT         Send TEXT once the port is open (escapes: \r \n \t \\ \xNN); may be
                          repeated, and mixed with --expect, in the order given.
      --expect REGEX      Wait for REGEX (ECMAScript) in the text received since the last match,
                          in turn with the other --send and --expect; once the last is done the
                          monitor exits with 0, when one is not seen in time with 3 (and a line
                          saying which and the last text seen), when the port fails with 1.
      --timeout SECONDS   How long each --expect waits, in seconds (default 10; fractions such as
                          0.5 are fine).
      --send-file FILE    Send the bytes of FILE as they are once the port is open, with progress
                          on standard error, then go on as usual.
      --char-delay MS     Wait MS ms (0 to 60000) after each byte of a file sent (--send-file, the
                          s command of -t) and of text pasted in the terminal view.
      --line-delay MS     Wait MS ms (0 to 60000) after each line feed of a file sent and of
                          pasted text.
      --share ADDRESS     Share the open port with other programs: every byte received also goes
                          to each client that connects to ADDRESS, and what a client sends goes to
                          the port as typed. ADDRESS: tcp:PORT (on 127.0.0.1), tcp:ADDRESS:PORT
                          (an address that is not loopback lets other machines in: a warning says
                          so) or unix:PATH (Linux). At most 8 clients; one that stops reading is
                          dropped once 1 MiB waits for it.
  -h, --help              Show this help and exit (-? and /? too).
  -v, --version           Show the version and exit.

Examples:
  monitor /dev/ttyUSB0 -b 115200          115200 bit/s, 8N1
  monitor /dev/ttyACM0 -b 9600 -d 7 -p e  9600 bit/s, 7E1
  monitor -t /dev/ttyUSB0 -b 115200       a serial terminal on it (Ctrl-T q quits)
  monitor --list                          which serial devices there are, and who holds them
)help");
}

// The differences from the Linux text are in the description of DEVICE, which names COM ports and
// no environment variable, and in the examples, which use COM names and leave out the terminal.
// The options read the same in both, so a change to an option's description has to be made in both
// expected texts. That includes -t, which the window program lists although it refuses it.
TEST(CommandLineHelp, WindowsWindowText) {
  // In this raw string the port name \\.\COMn stands as the user types it, while the tables above
  // have to write it with every backslash doubled.
  EXPECT_EQ(ParseCommandLine({"monitor", "--help"}, WindowsCommandLineSystem()).text,
            R"help(Usage: monitor [options] [DEVICE]
Shows every batch of bytes received from a serial device as a count line and a line of
byte values (decimal unless --view says otherwise).

Arguments:
  DEVICE                  The serial port: COMn or \\.\COMn (default COM3); or a port
                          server's line: rfc2217://HOST:PORT (RFC 2217) or tcp://HOST:PORT (raw).

Options:
  -b, --baud RATE         Bit rate in bits per second, any positive whole number (default 19200).
  -d, --databits BITS     Data bits: 5, 6, 7 or 8 (default 8).
  -p, --parity PARITY     Parity: none, odd, even, mark or space; or n, o, e, m, s (default none).
  -s, --stopbits BITS     Stop bits: 1, 1.5 (only with 5 data bits) or 2 (not with 5 data bits)
                          (default 1).
  -f, --flow FLOW         Flow control: none, hard (RTS/CTS, also rtscts) or soft (XON/XOFF, also
                          xonxoff) (default none).
  -l, --list              List the serial devices present now, without opening any, and exit.
  -r, --reconnect         When the device goes away, close it and reopen it as soon as it is back.
      --scrollback CHARS  Keep at most CHARS characters in the window, dropping the oldest lines.
      --log FILE          Append every line the window shows to FILE.
      --line-errors       Say on standard error how many framing, parity, overrun and break errors
                          the device has had since it was opened, whenever the counts change (on
                          Windows, how many of the port's status queries saw each kind).
      --input             Send typed lines to the device: in a window, from an input line below
                          the memo (Enter sends it); without a window, from standard input (a
                          terminal line by line, anything else byte for byte as it comes).
      --eol END           What follows each typed line (--input), or what Enter sends
                          (--terminal): lf, cr, crlf, lfcr or none (default lfcr: LF, then CR; cr
                          with --terminal).
      --encoding NAME     What the characters typed in the input line become: windows-1252 (a
                          character it lacks as ?) or utf-8 (default: utf-8 while the window shows
                          its terminal view, windows-1252 in the other views).
      --fit               Let the memo fill the window and follow its size.
      --view VIEW         How the value line shows the bytes: dec (65.13.10.), hex (41.0D.0A.) or
                          text (A\r\n: printable ASCII as it is, \r \n \t, \\ for a backslash,
                          \xNN for other bytes); or lines: no count lines, the text cut at the
                          device's line ends (LF, CR LF, CR), one line each, written as the text
                          view writes it, each timestamp the time of its line's first byte; or
                          terminal: a terminal in the window (colours, UTF-8, keys to the port)
                          (default dec).
      --timestamps        Put the local time of each delivery (HH:MM:SS.mmm) before its count
                          line; --timestamps=delta: the seconds since the delivery before (+0.050;
                          the first shows +0.000).
      --plot              Also open the window Plot: a live plot of the numbers in the lines the
                          device prints (values separated by spaces, tabs or commas, each a number
                          or NAME:NUMBER), over the sample count, or over the time with
                          --timestamps.
      --dtr STATE         DTR while the port opens and after: on or off (default on). off keeps it
                          low from the start, so a board that resets on DTR is not reset.
      --rts STATE         RTS while the port opens and after: on or off (default on); off cannot
                          be used with -f hard, which drives RTS itself.
      --poll MS           How often, in ms, the port is asked for received bytes: 5 to 65535
                          (default 50). Lower gives lower latency for more wake-ups.
      --choose            Start with the port dialog open over the window, filled in from the
                          command line, else from the last port opened from the dialog.
  -t, --terminal          Be a serial terminal in this terminal: what the device sends is shown as
                          it comes (the terminal renders its colours and UTF-8), and every key
                          goes to the device as typed (Enter as CR unless --eol says otherwise; F1
                          to F12 send the user's macros). The command key (Ctrl-T) and then ?
                          lists the monitor's own commands; Ctrl-T and then q quits.
      --command-key KEY   The command key of --terminal: ^A to ^Z (except ^H, ^I, ^J and ^M), ^\,
                          ^], ^^ or ^_ (default ^T). Pressed twice it sends itself.
      --xmodem-send FILE  Send FILE by XMODEM (CRC or checksum, as the receiver asks; 128-byte
                          blocks) and exit: 0 once it arrived, 1 if not. Progress and the result
                          go to standard error.
      --xmodem-1k         With --xmodem-send: 1024-byte blocks (XMODEM-1K) when the receiver asks
                          for CRC.
      --ymodem-send FILE  Send FILE by YMODEM (name, size and time go along), and exit as
                          --xmodem-send does; repeat the option to send several files in one
                          batch.
   --xmodem-receive FILE  Receive one file by XMODEM into FILE, which must not exist yet (it is
                          written beside it and moved into place when whole; XMODEM keeps the
                          padding of the last block), and exit: 0 once it arrived, 1 if not.
    --ymodem-receive DIR  Receive a YMODEM batch into the folder DIR under the names the sender
                          gives (folders stripped; unsafe names refused; a name that exists gets
                          .1, .2, ... added), and exit as --xmodem-receive does.
      --send TEXT         Send TEXT once the port is open (escapes: \r \n \t \\ \xNN); may be
                          repeated, and mixed with --expect, in the order given.
      --expect REGEX      Wait for REGEX (ECMAScript) in the text received since the last match,
                          in turn with the other --send and --expect; once the last is done the
                          monitor exits with 0, when one is not seen in time with 3 (and a line
                          saying which and the last text seen), when the port fails with 1.
      --timeout SECONDS   How long each --expect waits, in seconds (default 10; fractions such as
                          0.5 are fine).
      --send-file FILE    Send the bytes of FILE as they are once the port is open, with progress
                          on standard error, then go on as usual.
      --char-delay MS     Wait MS ms (0 to 60000) after each byte of a file sent (--send-file, the
                          s command of -t) and of text pasted in the terminal view.
      --line-delay MS     Wait MS ms (0 to 60000) after each line feed of a file sent and of
                          pasted text.
      --share ADDRESS     Share the open port with other programs: every byte received also goes
                          to each client that connects to ADDRESS, and what a client sends goes to
                          the port as typed. ADDRESS: tcp:PORT (on 127.0.0.1), tcp:ADDRESS:PORT
                          (an address that is not loopback lets other machines in: a warning says
                          so) or unix:PATH (Linux). At most 8 clients; one that stops reading is
                          dropped once 1 MiB waits for it.
  -h, --help              Show this help and exit (-? and /? too).
  -v, --version           Show the version and exit.

Examples:
  monitor COM4 -b 115200                  115200 bit/s, 8N1
  monitor \\.\COM12 -b 9600 -d 7 -p e     9600 bit/s, 7E1
  monitor --list                          which serial ports there are
)help");
}

// The console program's help is the window program's: both name the other's part.
TEST(CommandLineHelp, WindowsConsoleTextIsTheWindows) {
  // Compares two results of the parser instead of holding a third copy of the text. On its own it
  // would also pass if both were wrong in the same way; the test before it pins the window
  // program's text, and the two together fix the console's. Should the console program ever get a
  // help of its own, this test has to give way to a full expected text.
  EXPECT_EQ(ParseCommandLine({"monitor", "--help"}, ConsoleSystem()).text,
            ParseCommandLine({"monitor", "--help"}, WindowsCommandLineSystem()).text);
}

}  // namespace
