// The command line's runs on the driver over the scripted fake platform, on a clock the test sets:
// a transfer against the other side's engine in the test (the files on disk, as the program has
// them), a cancelled transfer, --send-file's pacing and a full output queue, and the script's
// match and time-out. The driver's tick is fired by hand; the run's timer is the test calling Poll.
#include "PortRuns.h"

#include "CPDrv.h"
#include "FakeWinApi.h"
#include "TestData.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

using namespace win32;
namespace fs = std::filesystem;

namespace {

std::string ReadAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void WriteAll(const fs::path& path, const std::string& data) { std::ofstream(path, std::ios::binary) << data; }

std::string Pattern(std::size_t size) {
  const std::vector<std::uint8_t> bytes = TestPattern(size, 131);
  return std::string(bytes.begin(), bytes.end());
}

bool Contains(const std::vector<std::string>& lines, const std::string& part) {
  for (const std::string& line : lines)
    if (line.find(part) != std::string::npos) return true;
  return false;
}

class PortRunsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folder =
        fs::temp_directory_path() / ("port-runs-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
                                     "-" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(folder);
    fs::create_directories(folder);
    ASSERT_TRUE(driver.Connect());
  }
  void TearDown() override { fs::remove_all(folder); }

  // Makes the run's clock the test's and its lines a list.
  void Attach(TPortRun& run) {
    run.Clock = [this] { return now; };
    run.Say = [this](const std::string& line) { said.push_back(line); };
    run.OnProgress = [this](const std::string& words) { progress.push_back(words); };
  }

  // The bytes the driver has written since the last call.
  std::string Written() {
    std::string out(device.line.begin() + static_cast<std::ptrdiff_t>(taken), device.line.end());
    taken = device.line.size();
    return out;
  }

  // One round: `ms` pass, the driver's tick takes what arrived, the run's timer fires.
  void Round(TPortRun& run, std::uint64_t ms) {
    now += ms;
    fake.FireAllTimers();
    run.Poll();
  }

  MonitorOptions Options() {
    MonitorOptions options;
    options.baudRate = 115200;
    return options;
  }

  FakeWinApi fake;
  ScopedWinApi use{fake};
  FakeDevice& device = fake.Device();
  TCommPortDriver driver{nullptr};
  fs::path folder;
  std::uint64_t now = 5000;
  std::vector<std::string> said;
  std::vector<std::string> progress;  // what a status line was given
  std::size_t taken = 0;
  std::optional<int> exitCode;
};

