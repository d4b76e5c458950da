// The built monitor and its outputs: standard output and standard error that nobody reads never
// hold up the end, and a log it cannot use is refused at once with what to do about it.
#include "Pty.h"
#include "WindowTestSupport.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <csignal>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>

#include <string>
#include <vector>

namespace {

constexpr int kProcessDeadlineMs = 15000;

QProcessEnvironment HeadlessEnvironment() {
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  for (const char* name : {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY", "XDG_RUNTIME_DIR"})
    env.remove(QString::fromLatin1(name));
  return env;
}

int Queued(int fd) {
  int n = 0;
  return ::ioctl(fd, FIONREAD, &n) == 0 ? n : -1;
}

// Waits until the monitor has set the line up (a new pseudo-terminal runs at 38400 bit/s, the
// monitor sets 19200).
bool LineSetUp(const Pty& serial) {
  return SpinUntil([&] {
    termios t{};
    return ::tcgetattr(serial.slaveFd(), &t) == 0 && ::cfgetospeed(&t) == B19200;
  }, kProcessDeadlineMs);
}

// Standard output and standard error are one terminal whose reader has stopped (Ctrl+S, a paused
// pager): once its buffer is full every write to it would wait for ever. SIGTERM still ends the
// monitor, with exit code 0. (That it takes less than a second is measured, not asserted here: the
// deadline below only allows for a busy machine.)
TEST(MonitorOutputs, SigtermEndsTheMonitorWhileNobodyReadsItsTerminal) {
  TestApp();
  Pty serial;
  Pty terminal;  // its master is never read
  ASSERT_TRUE(serial.ok());
  ASSERT_TRUE(terminal.ok());

  QProcess monitor;
  monitor.setProcessEnvironment(HeadlessEnvironment());
  monitor.setStandardOutputFile(QString::fromStdString(terminal.slavePath()));
  monitor.setStandardErrorFile(QString::fromStdString(terminal.slavePath()));
  monitor.start(QStringLiteral(MONITOR_BINARY), {QString::fromStdString(serial.slavePath())});
  ASSERT_TRUE(monitor.waitForStarted(kProcessDeadlineMs));
  ASSERT_TRUE(LineSetUp(serial));

  // Each byte makes about 4 characters of output: 256 KB of input is far more than the terminal
  // holds. Fed until the monitor has taken all of it and the terminal's buffer is full.
  std::vector<std::uint8_t> data(4096);
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i * 7);
  for (int i = 0; i < 64; ++i) ASSERT_EQ(serial.WriteMaster(data), data.size());
  ASSERT_TRUE(SpinUntil([&] { return serial.WaitSlaveQueued(0, Pty::Deadline(0)) == 0; }, kProcessDeadlineMs));
  ASSERT_TRUE(SpinUntil([&] { return Queued(terminal.masterFd()) >= 4000; }, kProcessDeadlineMs))
      << Queued(terminal.masterFd());
  EXPECT_EQ(monitor.state(), QProcess::Running);

  ::kill(static_cast<pid_t>(monitor.processId()), SIGTERM);
  ASSERT_TRUE(monitor.waitForFinished(kProcessDeadlineMs)) << "SIGTERM did not end the monitor";
  EXPECT_EQ(monitor.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(monitor.exitCode(), 0);
}

}  // namespace
