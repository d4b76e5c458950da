#include "SerialDevices.h"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <system_error>

namespace fs = std::filesystem;

namespace {

// The first line of a small sysfs or procfs file, without its line break; empty when unreadable.
std::string ReadLine(const fs::path& file) {
  std::ifstream in(file);
  std::string line;
  if (!in || !std::getline(in, line)) return {};
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r' || line.back() == ' ')) line.pop_back();
  return line;
}

bool IsNumber(const std::string& s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](unsigned char c) { return std::isdigit(c) != 0; });
}

// Same file: the same character device number, or the very same inode.
bool SameFile(const struct stat& a, const struct stat& b) {
  if (S_ISCHR(a.st_mode) && S_ISCHR(b.st_mode)) return a.st_rdev == b.st_rdev;
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Orders "ttyS2" before "ttyS10": runs of digits compare by value.
bool NaturalLess(const std::string& a, const std::string& b) {
  std::size_t i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    if (std::isdigit(static_cast<unsigned char>(a[i])) && std::isdigit(static_cast<unsigned char>(b[j]))) {
      std::size_t ei = i, ej = j;
      while (ei < a.size() && std::isdigit(static_cast<unsigned char>(a[ei]))) ++ei;
      while (ej < b.size() && std::isdigit(static_cast<unsigned char>(b[ej]))) ++ej;
      const std::string na = a.substr(i, ei - i), nb = b.substr(j, ej - j);
      const std::size_t la = na.find_first_not_of('0'), lb = nb.find_first_not_of('0');
      const std::string va = la == std::string::npos ? "" : na.substr(la);
      const std::string vb = lb == std::string::npos ? "" : nb.substr(lb);
      if (va.size() != vb.size()) return va.size() < vb.size();
      if (va != vb) return va < vb;
      i = ei;
      j = ej;
    } else {
      if (a[i] != b[j]) return a[i] < b[j];
      ++i;
      ++j;
    }
  }
  return a.size() - i < b.size() - j;
}

// Walks up from a tty's device folder to the USB device that carries it (the folder with idVendor
// and idProduct), and takes what it says of itself; the folder just below it is the port's
// interface.
void ReadUsbFacts(const fs::path& deviceDir, const fs::path& sysRoot, SerialDeviceInfo& info) {
  std::error_code ec;
  fs::path dir = fs::canonical(deviceDir, ec);
  if (ec) return;
  const fs::path top = fs::weakly_canonical(sysRoot, ec);
  fs::path below;
  for (int depth = 0; depth < 16 && !dir.empty() && dir != dir.root_path() && dir != top; ++depth) {
    if (fs::exists(dir / "idVendor", ec) && fs::exists(dir / "idProduct", ec)) {
      info.vendorId = ReadLine(dir / "idVendor");
      info.productId = ReadLine(dir / "idProduct");
      info.manufacturer = ReadLine(dir / "manufacturer");
      info.product = ReadLine(dir / "product");
      info.serial = ReadLine(dir / "serial");
      if (!below.empty()) info.interface = ReadLine(below / "bInterfaceNumber");
      return;
    }
    below = dir;
    dir = dir.parent_path();
  }
}

UsbPortIdentity IdentityOf(const SerialDeviceInfo& info) {
  return {info.vendorId, info.productId, info.serial, info.interface};
}

// A tty of sysfs that has a device with a driver behind it: a serial port, not a console or a
// pseudo-terminal.
bool HasDriver(const fs::path& ttyDir) {
  std::error_code e;
  return fs::exists(ttyDir / "device" / "driver", e);
}

// The driver that serves the port: the first driver up from the tty's device folder that is not the
// serial core's own per-port ("port") or per-controller ("ctrl") one.
std::string DriverName(const fs::path& deviceDir, const fs::path& sysRoot) {
  std::error_code ec;
  fs::path dir = fs::canonical(deviceDir, ec);
  if (ec) return {};
  const fs::path top = fs::weakly_canonical(sysRoot, ec);
  for (int depth = 0; depth < 4 && !dir.empty() && dir != dir.root_path() && dir != top; ++depth) {
    std::error_code e;
    const std::string name = fs::read_symlink(dir / "driver", e).filename().string();
    if (!e && !name.empty() && name != "port" && name != "ctrl") return name;
    dir = dir.parent_path();
  }
  return {};
}

// The /dev/serial/by-id link that leads to `node`, or empty.
std::string ByIdName(const fs::path& node, const SystemRoots& roots) {
  std::error_code ec;
  const fs::path target = fs::weakly_canonical(node, ec);
  if (ec) return {};
  const fs::path dir = roots.dev / "serial" / "by-id";
  std::vector<std::string> matches;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code e;
    if (fs::weakly_canonical(it->path(), e) == target && !e) matches.push_back(it->path().string());
  }
  std::sort(matches.begin(), matches.end());
  return matches.empty() ? std::string() : matches.front();
}

}  // namespace

