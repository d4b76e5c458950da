// The Windows monitor's port list and re-plug: SetupAPI answers in the forms USB adapters and
// on-board ports take (given through the seam TSetupApiSource) read as identities, list lines and
// searches; the list merging those answers with the registry's ports; and, on a port whose far end
// wine_peer.py plays (COM12, coming back as COM13 when the peer moves it), --reconnect trying the
// waiting port at once on a device notice and finding the port under the other COM number by its
// identity.
#include "CommandLineRun.h"
#include "WindowsTestSupport.h"

#include <gtest/gtest.h>

#include <dbt.h>

#include <algorithm>
#include <cctype>
#include <cstddef>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

constexpr unsigned kDeadlineMs = 60000;

const TSetupApiRecord kFtdi{"COM4", "USB Serial Port (COM4)", "FTDI", "FTDIBUS\\VID_0403+PID_6001+A50285BIA\\0000",
                            "USB\\VID_0403&PID_6001\\A50285BI"};
const TSetupApiRecord kArduino{"COM5", "Arduino Uno (COM5)", "Arduino LLC (www.arduino.cc)",
                               "USB\\VID_2341&PID_0043\\75330303035351E0E1E1", "USB\\ROOT_HUB30\\4&2f1b2a&0&0"};
const TSetupApiRecord kDualB{"COM9", "USB Serial Port (COM9)", "FTDI", "USB\\VID_0403&PID_6010&MI_01\\7&1a2b3c&0&0001",
                             "USB\\VID_0403&PID_6010\\FT4ABC12"};
const TSetupApiRecord kCh340{"COM6", "USB-SERIAL CH340 (COM6)", "wch.cn", "USB\\VID_1A86&PID_7523\\5&2bd1d8e7&0&2",
                             "USB\\ROOT_HUB30\\4&2f1b2a&0&0"};
const TSetupApiRecord kOnboard{"COM1", "Communications Port (COM1)", "(Standard port types)", "ACPI\\PNP0501\\0",
                               "ACPI\\PNP0A08\\0"};

// `record` as SetupAPI shows it under another COM number.
TSetupApiRecord Renamed(TSetupApiRecord record, const std::string& port) {
  const std::size_t open = record.friendlyName.rfind("(" + record.portName + ")");
  if (open != std::string::npos) record.friendlyName.replace(open + 1, record.portName.size(), port);
  record.portName = port;
  return record;
}

TEST(PortIdentity, ReadFromTheInstanceIdsOfEachKindOfAdapter) {
  struct Case {
    TSetupApiRecord record;
    unsigned vendor, product;
    const char* serial;
    int usbInterface;
    bool known;
  };
  TSetupApiRecord ftdiDualOnItsBus = kFtdi;  // FTDI's own driver: the channel letter after the serial
  ftdiDualOnItsBus.instanceId = "FTDIBUS\\VID_0403+PID_6010+FT4ABC12B\\0000";
  TSetupApiRecord lowerCase = kArduino;  // ids compared without case, the serial number kept as given
  lowerCase.instanceId = "usb\\vid_2341&pid_0043\\75330303035351e0";
  const Case cases[] = {
      {kFtdi, 0x0403, 0x6001, "A50285BI", -1, true},  // channel A of a one-port chip: the device itself
      {ftdiDualOnItsBus, 0x0403, 0x6010, "FT4ABC12", 1, true},
      {kArduino, 0x2341, 0x0043, "75330303035351E0E1E1", -1, true},
      {lowerCase, 0x2341, 0x0043, "75330303035351e0", -1, true},
      {kDualB, 0x0403, 0x6010, "FT4ABC12", 1, true},                 // one interface of two: the serial is the device's
      {kCh340, 0x1A86, 0x7523, "", -1, false},                       // no serial number: Windows made one up
      {kOnboard, 0, 0, "", -1, false},                               // not USB
      {{"COM7", "", "", "USB\\VID_0403", ""}, 0, 0, "", -1, false},  // cut short
      {{"COM7", "", "", "", ""}, 0, 0, "", -1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.record.instanceId);
    const TUsbIdentity identity = IdentityOf(c.record);
    EXPECT_EQ(identity.vendor, c.vendor);
    EXPECT_EQ(identity.product, c.product);
    EXPECT_EQ(identity.serial, c.serial);
    EXPECT_EQ(identity.usbInterface, c.usbInterface);
    EXPECT_EQ(identity.Known(), c.known);
  }
  // The same two-port chip through FTDI's driver and through Windows' own is the same port.
  EXPECT_EQ(IdentityOf(ftdiDualOnItsBus), IdentityOf(kDualB));
}

