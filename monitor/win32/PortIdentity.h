// What SetupAPI knows of the serial ports present: for --list each port's description,
// manufacturer, USB vendor and product and serial number; for --reconnect the USB identity of the
// open port (vendor, product, serial number, interface), to find it again under another COM number.
//
// The answers come through a seam (TSetupApiSource): the system's (ReadSetupApiPorts), or recorded
// ones in tests. All the reading of the answers (the USB identity from the device's instance id and
// its parent's, the line of the list, the search) is plain code over the records.
#pragma once

#include <functional>
#include <string>
#include <vector>

// One serial port as SetupAPI shows it (the Ports class, present devices).
struct TSetupApiRecord {
  std::string portName;          // "COM4" (the device's PortName value)
  std::string friendlyName;      // "USB Serial Port (COM4)"
  std::string manufacturer;      // "FTDI"
  std::string instanceId;        // "FTDIBUS\VID_0403+PID_6001+A50285BIA\0000"
  std::string parentInstanceId;  // "USB\VID_0403&PID_6001\A50285BI"
};

using TSetupApiSource = std::function<std::vector<TSetupApiRecord>()>;

// The system's answers (empty where SetupAPI knows no port): SerialPortRecords of the devices of
// the Ports class and of those with the COM-port interface.
std::vector<TSetupApiRecord> ReadSetupApiPorts();
// The serial ports among the devices SetupAPI `listed`: the COM ports (a parallel port, LPTn, shares
// the Ports class; a device without a port name is none), each device once (by its instance id, in
// any case), in the order listed.
std::vector<TSetupApiRecord> SerialPortRecords(std::vector<TSetupApiRecord> listed);

struct TUsbIdentity {
  unsigned vendor = 0, product = 0;  // 0: not a USB device
  std::string serial;                // empty: the device has none (Windows made up its id)
  int usbInterface = -1;             // its interface, of a device with several ports; -1 when it has one
  // A device that can be told from another of its make: USB, with a serial number.
  bool Known() const { return vendor != 0 && !serial.empty(); }
  bool operator==(const TUsbIdentity& o) const {
    return vendor == o.vendor && product == o.product && serial == o.serial && usbInterface == o.usbInterface;
  }
};

// The USB identity in a port's instance id (USB\VID_v&PID_p[&MI_i]\serial, or FTDI's
// FTDIBUS\VID_v+PID_p+<serial><channel letter>\0000), the serial number taken from the parent when
// the port is one interface of a composite device.
TUsbIdentity IdentityOf(const TSetupApiRecord& record);

// "USB Serial Port (COM4)  FTDI  USB 0403:6001  serial A50285BI": what SetupAPI knows, the port's
// name first when its description does not carry it.
std::string DescribePort(const TSetupApiRecord& record);

// The port with this identity, by its COM name; empty when none has it (or it is not Known()).
std::string FindPortByIdentity(const std::vector<TSetupApiRecord>& records, const TUsbIdentity& identity);
// Whether two names name the same port: COMn and \\.\COMn, in any case.
bool SamePortName(const std::string& a, const std::string& b);
// The record of the port named `name` (COMn or \\.\COMn, any case), or null.
const TSetupApiRecord* FindPortRecord(const std::vector<TSetupApiRecord>& records, const std::string& name);
