// The line outputs (standard output echo, log file): TLineOutput on pipes the test controls, and the
// window's log on a pseudo-terminal with the real platform layer.
#include "LineOutput.h"
#include "MessageOutput.h"
#include "Pty.h"
#include "WindowTestSupport.h"

#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <cerrno>
#include <memory>
#include <fcntl.h>
#include <fstream>
#include <string>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// A pipe whose read end the test reads when it chooses; the write end goes to the output.
struct Pipe {
  Pipe() {
    if (::pipe2(fd, O_CLOEXEC) == 0) ::fcntl(fd[0], F_SETFL, O_NONBLOCK);
  }
  ~Pipe() {
    for (int f : fd)
      if (f >= 0) ::close(f);
  }
  // What the pipe holds now.
  std::string ReadNow() const {
    std::string got;
    char buffer[65536];
    ssize_t n;
    while ((n = ::read(fd[0], buffer, sizeof buffer)) > 0) got.append(buffer, static_cast<std::size_t>(n));
    return got;
  }
  // Reads until `done(all read so far)` holds or the deadline passes.
  template <typename Pred>
  std::string ReadUntil(Pred done, std::string got = {}) const {
    SpinUntil([&] {
      got += ReadNow();
      return done(got);
    });
    return got;
  }
  int fd[2] = {-1, -1};
};

class LineOutputTest : public ::testing::Test {
 protected:
  void SetUp() override { TestApp(); }

  TLineOutput::Options SmallOptions() const {
    TLineOutput::Options options;
    options.name = "the test pipe";
    options.messageFd = messages.fd[1];
    options.exitGrace = std::chrono::milliseconds(100);
    return options;
  }

  Pipe messages;
};

TEST_F(LineOutputTest, WritesEachLineAsUtf8InOrder) {
  Pipe out;
  std::string got;
  {
    TLineOutput output(out.fd[1], false, SmallOptions());
    output.Append({"J\xF6tt: 2 db byte", "65.13."});
    output.Append({"\x80\x81 \xFF", ""});
    const std::string expected =
        "J\xC3\xB6tt: 2 db byte\n65.13.\n"
        "\xE2\x82\xAC\xC2\x81 \xC3\xBF\n\n";
    got = out.ReadUntil([&](const std::string& s) { return s.size() >= expected.size(); });
    EXPECT_EQ(got, expected);
  }
  EXPECT_EQ(messages.ReadNow(), "");
}

// The reader stalls: appends never wait, whole deliveries beyond the bound are left out, and once the
// reader has taken everything one message says how many lines were left out; then lines flow again.
TEST_F(LineOutputTest, BeyondTheBoundNewestDeliveriesAreLeftOutAndCounted) {
  Pipe out;
  ::fcntl(out.fd[1], F_SETPIPE_SZ, 4096);
  TLineOutput::Options options = SmallOptions();
  options.bound = 16 * 1024;
  TLineOutput output(out.fd[1], false, options);

  const std::string filler(1000, '7');
  std::string all;                // what every delivery would write, in order
  std::vector<std::size_t> ends;  // where each delivery's text ends in `all`
  constexpr std::size_t kDeliveries = 200;
  for (std::size_t i = 0; i < kDeliveries; ++i) {
    const std::string count = "delivery " + std::to_string(i);
    output.Append({count, filler});
    all += count + "\n" + filler + "\n";
    ends.push_back(all.size());
  }
  EXPECT_GT(output.DroppedLines(), 0u);
  EXPECT_LE(output.QueuedBytes(), options.bound);
  EXPECT_EQ(messages.ReadNow(), "");  // nothing said while the reader is behind

  // The reader catches up.
  std::string got;
  std::string message;
  ASSERT_TRUE(SpinUntil([&] {
    got += out.ReadNow();
    message += messages.ReadNow();
    return message.find('\n') != std::string::npos;
  }));
  got += out.ReadNow();
  // The first deliveries, whole, in order; the rest left out.
  EXPECT_EQ(got, all.substr(0, got.size()));
  const auto end = std::find(ends.begin(), ends.end(), got.size());
  ASSERT_NE(end, ends.end()) << "a delivery was cut: " << got.size() << " bytes";
  const std::size_t written = static_cast<std::size_t>(end - ends.begin()) + 1;
  EXPECT_EQ(message, "monitor: the test pipe did not keep up; " + std::to_string(2 * (kDeliveries - written)) +
                         " lines were left out of it (the window has them all)\n");
  EXPECT_EQ(output.DroppedLines(), 0u);

  // Lines are taken again, and nothing more is said.
  output.Append({"after", "catching up"});
  EXPECT_EQ(out.ReadUntil([](const std::string& s) { return s.size() >= 18; }), "after\ncatching up\n");
  EXPECT_EQ(messages.ReadNow(), "");
}

