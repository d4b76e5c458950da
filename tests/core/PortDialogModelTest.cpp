// The port dialog's model on the scripted fake: each field takes what its option takes and refuses
// the rest in the option's words, said for the dialog; Open closes the old port, sets the new
// settings while closed and connects, or says why the device did not open and opens the old port
// again; the titles; the remembered choice's file.
#include "FakeWinApi.h"
#include "PortDialogModel.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

using namespace win32;

namespace {

CommandLineSystem System() {
  // Windows' rules: a device is COMn and goes to the system as named, so the fake's names work on
  // both systems.
  return WindowsCommandLineSystem();
}

std::string OpenName(const std::string& device) {
  return IsComName(device) && device[0] != '\\' ? "\\\\.\\" + device : device;
}

struct FieldCase {
  std::string TPortDialogModel::*field;
  std::string value;
  std::string reason;  // empty: taken
};

TEST(PortDialogModel, EachFieldTakesWhatItsOptionTakes) {
  const FieldCase cases[] = {
      {&TPortDialogModel::rate, "115200", ""},
      {&TPortDialogModel::rate, "250000", ""},  // any whole number
      {&TPortDialogModel::rate, "0", "Bit rate: invalid value \"0\"; give the bit rate as a positive whole number"},
      {&TPortDialogModel::rate, "", "Bit rate: invalid value \"\""},
      {&TPortDialogModel::rate, "9600.5", "Bit rate: invalid value \"9600.5\""},
      {&TPortDialogModel::rate, "4294967296", "Bit rate: \"4294967296\" is too large"},
      {&TPortDialogModel::dataBits, "9", "Data bits: invalid value \"9\"; accepted: 5, 6, 7 or 8"},
      {&TPortDialogModel::parity, "e", ""},
      {&TPortDialogModel::parity, "sometimes", "Parity: invalid value \"sometimes\""},
      {&TPortDialogModel::stopBits, "1.5", "Stop bits 1.5 needs 5 data bits (Data bits 5)"},
      {&TPortDialogModel::stopBits, "3", "Stop bits: invalid value \"3\"; accepted: 1, 1.5 or 2"},
      {&TPortDialogModel::flow, "hard", ""},
      {&TPortDialogModel::flow, "cts", "Flow control: invalid value \"cts\""},
      {&TPortDialogModel::name, "", "the device name is empty"},
      {&TPortDialogModel::name, "COM0",
       "COM0: COM names start at COM1; the list above shows the serial devices present"},
      {&TPortDialogModel::name, "-b", ""},  // a name, never an option
  };
  for (const FieldCase& c : cases) {
    TPortDialogModel model;
    model.*c.field = c.value;
    const TOpenOutcome outcome = model.Check(System());
    if (c.reason.empty()) {
      EXPECT_EQ(outcome.reason, "") << c.value;
    } else {
      EXPECT_EQ(outcome.reason.rfind(c.reason, 0), 0u) << c.value << " -> " << outcome.reason;
    }
  }
  // 1.5 stop bits with 5 data bits is a frame a UART makes.
  TPortDialogModel five;
  five.dataBits = "5";
  five.stopBits = "1.5";
  const TOpenOutcome ok = five.Check(System());
  ASSERT_EQ(ok.reason, "");
  EXPECT_EQ(ok.options.stopBits, sb1HALFBITS);
  EXPECT_EQ(ok.options.dataBits, db5BITS);
}

TEST(PortDialogModel, FillsFromSettingsAndKeepsWhatItDoesNotShow) {
  MonitorOptions given;
  given.device = "\\\\.\\COM7";
  given.baudRate = 57600;
  given.dataBits = db7BITS;
  given.parity = ptEVEN;
  given.stopBits = sb2BITS;
  given.swFlow = sfXONXOFF;
  given.dtr = false;
  given.rts = false;
  given.hwFlow = hfNONE;
  given.pollingDelay = 10;
  given.view = TDisplayView::Hex;
  TPortDialogModel model;
  model.FillFrom(given);
  EXPECT_EQ(model.name, "COM7");
  EXPECT_EQ(model.rate, "57600");
  EXPECT_EQ(model.dataBits, "7");
  EXPECT_EQ(model.parity, "even");
  EXPECT_EQ(model.stopBits, "2");
  EXPECT_EQ(model.flow, "soft");
  const TOpenOutcome checked = model.Check(System());
  ASSERT_EQ(checked.reason, "");
  EXPECT_EQ(checked.options.hwFlow, hfNONE);  // RTS stays low from the open
  EXPECT_FALSE(checked.options.dtr);
  EXPECT_EQ(checked.options.pollingDelay, 10u);
  EXPECT_EQ(checked.options.view, TDisplayView::Hex);
  model.flow = "hard";  // RTS/CTS flow drives RTS itself
  EXPECT_EQ(model.Check(System()).options.hwFlow, hfRTSCTS);
}

class PortDialogOpen : public ::testing::Test {
 protected:
  FakeWinApi fake;
  ScopedWinApi use{fake};
  TCommPortDriver driver{nullptr};
  std::vector<std::string> failures;  // what the failure words were asked about

