// DTR, RTS and break on the scripted fake: the lines at open follow EnableDTROnOpen and HwFlow,
// SetDTR and SetRTS change them while open, SendBreak holds a break from the poll window's second
// timer without holding the thread, and every refusal comes back with the platform's last error.
#include "CPDrv.h"
#include "FakeWinApi.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

using namespace win32;

namespace {

class ControlLines : public ::testing::Test {
 protected:
  FakeWinApi fake;
  ScopedWinApi use{fake};
  TCommPortDriver driver{nullptr};

  FakeDevice& com2() { return fake.Device(); }
  void SetUp() override { driver.SetPortName("\\\\.\\COM2"); }
  std::vector<std::string> Names() const { return fake.CallNames(); }
};

TEST_F(ControlLines, LinesAtOpenFollowTheProperties) {
  struct Case {
    bool dtrOnOpen;
    THwFlowControl flow;
    bool dtr, rts;
  };
  const Case cases[] = {
      {true, hfNONERTSON, true, true},  // the window's own: both raised
      {false, hfNONERTSON, false, true},
      {true, hfNONE, true, false},
      {false, hfNONE, false, false},
  };
  for (const Case& c : cases) {
    driver.SetEnableDTROnOpen(c.dtrOnOpen);
    driver.SetHwFlow(c.flow);
    ASSERT_TRUE(driver.Connect());
    EXPECT_EQ(com2().dtr, c.dtr) << c.dtrOnOpen << " " << int(c.flow);
    EXPECT_EQ(com2().rts, c.rts) << c.dtrOnOpen << " " << int(c.flow);
    EXPECT_EQ(driver.DTRRaised(), c.dtr);
    EXPECT_EQ(driver.RTSRaised(), c.rts);
    // Set by the state the open applies, never raised first and dropped after.
    EXPECT_EQ(fake.Count("EscapeCommFunction"), 0u);
    driver.Disconnect();
    EXPECT_FALSE(driver.DTRRaised());
    EXPECT_FALSE(driver.RTSRaised());
  }
}

TEST_F(ControlLines, SetDtrAndRtsWhileOpen) {
  ASSERT_TRUE(driver.Connect());
  fake.ClearCalls();
  EXPECT_TRUE(driver.SetDTR(false));
  EXPECT_FALSE(com2().dtr);
  EXPECT_FALSE(driver.DTRRaised());
  EXPECT_TRUE(driver.SetRTS(false));
  EXPECT_FALSE(com2().rts);
  EXPECT_TRUE(driver.SetDTR(true));
  EXPECT_TRUE(driver.SetRTS(true));
  EXPECT_TRUE(com2().dtr && com2().rts);
  EXPECT_TRUE(driver.DTRRaised() && driver.RTSRaised());
  std::vector<std::uint64_t> functions;
  for (const FakeCall& call : fake.Calls()) functions.push_back(call.a);
  EXPECT_EQ(functions, (std::vector<std::uint64_t>{CLRDTR, CLRRTS, SETDTR, SETRTS}));
}

TEST_F(ControlLines, RefusalsComeBackWithTheLastError) {
  // Closed: nothing reaches the platform.
  SetLastError(ERROR_SUCCESS);
  EXPECT_FALSE(driver.SetDTR(true));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  EXPECT_FALSE(driver.SetRTS(false));
  EXPECT_FALSE(driver.SendBreak(250));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  EXPECT_TRUE(fake.Calls().empty());

  // A device without modem lines (a pseudo-terminal): the state the driver keeps does not change.
  ASSERT_TRUE(driver.Connect());
  fake.fail.EscapeCommFunction = true;
  fake.fail.error = ERROR_INVALID_FUNCTION;
  SetLastError(ERROR_SUCCESS);
  EXPECT_FALSE(driver.SetDTR(false));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_FUNCTION);
  EXPECT_TRUE(driver.DTRRaised());
  EXPECT_FALSE(driver.SetRTS(false));
  EXPECT_TRUE(driver.RTSRaised());
  EXPECT_FALSE(driver.SendBreak(250));
  EXPECT_FALSE(driver.BreakHeld());
  EXPECT_FALSE(fake.TimerRunning(driver.PollWindow(), 2));
}

TEST_F(ControlLines, BreakIsHeldByATimerAndEndedByIt) {
  ASSERT_TRUE(driver.Connect());
  fake.ClearCalls();
  ASSERT_TRUE(driver.SendBreak(250));
  EXPECT_TRUE(com2().breakOn);
  EXPECT_TRUE(driver.BreakHeld());
  ASSERT_TRUE(fake.TimerRunning(driver.PollWindow(), 2));
  EXPECT_EQ(fake.TimerPeriod(driver.PollWindow(), 2), 250u);

  // Ticks go on meanwhile: the poll timer still runs and reads.
  com2().Receive({0x41});
  int delivered = 0;
  driver.SetOnReceiveData([&](TObject*, const void*, std::uint32_t size) { delivered += int(size); });
  ASSERT_TRUE(fake.FireTimer(driver.PollWindow(), 1));
  EXPECT_EQ(delivered, 1);
  EXPECT_TRUE(com2().breakOn);

  // The break's timer ends it, once, and is no tick.
  fake.ClearCalls();
  ASSERT_TRUE(fake.FireTimer(driver.PollWindow(), 2));
  EXPECT_FALSE(com2().breakOn);
  EXPECT_FALSE(driver.BreakHeld());
  EXPECT_FALSE(fake.TimerRunning(driver.PollWindow(), 2));
  EXPECT_TRUE(fake.TimerRunning(driver.PollWindow(), 1));
  EXPECT_EQ(fake.Count("ClearCommBreak"), 1u);
  EXPECT_EQ(fake.Count("ClearCommError"), 0u);
}

TEST_F(ControlLines, ClosingEndsABreakFirstAndZeroMsEndsItAtOnce) {
  ASSERT_TRUE(driver.Connect());
  ASSERT_TRUE(driver.SendBreak(250));
  fake.ClearCalls();
  driver.Disconnect();
  const std::vector<std::string> names = Names();
  const auto clear = std::find(names.begin(), names.end(), "ClearCommBreak");
  const auto close = std::find(names.begin(), names.end(), "CloseHandle");
  ASSERT_NE(clear, names.end());
  EXPECT_LT(clear, close);
  EXPECT_FALSE(com2().breakOn);
  EXPECT_FALSE(driver.BreakHeld());
  EXPECT_FALSE(fake.TimerRunning(driver.PollWindow(), 2));

  ASSERT_TRUE(driver.Connect());
  ASSERT_TRUE(driver.SendBreak(0));
  EXPECT_FALSE(com2().breakOn);
  EXPECT_FALSE(driver.BreakHeld());
  EXPECT_EQ(fake.Count("SetCommBreak"), 1u);  // counted since the close
}

}  // namespace