TEST(PortIdentity, EachPortsLineSaysWhatSetupApiKnows) {
  const std::pair<TSetupApiRecord, const char*> cases[] = {
      {kFtdi, "USB Serial Port (COM4)  FTDI  USB 0403:6001  serial A50285BI"},
      {kDualB, "USB Serial Port (COM9)  FTDI  USB 0403:6010  serial FT4ABC12  interface 1"},
      {kCh340, "USB-SERIAL CH340 (COM6)  wch.cn  USB 1a86:7523"},
      {kOnboard, "Communications Port (COM1)  (Standard port types)"},
      {{"COM7", "Bluetooth link", "", "BTHENUM\\X\\Y", ""}, "COM7  Bluetooth link"},  // the name first
      {{"COM7", "", "", "", ""}, "COM7"},
  };
  for (const auto& [record, line] : cases) EXPECT_EQ(DescribePort(record), line);
}

TEST(PortIdentity, AnAdapterIsFoundUnderTheComNumberItCameBackAs) {
  const TUsbIdentity ftdi = IdentityOf(kFtdi);
  const TSetupApiRecord movedFtdi = Renamed(kFtdi, "COM11");
  TSetupApiRecord otherFtdi = kFtdi;  // the same make, another serial number
  otherFtdi.instanceId = "FTDIBUS\\VID_0403+PID_6001+B12345XYA\\0000";
  EXPECT_EQ(FindPortByIdentity({otherFtdi, kArduino, movedFtdi}, ftdi), "COM11");
  EXPECT_EQ(FindPortByIdentity({otherFtdi, kArduino}, ftdi), "");
  // Another interface of the same device is another port.
  TSetupApiRecord dualA = Renamed(kDualB, "COM8");
  dualA.instanceId = "USB\\VID_0403&PID_6010&MI_00\\7&1a2b3c&0&0000";
  EXPECT_EQ(FindPortByIdentity({dualA, kDualB}, IdentityOf(kDualB)), "COM9");
  EXPECT_EQ(FindPortByIdentity({dualA, kDualB}, IdentityOf(dualA)), "COM8");
  // A device without a serial number is not looked for under another name.
  EXPECT_EQ(FindPortByIdentity({kCh340, Renamed(kCh340, "COM7")}, IdentityOf(kCh340)), "");

  const std::vector<TSetupApiRecord> records{kFtdi, kArduino};
  EXPECT_EQ(FindPortRecord(records, "\\\\.\\com5"), &records[1]);
  EXPECT_EQ(FindPortRecord(records, "COM4"), &records[0]);
  EXPECT_EQ(FindPortRecord(records, "COM12"), nullptr);
  EXPECT_EQ(FindPortRecord(records, "COM"), nullptr);
  EXPECT_TRUE(SamePortName("\\\\.\\COM12", "com12"));
  EXPECT_FALSE(SamePortName("COM1", "COM12"));
}

