// The monitor program started with a command line: options reach the driver and the line, bad
// ones end it with exit code 2 and no window, a device that cannot be opened is reported on
// standard error with its reason; and scripts/start-monitor, what ./run runs once it has built.
#include "FakeWinApi.h"
#include "NetServers.h"
#include "Pty.h"
#include "SerialDevices.h"
#include "WinApi.h"
#include "WindowTestSupport.h"

#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

using namespace win32;

namespace {

constexpr int kProcessDeadlineMs = 15000;

// The environment of a headless start: no display, no Qt platform chosen, no runtime folder.
QProcessEnvironment HeadlessEnvironment() {
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  for (const char* name : {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY", "XDG_RUNTIME_DIR"})
    env.remove(QString::fromLatin1(name));
  return env;
}

// Runs the monitor and collects standard error until it holds a whole line or the program ended.
class MonitorRun {
 public:
  explicit MonitorRun(const QStringList& args, const QProcessEnvironment& env = HeadlessEnvironment()) {
    process.setProcessEnvironment(env);
    process.start(QStringLiteral(MONITOR_BINARY), args);
  }
  ~MonitorRun() {
    if (process.state() != QProcess::NotRunning) {
      process.kill();
      process.waitForFinished(kProcessDeadlineMs);
    }
  }
  MonitorRun(const MonitorRun&) = delete;
  MonitorRun& operator=(const MonitorRun&) = delete;

  // Standard error up to its first line break (waiting for it), without the break.
  std::string FirstErrorLine() {
    QElapsedTimer timer;
    timer.start();
    while (!err.contains('\n') && timer.elapsed() < kProcessDeadlineMs) {
      if (process.state() == QProcess::NotRunning) {
        err += process.readAllStandardError();
        break;
      }
      process.waitForReadyRead(100);
      err += process.readAllStandardError();
    }
    return err.left(err.indexOf('\n')).toStdString();
  }
  int Terminate() {
    ::kill(static_cast<pid_t>(process.processId()), SIGTERM);
    EXPECT_TRUE(process.waitForFinished(kProcessDeadlineMs));
    return process.exitCode();
  }
  // Collects standard error until it contains `text` (true) or the program ended or the deadline passed.
  bool WaitForError(const QByteArray& text) {
    QElapsedTimer timer;
    timer.start();
    while (!err.contains(text) && timer.elapsed() < kProcessDeadlineMs && process.state() != QProcess::NotRunning) {
      process.waitForReadyRead(100);
      err += process.readAllStandardError();
    }
    err += process.readAllStandardError();
    return err.contains(text);
  }
  // The exit code once the program has ended by itself (-1 when it runs on past the deadline).
  int ExitCode() {
    if (process.state() != QProcess::NotRunning && !process.waitForFinished(kProcessDeadlineMs)) return -1;
    return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
  }

  QProcess process;
  QByteArray err;
};

// A close signal while the open of a network port waits (here for a connect that nobody answers: a
// listening socket whose backlog is full drops the request, and the connect time-out is 5 s) ends
// the monitor at once, with and without --reconnect: the open gives up instead of holding the exit.
TEST(MonitorCommandLine, ACloseSignalEndsAnOpenThatWaitsForTheNetwork) {
  std::uint16_t port = 0;
  const int listener = netservers::Listen(port);
  ASSERT_GE(listener, 0);
  ASSERT_EQ(::listen(listener, 0), 0);
  std::vector<int> fillers;
  for (int i = 0; i < 4; ++i) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    fillers.push_back(fd);
  }
  const QString name = QStringLiteral("rfc2217://127.0.0.1:%1").arg(port);
  for (const QStringList& args : {QStringList{name}, QStringList{QStringLiteral("--reconnect"), name}}) {
    SCOPED_TRACE(args.join(' ').toStdString());
    // The monitor's own request waits, beside the fillers' beyond the backlog.
    QElapsedTimer waited;
    waited.start();
    MonitorRun run(args);
    ASSERT_TRUE(run.process.waitForStarted(kProcessDeadlineMs));
    const auto pid = static_cast<pid_t>(run.process.processId());
    while (!netservers::ConnectsTo(pid, port) && waited.elapsed() < kProcessDeadlineMs &&
           run.process.state() == QProcess::Running)
      QTest::qWait(5);
    ASSERT_TRUE(netservers::ConnectsTo(pid, port)) << "the monitor's connect did not wait";
    QElapsedTimer sinceSignal;
    sinceSignal.start();
    ::kill(static_cast<pid_t>(run.process.processId()), SIGTERM);
    EXPECT_TRUE(run.process.waitForFinished(kProcessDeadlineMs));
    // The connect alone would hold it 5 s: well below that, with room for a busy machine.
    EXPECT_LT(sinceSignal.elapsed(), 3000);
  }
  for (int fd : fillers) ::close(fd);
  ::close(listener);
}

TEST(MonitorCommandLine, ControlLinesAndPollingReachTheDriverBeforeTheOpen) {
  TestApp();
  Pty pty;
  ASSERT_TRUE(pty.ok());
  const CommandLineResult parsed = ParseCommandLine({QStringLiteral("monitor"), QString::fromStdString(pty.slavePath()),
                                                     "--dtr", "off", "--rts", "off", "--poll", "10"},
                                                    QStringLiteral("/"));
  ASSERT_EQ(parsed.action, CommandLineAction::Run) << parsed.text;
  TForm1 form(parsed.options);
  ASSERT_TRUE(form.CommPortDriver1->Connected());
  EXPECT_FALSE(form.CommPortDriver1->EnableDTROnOpen());
  EXPECT_EQ(form.CommPortDriver1->HwFlow(), hfNONE);
  EXPECT_FALSE(form.CommPortDriver1->DTRRaised());
  EXPECT_FALSE(form.CommPortDriver1->RTSRaised());
  EXPECT_EQ(form.CommPortDriver1->PollingDelay(), 10u);
}

TEST(MonitorCommandLine, OptionsReachTheDriverAndTheLine) {
  TestApp();
  Pty pty;
  ASSERT_TRUE(pty.ok());
  const QStringList args{QStringLiteral("monitor"),
                         QString::fromStdString(pty.slavePath()),
                         "-b",
                         "115200",
                         "-d",
                         "7",
                         "-p",
                         "odd",
                         "-s",
                         "2",
                         "-f",
                         "hard"};
  const CommandLineResult parsed = ParseCommandLine(args, QStringLiteral("/"));
  ASSERT_EQ(parsed.action, CommandLineAction::Run) << parsed.text;
  TForm1 form(parsed.options);
  ASSERT_TRUE(form.CommPortDriver1->Connected());
  EXPECT_EQ(form.ConnectError, ERROR_SUCCESS);
  EXPECT_EQ(form.CommPortDriver1->PortName(), pty.slavePath());
  EXPECT_EQ(form.CommPortDriver1->BaudRateValue(), 115200u);
  EXPECT_EQ(form.CommPortDriver1->DataBits(), db7BITS);
  EXPECT_EQ(form.CommPortDriver1->Parity(), ptODD);
  EXPECT_EQ(form.CommPortDriver1->StopBits(), sb2BITS);
  EXPECT_EQ(form.CommPortDriver1->HwFlow(), hfRTSCTS);
  EXPECT_EQ(form.CommPortDriver1->SwFlow(), sfNONE);
  EXPECT_TRUE(form.CommPortDriver1->EnableDTROnOpen());
  EXPECT_EQ(form.CommPortDriver1->PollingDelay(), 50u);
  // What the line got. (A pseudo-terminal keeps 8 data bits and no parity whatever it is given.)
  termios t{};
  ASSERT_EQ(::tcgetattr(pty.slaveFd(), &t), 0);
  EXPECT_EQ(::cfgetospeed(&t), static_cast<speed_t>(B115200));
  EXPECT_NE(t.c_cflag & CSTOPB, 0u);
  EXPECT_NE(t.c_cflag & CRTSCTS, 0u);
  // Bytes still arrive as the window always shows them.
  ASSERT_EQ(pty.WriteMaster({0x41}), 1u);
  QElapsedTimer timer;
  timer.start();
  while (form.Memo1->LineCount() < 3 && timer.elapsed() < kProcessDeadlineMs) QTest::qWait(10);
  EXPECT_EQ(MemoText(form), CountLine(1) + "\n65.\n");
}

// On the fake platform, where the whole device state can be read back: the options are in place
// before the one open, so the device gets them with its first and only line setup.
TEST(MonitorCommandLine, OptionsAreInPlaceBeforeTheOpen) {
  TestApp();
  FakeWinApi fake;
  ScopedWinApi use{fake};
  const std::string com7 = "\\\\.\\COM7";
  fake.AddDevice(com7);
  const CommandLineResult parsed = ParseCommandLine(
      {"monitor", QString::fromStdString(com7), "-b", "250000", "-d", "7", "-p", "even", "-s", "2", "-f", "soft"},
      QStringLiteral("/"));
  ASSERT_EQ(parsed.action, CommandLineAction::Run) << parsed.text;
  TForm1 form(parsed.options);
  ASSERT_TRUE(form.CommPortDriver1->Connected());
  ASSERT_FALSE(fake.Calls().empty());
  EXPECT_STREQ(fake.Calls().front().name, "CreateFileA");
  EXPECT_EQ(fake.Count("CreateFileA"), 1u);
  EXPECT_EQ(fake.Count("SetCommState"), 1u);
  EXPECT_TRUE(fake.Device(com7).open);
  EXPECT_FALSE(fake.Device("\\\\.\\COM3").open);
  const DCB& dcb = fake.Device(com7).dcb;
  EXPECT_EQ(dcb.BaudRate, 250000u);
  EXPECT_EQ(dcb.ByteSize, 7);
  EXPECT_EQ(dcb.Parity, EVENPARITY);
  EXPECT_EQ(dcb.StopBits, TWOSTOPBITS);
  // fBinary, DTR and RTS raised, XON/XOFF both ways, no CTS flow control.
  EXPECT_EQ(dcb.Flags, 0x1u | 0x10u | 0x100u | 0x200u | 0x1000u);
}

TEST(MonitorCommandLine, HelpAndBadValuesEndAtOnceWithoutAWindow) {
  {
    MonitorRun run({"--help"});
    ASSERT_TRUE(run.process.waitForFinished(kProcessDeadlineMs));
    EXPECT_EQ(run.process.exitCode(), 0);
    EXPECT_TRUE(run.process.readAllStandardOutput().contains("--baud"));
  }
  {
    // The listing of this machine: whatever it holds, one line at least, and no window.
    MonitorRun run({"--list"});
    ASSERT_TRUE(run.process.waitForFinished(kProcessDeadlineMs));
    EXPECT_EQ(run.process.exitCode(), 0);
    const QByteArray out = run.process.readAllStandardOutput();
    EXPECT_TRUE(out.endsWith('\n')) << out.constData();
    EXPECT_TRUE(run.process.readAllStandardError().isEmpty());
  }
  {
    MonitorRun run({"/dev/null", "--parity", "sometimes"});
    ASSERT_TRUE(run.process.waitForFinished(kProcessDeadlineMs));
    EXPECT_EQ(run.process.exitCode(), 2);
    EXPECT_TRUE(run.process.readAllStandardOutput().isEmpty());
    EXPECT_EQ(run.process.readAllStandardError(),
              "monitor: -p/--parity: invalid value \"sometimes\"; accepted: none, odd, even, mark, space (or n, o, e, "
              "m, s)\n");
  }
}

// Every line the monitor writes on standard error begins "monitor: ": a raw TCP port's warning
// that line settings change nothing (the run goes on, here to a refused connection), and what an
// RFC 2217 port noticed and went on with (a server that answers no control request).
TEST(MonitorCommandLine, EveryMessageBeginsWithTheProgramsName) {
  {
    MonitorRun run({"tcp://127.0.0.1:1", "-b", "115200"});
    EXPECT_EQ(run.ExitCode(), 1);
    run.err += run.process.readAllStandardError();
    const QList<QByteArray> lines = run.err.trimmed().split('\n');
    ASSERT_EQ(lines.size(), 2) << run.err.toStdString();
    EXPECT_EQ(lines[0].toStdString(),
              "monitor: tcp://127.0.0.1:1: raw TCP carries no line settings or control lines, so -b/--baud changes "
              "nothing; the port server sets its line (rfc2217:// passes them on)");
    EXPECT_TRUE(lines[1].startsWith("monitor: tcp://127.0.0.1:1: ")) << lines[1].toStdString();
  }
  {
    netservers::ComPortServer server(netservers::ControlAnswers::None);
    MonitorRun run({QString::fromStdString(server.Name())});
    ASSERT_TRUE(run.WaitForError("the server did not answer")) << run.err.toStdString();
    EXPECT_EQ(run.Terminate(), 0);
    run.err += run.process.readAllStandardError();
    for (const QByteArray& line : run.err.trimmed().split('\n'))
      EXPECT_TRUE(
          line.startsWith("monitor: " + QByteArray::fromStdString(server.Name()) + ": the server did not answer"))
          << line.toStdString();
  }
}

// Without a command line, a device that cannot be opened is silent, and so is a start without
// XDG_RUNTIME_DIR: nothing at all on standard error.
TEST(MonitorCommandLine, WithoutArgumentsNothingOnStandardError) {
  QProcessEnvironment env = HeadlessEnvironment();
  env.insert(QStringLiteral("SERIAL_COM3"), QStringLiteral("/nonexistent/serial-device"));
  MonitorRun run({}, env);
  ASSERT_TRUE(run.process.waitForStarted(kProcessDeadlineMs));
  QTest::qWait(1000);
  EXPECT_EQ(run.process.state(), QProcess::Running);
  EXPECT_EQ(run.Terminate(), 0);
  EXPECT_EQ(run.process.readAllStandardError().toStdString(), "");
}

// Each reason for a failed open, from the layer's GetLastError to the line on standard error.
class FailureReasonEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(dir.isValid()); }
  QTemporaryDir dir;
};

