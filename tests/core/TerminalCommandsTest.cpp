// The terminal faces' shared part on the scripted fake, through a face that records what it is
// asked: each key after the command key and what it does (to the port, the screen, the log, the
// run), keys while the port is closed, and a delivery as the screen shows it in each view.
#include "FakeWinApi.h"
#include "TerminalCommands.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <functional>
#include <optional>
#include <string>
#include <vector>

using namespace win32;

namespace {

// Runs a real TCommPortDriver over a fake Windows API and hands it, with the face below, to
// TTerminalCommands. Keys go in through Keys and device bytes through Received; the results are
// read back from the face's strings and counters, and in places from the fake device's line state.
// The face also steers a run: a non-empty error text makes the start of a log or a file fail, and
// its flags are the answer when it is asked whether one is running. In the fixture, Start has to
// come before Type and Deliver, because it creates the object they call.
class FakeFace : public TTerminalFaceSystem {
 public:
  std::string screen, sent;
  int quits = 0;
  std::vector<std::string> logsStarted;
  std::string logError;  // what StartLog answers
  bool logging = false;
  std::optional<std::string> lineErrors;

  std::string PortLabel() override { return "COM2"; }
  void WriteScreen(std::string_view bytes) override { screen.append(bytes); }
  std::uint32_t SendToPort(std::string_view bytes) override {
    sent.append(bytes);
    // Reports the whole length as taken, so no test here meets a partial write.
    return static_cast<std::uint32_t>(bytes.size());
  }
  void Quit() override { ++quits; }
  std::string StartLog(const std::string& path) override {
    logsStarted.push_back(path);
    // An empty answer means success: with logError set, the log counts as not running and the text
    // goes back to the caller.
    logging = logError.empty();
    return logError;
  }
  void StopLog() override { logging = false; }
  bool Logging() const override { return logging; }
  std::optional<std::string> LineErrors() override { return lineErrors; }
  bool sendFiles = true;
  std::vector<std::string> filesStarted;
  std::string fileError;  // what StartSendingFile answers
  bool sendingFile = false;
  int filesStopped = 0;
  bool CanSendFiles() const override { return sendFiles; }
  std::string StartSendingFile(const std::string& path) override {
    filesStarted.push_back(path);
    // The same convention as StartLog: the transfer counts as running only when there is no error
    // text. It then runs until StopSendingFile or until a test clears the flag.
    sendingFile = fileError.empty();
    return fileError;
  }
  bool SendingFile() const override { return sendingFile; }
  void StopSendingFile() override {
    ++filesStopped;
    sendingFile = false;
  }
};

class TerminalCommandsTest : public ::testing::Test {
 protected:
  TerminalCommandsTest() { driver.SetPortName("\\\\.\\COM2"); }

  // The shared part over the face, the port open unless `open` is false; the screen emptied of the
  // greeting.
  TTerminalCommands& Start(bool open = true, bool colour = false) {
    options.lineEnd = "\r";
    if (open) {
      EXPECT_TRUE(driver.Connect());
    }
    // Replaces any earlier object, so a test can call Start once per case and begin with fresh
    // command state. The port is not closed here; a caller that starts again disconnects the
    // driver first.
    commands.emplace(face, driver, options, colour);
    // The clock stands still, so each delivery in a test gets the same time and the expected
    // stamps can be written out.
    commands->SetClock([] { return TDeliveryTime{1234, 0}; });  // 00:00:01.234 UTC
    return *commands;
  }
  void Type(const std::string& keys) {
    commands->Keys(reinterpret_cast<const std::uint8_t*>(keys.data()), keys.size());
  }
  void Deliver(const std::string& bytes) {
    commands->Received(reinterpret_cast<const std::uint8_t*>(bytes.data()), static_cast<std::uint32_t>(bytes.size()));
  }

