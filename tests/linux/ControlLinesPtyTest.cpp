// DTR, RTS and break in the Linux layer: EscapeCommFunction and Set/ClearCommBreak become TIOCMBIS,
// TIOCMBIC, TIOCSBRK and TIOCCBRK through the kernel-call seam (played here, as this machine has no
// UART), and a pseudo-terminal's own refusal (it has no modem lines) comes back as
// ERROR_INVALID_FUNCTION.
#include "KernelTermios.h"
#include "Pty.h"
#include "WinApi.h"

#include <gtest/gtest.h>

#include <sys/ioctl.h>

#include <cerrno>
#include <string>
#include <vector>

using namespace win32;

namespace {

std::vector<std::string> calls;  // what the played kernel was asked, in order
int refuseWith = 0;              // errno for every call, or 0

bool PlayedModemLines(int, bool raise, int bits) {
  if (refuseWith != 0) {
    errno = refuseWith;
    return false;
  }
  calls.push_back(std::string(raise ? "TIOCMBIS" : "TIOCMBIC") + (bits == TIOCM_DTR   ? " DTR"
                                                                  : bits == TIOCM_RTS ? " RTS"
                                                                                      : " ?"));
  return true;
}

bool PlayedBreak(int, bool on) {
  if (refuseWith != 0) {
    errno = refuseWith;
    return false;
  }
  calls.push_back(on ? "TIOCSBRK" : "TIOCCBRK");
  return true;
}

class ControlLinesPty : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(pty.ok());
    calls.clear();
    refuseWith = 0;
    h = api.CreateFileA(pty.slavePath().c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                        FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
  }
  void TearDown() override {
    if (h != INVALID_HANDLE_VALUE) api.CloseHandle(h);
  }

  WinApi& api = LinuxWinApi();
  Pty pty;
  HANDLE h = INVALID_HANDLE_VALUE;
};

TEST_F(ControlLinesPty, APseudoTerminalHasNoModemLines) {
  for (DWORD function : {SETDTR, CLRDTR, SETRTS, CLRRTS}) {
    SetLastError(ERROR_SUCCESS);
    EXPECT_FALSE(api.EscapeCommFunction(h, function)) << function;
    EXPECT_EQ(GetLastError(), ERROR_INVALID_FUNCTION) << function;
  }
}

TEST_F(ControlLinesPty, CallsGoThroughTheKernelSeam) {
  KernelTtyCalls played = RealKernelTty();
  played.modemLines = PlayedModemLines;
  played.breakState = PlayedBreak;
  const ScopedKernelTty kernel(played);

  for (DWORD function : {SETDTR, CLRDTR, SETRTS, CLRRTS}) EXPECT_TRUE(api.EscapeCommFunction(h, function));
  EXPECT_TRUE(api.SetCommBreak(h));
  EXPECT_TRUE(api.ClearCommBreak(h));
  EXPECT_EQ(calls, (std::vector<std::string>{"TIOCMBIS DTR", "TIOCMBIC DTR", "TIOCMBIS RTS", "TIOCMBIC RTS", "TIOCSBRK",
                                             "TIOCCBRK"}));

  // Refusals in Windows terms; an unknown function and a stale handle never reach the kernel.
  calls.clear();
  SetLastError(ERROR_SUCCESS);
  EXPECT_FALSE(api.EscapeCommFunction(h, 99));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  EXPECT_FALSE(api.SetCommBreak(reinterpret_cast<HANDLE>(0x1234)));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  EXPECT_TRUE(calls.empty());
  refuseWith = EIO;
  EXPECT_FALSE(api.SetCommBreak(h));
  EXPECT_EQ(GetLastError(), ERROR_DEVICE_NOT_CONNECTED);
  refuseWith = EPERM;
  EXPECT_FALSE(api.EscapeCommFunction(h, SETDTR));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
}

}  // namespace
