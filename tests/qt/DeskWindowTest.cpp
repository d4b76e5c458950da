// The desktop start (monitor --choose): the memo fills the window with the input line below it and
// the status line along the bottom; the window opens as large as 80 x 24 characters of the memo's
// font the first time, and where it was closed after that, on a screen that is there; the status
// line says the port, its state through a loss and its return, the bytes in and out and what a
// longer piece of work is doing. The start without arguments has none of it.
#include "PortDialog.h"
#include "Pty.h"
#include "Reconnect.h"
#include "WindowTestSupport.h"

#include <QFontMetrics>
#include <QGuiApplication>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

#include <unistd.h>

#include <fstream>
#include <memory>
#include <sstream>
#include <string>

namespace {

class DeskWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    TestApp();
    ASSERT_TRUE(home.isValid());
    ASSERT_TRUE(pty.ok());
    ::setenv("XDG_CONFIG_HOME", home.path().toLocal8Bit().constData(), 1);
    link = home.filePath(QStringLiteral("ttyUSB0")).toStdString();
    PlugIn(pty);
  }
  void TearDown() override {
    form.reset();
    ::unsetenv("XDG_CONFIG_HOME");
  }
  void PlugIn(const Pty& device) {
    const std::string next = link + ".next";
    ASSERT_EQ(::symlink(device.slavePath().c_str(), next.c_str()), 0);
    ASSERT_EQ(::rename(next.c_str(), link.c_str()), 0);
  }
  // The window as `monitor --choose <args>` makes it, the remembered choice put under the command line.
  void Start(QStringList args = {}) {
    args.prepend(QStringLiteral("--choose"));
    args.prepend(QStringLiteral("monitor"));
    const CommandLineResult parsed = ParseCommandLine(args, QStringLiteral("/"));
    ASSERT_EQ(parsed.action, CommandLineAction::Run) << parsed.text;
    MonitorOptions options = parsed.options;
    ASSERT_EQ(ApplyRememberedChoice(RememberedChoicePath(), LinuxCommandLineSystem("/"), options), "");
    form = std::make_unique<TForm1>(options);
    form->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get()));
  }
  std::string Read(const std::filesystem::path& file) const {
    std::ifstream in(file);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
  // The status line as it reads once the window has looked again (its timer does so while it shows).
  bool StatusSays(const std::string& part) {
    return SpinUntil([&] {
      form->RefreshStatusLine();
      return form->StatusText().toStdString().find(part) != std::string::npos;
    });
  }
  static QRect Screen() { return QGuiApplication::primaryScreen()->availableGeometry(); }

  QTemporaryDir home;
  Pty pty;
  std::string link;
  std::unique_ptr<TForm1> form;
};

TEST_F(DeskWindowTest, TheFirstStartHoldsEightyByTwentyFourCharactersInTheLinesView) {
  Start();
  const QFontMetrics metrics(form->Memo1->font());
  const int columns = form->Memo1->viewport()->width() / metrics.averageCharWidth();
  const int rows = form->Memo1->viewport()->height() / metrics.lineSpacing();
  EXPECT_GE(columns, 80);
  EXPECT_LE(columns, 82);
  EXPECT_EQ(rows, 24);
  EXPECT_TRUE(form->Edit1->isVisible());
  ASSERT_NE(form->StatusBar1, nullptr);
  EXPECT_TRUE(form->StatusBar1->isVisible());
  // The status line along the bottom, the whole width, below the input line; the memo above both.
  EXPECT_EQ(form->StatusBar1->geometry().bottom(), form->height() - 1);
  EXPECT_EQ(form->StatusBar1->width(), form->width());
  EXPECT_LT(form->Edit1->geometry().bottom(), form->StatusBar1->geometry().top());
  EXPECT_LT(form->Memo1->geometry().bottom(), form->Edit1->geometry().top());
  EXPECT_EQ(form->DisplayLines().View(), TDisplayView::Lines);
  EXPECT_EQ(form->StatusText().toStdString(), "no port open | in 0 bytes, out 0 | no line errors");
}

// A file sent from the menu says its result in the status line, where the window's user looks.
TEST_F(DeskWindowTest, AFileSentFromTheMenuSaysItsResultInTheStatusLine) {
  Start({QString::fromStdString(link)});
  TPortDialog* dialog = form->ShowPortDialog();
  dialog->OpenButton->click();
  ASSERT_TRUE(form->CommPortDriver1->Connected()) << dialog->ReasonLabel->text().toStdString();
  const std::string path = home.filePath(QStringLiteral("hello.txt")).toStdString();
  std::ofstream(path) << "hello\n";
  ASSERT_EQ(form->Session().SendFile(path), "");
  EXPECT_TRUE(StatusSays("| send-file: sent hello.txt, 6 bytes in ")) << form->StatusText().toStdString();
  EXPECT_EQ(pty.ReadMaster(6), (std::vector<std::uint8_t>{'h', 'e', 'l', 'l', 'o', '\n'}));
}

