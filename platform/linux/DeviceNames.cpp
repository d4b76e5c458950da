#include "DeviceNames.h"

#include <cstdlib>
#include <cstring>

namespace win32 {

namespace {

// The port number of "COMn" (any case), or 0 when `name` is not such a name.
int ComPortNumber(const char* name) {
  if (std::strlen(name) < 4) return 0;
  for (int i = 0; i < 3; ++i)
    if ((name[i] | 0x20) != "com"[i]) return 0;
  const char* digits = name + 3;
  if (digits[0] == '0') return 0;
  int n = 0;
  for (const char* p = digits; *p != '\0'; ++p) {
    if (*p < '0' || *p > '9') return 0;
    n = n * 10 + (*p - '0');
    // Checked after each digit, so n never goes beyond 2569 (256 * 10 + 9) and a long run of
    // digits cannot overflow it.
    if (n > 256) return 0;
  }
  return n;
}

}  // namespace

std::string ResolveCommDeviceName(const char* name) {
  if (name == nullptr) return {};
  const char* port = name;
  if (std::strncmp(port, "\\\\.\\", 4) == 0) port += 4;
  const int n = ComPortNumber(port);
  if (n == 0) return name;

  const std::string variable = "SERIAL_COM" + std::to_string(n);
  if (const char* mapped = std::getenv(variable.c_str()); mapped != nullptr && *mapped != '\0') return mapped;
  return "/dev/ttyS" + std::to_string(n - 1);
}

}  // namespace win32