// A delivery larger than the whole bound is left out too, and counted. Without a window the
// message says the lines are lost instead of pointing at a window nobody sees.
TEST_F(LineOutputTest, ADeliveryLargerThanTheBoundIsLeftOut) {
  const struct {
    bool windowShown;
    const char* message;
  } cases[] = {
      {true, "monitor: the test pipe did not keep up; 2 lines were left out of it (the window has them all)\n"},
      {false, "monitor: the test pipe did not keep up; 2 lines were left out of it; they are lost\n"},
  };
  for (const auto& c : cases) {
    Pipe out;
    TLineOutput::Options options = SmallOptions();
    options.bound = 100;
    options.windowShown = c.windowShown;
    TLineOutput output(out.fd[1], false, options);
    output.Append({"count", std::string(200, '1')});
    const std::string message = messages.ReadUntil([](const std::string& s) { return s.find('\n') != s.npos; });
    EXPECT_EQ(message, c.message);
    output.Append({"small"});
    EXPECT_EQ(out.ReadUntil([](const std::string& s) { return s.size() >= 6; }), "small\n");
  }
}

// At exit a reader that takes nothing is given up after the grace, and the lines it did not get are
// counted on the message descriptor.
TEST_F(LineOutputTest, AtExitAStalledReaderIsGivenUpAfterTheGrace) {
  Pipe out;
  ::fcntl(out.fd[1], F_SETPIPE_SZ, 4096);
  TLineOutput::Options options = SmallOptions();  // grace 100 ms
  options.windowShown = false;
  auto output = std::make_unique<TLineOutput>(out.fd[1], false, options);
  const std::string filler(1000, '7');
  for (int i = 0; i < 100; ++i) output->Append({"delivery " + std::to_string(i), filler});
  QElapsedTimer timer;
  timer.start();
  output.reset();
  EXPECT_LT(timer.elapsed(), 5000);

  const std::string got = out.ReadNow();
  const auto complete = static_cast<std::size_t>(std::count(got.begin(), got.end(), '\n'));
  EXPECT_LT(complete, 200u);
  EXPECT_EQ(messages.ReadNow(), "monitor: the test pipe did not take its last " + std::to_string(200 - complete) +
                                    " lines before the end; they were not written to it and are lost\n");
}

// A terminal whose reader has stopped (Ctrl+S, a paused pager) takes a write only once all of it
// fits, so the writer waits inside write() whatever poll() said. The end interrupts it; the count of
// lines given up still reaches a message descriptor that reads, and one that is the same stalled
// terminal is given up too.
TEST_F(LineOutputTest, AtExitAWriteWaitingOnAStalledTerminalIsInterrupted) {
  for (const bool messagesToTheTerminal : {false, true}) {
    SCOPED_TRACE(messagesToTheTerminal ? "messages to the stalled terminal" : "messages to a pipe");
    Pty terminal;  // its master is never read
    ASSERT_TRUE(terminal.ok());
    TLineOutput::Options options = SmallOptions();
    if (messagesToTheTerminal) options.messageFd = terminal.slaveFd();
    auto output = std::make_unique<TLineOutput>(terminal.slaveFd(), false, options);
    const std::string filler(1000, '7');
    for (int i = 0; i < 1000; ++i) output->Append({"delivery " + std::to_string(i), filler});
    // The terminal's buffers are full and the writer waits in a write.
    int queued = 0;
    ASSERT_TRUE(SpinUntil([&] { return ::ioctl(terminal.masterFd(), FIONREAD, &queued) == 0 && queued >= 4000; }));
    ASSERT_GT(output->QueuedBytes(), 0u);
    output.reset();  // returns: a hang here is the fault
    if (!messagesToTheTerminal) {
      const std::string message = messages.ReadNow();
      EXPECT_EQ(message.rfind("monitor: the test pipe did not take its last ", 0), 0u) << message;
    }
  }
}

