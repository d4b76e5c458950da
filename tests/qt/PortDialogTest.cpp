// The window steering itself, in process on the offscreen platform: the memo's context menu (its
// entries, texts and access keys, from the right button and from Shift+F10), the port dialog on a
// pseudo-terminal (Open, a bad name or field keeping the dialog with its reason, Cancel, Close port,
// the title, the remembered choice, names that read as HTML or are not UTF-8), the views and
// timestamps, control lines and break on a device without modem lines, on one that refuses them and
// on an RFC 2217 port, the log started and stopped from the menu, Save text as.
#include "FakeWinApi.h"
#include "NetServers.h"
#include "PortDialogModel.h"
#include "Pty.h"
#include "QtCommandLine.h"
#include "WindowTestSupport.h"

#include <QClipboard>
#include <QContextMenuEvent>
#include <QFile>
#include <QMenu>
#include <QTimer>
#include <QWindow>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace win32;

namespace {

class PortDialogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    TestApp();
    ASSERT_TRUE(pty.ok());
    folder = std::filesystem::temp_directory_path() /
             ("port-dialog-window-" + std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()));
  }
  void TearDown() override {
    form.reset();
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
  }
  // The window of `monitor <args>`, its remembered choice kept in the test's folder.
  void Start(QStringList args) {
    args.prepend(QStringLiteral("monitor"));
    const CommandLineResult parsed = ParseCommandLine(args, QStringLiteral("/"));
    ASSERT_EQ(parsed.action, CommandLineAction::Run) << parsed.text;
    form = std::make_unique<TForm1>(parsed.options);
    form->RememberedChoiceFile = folder / "serial-monitor" / "last-port";
    form->show();
  }
  // The context menu as it opens from `open` (which sends the event that opens it), described.
  std::vector<std::string> Menu(const std::function<void()>& open, const QString& trigger = {}) {
    return PopupMenu(open, trigger);
  }
  std::vector<std::string> RightClickMenu(const QString& trigger = {}) { return MemoMenu(*form->Memo1, trigger); }
  std::string Remembered() const {
    std::ifstream in(folder / "serial-monitor" / "last-port");
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

  Pty pty;
  std::filesystem::path folder;
  std::unique_ptr<TForm1> form;
};

TEST_F(PortDialogTest, TheContextMenuHasEveryEntryWithItsAccessKey) {
  Start({QString::fromStdString(pty.slavePath())});
  ASSERT_TRUE(form->CommPortDriver1->Connected());
  const std::vector<std::string> expected = {"Cu&t (disabled)",
                                             "&Copy (disabled)",
                                             "&Paste (disabled)",
                                             "Delete (disabled)",
                                             "Select &All (disabled)",
                                             "&Follow new data [x]",
                                             "P&ort...",
                                             "&View",
                                             "  &Decimal [x]",
                                             "  &Hexadecimal [ ]",
                                             "  &Text [ ]",
                                             "  &Lines [ ]",
                                             "  T&erminal [ ]",
                                             "Ti&mestamps",
                                             "  &Off [x]",
                                             "  Time of &day [ ]",
                                             "  &Since previous [ ]",
                                             "&Input line [ ]",
                                             "Line &end",
                                             "  None [ ]",
                                             "  CR [ ]",
                                             "  LF [ ]",
                                             "  CR LF [ ]",
                                             "  LF CR [x]",
                                             "I&nput",
                                             "  &Text [x]",
                                             "  &Hex [ ]",
                                             "Local ec&ho [x]",
                                             "Send &file...",
                                             "&Transfer",
                                             "  &XMODEM send...",
                                             "  XMODEM-&1K send...",
                                             "  &YMODEM send...",
                                             "  XMODEM &receive...",
                                             "  YMODEM r&eceive...",
                                             "&Send",
                                             "  &Macros...",
                                             "Control &lines",
                                             "  &DTR [x]",
                                             "  &RTS [x]",
                                             "  Send &break",
                                             "C&lear",
                                             "&Save text as...",
                                             "Lo&g to file...",
                                             "&Plot"};
  QGuiApplication::clipboard()->clear();
  EXPECT_EQ(RightClickMenu(), expected);

  // From the keyboard: Shift+F10 opens the same menu.
  form->Memo1->setFocus();
  const std::vector<std::string> byKey = Menu([&] { QTest::keyClick(form->Memo1, Qt::Key_F10, Qt::ShiftModifier); });
  EXPECT_EQ(byKey, expected);
}

