// The monitor window's shared session on the scripted fake: a send's words for each outcome, the
// input line's bytes, the context menu's entries and their state, the lines view left with its open
// line ended, control lines refused, and a port opened from the dialog (the choice, the title, the
// remembered file).
#include "FakeWinApi.h"
#include "MonitorSession.h"
#include "PortDialogModel.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <cstdint>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <initializer_list>
#include <ostream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

using namespace win32;

namespace {

// A window that does what the session asks by recording it.
class FakeWindow : public TMonitorWindow {
 public:
  std::vector<std::string> titles, failures, saved, logs;
  std::string chosenFile;  // what the file dialog answers
  std::string fileError;   // what saving or logging answers
  bool inputShown = false, logging = false, terminalShown = false;
  int cleared = 0, plots = 0, dialogs = 0, statusDrawn = 0, macroDialogs = 0;
  // What each delivery went to, in order: "memo: a | b", "memo: a | b / open", "outputs: a | b",
  // "terminal: 3 bytes", "plot: 3 bytes", "plot lines: a | b".
  std::vector<std::string> fed;

  void ShowTitle(const std::string& title) override { titles.push_back(title); }
  void ShowFailure(const std::string& text) override { failures.push_back(text); }
  void OpenPortDialog() override { ++dialogs; }
  bool HasMacrosDialog() const override { return true; }
  void OpenMacrosDialog() override { ++macroDialogs; }
  bool InputLineShown() const override { return inputShown; }
  void SetInputLineShown(bool shown) override { inputShown = shown; }
  bool TerminalShown() const override { return terminalShown; }
  void ShowTerminal(bool shown) override { terminalShown = shown; }
  void Clear() override { ++cleared; }
  void ShowPlot() override { ++plots; }
  std::string ChooseFile(TFileUse use) override {
    lastUse = use;
    return chosenFile;
  }
  TFileUse lastUse = TFileUse::Text;
  void RefreshStatusLine() override { ++statusDrawn; }
  // A run the session starts is started here on `port` with the test's clock and driven by the
  // test (Poll); its lines go to `runSaid`.
  TCommPortDriver* port = nullptr;
  std::uint64_t now = 0;
  TPortRun* run = nullptr;
  std::vector<std::string> runSaid;
  std::unique_ptr<TRunDriver> DriveRun(TPortRun& started, std::function<void(int)> done) override {
    run = &started;
    started.Clock = [this] { return now; };
    started.Say = [this](const std::string& line) { runSaid.push_back(line); };
    started.Start(*port, std::move(done));
    return std::make_unique<TRunDriver>();
  }
  std::string SaveTextTo(const std::string& path) override {
    saved.push_back(path);
    return fileError;
  }
  std::string StartLogTo(const std::string& path) override {
    logs.push_back(path);
    return fileError;
  }
  bool Logging() const override { return logging; }
  void StopLog() override { logging = false; }
  void FeedTerminal(const std::uint8_t*, std::size_t size) override {
    fed.push_back("terminal: " + std::to_string(size) + " bytes");
  }
  void AppendToMemo(std::initializer_list<std::string_view> lines) override {
    fed.push_back("memo: " + Joined(lines.begin(), lines.size()));
  }
  void AppendToMemoWithOpenLine(const std::vector<std::string_view>& closed, std::string_view open) override {
    fed.push_back("memo: " + Joined(closed.data(), closed.size()) + " / " + std::string(open));
  }
  void AppendToOutputs(const std::string_view* lines, std::size_t count) override {
    fed.push_back("outputs: " + Joined(lines, count));
  }
  void FeedPlot(const std::uint8_t*, std::size_t size) override {
    fed.push_back("plot: " + std::to_string(size) + " bytes");
  }
  void FeedPlotLines(const TDeviceLines& lines) override {
    std::vector<std::string_view> bytes;
    for (std::size_t i = 0; i < lines.ClosedCount(); ++i) bytes.push_back(lines.ClosedBytes(i));
    fed.push_back("plot lines: " + Joined(bytes.data(), bytes.size()));
  }

 private:
  static std::string Joined(const std::string_view* lines, std::size_t count) {
    std::string text;
    for (std::size_t i = 0; i < count; ++i) text += (i > 0 ? " | " : "") + std::string(lines[i]);
    return text;
  }
};

// A menu that keeps its entries by their path ("Control &lines/&DTR").
struct MenuEntry {
  std::string path;
  TMenuLook look;
  std::function<void()> run;
};

class RecordingMenu : public TMenuBuilder {
 public:
  RecordingMenu(std::vector<MenuEntry>& entries, std::string prefix) : entries_(entries), prefix_(std::move(prefix)) {}
  void AddCommand(const std::string& text, std::function<void()> run, TMenuLook look) override {
    entries_.push_back({prefix_ + text, look, std::move(run)});
  }
  void AddSeparatorLine() override { entries_.push_back({prefix_ + "-", {}, nullptr}); }
  std::unique_ptr<TMenuBuilder> AddSubmenuLevel(const std::string& text) override {
    return std::make_unique<RecordingMenu>(entries_, prefix_ + text + "/");
  }