// A run that names its device ends with 1 when the device cannot be opened, with a window or
// without; told to reconnect, it waits for the device instead.
TEST_F(FailureReasonEndToEnd, MissingPath) {
  const std::string path = dir.filePath(QStringLiteral("ttyUSB9")).toStdString();
  const std::string reason =
      "monitor: " + path + ": no such device. Check the name; --list shows the serial devices present.";
  for (const bool window : {false, true}) {
    SCOPED_TRACE(window ? "window" : "headless");
    QProcessEnvironment env = HeadlessEnvironment();
    if (window) env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    MonitorRun run({QString::fromStdString(path)}, env);
    EXPECT_EQ(run.FirstErrorLine(), reason);
    EXPECT_EQ(run.ExitCode(), 1);
  }
  MonitorRun waiting({QString::fromStdString(path), QStringLiteral("--reconnect")});
  EXPECT_EQ(waiting.FirstErrorLine(), reason);
  ASSERT_TRUE(waiting.WaitForError(": cannot be opened now"));
  EXPECT_EQ(waiting.process.state(), QProcess::Running);
  EXPECT_EQ(waiting.Terminate(), 0);
}

// A name with control characters in it (an escape code that would clear the terminal, a line break
// that would forge a line of its own, a C1 control) reaches standard error written out, on its one
// line, in the failure and in the waiting for it alike.
TEST_F(FailureReasonEndToEnd, ControlCharactersInTheNameAreWrittenOut) {
  const std::string path = dir.filePath(QStringLiteral("tty")).toStdString() + "\x1b[2J\nmonitor: forged\xc2\x9b";
  const std::string shown = dir.filePath(QStringLiteral("tty")).toStdString() + "\\x1b[2J\\x0amonitor: forged\\u009b";
  const std::string reason =
      "monitor: " + shown + ": no such device. Check the name; --list shows the serial devices present.";
  MonitorRun run({QString::fromStdString(path)});
  EXPECT_EQ(run.ExitCode(), 1);
  EXPECT_EQ(run.process.readAllStandardError().toStdString(), reason + "\n");
  MonitorRun waiting({QString::fromStdString(path), QStringLiteral("--reconnect")});
  EXPECT_EQ(waiting.FirstErrorLine(), reason);
  ASSERT_TRUE(waiting.WaitForError(QByteArray::fromStdString(shown + ": cannot be opened now")));
  EXPECT_EQ(waiting.Terminate(), 0);
}

