// The monitor on real pseudo-terminals: TForm1 in this process with its real event loop, and the
// built monitor program on Qt's offscreen platform without a display, writing its lines to stdout.
#include "ModemTransfer.h"
#include "Pty.h"
#include "TransferFiles.h"
#include "WindowTestSupport.h"
#include "WinApi.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTest>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <fcntl.h>
#include <memory>
#include <signal.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

using namespace win32;

namespace {

constexpr std::size_t kCountPrefixBytes = 7;  // "J\u00f6tt: " in UTF-8

class MonitorPtyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    TestApp();
    ASSERT_TRUE(pty.ok());
    ::setenv("SERIAL_COM3", pty.slavePath().c_str(), 1);
  }
  void TearDown() override { ::unsetenv("SERIAL_COM3"); }

  Pty pty;
};

TEST_F(MonitorPtyTest, BytesFromThePeerAppearInTheMemo) {
  TForm1 form;
  form.show();
  ASSERT_TRUE(form.CommPortDriver1->Connected());
  ASSERT_EQ(pty.WriteMaster({0x41, 0x0D}), 2u);
  ASSERT_TRUE(SpinUntil([&] { return form.Memo1->LineCount() >= 3; }));
  EXPECT_EQ(MemoText(form), CountLine(2) + "\n65.13.\n");

  // A full batch and more: every byte arrives, in order, in deliveries of at most 2048 bytes.
  std::vector<std::uint8_t> burst(5000);
  for (std::size_t i = 0; i < burst.size(); ++i) burst[i] = static_cast<std::uint8_t>(i);
  ASSERT_EQ(pty.WriteMaster(burst), burst.size());
  std::string expected;
  for (std::uint8_t b : burst) expected += std::to_string(b) + ".";
  std::string values;
  std::uint32_t counted = 0;
  auto collect = [&] {
    values.clear();
    counted = 0;
    const std::vector<std::string> lines = MemoLines(*form.Memo1);
    for (std::size_t i = 2; i + 1 < lines.size(); i += 2) {
      counted += static_cast<std::uint32_t>(std::stoul(lines[i].substr(kCountPrefixBytes)));
      values += lines[i + 1];
    }
    return values.size() >= expected.size();
  };
  ASSERT_TRUE(SpinUntil(collect));
  EXPECT_EQ(values, expected);
  EXPECT_EQ(counted, burst.size());
}

TEST_F(MonitorPtyTest, SendCommandsReachThePeer) {
  TForm1 form;
  ASSERT_TRUE(form.CommPortDriver1->Connected());
  form.Button1Click(form.Button1);
  EXPECT_EQ(pty.ReadMaster(3), (std::vector<std::uint8_t>{0x3F, 0x0A, 0x0D}));
  form.Button2Click(form.Button2);
  EXPECT_EQ(pty.ReadMaster(7), (std::vector<std::uint8_t>{'E', 'd', 'i', 't', '1', 0x0A, 0x0D}));
}

// Send file... (the window's SendFile): the file's bytes reach the peer whole and in order from the
// window's timer while its event loop runs; a file that cannot be read is refused with its path.
TEST_F(MonitorPtyTest, AFileSentFromTheMenuReachesThePeerWhileTheWindowRuns) {
  TForm1 form;
  ASSERT_TRUE(form.CommPortDriver1->Connected());
  char path[] = "/tmp/monitor-send-XXXXXX";
  const int fd = ::mkstemp(path);
  ASSERT_GE(fd, 0);
  std::vector<std::uint8_t> content(70000);
  for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<std::uint8_t>(i * 131 + i / 256);
  ASSERT_EQ(::write(fd, content.data(), content.size()), static_cast<ssize_t>(content.size()));
  ::close(fd);
  EXPECT_NE(form.Session().SendFile("/nonexistent/a.bin").find("/nonexistent/a.bin: "), std::string::npos);
  EXPECT_FALSE(form.Session().SendingFile());
  ASSERT_EQ(form.Session().SendFile(path), "");
  EXPECT_TRUE(form.Session().SendingFile());
  std::vector<std::uint8_t> got;
  ASSERT_TRUE(SpinUntil([&] {
    const std::vector<std::uint8_t> some = pty.ReadMaster(65536, Pty::Deadline(10));
    got.insert(got.end(), some.begin(), some.end());
    return got.size() >= content.size();
  }));
  EXPECT_EQ(got, content);
  EXPECT_TRUE(SpinUntil([&] { return !form.Session().SendingFile(); }));
  ::unlink(path);
}

