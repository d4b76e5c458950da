// Qt's event loop for device tests. A fixture that needs it (the driver's poll timers) derives
// from WithCoreApplication<Base>: a QCoreApplication then exists
// for the length of that test suite only, so other suites in the same program still run without one.
#pragma once

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>

template <class Base = ::testing::Test>
class WithCoreApplication : public Base {
 protected:
  static void SetUpTestSuite() {
    Base::SetUpTestSuite();
    static int argc = 1;
    static char name[] = "serial_device_test";
    static char* argv[] = {name, nullptr};
    app_ = new QCoreApplication(argc, argv);
  }
  static void TearDownTestSuite() {
    delete app_;
    app_ = nullptr;
    Base::TearDownTestSuite();
  }

 private:
  static inline QCoreApplication* app_ = nullptr;
};

// Runs the event loop for `ms`, with no condition to stop earlier.
inline void RunEventLoopFor(int ms) {
  QEventLoop loop;
  QTimer::singleShot(ms, &loop, &QEventLoop::quit);
  loop.exec();
}