// What SetupAPI lists as the Ports class (and the COM-port interface) holds more than serial ports:
// a parallel port, a device without a port name, and a device seen through both lists.
TEST(PortList, OnlyComPortsOfSetupApisDevicesAreSerialPortsEachOnce) {
  const TSetupApiRecord lpt{"LPT1", "ECP Printer Port (LPT1)", "(Standard port types)", "ACPI\\PNP0401\\4&1f0c&0",
                            "ACPI\\PNP0A08\\0"};
  TSetupApiRecord unnamed = kCh340;
  unnamed.portName.clear();
  unnamed.instanceId = "USB\\VID_1A86&PID_7523\\6&3ad1e0f&0&1";
  TSetupApiRecord ftdiAgain = kFtdi;  // the same device, its id in the other list's case
  for (char& c : ftdiAgain.instanceId) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  TSetupApiRecord arduino = kArduino;
  arduino.portName = "com5";
  std::vector<std::string> names;
  for (const TSetupApiRecord& record : SerialPortRecords({lpt, kFtdi, unnamed, ftdiAgain, arduino, kOnboard}))
    names.push_back(record.portName);
  EXPECT_EQ(names, (std::vector<std::string>{"COM4", "com5", "COM1"}));
}

// The registry's ports, each with SetupAPI's line where it has one, and the ports only SetupAPI
// knows, by number.
TEST(PortList, MergesTheRegistrysPortsWithWhatSetupApiKnows) {
  EXPECT_EQ(FormatComPortList({}), "no serial ports found\n");
  EXPECT_EQ(FormatComPortList({{"COM1", "\\Device\\Serial0", ""}, {"COM4", "\\Device\\VCP0", DescribePort(kFtdi)}}),
            "COM1  \\Device\\Serial0\nUSB Serial Port (COM4)  FTDI  USB 0403:6001  serial A50285BI\n");

  const TSetupApiRecord onlySetupApi = Renamed(kFtdi, "COM11");  // a number Wine's registry does not map
  const std::vector<TComPort> ports = ListComPorts({kArduino, onlySetupApi, kFtdi});
  const std::string list = FormatComPortList(ports);
  const std::string ftdi = "USB Serial Port (COM4)  FTDI  USB 0403:6001  serial A50285BI\n";
  const std::string arduino =
      "Arduino Uno (COM5)  Arduino LLC (www.arduino.cc)  USB 2341:0043  serial 75330303035351E0E1E1\n";
  const std::string com11 = "USB Serial Port (COM11)  FTDI  USB 0403:6001  serial A50285BI\n";
  // Where `line` starts in the list; a line that is missing fails here (its place would be npos,
  // which no order below could catch).
  auto at = [&](const std::string& line) {
    const std::size_t place = list.find(line);
    EXPECT_NE(place, std::string::npos) << "no line " << line << " in\n" << list;
    return place;
  };
  EXPECT_LT(at(ftdi), at(arduino)) << list;
  EXPECT_LT(at(arduino), at(com11)) << list;
  if (!RunningUnderWine()) return;
  // Wine's SERIALCOMM holds its mapped ports (COM3 to COM9, COM12, COM13), SetupAPI none of them:
  // COM3 keeps the registry's line, COM4 and COM5 take the recorded ones, and COM11, which only
  // SetupAPI has here, goes between COM9 and COM12.
  const std::string com3 = "COM3  \\Device\\Serial2\n";
  EXPECT_EQ(list.find("COM4  \\Device"), std::string::npos) << list;
  EXPECT_EQ(list.find("COM5  \\Device"), std::string::npos) << list;
  EXPECT_LT(at(com3), at(ftdi)) << list;
  at("COM8  \\Device\\Serial7\n");
  EXPECT_LT(at("COM9  \\Device"), at(com11)) << list;
  EXPECT_LT(at(com11), at("COM12  \\Device")) << list;
  const auto only = std::find_if(ports.begin(), ports.end(), [](const TComPort& port) { return port.name == "COM11"; });
  ASSERT_NE(only, ports.end());
  EXPECT_EQ(only->device, "") << "a port only SetupAPI knows";
  // The system's own answers under Wine: no port of the Ports class, so the registry's lines alone.
  EXPECT_TRUE(ReadSetupApiPorts().empty());
  const std::string own = FormatComPortList(ListComPorts());
  EXPECT_NE(own.find(com3), std::string::npos) << own;
  EXPECT_EQ(own.find("USB"), std::string::npos) << own;
}

