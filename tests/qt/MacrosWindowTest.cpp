// The window's macros: Send > Macros... opens the dialog of F1..F12, a bad text is refused with
// the key and its bad part named while the dialog stays open, good ones are kept in the user's file;
// F1..F12 pressed in the memo, the input line and the terminal view send their macros to the
// device. Without a command line the keys do nothing new and no file is read or written.
#include "FakeWinApi.h"
#include "Pty.h"
#include "QtCommandLine.h"
#include "WindowTestSupport.h"

#include <QDir>
#include <QLineEdit>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

using namespace win32;

namespace {

std::vector<std::uint8_t> Bytes(const std::string& text) { return {text.begin(), text.end()}; }

std::string FileText(const QString& path) {
  std::ifstream in(path.toStdString(), std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The user's settings in a folder of the test's own, for as long as this lives.
struct SettingsFolder {
  SettingsFolder() : had(qgetenv("XDG_CONFIG_HOME")) {
    qputenv("XDG_CONFIG_HOME", dir.path().toLocal8Bit());
    QDir(dir.path()).mkpath(QStringLiteral("serial-monitor"));
  }
  ~SettingsFolder() { qputenv("XDG_CONFIG_HOME", had); }
  QString Macros() const { return dir.filePath(QStringLiteral("serial-monitor/macros")); }
  QTemporaryDir dir;
  QByteArray had;
};

struct CommandLineWindow {
  explicit CommandLineWindow(const QStringList& options) {
    TestApp();
    QStringList args{QStringLiteral("monitor"), QString::fromStdString(pty.slavePath())};
    args += options;
    const CommandLineResult parsed = ParseCommandLine(args, QStringLiteral("/"));
    EXPECT_EQ(parsed.action, CommandLineAction::Run) << parsed.text;
    form = std::make_unique<TForm1>(parsed.options);
    form->show();
    form->activateWindow();
    EXPECT_TRUE(QTest::qWaitForWindowActive(form.get()));
  }
  Pty pty;
  std::unique_ptr<TForm1> form;
};

TEST(MacrosWindow, TheDialogRefusesABadTextNamingItsKeyAndKeepsGoodOnes) {
  SettingsFolder settings;
  CommandLineWindow w({});
  const std::vector<std::string> entries = MemoMenu(*w.form->Memo1, QStringLiteral("&Macros..."));
  EXPECT_NE(std::find(entries.begin(), entries.end(), "&Send"), entries.end());
  EXPECT_NE(std::find(entries.begin(), entries.end(), "  &Macros..."), entries.end());
  TMacrosDialog* dialog = w.form->MacrosDialog();
  ASSERT_NE(dialog, nullptr);
  ASSERT_TRUE(SpinUntil([dialog] { return dialog->isVisible(); }));
  EXPECT_EQ(dialog->windowTitle(), QStringLiteral("Macros"));

  QTest::keyClicks(dialog->Fields[0], QStringLiteral("AT\\r"));
  QTest::keyClicks(dialog->Fields[2], QStringLiteral("go\\q"));
  dialog->OkButton->click();
  EXPECT_TRUE(dialog->isVisible());
  EXPECT_TRUE(dialog->ReasonLabel->isVisibleTo(dialog));
  EXPECT_TRUE(dialog->ReasonLabel->text().startsWith(QStringLiteral("F3: \"\\q\" is not an escape")))
      << dialog->ReasonLabel->text().toStdString();
  EXPECT_TRUE(dialog->Fields[2]->hasFocus());
  EXPECT_FALSE(QFile::exists(settings.Macros()));
  EXPECT_TRUE(w.form->Macros().Empty());

  dialog->Fields[2]->setText(QStringLiteral("\\x1B[0m"));
  QTest::keyClick(dialog->Fields[2], Qt::Key_Return);  // OK is the default button
  EXPECT_FALSE(dialog->isVisible());
  EXPECT_EQ(FileText(settings.Macros()), "F1=AT\\r\nF3=\\x1B[0m\n");
  EXPECT_EQ(w.form->Macros().Bytes(3), "\x1B[0m");

  // Opened again it shows what is kept; Esc changes nothing.
  w.form->ShowMacrosDialog();
  EXPECT_EQ(dialog->Fields[0]->text(), QStringLiteral("AT\\r"));
  EXPECT_FALSE(dialog->ReasonLabel->isVisibleTo(dialog));
  dialog->Fields[0]->setText(QStringLiteral("changed"));
  QTest::keyClick(dialog->Fields[0], Qt::Key_Escape);
  EXPECT_FALSE(dialog->isVisible());
  EXPECT_EQ(w.form->Macros().Bytes(1), "AT\r");
}

TEST(MacrosWindow, FunctionKeysSendTheirMacrosFromTheMemoTheInputLineAndTheTerminalView) {
  SettingsFolder settings;
  { std::ofstream(settings.Macros().toStdString(), std::ios::binary) << "F1=AT\\r\nF12=\\x00bye\n"; }
  CommandLineWindow w({"--input"});
  TForm1& f = *w.form;
  ASSERT_TRUE(f.CommPortDriver1->Connected());
  QTest::keyClick(f.Memo1, Qt::Key_F1);
  EXPECT_EQ(w.pty.ReadMaster(3), Bytes("AT\r"));
  QTest::keyClicks(f.Edit1, QStringLiteral("draft"));
  QTest::keyClick(f.Edit1, Qt::Key_F12);
  EXPECT_EQ(w.pty.ReadMaster(4), Bytes(std::string("\0bye", 4)));
  EXPECT_EQ(f.Edit1->text(), QStringLiteral("draft"));  // the line's text stays
  // F2 has no macro, and F1 with Shift is another key: nothing goes.
  QTest::keyClick(f.Edit1, Qt::Key_F2);
  QTest::keyClick(f.Memo1, Qt::Key_F1, Qt::ShiftModifier);
  EXPECT_TRUE(w.pty.ReadMaster(1, Pty::Deadline(200)).empty());

  f.ShowTerminal(true);
  ASSERT_NE(f.TerminalView1, nullptr);
  QTest::keyClick(f.TerminalView1, Qt::Key_F1);
  EXPECT_EQ(w.pty.ReadMaster(3), Bytes("AT\r"));
}

TEST(MacrosWindow, WithoutACommandLineTheKeysDoNothingNewAndNoFileIsTouched) {
  SettingsFolder settings;
  const std::string kept = "F1=AT\\r\n";
  { std::ofstream(settings.Macros().toStdString(), std::ios::binary) << kept; }
  FakeWinApi fake;
  ScopedWinApi use{fake};
  TestApp();
  TForm1 form;
  form.show();
  ASSERT_TRUE(form.CommPortDriver1->Connected());
  QTest::keyClick(form.Memo1, Qt::Key_F1);
  QTest::keyClick(form.Edit1, Qt::Key_F1);
  QTest::qWait(50);
  EXPECT_TRUE(fake.Device().line.empty());
  EXPECT_TRUE(form.Macros().Empty());
  EXPECT_EQ(FileText(settings.Macros()), kept);
  for (const std::string& entry : MemoMenu(*form.Memo1)) EXPECT_EQ(entry.find("Macros"), std::string::npos) << entry;
}

}  // namespace
