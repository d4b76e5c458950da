#include "DeviceNames.h"

#include <cctype>

namespace {

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

std::string Upper(std::string_view text) {
  std::string upper(text);
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return upper;
}

// The device a last path component names, or empty. Windows drops the component's trailing dots and
// spaces, then looks at what comes before the first dot or colon (its extension, or a stream),
// less trailing spaces.
std::string DeviceOfComponent(std::string_view name) {
  while (!name.empty() && (name.back() == '.' || name.back() == ' ')) name.remove_suffix(1);
  name = name.substr(0, name.find_first_of(".:"));
  while (!name.empty() && name.back() == ' ') name.remove_suffix(1);
  const std::string stem = Upper(name);
  for (const char* device : {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"})
    if (stem == device) return stem;
  if (stem.size() < 4 || (stem.compare(0, 3, "COM") != 0 && stem.compare(0, 3, "LPT") != 0)) return {};
  const std::string digit = stem.substr(3);
  // A digit, or the superscripts one, two and three (U+00B9, U+00B2, U+00B3 in UTF-8).
  if ((digit.size() == 1 && digit[0] >= '0' && digit[0] <= '9') || digit == "\xC2\xB9" || digit == "\xC2\xB2" ||
      digit == "\xC2\xB3")
    return stem;
  return {};
}

}  // namespace

std::string WindowsDeviceName(std::string_view path) {
  // The device namespace: \\.\ always, \\?\ for a name without folders (\\?\C:\x\COM4.log is a file).
  if (path.size() > 4 && IsSeparator(path[0]) && IsSeparator(path[1]) && (path[2] == '.' || path[2] == '?') &&
      IsSeparator(path[3])) {
    const std::string_view rest = path.substr(4);
    if (path[2] == '.' || rest.find_first_of("\\/") == std::string_view::npos) {
      const std::size_t end = rest.find_first_of("\\/");
      return std::string(rest.substr(0, end));
    }
    return {};
  }
  const std::size_t slash = path.find_last_of("\\/");
  std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  // "C:COM4.log": the name after a drive of its own.
  if (slash == std::string_view::npos && name.size() >= 2 && name[1] == ':' &&
      std::isalpha(static_cast<unsigned char>(name[0])))
    name.remove_prefix(2);
  return DeviceOfComponent(name);
}

std::string DeviceNameRefusal(const std::string& what, std::string_view path, const std::string& example) {
  const std::string device = WindowsDeviceName(path);
  if (device.empty()) return {};
  // A path of the device namespace (\\.\COM4, \\.\pipe\x) names no file at all.
  if (path.size() > 4 && IsSeparator(path[0]) && IsSeparator(path[1]) && (path[2] == '.' || path[2] == '?'))
    return "cannot open " + what + ": that path is in Windows' device namespace (\\\\" + std::string(1, path[2]) +
           "\\), a device or a pipe, not a file on a disk; name a file";
  const bool plain = device.find_first_of(":$") == std::string::npos && device.size() <= 6;
  return "cannot open " + what + ": to Windows that name is the device " + device + " (" + device +
         " with any extension, in any folder); name the file otherwise, e.g. " +
         (plain ? device + "-" + example : example);
}
