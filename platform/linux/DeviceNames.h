// Device names: how a Windows-style serial port name becomes a Linux device path.
#pragma once

#include <string>

namespace win32 {

// "\\.\COMn" and plain "COMn" (case-insensitive, n a decimal from 1 to 256 without sign or leading
// zero) name the device given by the environment variable SERIAL_COMn when it is set and not empty,
// else /dev/ttyS<n-1>. Any other name is a path and comes back as it stands; a null name gives "".
std::string ResolveCommDeviceName(const char* name);

}  // namespace win32