  TOpenOutcome Open(const TPortDialogModel& model) {
    return model.Open(
        driver, System(),
        [this](DWORD code, const MonitorOptions& o) {
          failures.push_back(o.device + " " + std::to_string(code));
          return "monitor: " + o.device + ": no such port (error " + std::to_string(code) + ")";
        },
        OpenName);
  }
};

TEST_F(PortDialogOpen, ClosesTheOldPortSetsTheNewSettingsWhileClosedAndConnects) {
  driver.SetPortName("\\\\.\\COM3");
  ASSERT_TRUE(driver.Connect());
  fake.ClearCalls();
  TPortDialogModel model;
  model.name = "COM2";
  model.rate = "115200";
  model.parity = "odd";
  const TOpenOutcome outcome = Open(model);
  ASSERT_TRUE(outcome.opened) << outcome.reason;
  EXPECT_TRUE(driver.Connected());
  EXPECT_FALSE(fake.Device("\\\\.\\COM3").open);
  EXPECT_TRUE(fake.Device("\\\\.\\COM2").open);
  // One state, applied by the open: the settings never reached the old port.
  EXPECT_EQ(fake.Count("SetCommState"), 1u);
  EXPECT_EQ(fake.CallNames().front(), "KillTimer");  // the old port's close comes first
  const DCB& dcb = fake.Device("\\\\.\\COM2").dcb;
  EXPECT_EQ(dcb.BaudRate, 115200u);
  EXPECT_EQ(dcb.Parity, ODDPARITY);
  EXPECT_EQ(dcb.ByteSize, 8);
  EXPECT_EQ(PortTitle(outcome.options), "Form1 - COM2 115200 8O1");
  EXPECT_TRUE(failures.empty());
}

// The flow field stands for the whole flow control: a choice replaces what the dialog was filled
// with on both sides (RTS/CTS and XON/XOFF), and the port opens with it.
TEST_F(PortDialogOpen, TheFlowChosenReplacesTheFlowTheDialogWasFilledWith) {
  struct Flow {
    const char* word;
    THwFlowControl hw;
    TSwFlowControl sw;
  };
  const Flow flows[] = {{"none", hfNONERTSON, sfNONE}, {"hard", hfRTSCTS, sfNONE}, {"soft", hfNONERTSON, sfXONXOFF}};
  for (const Flow& from : flows)
    for (const Flow& to : flows) {
      const std::string label = std::string(from.word) + " -> " + to.word;
      MonitorOptions filled;
      filled.device = "COM2";
      filled.hwFlow = from.hw;
      filled.swFlow = from.sw;
      TPortDialogModel model;
      model.FillFrom(filled);
      EXPECT_EQ(model.flow, from.word) << label;
      model.flow = to.word;
      const TOpenOutcome outcome = Open(model);
      ASSERT_TRUE(outcome.opened) << label << ": " << outcome.reason;
      EXPECT_EQ(outcome.options.hwFlow, to.hw) << label;
      EXPECT_EQ(outcome.options.swFlow, to.sw) << label;
      const DCB& dcb = fake.Device("\\\\.\\COM2").dcb;
      EXPECT_EQ((dcb.Flags & DCB_fOutX) != 0, to.sw == sfXONXOFF) << label;
      EXPECT_EQ((dcb.Flags & DCB_fInX) != 0, to.sw == sfXONXOFF) << label;
      EXPECT_EQ((dcb.Flags & DCB_fOutxCtsFlow) != 0, to.hw == hfRTSCTS) << label;
    }
}

TEST_F(PortDialogOpen, AFieldRefusedChangesNothing) {
  driver.SetPortName("\\\\.\\COM3");
  ASSERT_TRUE(driver.Connect());
  fake.ClearCalls();
  TPortDialogModel model;
  model.name = "COM2";
  model.rate = "fast";
  const TOpenOutcome outcome = Open(model);
  EXPECT_FALSE(outcome.opened);
  EXPECT_EQ(outcome.reason.rfind("Bit rate: invalid value \"fast\"", 0), 0u) << outcome.reason;
  EXPECT_EQ(outcome.previous, TOpenOutcome::TPrevious::None);
  EXPECT_TRUE(driver.Connected());  // the open port stays as it was, untouched
  EXPECT_EQ(fake.Count("CloseHandle"), 0u);
  EXPECT_TRUE(failures.empty());
}

// A port that does not open (no such device, held elsewhere, settings refused): said in the words
// the failure function gives for the code; the port open before is opened again with the settings
// it had, and the reason says so. With nothing open before, nothing is reopened, but the driver
// keeps its settings.
TEST_F(PortDialogOpen, AFailedOpenReopensThePortOpenBefore) {
  struct Case {
    const char* what;
    bool openBefore;
    std::string name;
    bool failState;
    DWORD code;
  };
  const Case cases[] = {{"no such port", true, "COM4", false, ERROR_FILE_NOT_FOUND},
                        {"held by another program", true, "COM9", false, ERROR_SHARING_VIOLATION},
                        {"settings refused", true, "COM2", true, ERROR_INVALID_PARAMETER},
                        {"nothing open before", false, "COM4", false, ERROR_FILE_NOT_FOUND}};
  for (const Case& c : cases) {
    FakeWinApi api;
    ScopedWinApi scoped{api};
    api.AddDevice("\\\\.\\COM9").open = true;  // held by another program
    TCommPortDriver port{nullptr};
    MonitorOptions before;
    before.device = "COM3";
    before.baudRate = 57600;
    before.parity = ptEVEN;
    ApplyDriverSettings(port, before, OpenName(before.device));
    if (c.openBefore) {
      ASSERT_TRUE(port.Connect()) << c.what;
    }
    // The new port's settings fail; the old port's are taken again.
    api.onCall = [&](const char* call) {
      if (std::string(call) == "CreateFileA" && c.failState) api.fail.SetCommState = port.PortName() != "\\\\.\\COM3";
    };
    TPortDialogModel model;
    model.name = c.name;
    model.rate = "9600";
    failures.clear();
    api.fail.error = c.code;
    const TOpenOutcome outcome = model.Open(
        port, System(),
        [this](DWORD code, const MonitorOptions& o) {
          failures.push_back(o.device + " " + std::to_string(code));
          return "monitor: " + o.device + ": no such port (error " + std::to_string(code) +
                 "). Check the name; --list shows the serial ports present.";
        },
        OpenName);
    EXPECT_FALSE(outcome.opened) << c.what;
    ASSERT_EQ(failures.size(), 1u) << c.what;
    EXPECT_EQ(failures[0], c.name + " " + std::to_string(c.code));
    const std::string said = c.name + ": no such port (error " + std::to_string(c.code) +
                             "). Check the name; the list above shows the serial ports present.";
    if (!c.openBefore) {
      EXPECT_EQ(outcome.previous, TOpenOutcome::TPrevious::None) << c.what;
      EXPECT_EQ(outcome.reason, said) << c.what;
      EXPECT_FALSE(port.Connected()) << c.what;
      // The old settings are back, for whatever waits for the old port (a reconnect).
      EXPECT_EQ(port.PortName(), "\\\\.\\COM3") << c.what;
      EXPECT_EQ(port.BaudRateValue(), 57600u) << c.what;
      continue;
    }
    EXPECT_EQ(outcome.previous, TOpenOutcome::TPrevious::Reopened) << c.what;
    EXPECT_EQ(outcome.reason, said + "\nCOM3 57600 8E1 is open again, as before.") << c.what;
    ASSERT_TRUE(port.Connected()) << c.what;
    EXPECT_EQ(port.PortName(), "\\\\.\\COM3");
    const DCB& dcb = api.Device("\\\\.\\COM3").dcb;
    EXPECT_EQ(dcb.BaudRate, 57600u) << c.what;
    EXPECT_EQ(dcb.Parity, EVENPARITY) << c.what;
  }
}

// Another program takes the old port the moment it is let go: it cannot be reopened, the reason
// says so and that no port is open, and the driver is left closed.
TEST_F(PortDialogOpen, APortTakenMeanwhileIsSaidLost) {
  driver.SetPortName("\\\\.\\COM3");
  ASSERT_TRUE(driver.Connect());
  fake.onCall = [&](const char* call) {
    if (std::string(call) == "CreateFileA" && driver.PortName() == "\\\\.\\COM4")
      fake.Device("\\\\.\\COM3").open = true;
  };
  fake.fail.error = ERROR_FILE_NOT_FOUND;
  TPortDialogModel model;
  model.name = "COM4";
  const TOpenOutcome outcome = Open(model);
  EXPECT_FALSE(outcome.opened);
  EXPECT_EQ(outcome.previous, TOpenOutcome::TPrevious::Lost);
  EXPECT_FALSE(driver.Connected());
  ASSERT_EQ(failures.size(), 2u);
  EXPECT_EQ(failures[1].rfind("COM3 ", 0), 0u) << failures[1];  // the old port's failure, by its typed name
  EXPECT_NE(outcome.reason.find("\nCOM3 9600 8N1 did not open again: COM3: no such port"), std::string::npos)
      << outcome.reason;
  EXPECT_NE(outcome.reason.find("No port is open."), std::string::npos) << outcome.reason;
}

// The command line's pointers become the dialog's: no option a window user cannot give.
TEST(PortDialogModel, DialogWordsPointAtTheDialog) {
  const std::pair<std::string, std::string> cases[] = {
      {"/dev/x: no such device. Check the name; --list shows the serial devices present.",
       "/dev/x: no such device. Check the name; the list above shows the serial devices present."},
      {"COM3: the device is gone (unplugged). Plug it in again and restart, or use --reconnect.",
       "COM3: the device is gone (unplugged). Plug it in again and choose Open."},
      {"COM3: the device refused the settings (9600 bit/s). Try settings it supports (see --help).",
       "COM3: the device refused the settings (9600 bit/s). Try settings it supports."},
      {"/dev/x: in use by minicom (run as root, --list shows which)",
       "/dev/x: in use by minicom (run as root to see which)"},
      {"-s/--stopbits 2 cannot be used with 5 data bits", "Stop bits 2 cannot be used with 5 data bits"},
  };
  for (const auto& [words, dialog] : cases) EXPECT_EQ(DialogWords(words), dialog);
}

TEST(PortDialogModel, TitleModemInputsAndControlLineWords) {
  MonitorOptions o;
  o.device = "/dev/ttyUSB0";
  o.baudRate = 115200;
  EXPECT_EQ(PortTitle(o), "Form1 - /dev/ttyUSB0 115200 8N1");
  o.dataBits = db5BITS;
  o.stopBits = sb1HALFBITS;
  o.parity = ptSPACE;
  o.device = "\\\\.\\COM12";
  EXPECT_EQ(PortTitle(o), "Form1 - COM12 115200 5S1.5");
  const std::string title = PortTitle(o);
  EXPECT_EQ(LostPortTitle(title, "14:03:27"), title + " - lost at 14:03:27, waiting for it to come back");
  EXPECT_EQ(BackPortTitle(title, "14:03:27", "", "14:03:40"), title + " - lost at 14:03:27, back at 14:03:40");
  EXPECT_EQ(BackPortTitle(title, "14:03:27", "COM5", "14:03:40"),
            title + " - lost at 14:03:27, back as COM5 at 14:03:40");
  EXPECT_EQ(NoPortTitle().rfind("Form1 - no port open", 0), 0u);
  EXPECT_NE(NoPortTitle().find("Port..."), std::string::npos);                // how to open one
  const std::string now = LocalTimeOfDay(), noon = LocalTimeOfDay(45296789);  // 12:34:56.789 UTC
  ASSERT_EQ(now.size(), 8u);
  EXPECT_EQ(now[2], ':');
  EXPECT_EQ(noon.substr(5), ":56");  // the hour and minute depend on the zone, the second does not

  TModemSignals signals;
  signals.Include(msCTS);
  signals.Include(msRLSD);
  EXPECT_EQ(ModemInputsText(signals), "CTS on  DSR off  RI off  DCD on");
  EXPECT_EQ(ModemInputsText(std::nullopt), "CTS -  DSR -  RI -  DCD -");

  EXPECT_EQ(ControlLineFailure("DTR", ERROR_INVALID_FUNCTION),
            "DTR: this device has no modem control lines (a pseudo-terminal has none)");
  EXPECT_EQ(ControlLineFailure("Break", ERROR_INVALID_FUNCTION), "Break: this device cannot send a break");
  EXPECT_EQ(ControlLineFailure("RTS", ERROR_DEVICE_NOT_CONNECTED), "RTS: the device has gone");
  EXPECT_EQ(ControlLineFailure("RTS", ERROR_GEN_FAILURE), "RTS: the device refused it (error 31)");
  EXPECT_EQ(ControlLineFailure("DTR", ERROR_NOT_SUPPORTED),
            "DTR: this port does not support it (a network port, or a driver without it)");
  // A network port's own words stand for the code's.
  EXPECT_EQ(ControlLineFailure("RTS", ERROR_NOT_SUPPORTED, "a raw TCP port has no modem lines"),
            "RTS: a raw TCP port has no modem lines");
}

TEST(PortDialogModel, PortListKeepsTrackOfTheNamedPort) {
  TPortDialogModel model;
  EXPECT_FALSE(model.SetPorts({}));
  EXPECT_TRUE(model.SetPorts({{"COM1", "Communications Port", "free"}, {"COM3", "USB Serial Port", "free"}}));
  EXPECT_FALSE(model.SetPorts({{"COM1", "Communications Port", "free"}, {"COM3", "USB Serial Port", "free"}}));
  EXPECT_EQ(model.SelectedPort(), 1);                                                   // COM3, the window's own
  EXPECT_TRUE(model.SetPorts({{"COM3", "USB Serial Port", "held by putty (pid 4)"}}));  // who holds it changed
  EXPECT_EQ(model.SelectedPort(), 0);
  model.name = "COM8";
  EXPECT_EQ(model.SelectedPort(), -1);
}

class RememberedChoice : public ::testing::Test {
 protected:
  void SetUp() override {
    folder = std::filesystem::temp_directory_path() /
             ("port-dialog-test-" + std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()));
    file = folder / "serial-monitor" / "last-port";
  }
  void TearDown() override {
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
  }
  void Write(const std::string& text) {
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << text;
  }
  static MonitorOptions Given(const std::vector<std::string>& args) {
    std::vector<std::string> all{"monitor"};
    all.insert(all.end(), args.begin(), args.end());
    return ParseCommandLine(all, System()).options;
  }