// The monitor's side against the engine of the other side, both directions and both protocols: the
// file arrives whole, the run ends with 0 and says so; a received file is moved into place with no
// partial file left beside it.
TEST_F(PortRunsTest, TransfersEachWayArriveWholeAndSaySo) {
  using T = MonitorOptions::TTransfer;
  const std::string content = Pattern(5 * 1024 + 33);
  WriteAll(folder / "source.bin", content);
  struct Case {
    T kind;
    modem::TProtocol peerProtocol;
  };
  for (const Case& c :
       {Case{T::XModemSend, modem::TProtocol::XModem}, Case{T::YModemSend, modem::TProtocol::YModem},
        Case{T::XModemReceive, modem::TProtocol::XModem1K}, Case{T::YModemReceive, modem::TProtocol::YModem}}) {
    SCOPED_TRACE(static_cast<int>(c.kind));
    said.clear();
    progress.clear();
    exitCode.reset();
    const bool sending = c.kind == T::XModemSend || c.kind == T::YModemSend;
    const fs::path inbox = folder / ("inbox" + std::to_string(static_cast<int>(c.kind)));
    fs::create_directories(inbox);
    MonitorOptions options = Options();
    options.transfer = c.kind;
    options.transferPaths = {sending                      ? (folder / "source.bin").string()
                             : c.kind == T::XModemReceive ? (inbox / "got.bin").string()
                                                          : inbox.string()};
    std::string error;
    std::unique_ptr<TTransferRun> run = TTransferRun::Make(options, error);
    ASSERT_TRUE(run) << error;
    Attach(*run);

    // The far end: a receiver into memory, or a sender from the same file.
    struct Memory : modem::TTransferSink {
      std::string data;
      bool Begin(const std::string&, std::optional<std::uint64_t>, std::string&) override { return true; }
      bool Write(const std::uint8_t* d, std::size_t n, std::string&) override {
        data.append(reinterpret_cast<const char*>(d), n);
        return true;
      }
      bool Finish(std::string&) override { return true; }
      void Abandon() override {}
    } received;
    TFileSource source({(folder / "source.bin").string()});
    ASSERT_EQ(source.Check(), "");
    const modem::TTimings timings;
    std::unique_ptr<modem::TModemTransfer> peer = sending ? modem::MakeReceiver(c.peerProtocol, received, timings, now)
                                                          : modem::MakeSender(c.peerProtocol, source, timings, now);

    run->Start(driver, [this](int code) { exitCode = code; });
    for (int i = 0; i < 1000 && !exitCode; ++i) {
      const std::string out = Written();
      peer->Receive(reinterpret_cast<const std::uint8_t*>(out.data()), out.size(), now);
      peer->Poll(now);
      const std::string back = peer->TakeOutput();
      device.Receive(std::vector<std::uint8_t>(back.begin(), back.end()));
      Round(*run, 250);  // a few blocks a second: the progress is said once a second
    }
    ASSERT_EQ(exitCode, 0) << (said.empty() ? "" : said.back());
    EXPECT_TRUE(Contains(said, sending ? "waiting for the receiver" : "waiting for the sender")) << said.front();
    EXPECT_TRUE(Contains(said, sending ? "sent 1 file" : "received 1 file")) << said.back();
    EXPECT_TRUE(Contains(said, sending ? ": sending source.bin: " : ": receiving")) << "progress once a second";
    // The status line gets the same progress words, and is emptied at the end.
    ASSERT_GE(progress.size(), 2u);
    EXPECT_TRUE(Contains(said, "monitor: " + progress.front())) << progress.front();
    EXPECT_EQ(progress.back(), "");
    if (sending) {
      // XMODEM pads its last block with SUB; YMODEM says the size.
      EXPECT_EQ(received.data.substr(0, content.size()), content);
      EXPECT_EQ(received.data.find_first_not_of('\x1A', content.size()), std::string::npos);
    } else {
      const fs::path kept = c.kind == T::XModemReceive ? inbox / "got.bin" : inbox / "source.bin";
      const std::string got = ReadAll(kept);
      EXPECT_EQ(got.substr(0, content.size()), content);
      EXPECT_EQ(std::distance(fs::directory_iterator(inbox), fs::directory_iterator()), 1) << "a partial file left";
      EXPECT_TRUE(Contains(said, "saved " + kept.string()));
    }
  }
}

// A transfer the program ends (the window closed) tells the peer with CAN CAN, drops what came of
// the file and says so; `done` is not called, the program ends on its own.
TEST_F(PortRunsTest, StoppedReceiveCancelsAndLeavesNoFile) {
  MonitorOptions options = Options();
  options.transfer = MonitorOptions::TTransfer::XModemReceive;
  options.transferPaths = {(folder / "got.bin").string()};
  std::string error;
  std::unique_ptr<TTransferRun> run = TTransferRun::Make(options, error);
  ASSERT_TRUE(run) << error;
  Attach(*run);
  run->Start(driver, [this](int code) { exitCode = code; });
  // One good block of 128 bytes (CRC), which the receiver writes to its partial file.
  std::vector<std::uint8_t> block = {modem::SOH, 1, 0xFE};
  const std::string data = Pattern(128);
  block.insert(block.end(), data.begin(), data.end());
  const std::uint16_t crc = modem::Crc16(reinterpret_cast<const std::uint8_t*>(data.data()), data.size());
  block.push_back(static_cast<std::uint8_t>(crc >> 8));
  block.push_back(static_cast<std::uint8_t>(crc));
  device.Receive(block);
  Round(*run, 10);
  ASSERT_NE(Written().find('\x06'), std::string::npos) << "the block was taken";
  run->Stop("the monitor was closed");
  EXPECT_TRUE(run->Finished());
  EXPECT_FALSE(exitCode);
  EXPECT_NE(Written().find("\x18\x18"), std::string::npos);
  EXPECT_TRUE(fs::is_empty(folder)) << "neither the file nor its partial copy";
  EXPECT_TRUE(Contains(said, "xmodem: failed after 128 bytes in 0.0 s")) << said.back();
  ASSERT_FALSE(progress.empty());
  EXPECT_EQ(progress.back(), "") << "the status line emptied when the transfer was stopped";
}

