/*
 * Merges the registry's SERIALCOMM values with the SetupAPI records into one sorted port list and
 * renders it as text. Registry entries come first and take their description from the matching
 * record; records no entry matched are appended before sorting. A separate helper prefixes COM
 * names for opening.
 */
#include "ComPorts.h"

#include "CommandLine.h"
#include "WideText.h"

#include <algorithm>
#include <cstdlib>

namespace {

// The number of a "COMn" name, or 0.
unsigned ComNumber(const std::string& name) {
  // The digits start at index 3: "COM12" gives 12, while "CNCA0" fails on its 'A', gives 0 and so
  // sorts ahead of COM1.
  if (name.size() < 4 || (name[0] != 'C' && name[0] != 'c')) return 0;
  if (name.find_first_not_of("0123456789", 3) != std::string::npos) return 0;
  return static_cast<unsigned>(std::strtoul(name.c_str() + 3, nullptr, 10));
}

}  // namespace

std::vector<TComPort> ListComPorts(const std::vector<TSetupApiRecord>& records) {
  std::vector<TComPort> ports;
  HKEY key = nullptr;
  if (::RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"HARDWARE\\DEVICEMAP\\SERIALCOMM", 0, KEY_QUERY_VALUE, &key) !=
      ERROR_SUCCESS)
    key = nullptr;
  for (DWORD index = 0; key != nullptr; ++index) {
    wchar_t name[512];
    wchar_t data[256];
    DWORD nameSize = static_cast<DWORD>(std::size(name));
    DWORD dataSize = sizeof data;
    DWORD type = 0;
    const LSTATUS status =
        ::RegEnumValueW(key, index, name, &nameSize, nullptr, &type, reinterpret_cast<BYTE*>(data), &dataSize);
    if (status == ERROR_NO_MORE_ITEMS) break;
    if (status != ERROR_SUCCESS || type != REG_SZ) continue;
    // dataSize counts bytes, and REG_SZ data may or may not include its terminator: 10 bytes for
    // "COM4" make 5 characters, 4 once the null is dropped.
    std::wstring port(data, dataSize / sizeof(wchar_t));
    while (!port.empty() && port.back() == L'\0') port.pop_back();
    ports.push_back({Utf8(port), Utf8(std::wstring(name, nameSize)), ""});
  }
  if (key != nullptr) ::RegCloseKey(key);
  for (TComPort& port : ports)
    if (const TSetupApiRecord* record = FindPortRecord(records, port.name)) port.description = DescribePort(*record);
  // Matches by address, so FindPortRecord must return a pointer into `records` itself, not to a
  // copy.
  for (const TSetupApiRecord& record : records)
    if (std::none_of(ports.begin(), ports.end(),
                     [&](const TComPort& p) { return FindPortRecord(records, p.name) == &record; }))
      ports.push_back({record.portName, "", DescribePort(record)});
  std::sort(ports.begin(), ports.end(), [](const TComPort& a, const TComPort& b) {
    const unsigned na = ComNumber(a.name), nb = ComNumber(b.name);
    return na != nb ? na < nb : a.name < b.name;
  });
  return ports;
}

std::string FormatComPortList(const std::vector<TComPort>& ports) {
  if (ports.empty()) return "no serial ports found\n";
  std::string text;
  for (const TComPort& port : ports)
    text += (port.description.empty() ? port.name + "  " + port.device : port.description) + "\n";
  return text;
}

std::string PortOpenName(const std::string& device) {
  // A name that already carries the prefix must not get it twice.
  if (IsComName(device) && device.rfind("\\\\.\\", 0) != 0) return "\\\\.\\" + device;
  return device;
}
