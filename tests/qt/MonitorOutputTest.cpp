// The built monitor and its outputs: standard output and standard error that nobody reads never
// hold up the end, nor does a log read slowly (and a second signal ends it at once), and a log it
// cannot use is refused at once with what to do about it.
#include "Pty.h"
#include "WindowTestSupport.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <unistd.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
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
  return SpinUntil(
      [&] {
        termios t{};
        return ::tcgetattr(serial.slaveFd(), &t) == 0 && ::cfgetospeed(&t) == B19200;
      },
      kProcessDeadlineMs);
}

// Standard output is a terminal whose reader has stopped (Ctrl+S, a paused pager): once its buffer
// is full every write to it would wait for ever. Standard error is that terminal too, or a pipe the
// test reads. SIGTERM still ends the monitor, with exit code 0, and a standard error that reads is
// told how many lines standard output did not get, without a word of a window nobody sees. (That
// the end takes less than a second is measured, not asserted here: the deadline below only allows
// for a busy machine.)
TEST(MonitorOutputs, SigtermEndsTheMonitorWhileNobodyReadsItsTerminal) {
  TestApp();
  for (const bool errorToTheTerminal : {true, false}) {
    SCOPED_TRACE(errorToTheTerminal ? "standard error: the same terminal" : "standard error: a pipe");
    Pty serial;
    Pty terminal;  // its master is never read
    ASSERT_TRUE(serial.ok());
    ASSERT_TRUE(terminal.ok());

    QProcess monitor;
    monitor.setProcessEnvironment(HeadlessEnvironment());
    monitor.setStandardOutputFile(QString::fromStdString(terminal.slavePath()));
    if (errorToTheTerminal) monitor.setStandardErrorFile(QString::fromStdString(terminal.slavePath()));
    monitor.start(QStringLiteral(MONITOR_BINARY), {QString::fromStdString(serial.slavePath())});
    ASSERT_TRUE(monitor.waitForStarted(kProcessDeadlineMs));
    ASSERT_TRUE(LineSetUp(serial));

    // Each byte makes about 4 characters of output: 256 KB of input is far more than the terminal
    // holds. Fed until the terminal's buffer is full; the rest waits for a reader that never comes.
    std::vector<std::uint8_t> data(4096);
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i * 7);
    for (int i = 0; i < 64; ++i) ASSERT_EQ(serial.WriteMaster(data), data.size());
    ASSERT_TRUE(SpinUntil([&] { return Queued(terminal.masterFd()) >= 4000; }, kProcessDeadlineMs))
        << Queued(terminal.masterFd());
    EXPECT_EQ(monitor.state(), QProcess::Running);

    ::kill(static_cast<pid_t>(monitor.processId()), SIGTERM);
    ASSERT_TRUE(monitor.waitForFinished(kProcessDeadlineMs)) << "SIGTERM did not end the monitor";
    EXPECT_EQ(monitor.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(monitor.exitCode(), 0);
    if (!errorToTheTerminal) {
      const std::string err = monitor.readAllStandardError().toStdString();
      EXPECT_NE(err.find("monitor: standard output did not take its last "), std::string::npos) << err;
      EXPECT_NE(err.find(" lines before the end; they were not written to it and are lost\n"), std::string::npos)
          << err;
      EXPECT_EQ(err.find("window"), std::string::npos) << err;
    }
  }
}