 private:
  std::vector<MenuEntry>& entries_;
  std::string prefix_;
};

class MonitorSessionTest : public ::testing::Test {
 protected:
  MonitorSessionTest() {
    driver.SetPortName("\\\\.\\COM2");
    session.SetDriver(driver);
    window.port = &driver;
    session.OnMessage = [this](const std::string& line) { messages.push_back(line); };
  }

  std::vector<MenuEntry> Menu() {
    std::vector<MenuEntry> entries;
    RecordingMenu menu(entries, "");
    session.AddMenuEntries(menu);
    return entries;
  }
  static const MenuEntry& Entry(const std::vector<MenuEntry>& entries, const std::string& path) {
    for (const MenuEntry& entry : entries)
      if (entry.path == path) return entry;
    ADD_FAILURE() << "no entry " << path;
    static const MenuEntry none{};
    return none;
  }

  // A folder of the test's own, made on first use and removed once the session (and a run of its
  // that holds a file open) is gone: it is declared before them.
  struct TempFolder {
    std::filesystem::path path;
    ~TempFolder() {
      std::error_code ignored;
      if (!path.empty()) std::filesystem::remove_all(path, ignored);
    }
  };
  std::filesystem::path Folder() {
    if (folder_.path.empty()) {
      folder_.path =
          std::filesystem::temp_directory_path() /
          ("monitor-session-" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
      std::filesystem::remove_all(folder_.path);
      std::filesystem::create_directories(folder_.path);
    }
    return folder_.path;
  }
  std::filesystem::path File(const std::string& name, std::size_t size) {
    const std::filesystem::path path = Folder() / name;
    std::ofstream(path, std::ios::binary) << std::string(size, 'x');
    return path;
  }
  // The line takes nothing: a run's bytes wait.
  void LineFull() {
    fake.Device().outQueued = driver.OutBufSize();
    fake.Device().drainPerQuery = 0;
  }
  std::string Written() { return std::string(fake.Device().line.begin(), fake.Device().line.end()); }

  TempFolder folder_;
  FakeWinApi fake;
  ScopedWinApi scoped{fake};
  TCommPortDriver driver{nullptr};
  FakeWindow window;
  TMonitorSession session{window};
  std::vector<std::string> messages;
};

struct SendCase {
  const char* name;
  std::function<void(FakeWinApi&, TCommPortDriver&)> setUp;  // the port still closed
  std::string bytes;
  bool open;
  std::string said;  // empty: nothing said
};

// Named in the test's output by its case.
void PrintTo(const SendCase& c, std::ostream* out) { *out << c.name; }

class SendWordsTest : public MonitorSessionTest, public ::testing::WithParamInterface<SendCase> {};

// One set of words for every short send, on both systems: a time-out is not a failure, a failure
// says its code, and a device gone in the middle is left to the tick that reports the loss.
TEST_P(SendWordsTest, ShortSendsSayWhatHappened) {
  const SendCase& c = GetParam();
  if (c.setUp) c.setUp(fake, driver);
  if (c.open) {
    ASSERT_TRUE(driver.Connect());
  }
  fake.tickStep = 5;  // a stalled line times out
  const std::uint32_t sent = session.SendToPort(c.bytes);
  if (c.said.empty())
    EXPECT_TRUE(messages.empty()) << messages.front();
  else
    EXPECT_EQ(messages, std::vector<std::string>{c.said});
  EXPECT_EQ(sent, fake.Device().line.size());
}

INSTANTIATE_TEST_SUITE_P(
    Outcomes, SendWordsTest,
    ::testing::Values(SendCase{"AllSent", nullptr, "ab\r", true, ""},
                      SendCase{"NotOpen", nullptr, "ab\r", false, "COM2: not open: 0 of 3 bytes went"},
                      SendCase{"OneByteNotOpen", nullptr, "a", false, "COM2: not open: 0 of 1 byte went"},
                      SendCase{"TimedOut", [](FakeWinApi& f, TCommPortDriver&) { f.Device().writeLimit = 0; }, "ab\r",
                               true, "COM2: send timed out: 0 of 3 bytes went"},
                      SendCase{"Failed",
                               [](FakeWinApi& f, TCommPortDriver&) {
                                 f.Device().writeLimit = 2;
                                 f.onCall = [&f, writes = 0](const char* name) mutable {
                                   if (std::string(name) == "WriteFile" && ++writes == 2) {
                                     f.fail.WriteFile = true;  // the writes after the first
                                     f.fail.error = ERROR_BAD_COMMAND;
                                   }
                                 };
                               },
                               "abcd", true, "COM2: send failed (error 22): 2 of 4 bytes went"},
                      SendCase{"DeviceGone",
                               [](FakeWinApi& f, TCommPortDriver&) {
                                 f.onCall = [&f](const char* name) {
                                   if (std::string(name) == "SetCommTimeouts") {  // once open
                                     f.fail.WriteFile = true;
                                     f.fail.error = ERROR_DEVICE_NOT_CONNECTED;
                                   }
                                 };
                               },
                               "ab", true, ""}),
    [](const auto& test) { return std::string(test.param.name); });

TEST_F(MonitorSessionTest, LabelsNameTheDeviceAsTheSystemSaysIt) {
  session.DeviceLabel = [](const std::string& name) { return name + " (/dev/ttyS1)"; };
  session.SendToPort("x");
  EXPECT_EQ(messages, std::vector<std::string>{"\\\\.\\COM2 (/dev/ttyS1): not open: 0 of 1 byte went"});
}

// A typed line: its bytes on the line, echoed as what went, kept in the history and its file; a
// text that stands for no bytes is told and sends nothing, not even the line end.
TEST_F(MonitorSessionTest, ATypedLineGoesOutEchoedAndKeptOrIsRefusedWhole) {
  const std::filesystem::path folder = std::filesystem::temp_directory_path() / "monitor-session-history-test";
  std::filesystem::remove_all(folder);
  session.SetInputHistoryFile(folder / "input-history");
  session.Display().SetView(TDisplayView::Text);
  session.SetLineEnd("\r\n");
  ASSERT_TRUE(driver.Connect());

  // e acute and the euro sign have Windows-1252 bytes; omega has none.
  EXPECT_TRUE(session.SendTypedLine(u"\u00e9\u20acx\u03a9\\x01"));
  EXPECT_EQ(std::string(fake.Device().line.begin(), fake.Device().line.end()), "\xe9\x80x?\x01\r\n");
  // The echo goes to the memo (no device line open) and the outputs, not to the plot.
  EXPECT_EQ(window.fed, (std::vector<std::string>{"memo: \xBB \\xE9\\x80x?\\x01\\r\\n / ",
                                                  "outputs: \xBB \\xE9\\x80x?\\x01\\r\\n"}));
  // The terminal view's text is UTF-8.
  window.terminalShown = true;
  fake.Device().line.clear();
  EXPECT_TRUE(session.SendTypedLine(u"\u00e9"));
  EXPECT_EQ(std::string(fake.Device().line.begin(), fake.Device().line.end()), "\xc3\xa9\r\n");

  fake.Device().line.clear();
  for (const char16_t* refused : {u"AT\\", u"\\q"}) {
    EXPECT_FALSE(session.SendTypedLine(refused));
  }
  session.Input().mode = TInputMode::Hex;
  EXPECT_FALSE(session.SendTypedLine(u"41 5"));
  EXPECT_TRUE(fake.Device().line.empty());
  ASSERT_EQ(window.failures.size(), 3u);
  EXPECT_EQ(window.failures[2], "hex input: \"5\" is half a byte: each byte is two hex digits (0D, not D)");
  EXPECT_TRUE(session.SendTypedLine(u"41540D"));  // hex sends its bytes alone
  EXPECT_EQ(std::string(fake.Device().line.begin(), fake.Device().line.end()), "AT\r");

  // The history: the lines sent, refused ones not among them, read back by a new session.
  TInputHistory kept;
  kept.Load(folder / "input-history");
  EXPECT_EQ(kept.Entries(), (std::deque<std::u16string>{u"\u00e9\u20acx\u03a9\\x01", u"\u00e9", u"41540D"}));

  // No echo while it is off, nor for what did not go.
  window.fed.clear();
  session.Input().echo = false;
  EXPECT_TRUE(session.SendTypedLine(u"41"));
  session.Input().echo = true;
  driver.Disconnect();
  EXPECT_TRUE(session.SendTypedLine(u"41"));
  EXPECT_TRUE(window.fed.empty());
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_NE(messages[0].find("not open"), std::string::npos) << messages[0];
  std::filesystem::remove_all(folder);
}

// The dialog's macros: a bad one refused whole with its words, good ones kept in the file (read
// back by a new session) and sent by their keys; a key without one sends nothing.
TEST_F(MonitorSessionTest, MacrosAreCheckedKeptAndSentByTheirKeys) {
  const std::filesystem::path folder = std::filesystem::temp_directory_path() / "monitor-session-macros-test";
  std::filesystem::remove_all(folder);
  session.SetMacrosFile(folder / "macros");
  ASSERT_TRUE(driver.Connect());
  TMacros::TTexts texts;
  texts[1] = "AT\\r";
  texts[6] = "\\xZZ";
  EXPECT_NE(session.SetMacros(texts).find("F7: \"\\xZZ\" needs two hex digits"), std::string::npos);
  EXPECT_FALSE(std::filesystem::exists(folder / "macros"));
  texts[6] = "\\x00!";
  EXPECT_EQ(session.SetMacros(texts), "");
  EXPECT_TRUE(window.failures.empty());

  EXPECT_FALSE(session.SendMacro(1));
  EXPECT_TRUE(fake.Device().line.empty());
  EXPECT_TRUE(session.SendMacro(2));
  EXPECT_TRUE(session.SendMacro(7));
  EXPECT_EQ(std::string(fake.Device().line.begin(), fake.Device().line.end()), std::string("AT\r\0!", 5));

  FakeWindow other;
  TMonitorSession again(other);
  again.SetMacrosFile(folder / "macros");
  EXPECT_EQ(again.Macros().Texts(), texts);
  // A file that cannot be written is told; the macros are taken all the same.
  std::filesystem::remove_all(folder);
  std::ofstream(folder) << "a file where the folder goes";
  texts[0] = "x";
  EXPECT_EQ(session.SetMacros(texts), "");
  ASSERT_EQ(window.failures.size(), 1u);
  EXPECT_NE(window.failures[0].find("The macros cannot be kept: "), std::string::npos);
  EXPECT_EQ(session.Macros().Bytes(1), "x");
  std::filesystem::remove_all(folder);
}

TEST_F(MonitorSessionTest, ControlLinesAreGreyedWhileNoPortIsOpenAndRtsUnderRtsCtsFlow) {
  const auto closed = Menu();
  for (const char* path : {"Control &lines/&DTR", "Control &lines/&RTS", "Control &lines/Send &break"})
    EXPECT_FALSE(Entry(closed, path).look.enabled) << path;

  driver.SetHwFlow(hfRTSCTS);
  ASSERT_TRUE(driver.Connect());
  const auto open = Menu();
  EXPECT_TRUE(Entry(open, "Control &lines/&DTR").look.enabled);
  EXPECT_EQ(Entry(open, "Control &lines/&DTR").look.checked, driver.DTRRaised());
  EXPECT_FALSE(Entry(open, "Control &lines/&RTS").look.enabled);
  EXPECT_TRUE(Entry(open, "Control &lines/Send &break").look.enabled);

  // Choosing DTR switches it to the other state.
  const bool before = fake.Device().dtr;
  Entry(open, "Control &lines/&DTR").run();
  EXPECT_NE(fake.Device().dtr, before);
}

TEST_F(MonitorSessionTest, EntriesComeInOrderAndShowTheWindowsState) {
  session.Display().SetView(TDisplayView::Hex);
  window.inputShown = true;
  const auto entries = Menu();
  std::vector<std::string> paths;
  for (const MenuEntry& entry : entries) paths.push_back(entry.path);
  EXPECT_EQ(paths, (std::vector<std::string>{"-",
                                             "P&ort...",
                                             "&View/&Decimal",
                                             "&View/&Hexadecimal",
                                             "&View/&Text",
                                             "&View/&Lines",
                                             "&View/T&erminal",
                                             "Ti&mestamps/&Off",
                                             "Ti&mestamps/Time of &day",
                                             "Ti&mestamps/&Since previous",
                                             "&Input line",
                                             "Line &end/None",
                                             "Line &end/CR",
                                             "Line &end/LF",
                                             "Line &end/CR LF",
                                             "Line &end/LF CR",
                                             "I&nput/&Text",
                                             "I&nput/&Hex",
                                             "Local ec&ho",
                                             "Send &file...",
                                             "&Transfer/&XMODEM send...",
                                             "&Transfer/XMODEM-&1K send...",
                                             "&Transfer/&YMODEM send...",
                                             "&Transfer/XMODEM &receive...",
                                             "&Transfer/YMODEM r&eceive...",
                                             "&Send/&Macros...",
                                             "Control &lines/&DTR",
                                             "Control &lines/&RTS",
                                             "Control &lines/Send &break",
                                             "-",
                                             "C&lear",
                                             "&Save text as...",
                                             "Lo&g to file...",
                                             "-",
                                             "&Plot"}));
  EXPECT_FALSE(Entry(entries, "&View/&Decimal").look.checked);
  EXPECT_TRUE(Entry(entries, "&View/&Hexadecimal").look.checked);
  EXPECT_EQ(Entry(entries, "&View/&Hexadecimal").look.mark, TMenuLook::Radio);
  EXPECT_TRUE(Entry(entries, "Ti&mestamps/&Off").look.checked);
  EXPECT_TRUE(Entry(entries, "&Input line").look.checked);

  Entry(entries, "&View/&Text").run();
  EXPECT_EQ(session.Display().View(), TDisplayView::Text);
  Entry(entries, "Ti&mestamps/&Since previous").run();
  EXPECT_EQ(session.Display().Timestamps(), TTimestamps::Delta);
  Entry(entries, "&Input line").run();
  EXPECT_FALSE(window.inputShown);
  // The input line's line end (LF CR at first), mode and echo: chosen, then checked in their place.
  const std::vector<const char*> first = {"Line &end/LF CR", "I&nput/&Text", "Local ec&ho"};
  for (const char* path : first) EXPECT_TRUE(Entry(entries, path).look.checked) << path;
  for (const char* path : {"Line &end/CR", "I&nput/&Hex", "Local ec&ho"}) Entry(entries, path).run();
  EXPECT_EQ(session.LineEnd(), "\r");
  EXPECT_EQ(session.Input().mode, TInputMode::Hex);
  EXPECT_FALSE(session.Input().echo);
  const auto changed = Menu();
  for (const char* path : {"Line &end/CR", "I&nput/&Hex"}) EXPECT_TRUE(Entry(changed, path).look.checked) << path;
  for (const char* path : first) EXPECT_FALSE(Entry(changed, path).look.checked) << path;
  Entry(entries, "P&ort...").run();
  Entry(entries, "C&lear").run();
  Entry(entries, "&Plot").run();
  Entry(entries, "&Send/&Macros...").run();
  EXPECT_EQ(window.dialogs + window.cleared + window.plots + window.macroDialogs, 4);

  window.logging = true;
  const auto logging = Menu();
  Entry(logging, "Stop lo&gging").run();
  EXPECT_FALSE(window.logging);
}

// The views are one radio group: Terminal puts the terminal view in the memo's place and is the
// one checked while it shows; a memo view chosen then brings the memo back in that view.
TEST_F(MonitorSessionTest, TheTerminalEntryTakesTurnsWithTheMemosViews) {
  Entry(Menu(), "&View/T&erminal").run();
  ASSERT_TRUE(window.terminalShown);
  const auto shown = Menu();
  EXPECT_EQ(Entry(shown, "&View/T&erminal").look.mark, TMenuLook::Radio);
  EXPECT_TRUE(Entry(shown, "&View/T&erminal").look.checked);
  for (const char* memo : {"&View/&Decimal", "&View/&Hexadecimal", "&View/&Text"})
    EXPECT_FALSE(Entry(shown, memo).look.checked) << memo;

  Entry(shown, "&View/&Hexadecimal").run();
  EXPECT_FALSE(window.terminalShown);
  EXPECT_EQ(session.Display().View(), TDisplayView::Hex);
  const auto back = Menu();
  EXPECT_TRUE(Entry(back, "&View/&Hexadecimal").look.checked);
  EXPECT_FALSE(Entry(back, "&View/T&erminal").look.checked);
}

TEST_F(MonitorSessionTest, FileEntriesAskForAFileAndShowWhyItFailed) {
  const auto entries = Menu();
  Entry(entries, "&Save text as...").run();  // cancelled: nothing written
  EXPECT_TRUE(window.saved.empty());

  window.chosenFile = "/tmp/x.txt";
  window.fileError = "cannot open the file /tmp/x.txt: permission denied";
  Entry(entries, "&Save text as...").run();
  Entry(entries, "Lo&g to file...").run();
  EXPECT_EQ(window.saved, std::vector<std::string>{"/tmp/x.txt"});
  EXPECT_EQ(window.logs, std::vector<std::string>{"/tmp/x.txt"});
  EXPECT_EQ(window.failures, std::vector<std::string>(2, window.fileError));
}

// Send file... asks for a file to open and sends it, a refusal shown with its path; while one goes
// (the line takes nothing) the entry cancels it instead, the result saying how far it got; without
// an open port it is greyed.
TEST_F(MonitorSessionTest, SendFileAsksForAFileAndCancelsWhileOneGoes) {
  ASSERT_TRUE(driver.Connect());
  EXPECT_TRUE(Entry(Menu(), "Send &file...").look.enabled);
  Entry(Menu(), "Send &file...").run();  // cancelled: nothing sent
  EXPECT_EQ(window.lastUse, TMonitorWindow::TFileUse::Send);
  EXPECT_EQ(window.run, nullptr);

  window.chosenFile = (Folder() / "missing.bin").string();
  Entry(Menu(), "Send &file...").run();
  ASSERT_EQ(window.failures.size(), 1u);
  EXPECT_EQ(window.failures[0].rfind(window.chosenFile + ": ", 0), 0u) << window.failures[0];
  EXPECT_FALSE(session.SendingFile());

  window.chosenFile = File("a.bin", 100).string();
  LineFull();
  Entry(Menu(), "Send &file...").run();
  ASSERT_TRUE(session.SendingFile());
  const auto sending = Menu();
  EXPECT_EQ(std::count_if(sending.begin(), sending.end(), [](const MenuEntry& e) { return e.path == "Send &file..."; }),
            0);
  Entry(sending, "Cancel sending &file").run();
  EXPECT_FALSE(session.SendingFile());
  EXPECT_EQ(messages, std::vector<std::string>{"send-file: a.bin stopped after 0 bytes: cancelled"});

  driver.Disconnect();
  EXPECT_FALSE(Entry(Menu(), "Send &file...").look.enabled);
}

// Each Transfer entry asks for its kind of file (open, save as, a folder) and starts its transfer:
// a sender answers the receiver's "C" with its first block (128 bytes, or 1024 for XMODEM-1K), a
// receiver asks with "C" at once. A refusal is shown; the entries are greyed without a port or
// while a file or a transfer goes, Send file... too while a transfer goes; Cancel transfer while
// one goes sends CAN CAN and drops the partial file.
TEST_F(MonitorSessionTest, TransferEntriesStartTheirKindAndCancel) {
  using U = TMonitorWindow::TFileUse;
  ASSERT_TRUE(driver.Connect());
  const std::string source = File("source.bin", 2000).string();
  struct Case {
    const char* path;
    U use;
    std::string file;
    char first;  // the first byte the run writes once the peer asked (senders) or at once
  };
  const Case cases[] = {{"&Transfer/&XMODEM send...", U::Send, source, '\x01'},
                        {"&Transfer/XMODEM-&1K send...", U::Send, source, '\x02'},
                        {"&Transfer/&YMODEM send...", U::Send, source, '\x01'},
                        {"&Transfer/XMODEM &receive...", U::Receive, (Folder() / "got.bin").string(), 'C'},
                        {"&Transfer/YMODEM r&eceive...", U::Folder, Folder().string(), 'C'}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    window.chosenFile.clear();
    window.run = nullptr;
    Entry(Menu(), c.path).run();  // the dialog cancelled: nothing starts
    EXPECT_EQ(window.lastUse, c.use);
    EXPECT_EQ(window.run, nullptr);
    window.chosenFile = c.file;
    fake.Device().line.clear();
    Entry(Menu(), c.path).run();
    ASSERT_TRUE(session.Transferring());
    if (c.use == U::Send) {
      fake.Device().Receive({'C'});
      fake.FireAllTimers();
    }
    ASSERT_FALSE(Written().empty());
    EXPECT_EQ(Written()[0], c.first) << Written().size();
    session.StopMenuRun();
    EXPECT_FALSE(session.Transferring());
    EXPECT_NE(Written().find("\x18\x18"), std::string::npos) << "CAN CAN when cancelled";
  }
  EXPECT_FALSE(std::filesystem::exists(Folder() / "got.bin"));
  EXPECT_TRUE(window.failures.empty()) << window.failures.front();

  window.chosenFile = (Folder() / "missing.bin").string();
  Entry(Menu(), "&Transfer/&XMODEM send...").run();
  ASSERT_EQ(window.failures.size(), 1u);
  EXPECT_NE(window.failures[0].find("missing.bin"), std::string::npos) << window.failures[0];

  window.chosenFile = source;
  Entry(Menu(), "&Transfer/&YMODEM send...").run();
  ASSERT_TRUE(session.Transferring());
  const auto going = Menu();
  for (const Case& c : cases) EXPECT_FALSE(Entry(going, c.path).look.enabled) << c.path;
  EXPECT_FALSE(Entry(going, "Send &file...").look.enabled);
  messages.clear();
  Entry(going, "&Transfer/&Cancel transfer").run();
  EXPECT_FALSE(session.Transferring());
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].rfind("ymodem: failed after 0 bytes", 0), 0u) << messages[0];
  EXPECT_TRUE(Entry(Menu(), "&Transfer/&XMODEM send...").look.enabled);