TEST_F(DeskWindowTest, TheStatusLineFollowsThePortThroughALossAndItsReturn) {
  Start({QString::fromStdString(link)});
  TPortDialog* dialog = form->ShowPortDialog();
  dialog->OpenButton->click();
  ASSERT_TRUE(form->CommPortDriver1->Connected()) << dialog->ReasonLabel->text().toStdString();
  EXPECT_EQ(form->StatusText().toStdString(), link + " 19200 8N1 | open | in 0 bytes, out 0 | no line errors");

  ASSERT_EQ(pty.WriteMaster({'o', 'k', '\n'}), 3u);
  EXPECT_TRUE(StatusSays("| in 3 bytes, out 0 |")) << form->StatusText().toStdString();
  form->Edit1->setText(QStringLiteral("AT"));
  QTest::keyClick(form->Edit1, Qt::Key_Return);
  EXPECT_EQ(pty.ReadMaster(4), (std::vector<std::uint8_t>{'A', 'T', '\n', '\r'}));
  EXPECT_TRUE(StatusSays("| in 3 bytes, out 4 |")) << form->StatusText().toStdString();
  form->SetActivity("sending log.txt: 40%");
  EXPECT_EQ(form->StatusText().toStdString(),
            link + " 19200 8N1 | open | in 3 bytes, out 4 | no line errors | sending log.txt: 40%");
  form->SetActivity({});

  std::vector<std::string> messages;
  new TReconnector(form.get(), 200, [&](const std::string& line) { messages.push_back(line); });
  auto fresh = std::make_unique<Pty>();
  ASSERT_TRUE(fresh->ok());
  pty.CloseMaster();
  EXPECT_TRUE(StatusSays(link + " 19200 8N1 | lost, waiting for it to come back |"))
      << form->StatusText().toStdString();
  PlugIn(*fresh);
  EXPECT_TRUE(StatusSays(link + " 19200 8N1 | back |")) << form->StatusText().toStdString();
}

TEST_F(DeskWindowTest, ThePlaceAndTheViewAtTheCloseComeBackOnAScreenThatIsThere) {
  Start({QString::fromStdString(link)});
  form->ShowPortDialog()->OpenButton->click();
  ASSERT_TRUE(form->CommPortDriver1->Connected());
  form->ShowTerminal(true);
  form->move(Screen().left() + 30, Screen().top() + 20);
  form->resize(600, 400);
  const QPoint at = form->pos();
  form->close();
  EXPECT_NE(Read(RememberedChoicePath()).find("view=terminal\n"), std::string::npos) << Read(RememberedChoicePath());
  form.reset();

  Start();
  EXPECT_EQ(form->pos(), at);
  EXPECT_EQ(form->size(), QSize(600, 400));
  EXPECT_TRUE(form->TerminalShown());
  EXPECT_EQ(form->ShowPortDialog()->NameEdit->text().toStdString(), link);
  form.reset();

  // A place on a monitor since unplugged comes back on the screen there is, whole.
  std::ofstream(RememberedPlacePath()) << "left=" << Screen().right() + 2000 << "\ntop=" << Screen().bottom() + 500
                                       << "\nwidth=500\nheight=300\n";
  Start();
  EXPECT_TRUE(Screen().contains(QRect(form->pos(), form->size()))) << form->pos().x() << "," << form->pos().y();
  EXPECT_EQ(form->size(), QSize(500, 300));
}

// Without a command line the window is the 178-pixel column it always was, and closing it writes
// nothing; a command line without --choose keeps its window too.
TEST_F(DeskWindowTest, OtherStartsHaveNoneOfIt) {
  form = std::make_unique<TForm1>();
  EXPECT_EQ(form->size(), QSize(178, 557));
  EXPECT_EQ(form->StatusBar1, nullptr);
  form->show();
  form->close();
  EXPECT_FALSE(std::filesystem::exists(RememberedPlacePath()));
  const CommandLineResult parsed =
      ParseCommandLine(QStringList{"monitor", "--input", QString::fromStdString(link)}, QStringLiteral("/"));
  form = std::make_unique<TForm1>(parsed.options);
  EXPECT_EQ(form->size(), QSize(178, 557));
  EXPECT_EQ(form->StatusBar1, nullptr);
  form->show();
  form->close();
  EXPECT_FALSE(std::filesystem::exists(RememberedPlacePath()));
}

}  // namespace
