// The serial ports Windows lists, for --list and the port dialog, and the name the driver opens for
// one (as monitor/linux/SerialDevices is for Linux).
#pragma once

#include "PortIdentity.h"

#include <string>
#include <vector>

struct TComPort {
  std::string name;         // "COM1"
  std::string device;       // the system's device behind it, "\Device\Serial0"
  std::string description;  // what SetupAPI knows (DescribePort), or empty
};
// The serial ports the system lists (HKLM\HARDWARE\DEVICEMAP\SERIALCOMM), by number (COM2 before
// COM10), each with what SetupAPI's `records` say of it; a port only SetupAPI knows is listed too.
std::vector<TComPort> ListComPorts(const std::vector<TSetupApiRecord>& records = ReadSetupApiPorts());
// One port a line: SetupAPI's description ("USB Serial Port (COM4)  FTDI  USB 0403:6001  serial
// A50285BI"), else the registry's ("COM1  \Device\Serial0"); or a line saying there are none.
std::string FormatComPortList(const std::vector<TComPort>& ports);

// The name the driver opens for `device`: "COMn" as "\\.\COMn" (which every COM number needs from
// COM10 on), any other name as given.
std::string PortOpenName(const std::string& device);
