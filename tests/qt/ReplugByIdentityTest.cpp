// Re-plug by identity: a USB serial port that comes back under another name (ttyUSB0 became
// ttyUSB1) is found by the vendor, product, serial number and interface that the reconnector noted
// while it was open. The machine is a small sysfs and /dev of the test's own; pseudo-terminals stand
// in for the device nodes.
#include "CountingWinApi.h"
#include "Pty.h"
#include "Reconnect.h"
#include "WindowTestSupport.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

constexpr int kHourMs = 3600 * 1000;

std::string ValuesShown(const TForm1& form) {
  std::string values;
  const std::vector<std::string> lines = MemoLines(*form.Memo1);
  for (std::size_t i = 1; i < lines.size(); i += 2) values += lines[i];
  return values;
}

class ReplugByIdentityTest : public ::testing::Test {
 protected:
  void SetUp() override {
    TestApp();
    ASSERT_TRUE(dir.isValid());
    root = dir.path().toStdString();
    roots = {root + "/sys", root + "/dev", root + "/proc"};
    fs::create_directories(roots.proc);
    fs::create_directories(root + "/sys/bus/usb-serial/drivers/ftdi_sio");
    Usb("0403", "6001", "A50285BI");
    given = root + "/dev/ttyUSB0";
    ::setenv("SERIAL_COM3", given.c_str(), 1);
  }
  void TearDown() override { ::unsetenv("SERIAL_COM3"); }

  // The USB device 1-2 and its one interface, as the kernel shows them while it is plugged in.
  void Usb(const std::string& vendor, const std::string& product, const std::string& serial) {
    const std::string usb = root + "/sys/devices/usb1/1-2";
    fs::create_directories(usb + "/1-2:1.0");
    std::ofstream(usb + "/idVendor") << vendor << "\n";
    std::ofstream(usb + "/idProduct") << product << "\n";
    if (!serial.empty()) std::ofstream(usb + "/serial") << serial << "\n";
    std::ofstream(usb + "/1-2:1.0/bInterfaceNumber") << "00\n";
  }
  // The kernel names the port `name`: its sysfs entries first, then (as udev does) its device node,
  // here a link to `pty`'s terminal.
  void PlugIn(const std::string& name, const Pty& pty) {
    const std::string port = root + "/sys/devices/usb1/1-2/1-2:1.0/" + name;
    fs::create_directories(port + "/tty/" + name);
    fs::create_directory_symlink("../../../../../bus/usb-serial/drivers/ftdi_sio", port + "/driver");
    fs::create_directory_symlink("../../../" + name, port + "/tty/" + name + "/device");
    fs::create_directories(root + "/sys/class/tty");
    fs::create_directory_symlink("../../devices/usb1/1-2/1-2:1.0/" + name + "/tty/" + name,
                                 root + "/sys/class/tty/" + name);
    fs::create_symlink(pty.slavePath(), root + "/dev/" + name);
  }
  void Unplug(const std::string& name) {
    fs::remove(root + "/dev/" + name);
    fs::remove(root + "/sys/class/tty/" + name);
    fs::remove_all(root + "/sys/devices/usb1/1-2/1-2:1.0/" + name);
  }
  TReconnector* Attach(TForm1& form, int retryMs) {
    return new TReconnector(
        &form, retryMs, [this](const std::string& line) { messages.push_back(line); }, roots);
  }

  QTemporaryDir dir;
  std::string root;
  SystemRoots roots;
  std::string given;
  std::vector<std::string> messages;
};

