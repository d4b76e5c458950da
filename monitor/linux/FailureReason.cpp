/*
 * Works in two steps: GatherFailureFacts asks the system about the device file, the user's groups
 * and the processes holding the device, and ConnectFailureMessage picks the sentence from the
 * error code and those facts without asking the system about permissions again. Facts that could
 * not be looked up keep their defaults, and the wording falls back to general advice. Network port
 * names take a path of their own, which uses the caller's detail text instead of the facts.
 */
#include "FailureReason.h"

#include "DeviceNames.h"
#include "NetworkFailure.h"
#include "NetworkPortWords.h"

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <vector>

using namespace win32;

namespace {

// "COM3 (/dev/ttyS2)" for a port name, else the path alone.
std::string DeviceLabel(const std::string& name, const std::string& path) {
  if (path.empty() || path == name) return name;
  std::string shortName = name;
  if (shortName.rfind("\\\\.\\", 0) == 0) shortName = shortName.substr(4);
  return shortName + " (" + path + ")";
}

std::string Octal(unsigned mode) {
  char text[8];
  // The mask leaves at most four octal digits, which with the terminator fit the buffer; mode bits
  // rw-rw---- give "0660".
  std::snprintf(text, sizeof text, "%04o", mode & 07777);
  return text;
}

// With no known name the suggested commands carry $USER, which the shell fills in when they are
// pasted.
std::string UserOrPlaceholder(const std::string& user) { return user.empty() ? "$USER" : user; }

}  // namespace

std::string DeviceLabel(const std::string& name) { return DeviceLabel(name, ResolveCommDeviceName(name.c_str())); }

FailureFacts GatherFailureFacts(const std::string& name, const std::string& settings, const SystemRoots& roots) {
  FailureFacts facts;
  facts.settings = settings;
  facts.path = ResolveCommDeviceName(name.c_str());
  // The name is copied at once because getpwuid returns storage that a later call may overwrite;
  // the owner's lookup below is such a call, which is why the user is looked up again for the
  // groups.
  if (const passwd* pw = ::getpwuid(::getuid())) facts.user = pw->pw_name;

  struct stat st {};
  // stat follows symbolic links, so these facts describe the device a link points to. When it
  // fails, statOk stays false and owner, group and holders stay empty.
  if (::stat(facts.path.c_str(), &st) == 0) {
    facts.statOk = true;
    facts.mode = st.st_mode & 07777;
    // /dev/tty (5, 0) and /dev/ptmx (5, 2); a devpts instance's own ptmx is (5, 2) as well.
    if (S_ISCHR(st.st_mode) && major(st.st_rdev) == 5 && minor(st.st_rdev) == 0)
      facts.special = FailureFacts::Special::ControllingTerminal;
    if (S_ISCHR(st.st_mode) && major(st.st_rdev) == 5 && minor(st.st_rdev) == 2)
      facts.special = FailureFacts::Special::PseudoTerminalMultiplexer;
    if (const passwd* pw = ::getpwuid(st.st_uid))
      facts.owner = pw->pw_name;
    else
      facts.owner = std::to_string(st.st_uid);
    // A group without a database entry is shown by its number, as an owner is.
    if (const group* gr = ::getgrgid(st.st_gid))
      facts.group = gr->gr_name;
    else
      facts.group = std::to_string(st.st_gid);

    // Is the user in the device's group in the database, and does this session already have it?
    if (const passwd* pw = ::getpwuid(::getuid())) {
      int count = 64;
      std::vector<gid_t> groups(static_cast<std::size_t>(count));
      // A negative result means the list did not fit; count then holds the number needed, so a
      // user in 70 groups gets a second call with room for 70. The primary group passed in is part
      // of the list.
      if (::getgrouplist(pw->pw_name, pw->pw_gid, groups.data(), &count) < 0) {
        groups.resize(static_cast<std::size_t>(count));
        ::getgrouplist(pw->pw_name, pw->pw_gid, groups.data(), &count);
      }
      // Cuts off the unused entries. They are zero, and would otherwise match a device whose group
      // is number 0.
      groups.resize(static_cast<std::size_t>(count > 0 ? count : 0));
      for (gid_t g : groups) facts.userListedInGroup |= g == st.st_gid;
    }
    // The effective group is tested separately because getgroups need not include it. Unlike the
    // database list above, these are the groups the process really carries, fixed before any later
    // usermod.
    facts.sessionHasGroup = ::getegid() == st.st_gid;
    const int n = ::getgroups(0, nullptr);
    if (n > 0) {
      std::vector<gid_t> mine(static_cast<std::size_t>(n));
      if (::getgroups(n, mine.data()) == n)
        for (gid_t g : mine) facts.sessionHasGroup |= g == st.st_gid;
    }
    // Other processes: this one may carry a descriptor of the device it inherited, which is no reason.
    facts.holders = FindHolders(facts.path, roots);
    auto& found = facts.holders.processes;
    found.erase(std::remove_if(found.begin(), found.end(), [](const ProcessInfo& p) { return p.pid == ::getpid(); }),
                found.end());
  }
  return facts;
}