TEST_F(PortDialogTest, ControlLinesFollowThePortAndAPtySaysItHasNone) {
  Start({QString::fromStdString(pty.slavePath()), "--dtr", "off", "-f", "hard"});
  ASSERT_TRUE(form->CommPortDriver1->Connected());
  std::vector<std::string> entries = RightClickMenu();
  EXPECT_NE(std::find(entries.begin(), entries.end(), "  &DTR [ ]"), entries.end());
  EXPECT_NE(std::find(entries.begin(), entries.end(), "  &RTS [x] (disabled)"), entries.end());  // RTS/CTS drives it

  RightClickMenu(QStringLiteral("&DTR"));
  EXPECT_EQ(form->LastControlLineFailure(), "DTR: this device has no modem control lines (a pseudo-terminal has none)");
  EXPECT_FALSE(form->CommPortDriver1->DTRRaised());

  // With no port open, the entries are greyed.
  form->CommPortDriver1->Disconnect();
  entries = RightClickMenu();
  EXPECT_NE(std::find(entries.begin(), entries.end(), "  &DTR [ ] (disabled)"), entries.end());
  EXPECT_NE(std::find(entries.begin(), entries.end(), "  Send &break (disabled)"), entries.end());
}

// A device that refuses DTR, RTS or a break (the fake platform's COM3): each entry says so in its
// own words, on standard error and in a box, and the line stays as it was.
class ControlLineRefusals : public PortDialogTest {
 protected:
  FakeWinApi fake;
  ScopedWinApi use{fake};
};

TEST_F(ControlLineRefusals, EachEntryTellsItsOwnFailure) {
  struct Case {
    const char* entry;
    DWORD code;
    const char* said;
  };
  const Case cases[] = {
      {"&DTR", ERROR_GEN_FAILURE, "DTR: the device refused it (error 31)"},
      {"&RTS", ERROR_GEN_FAILURE, "RTS: the device refused it (error 31)"},
      {"Send &break", ERROR_GEN_FAILURE, "Break: the device refused it (error 31)"},
      {"&RTS", ERROR_INVALID_FUNCTION, "RTS: this device has no modem control lines (a pseudo-terminal has none)"},
      {"Send &break", ERROR_INVALID_FUNCTION, "Break: this device cannot send a break"},
  };
  Start({"\\\\.\\COM3"});
  ASSERT_TRUE(form->CommPortDriver1->Connected());
  fake.fail.EscapeCommFunction = true;
  for (const Case& c : cases) {
    fake.fail.error = c.code;
    RightClickMenu(QString::fromLatin1(c.entry));
    EXPECT_EQ(form->LastControlLineFailure(), c.said) << c.entry;
    EXPECT_TRUE(form->CommPortDriver1->DTRRaised()) << c.entry;
    EXPECT_TRUE(form->CommPortDriver1->RTSRaised()) << c.entry;
    EXPECT_FALSE(form->CommPortDriver1->BreakHeld()) << c.entry;
  }
  const FakeDevice& device = fake.Device("\\\\.\\COM3");
  EXPECT_TRUE(device.dtr);
  EXPECT_TRUE(device.rts);
  EXPECT_FALSE(device.breakOn);
}

