// What the system knows of its serial devices, found without opening any of them (opening a serial
// device raises DTR, which resets many boards): the kernel's tty classes in sysfs, the stable names
// under /dev/serial/by-id, and which processes hold a device open, from /proc/<pid>/fd.
//
// The three roots are parameters so that a test can build a small tree of its own.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

struct SystemRoots {
  std::filesystem::path sys = "/sys";
  std::filesystem::path dev = "/dev";
  std::filesystem::path proc = "/proc";
};

struct ProcessInfo {
  int pid = 0;
  std::string name;  // /proc/<pid>/comm
  bool operator==(const ProcessInfo& other) const { return pid == other.pid && name == other.name; }
};

// The processes that have `device` open, found by the device number (or the file itself) behind
// each /proc/<pid>/fd entry. `complete` is false when some processes could not be looked into (they
// belong to another user).
struct Holders {
  std::vector<ProcessInfo> processes;
  bool complete = true;
};
Holders FindHolders(const std::filesystem::path& device, const SystemRoots& roots = {});

struct SerialDeviceInfo {
  std::string name;       // kernel name: ttyUSB0
  std::string path;       // device node: /dev/ttyUSB0
  std::string byId;       // /dev/serial/by-id/... pointing to it, or empty
  std::string driver;     // kernel driver: ftdi_sio, serial8250, cdc_acm
  std::string vendorId;   // USB idVendor, e.g. 0403; empty for a device not on USB
  std::string productId;  // USB idProduct
  std::string manufacturer;
  std::string product;
  std::string serial;
  std::string interface;  // the USB interface the port belongs to (bInterfaceNumber), e.g. 00
  Holders holders;
};

// The serial devices present, sorted by name (ttyS2 before ttyS10). A tty counts when it has a
// device with a driver behind it; ttyS ports the kernel only reserved (port type 0, unknown) and
// pseudo-terminals are left out.
std::vector<SerialDeviceInfo> ListSerialDevices(const SystemRoots& roots = {});

// One line for a device, e.g.
// "/dev/ttyUSB0  free  USB 0403:6001  FTDI FT232R USB UART  serial A50285BI  /dev/serial/by-id/usb-FTDI_...".
std::string FormatSerialDevice(const SerialDeviceInfo& device);

// The whole listing, one device a line, or a line saying that there are none.
std::string FormatSerialDeviceList(const std::vector<SerialDeviceInfo>& devices);

// What a USB serial port is, whatever name the kernel gives it: the device's vendor, product and
// serial number, and the interface (a device with several ports has one interface for each).
struct UsbPortIdentity {
  std::string vendorId;
  std::string productId;
  std::string serial;
  std::string interface;

  // Whether it tells the port from every other one: without a serial number, two adapters of the
  // same make cannot be told apart.
  bool Distinct() const { return !vendorId.empty() && !productId.empty() && !serial.empty(); }
  bool operator==(const UsbPortIdentity& other) const {
    return vendorId == other.vendorId && productId == other.productId && serial == other.serial &&
           interface == other.interface;
  }
};

// The identity of the port that `device` names: a node in roots.dev, or a name that leads to one
// through symbolic links (/dev/serial/by-id/...). All empty when the name leads to no tty of sysfs
// or the tty is not on USB.
UsbPortIdentity UsbPortIdentityOf(const std::string& device, const SystemRoots& roots = {});

// The device nodes (in roots.dev) of the ports present now that have `identity`, sorted by name.
std::vector<std::string> FindSerialPorts(const UsbPortIdentity& identity, const SystemRoots& roots = {});