// The files are checked before any port opens, each error naming the path.
TEST_F(PortRunsTest, FileProblemsAreRefusedWithThePath) {
  WriteAll(folder / "exists.bin", "x");
  using T = MonitorOptions::TTransfer;
  const std::pair<T, fs::path> cases[] = {{T::XModemSend, folder / "missing.bin"},
                                          {T::XModemSend, folder},
                                          {T::XModemReceive, folder / "exists.bin"},
                                          {T::XModemReceive, folder / "no-folder" / "a.bin"},
                                          {T::YModemReceive, folder / "exists.bin"}};
  for (const auto& [kind, path] : cases) {
    MonitorOptions options = Options();
    options.transfer = kind;
    options.transferPaths = {path.string()};
    std::string error;
    EXPECT_FALSE(MakePortRuns(options, error).transfer) << path;
    EXPECT_NE(error.find((kind == T::XModemReceive && path.filename() == "a.bin" ? path.parent_path() : path).string()),
              std::string::npos)
        << error;
  }
  MonitorOptions options = Options();
  options.sendFile = (folder / "missing.bin").string();
  std::string error;
  EXPECT_FALSE(MakePortRuns(options, error).sendFile);
  EXPECT_NE(error.find("missing.bin"), std::string::npos) << error;
}

// --send-file with both delays: a byte at a time, the next one only once its delay has passed, a
// line feed followed by the longer wait; nothing is sent while the output queue is full, and
// nothing is lost by it. Every byte goes in order, and the result is said.
TEST_F(PortRunsTest, SendFileIsPacedAndWaitsForRoom) {
  WriteAll(folder / "lines.txt", "ab\ncd");
  MonitorOptions options = Options();
  options.sendFile = (folder / "lines.txt").string();
  options.charDelayMs = 10;
  options.lineDelayMs = 100;
  std::string error;
  std::unique_ptr<TSendFileRun> run = TSendFileRun::Make(options, error);
  ASSERT_TRUE(run) << error;
  Attach(*run);
  run->Start(driver, [this](int code) { exitCode = code; });
  EXPECT_EQ(Written(), "a");
  Round(*run, 9);
  EXPECT_EQ(Written(), "") << "before the character delay";
  Round(*run, 1);
  EXPECT_EQ(Written(), "b");
  Round(*run, 10);
  EXPECT_EQ(Written(), "\n");
  Round(*run, 99);
  EXPECT_EQ(Written(), "") << "before the line delay";
  // The queue full: the delay passes, nothing goes.
  device.outQueued = driver.OutBufSize();
  device.drainPerQuery = 0;
  Round(*run, 50);
  EXPECT_EQ(Written(), "");
  device.outQueued = 0;
  Round(*run, 1);
  EXPECT_EQ(Written(), "c");
  Round(*run, 10);
  EXPECT_EQ(Written(), "d");
  EXPECT_EQ(exitCode, 0);
  EXPECT_EQ(said.back(), "monitor: send-file: sent lines.txt, 5 bytes in 0.2 s");
}