  // The order of these members matters: they are destroyed from the last to the first, so the
  // commands go before the face and driver they were built on, and the driver goes while the fake
  // API is still in place.
  FakeWinApi fake;
  ScopedWinApi scoped{fake};
  TCommPortDriver driver{nullptr};
  MonitorOptions options;
  FakeFace face;
  std::optional<TTerminalCommands> commands;
};

TEST_F(TerminalCommandsTest, EachKeyDoesWhatItSays) {
  struct Case {
    const char* name;
    std::function<void(FakeFace&, TCommPortDriver&, MonitorOptions&)> setUp;  // before the port opens
    // Literals are split after an escape when the next key is a hex digit: "\x14b" would be read
    // as one number, while "\x14r" needs no split.
    std::string typed;
    std::string sent;    // what reaches the port
    std::string screen;  // what the screen shows
    int quits;
    // Left empty where the line's state does not matter; the loop tests it before the call, since
    // calling an empty std::function throws.
    std::function<bool(const FakeDevice&)> device = nullptr;  // the line's state after
  };
  // The last row moves the command key to 0x01: the typed 0x14 is then an ordinary key and is
  // sent, the first two 0x01 send one 0x01, and the third with q quits. That leaves 0x14 0x01 at
  // the port and one quit.
  const Case cases[] = {
      {"keys as typed, Enter as the line end", nullptr, "ls\t\x03\x1B[A\r", "ls\t\x03\x1B[A\r", "", 0},
      {"the command key twice sends it", nullptr,
       "a\x14\x14"
       "b",
       "a\x14"
       "b",
       "", 0},
      {"quit, and nothing typed after it is sent", nullptr, "x\x14qyz", "x", "", 1},
      {"Ctrl held with the letter", nullptr, "\x14\x11", "", "", 1},
      {"break", nullptr,
       "\x14"
       "b",
       "", "[monitor] break sent (250 ms)\n", 0, [](const FakeDevice& d) { return d.breakOn; }},
      {"DTR, raised at the open, dropped and raised", nullptr,
       "\x14"
       "d\x14"
       "d",
       "", "[monitor] DTR dropped\n[monitor] DTR raised\n", 0, [](const FakeDevice& d) { return d.dtr; }},
      {"RTS", nullptr, "\x14r", "", "[monitor] RTS dropped\n", 0, [](const FakeDevice& d) { return !d.rts; }},
      {"RTS under RTS/CTS flow control", [](FakeFace&, TCommPortDriver& d, MonitorOptions&) { d.SetHwFlow(hfRTSCTS); },
       "\x14r", "", "[monitor] RTS follows the RTS/CTS flow control; it cannot be switched by hand\n", 0},
      {"an unknown key", nullptr, "\x14x", "", "[monitor] Ctrl-T x is no command; Ctrl-T ? lists them\n", 0},
      {"timestamps", nullptr, "\x14t\x14t", "", "[monitor] timestamps on\n[monitor] timestamps off\n", 0},
      {"the log at --log's file, stopped and started again",
       [](FakeFace&, TCommPortDriver&, MonitorOptions& o) { o.logFile = "/tmp/session.log"; }, "\x14l\x14l", "",
       "[monitor] logging to /tmp/session.log\n[monitor] log stopped: /tmp/session.log\n", 0},
      {"a log that does not open says why",
       [](FakeFace& f, TCommPortDriver&, MonitorOptions& o) {
         o.logFile = "/nowhere/x.log";
         f.logError = "/nowhere/x.log: No such file or directory";
       },
       "\x14l", "", "[monitor] /nowhere/x.log: No such file or directory\n", 0},
      {"another command key", [](FakeFace&, TCommPortDriver&, MonitorOptions& o) { o.commandKey = 0x01; },
       "\x14\x01\x01\x01q", "\x14\x01", "", 1},
  };
  // Each row gets its own fake, driver and face, so a dropped DTR or a running log cannot carry
  // over into the next row.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeWinApi caseFake;
    ScopedWinApi caseScoped{caseFake};
    TCommPortDriver caseDriver{nullptr};
    caseDriver.SetPortName("\\\\.\\COM2");
    FakeFace caseFace;
    MonitorOptions caseOptions;
    caseOptions.lineEnd = "\r";
    if (c.setUp) c.setUp(caseFace, caseDriver, caseOptions);
    ASSERT_TRUE(caseDriver.Connect());
    TTerminalCommands shared(caseFace, caseDriver, caseOptions, false);
    shared.Keys(reinterpret_cast<const std::uint8_t*>(c.typed.data()), c.typed.size());
    EXPECT_EQ(caseFace.sent, c.sent);
    EXPECT_EQ(caseFace.screen, c.screen);
    EXPECT_EQ(caseFace.quits, c.quits);
    if (c.device) {
      EXPECT_TRUE(c.device(caseFake.Device()));
    }
  }
}