// The far end of a transfer: an engine of the other side on the pty's master, taking what the
// window sends and answering, while the window's event loop runs.
std::uint64_t SteadyMs() {
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
          .count());
}

struct MemorySink : modem::TTransferSink {
  std::string data;
  bool Begin(const std::string&, std::optional<std::uint64_t>, std::string&) override { return true; }
  bool Write(const std::uint8_t* d, std::size_t n, std::string&) override {
    data.append(reinterpret_cast<const char*>(d), n);
    return true;
  }
  bool Finish(std::string&) override { return true; }
  void Abandon() override {}
};

// Runs `peer` against the window until `done` holds; answers whether it did in time. What the peer
// saw from the window is added to `seen`.
template <typename Pred>
bool Converse(const Pty& pty, modem::TModemTransfer& peer, Pred done, std::string* seen = nullptr) {
  return SpinUntil(
      [&] {
        const std::vector<std::uint8_t> in = pty.ReadMaster(65536, Pty::Deadline(2));
        if (seen) seen->append(in.begin(), in.end());
        peer.Receive(in.data(), in.size(), SteadyMs());
        peer.Poll(SteadyMs());
        const std::string out = peer.TakeOutput();
        pty.WriteMaster(out.data(), out.size());
        return done();
      },
      4 * kDeadlineMs);
}

std::string PatternFile(const std::filesystem::path& path, std::size_t size) {
  std::string content(size, '\0');
  for (std::size_t i = 0; i < size; ++i) content[i] = static_cast<char>(i * 131 + i / 256);
  std::ofstream(path, std::ios::binary) << content;
  return content;
}

class MonitorTransferTest : public MonitorPtyTest {
 protected:
  void SetUp() override {
    MonitorPtyTest::SetUp();
    folder = std::filesystem::temp_directory_path() / ("monitor-transfer-" + std::to_string(::getpid()) + "-" +
                                                       ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder / "inbox");
  }
  void TearDown() override {
    std::filesystem::remove_all(folder);
    MonitorPtyTest::TearDown();
  }
  MonitorOptions Transfer(MonitorOptions::TTransfer kind, const std::filesystem::path& path, bool oneK = false) {
    MonitorOptions options;
    options.baudRate = 115200;
    options.transfer = kind;
    options.xmodem1k = oneK;
    options.transferPaths = {path.string()};
    return options;
  }
  std::filesystem::path folder;
  modem::TTimings timings;
};

// XMODEM-1K from the window's menu: the file reaches the peer whole (padded with SUB), the memo
// shows none of the protocol's bytes, and once the transfer ended the memo shows the device again.
TEST_F(MonitorTransferTest, AnXmodemSendFromTheWindowArrivesWholeAndTheMemoComesBack) {
  TForm1 form;
  ASSERT_TRUE(form.CommPortDriver1->Connected());
  const std::string content = PatternFile(folder / "firmware.bin", 5000);
  EXPECT_NE(form.Session()
                .StartTransfer(Transfer(MonitorOptions::TTransfer::XModemSend, folder / "missing.bin"))
                .find("missing.bin"),
            std::string::npos);
  ASSERT_EQ(
      form.Session().StartTransfer(Transfer(MonitorOptions::TTransfer::XModemSend, folder / "firmware.bin", true)), "");
  EXPECT_TRUE(form.Session().Transferring());
  MemorySink got;
  std::unique_ptr<modem::TModemTransfer> peer =
      modem::MakeReceiver(modem::TProtocol::XModem1K, got, timings, SteadyMs());
  ASSERT_TRUE(Converse(
      pty, *peer, [&] { return !form.Session().Transferring() && peer->State() != modem::TTransferState::Running; }));
  EXPECT_EQ(peer->State(), modem::TTransferState::Succeeded) << peer->Failure();
  EXPECT_EQ(got.data.substr(0, content.size()), content);
  EXPECT_EQ(got.data.find_first_not_of('\x1A', content.size()), std::string::npos);
  EXPECT_TRUE(form.Memo1->toPlainText().isEmpty()) << MemoText(form);
  ASSERT_EQ(pty.WriteMaster({0x41, 0x0D}), 2u);
  EXPECT_TRUE(SpinUntil([&] { return MemoText(form).find("65.13.") != std::string::npos; })) << MemoText(form);
}