TEST_F(FailureReasonEndToEnd, RegularFile) {
  const std::string path = dir.filePath(QStringLiteral("notes.txt")).toStdString();
  std::ofstream(path) << "text\n";
  MonitorRun run({QString::fromStdString(path)});
  EXPECT_EQ(run.FirstErrorLine(),
            "monitor: " + path + ": not a serial device. Name a serial device; --list shows those present.");
  EXPECT_EQ(run.ExitCode(), 1);
}

TEST_F(FailureReasonEndToEnd, HeldByAnotherOpener) {
  Pty pty;
  ASSERT_TRUE(pty.ok());
  ASSERT_EQ(::flock(pty.slaveFd(), LOCK_EX | LOCK_NB), 0);  // held as the layer holds a device
  std::string comm;
  std::getline(std::ifstream("/proc/self/comm"), comm);
  MonitorRun run({QString::fromStdString(pty.slavePath())});
  EXPECT_EQ(run.FirstErrorLine(), "monitor: " + pty.slavePath() + ": in use by process " + std::to_string(::getpid()) +
                                      " (" + comm + "). Close it and try again.");
  EXPECT_EQ(run.ExitCode(), 1);
}

TEST_F(FailureReasonEndToEnd, NoPermissionForAnotherUser) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to run the monitor as another user";
  const passwd* nobody = ::getpwnam("nobody");
  if (nobody == nullptr) GTEST_SKIP() << "no user nobody";
  const uid_t uid = nobody->pw_uid;
  const gid_t gid = nobody->pw_gid;
  Pty pty;
  ASSERT_TRUE(pty.ok());
  ASSERT_EQ(::chown(pty.slavePath().c_str(), 0, 0), 0);
  ASSERT_EQ(::chmod(pty.slavePath().c_str(), 0600), 0);
  // The build may sit in a folder only root may enter (a home folder, a mktemp -d): the other user
  // runs a copy of the program from a folder everyone may enter.
  QTemporaryDir reachable;
  ASSERT_TRUE(reachable.isValid());
  const QString binary = reachable.filePath(QStringLiteral("monitor"));
  ASSERT_EQ(::chmod(reachable.path().toLocal8Bit().constData(), 0755), 0);
  ASSERT_TRUE(QFile::copy(QStringLiteral(MONITOR_BINARY), binary));
  ASSERT_EQ(::chmod(binary.toLocal8Bit().constData(), 0755), 0);

  QProcessEnvironment env = HeadlessEnvironment();
  env.insert(QStringLiteral("HOME"), QStringLiteral("/"));
  QProcess process;
  process.setProcessEnvironment(env);
  process.setChildProcessModifier([uid, gid] {
    if (::setgroups(0, nullptr) != 0 || ::setgid(gid) != 0 || ::setuid(uid) != 0) ::_exit(127);
  });
  process.start(binary, {QString::fromStdString(pty.slavePath())});
  ASSERT_TRUE(process.waitForStarted(kProcessDeadlineMs));
  ASSERT_TRUE(process.waitForFinished(kProcessDeadlineMs));
  EXPECT_EQ(process.exitCode(), 1);
  const QByteArray err = process.readAllStandardError();
  const std::string line = err.left(err.indexOf('\n')).toStdString();
  EXPECT_EQ(line, "monitor: " + pty.slavePath() +
                      ": permission denied. Only its owner root may open it (mode 0600, group root). Give a group "
                      "access, e.g. `sudo chgrp dialout " +
                      pty.slavePath() + " && sudo chmod g+rw " + pty.slavePath() +
                      "` (or a udev rule), then `sudo usermod -aG dialout " + nobody->pw_name + "` and log in again.");
}