  LineFull();
  window.chosenFile = File("b.bin", 100).string();
  Entry(Menu(), "Send &file...").run();
  ASSERT_TRUE(session.SendingFile());
  EXPECT_FALSE(Entry(Menu(), "&Transfer/&XMODEM send...").look.enabled) << "a file going";
  session.StopMenuRun();
  driver.Disconnect();
  EXPECT_FALSE(Entry(Menu(), "&Transfer/&XMODEM send...").look.enabled) << "no port";
}

// While a transfer from the menu runs, typed bytes (the input line, keys, a share's clients) are
// not put into its blocks: dropped and told once; once it has ended, typing goes out again.
TEST_F(MonitorSessionTest, NothingTypedGoesIntoARunningTransfer) {
  ASSERT_TRUE(driver.Connect());
  window.chosenFile = File("source.bin", 2000).string();
  Entry(Menu(), "&Transfer/&XMODEM send...").run();
  ASSERT_TRUE(session.Transferring());
  fake.Device().line.clear();
  messages.clear();
  EXPECT_EQ(session.SendToPort("AT\r"), 0u);
  session.SendTypedLine(u"AT");
  EXPECT_TRUE(Written().empty()) << Written();  // the sender waits for the peer's "C": nothing of its own yet
  EXPECT_EQ(messages, std::vector<std::string>{"a transfer is running: nothing typed is sent while it runs"});
  session.StopMenuRun();
  fake.Device().line.clear();
  EXPECT_EQ(session.SendToPort("AT\r"), 3u);
  EXPECT_EQ(Written(), "AT\r");
}