// A thread timer's WM_TIMER waits in this thread's queue: the retry each second is due and has not
// run (nothing here dispatches it; it is the only timer of the thread, not of a window). The ticks
// of the windows' own timers ahead of it (the memo's) are dropped undispatched on the way, as their
// next period brings them again.
bool RetryTimerDue() {
  MSG msg;
  for (int ahead = 0; ahead < 100 && ::PeekMessageW(&msg, nullptr, WM_TIMER, WM_TIMER, PM_NOREMOVE); ++ahead) {
    if (msg.hwnd == nullptr) return true;
    ::PeekMessageW(&msg, msg.hwnd, WM_TIMER, WM_TIMER, PM_REMOVE);
  }
  return false;
}

// What the system sends the window for an arriving COM port, as RegisterDeviceNotification asked.
struct ArrivalNotice {
  explicit ArrivalNotice(const std::wstring& name) : buffer(sizeof(DEV_BROADCAST_DEVICEINTERFACE_W) + name.size() * 2) {
    auto* notice = reinterpret_cast<DEV_BROADCAST_DEVICEINTERFACE_W*>(buffer.data());
    notice->dbcc_size = static_cast<DWORD>(buffer.size());
    notice->dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
    notice->dbcc_classguid = {0x86E0D1E0, 0x8089, 0x11D0, {0x9C, 0xE4, 0x08, 0x00, 0x3E, 0x30, 0x1F, 0x73}};
    std::memcpy(buffer.data() + offsetof(DEV_BROADCAST_DEVICEINTERFACE_W, dbcc_name), name.data(), name.size() * 2);
  }
  LPARAM Param() { return reinterpret_cast<LPARAM>(buffer.data()); }
  std::vector<char> buffer;
};

bool MemoShows(TForm1& form, const std::wstring& text) {
  return form.Memo1->WindowText().find(text) != std::wstring::npos;
}

// The title of a window whose command line named `port`, while the port is open.
std::string Named(const std::string& port) { return "Form1 - " + port + " 19200 8N1"; }

std::string Title(TForm1& form) {
  wchar_t text[128] = {};
  ::GetWindowTextW(form.Handle(), text, 128);
  return std::string(text, text + ::wcslen(text));
}

// The runs below need the far end of the port (wine_peer.py serve, with the other port for the
// identity's test).
class MonitorReplug : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!Peer::Available()) GTEST_SKIP() << "no peer (run through wine_peer.py)";
    peer_ = std::make_unique<Peer>();
    peer_->Open();
    port_ = peer_->PortName().substr(4);  // "COM12"
  }
  // Hangs up the line and runs the loop until the monitor has seen the loss.
  ::testing::AssertionResult Lose(TForm1& form) {
    peer_->HangUp();
    if (PumpMessagesUntil([&] { return !form.CommPortDriver1->Connected(); }, kDeadlineMs))
      return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "the hang-up was not seen";
  }

  std::unique_ptr<Peer> peer_;
  std::string port_;
};