// YMODEM into a folder from the window: the file arrives under the sender's name, nothing beside it.
TEST_F(MonitorTransferTest, AYmodemReceiveFromTheWindowKeepsTheFileWhole) {
  TForm1 form;
  ASSERT_TRUE(form.CommPortDriver1->Connected());
  const std::string content = PatternFile(folder / "data.bin", 3000);
  TFileSource source({(folder / "data.bin").string()});
  ASSERT_EQ(source.Check(), "");
  ASSERT_EQ(form.Session().StartTransfer(Transfer(MonitorOptions::TTransfer::YModemReceive, folder / "inbox")), "");
  std::unique_ptr<modem::TModemTransfer> peer =
      modem::MakeSender(modem::TProtocol::YModem, source, timings, SteadyMs());
  ASSERT_TRUE(Converse(
      pty, *peer, [&] { return !form.Session().Transferring() && peer->State() != modem::TTransferState::Running; }));
  EXPECT_EQ(peer->State(), modem::TTransferState::Succeeded) << peer->Failure();
  std::ifstream in(folder / "inbox" / "data.bin", std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), content);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder / "inbox"), std::filesystem::directory_iterator()),
            1);
}

// Cancel transfer during an XMODEM receive: the peer gets CAN CAN, the partial file is dropped.
TEST_F(MonitorTransferTest, CancellingAReceiveTellsThePeerAndDropsThePartialFile) {
  TForm1 form;
  ASSERT_TRUE(form.CommPortDriver1->Connected());
  PatternFile(folder / "big.bin", 200000);
  TFileSource source({(folder / "big.bin").string()});
  ASSERT_EQ(source.Check(), "");
  ASSERT_EQ(
      form.Session().StartTransfer(Transfer(MonitorOptions::TTransfer::XModemReceive, folder / "inbox" / "got.bin")),
      "");
  std::unique_ptr<modem::TModemTransfer> peer =
      modem::MakeSender(modem::TProtocol::XModem1K, source, timings, SteadyMs());
  ASSERT_TRUE(Converse(pty, *peer, [&] { return peer->Progress().totalBytes >= 4096; }));
  form.Session().StopMenuRun();
  EXPECT_FALSE(form.Session().Transferring());
  std::string seen;
  EXPECT_TRUE(Converse(
      pty, *peer, [&] { return peer->State() != modem::TTransferState::Running; }, &seen));
  EXPECT_EQ(peer->State(), modem::TTransferState::Failed);
  EXPECT_NE(seen.find("\x18\x18"), std::string::npos);
  EXPECT_TRUE(std::filesystem::is_empty(folder / "inbox")) << "neither the file nor its partial copy";
}

TEST_F(MonitorPtyTest, ClosingTheWindowReleasesTheDevice) {
  auto form = std::make_unique<TForm1>();
  ASSERT_TRUE(form->CommPortDriver1->Connected());
  // Opened exclusively: a second opener is refused while the window holds the device.
  const HANDLE second = CreateFileA("\\\\.\\COM3", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
  EXPECT_EQ(second, INVALID_HANDLE_VALUE);
  if (second != INVALID_HANDLE_VALUE) CloseHandle(second);
  form.reset();
  const HANDLE again = CreateFileA("\\\\.\\COM3", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                   FILE_ATTRIBUTE_NORMAL, nullptr);
  EXPECT_NE(again, INVALID_HANDLE_VALUE);
  if (again != INVALID_HANDLE_VALUE) CloseHandle(again);
}

TEST_F(MonitorPtyTest, NoDeviceTheWindowShowsEmpty) {
  ::setenv("SERIAL_COM3", "/nonexistent/serial-device", 1);
  TForm1 form;
  form.show();
  QTest::qWait(200);
  EXPECT_FALSE(form.CommPortDriver1->Connected());
  EXPECT_TRUE(form.isVisible());
  EXPECT_TRUE(form.Memo1->toPlainText().isEmpty());
  EXPECT_EQ(QApplication::topLevelWidgets().size(), 1);
}

// The monitor program without a display: it runs offscreen, writes each appended line to stdout,
// and SIGTERM closes its window, after which it exits with 0.
class HeadlessMonitorTest : public MonitorPtyTest {
 protected:
  void Start(const std::string& device, const QStringList& arguments = {}) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove("QT_QPA_PLATFORM");
    env.remove("DISPLAY");
    env.remove("WAYLAND_DISPLAY");
    env.insert("SERIAL_COM3", QString::fromStdString(device));
    monitor.setProcessEnvironment(env);
    monitor.start(QStringLiteral(MONITOR_BINARY), arguments);
    ASSERT_TRUE(monitor.waitForStarted(kDeadlineMs));
  }
  int Stop() {
    ::kill(static_cast<pid_t>(monitor.processId()), SIGTERM);
    EXPECT_TRUE(monitor.waitForFinished(kDeadlineMs));
    EXPECT_EQ(monitor.exitStatus(), QProcess::NormalExit);
    return monitor.exitCode();
  }

  QProcess monitor;
};