// The menu's views and the window's SetView go through the session: leaving the lines view with a
// line open has the window show that line whole, once, to the memo, the outputs and the plot; any
// other change shows nothing.
TEST_F(MonitorSessionTest, LeavingTheLinesViewEndsItsOpenLineInTheWindow) {
  const auto deliver = [this](const std::string& bytes) {
    session.Display().Format(reinterpret_cast<const std::uint8_t*>(bytes.data()),
                             static_cast<std::uint32_t>(bytes.size()));
  };
  Entry(Menu(), "&View/&Lines").run();
  ASSERT_EQ(session.Display().View(), TDisplayView::Lines);
  deliver("ok\r\n> ");
  session.SetView(TDisplayView::Lines);  // staying: the line stays open
  EXPECT_TRUE(window.fed.empty());
  EXPECT_EQ(session.Display().OpenLine(), "> ");

  Entry(Menu(), "&View/&Hexadecimal").run();
  EXPECT_EQ(session.Display().View(), TDisplayView::Hex);
  EXPECT_EQ(window.fed, (std::vector<std::string>{"memo: >  / ", "outputs: > ", "plot lines: > "}));

  session.SetView(TDisplayView::Lines);
  deliver("done\n");  // nothing open when the view changes: nothing to show
  session.SetView(TDisplayView::Text);
  EXPECT_EQ(window.fed.size(), 3u);
}