// Waits until the monitor has opened and set up `pty` (a new pseudo-terminal runs at 38400 bit/s,
// the monitor sets 19200).
bool WaitSetUp(const Pty& pty) {
  QElapsedTimer timer;
  timer.start();
  termios t{};
  while (timer.elapsed() < kProcessDeadlineMs && ::tcgetattr(pty.slaveFd(), &t) == 0 && ::cfgetospeed(&t) != B19200)
    QTest::qWait(10);
  return ::cfgetospeed(&t) == B19200;
}

// A device that goes away during a command-line run without --reconnect: one line says so; a run
// without a window ends with 1 after showing what came, a window stays open.
TEST(MonitorCommandLine, HangUpEndsAHeadlessRunAndLeavesAWindowOpen) {
  TestApp();
  for (const bool window : {false, true}) {
    SCOPED_TRACE(window ? "window" : "headless");
    Pty pty;
    ASSERT_TRUE(pty.ok());
    ASSERT_EQ(::fcntl(pty.masterFd(), F_SETFD, FD_CLOEXEC), 0);  // the far end is the test's alone
    QProcessEnvironment env = HeadlessEnvironment();
    if (window) env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    MonitorRun run({QString::fromStdString(pty.slavePath())}, env);
    ASSERT_TRUE(WaitSetUp(pty));
    // (A hang-up empties the terminal's input, so the far end closes once its bytes have shown.)
    QByteArray out;
    if (!window) {
      ASSERT_EQ(pty.WriteMaster({0x41}), 1u);
      QElapsedTimer timer;
      timer.start();
      while (!out.endsWith("65.\n") && timer.elapsed() < kProcessDeadlineMs) {
        run.process.waitForReadyRead(100);
        out += run.process.readAllStandardOutput();
      }
    }
    pty.CloseMaster();
    const QByteArray gone = QByteArray::fromStdString("monitor: " + pty.slavePath() + ": the device has gone away\n");
    ASSERT_TRUE(run.WaitForError(gone)) << run.err.constData();
    if (window) {
      EXPECT_EQ(run.process.state(), QProcess::Running);
      EXPECT_EQ(run.Terminate(), 0);
    } else {
      EXPECT_EQ(run.ExitCode(), 1);
      out += run.process.readAllStandardOutput();
      EXPECT_EQ(out.toStdString(), CountLine(1) + "\n65.\n");
    }
    EXPECT_EQ(run.err, gone);
  }
}

