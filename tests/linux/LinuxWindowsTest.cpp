// Utility windows and their timers on the Qt event loop.
#include "PlatformReports.h"
#include "QtTestApp.h"
#include "WinApi.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QObject>
#include <QtCore/qtestsupport_core.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

using namespace win32;

namespace {

constexpr int kDeadlineMs = 5000;

// Runs first, while no QCoreApplication exists: a window can be made and destroyed without one.
TEST(UtilityWindowWithoutApplicationTest, CanBeAllocatedAndDeallocated) {
  ASSERT_EQ(QCoreApplication::instance(), nullptr);
  WinApi& api = LinuxWinApi();
  int calls = 0;
  HWND wnd = api.AllocateHWnd([&calls](TMessage&) { ++calls; });
  ASSERT_NE(wnd, nullptr);
  EXPECT_EQ(api.DefWindowProcA(wnd, WM_TIMER, 1, 0), 0);
  EXPECT_FALSE(api.KillTimer(wnd, 1));
  api.DeallocateHWnd(wnd);
  EXPECT_EQ(calls, 0);
}

class UtilityWindowTest : public WithCoreApplication<> {
 protected:
  void TearDown() override {
    if (wnd_ != nullptr) api.DeallocateHWnd(wnd_);
  }

  // A window that records every message it is given.
  HWND Recording() {
    wnd_ = api.AllocateHWnd([this](TMessage& m) { messages_.push_back(m); });
    return wnd_;
  }

  WinApi& api = LinuxWinApi();
  HWND wnd_ = nullptr;
  std::vector<TMessage> messages_;
};

TEST_F(UtilityWindowTest, TimerDeliversWmTimerWithItsIdAgainAndAgain) {
  HWND wnd = Recording();
  EXPECT_EQ(api.SetTimer(wnd, 7, 5, nullptr), 7u);
  ASSERT_TRUE(QTest::qWaitFor([this] { return messages_.size() >= 3; }, kDeadlineMs));
  for (const TMessage& m : messages_) {
    EXPECT_EQ(m.Msg, WM_TIMER);
    EXPECT_EQ(m.WParam, 7u);
    EXPECT_EQ(m.LParam, 0);
    EXPECT_EQ(m.Result, 0);
  }
}

TEST_F(UtilityWindowTest, EachTimerOfAWindowCarriesItsOwnId) {
  HWND wnd = Recording();
  ASSERT_EQ(api.SetTimer(wnd, 1, 5, nullptr), 1u);
  ASSERT_EQ(api.SetTimer(wnd, 2, 5, nullptr), 2u);
  auto seen = [this](WPARAM id) {
    for (const TMessage& m : messages_)
      if (m.WParam == id) return true;
    return false;
  };
  EXPECT_TRUE(QTest::qWaitFor([&] { return seen(1) && seen(2); }, kDeadlineMs));
}

TEST_F(UtilityWindowTest, KillTimerStopsItAndAnswersWhetherItWasSet) {
  HWND wnd = Recording();
  ASSERT_EQ(api.SetTimer(wnd, 1, 5, nullptr), 1u);
  ASSERT_TRUE(QTest::qWaitFor([this] { return !messages_.empty(); }, kDeadlineMs));
  EXPECT_TRUE(api.KillTimer(wnd, 1));
  const std::size_t count = messages_.size();
  RunEventLoopFor(100);
  EXPECT_EQ(messages_.size(), count);
  SetLastError(ERROR_ACCESS_DENIED);
  EXPECT_FALSE(api.KillTimer(wnd, 1));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);  // an earlier failure's reason is kept
  EXPECT_FALSE(api.KillTimer(wnd, 2));
}

TEST_F(UtilityWindowTest, SetTimerOnAnIdThatIsSetReplacesItsPeriod) {
  HWND wnd = Recording();
  ASSERT_EQ(api.SetTimer(wnd, 1, 600000, nullptr), 1u);  // would not fire within the test
  ASSERT_EQ(api.SetTimer(wnd, 1, 5, nullptr), 1u);
  EXPECT_TRUE(QTest::qWaitFor([this] { return messages_.size() >= 2; }, kDeadlineMs));
  // Replaced, not added: one kill stops the id.
  EXPECT_TRUE(api.KillTimer(wnd, 1));
  EXPECT_FALSE(api.KillTimer(wnd, 1));
}

TEST_F(UtilityWindowTest, TimerProcedureIsCalledInsteadOfTheWindowMethod) {
  static HWND procWnd = nullptr;
  static UINT_PTR procId = 0;
  static int procCalls = 0;
  procCalls = 0;
  TIMERPROC proc = [](HWND wnd, UINT msg, UINT_PTR id, DWORD) {
    if (msg != WM_TIMER) return;
    procWnd = wnd;
    procId = id;
    ++procCalls;
  };
  HWND wnd = Recording();
  ASSERT_EQ(api.SetTimer(wnd, 4, 5, proc), 4u);
  ASSERT_TRUE(QTest::qWaitFor([] { return procCalls >= 1; }, kDeadlineMs));
  EXPECT_EQ(procWnd, wnd);
  EXPECT_EQ(procId, 4u);
  EXPECT_TRUE(messages_.empty());
}