// A delivery reaches every view in one order: the terminal view first whatever the memo's view;
// the memo and the outputs the same two lines, the plot the bytes; in the lines view the open line
// goes to the memo alone, and the window's end writes it to the outputs whole.
TEST_F(MonitorSessionTest, ADeliveryGoesToEachViewAsItTakesIt) {
  const auto deliver = [this](const std::string& bytes) {
    session.Deliver(reinterpret_cast<const std::uint8_t*>(bytes.data()), static_cast<std::uint32_t>(bytes.size()));
  };
  session.SetView(TDisplayView::Text);
  deliver("hi");
  ASSERT_EQ(window.fed.size(), 4u);
  EXPECT_EQ(window.fed[0], "terminal: 2 bytes");
  const std::string lines = window.fed[1].substr(std::string("memo: ").size());
  EXPECT_NE(lines.find("hi"), std::string::npos) << lines;
  EXPECT_EQ(window.fed[2], "outputs: " + lines);
  EXPECT_EQ(window.fed[3], "plot: 2 bytes");

  window.fed.clear();
  session.SetView(TDisplayView::Lines);
  deliver("one\ntw");
  deliver("o\nthr");
  session.EndDeliveries();
  session.EndDeliveries();  // once: nothing is left open
  EXPECT_EQ(window.fed, (std::vector<std::string>{"terminal: 6 bytes", "memo: one / tw", "outputs: one",
                                                  "plot lines: one", "terminal: 5 bytes", "memo: two / thr",
                                                  "outputs: two", "plot lines: two", "outputs: thr"}));
}

