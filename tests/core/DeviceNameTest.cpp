// The file names Windows takes for devices: every folder, case, extension and trailing dot or space,
// the superscript digits, the device namespace; and names that only look like them.
#include "DeviceNames.h"

#include <gtest/gtest.h>

namespace {

TEST(WindowsDeviceName, NamesTheDeviceAPathWouldOpen) {
  struct Case {
    const char* path;
    const char* device;  // empty: a file
  };
  const Case cases[] = {
      {"COM4.log", "COM4"},
      {"C:\\logs\\COM4.log", "COM4"},
      {"C:/logs/com3.LOG", "COM3"},
      {"\\\\server\\share\\Lpt1.txt", "LPT1"},
      {"NUL", "NUL"},
      {"con", "CON"},
      {"aux.tar.gz", "AUX"},
      {"logs\\prn.", "PRN"},
      {"nul .txt", "NUL"},
      {"COM1 ", "COM1"},
      {"COM1...", "COM1"},
      {"COM1. .", "COM1"},
      {"COM0.txt", "COM0"},
      {"LPT9", "LPT9"},
      {"COM1:", "COM1"},
      {"C:COM2.log", "COM2"},
      {"COM\xC2\xB9.log", "COM\xC2\xB9"},  // COM¹
      {"lpt\xC2\xB3", "LPT\xC2\xB3"},      // LPT³
      {"CONOUT$", "CONOUT$"},
      {"conin$.txt", "CONIN$"},
      {"\\\\.\\COM12", "COM12"},
      {"\\\\?\\COM4", "COM4"},
      // Files, however close.
      {"COM10.log", ""},  // from COM10 on, a port needs \\.\ and the name is a file
      {"COM.log", ""},
      {"COMA.txt", ""},
      {"COM4x.log", ""},
      {"xCOM4.log", ""},
      {"COM4-log.txt", ""},
      {"COM\xC2\xB4.log", ""},  // an acute accent, not a superscript digit
      {"CONSOLE.txt", ""},
      {"NULL", ""},
      {" NUL", ""},
      {"C:\\COM4\\monitor.log", ""},  // a folder so named holds files
      {"C:\\logs\\", ""},
      {"", ""},
      {"\\\\?\\C:\\logs\\COM4.log", ""},  // the literal file namespace names files as they are
      {"/home/user/monitor.log", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(WindowsDeviceName(c.path), c.device) << c.path;
    EXPECT_EQ(IsWindowsDeviceName(c.path), *c.device != '\0') << c.path;
  }
}

TEST(WindowsDeviceName, RefusalSaysWhichDeviceAndWhatToDo) {
  EXPECT_EQ(DeviceNameRefusal("the log file C:\\logs\\COM4.log", "C:\\logs\\COM4.log", "monitor.log"),
            "cannot open the log file C:\\logs\\COM4.log: to Windows that name is the device COM4 (COM4 with any "
            "extension, in any folder); name the file otherwise, e.g. COM4-monitor.log");
  EXPECT_EQ(DeviceNameRefusal("the file conout$", "conout$", "memo.txt"),
            "cannot open the file conout$: to Windows that name is the device CONOUT$ (CONOUT$ with any extension, in "
            "any folder); name the file otherwise, e.g. memo.txt");
  EXPECT_EQ(DeviceNameRefusal("the file memo.txt", "memo.txt", "memo.txt"), "");
  EXPECT_EQ(DeviceNameRefusal("the log file \\\\.\\pipe\\log", "\\\\.\\pipe\\log", "monitor.log"),
            "cannot open the log file \\\\.\\pipe\\log: that path is in Windows' device namespace (\\\\.\\), a "
            "device or a pipe, not a file on a disk; name a file");
}

}  // namespace