// Over RFC 2217 the entries are requests to the server: they go out as the menu says, and a server
// that answers another state is said in its words.
TEST_F(PortDialogTest, ControlLinesOfARemotePortAreRequestsToItsServer) {
  {
    netservers::ComPortServer server;
    Start({QString::fromStdString(server.Name())});
    ASSERT_TRUE(form->CommPortDriver1->Connected());
    const netservers::Bytes atOpen = server.ControlValues();  // flow control, DTR on, RTS on
    RightClickMenu(QStringLiteral("&DTR"));
    EXPECT_FALSE(form->CommPortDriver1->DTRRaised());
    RightClickMenu(QStringLiteral("&RTS"));
    EXPECT_FALSE(form->CommPortDriver1->RTSRaised());
    RightClickMenu(QStringLiteral("Send &break"));
    EXPECT_TRUE(SpinUntil([&] { return !form->CommPortDriver1->BreakHeld(); }));
    EXPECT_EQ(form->LastControlLineFailure(), "");
    netservers::Bytes expected = atOpen;
    expected.insert(expected.end(), {9, 12, 5, 6});  // DTR off, RTS off, break on and off
    EXPECT_EQ(server.ControlValues(), expected);
    form.reset();
  }
  netservers::ComPortServer contrary(netservers::ControlAnswers::Contrary);
  Start({QString::fromStdString(contrary.Name())});
  ASSERT_TRUE(form->CommPortDriver1->Connected());
  RightClickMenu(QStringLiteral("&DTR"));
  EXPECT_EQ(form->LastControlLineFailure(), "DTR: the server refused DTR off (it answered DTR on)");
  EXPECT_TRUE(form->CommPortDriver1->DTRRaised());
  form.reset();
}

// Whether anything opens a FIFO for reading while it is watched: a reader blocked in its open
// counts, so a watcher that opens it for writing without blocking lets such a reader go on (and
// sees it) instead of leaving the GUI thread blocked for good.
class FifoWatch {
 public:
  explicit FifoWatch(std::filesystem::path path)
      : path_(std::move(path)), thread_([this] {
          while (!stop_) {
            const int fd = ::open(path_.c_str(), O_WRONLY | O_NONBLOCK);
            if (fd >= 0) {
              opened_ = true;
              ::close(fd);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
          }
        }) {}
  ~FifoWatch() { Stop(); }
  bool Stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    return opened_;
  }

 private:
  std::filesystem::path path_;
  std::atomic<bool> stop_{false}, opened_{false};
  std::thread thread_;
};

// A remembered name that reads as HTML is shown as the text it is: the reason line neither turns
// bold nor loads the image a name points at (a FIFO here, which would hold the GUI thread).
TEST_F(PortDialogTest, ARememberedNameThatReadsAsHtmlShowsAsItStands) {
  std::filesystem::create_directories(folder / "serial-monitor");
  const std::filesystem::path fifo = folder / "fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  for (const std::string& name : {std::string("/dev/<b>BOLD</b>"), "/dev/<img src=\"" + fifo.string() + "\">"}) {
    SCOPED_TRACE(name);
    std::ofstream(folder / "serial-monitor" / "last-port") << "device=" << name << "\nbaud=9600\n";
    const CommandLineResult parsed = ParseCommandLine(QStringList{"monitor", "--choose"}, QStringLiteral("/"));
    ASSERT_EQ(parsed.action, CommandLineAction::Run) << parsed.text;
    MonitorOptions options = parsed.options;
    ApplyRememberedChoice(folder / "serial-monitor" / "last-port", LinuxCommandLineSystem("/"), options);
    ASSERT_EQ(options.device, name);
    form = std::make_unique<TForm1>(options);
    form->RememberedChoiceFile.clear();
    form->show();
    TPortDialog* dialog = form->ShowPortDialog();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(dialog));
    EXPECT_EQ(dialog->NameEdit->text().toStdString(), name);

    FifoWatch watch(fifo);
    dialog->OpenButton->click();
    ASSERT_TRUE(dialog->isVisible());
    EXPECT_EQ(dialog->ReasonLabel->textFormat(), Qt::PlainText);
    EXPECT_NE(dialog->ReasonLabel->text().toStdString().find(name), std::string::npos)
        << dialog->ReasonLabel->text().toStdString();
    dialog->grab();  // laid out and drawn: a rich text would load its images now
    QApplication::processEvents();
    EXPECT_FALSE(watch.Stop()) << "the FIFO was opened";
    form.reset();
  }
}