Holders FindHolders(const fs::path& device, const SystemRoots& roots) {
  Holders holders;
  struct stat wanted {};
  if (::stat(device.c_str(), &wanted) != 0) return holders;
  std::error_code ec;
  for (fs::directory_iterator it(roots.proc, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string pid = it->path().filename().string();
    if (!IsNumber(pid)) continue;
    std::error_code fdError;
    fs::directory_iterator fds(it->path() / "fd", fdError);
    if (fdError) {
      // Another user's process (or one that just ended): nothing can be said about it.
      if (fdError != std::errc::no_such_file_or_directory) holders.complete = false;
      continue;
    }
    for (fs::directory_iterator fdEnd; !fdError && fds != fdEnd; fds.increment(fdError)) {
      // stat follows the descriptor's link to the open file without opening it again.
      struct stat open {};
      if (::stat(fds->path().c_str(), &open) == 0 && SameFile(open, wanted)) {
        holders.processes.push_back({std::stoi(pid), ReadLine(it->path() / "comm")});
        break;
      }
    }
  }
  std::sort(holders.processes.begin(), holders.processes.end(),
            [](const ProcessInfo& a, const ProcessInfo& b) { return a.pid < b.pid; });
  return holders;
}

std::vector<SerialDeviceInfo> ListSerialDevices(const SystemRoots& roots) {
  std::vector<SerialDeviceInfo> devices;
  std::error_code ec;
  for (fs::directory_iterator it(roots.sys / "class" / "tty", ec), end; !ec && it != end; it.increment(ec)) {
    const fs::path ttyDir = it->path();
    const std::string name = ttyDir.filename().string();
    // Virtual consoles, pseudo-terminals and the like have no device (or no driver) behind them.
    if (!HasDriver(ttyDir)) continue;
    // The 8250 driver reserves ttyS ports that have no UART; their port type is 0 (unknown).
    if (name.rfind("ttyS", 0) == 0) {
      const std::string type = ReadLine(ttyDir / "type");
      if (type.empty() || type == "0") continue;
    }
    SerialDeviceInfo info;
    info.name = name;
    info.path = (roots.dev / name).string();
    info.driver = DriverName(ttyDir / "device", roots.sys);
    ReadUsbFacts(ttyDir / "device", roots.sys, info);
    info.byId = ByIdName(roots.dev / name, roots);
    info.holders = FindHolders(roots.dev / name, roots);
    devices.push_back(std::move(info));
  }
  std::sort(devices.begin(), devices.end(),
            [](const SerialDeviceInfo& a, const SerialDeviceInfo& b) { return NaturalLess(a.name, b.name); });
  return devices;
}

UsbPortIdentity UsbPortIdentityOf(const std::string& device, const SystemRoots& roots) {
  // Follows the name through its links to a node directly in roots.dev whose name sysfs knows.
  std::error_code ec;
  const fs::path dev = fs::absolute(roots.dev, ec).lexically_normal();
  fs::path name = fs::absolute(device, ec).lexically_normal();
  for (int links = 0; !ec && links < 8; ++links) {
    const fs::path ttyDir = roots.sys / "class" / "tty" / name.filename();
    if (name.parent_path() == dev && HasDriver(ttyDir)) {
      SerialDeviceInfo info;
      ReadUsbFacts(ttyDir / "device", roots.sys, info);
      return IdentityOf(info);
    }
    const fs::path target = fs::read_symlink(name, ec);
    if (ec) break;
    name = (target.is_absolute() ? target : name.parent_path() / target).lexically_normal();
  }
  return {};
}

std::vector<std::string> FindSerialPorts(const UsbPortIdentity& identity, const SystemRoots& roots) {
  std::vector<std::string> names;
  std::error_code ec;
  for (fs::directory_iterator it(roots.sys / "class" / "tty", ec), end; !ec && it != end; it.increment(ec)) {
    if (!HasDriver(it->path())) continue;
    SerialDeviceInfo info;
    ReadUsbFacts(it->path() / "device", roots.sys, info);
    std::error_code e;
    const fs::path node = roots.dev / it->path().filename();
    if (IdentityOf(info) == identity && fs::exists(node, e)) names.push_back(it->path().filename().string());
  }
  std::sort(names.begin(), names.end(), NaturalLess);
  for (std::string& name : names) name = (roots.dev / name).string();
  return names;
}

std::string FormatSerialDevice(const SerialDeviceInfo& d) {
  std::string line = d.path + "  ";
  if (!d.holders.processes.empty()) {
    line += "in use by";
    for (std::size_t i = 0; i < d.holders.processes.size(); ++i) {
      const ProcessInfo& p = d.holders.processes[i];
      line += (i == 0 ? " " : ", ") + std::to_string(p.pid);
      if (!p.name.empty()) line += " (" + p.name + ")";
    }
  } else {
    line += d.holders.complete ? "free" : "free (as far as this user can see)";
  }
  if (!d.vendorId.empty()) line += "  USB " + d.vendorId + ":" + d.productId;
  std::string description = d.manufacturer;
  if (!d.product.empty()) description += (description.empty() ? "" : " ") + d.product;
  if (!description.empty()) line += "  " + description;
  if (!d.serial.empty()) line += "  serial " + d.serial;
  if (d.vendorId.empty() && !d.driver.empty()) line += "  driver " + d.driver;
  if (!d.byId.empty()) line += "  " + d.byId;
  return line;
}

std::string FormatSerialDeviceList(const std::vector<SerialDeviceInfo>& devices) {
  if (devices.empty()) return "no serial devices found (pseudo-terminals are not listed)\n";
  std::string text;
  for (const SerialDeviceInfo& d : devices) text += FormatSerialDevice(d) + "\n";
  return text;
}
