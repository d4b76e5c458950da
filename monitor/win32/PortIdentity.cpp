#include "PortIdentity.h"

// <windows.h> and SetupAPI come after the declarations above, which need neither.
#include <windows.h>
#include <cfgmgr32.h>
// initguid.h first: devguid.h then defines GUID_DEVCLASS_PORTS here rather than declaring it.
#include <initguid.h>
#include <devguid.h>
#include <setupapi.h>

#include "WideText.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <utility>

namespace {

std::string Upper(std::string text) {
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

// The hex number after `key` ("VID_") in `text`, up to 4 digits; 0 when absent.
unsigned HexAfter(const std::string& text, const char* key) {
  const std::size_t at = text.find(key);
  if (at == std::string::npos) return 0;
  const std::string digits = text.substr(at + std::string(key).size(), 4);
  if (digits.size() != 4 || digits.find_first_not_of("0123456789ABCDEF") != std::string::npos) return 0;
  return static_cast<unsigned>(std::strtoul(digits.c_str(), nullptr, 16));
}

// The parts of an instance id: "USB", "VID_0403&PID_6001", "A50285BI".
std::vector<std::string> Parts(const std::string& id) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  for (std::size_t slash; (slash = id.find('\\', start)) != std::string::npos; start = slash + 1)
    parts.push_back(id.substr(start, slash - start));
  parts.push_back(id.substr(start));
  return parts;
}

// A serial number as USB devices give it: Windows makes up an id with '&' in it for a device
// without one.
std::string SerialPart(const std::string& part) { return part.find('&') == std::string::npos ? part : std::string(); }

std::string Hex4(unsigned value) {
  static const char digits[] = "0123456789abcdef";
  std::string out(4, '0');
  for (int i = 3; i >= 0; --i, value >>= 4) out[static_cast<std::size_t>(i)] = digits[value & 15];
  return out;
}

}  // namespace

TUsbIdentity IdentityOf(const TSetupApiRecord& record) {
  TUsbIdentity identity;
  const std::vector<std::string> parts = Parts(Upper(record.instanceId));
  if (parts.size() < 3) return identity;
  if (parts[0] == "FTDIBUS") {
    // FTDI's own bus: VID_0403+PID_6001+A50285BIA, the serial number then the channel's letter.
    identity.vendor = HexAfter(parts[1], "VID_");
    identity.product = HexAfter(parts[1], "PID_");
    const std::size_t plus = parts[1].rfind('+');
    std::string serial = plus == std::string::npos ? std::string() : Parts(record.instanceId)[1].substr(plus + 1);
    if (serial.size() >= 2 && serial.back() >= 'A' && serial.back() <= 'H') {
      identity.usbInterface = serial.back() - 'A';
      serial.pop_back();
    }
    identity.serial = serial;
    // A single-channel chip is channel A: the same identity as its USB device's own.
    if (identity.usbInterface == 0) identity.usbInterface = -1;
    return identity;
  }
  if (parts[0] != "USB") return identity;
  identity.vendor = HexAfter(parts[1], "VID_");
  identity.product = HexAfter(parts[1], "PID_");
  const std::size_t mi = parts[1].find("&MI_");
  if (mi != std::string::npos) {
    // One usbInterface of a composite device: the serial number is its parent's.
    identity.usbInterface = static_cast<int>(std::strtoul(parts[1].c_str() + mi + 4, nullptr, 16));
    const std::vector<std::string> parent = Parts(record.parentInstanceId);
    if (parent.size() >= 3 && Upper(parent[0]) == "USB") identity.serial = SerialPart(parent[2]);
  } else {
    identity.serial = SerialPart(Parts(record.instanceId)[2]);
  }
  return identity;
}

std::string DescribePort(const TSetupApiRecord& record) {
  std::string line = record.friendlyName.empty() ? record.portName : record.friendlyName;
  if (Upper(line).find(Upper(record.portName)) == std::string::npos) line = record.portName + "  " + line;
  if (!record.manufacturer.empty()) line += "  " + record.manufacturer;
  const TUsbIdentity identity = IdentityOf(record);
  if (identity.vendor != 0) line += "  USB " + Hex4(identity.vendor) + ":" + Hex4(identity.product);
  if (!identity.serial.empty()) line += "  serial " + identity.serial;
  if (identity.usbInterface >= 0) line += "  interface " + std::to_string(identity.usbInterface);
  return line;
}

bool SamePortName(const std::string& a, const std::string& b) {
  auto bare = [](const std::string& name) {
    std::string upper = Upper(name);
    if (upper.rfind("\\\\.\\", 0) == 0) upper.erase(0, 4);
    return upper;
  };
  return bare(a) == bare(b);
}