  std::filesystem::path folder, file;
};

TEST_F(RememberedChoice, WrittenWholeAndReadUnderTheCommandLine) {
  MonitorOptions chosen;
  chosen.device = "COM12";
  chosen.baudRate = 115200;
  chosen.dataBits = db7BITS;
  chosen.parity = ptEVEN;
  chosen.hwFlow = hfRTSCTS;
  chosen.view = TDisplayView::Lines;
  chosen.timestamps = TTimestamps::Delta;
  chosen.lineEnd = "\r";
  chosen.inputMode = TInputMode::Hex;
  ASSERT_EQ(WriteRememberedChoice(file, chosen), "");  // the folder is made
  EXPECT_FALSE(std::filesystem::exists(file.string() + ".new"));

  MonitorOptions plain = Given({"--choose"});
  ASSERT_EQ(ApplyRememberedChoice(file, System(), plain), "");
  EXPECT_EQ(plain.device, "COM12");
  EXPECT_EQ(plain.baudRate, 115200u);
  EXPECT_EQ(plain.dataBits, db7BITS);
  EXPECT_EQ(plain.parity, ptEVEN);
  EXPECT_EQ(plain.hwFlow, hfRTSCTS);
  EXPECT_EQ(plain.view, TDisplayView::Lines);
  EXPECT_EQ(plain.timestamps, TTimestamps::Delta);
  EXPECT_EQ(plain.lineEnd, "\r");
  EXPECT_EQ(plain.inputMode, TInputMode::Hex);

  // What the command line says wins; the rest comes from the file.
  MonitorOptions given = Given({"COM4", "-b", "9600", "--view", "hex", "--input", "--eol", "lf"});
  ASSERT_EQ(ApplyRememberedChoice(file, System(), given), "");
  EXPECT_EQ(given.device, "COM4");
  EXPECT_EQ(given.baudRate, 9600u);
  EXPECT_EQ(given.view, TDisplayView::Hex);
  EXPECT_EQ(given.parity, ptEVEN);
  EXPECT_EQ(given.timestamps, TTimestamps::Delta);
  EXPECT_EQ(given.lineEnd, "\n");
  EXPECT_EQ(given.inputMode, TInputMode::Hex);
}

