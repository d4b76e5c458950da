/*
 * Builds a one-line message from a Win32 error code, which picks the stock reason and any advice.
 */
#include "NetworkPortWords.h"

#include "win32.h"

using namespace win32;

// A non-empty `detail` replaces only the stock reason; a full stop follows it, so one ending in
// its own would show two.
std::string NetworkFailureMessage(std::uint32_t code, const std::string& name, const std::string& detail) {
  switch (code) {
    case ERROR_BAD_NETPATH:
      return name + ": " + (detail.empty() ? "host not found" : detail) + ". Check the host name.";
    case ERROR_CONNECTION_REFUSED:
      return name + ": " + (detail.empty() ? "connection refused" : detail) +
             ". Check the port number and that the port server runs.";
    case ERROR_SEM_TIMEOUT:
      return name + ": " + (detail.empty() ? "no answer in time" : detail) +
             ". Check the host, the port and the network.";
    case ERROR_NOT_SUPPORTED:
      return name + ": " + (detail.empty() ? "the server does not speak RFC 2217" : detail) + ".";
    case ERROR_INVALID_PARAMETER:
      return name + ": " + (detail.empty() ? "the server refused the settings" : detail) + ".";
    // `detail` is not used here, even when given.
    case ERROR_DEVICE_NOT_CONNECTED: return name + ": the connection dropped. Connect again, or use --reconnect.";
    default:
      // With no `detail`, code 5 gives "cannot be opened (error 5)."; otherwise the number is not
      // shown.
      return name + ": " + (detail.empty() ? "cannot be opened (error " + std::to_string(code) + ")" : detail) + ".";
  }
}