// Qt's own messages go the way of the monitor's lines, through their thread: with standard error a
// terminal that takes nothing more, Qt's messages (its debug output, switched on here) hold up
// neither the window's thread nor the end, and what the device sends still shows.
TEST(MonitorOutputs, QtsOwnMessagesHoldNothingUpWhenStandardErrorTakesNothing) {
  TestApp();
  Pty serial;
  Pty terminal;  // its master is never read
  ASSERT_TRUE(serial.ok());
  ASSERT_TRUE(terminal.ok());
  // The terminal's buffer is full before the monitor starts: every write to it would wait.
  const int filler = ::open(terminal.slavePath().c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY);
  ASSERT_GE(filler, 0);
  const std::vector<char> block(4096, 'x');
  while (::write(filler, block.data(), block.size()) > 0) {
  }
  ::close(filler);

  QProcess monitor;
  QProcessEnvironment env = HeadlessEnvironment();
  env.insert(QStringLiteral("QT_LOGGING_RULES"), QStringLiteral("*.debug=true"));
  monitor.setProcessEnvironment(env);
  monitor.setStandardErrorFile(QString::fromStdString(terminal.slavePath()));
  monitor.start(QStringLiteral(MONITOR_BINARY), {QString::fromStdString(serial.slavePath())});
  ASSERT_TRUE(monitor.waitForStarted(kProcessDeadlineMs));
  ASSERT_TRUE(LineSetUp(serial));
  QByteArray out;
  ASSERT_TRUE(SpinUntil(
      [&] {
        if (!out.contains("65.\n")) serial.WriteMaster({0x41});
        monitor.waitForReadyRead(100);
        out += monitor.readAllStandardOutput();
        return out.contains("65.\n");
      },
      kProcessDeadlineMs))
      << out.constData();

  ::kill(static_cast<pid_t>(monitor.processId()), SIGTERM);
  ASSERT_TRUE(monitor.waitForFinished(kProcessDeadlineMs)) << "SIGTERM did not end the monitor";
  EXPECT_EQ(monitor.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(monitor.exitCode(), 0);
}

// A FIFO log whose reader takes 10 KB a second: the end no longer waits for as long as it takes a
// little now and then. SIGTERM ends the monitor (with exit code 0, standard error counting the lines
// the log did not get) although the log has far more queued than the reader takes before the
// deadline; a second SIGTERM ends it at once, by that signal.
TEST(MonitorOutputs, ALogReadSlowlyHoldsTheEndUpForAFewSecondsAtMost) {
  TestApp();
  for (const bool twice : {false, true}) {
    SCOPED_TRACE(twice ? "two signals" : "one signal");
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const std::string fifo = dir.filePath(QStringLiteral("log")).toStdString();
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
    const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    std::atomic<bool> stop{false};
    std::atomic<std::size_t> got{0};
    std::thread slowReader([&] {
      char buffer[1024];
      while (!stop) {
        const ssize_t n = ::read(reader, buffer, sizeof buffer);
        if (n > 0) got += static_cast<std::size_t>(n);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));  // the reader's pace
      }
    });
    Pty serial;
    ASSERT_TRUE(serial.ok());
    QProcess monitor;
    monitor.setProcessEnvironment(HeadlessEnvironment());
    monitor.setStandardOutputFile(QProcess::nullDevice());
    monitor.start(QStringLiteral(MONITOR_BINARY),
                  {QString::fromStdString(serial.slavePath()), QStringLiteral("--log"), QString::fromStdString(fifo)});
    ASSERT_TRUE(monitor.waitForStarted(kProcessDeadlineMs));
    ASSERT_TRUE(LineSetUp(serial));
    // 256 KB in: about 1 MB of log lines, 100 s of the reader's time.
    std::vector<std::uint8_t> data(4096);
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i * 7);
    for (int i = 0; i < 64; ++i) ASSERT_EQ(serial.WriteMaster(data), data.size());
    ASSERT_TRUE(SpinUntil([&] { return Queued(serial.slaveFd()) == 0 && got > 0; }, kProcessDeadlineMs));

    const auto pid = static_cast<pid_t>(monitor.processId());
    ::kill(pid, SIGTERM);
    // A signal sent while the last one is still pending is merged with it: the second is sent
    // again until the monitor has ended.
    const bool ended = twice ? SpinUntil(
                                   [&] {
                                     if (monitor.state() == QProcess::NotRunning) return true;
                                     ::kill(pid, SIGTERM);
                                     monitor.waitForFinished(50);
                                     return monitor.state() == QProcess::NotRunning;
                                   },
                                   kProcessDeadlineMs)
                             : monitor.waitForFinished(kProcessDeadlineMs);
    stop = true;
    slowReader.join();
    ::close(reader);
    ASSERT_TRUE(ended) << "SIGTERM did not end the monitor";
    if (twice) {
      EXPECT_EQ(monitor.exitStatus(), QProcess::CrashExit);  // ended by the signal
      EXPECT_EQ(monitor.exitCode(), SIGTERM);
    } else {
      EXPECT_EQ(monitor.exitStatus(), QProcess::NormalExit);
      EXPECT_EQ(monitor.exitCode(), 0);
      const std::string err = monitor.readAllStandardError().toStdString();
      EXPECT_NE(err.find("monitor: the log file " + fifo + " did not take its last "), std::string::npos) << err;
      EXPECT_NE(err.find(" lines before the end; they were not written to it and are lost\n"), std::string::npos)
          << err;
    }
  }
}

// A log the monitor cannot use ends it at once, before any window or device, with what to do and
// exit code 2. A FIFO nobody reads is refused, not waited for.
TEST(MonitorOutputs, ALogItCannotUseIsRefusedAtOnce) {
  TestApp();
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const std::string fifo = dir.filePath(QStringLiteral("fifo")).toStdString();
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
  const std::string missing = dir.filePath(QStringLiteral("no-such-folder/monitor.log")).toStdString();
  const struct {
    std::string log;
    std::string says;
  } cases[] = {
      {fifo, "monitor: the log file " + fifo + " is a FIFO that nobody reads; start its reader first (e.g. `cat " +
                 fifo + "`), or name a regular file\n"},
      {missing, "monitor: cannot create the log file " + missing + ": the folder " +
                    dir.filePath(QStringLiteral("no-such-folder")).toStdString() +
                    " does not exist; create it first, or name a file in a folder that exists\n"},
  };
  for (const auto& c : cases) {
    QProcess monitor;
    monitor.setProcessEnvironment(HeadlessEnvironment());
    monitor.start(QStringLiteral(MONITOR_BINARY),
                  {QStringLiteral("/dev/null"), QStringLiteral("--log"), QString::fromStdString(c.log)});
    ASSERT_TRUE(monitor.waitForFinished(kProcessDeadlineMs)) << c.log;
    EXPECT_EQ(monitor.exitCode(), 2) << c.log;
    EXPECT_EQ(monitor.readAllStandardError().toStdString(), c.says);
    EXPECT_TRUE(monitor.readAllStandardOutput().isEmpty());
  }
}

}  // namespace