TEST_F(TerminalCommandsTest, ARefusedControlLineSaysTheSystemsWords) {
  Start();
  // Set only after Start, so the port is already open and just the break and DTR requests meet the
  // failure.
  fake.fail.EscapeCommFunction = true;
  Type(
      "\x14"
      "b\x14"
      "d");
  // Only the start of each message is compared, because the rest is the system's own text. The two
  // checks for "sent" and "dropped" make sure that no success is reported beside the failure.
  EXPECT_NE(face.screen.find("[monitor] Break"), std::string::npos) << face.screen;
  EXPECT_NE(face.screen.find("[monitor] DTR"), std::string::npos) << face.screen;
  EXPECT_EQ(face.screen.find("sent"), std::string::npos) << face.screen;
  EXPECT_EQ(face.screen.find("dropped"), std::string::npos) << face.screen;
}

TEST_F(TerminalCommandsTest, TheLogCommandMakesUpAFileNamedInFull) {
  Start();
  Type("\x14l");
  ASSERT_EQ(face.logsStarted.size(), 1u);
  const std::string path = face.logsStarted[0];
  EXPECT_EQ(path.front(), '/');  // absolute: the user is told where it went
  const std::string name = path.substr(path.rfind('/') + 1);
  // rfind with position 0 looks at the start of the string only, so a result of 0 means that the
  // name begins with the prefix.
  EXPECT_EQ(name.rfind("monitor-", 0), 0u) << name;
  // The date and time differ from run to run, so the length is compared with that of a sample
  // name: 27 characters.
  EXPECT_EQ(name.size(), std::string("monitor-20270104-153012.log").size()) << name;
  EXPECT_EQ(face.screen, "[monitor] logging to " + path + "\n");
  // The same file again after a stop, and named in the counters.
  Type("\x14l\x14l\x14i");
  // The first of the two further log commands stops the running log and the second starts it, so
  // there is one more start, not two.
  ASSERT_EQ(face.logsStarted.size(), 2u);
  EXPECT_EQ(face.logsStarted[1], path);
  EXPECT_NE(face.screen.find(", log " + path + "\n"), std::string::npos) << face.screen;
}

TEST_F(TerminalCommandsTest, WhileThePortIsClosedKeysAreDroppedAndSaidSoOnce) {
  Start(false);
  Type("ab");
  // The plain keys c and d add no second notice, but b and r after the command key are each
  // answered, which gives the two short messages below.
  Type(
      "cd\x14"
      "b\x14r");
  EXPECT_EQ(face.sent, "");
  EXPECT_EQ(face.screen,
            "[monitor] the port is not open: what is typed is dropped until it is\n"
            "[monitor] the port is not open\n[monitor] the port is not open\n");
  // Open again, and closed again: said again.
  ASSERT_TRUE(driver.Connect());
  Type("e");
  driver.Disconnect();
  face.screen.clear();
  Type("f");
  // Exactly "e": the keys typed while the port was closed are not kept and sent once it opens.
  EXPECT_EQ(face.sent, "e");
  EXPECT_EQ(face.screen, "[monitor] the port is not open: what is typed is dropped until it is\n");
}

TEST_F(TerminalCommandsTest, InfoTellsTheSettingsTheLinesAndTheCounters) {
  struct Case {
    // Three answers are told apart: no value prints no line at all, an empty string prints that
    // there were no errors, and other text is printed as it is.
    std::optional<std::string> lineErrors;
    const char* said;  // the line-error line, or nullptr for none
  };
  const Case cases[] = {
      {std::nullopt, nullptr},
      {"", "[monitor] no line errors since the port was opened\n"},
      {"line errors: 2 framing", "[monitor] line errors: 2 framing\n"},
  };
  for (const Case& c : cases) {
    // Assigned in place, so the commands object left from the previous case still refers to a
    // living face until Start replaces it.
    face = FakeFace{};
    face.lineErrors = c.lineErrors;
    driver.Disconnect();
    Start();
    Deliver("hello");
    Type("abc\x14i");
    // The delivery left its line open, so a line break comes before the first message. The
    // counters take 5 bytes for "hello" and 3 for "abc"; the command key and its letter are not
    // counted as sent.
    const std::string expected =
        "hello\n[monitor] COM2: 19200 bit/s, 8 data bits, no parity, 1 stop bit, no flow control; open\n"
        "[monitor] DTR on, RTS on; CTS off, DSR off, RI off, DCD off\n" +
        std::string(c.said ? c.said : "") +
        "[monitor] received 5 bytes, sent 3 bytes; text view, timestamps off, log off\n";
    EXPECT_EQ(face.screen, expected);
  }
}

