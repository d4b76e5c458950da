/*
 * Turns the error code of a failed open into one line that names the device and says what to do.
 * Codes with the same remedy share a text.
 */
#include "FailureReason.h"

#include "NetworkFailure.h"
#include "NetworkPortWords.h"

std::string ComFailureMessage(DWORD code, const std::string& device, const std::string& settings,
                              const std::string& detail) {
  // Network names leave first, since the advice below is about COM ports; `detail` is used only
  // here.
  if (win32::IsNetworkPortName(device.c_str())) return NetworkFailureMessage(code, device, detail);
  switch (code) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND: return device + ": no such port. Check the name; --list shows the serial ports present.";
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
      return device + ": in use by another program (access denied). Close it and try again.";
    case ERROR_INVALID_NAME:
      return device + ": not a port name. Name a port as COMn or \\\\.\\COMn; --list shows the serial ports present.";
    // The one case that shows `settings`, because other settings may help.
    case ERROR_INVALID_PARAMETER:
    case ERROR_NOT_SUPPORTED:
      return device + ": the device refused the settings (" + settings + "). Try settings it supports (see --help).";
    case ERROR_DEVICE_REMOVED:
    case ERROR_DEV_NOT_EXIST:
    case ERROR_DEVICE_NOT_CONNECTED:
      return device + ": the device is gone (unplugged). Plug it in again and restart, or use --reconnect.";
    // The number is kept so that the user can look it up: code 31 on COM7 gives "COM7: cannot be
    // opened (error 31)" and general advice.
    default:
      return device + ": cannot be opened (error " + std::to_string(code) +
             "). Check the name and your access to it; --list shows the serial ports present.";
  }
}
