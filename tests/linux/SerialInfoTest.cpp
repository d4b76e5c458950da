// The serial-device listing on a small sysfs, /dev and /proc tree of the test's own, the holders of
// a file found in the real /proc, and the failure messages as a table.
#include "FailureReason.h"
#include "SerialDevices.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

using namespace win32;

namespace fs = std::filesystem;

namespace {

// Builds a directory tree from paths relative to a fresh root and deletes it at the end. It cannot
// be copied, because two owners would remove the same tree.
class TempTree {
 public:
  TempTree() {
    std::string pattern = (fs::temp_directory_path() / "serialinfo-XXXXXX").string();
    // mkdtemp puts the final name into `pattern` in place. If it fails the root stays empty, which
    // the fixture checks before building anything.
    root_ = ::mkdtemp(pattern.data()) != nullptr ? fs::path(pattern) : fs::path();
  }
  ~TempTree() {
    // The overload with an error code is used because an exception must not leave a destructor.
    // Links are removed as links; their targets are not followed.
    std::error_code ignored;
    if (!root_.empty()) fs::remove_all(root_, ignored);
  }
  TempTree(const TempTree&) = delete;
  TempTree& operator=(const TempTree&) = delete;

  const fs::path& root() const { return root_; }
  void File(const fs::path& rel, const std::string& text = "") const {
    fs::create_directories((root_ / rel).parent_path());
    std::ofstream(root_ / rel) << text;
  }
  void Dir(const fs::path& rel) const { fs::create_directories(root_ / rel); }
  // The link comes first and its target second, the reverse of create_symlink. The target is
  // stored as written and need not exist yet; a relative one is resolved from the folder of the
  // link, not from the root.
  void Link(const fs::path& rel, const fs::path& target) const {
    fs::create_directories((root_ / rel).parent_path());
    fs::create_symlink(target, root_ / rel);
  }