TEST_F(MonitorSessionTest, RefusedControlLinesAreToldInTheirWords) {
  ASSERT_TRUE(driver.Connect());
  fake.fail.EscapeCommFunction = true;
  fake.fail.error = ERROR_INVALID_FUNCTION;
  session.SetControlLine(true, true);
  session.SetControlLine(false, false);
  session.SendBreak();
  ASSERT_EQ(window.failures.size(), 3u);
  EXPECT_EQ(window.failures[0], ControlLineFailure("DTR", ERROR_INVALID_FUNCTION));
  EXPECT_EQ(window.failures[1], ControlLineFailure("RTS", ERROR_INVALID_FUNCTION));
  EXPECT_EQ(window.failures[2], ControlLineFailure("Break", ERROR_INVALID_FUNCTION));
  EXPECT_NE(window.failures[0].find("no modem control lines"), std::string::npos);
}

TEST_F(MonitorSessionTest, APortOpenedIsTheChoiceTitledAndRemembered) {
  const std::filesystem::path folder = std::filesystem::temp_directory_path() / "monitor-session-test";
  std::filesystem::remove_all(folder);
  session.RememberedChoiceFile = folder / "last-port";
  session.Display().SetView(TDisplayView::Hex);
  session.SetLineEnd("\r");
  session.Input().mode = TInputMode::Hex;
  MonitorOptions options;
  options.device = "COM2";
  options.baudRate = 115200;
  session.PortOpened(options);
  EXPECT_EQ(session.Choice().device, "COM2");
  EXPECT_EQ(session.Choice().view, TDisplayView::Hex);  // the window's, not the dialog's
  EXPECT_EQ(session.Choice().lineEnd, "\r");
  EXPECT_EQ(session.Choice().inputMode, TInputMode::Hex);
  EXPECT_EQ(window.titles, std::vector<std::string>{PortTitle(options)});
  {
    std::ifstream file(session.RememberedChoiceFile);
    const std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    EXPECT_EQ(text, FormatRememberedChoice(session.Choice()));
  }
  EXPECT_TRUE(messages.empty());

  // A file where its folder should be: not remembered, and said so.
  std::filesystem::remove_all(folder);
  std::ofstream(folder.string()) << "x";
  session.PortOpened(options);
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].rfind("the port chosen is not remembered: ", 0), 0u) << messages[0];
  std::filesystem::remove_all(folder);
}