// A process that has ended: gone, or a zombie nobody reaps.
bool Ended(int pid) {
  std::string stat;
  std::getline(std::ifstream("/proc/" + std::to_string(pid) + "/stat"), stat);
  const std::size_t close = stat.rfind(')');
  return stat.empty() || close == std::string::npos || stat.compare(close + 2, 1, "Z") == 0;
}

// Waits until every process in `pids` has ended; answers the ones still running.
std::vector<int> WaitEnded(const std::vector<ProcessInfo>& processes) {
  std::vector<int> running;
  QElapsedTimer timer;
  timer.start();
  do {
    running.clear();
    for (const ProcessInfo& p : processes)
      if (!Ended(p.pid)) running.push_back(p.pid);
    if (!running.empty()) QTest::qWait(50);
  } while (!running.empty() && timer.elapsed() < kProcessDeadlineMs);
  return running;
}

// scripts/start-monitor, as ./run starts the monitor once it is built. Its standard output goes to a
// file, so that nothing ends the monitor but what the script does.
class StartScript : public ::testing::Test {
 protected:
  void Start(const QStringList& args, const QProcessEnvironment& env) {
    ASSERT_TRUE(dir.isValid());
    script.setProcessEnvironment(env);
    script.setStandardOutputFile(dir.filePath(QStringLiteral("out")));
    script.start(QStringLiteral(START_SCRIPT), QStringList{QStringLiteral(BUILD_DIR)} + args);
    ASSERT_TRUE(script.waitForStarted(kProcessDeadlineMs));
  }
  ~StartScript() override {
    if (script.state() != QProcess::NotRunning) {
      script.kill();
      script.waitForFinished(kProcessDeadlineMs);
    }
  }
  // Collects standard output until `done` holds or the deadline passes.
  template <typename Pred>
  bool ReadUntil(Pred done) {
    QElapsedTimer timer;
    timer.start();
    while (!done() && timer.elapsed() < kProcessDeadlineMs && script.state() == QProcess::Running) {
      script.waitForReadyRead(100);
      err += script.readAllStandardError();
      QFile file(dir.filePath(QStringLiteral("out")));
      if (file.open(QIODevice::ReadOnly)) out = file.readAll();
    }
    return done();
  }