 private:
  fs::path root_;
};

// A machine with an FTDI adapter, an Arduino, two real 8250 ports (old and new sysfs layout), a port
// the 8250 driver only reserved, one without a type, a virtual console and the pty multiplexer.
class SerialListing : public ::testing::Test {
 protected:
  void SetUp() override {
    // With an empty root the paths below would become relative and the tree would be built in the
    // working directory. A fatal failure in SetUp also keeps the test body from running.
    ASSERT_FALSE(t.root().empty());
    roots = {t.root() / "sys", t.root() / "dev", t.root() / "proc"};
    // The driver folders are the targets of the `driver` links below; the last part of such a
    // target, here ftdi_sio, is the driver name the tests expect.
    t.Dir("sys/bus/usb-serial/drivers/ftdi_sio");
    t.Dir("sys/bus/usb/drivers/cdc_acm");
    t.Dir("sys/bus/pnp/drivers/serial");
    t.Dir("sys/bus/serial-base/drivers/port");
    t.Dir("sys/bus/serial-base/drivers/ctrl");
    t.Dir("sys/bus/platform/drivers/serial8250");

    // USB device 1-2 (FTDI), its interface, the usb-serial port and its tty.
    const std::string ftdi = "sys/devices/usb1/1-2";
    // The values end in a newline, as sysfs attributes do. The expected lines contain none, so the
    // reader has to strip it.
    t.File(ftdi + "/idVendor", "0403\n");
    t.File(ftdi + "/idProduct", "6001\n");
    t.File(ftdi + "/manufacturer", "FTDI\n");
    t.File(ftdi + "/product", "FT232R USB UART\n");
    t.File(ftdi + "/serial", "A50285BI\n");
    // Five steps up from the ttyUSB0 port folder lead through 1-2:1.0, 1-2, usb1 and devices to
    // sys. Adding a level to the path means adding a step to the link.
    t.Link(ftdi + "/1-2:1.0/ttyUSB0/driver", "../../../../../bus/usb-serial/drivers/ftdi_sio");
    // Leads back to the usb-serial port folder, which carries the driver. The USB ids are two
    // levels above that, in 1-2, so they are found by walking up.
    t.Link(ftdi + "/1-2:1.0/ttyUSB0/tty/ttyUSB0/device", "../../../ttyUSB0");
    t.Link("sys/class/tty/ttyUSB0", "../../devices/usb1/1-2/1-2:1.0/ttyUSB0/tty/ttyUSB0");

    // USB device 1-3 (an Arduino without a manufacturer string), CDC ACM on its interface.
    const std::string acm = "sys/devices/usb1/1-3";
    t.File(acm + "/idVendor", "2341\n");
    t.File(acm + "/idProduct", "0043\n");
    // With no manufacturer file the listing shows the product alone, "Arduino Uno", where the FTDI
    // adapter shows both texts joined by a space.
    t.File(acm + "/product", "Arduino Uno\n");
    t.File(acm + "/serial", "75630313\n");
    // Here the driver link is on the USB interface itself and the ids are one level up, unlike the
    // usb-serial layout with its extra port folder.
    t.Link(acm + "/1-3:1.0/driver", "../../../../bus/usb/drivers/cdc_acm");
    t.Link(acm + "/1-3:1.0/tty/ttyACM0/device", "../../../1-3:1.0");
    t.Link("sys/class/tty/ttyACM0", "../../devices/usb1/1-3/1-3:1.0/tty/ttyACM0");

    // ttyS2: a UART found by PnP (the driver on the device itself).
    t.Link("sys/devices/pnp0/00:01/driver", "../../../bus/pnp/drivers/serial");
    // A type other than 0 marks a port with real hardware behind it; ttyS1 below has 0 and must
    // not be listed.
    t.File("sys/devices/pnp0/00:01/tty/ttyS2/type", "4\n");
    t.Link("sys/devices/pnp0/00:01/tty/ttyS2/device", "../../../00:01");
    t.Link("sys/class/tty/ttyS2", "../../devices/pnp0/00:01/tty/ttyS2");
    // ttyS10: the newer layout, the tty under the serial core's controller and port devices.
    const std::string port = "sys/devices/pnp0/00:02/00:02:0/00:02:0.0";
    t.Link("sys/devices/pnp0/00:02/driver", "../../../bus/pnp/drivers/serial");
    t.Link("sys/devices/pnp0/00:02/00:02:0/driver", "../../../../bus/serial-base/drivers/ctrl");
    // From the tty the walk up meets the drivers `port`, then `ctrl`, then `serial` on 00:02. The
    // listing must report `serial`, so the two serial-base drivers have to be passed over.
    t.Link(port + "/driver", "../../../../../bus/serial-base/drivers/port");
    t.File(port + "/tty/ttyS10/type", "4\n");
    t.Link(port + "/tty/ttyS10/device", "../../../00:02:0.0");
    t.Link("sys/class/tty/ttyS10", "../../devices/pnp0/00:02/00:02:0/00:02:0.0/tty/ttyS10");
    // ttyS1: reserved by the 8250 driver, no UART (type 0); ttyS3: no type at all.
    t.Link("sys/devices/platform/serial8250/driver", "../../../bus/platform/drivers/serial8250");
    for (const char* phantom : {"ttyS1", "ttyS3"}) {
      const std::string dir = std::string("sys/devices/platform/serial8250/tty/") + phantom;
      // ttyS3 gets no type file, so a missing type is tested beside a type of 0; neither port may
      // appear in the listing.
      if (std::string(phantom) == "ttyS1") t.File(dir + "/type", "0\n");
      t.Link(dir + "/device", "../../../serial8250");
      t.Link(std::string("sys/class/tty/") + phantom, std::string("../../devices/platform/serial8250/tty/") + phantom);
    }
    // A virtual console and the pty multiplexer: no device behind them.
    t.File("sys/devices/virtual/tty/tty0/dev", "4:0\n");
    t.Link("sys/class/tty/tty0", "../../devices/virtual/tty/tty0");
    t.File("sys/devices/virtual/tty/ptmx/dev", "5:2\n");
    t.Link("sys/class/tty/ptmx", "../../devices/virtual/tty/ptmx");

    // Plain empty files stand in for the device nodes, so no root rights are needed. The unlisted
    // ports have nodes too, which shows that a node alone does not get a port listed.
    for (const char* node : {"ttyUSB0", "ttyACM0", "ttyS1", "ttyS2", "ttyS3", "ttyS10", "tty0", "ptmx", "null"})
      t.File(std::string("dev/") + node);
    t.Link("dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0", "../../ttyUSB0");
    t.Link("dev/serial/by-id/usb-Arduino_Uno_75630313-if00", "../../ttyACM0");

    // minicom and screen hold the FTDI adapter; a shell holds only /dev/null.
    Process(4242, "minicom", {"dev/null", "dev/ttyUSB0"});
    // Written after 4242 but expected before it: holders are ordered by number, whereas as text
    // "4242" would come before "777".
    Process(777, "screen", {"dev/ttyUSB0"});
    // tty0 is not listed and null is no tty, so process 12 must not turn up in any line.
    Process(12, "bash", {"dev/null", "dev/tty0"});
    t.Dir("proc/self/fd");  // not a process number: skipped
  }