// The view the window has when it closes is the one remembered, the terminal view too; a window
// that neither opened a port from the dialog nor was started to choose one writes nothing.
TEST_F(MonitorSessionTest, TheViewAtTheCloseIsRememberedWithThePort) {
  const std::filesystem::path folder = std::filesystem::temp_directory_path() / "monitor-session-view-test";
  std::filesystem::remove_all(folder);
  session.RememberedChoiceFile = folder / "last-port";
  session.RememberChoice();
  EXPECT_FALSE(std::filesystem::exists(session.RememberedChoiceFile));

  MonitorOptions options;
  options.device = "COM2";
  session.PortOpened(options);
  window.terminalShown = true;
  session.Display().SetTimestamps(TTimestamps::Time);
  session.RememberChoice();
  std::string text;
  {
    std::ifstream file(session.RememberedChoiceFile);
    text.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
  }
  EXPECT_NE(text.find("view=terminal\n"), std::string::npos) << text;
  EXPECT_NE(text.find("timestamps=time\n"), std::string::npos) << text;
  EXPECT_NE(text.find("device=COM2\n"), std::string::npos) << text;
  std::filesystem::remove_all(folder);
}

}  // namespace

// The port's state and a longer piece of work go into the status line's text and draw it at once.
TEST_F(MonitorSessionTest, StatusLineStateAndActivityAreDrawnAtOnce) {
  session.Status().PortOpened("COM4 115200 8N1");
  session.SetPortState(TPortState::Back, "COM9");
  EXPECT_EQ(window.statusDrawn, 1);
  session.SetActivity("send-file: log.txt: 40%");
  EXPECT_EQ(window.statusDrawn, 2);
  const std::string text = session.Status().Text();
  EXPECT_NE(text.find("COM9"), std::string::npos) << text;
  EXPECT_NE(text.find("send-file: log.txt: 40%"), std::string::npos) << text;
  session.SetActivity({});
  EXPECT_EQ(session.Status().Text().find("send-file"), std::string::npos);
}