TEST_F(HeadlessMonitorTest, WritesEveryLineToStandardOutput) {
  Start(pty.slavePath());
  // The monitor drops what was queued before it opened the device, so keep writing until the
  // first delivery shows, then stop and take what came.
  QByteArray out;
  QElapsedTimer timer;
  timer.start();
  while (!out.contains('\n') && timer.elapsed() < kDeadlineMs) {
    pty.WriteMaster({0x41, 0x0D});
    monitor.waitForReadyRead(200);
    out += monitor.readAllStandardOutput();
  }
  QTest::qWait(300);  // anything still in flight
  monitor.waitForReadyRead(200);
  out += monitor.readAllStandardOutput();
  EXPECT_EQ(Stop(), 0);
  out += monitor.readAllStandardOutput();

  // Pairs of lines: "J\u00f6tt: N db byte" (UTF-8) and N/2 times "65.13.".
  const QList<QByteArray> lines = out.split('\n');
  ASSERT_GE(lines.size(), 3);
  EXPECT_TRUE(lines.last().isEmpty());  // ends with a line break
  ASSERT_EQ((lines.size() - 1) % 2, 0);
  for (int i = 0; i + 1 < lines.size(); i += 2) {
    const std::string count = lines[i].toStdString();
    ASSERT_EQ(count.rfind("J\xC3\xB6tt: ", 0), 0u) << count;
    const int n = std::stoi(count.substr(kCountPrefixBytes));
    EXPECT_EQ(count, CountLine(static_cast<std::uint32_t>(n)));
    ASSERT_EQ(n % 2, 0);
    std::string values;
    for (int k = 0; k < n / 2; ++k) values += "65.13.";
    EXPECT_EQ(lines[i + 1].toStdString(), values);
  }
}

// One delivery as the headless monitor prints it: its count line's timestamp (with
// --timestamps=delta, in ms since the delivery before) and its value line.
struct ShownDelivery {
  int deltaMs = 0;
  std::uint32_t count = 0;
  std::string values;
};

// The deliveries in the monitor's standard output so far; `timestamps` when each count line starts
// with "+S.mmm ".
std::vector<ShownDelivery> ParseDeliveries(const QByteArray& out, bool timestamps) {
  std::vector<ShownDelivery> shown;
  const QList<QByteArray> lines = out.split('\n');
  for (int i = 0; i + 1 < lines.size(); i += 2) {
    std::string count = lines[i].toStdString();
    ShownDelivery d;
    if (timestamps) {
      const std::size_t space = count.find(' ');
      const std::string stamp = count.substr(1, space - 1);  // after the "+"
      const std::size_t dot = stamp.find('.');
      d.deltaMs = std::stoi(stamp.substr(0, dot)) * 1000 + std::stoi(stamp.substr(dot + 1));
      count = count.substr(space + 1);
    }
    if (count.rfind("J\xC3\xB6tt: ", 0) != 0) break;
    d.count = static_cast<std::uint32_t>(std::stoul(count.substr(kCountPrefixBytes)));
    d.values = lines[i + 1].toStdString();
    shown.push_back(d);
  }
  return shown;
}

std::string DecimalValues(const std::vector<std::uint8_t>& bytes) {
  std::string values;
  for (std::uint8_t b : bytes) values += std::to_string(b) + ".";
  return values;
}

// A block that does not start with "!" (33), the byte the tests below send until the monitor shows
// that it has the device open.
std::vector<std::uint8_t> Block(std::size_t n) {
  std::vector<std::uint8_t> block(n);
  for (std::size_t i = 0; i < n; ++i) block[i] = static_cast<std::uint8_t>(i * 7 + i / 251 + 1);
  return block;
}

class HeadlessDeliveryTest : public HeadlessMonitorTest {
 protected:
  // Sends "!" until the monitor shows a delivery (it drops what came before it opened the device);
  // a tick has then just run. Answers false at the deadline.
  bool WaitUntilShowing(Pty& line) {
    QElapsedTimer timer;
    timer.start();
    while (!out.contains('\n') && timer.elapsed() < kDeadlineMs) {
      line.WriteMaster({'!'});
      monitor.waitForReadyRead(500);
      out += monitor.readAllStandardOutput();
    }
    return out.contains('\n');
  }
  // The values shown after the leading "!"s.
  std::string ValuesAfterTheSignals() const {
    std::string values;
    for (const ShownDelivery& d : ParseDeliveries(out, timestamps)) values += d.values;
    return WithoutLeadingSignals(values);
  }
  static std::string WithoutLeadingSignals(std::string values) {
    while (values.rfind("33.", 0) == 0) values.erase(0, 3);
    return values;
  }