TEST_F(UtilityWindowTest, DeallocateFromInsideItsOwnDispatchIsSafe) {
  int calls = 0;
  bool destroyed = false;
  HWND wnd = nullptr;
  wnd = api.AllocateHWnd([&](TMessage&) {
    ++calls;
    LinuxWinApi().DeallocateHWnd(wnd);
  });
  QObject::connect(static_cast<QObject*>(wnd), &QObject::destroyed, [&destroyed] { destroyed = true; });
  ASSERT_EQ(api.SetTimer(wnd, 1, 5, nullptr), 1u);
  ASSERT_TRUE(QTest::qWaitFor([&calls] { return calls >= 1; }, kDeadlineMs));
  // Gone once the dispatch returned, with no further event loop needed; never called again.
  EXPECT_TRUE(destroyed);
  RunEventLoopFor(50);
  EXPECT_EQ(calls, 1);
  // The handle is dead now.
  EXPECT_EQ(api.SetTimer(wnd, 1, 5, nullptr), 0u);
  EXPECT_FALSE(api.KillTimer(wnd, 1));
}

TEST_F(UtilityWindowTest, DeallocateInsideANestedDispatchWaitsForTheOuterOne) {
  int calls = 0;
  bool destroyed = false;
  bool destroyedBeforeOuterReturned = false;
  HWND wnd = nullptr;
  wnd = api.AllocateHWnd([&](TMessage&) {
    const int call = ++calls;
    if (call == 1) {
      // A handler that runs a modal loop lets the next tick through, nested in this one.
      (void)QTest::qWaitFor([&calls] { return calls >= 2; }, kDeadlineMs);
      destroyedBeforeOuterReturned = destroyed;
    } else if (call == 2) {
      LinuxWinApi().DeallocateHWnd(wnd);
    }
  });
  QObject::connect(static_cast<QObject*>(wnd), &QObject::destroyed, [&destroyed] { destroyed = true; });
  ASSERT_EQ(api.SetTimer(wnd, 1, 5, nullptr), 1u);
  ASSERT_TRUE(QTest::qWaitFor([&destroyed] { return destroyed; }, kDeadlineMs));
  EXPECT_EQ(calls, 2);
  EXPECT_FALSE(destroyedBeforeOuterReturned);
}

// A tick that runs a modal loop keeps getting the timer's next ticks, one after another and each
// nested in it alone (none inside another nested one), for as long as the loop runs; afterwards the
// ticks go on at the top level.
TEST_F(UtilityWindowTest, AModalLoopInATickGetsTheNextTicksOneAtATime) {
  int calls = 0;
  int depth = 0;
  std::vector<int> depths;  // of each call, in order
  HWND wnd = nullptr;
  wnd_ = wnd = api.AllocateHWnd([&](TMessage&) {
    const int call = ++calls;
    ++depth;
    depths.push_back(depth);
    if (call == 1) (void)QTest::qWaitFor([&calls] { return calls >= 4; }, kDeadlineMs);
    --depth;
  });
  ASSERT_EQ(api.SetTimer(wnd, 1, 5, nullptr), 1u);
  ASSERT_TRUE(QTest::qWaitFor([&calls] { return calls >= 6; }, kDeadlineMs));
  ASSERT_GE(depths.size(), 6u);
  EXPECT_EQ(depths[0], 1);
  for (std::size_t i = 1; i < 4; ++i) EXPECT_EQ(depths[i], 2) << "call " << i + 1;
  for (std::size_t i = 4; i < depths.size(); ++i) EXPECT_EQ(depths[i], 1) << "call " << i + 1;
}

// Killing the timer, or replacing it, from inside its own tick's modal loop: a killed timer ticks no
// more, nested or not; a replaced one ticks on as the new timer, however Qt numbers the new timer (it
// hands out the numbers of killed timers again).
TEST_F(UtilityWindowTest, KillingOrReplacingATimerInsideItsTickTakesEffectAtOnce) {
  for (const bool replace : {true, false}) {
    SCOPED_TRACE(replace ? "replaced" : "killed");
    int calls = 0;
    int callsWhenTheLoopEnded = 0;
    HWND wnd = nullptr;
    wnd = api.AllocateHWnd([&](TMessage& m) {
      const int call = ++calls;
      if (call == 1) {
        (void)QTest::qWaitFor([&calls] { return calls >= 2; }, kDeadlineMs);
        RunEventLoopFor(30);  // six periods more of the modal loop
        callsWhenTheLoopEnded = calls;
      } else if (call == 2) {
        EXPECT_TRUE(LinuxWinApi().KillTimer(wnd, m.WParam));
        if (replace) {
          EXPECT_EQ(LinuxWinApi().SetTimer(wnd, m.WParam, 5, nullptr), m.WParam);
        }
      }
    });
    ASSERT_EQ(api.SetTimer(wnd, 1, 5, nullptr), 1u);
    ASSERT_TRUE(QTest::qWaitFor([&calls] { return calls >= 2; }, kDeadlineMs));
    if (replace) {
      // Ticking on after the tick that ran the loop has returned, too.
      EXPECT_TRUE(QTest::qWaitFor([&] { return callsWhenTheLoopEnded != 0 && calls >= callsWhenTheLoopEnded + 2; },
                                  kDeadlineMs));
      EXPECT_TRUE(api.KillTimer(wnd, 1));
    } else {
      RunEventLoopFor(60);
      EXPECT_EQ(calls, 2);
      EXPECT_FALSE(api.KillTimer(wnd, 1));
    }
    api.DeallocateHWnd(wnd);
  }
}