// A file sent from the menu: its progress in the status line while it goes, then its result there
// and told; one that stops (the port closed) is a failure shown to the user.
TEST_F(MonitorSessionTest, MenuRunsShowProgressAndTellTheirResult) {
  MonitorOptions choice;
  choice.charDelayMs = 1;  // a byte a millisecond: the send takes three seconds of the test's clock
  session.SetChoice(choice);
  const std::string path = File("menu-run.bin", 3000).string();
  ASSERT_TRUE(driver.Connect());
  session.Status().PortOpened("COM4 115200 8N1");

  ASSERT_EQ(session.SendFile(path), "");
  std::string during;
  for (int i = 0; i < 5000 && session.SendingFile(); ++i) {
    window.now += 1;
    window.run->Poll();
    if (i == 1500) during = session.Status().Text();
  }
  EXPECT_FALSE(session.SendingFile());
  EXPECT_NE(during.find("send-file: menu-run.bin: "), std::string::npos) << during;
  EXPECT_NE(session.Status().Text().find("| send-file: sent menu-run.bin, "), std::string::npos)
      << "the progress gives way to the result: " << session.Status().Text();
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].rfind("send-file: sent menu-run.bin, ", 0), 0u) << messages[0];
  EXPECT_TRUE(window.failures.empty());
  EXPECT_EQ(Written(), std::string(3000, 'x'));

  ASSERT_EQ(session.SendFile(path), "");
  driver.Disconnect();
  window.run->Poll();
  ASSERT_EQ(window.failures.size(), 1u);
  EXPECT_NE(window.failures[0].find("the port closed"), std::string::npos) << window.failures[0];
}
