// Line errors in the Linux layer, on a pseudo-terminal whose kernel counters (TIOCGICOUNT) the test
// plays through the kernel-call seam: ClearCommError's mask says which counters moved since its last
// call, GetCommLineErrorCounts says how many errors came since the port was opened, and a terminal
// that keeps no counters reports none.
#include "KernelTermios.h"
#include "LineErrorCounts.h"
#include "Pty.h"
#include "WinApi.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

using namespace win32;

namespace {

// The counters of the line the test plays.
KernelLineCounters line;
bool lineCounts = true;

bool FakeCounters(int, KernelLineCounters& counters) {
  if (!lineCounts) return false;
  counters = line;
  return true;
}

class LineErrorsPty : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(pty.ok());
    line = {};
    lineCounts = true;
  }
  void TearDown() override {
    if (h != INVALID_HANDLE_VALUE) api.CloseHandle(h);
  }
  void Open() {
    h = api.CreateFileA(pty.slavePath().c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                        FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
  }
  // ClearCommError's mask; the call itself must succeed.
  DWORD Errors() {
    DWORD errors = 0xDEAD;
    COMSTAT stat{};
    EXPECT_TRUE(api.ClearCommError(h, &errors, &stat));
    return errors;
  }

  const ScopedKernelTty kernel{
      {RealKernelTty().getTermios, RealKernelTty().setTermios, RealKernelTty().queuedOutput, FakeCounters}};
  WinApi& api = LinuxWinApi();
  Pty pty;
  HANDLE h = INVALID_HANDLE_VALUE;
};

// Each counter has its own bit, and only a counter that moved sets it.
struct CounterCase {
  const char* name;
  std::uint32_t KernelLineCounters::*counter;
  DWORD bit;
};

TEST_F(LineErrorsPty, EachCounterThatMovedSetsItsBitOnce) {
  const CounterCase cases[] = {
      {"frame", &KernelLineCounters::frame, CE_FRAME},
      {"parity", &KernelLineCounters::parity, CE_RXPARITY},
      {"overrun", &KernelLineCounters::overrun, CE_OVERRUN},
      {"bufferOverrun", &KernelLineCounters::bufferOverrun, CE_RXOVER},
      {"brk", &KernelLineCounters::brk, CE_BREAK},
  };
  Open();
  EXPECT_EQ(Errors(), 0u);
  for (const CounterCase& c : cases) {
    SCOPED_TRACE(c.name);
    line.*c.counter += 3;
    EXPECT_EQ(Errors(), c.bit);
    EXPECT_EQ(Errors(), 0u);  // reported once
  }
  line.frame += 1;
  line.brk += 1;
  EXPECT_EQ(Errors(), CE_FRAME | CE_BREAK);
}

TEST_F(LineErrorsPty, CountsAreSinceTheOpenAndLeaveTheMaskAlone) {
  // Errors from before the open (another program's session) are not this port's; counters near
  // their wrap keep counting right across it.
  line = {7, 1, 0xFFFFFFFEu, 0, 2};
  Open();
  ASSERT_EQ(pty.WriteMaster({0x41, 0x42}), 2u);
  line.frame += 2;
  line.overrun += 3;  // wraps
  CommLineErrorCounts counts{};
  ASSERT_TRUE(GetCommLineErrorCounts(h, &counts));
  EXPECT_EQ(counts.framing, 2u);
  EXPECT_EQ(counts.parity, 0u);
  EXPECT_EQ(counts.overrun, 3u);
  EXPECT_EQ(counts.bufferOverrun, 0u);
  EXPECT_EQ(counts.breaks, 0u);
  // Asking for the counts does not take the news from ClearCommError, and ClearCommError does not
  // reset the counts.
  EXPECT_EQ(Errors(), CE_FRAME | CE_OVERRUN);
  line.brk += 1;
  ASSERT_TRUE(GetCommLineErrorCounts(h, &counts));
  EXPECT_EQ(counts.framing, 2u);
  EXPECT_EQ(counts.breaks, 1u);

  // A port opened again counts from its own open, and says it is another open (even when its
  // handle has the same value).
  const std::uint64_t firstOpen = counts.open;
  ASSERT_TRUE(api.CloseHandle(h));
  Open();
  ASSERT_TRUE(GetCommLineErrorCounts(h, &counts));
  EXPECT_EQ(counts.framing, 0u);
  EXPECT_EQ(counts.breaks, 0u);
  EXPECT_NE(counts.open, firstOpen);
}

TEST_F(LineErrorsPty, ATerminalWithoutCountersReportsNoErrorsAndNoCounts) {
  lineCounts = false;
  Open();
  line.frame = 5;  // not consulted
  EXPECT_EQ(Errors(), 0u);
  CommLineErrorCounts counts{};
  EXPECT_FALSE(GetCommLineErrorCounts(h, &counts));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_FUNCTION);

  // A terminal that stops answering (it went away) gives neither errors nor counts.
  lineCounts = true;
  api.CloseHandle(h);
  Open();
  lineCounts = false;
  EXPECT_EQ(Errors(), 0u);
  EXPECT_FALSE(GetCommLineErrorCounts(h, &counts));

  const HANDLE closed = h;
  api.CloseHandle(h);
  h = INVALID_HANDLE_VALUE;
  EXPECT_FALSE(GetCommLineErrorCounts(closed, &counts));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

// Without the stand-in, a pseudo-terminal is what it is: a terminal without counters.
TEST(LineErrorsRealPty, APseudoTerminalKeepsNoCounts) {
  Pty pty;
  ASSERT_TRUE(pty.ok());
  WinApi& api = LinuxWinApi();
  const HANDLE h = api.CreateFileA(pty.slavePath().c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                   FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  CommLineErrorCounts counts{};
  EXPECT_FALSE(GetCommLineErrorCounts(h, &counts));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_FUNCTION);
  DWORD errors = 0xDEAD;
  COMSTAT stat{};
  EXPECT_TRUE(api.ClearCommError(h, &errors, &stat));
  EXPECT_EQ(errors, 0u);
  api.CloseHandle(h);
}

}  // namespace
