// The monitor program without a display, with --input: standard input reaches the far end of the
// line (a pipe byte for byte, a terminal line by line with the chosen end), the end of the input
// leaves it running, and a send the line does not take is reported on standard error.
#include "Pty.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <csignal>
#include <string>
#include <termios.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr int kDeadlineMs = 15000;

QCoreApplication& App() {
  static int argc = 1;
  static char name[] = "monitor_input_test";
  static char* argv[] = {name, nullptr};
  static auto* app = new QCoreApplication(argc, argv);
  return *app;
}

std::vector<std::uint8_t> Bytes(const std::string& text) { return {text.begin(), text.end()}; }

// The monitor on `device` with `options`, no display; standard input from `input` when given
// (a terminal), else a pipe this test writes.
class Monitor {
 public:
  Monitor(const std::string& device, const QStringList& options, const std::string& input = {},
          bool closeStandardInput = false) {
    App();
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char* name : {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY"}) env.remove(QString::fromLatin1(name));
    process.setProcessEnvironment(env);
    if (!input.empty()) process.setStandardInputFile(QString::fromStdString(input));
    if (closeStandardInput) process.setChildProcessModifier([] { ::close(STDIN_FILENO); });
    process.start(QStringLiteral(MONITOR_BINARY), QStringList{QString::fromStdString(device)} + options);
    EXPECT_TRUE(process.waitForStarted(kDeadlineMs));
  }
  ~Monitor() {
    if (process.state() != QProcess::NotRunning) {
      process.kill();
      process.waitForFinished(kDeadlineMs);
    }
  }
  Monitor(const Monitor&) = delete;
  Monitor& operator=(const Monitor&) = delete;

  // Collects standard output and error until `done` holds, the program ended or the deadline passed.
  template <typename Pred>
  bool Until(Pred done) {
    QElapsedTimer timer;
    timer.start();
    for (;;) {
      out += process.readAllStandardOutput();
      err += process.readAllStandardError();
      if (done() || process.state() == QProcess::NotRunning || timer.elapsed() > kDeadlineMs) break;
      process.waitForReadyRead(50);
    }
    return done();
  }
  // Still running, and still showing what the device sends. (A byte sent before the port is open
  // is not seen, so a byte goes again after every half second without it.)
  bool ShowsAByteFrom(const Pty& line) {
    const qsizetype before = out.count('\n');
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < kDeadlineMs && process.state() == QProcess::Running) {
      if (line.WriteMaster({0x2A}) != 1) return false;
      QElapsedTimer wait;
      wait.start();
      while (wait.elapsed() < 500 && process.waitForReadyRead(50)) out += process.readAllStandardOutput();
      out += process.readAllStandardOutput();
      if (out.count('\n') >= before + 2 && out.endsWith("42.\n")) return true;
    }
    return false;
  }
  // Writes `data` to the standard input pipe, all of it before answering.
  bool Input(const std::string& data) {
    if (process.write(data.data(), static_cast<qint64>(data.size())) != static_cast<qint64>(data.size())) return false;
    while (process.bytesToWrite() > 0)
      if (!process.waitForBytesWritten(kDeadlineMs)) return false;
    return true;
  }
  int Terminate() {
    ::kill(static_cast<pid_t>(process.processId()), SIGTERM);
    EXPECT_TRUE(process.waitForFinished(kDeadlineMs));
    return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
  }

  QProcess process;
  QByteArray out, err;
};

TEST(MonitorInput, APipeGoesByteForByteAndItsEndLeavesTheMonitorRunning) {
  Pty line;
  ASSERT_TRUE(line.ok());
  Monitor monitor(line.slavePath(), {"--input", "--eol", "crlf"});
  // Every byte value, line breaks included, several times over: none is changed, added or dropped.
  std::string data;
  for (int round = 0; round < 40; ++round)
    for (int b = 0; b < 256; ++b) data += static_cast<char>(b);
  ASSERT_TRUE(monitor.Input(data));
  monitor.process.closeWriteChannel();
  EXPECT_EQ(line.ReadMaster(data.size(), Pty::Deadline(kDeadlineMs)), Bytes(data));
  EXPECT_TRUE(line.ReadMaster(1, Pty::Deadline(200)).empty());  // and nothing more

  EXPECT_TRUE(monitor.ShowsAByteFrom(line)) << monitor.out.right(200).constData();
  EXPECT_EQ(monitor.Terminate(), 0);
  EXPECT_TRUE(monitor.err.isEmpty()) << monitor.err.constData();
}