std::string ConnectFailureMessage(DWORD code, const std::string& name, const FailureFacts& facts,
                                  const std::string& detail) {
  // Comes before anything that uses the facts, which describe a device file.
  if (IsNetworkPortName(name.c_str())) return NetworkFailureMessage(code, name, detail);
  const std::string device = DeviceLabel(name, facts.path);
  const std::string user = UserOrPlaceholder(facts.user);
  // Both special terminals are decided before the error code, since no advice on permissions or
  // settings would turn them into serial devices.
  if (facts.special == FailureFacts::Special::ControllingTerminal)
    return device + ": names the controlling terminal of the program that opens it" +
           (code == ERROR_DEVICE_NOT_CONNECTED ? ", and this one has none" : "") +
           "; it is no serial device. Name a serial device; --list shows those present.";
  if (facts.special == FailureFacts::Special::PseudoTerminalMultiplexer)
    return device +
           ": the pseudo-terminal multiplexer, which makes a new pseudo-terminal at each open; it is no "
           "serial device. Name a serial device, or the /dev/pts/N of a pseudo-terminal a program made; "
           "--list shows those present.";
  switch (code) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
      return device + ": no such device. Check the name; --list shows the serial devices present.";

    case ERROR_ACCESS_DENIED: {
      const std::string prefix = device + ": permission denied. ";
      if (!facts.statOk)
        return prefix + "Serial devices usually belong to the dialout group: run `sudo usermod -aG dialout " + user +
               "`, then log out and in again.";
      // The group needs both read and write: mode 0620 leaves only 0020 and fails the test. Group
      // root is ruled out too, so that nobody is told to join it.
      const bool groupMayOpen = (facts.mode & 0060) == 0060 && facts.group != "root";
      if (!groupMayOpen)
        return prefix + "Only its owner " + facts.owner + " may open it (mode " + Octal(facts.mode) + ", group " +
               facts.group + "). Give a group access, e.g. `sudo chgrp dialout " + facts.path + " && sudo chmod g+rw " +
               facts.path + "` (or a udev rule), then `sudo usermod -aG dialout " + user + "` and log in again.";
      // Listed in the database but not carried by the process: only a new login or newgrp helps,
      // and another usermod would change nothing.
      if (facts.userListedInGroup && !facts.sessionHasGroup)
        return prefix + user + " is in the " + facts.group +
               " group, but this login session started before that: log out and in again (or run `newgrp " +
               facts.group + "`).";
      return prefix + "It belongs to the " + facts.group + " group, which " + user +
             " is not in: run `sudo usermod -aG " + facts.group + " " + user + "`, then log out and in again.";
    }

    case ERROR_SHARING_VIOLATION: {
      // An empty list from an incomplete search does not mean nobody holds the device, so the hint
      // to look as root is added only then.
      if (facts.holders.processes.empty())
        return device + ": in use by another program" +
               (facts.holders.complete ? std::string() : std::string(" (run as root, --list shows which)")) +
               ". Close it and try again.";
      std::string who;
      for (std::size_t i = 0; i < facts.holders.processes.size(); ++i) {
        const ProcessInfo& p = facts.holders.processes[i];
        // Builds a list such as "process 812 (logger), process 900"; a process whose name is
        // unknown appears by number alone.
        who += (i == 0 ? "" : ", ") + std::string("process ") + std::to_string(p.pid);
        if (!p.name.empty()) who += " (" + p.name + ")";
      }
      return device + ": in use by " + who + ". Close it and try again.";
    }

    case ERROR_INVALID_FUNCTION:
      return device + ": not a serial device. Name a serial device; --list shows those present.";

    case ERROR_INVALID_PARAMETER:
      return device + ": the device refused the settings (" + facts.settings +
             "). Try settings it supports (see --help).";

    case ERROR_DEVICE_NOT_CONNECTED:
      return device + ": the device is gone (unplugged or hung up). Plug it in again and restart, or use --reconnect.";

    case ERROR_SEM_TIMEOUT:
      return device + ": the device did not answer in time. Check that it is powered and connected.";

    default:
      return device + ": cannot be opened (error " + std::to_string(code) +
             "). Check the name and your access to it; --list shows the serial devices present.";
  }
}