  QByteArray out;
  bool timestamps = false;
};

// A device prints 1000 bytes and hangs up (resets, is unplugged) at the latest 10 ms later, before
// the monitor's next tick: the monitor shows all 1000, exactly, then says the device has gone and
// ends. At 19200 and 115200 bit/s.
TEST_F(HeadlessDeliveryTest, TheLastBytesBeforeAHangUpAreAllShown) {
  for (const char* rate : {"19200", "115200"}) {
    SCOPED_TRACE(rate);
    Pty line;
    ASSERT_TRUE(line.ok());
    out.clear();
    Start(line.slavePath(), {QString::fromStdString(line.slavePath()), "-b", rate});
    ASSERT_TRUE(WaitUntilShowing(line));
    const auto sent = Block(1000);
    ASSERT_EQ(line.WriteMaster(sent), sent.size());
    const int held = line.HangUpOnceTaken(std::chrono::milliseconds(10));
    EXPECT_TRUE(monitor.waitForFinished(kDeadlineMs));
    out += monitor.readAllStandardOutput();
    EXPECT_EQ(monitor.exitCode(), 1);
    EXPECT_TRUE(monitor.readAllStandardError().contains("the device has gone away"));
    EXPECT_EQ(ValuesAfterTheSignals(), DecimalValues(sent))
        << held << " bytes were still in the terminal at the hang-up";
  }
}

// One byte, then 12,000 at once, right after a tick: the next tick counts and shows all of them,
// one delivery after another with no poll period between them (the monitor's deliveries hold at
// most 2048 bytes each, and a tick reads for at most half its period).
TEST_F(HeadlessDeliveryTest, ABurstIsShownByOneTick) {
  timestamps = true;
  Start(pty.slavePath(), {QString::fromStdString(pty.slavePath()), "-b", "19200", "--timestamps=delta"});
  ASSERT_TRUE(WaitUntilShowing(pty));
  const auto burst = Block(12000);
  ASSERT_EQ(pty.WriteMaster(burst), burst.size());
  const std::string expected = DecimalValues(burst);
  QElapsedTimer timer;
  timer.start();
  while (ValuesAfterTheSignals().size() < expected.size() && timer.elapsed() < kDeadlineMs) {
    monitor.waitForReadyRead(200);
    out += monitor.readAllStandardOutput();
  }
  EXPECT_EQ(Stop(), 0);
  out += monitor.readAllStandardOutput();
  EXPECT_EQ(ValuesAfterTheSignals(), expected);
  std::vector<ShownDelivery> ofTheBurst;
  for (const ShownDelivery& d : ParseDeliveries(out, true))
    if (!WithoutLeadingSignals(d.values).empty()) ofTheBurst.push_back(d);
  ASSERT_GE(ofTheBurst.size(), 6u);
  for (std::size_t i = 1; i < ofTheBurst.size(); ++i)
    EXPECT_LT(ofTheBurst[i].deltaMs, 25) << "delivery " << i + 1 << " of the burst came a tick later";
}

TEST_F(HeadlessMonitorTest, WithoutADeviceItRunsSilentlyAndStopsCleanly) {
  Start("/nonexistent/serial-device");
  QTest::qWait(500);
  EXPECT_EQ(monitor.state(), QProcess::Running);
  EXPECT_EQ(Stop(), 0);
  EXPECT_TRUE(monitor.readAllStandardOutput().isEmpty());
}

// The monitor program without a display, its standard output a pipe that the test reads only when
// it chooses to: a reader that has stalled.
class StalledReaderTest : public MonitorPtyTest {
 protected:
  void TearDown() override {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    for (int fd : {out_, err_})
      if (fd >= 0) ::close(fd);
    MonitorPtyTest::TearDown();
  }

  void Start() {
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
      const std::string entry = *e;
      const std::string name = entry.substr(0, entry.find('='));
      if (name != "QT_QPA_PLATFORM" && name != "DISPLAY" && name != "WAYLAND_DISPLAY" && name != "SERIAL_COM3")
        env.push_back(entry);
    }
    env.push_back("SERIAL_COM3=" + pty.slavePath());
    std::vector<char*> envp;
    for (std::string& entry : env) envp.push_back(entry.data());
    envp.push_back(nullptr);
    char binary[] = MONITOR_BINARY;
    char* argv[] = {binary, nullptr};

