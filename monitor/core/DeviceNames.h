// Windows takes some file names for devices, in every folder: CON, PRN, AUX, NUL, COM0 to COM9 and
// LPT0 to LPT9 (with the superscripts ¹ ² ³ as digits too), CONIN$ and CONOUT$, in any case, with
// any extension and with trailing spaces or dots ("C:\logs\COM4.log" and "nul .txt" are the serial
// port COM4 and the null device). A log or a saved text so named would go to the device, so the
// monitor refuses such names. Plain C++, so that the rules are tested on every system.
#pragma once

#include <string>
#include <string_view>

// The device that Windows would open for `path` (UTF-8; folders separated by \ or /), as the
// system names it ("COM4", "NUL"), or empty when the path names a file. A path in the device
// namespace (\\.\COM4, \\?\COM4) counts as a device too.
std::string WindowsDeviceName(std::string_view path);
inline bool IsWindowsDeviceName(std::string_view path) { return !WindowsDeviceName(path).empty(); }

// Why a file `what` (e.g. "the log file C:\logs\COM4.log") at `path` cannot be written, in the words
// of the monitor's other file failures, or empty when the path names a file: "cannot open the log
// file C:\logs\COM4.log: to Windows that name is the device COM4 (COM4 with any extension, in any
// folder); name the file otherwise, e.g. COM4-monitor.log" (`example` "monitor.log").
std::string DeviceNameRefusal(const std::string& what, std::string_view path, const std::string& example);