// The stamps are shown in local time, so the zone is set to UTC first, and tzset makes the C
// library take it up.
TEST_F(TerminalCommandsTest, DeliveriesAsTheScreenShowsThem) {
  ::setenv("TZ", "UTC0", 1);
  ::tzset();
  Start(true, true);  // a terminal: colours and CR LF
  face.screen.clear();
  // As they come, and a message after an open line starts a line of its own.
  Deliver("\x1B[32mprompt> ");
  Type("\x14?");
  EXPECT_EQ(face.screen.rfind("\x1B[32mprompt> \r\n\x1B[36m[monitor] commands: Ctrl-T and then\x1B[0m\r\n", 0), 0u)
      << face.screen;
  EXPECT_NE(face.screen.find("\x1B[36m[monitor]   Ctrl-T  send Ctrl-T itself\x1B[0m\r\n"), std::string::npos);

  // The hex view: the count line (UTF-8) and the value line.
  face.screen.clear();
  Type("\x14h");
  Deliver("AB\r\n");
  // In this view CR and LF are not acted on but shown as 0D and 0A; the four bytes give a count of
  // 4 and four hex pairs, each followed by a dot.
  EXPECT_EQ(face.screen,
            "\x1B[36m[monitor] hex view: each delivery as its count line and its bytes in hex\x1B[0m\r\n"
            "J\xC3\xB6tt: 4 db byte\r\n41.42.0D.0A.\r\n");

  // Timestamps: the delivery's time before each line that starts in it, across deliveries.
  Type("\x14h\x14t");
  face.screen.clear();
  Deliver("one\r\ntw");
  Deliver("o\r\n");
  // Two stamps for three pieces of text: "tw" leaves its line open, so the "o" of the next
  // delivery continues it without a stamp.
  EXPECT_EQ(face.screen, "\x1B[2m00:00:01.234 \x1B[0mone\r\n\x1B[2m00:00:01.234 \x1B[0mtwo\r\n");
}

