// The built monitor started as the desktop entry starts it (monitor --choose) on an X server (Xvfb,
// run by CTest through xvfb-run), driven from outside with xdotool as a user would: the port dialog
// opens over the window filled in from the remembered choice under the command line's settings,
// Enter opens the pseudo-terminal it names, the title names it and its settings, data shows in the chosen view (and
// reaches --log), and the choice is written back. A remembered choice that cannot be read is passed over with one line
// on standard error, and the dialog then starts from the window's own settings.
#include "Pty.h"
#include "QtTestApp.h"

#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QDir>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QThread>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <string>

namespace {

constexpr int kDeadlineMs = 20000;

// Runs xdotool with `args`; its standard output, trimmed ("" when it failed).
QString XDoTool(const QStringList& args) {
  QProcess tool;
  tool.start(QStringLiteral("xdotool"), args);
  if (!tool.waitForFinished(kDeadlineMs) || tool.exitCode() != 0) return {};
  return QString::fromUtf8(tool.readAllStandardOutput()).trimmed();
}

// The first window whose name is exactly `name`, waited for; "" when none came.
QString WaitForWindow(const QString& name) {
  QElapsedTimer timer;
  timer.start();
  const QString pattern = QLatin1Char('^') + QRegularExpression::escape(name) + QLatin1Char('$');
  while (timer.elapsed() < kDeadlineMs) {
    const QString ids = XDoTool({"search", "--onlyvisible", "--name", pattern});
    if (!ids.isEmpty()) return ids.split(QLatin1Char('\n')).first();
    QThread::msleep(100);
  }
  return {};
}

template <typename Pred>
bool WaitFor(Pred done) {
  QElapsedTimer timer;
  timer.start();
  while (!done() && timer.elapsed() < kDeadlineMs) QThread::msleep(50);
  return done();
}

std::string ReadFile(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return {};
  return file.readAll().toStdString();
}

class ChooseProgram : public WithCoreApplication<> {
 protected:
  void SetUp() override {
    if (qEnvironmentVariableIsEmpty("DISPLAY")) GTEST_SKIP() << "needs an X server (run by CTest under xvfb-run)";
    ASSERT_TRUE(pty.ok());
    ASSERT_TRUE(home.isValid());
    QDir(home.path()).mkpath(QStringLiteral("config/serial-monitor"));
  }
  void TearDown() override {
    if (monitor.state() != QProcess::NotRunning) {
      monitor.kill();
      monitor.waitForFinished(kDeadlineMs);
    }
  }
  QString Remembered() const { return home.filePath(QStringLiteral("config/serial-monitor/last-port")); }
  void Remember(const std::string& text) const { std::ofstream(Remembered().toStdString()) << text; }
  void Start(const QStringList& args) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), home.filePath(QStringLiteral("config")));
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    monitor.setProcessEnvironment(env);
    monitor.start(QStringLiteral(MONITOR_BINARY), args);
    ASSERT_TRUE(monitor.waitForStarted(kDeadlineMs));
  }
  // Enter in the dialog `id`, which has the keyboard focus in its name field.
  static void PressEnterIn(const QString& id) {
    XDoTool({"windowactivate", "--sync", id});
    XDoTool({"windowfocus", "--sync", id});
    XDoTool({"key", "--clearmodifiers", "Return"});
  }
  int Terminate() {
    ::kill(static_cast<pid_t>(monitor.processId()), SIGTERM);
    EXPECT_TRUE(monitor.waitForFinished(kDeadlineMs));
    return monitor.exitCode();
  }

  Pty pty;
  QTemporaryDir home;
  QProcess monitor;
};

TEST_F(ChooseProgram, EnterInTheDialogOpensTheRememberedPort) {
  Remember("device=" + pty.slavePath() + "\nbaud=115200\nparity=even\nview=hex\neol=cr\ninput=hex\n");
  const QString log = home.filePath(QStringLiteral("run.log"));
  Start({"--choose", "-p", "odd", "--log", log});  // the command line's parity wins over the file's
  const QString dialog = WaitForWindow(QStringLiteral("Port"));
  ASSERT_FALSE(dialog.isEmpty()) << monitor.readAllStandardError().toStdString();
  // The window under it, saying how to open a port while none is.
  ASSERT_FALSE(WaitForWindow(QStringLiteral("Form1 - no port open (right-click the memo, then Port...)")).isEmpty());

  PressEnterIn(dialog);
  const QString title = QStringLiteral("Form1 - %1 115200 8O1").arg(QString::fromStdString(pty.slavePath()));
  ASSERT_FALSE(WaitForWindow(title).isEmpty()) << monitor.readAllStandardError().toStdString();
  ASSERT_EQ(pty.WriteMaster({0x41, 0x0D}), 2u);
  EXPECT_TRUE(WaitFor([&] { return ReadFile(log).find("41.0D.") != std::string::npos; })) << ReadFile(log);
  // The choice is written back whole, with the view it was shown in and the input line's line end
  // and mode it was restored with.
  EXPECT_EQ(ReadFile(Remembered()), "device=" + pty.slavePath() +
                                        "\nbaud=115200\ndatabits=8\nparity=odd\nstopbits=1\nflow=none\nview=hex\n"
                                        "timestamps=none\neol=cr\ninput=hex\n");
  EXPECT_EQ(Terminate(), 0);
  // SIGTERM closes the window as its close box does: its place is kept for the next start.
  EXPECT_NE(ReadFile(home.filePath(QStringLiteral("config/serial-monitor/window"))).find("width="), std::string::npos);
}

TEST_F(ChooseProgram, AChoiceThatCannotBeReadIsPassedOverWithOneLine) {
  Remember("device=" + pty.slavePath() + "\nbaud=fast\n");
  monitor.setReadChannel(QProcess::StandardError);
  Start({"--choose"});
  ASSERT_FALSE(WaitForWindow(QStringLiteral("Port")).isEmpty());
  ASSERT_TRUE(WaitFor([&] {
    monitor.waitForReadyRead(50);
    return monitor.canReadLine();
  }));
  const std::string line = monitor.readLine().toStdString();
  EXPECT_EQ(line, "monitor: " + Remembered().toStdString() +
                      ": -b/--baud: invalid value \"fast\"; give the bit rate as a positive whole number, e.g. 9600, "
                      "115200 or 250000; passed over\n");
  EXPECT_EQ(Terminate(), 0);
  EXPECT_EQ(monitor.readAllStandardError().count('\n'), 0);  // one line only
}

}  // namespace