// A name that is not UTF-8 opens from the dialog filled in with it: the field keeps its bytes while
// it is not edited. The title shows the name's "[*]" as it stands (Qt's mark of a modified window).
TEST_F(PortDialogTest, ANameThatIsNotUtf8OpensFromTheDialog) {
  std::filesystem::create_directories(folder);
  const std::string name = (folder / "port[*]\xff\xfe").string();
  std::filesystem::create_symlink(pty.slavePath(), name);
  const CommandLineResult parsed = ParseCommandLine(QStringList{"monitor", "--choose", "x"}, QStringLiteral("/"));
  ASSERT_EQ(parsed.action, CommandLineAction::Run) << parsed.text;
  MonitorOptions options = parsed.options;
  options.device = name;
  form = std::make_unique<TForm1>(options);
  form->RememberedChoiceFile.clear();
  form->show();
  TPortDialog* dialog = form->ShowPortDialog();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(dialog));
  dialog->OpenButton->click();
  ASSERT_TRUE(form->CommPortDriver1->Connected()) << dialog->ReasonLabel->text().toStdString();
  EXPECT_EQ(form->CommPortDriver1->PortName(), name);
  EXPECT_TRUE(form->windowHandle()->title().contains(QStringLiteral("port[*]")))
      << form->windowHandle()->title().toStdString();
  // Edited, the field's text is the name.
  form->CommPortDriver1->Disconnect();
  dialog = form->ShowPortDialog();
  dialog->NameEdit->setText(QString::fromStdString(pty.slavePath()));
  dialog->OpenButton->click();
  ASSERT_TRUE(form->CommPortDriver1->Connected()) << dialog->ReasonLabel->text().toStdString();
  EXPECT_EQ(form->CommPortDriver1->PortName(), pty.slavePath());
}