TEST_F(TerminalCommandsTest, SendAFileAsksForItsPathOnTheMessageLine) {
  struct Case {
    const char* name;
    std::string typed;
    std::vector<std::string> started;  // the paths the face was asked to send
    // Without a terminal the prompt line shows the path only as it stood when the entry ended; the
    // erased characters leave no trace.
    std::string screen;
    std::string sent = "";
    std::string fileError = "";
  };
  // In the Backspace row, "ab" loses its b, then c and a two-byte character are added; one DEL
  // takes both bytes of that character, 0x08 takes the c, and Ctrl-U clears what is left before
  // the real path. Where the command key ends the entry, it is used up by that, so the d after it
  // is sent as text and does not switch DTR.
  const Case cases[] = {
      {"a path", "\x14sreadings.csv\r", {"readings.csv"}, "[monitor] send file: readings.csv\n"},
      {"with Ctrl held",
       "\x14\x13"
       "a b\n",
       {"a b"},
       "[monitor] send file: a b\n"},
      {"Backspace, a whole UTF-8 character, and Ctrl-U",
       "\x14sab\x7F"
       "c\xC3\xA9\x7F\x08x\x15/tmp/\xC3\xA9\r",
       {"/tmp/\xC3\xA9"},
       "[monitor] send file: /tmp/\xC3\xA9\n"},
      {"Esc, and an arrow key with it", "\x14sabc\x1B[A", {}, "[monitor] send file: abc\n[monitor] no file sent\n"},
      {"Ctrl-C",
       "\x14sabc\x03"
       "d",
       {},
       "[monitor] send file: abc\n[monitor] no file sent\n",
       "d"},
      {"the command key",
       "\x14sabc\x14"
       "d",
       {},
       "[monitor] send file: abc\n[monitor] no file sent\n",
       "d"},
      {"no path", "\x14s\r", {}, "[monitor] send file: \n[monitor] no file sent\n"},
      {"a file that does not open, and the keys after it",
       "\x14sx\rAB",
       {"x"},
       "[monitor] send file: x\n[monitor] x: No such file or directory\n",
       "AB",
       "x: No such file or directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    face = FakeFace{};
    face.fileError = c.fileError;
    driver.Disconnect();
    Start();
    // In two pieces as well: the terminal may deliver the keys in any pieces.
    for (const std::size_t split : {c.typed.size(), std::size_t{3}}) {
      face.screen.clear();
      face.sent.clear();
      face.filesStarted.clear();
      // A successful start in the first pass leaves this true, and the second pass would then find
      // a file still being sent instead of getting the prompt.
      face.sendingFile = false;
      Type(c.typed.substr(0, split));
      // With the split at the full length this piece is empty. No row may be shorter than three
      // bytes, because substr throws when it starts past the end.
      Type(c.typed.substr(split));
      EXPECT_EQ(face.filesStarted, c.started);
      EXPECT_EQ(face.screen, c.screen);
      EXPECT_EQ(face.sent, c.sent);
    }
  }
}

TEST_F(TerminalCommandsTest, WhileAFileGoesKeysAreDroppedAndTheCommandStopsIt) {
  Start();
  Type("\x14sdata.bin\r");
  ASSERT_TRUE(face.sendingFile);
  face.screen.clear();
  // Two separate calls, but one notice: it is given once for the transfer, not once for each piece
  // of input.
  Type("ab");
  Type("c");
  EXPECT_EQ(face.sent, "");
  EXPECT_EQ(face.screen,
            "[monitor] a file is being sent: what is typed is dropped until it ends (Ctrl-T s stops it)\n");
  Type("\x14s");
  EXPECT_EQ(face.filesStopped, 1);
  Type("d");
  // Only the key typed after the stop arrives; a, b and c are gone, not held back.
  EXPECT_EQ(face.sent, "d");
}

TEST_F(TerminalCommandsTest, OnATerminalThePathIsEditedInPlaceAndTheDevicesTextGoesAboveIt) {
  Start(true, true);
  face.screen.clear();
  Deliver("boot> ");
  Type("\x14sab\x7F");
  // The prompt is painted four times, for the command, a, b and DEL. Each repaint returns to the
  // left edge and erases the line first, so a shorter path leaves no old character behind.
  EXPECT_EQ(face.screen,
            "boot> \r\n\x1B[36m[monitor] send file: \x1B[0m"
            "\r\x1B[K\x1B[36m[monitor] send file: a\x1B[0m\r\x1B[K\x1B[36m[monitor] send file: ab\x1B[0m"
            "\r\x1B[K\x1B[36m[monitor] send file: a\x1B[0m");
  face.screen.clear();
  Deliver("log line\r\n");
  // The prompt is erased, the device's line is written in its place, and the prompt is painted
  // again below with the path typed so far.
  EXPECT_EQ(face.screen, "\r\x1B[Klog line\r\n\x1B[36m[monitor] send file: a\x1B[0m");
  face.screen.clear();
  Type("\r");
  // The finished prompt is already on the screen, so Enter only ends its line.
  EXPECT_EQ(face.screen, "\r\n");
  EXPECT_EQ(face.filesStarted, std::vector<std::string>{"a"});
}

TEST_F(TerminalCommandsTest, AFaceThatSendsNoFilesOffersNoSendCommand) {
  face.sendFiles = false;
  Start();
  Type("\x14s\x14?");
  EXPECT_TRUE(face.filesStarted.empty());
  EXPECT_EQ(face.screen.rfind("[monitor] Ctrl-T s is no command; Ctrl-T ? lists them\n", 0), 0u) << face.screen;
  EXPECT_EQ(face.screen.find("send a file"), std::string::npos) << face.screen;
  // Changed on the running object: the help that follows lists the command, so the face is asked
  // again each time and not just at the start.
  face.sendFiles = true;
  Type("\x14?");
  EXPECT_NE(face.screen.find("[monitor]   s  send a file"), std::string::npos) << face.screen;
}

}  // namespace