  QTemporaryDir dir;
  QProcess script;
  QByteArray out;
  QByteArray err;
};

// Without a COM3 the demo device stands in, its first sample shows, and a kill -9 of the script
// leaves neither the monitor nor the demo device running.
TEST_F(StartScript, DemoDeviceFirstSampleShowsAndKillLeavesNothingRunning) {
  QProcessEnvironment env = HeadlessEnvironment();
  env.insert(QStringLiteral("SERIAL_COM3"), QStringLiteral("/nonexistent/serial-device"));
  Start({}, env);
  static const QRegularExpression shown(QStringLiteral("virtual serial device at (\\S+) instead"));
  QRegularExpressionMatch match;
  ASSERT_TRUE(ReadUntil([&] { return (match = shown.match(QString::fromUtf8(err))).hasMatch(); })) << err.constData();
  EXPECT_TRUE(err.startsWith("COM3 (/nonexistent/serial-device): ")) << err.constData();
  const std::string device = match.captured(1).toStdString();

  // The value lines decode to the samples, from the first.
  std::string text;
  auto decoded = [&] {
    text.clear();
    const QList<QByteArray> lines = out.split('\n');
    for (int i = 1; i < lines.size() - 1; i += 2)
      for (const QByteArray& value : lines[i].split('.'))
        if (!value.isEmpty()) text += static_cast<char>(value.toInt());
    return text.find("\r\n") != std::string::npos;
  };
  ASSERT_TRUE(ReadUntil(decoded)) << out.constData();
  EXPECT_EQ(text.substr(0, text.find("\r\n") + 2), "Hello from vserial #1\r\n");

  // The monitor and vserial hold the device; after a kill -9 of the script neither runs on.
  const Holders holders = FindHolders(device);
  ASSERT_GE(holders.processes.size(), 2u);
  script.kill();  // SIGKILL
  ASSERT_TRUE(script.waitForFinished(kProcessDeadlineMs));
  EXPECT_EQ(WaitEnded(holders.processes), std::vector<int>{});
}

