// The views (--view) and timestamps (--timestamps) of the monitor: in the window, where the memo and
// every line output get the same lines, and on the built program without a display, where standard
// output and the log show them.
#include "Pty.h"
#include "WindowTestSupport.h"

#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

#include <termios.h>

#include <chrono>
#include <csignal>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr int kProcessDeadlineMs = 15000;

// The memo's text of lines (UTF-8 from the window's single-byte text: "J\xF6tt" becomes "J\u00f6tt").
std::string Lines(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\n";
  return text;
}

TEST(Views, TheWindowAndItsLogShowTheChosenViewAndTimestamp) {
  TestApp();
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  MonitorOptions options;
  options.device = "/nonexistent/serial-device";  // the deliveries come from the test
  options.view = TDisplayView::Text;
  options.timestamps = TTimestamps::Delta;
  const std::string logPath = dir.filePath(QStringLiteral("monitor.log")).toStdString();
  std::string expected;
  {
    TForm1 form(options);
    TDeliveryTime now{0, 5'000};
    form.DisplayLines().SetClock([&now] { return now; });
    std::string error;
    auto log = TLineOutput::OpenLog(logPath, error);
    ASSERT_TRUE(log) << error;
    form.AddLineOutput(std::move(log));

    const std::string first = "Hello\r\n";
    form.CommPortDriver1ReceiveData(form.CommPortDriver1, first.data(), static_cast<std::uint32_t>(first.size()));
    now.steadyMs += 1'250;
    const std::uint8_t second[] = {0x5C, 0x00, 0xF6};
    form.CommPortDriver1ReceiveData(form.CommPortDriver1, second, 3);
    expected = Lines({"+0.000 " + CountLine(7), "Hello\\r\\n", "+1.250 " + CountLine(3), "\\\\\\x00\\xF6"});
    EXPECT_EQ(MemoText(form), expected);
  }
  // The log has everything once the window is gone.
  QFile file(QString::fromStdString(logPath));
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  EXPECT_EQ(file.readAll().toStdString(), expected);
}

// The lines view: the memo shows the device's open line as it grows and replaces it once it ends;
// the log takes closed lines only (at the end, the open one too); the plot takes each line at the
// time of its first byte; leaving the view ends the open line where it stands.
TEST(Views, TheLinesViewInTheWindowItsLogAndItsPlot) {
  TestApp();
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  MonitorOptions options;
  options.device = "/nonexistent/serial-device";
  options.view = TDisplayView::Lines;
  options.timestamps = TTimestamps::Delta;
  const std::string logPath = dir.filePath(QStringLiteral("monitor.log")).toStdString();
  {
    TForm1 form(options);
    TDeliveryTime now{0, 5'000};
    form.DisplayLines().SetClock([&now] { return now; });
    std::string error;
    auto log = TLineOutput::OpenLog(logPath, error);
    ASSERT_TRUE(log) << error;
    form.AddLineOutput(std::move(log));
    form.ShowPlot();
    const auto deliver = [&form](const std::string& bytes) {
      form.CommPortDriver1ReceiveData(form.CommPortDriver1, bytes.data(), static_cast<std::uint32_t>(bytes.size()));
    };

    deliver("1\r\n2");
    EXPECT_EQ(MemoText(form), Lines({"+0.000 1", "+0.000 2"}));
    now.steadyMs += 250;
    deliver("0\n3\n\x1B[1m> ");
    EXPECT_EQ(MemoText(form), Lines({"+0.000 1", "+0.000 20", "+0.250 3", "+0.000 \\x1B[1m> "}));
    now.steadyMs += 1'000;
    deliver("ls");
    EXPECT_EQ(MemoText(form), Lines({"+0.000 1", "+0.000 20", "+0.250 3", "+0.000 \\x1B[1m> ls"}));

    // Each sample at the time its line began, not at the delivery that ended it.
    const TPlotSeries& series = form.Plot()->Store().Series().at(0);
    ASSERT_EQ(series.Size(), 3u);
    EXPECT_EQ(series.At(1).value, 20);
    EXPECT_EQ(series.At(1).time, 0);
    EXPECT_EQ(series.At(2).time, 0.25);

    form.SetView(TDisplayView::Hex);  // the open line ends where it stands
    deliver("A");
    EXPECT_EQ(MemoText(form),
              Lines({"+0.000 1", "+0.000 20", "+0.250 3", "+0.000 \\x1B[1m> ls", "+0.000 " + CountLine(1), "41."}));
    form.SetView(TDisplayView::Lines);
    deliver("end");  // open when the window goes: the log gets it whole
  }
  QFile file(QString::fromStdString(logPath));
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  EXPECT_EQ(file.readAll().toStdString(), Lines({"+0.000 1", "+0.000 20", "+0.250 3", "+0.000 \\x1B[1m> ls",
                                                 "+0.000 " + CountLine(1), "41.", "+1.000 end"}));
}

// The environment of a run without a display, in a time zone 5:45 east of UTC (so that a time of
// day in UTC would show).
QProcessEnvironment HeadlessEnvironment() {
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  for (const char* name : {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY"}) env.remove(QString::fromLatin1(name));
  env.insert(QStringLiteral("TZ"), QStringLiteral("NPT-5:45"));
  return env;
}
constexpr std::int64_t kZoneOffsetMs = (5 * 60 + 45) * 60'000;
constexpr std::int64_t kDayMs = 86'400'000;

std::int64_t WallMs() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}
std::int64_t SteadyMs() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

// The built monitor on a pseudo-terminal, without a display, with `args` after the device.
class HeadlessViews : public ::testing::Test {
 protected:
  void SetUp() override {
    TestApp();
    ASSERT_TRUE(pty.ok());
  }
  void TearDown() override {
    if (monitor.state() != QProcess::NotRunning) {
      monitor.kill();
      monitor.waitForFinished(kProcessDeadlineMs);
    }
  }

  // Starts the monitor and waits until it has set the line up (a new pseudo-terminal runs at 38400).
  void Start(QStringList args) {
    args.prepend(QString::fromStdString(pty.slavePath()));
    monitor.setProcessEnvironment(HeadlessEnvironment());
    monitor.start(QStringLiteral(MONITOR_BINARY), args);
    ASSERT_TRUE(monitor.waitForStarted(kProcessDeadlineMs));
    QElapsedTimer timer;
    timer.start();
    termios t{};
    while (timer.elapsed() < kProcessDeadlineMs && ::tcgetattr(pty.slaveFd(), &t) == 0 && ::cfgetospeed(&t) != B19200)
      QTest::qWait(10);
    ASSERT_EQ(::cfgetospeed(&t), static_cast<speed_t>(B19200));
  }

  // Writes `bytes` and answers the two lines the monitor shows for them.
  std::vector<std::string> Deliver(const std::vector<std::uint8_t>& bytes) {
    EXPECT_EQ(pty.WriteMaster(bytes), bytes.size());
    return ReadLines(2);
  }

  // The next `count` lines on standard output.
  std::vector<std::string> ReadLines(int count) {
    QElapsedTimer timer;
    timer.start();
    while (out.count('\n') < count && timer.elapsed() < kProcessDeadlineMs) {
      monitor.waitForReadyRead(100);
      out += monitor.readAllStandardOutput();
    }
    std::vector<std::string> lines;
    for (int i = 0; i < count && out.contains('\n'); ++i) {
      const qsizetype end = out.indexOf('\n');
      lines.push_back(out.left(end).toStdString());
      out.remove(0, end + 1);
    }
    EXPECT_EQ(lines.size(), static_cast<std::size_t>(count)) << "the monitor showed no delivery";
    lines.resize(static_cast<std::size_t>(count));
    return lines;
  }

  int Terminate() {
    ::kill(static_cast<pid_t>(monitor.processId()), SIGTERM);
    EXPECT_TRUE(monitor.waitForFinished(kProcessDeadlineMs));
    return monitor.exitCode();
  }

  Pty pty;
  QProcess monitor;
  QByteArray out;
};

TEST_F(HeadlessViews, HexView) {
  ASSERT_NO_FATAL_FAILURE(Start({"--view", "hex"}));
  EXPECT_EQ(Deliver({0x41, 0x0D, 0x0A}), (std::vector<std::string>{CountLine(3), "41.0D.0A."}));
  EXPECT_EQ(Deliver({0x00, 0xFF}), (std::vector<std::string>{CountLine(2), "00.FF."}));
  EXPECT_EQ(Terminate(), 0);
}

TEST_F(HeadlessViews, TextViewOnStandardOutputAndInTheLog) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString logPath = dir.filePath(QStringLiteral("monitor.log"));
  ASSERT_NO_FATAL_FAILURE(Start({"--view=text", "--log", logPath}));
  EXPECT_EQ(Deliver({'H', 'e', 'l', 'l', 'o', '\r', '\n'}), (std::vector<std::string>{CountLine(7), "Hello\\r\\n"}));
  EXPECT_EQ(Deliver({'\\', '\t', 0x1B, 0xF6}), (std::vector<std::string>{CountLine(4), "\\\\\\t\\x1B\\xF6"}));
  EXPECT_EQ(Terminate(), 0);
  QFile log(logPath);
  ASSERT_TRUE(log.open(QIODevice::ReadOnly));
  EXPECT_EQ(log.readAll().toStdString(), Lines({CountLine(7), "Hello\\r\\n", CountLine(4), "\\\\\\t\\x1B\\xF6"}));
}

// Standard output and the log show closed lines only: a line cut between writes comes once, whole.
TEST_F(HeadlessViews, LinesViewOnStandardOutputAndInTheLog) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString logPath = dir.filePath(QStringLiteral("monitor.log"));
  ASSERT_NO_FATAL_FAILURE(Start({"--view", "lines", "--log", logPath}));
  const std::string first = "one\r\ntw";
  ASSERT_EQ(pty.WriteMaster({first.begin(), first.end()}), first.size());
  EXPECT_EQ(ReadLines(1), std::vector<std::string>{"one"});
  QTest::qWait(200);  // "tw" taken while its line is open (nothing shows for it)
  const std::string rest = "o\t\xF6\rthree\n";
  ASSERT_EQ(pty.WriteMaster({rest.begin(), rest.end()}), rest.size());
  EXPECT_EQ(ReadLines(2), (std::vector<std::string>{"two\\t\\xF6", "three"}));
  EXPECT_EQ(Terminate(), 0);
  EXPECT_TRUE(out.isEmpty()) << out.toStdString();
  QFile log(logPath);
  ASSERT_TRUE(log.open(QIODevice::ReadOnly));
  EXPECT_EQ(log.readAll().toStdString(), Lines({"one", "two\\t\\xF6", "three"}));
}

TEST_F(HeadlessViews, TimeOfDayInTheLocalTimeZone) {
  ASSERT_NO_FATAL_FAILURE(Start({"--timestamps"}));
  const std::int64_t before = WallMs();
  const std::vector<std::string> lines = Deliver({0x41, 0x0D});
  const std::int64_t after = WallMs();
  EXPECT_EQ(lines[1], "65.13.");
  const QRegularExpressionMatch m =
      QRegularExpression(QStringLiteral("^(\\d\\d):(\\d\\d):(\\d\\d)\\.(\\d\\d\\d) (.*)$"))
          .match(QString::fromStdString(lines[0]));
  ASSERT_TRUE(m.hasMatch()) << lines[0];
  EXPECT_EQ(m.captured(5).toStdString(), CountLine(2));
  // The time of day shown lies between the write and the read, in the monitor's time zone.
  const std::int64_t shown =
      ((m.captured(1).toLongLong() * 60 + m.captured(2).toLongLong()) * 60 + m.captured(3).toLongLong()) * 1000 +
      m.captured(4).toLongLong();
  const std::int64_t from = (before + kZoneOffsetMs) % kDayMs;
  const std::int64_t sinceFrom = ((shown - from) % kDayMs + kDayMs) % kDayMs;
  EXPECT_LE(sinceFrom, after - before) << lines[0];
  EXPECT_EQ(Terminate(), 0);
}

TEST_F(HeadlessViews, DeltaSinceThePreviousDelivery) {
  ASSERT_NO_FATAL_FAILURE(Start({"--timestamps=delta", "--view", "hex"}));
  const std::int64_t firstWritten = SteadyMs();
  EXPECT_EQ(Deliver({0x41}), (std::vector<std::string>{"+0.000 " + CountLine(1), "41."}));
  const std::int64_t firstRead = SteadyMs();
  QTest::qWait(300);  // a pause for the delta to measure
  const std::int64_t secondWritten = SteadyMs();
  const std::vector<std::string> lines = Deliver({0x42});
  const std::int64_t secondRead = SteadyMs();
  EXPECT_EQ(lines[1], "42.");
  const QRegularExpressionMatch m =
      QRegularExpression(QStringLiteral("^\\+(\\d+)\\.(\\d\\d\\d) (.*)$")).match(QString::fromStdString(lines[0]));
  ASSERT_TRUE(m.hasMatch()) << lines[0];
  EXPECT_EQ(m.captured(3).toStdString(), CountLine(1));
  // Each delivery came between its write and its read; the clock's milliseconds are whole ones.
  const std::int64_t delta = m.captured(1).toLongLong() * 1000 + m.captured(2).toLongLong();
  EXPECT_GE(delta, secondWritten - firstRead - 1) << lines[0];
  EXPECT_LE(delta, secondRead - firstWritten + 1) << lines[0];
  EXPECT_EQ(Terminate(), 0);
}

TEST(ViewOptions, RefusedValuesEndTheProgramWithTheAcceptedOnes) {
  TestApp();
  struct Case {
    QStringList args;
    std::string error;
  };
  const Case cases[] = {
      {{"/dev/null", "--view", "octal"},
       "monitor: --view: invalid value \"octal\"; accepted: dec, hex, text, lines or terminal\n"},
      {{"/dev/null", "--timestamps=iso"},
       "monitor: --timestamps: invalid value \"iso\"; accepted: --timestamps (the time of day) or "
       "--timestamps=delta\n"},
  };
  for (const Case& c : cases) {
    QProcess run;
    run.setProcessEnvironment(HeadlessEnvironment());
    run.start(QStringLiteral(MONITOR_BINARY), c.args);
    ASSERT_TRUE(run.waitForFinished(kProcessDeadlineMs));
    EXPECT_EQ(run.exitCode(), 2);
    EXPECT_EQ(run.readAllStandardError().toStdString(), c.error);
    EXPECT_TRUE(run.readAllStandardOutput().isEmpty());
  }
}

}  // namespace