TEST_F(PortDialogTest, ChooseOpensThePortFromTheDialog) {
  Start({"--choose", QString::fromStdString(pty.slavePath()), "-b", "115200"});
  EXPECT_FALSE(form->CommPortDriver1->Connected());  // nothing opens before the user says so
  TPortDialog* dialog = form->ShowPortDialog();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(dialog));
  EXPECT_EQ(dialog->windowTitle(), QStringLiteral("Port"));
  EXPECT_EQ(dialog->NameEdit->text().toStdString(), pty.slavePath());
  EXPECT_EQ(dialog->RateBox->currentText(), QStringLiteral("115200"));
  EXPECT_TRUE(SpinUntil([&] { return QApplication::focusWidget() == dialog->NameEdit; }));
  EXPECT_TRUE(dialog->OpenButton->isDefault());
  EXPECT_EQ(dialog->ModemLabel->text(), QStringLiteral("CTS -  DSR -  RI -  DCD -"));

  // A name that does not open keeps the dialog, with the command line's words.
  dialog->NameEdit->setText(QStringLiteral("/dev/ttyNOPE9"));
  QTest::keyClick(dialog->NameEdit, Qt::Key_Return);
  EXPECT_TRUE(dialog->isVisible());
  EXPECT_FALSE(form->CommPortDriver1->Connected());
  EXPECT_NE(dialog->ReasonLabel->text().indexOf(QStringLiteral("/dev/ttyNOPE9: no such device")), -1)
      << dialog->ReasonLabel->text().toStdString();
  // A field refused, in the option's words.
  dialog->NameEdit->setText(QString::fromStdString(pty.slavePath()));
  dialog->RateBox->setCurrentText(QStringLiteral("fast"));
  QTest::keyClick(dialog->NameEdit, Qt::Key_Return);
  EXPECT_TRUE(dialog->isVisible());
  EXPECT_TRUE(dialog->ReasonLabel->text().startsWith(QStringLiteral("Bit rate: invalid value \"fast\"")))
      << dialog->ReasonLabel->text().toStdString();
  EXPECT_EQ(form->windowTitle().toStdString(), NoPortTitle());  // how to open one, while none is

  // Enter opens it: the dialog closes, the title names the port, data shows, the choice is kept.
  dialog->RateBox->setCurrentText(QStringLiteral("115200"));
  dialog->ParityBox->setCurrentIndex(dialog->ParityBox->findData(QStringLiteral("even")));
  QTest::keyClick(dialog->NameEdit, Qt::Key_Return);
  ASSERT_TRUE(form->CommPortDriver1->Connected()) << dialog->ReasonLabel->text().toStdString();
  EXPECT_FALSE(dialog->isVisible());
  EXPECT_EQ(form->windowTitle().toStdString(), "Form1 - " + pty.slavePath() + " 115200 8E1");
  EXPECT_EQ(form->CommPortDriver1->Parity(), ptEVEN);
  ASSERT_EQ(pty.WriteMaster({0x41, 0x0D}), 2u);
  EXPECT_TRUE(SpinUntil([&] { return MemoText(*form).find("65.13.") != std::string::npos; })) << MemoText(*form);
  EXPECT_EQ(Remembered(), "device=" + pty.slavePath() +
                              "\nbaud=115200\ndatabits=8\nparity=even\nstopbits=1\nflow=none\nview=dec\ntimestamps="
                              "none\neol=lfcr\ninput=text\n");

  // Esc changes nothing; Close port closes it and the title says so.
  dialog = form->ShowPortDialog();
  dialog->RateBox->setCurrentText(QStringLiteral("300"));
  QTest::keyClick(dialog->NameEdit, Qt::Key_Escape);
  EXPECT_FALSE(dialog->isVisible());
  EXPECT_EQ(form->CommPortDriver1->BaudRateValue(), 115200u);
  EXPECT_TRUE(form->CommPortDriver1->Connected());
  dialog = form->ShowPortDialog();
  EXPECT_EQ(dialog->RateBox->currentText(), QStringLiteral("115200"));  // filled in again from the open port
  EXPECT_TRUE(dialog->ClosePortButton->isEnabled());
  dialog->ClosePortButton->click();
  EXPECT_FALSE(form->CommPortDriver1->Connected());
  EXPECT_EQ(form->windowTitle().toStdString(), NoPortTitle());
  EXPECT_FALSE(dialog->ClosePortButton->isEnabled());
  dialog->CancelButton->click();
  EXPECT_FALSE(dialog->isVisible());
}

// A port that works, then a name that does not open, Enter and Esc: the working port is open again
// with its settings, the dialog said so, the title still names it truthfully, and its data shows.
TEST_F(PortDialogTest, AFailedOpenKeepsTheWorkingPort) {
  Start({QString::fromStdString(pty.slavePath()), "-b", "115200"});
  ASSERT_TRUE(form->CommPortDriver1->Connected());
  const std::string title = "Form1 - " + pty.slavePath() + " 115200 8N1";
  EXPECT_EQ(form->windowTitle().toStdString(), title);  // named by the command line
  TPortDialog* dialog = form->ShowPortDialog();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(dialog));
  dialog->NameEdit->setText(QStringLiteral("/dev/ttyNOPE9"));
  dialog->RateBox->setCurrentText(QStringLiteral("9600"));
  QTest::keyClick(dialog->NameEdit, Qt::Key_Return);
  ASSERT_TRUE(dialog->isVisible());
  const std::string reason = dialog->ReasonLabel->text().toStdString();
  EXPECT_NE(reason.find("/dev/ttyNOPE9: no such device"), std::string::npos) << reason;
  EXPECT_NE(reason.find(pty.slavePath() + " 115200 8N1 is open again, as before."), std::string::npos) << reason;
  EXPECT_EQ(reason.find("--"), std::string::npos) << reason;  // nothing a window user cannot give
  QTest::keyClick(dialog->NameEdit, Qt::Key_Escape);
  EXPECT_FALSE(dialog->isVisible());

  EXPECT_TRUE(form->CommPortDriver1->Connected());
  EXPECT_EQ(form->CommPortDriver1->BaudRateValue(), 115200u);
  EXPECT_EQ(form->windowTitle().toStdString(), title);
  ASSERT_EQ(pty.WriteMaster({0x41}), 1u);
  EXPECT_TRUE(SpinUntil([&] { return MemoText(*form).find("65.") != std::string::npos; })) << MemoText(*form);
  EXPECT_EQ(Remembered(), "");  // nothing new was opened from the dialog
}