// Seen as the new name appears (the retries are an hour apart); the next loss waits for the name
// the user gave again, and the device coming back under it is taken as before.
TEST_F(ReplugByIdentityTest, ComesBackUnderAnotherNameAndLaterUnderItsOwn) {
  fs::create_directories(root + "/dev");
  auto first = std::make_unique<Pty>();
  ASSERT_TRUE(first->ok());
  PlugIn("ttyUSB0", *first);
  TForm1 form;
  ASSERT_TRUE(form.CommPortDriver1->Connected());
  const std::string windowsName = form.CommPortDriver1->PortName();
  TReconnector* reconnector = Attach(form, kHourMs);
  EXPECT_EQ(reconnector->Identity(), (UsbPortIdentity{"0403", "6001", "A50285BI", "00"}));

  Pty second;
  ASSERT_TRUE(second.ok());
  first->CloseMaster();
  ASSERT_TRUE(SpinUntil([&] { return reconnector->Waiting(); }));
  Unplug("ttyUSB0");
  PlugIn("ttyUSB1", second);
  ASSERT_TRUE(SpinUntil([&] { return form.CommPortDriver1->Connected(); }));
  const std::string other = root + "/dev/ttyUSB1";
  EXPECT_EQ(messages, (std::vector<std::string>{"monitor: " + given + ": lost; waiting for it to come back",
                                                "monitor: " + given + ": back as " + other + "; receiving again"}));
  EXPECT_EQ(form.CommPortDriver1->PortName(), other);
  // The title says it came back, and under which name.
  const std::string title = form.windowTitle().toStdString();
  EXPECT_EQ(title.rfind("Form1 - lost at ", 0), 0u) << title;
  EXPECT_NE(title.find(", back as " + other + " at "), std::string::npos) << title;
  ASSERT_EQ(second.WriteMaster({0x42}), 1u);
  ASSERT_TRUE(SpinUntil([&] { return ValuesShown(form) == "66."; })) << MemoText(form);

  Pty third;
  ASSERT_TRUE(third.ok());
  second.CloseMaster();
  ASSERT_TRUE(SpinUntil([&] { return reconnector->Waiting(); }));
  EXPECT_NE(form.windowTitle().toStdString().find(", waiting for it to come back"), std::string::npos);
  Unplug("ttyUSB1");
  PlugIn("ttyUSB0", third);
  ASSERT_TRUE(SpinUntil([&] { return form.CommPortDriver1->Connected(); }));
  ASSERT_EQ(messages.size(), 4u);
  EXPECT_EQ(messages[2], "monitor: " + given + ": lost; waiting for it to come back");
  EXPECT_EQ(messages[3], "monitor: " + given + ": back; receiving again");
  EXPECT_EQ(form.CommPortDriver1->PortName(), windowsName);  // the port as the window gave it
  ASSERT_EQ(third.WriteMaster({0x43}), 1u);
  EXPECT_TRUE(SpinUntil([&] { return ValuesShown(form) == "66.67."; })) << MemoText(form);
}

// Without a serial number an adapter cannot be told from another of its make: a port of the same
// vendor and product under another name is not taken, however often the reconnector tries.
TEST_F(ReplugByIdentityTest, ADeviceWithoutASerialNumberIsWaitedForUnderItsOwnName) {
  fs::remove(root + "/sys/devices/usb1/1-2/serial");
  fs::create_directories(root + "/dev");
  auto first = std::make_unique<Pty>();
  ASSERT_TRUE(first->ok());
  PlugIn("ttyUSB0", *first);
  TForm1 form;
  ASSERT_TRUE(form.CommPortDriver1->Connected());
  TReconnector* reconnector = Attach(form, 100);
  EXPECT_FALSE(reconnector->Identity().Distinct());

  Pty second;
  ASSERT_TRUE(second.ok());
  first->CloseMaster();
  ASSERT_TRUE(SpinUntil([&] { return reconnector->Waiting(); }));
  Unplug("ttyUSB0");
  CountingWinApi calls;
  win32::ScopedWinApi use{calls};
  PlugIn("ttyUSB1", second);
  // Some ten attempts, each of which opens nothing.
  ASSERT_TRUE(SpinUntil([&] { return calls.opens.load() >= 10; }));
  EXPECT_FALSE(form.CommPortDriver1->Connected());
  EXPECT_EQ(messages.size(), 1u);
}

}  // namespace