// A named device is free again as soon as the script is killed.
TEST_F(StartScript, KillReleasesANamedDevice) {
  TestApp();
  Pty pty;
  ASSERT_TRUE(pty.ok());
  Start({QString::fromStdString(pty.slavePath())}, HeadlessEnvironment());
  auto open = [&] {
    return CreateFileA(pty.slavePath().c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                       FILE_ATTRIBUTE_NORMAL, nullptr);
  };
  // The monitor shows a byte, so it holds the device.
  ASSERT_TRUE(ReadUntil([&] {
    pty.WriteMaster({0x41});
    return out.contains("65.");
  }));
  const HANDLE held = open();
  EXPECT_EQ(held, INVALID_HANDLE_VALUE);
  if (held != INVALID_HANDLE_VALUE) CloseHandle(held);
  Holders holders = FindHolders(pty.slavePath());
  holders.processes.erase(std::remove_if(holders.processes.begin(), holders.processes.end(),
                                         [](const ProcessInfo& p) { return p.pid == ::getpid(); }),
                          holders.processes.end());
  ASSERT_FALSE(holders.processes.empty());  // the monitor
  script.kill();
  ASSERT_TRUE(script.waitForFinished(kProcessDeadlineMs));
  EXPECT_EQ(WaitEnded(holders.processes), std::vector<int>{});
  HANDLE again = INVALID_HANDLE_VALUE;
  QElapsedTimer timer;
  timer.start();
  while ((again = open()) == INVALID_HANDLE_VALUE && timer.elapsed() < kProcessDeadlineMs) QTest::qWait(50);
  EXPECT_NE(again, INVALID_HANDLE_VALUE);
  if (again != INVALID_HANDLE_VALUE) CloseHandle(again);
}

}  // namespace