    int out[2];
    int err[2];
    ASSERT_EQ(::pipe2(out, O_CLOEXEC), 0);
    ASSERT_EQ(::pipe2(err, O_CLOEXEC), 0);
    pid_ = ::fork();
    ASSERT_GE(pid_, 0);
    if (pid_ == 0) {
      ::dup2(out[1], STDOUT_FILENO);
      ::dup2(err[1], STDERR_FILENO);
      ::execve(binary, argv, envp.data());
      ::_exit(127);
    }
    ::close(out[1]);
    ::close(err[1]);
    out_ = out[0];
    err_ = err[0];
    ::fcntl(out_, F_SETFL, O_NONBLOCK);
    ::fcntl(err_, F_SETFL, O_NONBLOCK);
  }

  // Reads what the pipe holds now.
  static std::string ReadNow(int fd) {
    std::string got;
    char buffer[65536];
    ssize_t n;
    while ((n = ::read(fd, buffer, sizeof buffer)) > 0) got.append(buffer, static_cast<std::size_t>(n));
    return got;
  }

  // Waits for the program to end; answers its wait status, or -1 at the deadline.
  int WaitForExit(int deadlineMs) {
    QElapsedTimer timer;
    timer.start();
    do {
      int status = 0;
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        return status;
      }
      ::usleep(10000);
    } while (timer.elapsed() < deadlineMs);
    return -1;
  }

  int SlaveQueued() const {
    int queued = 0;
    return ::ioctl(pty.slaveFd(), FIONREAD, &queued) == 0 ? queued : -1;
  }

  pid_t pid_ = -1;
  int out_ = -1;
  int err_ = -1;
};

TEST_F(StalledReaderTest, KeepsTakingTheLineAndEndsAtOnceOnSigterm) {
  Start();
  // The monitor is reading once its first line shows on standard output.
  std::string first;
  QElapsedTimer timer;
  timer.start();
  while (first.find('\n') == std::string::npos && timer.elapsed() < kDeadlineMs) {
    pty.WriteMaster({0x41, 0x0D});
    ::usleep(50000);
    first += ReadNow(out_);
  }
  ASSERT_NE(first.find('\n'), std::string::npos);

  // From now on nobody reads standard output. 1 MB becomes about 3.6 MB of text there, fifty
  // times what the pipe holds; the line must still be taken in full.
  std::vector<std::uint8_t> data(1 << 20);
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i * 7);
  EXPECT_EQ(pty.WriteMaster(data, std::chrono::seconds(60)), data.size());
  // Taken in full: the terminal's input queue is empty and stays empty for a while (a single empty
  // look can fall between two gulps of the monitor, while the pty still moves bytes across).
  timer.restart();
  QElapsedTimer empty;
  empty.start();
  while (timer.elapsed() < kDeadlineMs && empty.elapsed() < 200) {
    if (SlaveQueued() != 0) empty.restart();
    ::usleep(5000);
  }
  EXPECT_GE(empty.elapsed(), 200) << SlaveQueued() << " bytes still wait in the terminal";

  ::kill(pid_, SIGTERM);
  const int status = WaitForExit(5000);
  ASSERT_NE(status, -1) << "the monitor did not end on SIGTERM";
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  // It says that standard output did not get everything.
  const std::string err = ReadNow(err_);
  EXPECT_NE(err.find("standard output did not take its last"), std::string::npos) << err;
}

// The reader of standard output goes away (`monitor | head -1`): the program ends, with 0.
TEST_F(StalledReaderTest, EndsWhenTheReaderGoesAway) {
  Start();
  std::string first;
  QElapsedTimer timer;
  timer.start();
  while (first.empty() && timer.elapsed() < kDeadlineMs) {
    pty.WriteMaster({0x41, 0x0D});
    ::usleep(50000);
    first += ReadNow(out_);
  }
  ASSERT_FALSE(first.empty());
  ::close(out_);
  out_ = -1;
  int status = -1;
  timer.restart();
  while (status == -1 && timer.elapsed() < kDeadlineMs) {
    pty.WriteMaster({0x42, 0x0D});
    status = WaitForExit(100);
  }
  ASSERT_NE(status, -1) << "the monitor did not end when its reader went away";
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