// --reconnect: a device's arrival, or a change of the system's devices, tries the waiting port at
// once, while the retry of each second is due and has not run; a removal does not try it.
TEST_F(MonitorReplug, ADeviceNoticeTriesTheWaitingPortAtOnce) {
  StderrCapture err;
  {
    TCommandLineRun run({"monitor.exe", port_, "--reconnect"});
    TForm1 form(run.Settings());
    ASSERT_FALSE(run.Attach(form));
    ASSERT_TRUE(form.CommPortDriver1->Connected());
    ArrivalNotice arrival(L"\\\\?\\FTDIBUS#VID_0403+PID_6001+A50285BIA#0000#{86e0d1e0-8089-11d0-9ce4-08003e301f73}");
    const struct {
      const char* what;
      WPARAM event;
      LPARAM param;
      bool opens;
    } notices[] = {
        {"a removal", DBT_DEVICEREMOVECOMPLETE, arrival.Param(), false},
        {"the devices changed", DBT_DEVNODES_CHANGED, 0, true},
        {"a COM port arrived", DBT_DEVICEARRIVAL, arrival.Param(), true},
    };
    for (const auto& notice : notices) {
      SCOPED_TRACE(notice.what);
      if (form.CommPortDriver1->Connected()) {
        ASSERT_TRUE(Lose(form));
      }
      ASSERT_TRUE(WaitWithoutMessagesUntil(RetryTimerDue, kDeadlineMs));
      EXPECT_EQ(WithoutTimes(Title(form)), Named(port_) + " - lost at HH:MM:SS, waiting for it to come back");
      peer_->Open();
      ASSERT_FALSE(form.CommPortDriver1->Connected());
      ::SendMessageW(form.Handle(), WM_DEVICECHANGE, notice.event, notice.param);
      EXPECT_EQ(form.CommPortDriver1->Connected(), notice.opens);
      // Opened, the retry has stopped: its due tick is gone with it.
      EXPECT_EQ(RetryTimerDue(), !notice.opens);
    }
    EXPECT_EQ(WithoutTimes(Title(form)), Named(port_) + " - lost at HH:MM:SS, back at HH:MM:SS");
    peer_->Write({'A'});
    EXPECT_TRUE(PumpMessagesUntil([&] { return MemoShows(form, L"65."); }, kDeadlineMs));
  }
  const std::string lost = "monitor: " + port_ + ": lost; waiting for it to come back\r\n";
  const std::string back = "monitor: " + port_ + ": back; receiving again\r\n";
  EXPECT_EQ(err.Text(), lost + back + lost + back);
}

// A port absent at the start is waited for, and opens on its arrival; its identity, noted then,
// finds it under another COM number later.
TEST_F(MonitorReplug, APortAbsentAtTheStartOpensOnItsArrival) {
  const std::string other = Peer::OtherPortName().empty() ? "" : Peer::OtherPortName().substr(4);  // "COM13"
  if (other.empty()) GTEST_SKIP() << "no other port (wine_peer.py serve --other-link)";
  peer_->Unlink();
  std::vector<TSetupApiRecord> present;
  StderrCapture err;
  {
    TCommandLineRun run({"monitor.exe", port_, "--reconnect"});
    run.SetSetupApiSource([&] { return present; });
    TForm1 form(run.Settings());
    ASSERT_EQ(run.Attach(form), std::nullopt);
    ASSERT_FALSE(form.CommPortDriver1->Connected());
    EXPECT_EQ(Title(form), Named(port_) + " - waiting for " + port_);  // never open yet
    present = {Renamed(kFtdi, port_)};
    peer_->Open();
    ArrivalNotice arrival(L"\\\\?\\FTDIBUS#VID_0403+PID_6001+A50285BIA#0000#{86e0d1e0-8089-11d0-9ce4-08003e301f73}");
    ::SendMessageW(form.Handle(), WM_DEVICECHANGE, DBT_DEVICEARRIVAL, arrival.Param());
    ASSERT_TRUE(form.CommPortDriver1->Connected());
    EXPECT_EQ(Title(form), Named(port_));
    ASSERT_TRUE(Lose(form));
    present = {Renamed(kFtdi, other)};
    peer_->MoveToOtherPort();
    ::SendMessageW(form.Handle(), WM_DEVICECHANGE, DBT_DEVICEARRIVAL, arrival.Param());
    EXPECT_TRUE(form.CommPortDriver1->Connected());
  }
  // First why it did not open (Wine says "error 1" for a link to nothing), then the wait.
  const std::string text = err.Text();
  const std::string monitor = "monitor: " + port_ + ": ";
  ASSERT_EQ(text.rfind(monitor, 0), 0u) << text;
  EXPECT_EQ(text.substr(text.find("\r\n") + 2),
            monitor + "cannot be opened now; trying again when it appears, and every second\r\n" + monitor +
                "back; receiving again\r\n" + monitor + "lost; waiting for it to come back\r\n" + monitor + "back as " +
                other + "; receiving again\r\n");
}