// --log on the built program: the file gets every line standard output gets (which is every line
// the memo gets), appended after what the file held, as UTF-8.
TEST(MonitorCommandLine, LogFileHoldsEveryLineShown) {
  TestApp();
  Pty pty;
  ASSERT_TRUE(pty.ok());
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString logPath = dir.filePath(QStringLiteral("monitor.log"));
  {
    QFile earlier(logPath);
    ASSERT_TRUE(earlier.open(QIODevice::WriteOnly));
    earlier.write("earlier run\n");
  }
  MonitorRun run({QString::fromStdString(pty.slavePath()), QStringLiteral("--log"), logPath,
                  QStringLiteral("--scrollback"), QStringLiteral("1000"), QStringLiteral("--reconnect")});

  // The port is open once the monitor has set the line up (a new pseudo-terminal runs at 38400).
  QElapsedTimer timer;
  timer.start();
  termios t{};
  while (timer.elapsed() < kProcessDeadlineMs && ::tcgetattr(pty.slaveFd(), &t) == 0 && ::cfgetospeed(&t) != B19200)
    QTest::qWait(10);
  ASSERT_EQ(::cfgetospeed(&t), static_cast<speed_t>(B19200));

  // Each batch is sent once the one before it has shown, so every batch is one delivery.
  const std::vector<std::vector<std::uint8_t>> batches{{0x41, 0x0D}, {0x00}, {0xF6, 0xFF, 0x0A}};
  std::string expected;
  QByteArray out;
  for (const auto& batch : batches) {
    expected += CountLine(static_cast<std::uint32_t>(batch.size())) + "\n";
    for (std::uint8_t b : batch) expected += std::to_string(b) + ".";
    expected += "\n";
    ASSERT_EQ(pty.WriteMaster(batch), batch.size());
    while (out.size() < static_cast<int>(expected.size()) && timer.elapsed() < kProcessDeadlineMs) {
      run.process.waitForReadyRead(100);
      out += run.process.readAllStandardOutput();
    }
    ASSERT_EQ(out.toStdString(), expected);
  }
  EXPECT_EQ(run.Terminate(), 0);
  out += run.process.readAllStandardOutput();

  QFile log(logPath);
  ASSERT_TRUE(log.open(QIODevice::ReadOnly));
  EXPECT_EQ(log.readAll().toStdString(), "earlier run\n" + out.toStdString());
}
