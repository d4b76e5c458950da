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
  std::string name;        // kernel name: ttyUSB0
  std::string path;        // device node: /dev/ttyUSB0
  std::string byId;        // /dev/serial/by-id/... pointing to it, or empty
  std::string driver;      // kernel driver: ftdi_sio, serial8250, cdc_acm
  std::string vendorId;    // USB idVendor, e.g. 0403; empty for a device not on USB
  std::string productId;   // USB idProduct
  std::string manufacturer;
  std::string product;
  std::string serial;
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