// The monitor's own lines: written as they are (a UTF-8 path stays UTF-8), and queued, so that a
// standard error nobody reads holds up neither the caller nor the end.
TEST_F(LineOutputTest, MessageLinesAreWrittenAsTheyAreAndNeverWaitForTheReader) {
  {
    Pipe err;
    TMessageOutput output(err.fd[1]);
    WriteMessageLine("monitor: /tmp/f\xC3\xB6\xC3\xB6: gone");
    EXPECT_EQ(err.ReadUntil([](const std::string& s) { return s.find('\n') != s.npos; }),
              "monitor: /tmp/f\xC3\xB6\xC3\xB6: gone\n");
  }
  // A terminal whose reader has stopped, already full: every write to it would wait.
  Pty terminal;
  ASSERT_TRUE(terminal.ok());
  const int filler = ::open(terminal.slavePath().c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(filler, 0);
  const std::string block(4096, 'x');
  QElapsedTimer timer;
  timer.start();
  while (::write(filler, block.data(), block.size()) > 0 && timer.elapsed() < kDeadlineMs) {
  }
  ::close(filler);
  {
    TMessageOutput output(terminal.slaveFd());
    for (int i = 0; i < 100; ++i) WriteMessageLine("monitor: line " + std::to_string(i) + " " + std::string(100, 'y'));
  }  // returns: a hang here or in a call above is the fault
}

// A full disk: the writer cuts no line, leaves lines out while there is no room, tries again, and
// once a write goes through the file says how many lines it lacks; whole lines follow.
class FullDiskTest : public LineOutputTest {
 protected:
  void SetUp() override {
    LineOutputTest::SetUp();
    ASSERT_TRUE(dir.isValid());
    path = dir.filePath(QStringLiteral("monitor.log")).toStdString();
    fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
  }
  void TearDown() override { ::close(fd); }

  // Writes through a disk that has `room` bytes left (-1: no limit); a write beyond it takes what
  // fits, and the next one fails with ENOSPC.
  TLineOutput::Options Options() {
    TLineOutput::Options options = SmallOptions();
    options.name = "the test log";
    options.retryInterval = std::chrono::milliseconds(5);
    options.write = [this](int f, const void* data, std::size_t size) -> ssize_t {
      long left = room.load();
      if (left < 0) return ::write(f, data, size);
      if (left == 0) {
        ++refused;
        errno = ENOSPC;
        return -1;
      }
      const ssize_t n = ::write(f, data, std::min(size, static_cast<std::size_t>(left)));
      if (n > 0) room -= n;
      return n;
    };
    return options;
  }
  std::string Text() const {
    std::string text;
    std::getline(std::ifstream(path), text, '\0');
    return text;
  }
  bool TextIs(const std::string& expected) const {
    return SpinUntil([&] { return Text() == expected; });
  }

  QTemporaryDir dir;
  std::string path;
  int fd = -1;
  std::atomic<long> room{-1};
  std::atomic<int> refused{0};
};

TEST_F(FullDiskTest, LinesLeftOutAreCountedInTheFileOnceThereIsRoom) {
  TLineOutput output(fd, false, Options());
  output.Append({"one", "two"});
  ASSERT_TRUE(TextIs("one\ntwo\n")) << Text();

  // Room for "count 3\n" and two bytes of the next line: that line is taken back off the file.
  room = 10;
  output.Append({"count 3", "three-long-line"});
  ASSERT_TRUE(SpinUntil([&] { return refused > 0; }));
  EXPECT_EQ(Text(), "one\ntwo\ncount 3\n");
  const std::string full = messages.ReadUntil([](const std::string& s) { return s.find('\n') != s.npos; });
  EXPECT_EQ(full,
            "monitor: the test log: No space left on device; lines are left out of it until there is room "
            "again (tried each second)\n");

  // While the disk is full, lines are left out; a try that fits only part of the note is taken back.
  output.Append({"count 4", "four"});
  output.Append({"count 5", "five"});
  room = 12;
  const int before = refused;
  ASSERT_TRUE(SpinUntil([&] { return refused > before + 1; }));
  output.Append({"count 6", "six"});
  EXPECT_EQ(Text(), "one\ntwo\ncount 3\n");

  // Room again: the note, with every line left out, then whole lines.
  room = -1;
  const std::string note = "monitor: 7 lines were left out here: there was no room on the disk for them\n";
  ASSERT_TRUE(TextIs("one\ntwo\ncount 3\n" + note)) << Text();
  output.Append({"count 7", "seven"});
  EXPECT_TRUE(TextIs("one\ntwo\ncount 3\n" + note + "count 7\nseven\n")) << Text();
  EXPECT_EQ(messages.ReadUntil([](const std::string& s) { return s.find('\n') != s.npos; }),
            "monitor: the test log has room again; 7 lines were left out of it, and a line in it says so\n");
}

// The end comes while the disk is full: it does not wait for room, the file holds whole lines only,
// and the lines left out are counted on the message descriptor.
TEST_F(FullDiskTest, AtExitWhileFullTheFileEndsWithAWholeLine) {
  TLineOutput::Options options = Options();
  options.drainAtExit = true;
  options.exitGrace = std::chrono::milliseconds(60000);  // a wait for room would outlast the test
  auto output = std::make_unique<TLineOutput>(fd, false, options);
  room = 5;
  output->Append({"one", "two"});
  ASSERT_TRUE(SpinUntil([&] { return refused > 0; }));
  output->Append({"three"});
  output.reset();
  EXPECT_EQ(Text(), "one\n");
  const std::string said = messages.ReadNow();
  EXPECT_NE(said.find("monitor: the test log did not take its last 2 lines before the end"), std::string::npos) << said;
}

// A draining output (the log) goes on at exit for as long as its reader takes bytes, well past the
// grace, and writes everything.
TEST_F(LineOutputTest, ADrainingOutputWritesEverythingQueuedAtExit) {
  Pipe out;
  ::fcntl(out.fd[1], F_SETPIPE_SZ, 4096);
  ::fcntl(out.fd[0], F_SETFL, 0);  // the slow reader below blocks
  std::string got;
  std::thread reader([&] {
    char buffer[4096];
    ssize_t n;
    while ((n = ::read(out.fd[0], buffer, sizeof buffer)) > 0) {
      got.append(buffer, static_cast<std::size_t>(n));
      ::usleep(6000);  // at most 4 KB every 6 ms: 1 MB takes 1.5 s or more, three times the grace
    }
  });
  TLineOutput::Options options = SmallOptions();
  options.drainAtExit = true;  // stops only when the grace passes without progress
  options.exitGrace = std::chrono::milliseconds(500);
  auto output = std::make_unique<TLineOutput>(out.fd[1], false, options);
  std::string expected;
  const std::string filler(4000, '5');
  for (int i = 0; i < 250; ++i) {
    const std::string count = "delivery " + std::to_string(i);
    output->Append({count, filler});
    expected += count + "\n" + filler + "\n";
  }
  output.reset();
  ::close(out.fd[1]);
  out.fd[1] = -1;
  reader.join();
  EXPECT_EQ(got.size(), expected.size());
  EXPECT_TRUE(got == expected);
  EXPECT_EQ(messages.ReadNow(), "");
}

// The reader goes away: the failure handler runs once, on the GUI thread, and nothing is reported
// (a closed pipe is the reader's choice).
TEST_F(LineOutputTest, AClosedReaderCallsTheFailureHandlerOnceOnTheGuiThread) {
  Pipe out;
  ::close(out.fd[0]);
  out.fd[0] = -1;
  QObject context;
  int calls = 0;
  int error = 0;
  std::thread::id thread;
  TLineOutput output(out.fd[1], false, SmallOptions(), &context, [&](int e) {
    ++calls;
    error = e;
    thread = std::this_thread::get_id();
  });
  output.Append({"one"});
  ASSERT_TRUE(SpinUntil([&] { return calls > 0; }));
  output.Append({"two"});
  QTest::qWait(100);
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(error, EPIPE);
  EXPECT_EQ(thread, std::this_thread::get_id());
  EXPECT_EQ(messages.ReadNow(), "");
}

std::string FileText(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll().toStdString() : std::string("(cannot read)");
}

// The window's log on a pseudo-terminal: it holds exactly what the memo got, appended to what the
// file held, written while the monitor runs and complete at its end.
class WindowLogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    TestApp();
    ASSERT_TRUE(pty.ok());
    ASSERT_TRUE(dir.isValid());
    ::setenv("SERIAL_COM3", pty.slavePath().c_str(), 1);
  }
  void TearDown() override { ::unsetenv("SERIAL_COM3"); }

  Pty pty;
  QTemporaryDir dir;
};