TEST(MonitorInput, ATerminalGoesLineByLineWithTheChosenEnd) {
  struct Case {
    QStringList options;
    std::string end;
  };
  const Case cases[] = {
      {{}, "\n\r"},
      {{"--eol", "lf"}, "\n"},
      {{"--eol", "cr"}, "\r"},
      {{"--eol", "crlf"}, "\r\n"},
      {{"--eol", "none"}, ""},
  };
  for (const Case& c : cases) {
    const std::string label = c.options.join(' ').toStdString();
    Pty line, terminal;
    ASSERT_TRUE(line.ok() && terminal.ok());
    // The terminal as a user has it: canonical, so a line comes whole when Enter is pressed.
    termios t{};
    ASSERT_EQ(::tcgetattr(terminal.slaveFd(), &t), 0);
    ASSERT_NE(t.c_lflag & ICANON, 0u);
    Monitor monitor(line.slavePath(), QStringList{"--input"} + c.options, terminal.slavePath());

    // The user types, corrects a mistake with Backspace (the terminal's own editing) and presses Enter.
    ASSERT_EQ(terminal.WriteMaster(Bytes(std::string("AT+X") + static_cast<char>(t.c_cc[VERASE]) + "Y\n")), 7u);
    EXPECT_EQ(line.ReadMaster(4 + c.end.size(), Pty::Deadline(kDeadlineMs)), Bytes("AT+Y" + c.end)) << label;
    ASSERT_EQ(terminal.WriteMaster(Bytes("\n")), 1u);  // an empty line sends its end alone
    if (!c.end.empty()) {
      EXPECT_EQ(line.ReadMaster(c.end.size(), Pty::Deadline(kDeadlineMs)), Bytes(c.end)) << label;
    }

    // A line ended by the end of the input (Ctrl+D twice) goes with the end too; then the monitor
    // runs on.
    const char eof = static_cast<char>(t.c_cc[VEOF]);
    ASSERT_EQ(terminal.WriteMaster(Bytes(std::string("ok") + eof)), 3u);
    EXPECT_TRUE(line.ReadMaster(1, Pty::Deadline(300)).empty()) << label << ": sent before its line ended";
    ASSERT_EQ(terminal.WriteMaster(Bytes(std::string(1, eof))), 1u);
    EXPECT_EQ(line.ReadMaster(2 + c.end.size(), Pty::Deadline(kDeadlineMs)), Bytes("ok" + c.end)) << label;
    EXPECT_TRUE(monitor.ShowsAByteFrom(line)) << label;
    EXPECT_EQ(monitor.Terminate(), 0) << label;
    EXPECT_TRUE(monitor.err.isEmpty()) << label << monitor.err.constData();
  }
}

TEST(MonitorInput, ASendTheLineDoesNotTakeSaysHowManyBytesWent) {
  Pty line;
  ASSERT_TRUE(line.ok());
  // No echo of the bytes sent before the monitor sets the line up.
  termios raw{};
  ASSERT_EQ(::tcgetattr(line.slaveFd(), &raw), 0);
  ::cfmakeraw(&raw);
  ASSERT_EQ(::tcsetattr(line.slaveFd(), TCSANOW, &raw), 0);
  Monitor monitor(line.slavePath(), {"--input"});
  ASSERT_TRUE(monitor.ShowsAByteFrom(line));  // the port is open
  // The line's output is stopped (as by a device's XOFF): nothing can go.
  ASSERT_EQ(::tcflow(line.slaveFd(), TCOOFF), 0);
  ASSERT_TRUE(monitor.Input("hello\n"));
  const QByteArray said =
      "monitor: " + QByteArray::fromStdString(line.slavePath()) + ": send timed out: 0 of 6 bytes went\n";
  EXPECT_TRUE(monitor.Until([&] { return monitor.err.contains(said); })) << monitor.err.constData();
  // Going again, the next input goes; the monitor never stopped.
  ASSERT_EQ(::tcflow(line.slaveFd(), TCOON), 0);
  ASSERT_TRUE(monitor.Input("ok"));
  EXPECT_EQ(line.ReadMaster(2, Pty::Deadline(kDeadlineMs)), Bytes("ok"));
  EXPECT_TRUE(monitor.ShowsAByteFrom(line));
  EXPECT_EQ(monitor.err, said);
}