// Each setting the command line gives, in any of its spellings, wins over the remembered one; the
// others still come from the file.
TEST_F(RememberedChoice, EachSettingTheCommandLineGivesWinsOverTheFile) {
  MonitorOptions chosen;
  chosen.device = "COM12";
  chosen.baudRate = 115200;
  chosen.dataBits = db7BITS;
  chosen.parity = ptEVEN;
  chosen.stopBits = sb2BITS;
  chosen.swFlow = sfXONXOFF;
  chosen.view = TDisplayView::Text;
  chosen.timestamps = TTimestamps::Delta;
  ASSERT_EQ(WriteRememberedChoice(file, chosen), "");
  struct Case {
    std::vector<std::string> args;
    std::function<bool(const MonitorOptions&)> fromTheCommandLine;
  };
  const Case cases[] = {
      {{"-p", "odd"}, [](const MonitorOptions& o) { return o.parity == ptODD; }},
      {{"-pn"}, [](const MonitorOptions& o) { return o.parity == ptNONE; }},
      {{"--parity=none"}, [](const MonitorOptions& o) { return o.parity == ptNONE; }},
      {{"COM4"}, [](const MonitorOptions& o) { return o.device == "COM4"; }},
      {{"-b", "9600"}, [](const MonitorOptions& o) { return o.baudRate == 9600u; }},
      {{"-d", "8"}, [](const MonitorOptions& o) { return o.dataBits == db8BITS && o.stopBits == sb1BITS; }},
      {{"-s", "1"}, [](const MonitorOptions& o) { return o.stopBits == sb1BITS && o.dataBits == db8BITS; }},
      {{"-f", "none"}, [](const MonitorOptions& o) { return o.swFlow == sfNONE && o.hwFlow == hfNONERTSON; }},
      {{"--rts", "off"}, [](const MonitorOptions& o) { return o.swFlow == sfNONE && o.hwFlow == hfNONE; }},
      {{"--view", "dec"}, [](const MonitorOptions& o) { return o.view == TDisplayView::Dec; }},
      {{"--timestamps"}, [](const MonitorOptions& o) { return o.timestamps == TTimestamps::Time; }},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {"--choose"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    MonitorOptions options = Given(args);
    ASSERT_EQ(ApplyRememberedChoice(file, System(), options), "");
    const std::string label = c.args[0];
    EXPECT_TRUE(c.fromTheCommandLine(options)) << label;
    // What the command line left open is the file's.
    EXPECT_EQ(options.baudRate, c.args[0] == "-b" ? 9600u : 115200u) << label;
    EXPECT_EQ(options.device, c.args[0] == "COM4" ? "COM4" : "COM12") << label;
    if (c.args[0].rfind("-p", 0) != 0 && c.args[0].rfind("--parity", 0) != 0) {
      EXPECT_EQ(options.parity, ptEVEN) << label;
    }
  }
}

// The view comes back as it was left, the terminal view too; a start with nothing remembered, or
// a file from before views were kept, opens in the lines view.
TEST_F(RememberedChoice, TheViewComesBackTheLinesViewWhenNoneWasKept) {
  MonitorOptions none = Given({"--choose"});
  ASSERT_EQ(ApplyRememberedChoice(file, System(), none), "");
  EXPECT_EQ(none.view, TDisplayView::Lines);

  Write("device=COM5\nbaud=9600\n");
  MonitorOptions old = Given({"--choose"});
  ASSERT_EQ(ApplyRememberedChoice(file, System(), old), "");
  EXPECT_EQ(old.device, "COM5");
  EXPECT_EQ(old.view, TDisplayView::Lines);
  EXPECT_FALSE(old.terminalView);

  MonitorOptions chosen = Given({"COM7"});
  chosen.terminalView = true;
  ASSERT_EQ(WriteRememberedChoice(file, chosen), "");
  MonitorOptions terminal = Given({"--choose"});
  ASSERT_EQ(ApplyRememberedChoice(file, System(), terminal), "");
  EXPECT_TRUE(terminal.terminalView);
  // The command line's view wins over the remembered terminal.
  MonitorOptions hex = Given({"--choose", "--view", "hex"});
  ASSERT_EQ(ApplyRememberedChoice(file, System(), hex), "");
  EXPECT_FALSE(hex.terminalView);
  EXPECT_EQ(hex.view, TDisplayView::Hex);

  chosen.terminalView = false;
  chosen.view = TDisplayView::Dec;
  ASSERT_EQ(WriteRememberedChoice(file, chosen), "");
  MonitorOptions dec = Given({"--choose"});
  ASSERT_EQ(ApplyRememberedChoice(file, System(), dec), "");
  EXPECT_EQ(dec.view, TDisplayView::Dec);
}

TEST_F(RememberedChoice, AMissingFileIsSilentABadOneIsPassedOverWithOneLine) {
  MonitorOptions options = Given({});
  const MonitorOptions before = options;
  EXPECT_EQ(ApplyRememberedChoice(file, System(), options), "");  // none yet
  EXPECT_EQ(ApplyRememberedChoice({}, System(), options), "");    // no folder known

  const std::pair<std::string, std::string> bad[] = {
      {"device=COM5\nbaud=fast\n", "-b/--baud: invalid value \"fast\""},
      {"device=COM5\ngarbage\n", "line 2 is not key=value"},
      {"databits=8\nstopbits=1.5\n", "-s/--stopbits 1.5 needs 5 data bits"},
      {"device=COM5\neol=nl\n", "eol=nl is not a line end"},
      {"device=COM5\ninput=binary\n", "input=binary is not an input mode"},
  };
  for (const auto& [text, says] : bad) {
    Write(text);
    const std::string line = ApplyRememberedChoice(file, System(), options);
    EXPECT_EQ(line.rfind("monitor: " + file.u8string() + ": ", 0), 0u) << line;
    EXPECT_NE(line.find(says), std::string::npos) << line;
    EXPECT_NE(line.find("; passed over"), std::string::npos) << line;
    EXPECT_EQ(line.find('\n'), std::string::npos);
    EXPECT_EQ(options.device, before.device);
    EXPECT_EQ(options.baudRate, before.baudRate);
    EXPECT_EQ(options.lineEnd, before.lineEnd);
  }
  std::filesystem::remove(file);
  std::filesystem::create_directories(file);  // a folder where the file should be
  const std::string line = ApplyRememberedChoice(file, System(), options);
  EXPECT_NE(line.find("not a file; passed over"), std::string::npos) << line;
  // Writing over a folder fails with words, not silently.
  EXPECT_NE(WriteRememberedChoice(file, options), "");

  // Unknown keys, comments and CR LF line ends are taken.
  std::filesystem::remove(file);
  Write("# kept by the monitor\r\ndevice=COM6\r\nplot=on\r\n");
  EXPECT_EQ(ApplyRememberedChoice(file, System(), options), "");
  EXPECT_EQ(options.device, "COM6");
}

}  // namespace