TEST_F(PortDialogTest, ViewsTimestampsInputLineClearAndTheLogFromTheMenu) {
  Start({QString::fromStdString(pty.slavePath())});
  ASSERT_TRUE(form->CommPortDriver1->Connected());
  RightClickMenu(QStringLiteral("&Hexadecimal"));
  ASSERT_EQ(pty.WriteMaster({0x41, 0x0D}), 2u);
  EXPECT_TRUE(SpinUntil([&] { return MemoText(*form).find("41.0D.") != std::string::npos; })) << MemoText(*form);
  RightClickMenu(QStringLiteral("Time of &day"));
  EXPECT_EQ(form->DisplayLines().Timestamps(), TTimestamps::Time);
  std::vector<std::string> entries = RightClickMenu();
  EXPECT_NE(std::find(entries.begin(), entries.end(), "  &Hexadecimal [x]"), entries.end());
  EXPECT_NE(std::find(entries.begin(), entries.end(), "  Time of &day [x]"), entries.end());

  RightClickMenu(QStringLiteral("&Input line"));
  EXPECT_TRUE(form->InputLineShown());
  RightClickMenu(QStringLiteral("&Input line"));
  EXPECT_FALSE(form->InputLineShown());

  // Only the user clears the memo, and the plot with it.
  form->ShowPlot();
  ASSERT_EQ(pty.WriteMaster({'1', ' ', '2', '\n'}), 4u);
  ASSERT_TRUE(SpinUntil([&] { return form->Plot()->Store().Samples() == 1; }));
  RightClickMenu(QStringLiteral("C&lear"));
  EXPECT_EQ(MemoText(*form), "");
  EXPECT_EQ(form->Plot()->Store().Samples(), 0u);
  EXPECT_TRUE(form->Plot()->Store().Series().empty());

  // The log, started and stopped while running: the lines between go to it, written out whole.
  const QString log = QString::fromStdString((folder / "run.log").string());
  std::filesystem::create_directories(folder);
  ASSERT_EQ(form->StartLog(log), QString());
  entries = RightClickMenu();
  ASSERT_GE(entries.size(), 2u);
  EXPECT_EQ(entries[entries.size() - 2], "Stop lo&gging");  // before Plot, which stays last
  RightClickMenu(QStringLiteral("&Decimal"));
  RightClickMenu(QStringLiteral("&Off"));
  ASSERT_EQ(pty.WriteMaster({0x42}), 1u);
  EXPECT_TRUE(SpinUntil([&] { return MemoText(*form).find("66.") != std::string::npos; }));
  RightClickMenu(QStringLiteral("Stop lo&gging"));
  EXPECT_FALSE(form->Logging());
  ASSERT_EQ(pty.WriteMaster({0x43}), 1u);
  EXPECT_TRUE(SpinUntil([&] { return MemoText(*form).find("67.") != std::string::npos; }));
  QFile file(log);
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  EXPECT_EQ(file.readAll().toStdString(), CountLine(1) + "\n66.\n");

  // Save text as: the memo's text, UTF-8.
  const QString saved = QString::fromStdString((folder / "memo.txt").string());
  ASSERT_EQ(form->SaveTextAs(saved), QString());
  QFile text(saved);
  ASSERT_TRUE(text.open(QIODevice::ReadOnly));
  EXPECT_EQ(text.readAll().toStdString(), MemoText(*form));
  EXPECT_NE(form->SaveTextAs(QStringLiteral("/nonexistent-folder/memo.txt")), QString());
}

}  // namespace