std::vector<TSetupApiRecord> SerialPortRecords(std::vector<TSetupApiRecord> listed) {
  std::vector<TSetupApiRecord> ports;
  for (TSetupApiRecord& record : listed) {
    // Parallel ports (LPTn) share the Ports class; only COM ports are serial.
    if (Upper(record.portName).rfind("COM", 0) != 0) continue;
    if (!record.instanceId.empty() && std::any_of(ports.begin(), ports.end(), [&](const TSetupApiRecord& r) {
          return Upper(r.instanceId) == Upper(record.instanceId);
        }))
      continue;
    ports.push_back(std::move(record));
  }
  return ports;
}

const TSetupApiRecord* FindPortRecord(const std::vector<TSetupApiRecord>& records, const std::string& name) {
  for (const TSetupApiRecord& record : records)
    if (SamePortName(record.portName, name)) return &record;
  return nullptr;
}

std::string FindPortByIdentity(const std::vector<TSetupApiRecord>& records, const TUsbIdentity& identity) {
  if (!identity.Known()) return {};
  for (const TSetupApiRecord& record : records)
    if (!record.portName.empty() && IdentityOf(record) == identity) return record.portName;
  return {};
}

namespace {

// GUID_DEVINTERFACE_COMPORT (ntddser.h, a driver kit header): the interface COM ports' drivers register.
constexpr GUID kComPortInterface = {0x86E0D1E0, 0x8089, 0x11D0, {0x9C, 0xE4, 0x08, 0x00, 0x3E, 0x30, 0x1F, 0x73}};

std::string RegistryProperty(HDEVINFO set, SP_DEVINFO_DATA& device, DWORD property) {
  wchar_t buffer[512] = {};
  DWORD type = 0;
  if (!::SetupDiGetDeviceRegistryPropertyW(set, &device, property, &type, reinterpret_cast<BYTE*>(buffer),
                                           sizeof buffer - sizeof(wchar_t), nullptr) ||
      type != REG_SZ)
    return {};
  return Utf8(buffer);
}

}  // namespace

std::vector<TSetupApiRecord> ReadSetupApiPorts() {
  std::vector<TSetupApiRecord> records;
  // The Ports class holds most serial ports; a few (a modem-class USB device, say) are elsewhere but
  // have the COM-port interface, and some drivers of the class register no interface: both, each
  // device once.
  const HDEVINFO sets[] = {
      ::SetupDiGetClassDevsW(&GUID_DEVCLASS_PORTS, nullptr, nullptr, DIGCF_PRESENT),
      ::SetupDiGetClassDevsW(&kComPortInterface, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE),
  };
  for (const HDEVINFO set : sets) {
    if (set == INVALID_HANDLE_VALUE) continue;
    SP_DEVINFO_DATA device{};
    device.cbSize = sizeof device;
    for (DWORD index = 0; ::SetupDiEnumDeviceInfo(set, index, &device); ++index) {
      TSetupApiRecord record;
      wchar_t id[MAX_DEVICE_ID_LEN] = {};
      if (::CM_Get_Device_IDW(device.DevInst, id, MAX_DEVICE_ID_LEN, 0) == CR_SUCCESS) record.instanceId = Utf8(id);
      if (const HKEY key = ::SetupDiOpenDevRegKey(set, &device, DICS_FLAG_GLOBAL, 0, DIREG_DEV, KEY_READ);
          key != INVALID_HANDLE_VALUE) {
        wchar_t name[64] = {};
        DWORD size = sizeof name - sizeof(wchar_t);
        DWORD type = 0;
        if (::RegQueryValueExW(key, L"PortName", nullptr, &type, reinterpret_cast<BYTE*>(name), &size) ==
                ERROR_SUCCESS &&
            type == REG_SZ)
          record.portName = Utf8(name);
        ::RegCloseKey(key);
      }
      record.friendlyName = RegistryProperty(set, device, SPDRP_FRIENDLYNAME);
      if (record.friendlyName.empty()) record.friendlyName = RegistryProperty(set, device, SPDRP_DEVICEDESC);
      record.manufacturer = RegistryProperty(set, device, SPDRP_MFG);
      DEVINST parent = 0;
      if (::CM_Get_Parent(&parent, device.DevInst, 0) == CR_SUCCESS &&
          ::CM_Get_Device_IDW(parent, id, MAX_DEVICE_ID_LEN, 0) == CR_SUCCESS)
        record.parentInstanceId = Utf8(id);
      records.push_back(std::move(record));
    }
    ::SetupDiDestroyDeviceInfoList(set);
  }
  return SerialPortRecords(std::move(records));
}