// Ticks that come due while a tick is busy (no event loop) are not saved up: once it returns, one
// tick is due, not one for each period it took.
TEST_F(UtilityWindowTest, ABusyTickLeavesOneTickDue) {
  int calls = 0;
  HWND wnd = nullptr;
  wnd_ = wnd = api.AllocateHWnd([&calls](TMessage&) {
    if (++calls != 1) return;
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(300);
    while (std::chrono::steady_clock::now() < until) {
    }
  });
  ASSERT_EQ(api.SetTimer(wnd, 1, 50, nullptr), 1u);
  ASSERT_TRUE(QTest::qWaitFor([&calls] { return calls >= 1; }, kDeadlineMs));
  // Six periods passed during the first tick; whatever is due now runs in these passes.
  for (int pass = 0; pass < 10; ++pass) QCoreApplication::processEvents();
  EXPECT_LE(calls, 2);
}

TEST_F(UtilityWindowTest, DeallocateStopsTheTimers) {
  int calls = 0;
  HWND wnd = api.AllocateHWnd([&calls](TMessage&) { ++calls; });
  ASSERT_EQ(api.SetTimer(wnd, 1, 5, nullptr), 1u);
  ASSERT_TRUE(QTest::qWaitFor([&calls] { return calls >= 1; }, kDeadlineMs));
  api.DeallocateHWnd(wnd);
  const int count = calls;
  RunEventLoopFor(50);
  EXPECT_EQ(calls, count);
}

// A procedure that throws ends its own message, not the program: the dispatch reports the exception
// once, as one line to the program's sink for the platform's reports, and goes on, and the window's count of running
// dispatches is back at 0 (a window closed by a later message is destroyed as soon as that dispatch returns).
TEST_F(UtilityWindowTest, ExceptionFromTheProcedureIsReportedOnceAndTicksGoOn) {
  struct Case {
    const char* what;
    void (*raise)();
    const char* reported;
  };
  const Case cases[] = {
      {"std::exception", [] { throw std::runtime_error("handler failed on its first tick"); },
       "handler failed on its first tick"},
      {"anything else", [] { throw 42; }, "not a std::exception"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    int calls = 0;
    bool destroyed = false;
    bool destroyedAtOnce = false;
    HWND wnd = nullptr;
    wnd = api.AllocateHWnd([&](TMessage&) {
      const int call = ++calls;
      if (call == 1) c.raise();
      if (call == 3) LinuxWinApi().DeallocateHWnd(wnd);
    });
    QObject::connect(static_cast<QObject*>(wnd), &QObject::destroyed, [&destroyed] { destroyed = true; });
    ASSERT_EQ(api.SetTimer(wnd, 1, 5, nullptr), 1u);
    std::vector<std::string> reports;
    SetPlatformReports([&reports](const std::string& line) { reports.push_back(line); });
    const bool third = QTest::qWaitFor([&calls] { return calls >= 3; }, kDeadlineMs);
    destroyedAtOnce = destroyed;
    SetPlatformReports(nullptr);
    ASSERT_TRUE(third);
    EXPECT_TRUE(destroyedAtOnce);
    EXPECT_EQ(calls, 3);
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].find("Unhandled exception in a message handler, which goes on with the next message"), 0u)
        << reports[0];
    EXPECT_NE(reports[0].find(c.reported), std::string::npos) << reports[0];
    EXPECT_EQ(reports[0].find('\n'), std::string::npos) << reports[0];
  }
}

TEST_F(UtilityWindowTest, NullWindowIsRefused) {
  SetLastError(ERROR_SUCCESS);
  EXPECT_EQ(api.SetTimer(nullptr, 1, 5, nullptr), 0u);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  SetLastError(ERROR_SUCCESS);
  EXPECT_FALSE(api.KillTimer(nullptr, 1));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  api.DeallocateHWnd(nullptr);  // a no-op
  EXPECT_EQ(api.DefWindowProcA(nullptr, 0x0010, 0, 0), 0);
}

}  // namespace