// While the port does not open under its own name, a USB adapter of the identity it had there is
// opened under whatever COM number SetupAPI shows it at now; another device, or one that cannot be
// told from others of its make, is not.
TEST_F(MonitorReplug, AnAdapterIsFoundUnderTheComNumberItCameBackAs) {
  const std::string other = Peer::OtherPortName().empty() ? "" : Peer::OtherPortName().substr(4);  // "COM13"
  if (other.empty()) GTEST_SKIP() << "no other port (wine_peer.py serve --other-link)";
  TSetupApiRecord anotherFtdi = kFtdi;
  anotherFtdi.instanceId = "FTDIBUS\\VID_0403+PID_6001+B12345XYA\\0000";
  const struct {
    const char* what;
    std::vector<TSetupApiRecord> before, after;  // what SetupAPI shows while open, and once moved
    bool found;
  } cases[] = {
      {"the same adapter", {Renamed(kFtdi, port_)}, {Renamed(kFtdi, other)}, true},
      {"the same adapter beside another",
       {Renamed(kFtdi, port_), kArduino},
       {Renamed(anotherFtdi, "COM4"), kArduino, Renamed(kFtdi, other)},
       true},
      {"another adapter of its make", {Renamed(kFtdi, port_)}, {Renamed(anotherFtdi, other)}, false},
      {"no serial number", {Renamed(kCh340, port_)}, {Renamed(kCh340, other)}, false},
      {"a port SetupAPI did not know", {}, {Renamed(kFtdi, other)}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    peer_->Open();
    std::vector<TSetupApiRecord> present = c.before;
    StderrCapture err;
    {
      TCommandLineRun run({"monitor.exe", port_, "--reconnect"});
      run.SetSetupApiSource([&] { return present; });
      TForm1 form(run.Settings());
      ASSERT_FALSE(run.Attach(form));
      ASSERT_TRUE(form.CommPortDriver1->Connected());
      ASSERT_TRUE(Lose(form));
      present = c.after;
      peer_->MoveToOtherPort();
      ::SendMessageW(form.Handle(), WM_DEVICECHANGE, DBT_DEVNODES_CHANGED, 0);
      ASSERT_EQ(form.CommPortDriver1->Connected(), c.found);
      if (!c.found) {
        // Still waiting for its own name, which it opens once the device is back there.
        EXPECT_EQ(form.CommPortDriver1->PortName(), "\\\\.\\" + port_);
        EXPECT_EQ(WithoutTimes(Title(form)), Named(port_) + " - lost at HH:MM:SS, waiting for it to come back");
        peer_->Open();
        ::SendMessageW(form.Handle(), WM_DEVICECHANGE, DBT_DEVNODES_CHANGED, 0);
        EXPECT_TRUE(form.CommPortDriver1->Connected());
      } else {
        EXPECT_EQ(form.CommPortDriver1->PortName(), "\\\\.\\" + other);
        EXPECT_EQ(WithoutTimes(Title(form)), Named(port_) + " - lost at HH:MM:SS, back as " + other + " at HH:MM:SS");
        peer_->Write({'B'});
        EXPECT_TRUE(PumpMessagesUntil([&] { return MemoShows(form, L"66."); }, kDeadlineMs));
        // Lost there too, it waits for its own name again.
        ASSERT_TRUE(Lose(form));
        EXPECT_EQ(form.CommPortDriver1->PortName(), "\\\\.\\" + port_);
        peer_->Open();
        ::SendMessageW(form.Handle(), WM_DEVICECHANGE, DBT_DEVNODES_CHANGED, 0);
        EXPECT_TRUE(form.CommPortDriver1->Connected());
      }
    }
    const std::string lost = "monitor: " + port_ + ": lost; waiting for it to come back\r\n";
    const std::string back = "monitor: " + port_ + ": back; receiving again\r\n";
    EXPECT_EQ(err.Text(),
              c.found ? lost + "monitor: " + port_ + ": back as " + other + "; receiving again\r\n" + lost + back
                      : lost + back);
  }
}

}  // namespace
