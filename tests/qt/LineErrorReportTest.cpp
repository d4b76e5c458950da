// --line-errors: TLineErrorReport on a window whose device is a pseudo-terminal with stand-in kernel
// error counters (the layer's kernel-call seam): a line on standard error whenever the totals since
// the open change; a device without counters said once; the option on the command line and in the
// built monitor, on a pseudo-terminal and on an RFC 2217 port whose server notifies line errors.
#include "CommandLine.h"
#include "CountingWinApi.h"
#include "KernelTermios.h"
#include "LineErrorReport.h"
#include "NetServers.h"
#include "Pty.h"
#include "WindowTestSupport.h"

#include <QProcess>
#include <QProcessEnvironment>
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

using namespace win32;

namespace {

KernelLineCounters line;
bool lineCounts = true;

bool FakeCounters(int, KernelLineCounters& counters) {
  if (!lineCounts) return false;
  counters = line;
  return true;
}

TEST(LineErrorDescription, NamesTheKindsThatHappenedInAFixedOrder) {
  struct Case {
    CommLineErrorCounts counts;
    const char* text;
  };
  const Case cases[] = {
      {{}, ""},
      {{2, 0, 1, 0, 0}, "line errors: 2 framing, 1 overrun"},
      {{0, 0, 1, 2, 0}, "line errors: 3 overrun"},  // the UART's and the buffer's together
      {{0, 0, 0xFFFFFFFFu, 1, 0}, "line errors: 4294967296 overrun"},
      {{1, 2, 3, 0, 4}, "line errors: 1 framing, 2 parity, 3 overrun, 4 break"},
      {{0, 0, 0, 0, 1}, "line errors: 1 break"},
  };
  for (const Case& c : cases) EXPECT_EQ(TLineErrorReport::Describe(c.counts), c.text);
}

class LineErrorReportTest : public ::testing::Test {
 protected:
  void SetUp() override {
    TestApp();
    ASSERT_TRUE(pty.ok());
    line = {5, 0, 0, 0, 0};  // errors from before the open are not this port's
    lineCounts = true;
    ::setenv("SERIAL_COM3", pty.slavePath().c_str(), 1);
  }
  void TearDown() override { ::unsetenv("SERIAL_COM3"); }

  TLineErrorReport* Attach(TForm1& form) {
    return new TLineErrorReport(&form, [this](const std::string& text) { messages.push_back(text); });
  }
  std::string Line(const std::string& text) const { return "monitor: " + pty.slavePath() + ": " + text; }