  // Imitates a process folder: its name in `comm` and its open files as links numbered from 0 in
  // `fd`. The links are absolute paths into the test tree, because the holder search compares them
  // with nodes there.
  void Process(int pid, const std::string& comm, const std::vector<std::string>& files) {
    const std::string dir = "proc/" + std::to_string(pid);
    t.File(dir + "/comm", comm + "\n");
    t.Dir(dir + "/fd");
    int fd = 0;
    for (const std::string& f : files) t.Link(dir + "/fd/" + std::to_string(fd++), t.root() / f);
  }

  std::string Dev(const std::string& name) const { return (t.root() / "dev" / name).string(); }

  // googletest makes a new fixture object for each test, so a test may add or remove entries in
  // the tree without affecting the others.
  TempTree t;
  SystemRoots roots;
};

// Of the eight entries in sys/class/tty four are left. The order compares digits as numbers: ttyS2
// comes before ttyS10, which plain text order would turn round.
TEST_F(SerialListing, ListsSerialHardwareOnlyInNameOrderWithWhatTheSystemKnows) {
  const std::vector<SerialDeviceInfo> devices = ListSerialDevices(roots);
  std::vector<std::string> lines;
  for (const SerialDeviceInfo& d : devices) lines.push_back(FormatSerialDevice(d));
  // A part that is unknown is left out with its separator, so the lines differ in length. The
  // driver is printed for ports that are not on USB; USB ports show their ids and texts instead.
  const std::vector<std::string> expected = {
      Dev("ttyACM0") + "  free  USB 2341:0043  Arduino Uno  serial 75630313  " +
          Dev("serial/by-id/usb-Arduino_Uno_75630313-if00"),
      Dev("ttyS2") + "  free  driver serial",
      Dev("ttyS10") + "  free  driver serial",
      Dev("ttyUSB0") +
          "  in use by 777 (screen), 4242 (minicom)  USB 0403:6001  FTDI FT232R USB UART  serial A50285BI  " +
          Dev("serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0"),
  };
  EXPECT_EQ(lines, expected);
  // Fatal, because the next checks index into the list; the comparison of the lines above lets the
  // test go on after a mismatch.
  ASSERT_EQ(devices.size(), 4u);
  // The printed lines do not show the driver of a USB port, so it is checked in the structure.
  EXPECT_EQ(devices[3].driver, "ftdi_sio");
  EXPECT_EQ(devices[0].driver, "cdc_acm");
  EXPECT_EQ(FormatSerialDeviceList(devices),
            expected[0] + "\n" + expected[1] + "\n" + expected[2] + "\n" + expected[3] + "\n");
}

TEST_F(SerialListing, NoSerialDevicesSaysSo) {
  // Removes just the class links. The device folders and the nodes in dev stay, so the empty
  // result shows that the listing starts from sys/class/tty.
  for (const char* name : {"ttyUSB0", "ttyACM0", "ttyS2", "ttyS10"}) fs::remove(roots.sys / "class" / "tty" / name);
  EXPECT_TRUE(ListSerialDevices(roots).empty());
  EXPECT_EQ(FormatSerialDeviceList({}), "no serial devices found (pseudo-terminals are not listed)\n");
  // A machine without the folders at all.
  EXPECT_TRUE(ListSerialDevices({t.root() / "nothing", t.root() / "nothing", t.root() / "nothing"}).empty());
}

// A port's identity is found from its node, a link to it or a link to a link; a device with two
// ports (an FT2232: one serial number) tells them apart by interface; a port not on USB has none.
TEST_F(SerialListing, PortsAreKnownByTheirUsbIdentityWhateverTheirName) {
  // The common tree has no interface numbers, and they are part of the identity, so they are added
  // here for both existing adapters.
  t.File("sys/devices/usb1/1-2/1-2:1.0/bInterfaceNumber", "00\n");
  t.File("sys/devices/usb1/1-3/1-3:1.0/bInterfaceNumber", "00\n");
  const std::string dual = "sys/devices/usb1/1-4";
  t.File(dual + "/idVendor", "0403\n");
  t.File(dual + "/idProduct", "6010\n");
  t.File(dual + "/serial", "FT2232X\n");
  for (const char* port : {"ttyUSB3", "ttyUSB7"}) {
    // Both ports share vendor, product and serial number. The interface is what differs: 00 for
    // ttyUSB3 and 01 for ttyUSB7.
    const std::string interface = std::string(port) == "ttyUSB3" ? "1-4:1.0" : "1-4:1.1";
    t.File(dual + "/" + interface + "/bInterfaceNumber", std::string(port) == "ttyUSB3" ? "00\n" : "01\n");
    t.Link(dual + "/" + interface + "/" + port + "/driver", "../../../../../bus/usb-serial/drivers/ftdi_sio");
    t.Link(dual + "/" + interface + "/" + port + "/tty/" + port + "/device", std::string("../../../") + port);
    t.Link(std::string("sys/class/tty/") + port, "../../devices/usb1/1-4/" + interface + "/" + port + "/tty/" + port);
    t.File(std::string("dev/") + port);
  }
  // A link to a link: my-adapter leads to the by-id name, and that one to ttyUSB0. The target is
  // relative to dev, where the link is.
  t.Link("dev/my-adapter", "serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0");

  // The fields are vendor, product, serial number and interface, as text, so leading zeros count.
  const UsbPortIdentity ftdi{"0403", "6001", "A50285BI", "00"};
  const UsbPortIdentity second{"0403", "6010", "FT2232X", "01"};
  struct Case {
    std::string name;
    UsbPortIdentity identity;
  };
  // Two cases expect an empty identity for different reasons: ttyS2 exists but has no USB device
  // above it, while ttyUSB9 has neither a node nor a sysfs entry.
  const Case cases[] = {
      {Dev("ttyUSB0"), ftdi},    {Dev("serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0"), ftdi},
      {Dev("my-adapter"), ftdi}, {Dev("ttyACM0"), {"2341", "0043", "75630313", "00"}},
      {Dev("ttyUSB7"), second},  {Dev("ttyS2"), {}},
      {Dev("ttyUSB9"), {}},
  };
  for (const Case& c : cases) EXPECT_EQ(UsbPortIdentityOf(c.name, roots), c.identity) << c.name;

  // Three names lead to this port, but the search gives it once, by its plain node and not by a
  // link.
  EXPECT_EQ(FindSerialPorts(ftdi, roots), std::vector<std::string>{Dev("ttyUSB0")});
  // ttyUSB3 has the same ids and serial number and must not be returned with it.
  EXPECT_EQ(FindSerialPorts(second, roots), std::vector<std::string>{Dev("ttyUSB7")});
  // A port whose node is not there (yet) is not found.
  fs::remove(t.root() / "dev" / "ttyUSB7");
  EXPECT_TRUE(FindSerialPorts(second, roots).empty());
  // Matching vendor and product are not enough: an adapter of the same model with another serial
  // number is a different port.
  EXPECT_TRUE(FindSerialPorts({"0403", "6001", "OTHER", "00"}, roots).empty());
}

// mkstemp returns the file already open, so this process holds it until the close, and the search
// has a holder that is known in advance.
TEST(FindHolders, FindsThisProcessHoldingAFileInTheRealProc) {
  std::string path = (fs::temp_directory_path() / "holder-XXXXXX").string();
  const int fd = ::mkstemp(path.data());
  ASSERT_GE(fd, 0);
  const Holders held = FindHolders(path);
  ::close(fd);
  bool found = false;
  // Other processes may hold the file as well, so the test looks for its own entry and does not
  // demand that it is the sole one.
  for (const ProcessInfo& p : held.processes) found |= p.pid == ::getpid() && !p.name.empty();
  EXPECT_TRUE(found);
  const Holders after = FindHolders(path);
  // Checks for the own number and not for an empty list, since some other program could have the
  // new file open at that moment.
  for (const ProcessInfo& p : after.processes) EXPECT_NE(p.pid, ::getpid());
  fs::remove(path);
}

// The starting point of the message table: an existing device of root and dialout with mode 0660,
// and a user outside that group. The cases copy it and change what they are about.
FailureFacts Facts() {
  FailureFacts f;
  f.path = "/dev/ttyUSB0";
  f.statOk = true;
  f.mode = 0660;
  f.owner = "root";
  f.group = "dialout";
  f.user = "alice";
  f.settings = "115200 bit/s, 8 data bits, no parity, 1 stop bit, no flow control";
  return f;
}

TEST(FailureMessage, OneLineNamingTheDeviceAndWhatToDo) {
  struct Case {
    const char* label;
    DWORD code;
    std::string name;
    FailureFacts facts;
    std::string expected;
  };
  FailureFacts missing = Facts();
  // The other fields keep their values, but without a successful stat the group is not to be
  // stated as fact: the message then says that serial devices "usually" belong to dialout.
  missing.statOk = false;
  FailureFacts inGroupNotSession = Facts();
  // The group database lists the user, yet opening was denied; the advice changes from usermod to
  // logging in again.
  inGroupNotSession.userListedInGroup = true;
  FailureFacts uucp = Facts();
  uucp.group = "uucp";
  FailureFacts ownerOnly = Facts();
  // Mode 0600 gives the group no access, so joining it would not help. The message first has the
  // group and mode of the device changed.
  ownerOnly.mode = 0600;
  ownerOnly.group = "root";
  ownerOnly.user = "nobody";
  FailureFacts held = Facts();
  // The second holder has no name and is shown as "process 777" without brackets. The order is the
  // one in the facts; the message does not sort.
  held.holders.processes = {{4242, "minicom"}, {777, ""}};
  FailureFacts heldUnseen = Facts();
  // An incomplete search that found nobody adds the hint to run as root; a complete one that found
  // nobody leaves it out.
  heldUnseen.holders.complete = false;
  FailureFacts port = Facts();
  port.path = "/dev/ttyS4";
  FailureFacts tty = Facts();
  tty.path = "/dev/tty";
  // The special kind outweighs the error code: the same code on an ordinary device gives the
  // "device is gone" message.
  tty.special = FailureFacts::Special::ControllingTerminal;
  FailureFacts ptmx = Facts();
  ptmx.path = "/dev/ptmx";
  ptmx.special = FailureFacts::Special::PseudoTerminalMultiplexer;

  const Case cases[] = {
      {"missing", ERROR_FILE_NOT_FOUND, "/dev/ttyUSB0", missing,
       "/dev/ttyUSB0: no such device. Check the name; --list shows the serial devices present."},
      {"missing folder", ERROR_PATH_NOT_FOUND, "/dev/ttyUSB0", missing,
       "/dev/ttyUSB0: no such device. Check the name; --list shows the serial devices present."},
      {"COM name", ERROR_FILE_NOT_FOUND, "COM5", port,
       "COM5 (/dev/ttyS4): no such device. Check the name; --list shows the serial devices present."},
      {"not in group", ERROR_ACCESS_DENIED, "/dev/ttyUSB0", Facts(),
       "/dev/ttyUSB0: permission denied. It belongs to the dialout group, which alice is not in: run "
       "`sudo usermod -aG dialout alice`, then log out and in again."},
      {"other group", ERROR_ACCESS_DENIED, "/dev/ttyUSB0", uucp,
       "/dev/ttyUSB0: permission denied. It belongs to the uucp group, which alice is not in: run "
       "`sudo usermod -aG uucp alice`, then log out and in again."},
      {"added, not logged in again", ERROR_ACCESS_DENIED, "/dev/ttyUSB0", inGroupNotSession,
       "/dev/ttyUSB0: permission denied. alice is in the dialout group, but this login session started before "
       "that: log out and in again (or run `newgrp dialout`)."},
      {"owner only", ERROR_ACCESS_DENIED, "/dev/ttyUSB0", ownerOnly,
       "/dev/ttyUSB0: permission denied. Only its owner root may open it (mode 0600, group root). Give a group "
       "access, e.g. `sudo chgrp dialout /dev/ttyUSB0 && sudo chmod g+rw /dev/ttyUSB0` (or a udev rule), then "
       "`sudo usermod -aG dialout nobody` and log in again."},
      {"denied, no facts", ERROR_ACCESS_DENIED, "/dev/ttyUSB0", missing,
       "/dev/ttyUSB0: permission denied. Serial devices usually belong to the dialout group: run "
       "`sudo usermod -aG dialout alice`, then log out and in again."},
      {"held", ERROR_SHARING_VIOLATION, "/dev/ttyUSB0", held,
       "/dev/ttyUSB0: in use by process 4242 (minicom), process 777. Close it and try again."},
      {"held, holder unseen", ERROR_SHARING_VIOLATION, "/dev/ttyUSB0", heldUnseen,
       "/dev/ttyUSB0: in use by another program (run as root, --list shows which). Close it and try again."},
      {"held, nobody found", ERROR_SHARING_VIOLATION, "/dev/ttyUSB0", Facts(),
       "/dev/ttyUSB0: in use by another program. Close it and try again."},
      {"not serial", ERROR_INVALID_FUNCTION, "/dev/ttyUSB0", Facts(),
       "/dev/ttyUSB0: not a serial device. Name a serial device; --list shows those present."},
      {"settings", ERROR_INVALID_PARAMETER, "/dev/ttyUSB0", Facts(),
       "/dev/ttyUSB0: the device refused the settings (115200 bit/s, 8 data bits, no parity, 1 stop bit, no flow "
       "control). Try settings it supports (see --help)."},
      {"gone", ERROR_DEVICE_NOT_CONNECTED, "/dev/ttyUSB0", Facts(),
       "/dev/ttyUSB0: the device is gone (unplugged or hung up). Plug it in again and restart, or use --reconnect."},
      {"no controlling terminal", ERROR_DEVICE_NOT_CONNECTED, "/dev/tty", tty,
       "/dev/tty: names the controlling terminal of the program that opens it, and this one has none; it is no "
       "serial device. Name a serial device; --list shows those present."},
      {"the multiplexer", ERROR_INVALID_FUNCTION, "/dev/ptmx", ptmx,
       "/dev/ptmx: the pseudo-terminal multiplexer, which makes a new pseudo-terminal at each open; it is no serial "
       "device. Name a serial device, or the /dev/pts/N of a pseudo-terminal a program made; --list shows those "
       "present."},
      {"unknown", ERROR_SUCCESS, "\\\\.\\COM5", port,
       "COM5 (/dev/ttyS4): cannot be opened (error 0). Check the name and your access to it; --list shows the "
       "serial devices present."},
      {"other code", ERROR_GEN_FAILURE, "/dev/ttyUSB0", Facts(),
       "/dev/ttyUSB0: cannot be opened (error 31). Check the name and your access to it; --list shows the serial "
       "devices present."},
  };
  // Whole messages are compared, so a change of wording has to be made in the table too. The label
  // tells apart cases that share an error code.
  for (const Case& c : cases) EXPECT_EQ(ConnectFailureMessage(c.code, c.name, c.facts, ""), c.expected) << c.label;
}

TEST(FailureFacts, GatheredFromTheFileWithoutOpeningIt) {
  std::string path = (fs::temp_directory_path() / "facts-XXXXXX").string();
  const int fd = ::mkstemp(path.data());
  ASSERT_GE(fd, 0);
  ::fchmod(fd, 0640);
  const FailureFacts f = GatherFailureFacts(path, "9600 bit/s");
  EXPECT_EQ(f.path, path);
  EXPECT_TRUE(f.statOk);
  // Just the permission bits are kept: the mode from stat would also hold the file type and not
  // equal 0640.
  EXPECT_EQ(f.mode, 0640u);
  EXPECT_FALSE(f.owner.empty());
  EXPECT_FALSE(f.group.empty());
  EXPECT_FALSE(f.user.empty());
  EXPECT_EQ(f.settings, "9600 bit/s");
  // This process holds the file, but it is never the reason it cannot open it.
  for (const ProcessInfo& p : f.holders.processes) EXPECT_NE(p.pid, ::getpid());
  ::close(fd);
  fs::remove(path);

  ::setenv("SERIAL_COM7", "/nonexistent/ttyX", 1);
  // The variable SERIAL_COM7 says which path the name COM7 stands for. It is set before the call
  // and removed right after, so that later tests do not see it.
  const FailureFacts com = GatherFailureFacts("COM7", "");
  ::unsetenv("SERIAL_COM7");
  EXPECT_EQ(com.path, "/nonexistent/ttyX");
  // The path was resolved although nothing exists there; the failed stat is recorded as a fact and
  // does not stop the gathering.
  EXPECT_FALSE(com.statOk);
  EXPECT_EQ(com.special, FailureFacts::Special::None);

  // The two terminals that are no serial device are told by what they are, under any name.
  EXPECT_EQ(GatherFailureFacts("/dev/tty", "").special, FailureFacts::Special::ControllingTerminal);
  EXPECT_EQ(GatherFailureFacts("/dev/ptmx", "").special, FailureFacts::Special::PseudoTerminalMultiplexer);
  // The process number keeps parallel runs apart; create_symlink throws if the name is already
  // taken.
  const fs::path link = fs::temp_directory_path() / ("facts-ptmx-" + std::to_string(::getpid()));
  fs::create_symlink("/dev/ptmx", link);
  // The path given is the link, so the multiplexer must be recognised by what the link leads to
  // and not by comparing names.
  EXPECT_EQ(GatherFailureFacts(link.string(), "").special, FailureFacts::Special::PseudoTerminalMultiplexer);
  fs::remove(link);
}

}  // namespace