// With --reconnect, a pipe is left unread while the port is not open: its writer waits, and what it
// wrote goes whole once the device is there (nothing is read and dropped meanwhile).
TEST(MonitorInput, APipeWaitsUnreadWhileThePortIsNotOpenThenGoesWhole) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const std::string link = dir.filePath(QStringLiteral("ttyUSB9")).toStdString();
  Pty line;
  ASSERT_TRUE(line.ok());
  Monitor monitor(link, {"--input", "--reconnect"});
  ASSERT_TRUE(monitor.Until([&] { return monitor.err.contains("cannot be opened now"); })) << monitor.err.constData();
  std::string data;
  for (int round = 0; round < 100; ++round)
    for (int b = 0; b < 256; ++b) data += static_cast<char>(b);
  ASSERT_EQ(monitor.process.write(data.data(), static_cast<qint64>(data.size())), static_cast<qint64>(data.size()));
  monitor.process.waitForBytesWritten(200);  // into the pipe, as far as it takes them
  ASSERT_EQ(::symlink(line.slavePath().c_str(), link.c_str()), 0);

  std::vector<std::uint8_t> got;
  QElapsedTimer timer;
  timer.start();
  while (got.size() < data.size() && timer.elapsed() < kDeadlineMs) {
    monitor.process.waitForBytesWritten(20);
    const std::vector<std::uint8_t> more = line.ReadMaster(data.size() - got.size(), Pty::Deadline(20));
    got.insert(got.end(), more.begin(), more.end());
  }
  EXPECT_EQ(got.size(), data.size());
  EXPECT_TRUE(got == Bytes(data));
  EXPECT_TRUE(monitor.ShowsAByteFrom(line));
  EXPECT_TRUE(monitor.Until([&] { return monitor.err.contains(": back; receiving again"); }))
      << monitor.err.constData();
  EXPECT_FALSE(monitor.err.contains("not open")) << monitor.err.constData();
}

// Standard input closed at the start (`<&-`): nothing is read from whatever takes descriptor 0
// later (here the log file, which would otherwise be sent to the port), and that is said.
TEST(MonitorInput, ClosedStandardInputSendsNothing) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString log = dir.filePath(QStringLiteral("monitor.log"));
  Pty line;
  ASSERT_TRUE(line.ok());
  termios raw{};
  ASSERT_EQ(::tcgetattr(line.slaveFd(), &raw), 0);
  ::cfmakeraw(&raw);
  ASSERT_EQ(::tcsetattr(line.slaveFd(), TCSANOW, &raw), 0);
  Monitor monitor(line.slavePath(), {"--input", "--log", log}, {}, /*closeStandardInput=*/true);
  EXPECT_TRUE(monitor.Until([&] { return monitor.err.contains("standard input is closed"); }))
      << monitor.err.constData();
  EXPECT_TRUE(monitor.ShowsAByteFrom(line));  // lines reach the log meanwhile
  EXPECT_TRUE(line.ReadMaster(1, Pty::Deadline(300)).empty());
  EXPECT_EQ(monitor.Terminate(), 0);
  EXPECT_EQ(monitor.err, "monitor: --input: standard input is closed; nothing will be sent\n");
}

TEST(MonitorInput, OptionErrorsEndItWithExitCode2) {
  for (const QStringList& options : {QStringList{"--input", "--eol", "lfcrlf"}, QStringList{"--eol", "cr"}}) {
    Monitor monitor("/dev/null", options);
    ASSERT_TRUE(monitor.process.waitForFinished(kDeadlineMs));
    EXPECT_EQ(monitor.process.exitCode(), 2);
    const QByteArray err = monitor.process.readAllStandardError();
    EXPECT_TRUE(err.startsWith("monitor: --eol")) << err.constData();
  }
}

}  // namespace