TEST_F(WindowLogTest, TheLogHoldsExactlyWhatTheMemoGot) {
  const QString path = dir.filePath(QStringLiteral("monitor.log"));
  {
    QFile earlier(path);
    ASSERT_TRUE(earlier.open(QIODevice::WriteOnly));
    earlier.write("an earlier run\n");
  }
  auto form = std::make_unique<TForm1>();
  form->show();
  ASSERT_TRUE(form->CommPortDriver1->Connected());
  ASSERT_EQ(form->OpenLog(path), QString());

  // Several deliveries, every byte value among them.
  std::vector<std::uint8_t> data(10000);
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i * 13);
  ASSERT_EQ(pty.WriteMaster(data), data.size());
  std::string expectedValues;
  for (std::uint8_t b : data) expectedValues += std::to_string(b) + ".";
  ASSERT_TRUE(SpinUntil([&] {
    std::string values;
    const std::vector<std::string> lines = MemoLines(*form->Memo1);
    for (std::size_t i = 1; i < lines.size(); i += 2) values += lines[i];
    return values == expectedValues;
  }));
  const std::string memo = MemoText(*form);
  EXPECT_GT(form->Memo1->LineCount(), 5);

  // Written while the monitor runs, not only at its end.
  EXPECT_TRUE(SpinUntil([&] { return FileText(path) == "an earlier run\n" + memo; }));
  form.reset();
  EXPECT_EQ(FileText(path), "an earlier run\n" + memo);
}

// A log that cannot be opened says why and what to do; a FIFO nobody reads is refused at once.
TEST_F(WindowLogTest, ALogThatCannotBeOpenedSaysWhatToDo) {
  const std::string folder = dir.path().toStdString();
  const std::string fifo = folder + "/fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
  const struct {
    std::string path;
    std::string says;
  } cases[] = {
      {"/nonexistent-folder/monitor.log",
       "cannot create the log file /nonexistent-folder/monitor.log: the folder /nonexistent-folder does not exist; "
       "create it first, or name a file in a folder that exists"},
      {folder, "the log file " + folder + " is a folder; name a file in it, e.g. " + folder + "/monitor.log"},
      {fifo, "the log file " + fifo + " is a FIFO that nobody reads; start its reader first (e.g. `cat " + fifo +
                 "`), or name a regular file"},
      {"/proc/version/monitor.log",
       "cannot open the log file /proc/version/monitor.log: a part of that path is not a folder; check the path"},
  };
  TForm1 form;
  for (const auto& c : cases) EXPECT_EQ(form.OpenLog(QString::fromStdString(c.path)).toStdString(), c.says);
}

}  // namespace