  const ScopedKernelTty kernel{
      {RealKernelTty().getTermios, RealKernelTty().setTermios, RealKernelTty().queuedOutput, FakeCounters}};
  Pty pty;
  std::vector<std::string> messages;
};

TEST_F(LineErrorReportTest, ALineWheneverTheTotalsSinceTheOpenChange) {
  TForm1 form;
  ASSERT_TRUE(form.CommPortDriver1->Connected());
  EXPECT_FALSE(form.CommPortDriver1->OnLineErrors());
  TLineErrorReport* report = Attach(form);
  EXPECT_TRUE(form.CommPortDriver1->OnLineErrors());
  EXPECT_TRUE(messages.empty());

  // The errors come with bytes, which show as always.
  line.frame += 2;
  line.overrun += 1;
  ASSERT_EQ(pty.WriteMaster({0x41}), 1u);
  ASSERT_TRUE(SpinUntil([&] { return !messages.empty() && form.Memo1->LineCount() >= 3; })) << MemoText(form);
  EXPECT_EQ(messages, std::vector<std::string>{Line("line errors: 2 framing, 1 overrun")});
  EXPECT_EQ(MemoText(form), CountLine(1) + "\n65.\n");

  line.parity += 1;
  line.bufferOverrun += 2;
  ASSERT_TRUE(SpinUntil([&] { return messages.size() >= 2; }));
  EXPECT_EQ(messages[1], Line("line errors: 2 framing, 1 parity, 3 overrun"));
  {
    // Ticks without new errors say nothing.
    CountingWinApi calls;
    win32::ScopedWinApi use{calls};
    ASSERT_TRUE(SpinUntil([&] { return calls.statusQueries.load() >= 5; }));
  }
  EXPECT_EQ(messages.size(), 2u);

  // Opened again, the port counts from its own open: the same totals as before are news.
  form.CommPortDriver1->Disconnect();
  ASSERT_TRUE(form.CommPortDriver1->Connect());
  line.frame += 1;
  ASSERT_TRUE(SpinUntil([&] { return messages.size() >= 3; }));
  EXPECT_EQ(messages[2], Line("line errors: 1 framing"));
  form.CommPortDriver1->Disconnect();
  ASSERT_TRUE(form.CommPortDriver1->Connect());
  line.frame += 1;
  ASSERT_TRUE(SpinUntil([&] { return messages.size() >= 4; }));
  EXPECT_EQ(messages[3], Line("line errors: 1 framing"));

  delete report;
  EXPECT_FALSE(form.CommPortDriver1->OnLineErrors());
}

TEST_F(LineErrorReportTest, ADeviceWithoutCountersIsSaidOnce) {
  lineCounts = false;
  TForm1 form;
  ASSERT_TRUE(form.CommPortDriver1->Connected());
  Attach(form);
  EXPECT_EQ(messages, std::vector<std::string>{Line("this device does not count line errors; none can be shown")});
  ASSERT_EQ(pty.WriteMaster({0x41}), 1u);
  ASSERT_TRUE(SpinUntil([&] { return form.Memo1->LineCount() >= 3; }));
  EXPECT_EQ(messages.size(), 1u);
}

TEST(LineErrorOption, TakenWhereErrorsAreCountedAndRefusedElsewhere) {
  const std::vector<std::string> args{"monitor", "--line-errors", "/dev/ttyUSB0"};
  const CommandLineResult linux = ParseCommandLine(args, std::string("/"));
  ASSERT_EQ(linux.action, CommandLineAction::Run) << linux.text;
  EXPECT_TRUE(linux.options.lineErrors);
  EXPECT_FALSE(ParseCommandLine({"monitor", "/dev/ttyUSB0"}, std::string("/")).options.lineErrors);
  // Windows counts the status queries that saw each kind; a system without either refuses it.
  EXPECT_TRUE(ParseCommandLine({"monitor", "--line-errors", "COM4"}, WindowsCommandLineSystem()).options.lineErrors);
  CommandLineSystem without = WindowsCommandLineSystem();
  without.countsLineErrors = false;
  const CommandLineResult refused = ParseCommandLine({"monitor", "--line-errors", "COM4"}, without);
  EXPECT_EQ(refused.action, CommandLineAction::Error);
  EXPECT_EQ(refused.text, "monitor: --line-errors: this system's serial ports do not count line errors");
}

// Starts the built monitor with --line-errors on `device`, without a display.
void StartWithoutDisplay(QProcess& monitor, const std::string& device) {
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  for (const char* name : {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY"}) env.remove(QString::fromLatin1(name));
  monitor.setProcessEnvironment(env);
  monitor.start(QStringLiteral(MONITOR_BINARY), {QStringLiteral("--line-errors"), QString::fromStdString(device)});
}

// The built monitor without a display, on a pseudo-terminal (which counts no errors): it says so,
// and shows the device's bytes as ever.
TEST(LineErrorOption, TheBuiltMonitorSaysWhatItCanShow) {
  TestApp();
  Pty pty;
  ASSERT_TRUE(pty.ok());
  QProcess monitor;
  StartWithoutDisplay(monitor, pty.slavePath());
  ASSERT_TRUE(monitor.waitForStarted(kDeadlineMs));
  QByteArray err, out;
  const QByteArray said =
      QByteArray::fromStdString("monitor: " + pty.slavePath() + ": this device does not count line errors");
  ASSERT_TRUE(SpinUntil([&] {
    err += monitor.readAllStandardError();
    return err.contains(said);
  })) << err.toStdString();
  ASSERT_EQ(pty.WriteMaster({0x41, 0x0D}), 2u);
  EXPECT_TRUE(SpinUntil([&] {
    out += monitor.readAllStandardOutput();
    return out.contains("65.13.");
  })) << out.toStdString();
  monitor.terminate();
  EXPECT_TRUE(monitor.waitForFinished(kDeadlineMs));
  EXPECT_EQ(monitor.exitCode(), 0);
}

// The built monitor on an RFC 2217 port: the server's NOTIFY-LINESTATE error bits become the
// monitor's line-error lines, with the totals since the open, beside the bytes as ever.
TEST(LineErrorOption, TheBuiltMonitorTellsTheLineErrorsARemotePortNotifies) {
  TestApp();
  netservers::ComPortServer server;
  QProcess monitor;
  StartWithoutDisplay(monitor, server.Name());
  ASSERT_TRUE(monitor.waitForStarted(kDeadlineMs));
  QByteArray err, out;
  const auto saw = [&](const QByteArray& what) {
    return SpinUntil([&] {
      err += monitor.readAllStandardError();
      out += monitor.readAllStandardOutput();
      return err.contains(what) || out.contains(what);
    });
  };
  // Connect purges the input: bytes count from the purge's answer on.
  ASSERT_TRUE(server.WaitUntil(
      [](const netservers::ComPortServer& s) {
        for (const netservers::ComPortRequest& r : s.Requests())
          if (r.command == 12) return true;
        return false;
      },
      kDeadlineMs))
      << err.toStdString();
  server.Send({'A', 0x0D});
  ASSERT_TRUE(saw("65.13.")) << out.toStdString() << err.toStdString();

  server.SendCommand(6, {0x7E});  // break, framing, parity and overrun, with the transmitter's bits
  server.Send({'B'});
  EXPECT_TRUE(saw(QByteArray::fromStdString(server.Name() + ": line errors: 1 framing, 1 parity, 1 overrun, 1 break")))
      << err.toStdString();
  server.SendCommand(6, {0x08});
  server.Send({'C'});
  EXPECT_TRUE(saw(QByteArray::fromStdString(server.Name() + ": line errors: 2 framing, 1 parity, 1 overrun, 1 break")))
      << err.toStdString();
  EXPECT_TRUE(saw("67.")) << out.toStdString();
  EXPECT_FALSE(err.contains("does not count line errors")) << err.toStdString();
  monitor.terminate();
  EXPECT_TRUE(monitor.waitForFinished(kDeadlineMs));
  EXPECT_EQ(monitor.exitCode(), 0);
}

}  // namespace