// --send-file on a port that goes away stops with 1 and says how far it got.
TEST_F(PortRunsTest, SendFileStopsWhenThePortCloses) {
  WriteAll(folder / "a.bin", Pattern(1000));
  MonitorOptions options = Options();
  options.sendFile = (folder / "a.bin").string();
  options.charDelayMs = 1;
  std::string error;
  std::unique_ptr<TSendFileRun> run = TSendFileRun::Make(options, error);
  ASSERT_TRUE(run) << error;
  Attach(*run);
  run->Start(driver, [this](int code) { exitCode = code; });
  Round(*run, 1000);
  ASSERT_FALSE(progress.empty());
  EXPECT_EQ(progress.back().rfind("send-file: a.bin: ", 0), 0u) << progress.back();
  driver.Disconnect();
  Round(*run, 1);
  EXPECT_EQ(exitCode, 1);
  EXPECT_EQ(said.back().rfind("monitor: send-file: a.bin stopped after ", 0), 0u) << said.back();
  EXPECT_NE(said.back().find(" bytes: the port closed"), std::string::npos) << said.back();
  EXPECT_EQ(progress.back(), "") << "the status line emptied when the send stopped";
}

// The script: the window still sees every delivery; a match moves on to the next step; an
// expectation not met in time ends with the time-out's code and a line saying which.
TEST_F(PortRunsTest, ScriptMatchesAfterTheWindowAndTimesOut) {
  std::string shown;
  driver.SetOnReceiveData(
      [&](TObject*, const void* data, std::uint32_t size) { shown.append(static_cast<const char*>(data), size); });
  MonitorOptions options = Options();
  options.script = {
      {TScriptStep::Kind::Send, "AT\r"}, {TScriptStep::Kind::Expect, "OK"}, {TScriptStep::Kind::Expect, "CONNECT"}};
  options.expectTimeoutMs = 500;
  TScriptRun run(options);
  Attach(run);
  run.Start(driver, [this](int code) { exitCode = code; });
  EXPECT_EQ(Written(), "AT\r");
  device.Receive({'\r', '\n', 'O', 'K', '\r', '\n'});
  Round(run, 10);
  EXPECT_EQ(shown, "\r\nOK\r\n");
  EXPECT_FALSE(exitCode) << "one expectation left";
  Round(run, 499);
  EXPECT_FALSE(exitCode);
  Round(run, 2);
  EXPECT_EQ(exitCode, kExpectTimeoutExit);
  ASSERT_FALSE(said.empty());
  EXPECT_NE(said.back().find("--expect \"CONNECT\" (2 of 2) not seen within 0.5 s"), std::string::npos) << said.back();
}

// Pasted text with the delays: Paste returns at once with the first byte gone, the rest follows
// from the timer at the pacer's times, a second paste queues behind the first; a port that closes
// drops what was left, and a paste on a closed port says it was not sent.
TEST_F(PortRunsTest, PasteGoesPacedFromTheTimer) {
  MonitorOptions options = Options();
  options.charDelayMs = 5;
  std::string error;
  TPortRuns runs = MakePortRuns(options, error);
  ASSERT_TRUE(runs.paste) << error;
  EXPECT_FALSE(runs.transfer || runs.sendFile || runs.script);
  TPasteRun& paste = *runs.paste;
  Attach(paste);
  EXPECT_EQ(paste.IntervalMs(), 5u);
  paste.Start(driver, nullptr);
  paste.Paste("ab");
  paste.Paste("c");
  EXPECT_EQ(Written(), "a");
  Round(paste, 4);
  EXPECT_EQ(Written(), "");
  Round(paste, 1);
  EXPECT_EQ(Written(), "b");
  Round(paste, 5);
  EXPECT_EQ(Written(), "c");
  paste.Paste("xyz");
  EXPECT_EQ(Written(), "");  // "c" went 0 ms ago
  driver.Disconnect();
  Round(paste, 5);
  EXPECT_EQ(paste.Pending(), 0u);
  paste.Paste("late");
  EXPECT_EQ(said.back(), "monitor: COM2: not open: the pasted 4 bytes not sent");
  EXPECT_FALSE(paste.Finished()) << "it runs as long as the window";
}

}  // namespace
