// The Windows monitor's memo context menu, worked from the keyboard in this test's process: its
// entries, texts, access keys, marks and greyed states, from the right button, the context-menu key
// and Shift+F10; and what each entry does. The window's driver runs on the scripted fake platform
// (its COM3), so that the control lines and the break are seen as the calls that reach the device;
// one test opens a COM port that Wine maps to a pseudo-terminal (through wine_peer.py), which has no
// modem lines, and reads the words of that failure. Needs a display (Xvfb under ./test).
#include "FakeWinApi.h"
#include "ModemTransfer.h"
#include "TransferFiles.h"

#include "CommandLineRun.h"
#include "ContextMenu.h"
#include "Unit1.h"
#include "WindowsTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cwchar>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

const std::string kCom3 = "\\\\.\\COM3";  // the window's own port, which the fake has

std::string TempPath(const wchar_t* prefix) {
  wchar_t folder[MAX_PATH], name[MAX_PATH];
  ::GetTempPathW(MAX_PATH, folder);
  ::GetTempFileNameW(folder, prefix, 0, name);
  ::DeleteFileW(name);
  std::string out;
  for (const wchar_t* c = name; *c != 0; ++c) out += static_cast<char>(*c);
  return out;
}

std::string FileText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The log is written by a thread of its own: its text once it is `expected`, within a generous
// deadline.
std::string FileTextOnce(const std::string& path, const std::string& expected) {
  const DWORD start = ::GetTickCount();
  std::string text = FileText(path);
  while (text != expected && ::GetTickCount() - start < 20000) {
    ::Sleep(5);
    text = FileText(path);
  }
  return text;
}

void EmptyClipboard() {
  if (!::OpenClipboard(nullptr)) return;
  ::EmptyClipboard();
  ::CloseClipboard();
}

bool Has(const std::vector<std::wstring>& entries, const std::wstring& entry) {
  return std::find(entries.begin(), entries.end(), entry) != entries.end();
}

bool Shown(HWND wnd) { return (::GetWindowLongW(wnd, GWL_STYLE) & WS_VISIBLE) != 0; }

// The window on the fake platform, shown, with the entries a command line brings; what it says
// goes to `said`.
class MonitorMenu : public ::testing::Test {
 protected:
  void SetUp() override { Start(); }
  void TearDown() override { form.reset(); }

  void Start(const TForm1::TSettingsOverride& settings = nullptr) {
    form.reset();
    EmptyClipboard();
    form = std::make_unique<TForm1>(settings);
    ASSERT_TRUE(form->CommPortDriver1->Connected());
    form->OfferMenuEntries();
    form->OnMessage = [this](const std::string& line) { said.push_back(line); };
    form->Show();
  }
  TMenuRun Choose(const std::vector<std::wstring>& path) {
    TMenuRun run = ChooseFromContextMenu(form->Memo1->Handle(), path);
    EXPECT_TRUE(path.empty() || run.chosen) << run.trouble;
    return run;
  }
  // Bytes arriving at COM3, delivered by the driver's next poll.
  void Deliver(const std::vector<std::uint8_t>& bytes) {
    api.Device(kCom3).Receive(bytes);
    api.FireAllTimers();
  }
  std::string Memo() const { return std::string(form->Memo1->Model().Text()); }

  win32::FakeWinApi api;
  win32::ScopedWinApi scoped{api};
  std::unique_ptr<TForm1> form;
  std::vector<std::string> said;
};

TEST_F(MonitorMenu, HasEveryEntryWithItsAccessKeyInOrder) {
  const std::vector<std::wstring> expected = {L"Cu&t (disabled)",
                                              L"&Copy (disabled)",
                                              L"&Paste (disabled)",
                                              L"Delete (disabled)",
                                              L"-",
                                              L"Select &All (disabled)",
                                              L"-",
                                              L"&Follow new data\tScroll Lock [x]",
                                              L"-",
                                              L"P&ort...",
                                              L"&View",
                                              L"  &Decimal (*)",
                                              L"  &Hexadecimal ( )",
                                              L"  &Text ( )",
                                              L"  &Lines ( )",
                                              L"  T&erminal ( )",
                                              L"Ti&mestamps",
                                              L"  &Off (*)",
                                              L"  Time of &day ( )",
                                              L"  &Since previous ( )",
                                              L"&Input line",
                                              L"Line &end",
                                              L"  None ( )",
                                              L"  CR ( )",
                                              L"  LF ( )",
                                              L"  CR LF ( )",
                                              L"  LF CR (*)",
                                              L"I&nput",
                                              L"  &Text (*)",
                                              L"  &Hex ( )",
                                              L"Local ec&ho [x]",
                                              L"Send &file...",
                                              L"&Transfer",
                                              L"  &XMODEM send...",
                                              L"  XMODEM-&1K send...",
                                              L"  &YMODEM send...",
                                              L"  XMODEM &receive...",
                                              L"  YMODEM r&eceive...",
                                              L"&Send",
                                              L"  &Macros...",
                                              L"Control &lines",
                                              L"  &DTR [x]",
                                              L"  &RTS [x]",
                                              L"  Send &break",
                                              L"-",
                                              L"C&lear",
                                              L"&Save text as...",
                                              L"Lo&g to file...",
                                              L"-",
                                              L"&Plot"};
  EXPECT_EQ(Choose({}).entries, expected);

  // Port... opens the port dialog over the window.
  ASSERT_EQ(form->PortDialog(), nullptr);
  const TMenuRun run = Choose({L"P&ort..."});
  EXPECT_TRUE(Has(run.entries, L"P&ort..."));
  ASSERT_NE(form->PortDialog(), nullptr);
  EXPECT_TRUE(form->PortDialog()->Visible());
}

// Started without a command line the memo's menu is an edit control's own and Scroll Lock leaves
// following on; any command line (here a lone option: the window's own COM3) brings the rest.
TEST_F(MonitorMenu, OnlyACommandLineAddsEntriesToTheEditingOnes) {
  const std::vector<std::wstring> editing = {
      L"Cu&t (disabled)",       L"&Copy (disabled)", L"&Paste (disabled)", L"Delete (disabled)", L"-",
      L"Select &All (disabled)"};
  for (const std::vector<std::string>& arguments :
       {std::vector<std::string>{"monitor.exe"}, std::vector<std::string>{"monitor.exe", "--view", "hex"}}) {
    const bool commandLine = arguments.size() > 1;
    SCOPED_TRACE(commandLine ? "a command line" : "no command line");
    form.reset();
    TCommandLineRun run(arguments);
    ASSERT_FALSE(run.Finished());
    form = std::make_unique<TForm1>(run.Settings());
    ASSERT_FALSE(run.Attach(*form));
    ASSERT_TRUE(form->CommPortDriver1->Connected());
    form->Show();
    const std::vector<std::wstring> entries = Choose({}).entries;
    ASSERT_GE(entries.size(), editing.size());
    EXPECT_EQ(std::vector<std::wstring>(entries.begin(), entries.begin() + 6), editing);
    ::SendMessageW(form->Memo1->Handle(), WM_KEYDOWN, VK_SCROLL, 0);
    if (!commandLine) {
      EXPECT_EQ(entries, editing);
      EXPECT_TRUE(form->Memo1->Follow());
      EXPECT_TRUE(form->RememberedChoiceFile.empty());
    } else {
      for (const wchar_t* entry :
           {L"&Follow new data\tScroll Lock [x]", L"P&ort...", L"&Input line", L"&Send", L"C&lear", L"&Plot"})
        EXPECT_TRUE(Has(entries, entry)) << std::string(entry, entry + std::wcslen(entry));
      EXPECT_FALSE(form->Memo1->Follow());
    }
    form.reset();  // before the run it refers to
  }
}

TEST_F(MonitorMenu, OpensFromTheKeyboardBelowTheCaretOrAtTheMemosCorner) {
  const HWND memo = form->Memo1->Handle();
  ::SetFocus(memo);
  RECT client{};
  ::GetClientRect(memo, &client);
  POINT corner{0, 0};
  ::ClientToScreen(memo, &corner);
  const std::vector<std::wstring> byMouse = Choose({}).entries;

  // The context-menu key, and Shift+F10 (the keys as the system sends them to the focused control).
  const TMenuRun byAppsKey = RunContextMenu(
      [&] {
        ::SendMessageW(memo, WM_KEYDOWN, VK_APPS, 1);
        ::SendMessageW(memo, WM_KEYUP, VK_APPS, 0xC0000001);
      },
      {});
  BYTE keys[256];
  ::GetKeyboardState(keys);
  keys[VK_SHIFT] = 0x80;
  ::SetKeyboardState(keys);
  const TMenuRun byShiftF10 = RunContextMenu(
      [&] {
        ::SendMessageW(memo, WM_SYSKEYDOWN, VK_F10, 1);
        ::SendMessageW(memo, WM_SYSKEYUP, VK_F10, 0xC0000001);
      },
      {});
  keys[VK_SHIFT] = 0;
  ::SetKeyboardState(keys);
  for (const TMenuRun* run : {&byAppsKey, &byShiftF10}) {
    EXPECT_EQ(run->entries, byMouse);
    // The caret of the empty memo is in its first row: the menu opens just below it.
    EXPECT_GE(run->left, corner.x);
    EXPECT_LE(run->left, corner.x + 8);
    EXPECT_GT(run->top, corner.y);
    EXPECT_LE(run->top, corner.y + 30);
  }

  // The caret scrolled out of view (the wheel moves the view, not the caret): at the memo's corner.
  for (int i = 0; i < 200; ++i) form->Memo1->AppendLines({"J\xF6tt: 1 db byte", std::to_string(i) + "."});
  ::SendMessageW(memo, WM_MOUSEWHEEL, MAKEWPARAM(0, 10 * WHEEL_DELTA), MAKELPARAM(corner.x, corner.y));
  ASSERT_LT(form->Memo1->TopRow() + 40, form->Memo1->Model().CaretRow());
  const TMenuRun scrolled = RunContextMenu(
      [&] {
        ::SendMessageW(memo, WM_KEYDOWN, VK_APPS, 1);
        ::SendMessageW(memo, WM_KEYUP, VK_APPS, 0xC0000001);
      },
      {});
  EXPECT_FALSE(scrolled.entries.empty());
  EXPECT_EQ(scrolled.left, corner.x);
  EXPECT_EQ(scrolled.top, corner.y);
}

TEST_F(MonitorMenu, ViewAndTimestampsChangeTheLinesOfLaterDeliveries) {
  Deliver({0x41, 0x0D});
  Choose({L"&View", L"&Hexadecimal"});
  EXPECT_EQ(Memo(), "J\xF6tt: 2 db byte\n65.13.\n");  // what came before stays as it was
  Deliver({0x41, 0x0D});
  EXPECT_EQ(Memo(), "J\xF6tt: 2 db byte\n65.13.\nJ\xF6tt: 2 db byte\n41.0D.\n");
  Choose({L"&View", L"&Text"});
  form->Memo1->Clear();
  Deliver({'H', 'i', 0x0D});
  EXPECT_EQ(Memo(), "J\xF6tt: 3 db byte\nHi\\r\n");

  // The device's lines, the open one as it grows; leaving the view ends it where it stands.
  Choose({L"&View", L"&Lines"});
  form->Memo1->Clear();
  Deliver({'o', 'k', 0x0D, 0x0A, '>', ' '});
  EXPECT_EQ(Memo(), "ok\n> \n");
  Deliver({'l', 's'});
  EXPECT_EQ(Memo(), "ok\n> ls\n");
  Choose({L"&View", L"&Decimal"});
  Choose({L"&View", L"&Lines"});
  Deliver({'x', 0x0A});
  EXPECT_EQ(Memo(), "ok\n> ls\nx\n");
  Choose({L"&View", L"&Text"});

  // Since previous, on a clock the test moves.
  std::int64_t now = 5000;
  form->DisplayLines().SetClock([&] { return TDeliveryTime{0, now}; });
  Choose({L"Ti&mestamps", L"&Since previous"});
  form->Memo1->Clear();
  Deliver({'a'});
  now += 250;
  Deliver({'b'});
  EXPECT_EQ(Memo(), "+0.000 J\xF6tt: 1 db byte\na\n+0.250 J\xF6tt: 1 db byte\nb\n");
  Choose({L"Ti&mestamps", L"Time of &day"});
  EXPECT_EQ(form->DisplayLines().Timestamps(), TTimestamps::Time);

  // The marks follow.
  const std::vector<std::wstring> entries = Choose({}).entries;
  EXPECT_TRUE(Has(entries, L"  &Text (*)"));
  EXPECT_TRUE(Has(entries, L"  &Decimal ( )"));
  EXPECT_TRUE(Has(entries, L"  Time of &day (*)"));
  EXPECT_TRUE(Has(entries, L"  &Off ( )"));
}

TEST_F(MonitorMenu, InputLineShowsAndHidesTheFieldAndItsButton) {
  EXPECT_FALSE(Shown(form->Edit1));
  Choose({L"&Input line"});
  EXPECT_TRUE(form->InputLineShown());
  EXPECT_TRUE(Shown(form->Edit1));
  EXPECT_TRUE(Shown(form->Button2));
  EXPECT_EQ(::GetFocus(), form->Edit1);
  EXPECT_TRUE(Has(Choose({}).entries, L"&Input line [x]"));

  // Enter in the field sends it, with the default line end (LF CR).
  ::SetWindowTextW(form->Edit1, L"AT");
  ::SendMessageW(form->Edit1, WM_KEYDOWN, VK_RETURN, 0);
  const std::vector<std::uint8_t>& line = api.Device(kCom3).line;
  EXPECT_EQ(std::string(line.begin(), line.end()), "AT\n\r");

  ::SetWindowTextW(form->Edit1, L"kept");
  Choose({L"&Input line"});
  EXPECT_FALSE(form->InputLineShown());
  EXPECT_FALSE(Shown(form->Edit1));
  EXPECT_FALSE(Shown(form->Button2));
  EXPECT_EQ(::GetFocus(), form->Memo1->Handle());
  Choose({L"&Input line"});
  EXPECT_TRUE(Shown(form->Edit1));
  wchar_t text[16] = {};
  ::GetWindowTextW(form->Edit1, text, 16);
  EXPECT_EQ(std::wstring(text), L"kept");
}

// Typing into the input line with the window's messages: WM_CHAR for each character, WM_KEYDOWN
// for Enter and the arrows.
void Type(HWND edit, const std::wstring& text) {
  for (wchar_t c : text) ::SendMessageW(edit, WM_CHAR, c, 0);
}
void Key(HWND edit, WPARAM key) { ::SendMessageW(edit, WM_KEYDOWN, key, 0); }
std::wstring FieldText(HWND edit) {
  wchar_t text[64] = {};
  ::GetWindowTextW(edit, text, 64);
  return text;
}

// The menu's line end and hex mode decide what Enter sends, echoed in the memo after "» " and
// switched off from the menu; a refused line stays in the field, is told and sends nothing; Up and
// Down walk through what was sent, the line being typed kept.
TEST_F(MonitorMenu, TheInputLinesEndModeEchoAndHistoryWorkFromTheKeyboard) {
  const std::string history = TempPath(L"his"), log = TempPath(L"log");
  form->SetInputHistoryFile(history);
  ASSERT_EQ(form->StartLog(log), "");
  Choose({L"&Input line"});
  Choose({L"Line &end", L"CR"});
  const HWND edit = form->Edit1;
  const std::vector<std::uint8_t>& line = api.Device(kCom3).line;
  Type(edit, L"AT\\x01");
  Key(edit, VK_RETURN);
  EXPECT_EQ(std::string(line.begin(), line.end()), "AT\x01\r");
  EXPECT_EQ(Memo(), "\xBB 65.84.1.13.\n");
  EXPECT_EQ(FileTextOnce(log, "\xC2\xBB 65.84.1.13.\r\n"), "\xC2\xBB 65.84.1.13.\r\n");  // UTF-8 in the log
  EXPECT_TRUE(FieldText(edit).empty());

  Choose({L"I&nput", L"&Hex"});
  const std::vector<std::wstring> entries = Choose({}).entries;
  for (const wchar_t* entry : {L"  CR (*)", L"  &Hex (*)", L"Local ec&ho [x]"})
    EXPECT_TRUE(Has(entries, entry)) << entry;
  ::ShowWindow(form->Handle(), SW_HIDE);  // the refusal's words then go to OnMessage alone, without a box
  Type(edit, L"41 4");
  Key(edit, VK_RETURN);
  EXPECT_EQ(FieldText(edit), L"41 4");
  ASSERT_FALSE(said.empty());
  EXPECT_EQ(said.back(), "hex input: \"4\" is half a byte: each byte is two hex digits (0D, not D)");
  EXPECT_EQ(line.size(), 4u);
  form->Show();

  Key(edit, VK_UP);
  EXPECT_EQ(FieldText(edit), L"AT\\x01");
  Key(edit, VK_UP);  // the oldest stays
  EXPECT_EQ(FieldText(edit), L"AT\\x01");
  Key(edit, VK_DOWN);
  EXPECT_EQ(FieldText(edit), L"41 4");
  ::SetWindowTextW(edit, L"0d0A");
  Choose({L"Local ec&ho"});
  Key(edit, VK_RETURN);
  EXPECT_EQ(std::string(line.begin() + 4, line.end()), "\r\n");  // the pairs alone
  EXPECT_EQ(Memo(), "\xBB 65.84.1.13.\n");                       // no echo now
  EXPECT_EQ(FileText(history), "AT\\x01\n0d0A\n");
  form->StopLog();
  ::DeleteFileA(history.c_str());
  ::DeleteFileA(log.c_str());
}

// A key as the program's message loop gets it: posted to the control with the focus and passed
// through the window's dialogs first.
void PressDialogKey(TForm1& form, WPARAM key) {
  MSG down{::GetFocus(), WM_KEYDOWN, key, 1, 0, {}};
  ASSERT_NE(down.hwnd, nullptr);
  if (!form.TranslateDialogMessage(down)) ::DispatchMessageW(&down);
}

// Send > Macros...: modal over the window, labels F1..F12 beside their fields, Tab from field to
// field; Enter takes the edited (UTF-8) texts, writes them to the file and F3 sends them; a bad
// escape keeps the dialog with its words and the field it names focused, nothing written or taken;
// Esc leaves everything as it was.
TEST_F(MonitorMenu, MacrosDialogTakesWritesAndRefusesTexts) {
  const std::string file = TempPath(L"mac");
  form->SetMacrosFile(file);
  Choose({L"&Send", L"&Macros..."});
  TMacrosDialog* dialog = form->MacrosDialog();
  ASSERT_NE(dialog, nullptr);
  ASSERT_TRUE(dialog->Visible());
  EXPECT_FALSE(::IsWindowEnabled(form->Handle()));
  for (int key = 1; key <= TMacros::kKeys; ++key)
    EXPECT_EQ(FieldText(::GetDlgItem(dialog->Handle(), TMacrosDialog::kLabelId + 2 * (key - 1))),
              L"F" + std::to_wstring(key));
  EXPECT_EQ(::GetFocus(), dialog->Fields[0]);
  PressDialogKey(*form, VK_TAB);
  EXPECT_EQ(::GetFocus(), dialog->Fields[1]);

  ::SetWindowTextW(dialog->Fields[0], L"AT\\r");
  ::SetWindowTextW(dialog->Fields[2], L"\u00e9\\x21");
  PressDialogKey(*form, VK_RETURN);
  EXPECT_FALSE(dialog->Visible());
  EXPECT_TRUE(::IsWindowEnabled(form->Handle()));
  const std::string written = "F1=AT\\r\nF3=\xC3\xA9\\x21\n";
  EXPECT_EQ(FileText(file), written);
  const std::vector<std::uint8_t>& line = api.Device(kCom3).line;
  Key(form->Memo1->Handle(), VK_F3);
  Key(form->Memo1->Handle(), VK_F1);
  EXPECT_EQ(std::string(line.begin(), line.end()), "\xC3\xA9!AT\r");

  // Shown again, filled from the macros; a bad escape in F5 (after a good change to F1).
  Choose({L"&Send", L"&Macros..."});
  ASSERT_TRUE(dialog->Visible());
  EXPECT_EQ(FieldText(dialog->Fields[2]), L"\u00e9\\x21");
  ::SetWindowTextW(dialog->Fields[0], L"ATZ\\r");
  ::SetWindowTextW(dialog->Fields[4], L"go\\q");
  PressDialogKey(*form, VK_RETURN);
  ASSERT_TRUE(dialog->Visible());
  EXPECT_TRUE(Shown(dialog->ReasonLabel));
  const std::string why = MacroRefusal(5, "go\\q");
  ASSERT_EQ(why.rfind("F5: ", 0), 0u) << why;
  wchar_t reason[256] = {};
  ::GetWindowTextW(dialog->ReasonLabel, reason, 256);
  EXPECT_EQ(std::wstring(reason), std::wstring(why.begin(), why.end()));
  EXPECT_EQ(::GetFocus(), dialog->Fields[4]);
  EXPECT_FALSE(::IsWindowEnabled(form->Handle()));
  EXPECT_EQ(FileText(file), written);
  EXPECT_EQ(form->Macros().Text(1), "AT\\r");

  PressDialogKey(*form, VK_ESCAPE);
  EXPECT_FALSE(dialog->Visible());
  EXPECT_TRUE(::IsWindowEnabled(form->Handle()));
  EXPECT_EQ(FileText(file), written);
  EXPECT_EQ(form->Macros().Text(1), "AT\\r");
  ::DeleteFileA(file.c_str());
}

// F1..F12 with a macro send it from the memo, the input line and the terminal view (F10 comes as
// a system key); a key without one, or with Shift held, sends nothing; without a command line the
// keys send nothing at all.
TEST_F(MonitorMenu, FunctionKeysSendTheirMacros) {
  const std::string macros = TempPath(L"mac");
  std::ofstream(macros, std::ios::binary) << "F1=AT\\r\nF10=ten\nF12=\\x00!\n";
  form->SetMacrosFile(macros);
  Choose({L"&Input line"});
  const std::vector<std::uint8_t>& line = api.Device(kCom3).line;
  Key(form->Memo1->Handle(), VK_F1);
  Type(form->Edit1, L"draft");
  Key(form->Edit1, VK_F12);
  ::SendMessageW(form->Edit1, WM_SYSKEYDOWN, VK_F10, 0);
  EXPECT_EQ(std::string(line.begin(), line.end()), std::string("AT\r\0!ten", 8));
  EXPECT_EQ(FieldText(form->Edit1), L"draft");  // the line's text stays
  Key(form->Edit1, VK_F2);
  BYTE keys[256] = {};
  ::GetKeyboardState(keys);
  keys[VK_SHIFT] = 0x80;
  ::SetKeyboardState(keys);
  Key(form->Memo1->Handle(), VK_F1);
  keys[VK_SHIFT] = 0;
  ::SetKeyboardState(keys);
  EXPECT_EQ(line.size(), 8u);
  form->ShowTerminal(true);
  ASSERT_NE(form->TerminalView1, nullptr);
  Key(form->TerminalView1->Handle(), VK_F1);
  EXPECT_EQ(std::string(line.begin() + 8, line.end()), "AT\r");

  form.reset();
  api.Device(kCom3).line.clear();
  TForm1 plain(nullptr);
  ASSERT_TRUE(plain.CommPortDriver1->Connected());
  plain.SetMacrosFile(macros);  // even with macros the plain window's keys are its own
  plain.Show();
  Key(plain.Memo1->Handle(), VK_F1);
  Key(plain.Edit1, VK_F1);
  EXPECT_TRUE(api.Device(kCom3).line.empty());
  ::DeleteFileA(macros.c_str());
}

TEST_F(MonitorMenu, ControlLinesAndBreakReachTheDevice) {
  win32::FakeDevice& device = api.Device(kCom3);
  Choose({L"Control &lines", L"&DTR"});  // raised at open
  EXPECT_FALSE(device.dtr);
  EXPECT_FALSE(form->CommPortDriver1->DTRRaised());
  Choose({L"Control &lines", L"&RTS"});
  EXPECT_FALSE(device.rts);
  std::vector<std::wstring> entries = Choose({}).entries;
  EXPECT_TRUE(Has(entries, L"  &DTR"));
  EXPECT_TRUE(Has(entries, L"  &RTS"));
  Choose({L"Control &lines", L"&DTR"});
  EXPECT_TRUE(device.dtr);
  EXPECT_EQ(api.Count("EscapeCommFunction"), 3u);

  // The break is held, then ended by the driver's timer.
  Choose({L"Control &lines", L"Send &break"});
  EXPECT_TRUE(device.breakOn);
  api.FireAllTimers();
  EXPECT_FALSE(device.breakOn);
  EXPECT_TRUE(said.empty());

  // A device that refuses: told in words, on the message line and in a box over the window.
  api.fail.EscapeCommFunction = true;
  api.fail.error = ERROR_GEN_FAILURE;
  const TMenuRun refused = Choose({L"Control &lines", L"&DTR"});
  EXPECT_EQ(said, std::vector<std::string>{"DTR: the device refused it (error 31)"});
  EXPECT_EQ(refused.boxes, std::vector<std::wstring>{L"Form1: DTR: the device refused it (error 31)"});
  EXPECT_TRUE(device.dtr);
  EXPECT_TRUE(form->CommPortDriver1->DTRRaised());
  Choose({L"Control &lines", L"Send &break"});
  EXPECT_EQ(said.back(), "Break: the device refused it (error 31)");

  // Closed, the entries are greyed.
  form->CommPortDriver1->Disconnect();
  entries = Choose({}).entries;
  EXPECT_TRUE(Has(entries, L"  &DTR (disabled)"));
  EXPECT_TRUE(Has(entries, L"  &RTS (disabled)"));
  EXPECT_TRUE(Has(entries, L"  Send &break (disabled)"));
}

TEST_F(MonitorMenu, RtsIsGreyedWhileRtsCtsFlowDrivesIt) {
  Start([](TCommPortDriver& driver) { driver.SetHwFlow(hfRTSCTS); });
  const std::vector<std::wstring> entries = Choose({}).entries;
  EXPECT_TRUE(Has(entries, L"  &RTS [x] (disabled)"));
  EXPECT_TRUE(Has(entries, L"  &DTR [x]"));
}

TEST_F(MonitorMenu, ClearAndSaveTextAsWriteExactlyTheMemosTextInUtf8WithCrLf) {
  Deliver({0x41, 0x0D});
  const std::string path = TempPath(L"txt");
  { std::ofstream(path, std::ios::binary) << "an older file, longer than the text"; }
  std::vector<TForm1::TFileUse> asked;
  std::string answer = path;
  form->AskFileName = [&](TForm1::TFileUse use) {
    asked.push_back(use);
    return answer;
  };
  Choose({L"&Save text as..."});
  EXPECT_EQ(asked, std::vector<TForm1::TFileUse>{TForm1::TFileUse::Text});
  EXPECT_EQ(FileText(path), "J\xC3\xB6tt: 2 db byte\r\n65.13.\r\n");
  EXPECT_TRUE(said.empty());

  // Cancelled: nothing written, nothing said.
  answer.clear();
  Deliver({0x42});
  Choose({L"&Save text as..."});
  EXPECT_EQ(FileText(path), "J\xC3\xB6tt: 2 db byte\r\n65.13.\r\n");
  EXPECT_TRUE(said.empty());

  // A folder that is not there, and a folder given as the file: told in words, the box too.
  answer = "Z:\\nonexistent-folder\\x\\memo.txt";
  const TMenuRun missing = Choose({L"&Save text as..."});
  const std::string expected =
      "cannot create the file Z:\\nonexistent-folder\\x\\memo.txt: the folder "
      "Z:\\nonexistent-folder\\x does not exist; create it first, or name a file in a "
      "folder that exists";
  EXPECT_EQ(said, std::vector<std::string>{expected});
  ASSERT_EQ(missing.boxes.size(), 1u);
  EXPECT_EQ(missing.boxes[0], L"Form1: " + std::wstring(expected.begin(), expected.end()));
  wchar_t folder[MAX_PATH];
  ::GetTempPathW(MAX_PATH, folder);
  answer = std::string(folder, folder + std::wcslen(folder));
  if (answer.back() == '\\') answer.pop_back();
  Choose({L"&Save text as..."});
  EXPECT_EQ(said.back(), "the file " + answer + " is a folder; name a file in it, e.g. " + answer + "\\memo.txt");
  // A name Windows takes for a device (any case, a trailing space) is refused: the text would go there.
  answer = std::string(folder, folder + std::wcslen(folder)) + "Com5 .txt";
  Choose({L"&Save text as..."});
  EXPECT_EQ(said.back(), "cannot open the file " + answer +
                             ": to Windows that name is the device COM5 (COM5 with any "
                             "extension, in any folder); name the file otherwise, e.g. COM5-memo.txt");

  Choose({L"C&lear"});
  EXPECT_EQ(Memo(), "");
  answer = path;
  Choose({L"&Save text as..."});
  EXPECT_EQ(FileText(path), "");
  ::DeleteFileW(std::wstring(path.begin(), path.end()).c_str());
}

// Send file... sends the chosen file's bytes from a timer while the message loop runs, in order,
// and says the result in words; a file that cannot be read is told with its path (and a box);
// while a file goes (the line takes nothing) the entry cancels it, and the result says how far it
// got.
TEST_F(MonitorMenu, SendFileSendsTheChosenFileFromATimerAndCancels) {
  const std::string path = TempPath(L"snd");
  std::string content;
  for (int i = 0; i < 100000; ++i) content += static_cast<char>(i * 131 + i / 256);
  { std::ofstream(path, std::ios::binary) << content; }
  const std::string name = path.substr(path.find_last_of('\\') + 1);
  std::vector<TForm1::TFileUse> asked;
  std::string answer = "Z:\\nonexistent-folder\\a.bin";
  form->AskFileName = [&](TForm1::TFileUse use) {
    asked.push_back(use);
    return answer;
  };
  const TMenuRun missing = Choose({L"Send &file..."});
  EXPECT_EQ(asked, std::vector<TForm1::TFileUse>{TForm1::TFileUse::Send});
  ASSERT_EQ(said.size(), 1u);
  EXPECT_EQ(said[0].rfind("Z:\\nonexistent-folder\\a.bin: ", 0), 0u) << said[0];
  EXPECT_EQ(missing.boxes.size(), 1u);

  std::vector<std::uint8_t>& line = api.Device(kCom3).line;
  line.clear();
  answer = path;
  Choose({L"Send &file..."});
  // Progress lines may come first on a slow machine; the result comes last.
  const auto sent = [&] { return said.back().rfind("send-file: sent ", 0) == 0; };
  EXPECT_TRUE(PumpMessagesUntil(sent, 30000));
  EXPECT_EQ(std::string(line.begin(), line.end()), content);
  EXPECT_EQ(said.back().rfind("send-file: sent " + name + ", 97.7 KiB in ", 0), 0u) << said.back();
  EXPECT_TRUE(Has(Choose({}).entries, L"Send &file..."));

  // The line takes nothing: the file waits, and the entry cancels it.
  api.Device(kCom3).outQueued = form->CommPortDriver1->OutBufSize();
  api.Device(kCom3).drainPerQuery = 0;
  line.clear();
  Choose({L"Send &file..."});
  EXPECT_TRUE(form->Session().SendingFile());
  Choose({L"Cancel sending &file"});
  EXPECT_FALSE(form->Session().SendingFile());
  EXPECT_TRUE(line.empty());
  EXPECT_EQ(said.back(), "send-file: " + name + " stopped after 0 bytes: cancelled");
  ::DeleteFileW(std::wstring(path.begin(), path.end()).c_str());
}

// The far end of a transfer on COM3: an engine of the other side takes what the window wrote and
// answers, round after round of the message loop, until `done` holds.
template <typename Pred>
bool Converse(win32::FakeWinApi& api, modem::TModemTransfer& peer, Pred done) {
  std::vector<std::uint8_t>& line = api.Device(kCom3).line;
  return PumpMessagesUntil(
      [&] {
        const DWORD now = ::GetTickCount();
        peer.Receive(line.data(), line.size(), now);
        line.clear();
        peer.Poll(now);
        const std::string back = peer.TakeOutput();
        if (!back.empty()) api.Device(kCom3).Receive(std::vector<std::uint8_t>(back.begin(), back.end()));
        api.FireAllTimers();  // the driver's tick takes what came
        return done();
      },
      20000);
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

// Transfer: an XMODEM-1K send asks for a file to open and reaches the peer whole, the memo showing
// none of the protocol's bytes and the device again afterwards; a YMODEM receive asks for a folder
// and keeps the file whole there; Cancel transfer during an XMODEM receive (asked as a file to save)
// sends CAN CAN and leaves no file. The entries are greyed while a transfer goes.
TEST_F(MonitorMenu, TransfersSendReceiveAndCancel) {
  const std::string source = TempPath(L"xms");
  std::string content;
  for (int i = 0; i < 5000; ++i) content += static_cast<char>(i * 131 + i / 256);
  std::ofstream(source, std::ios::binary) << content;
  std::vector<TForm1::TFileUse> asked;
  std::string answer = source;
  form->AskFileName = [&](TForm1::TFileUse use) {
    asked.push_back(use);
    return answer;
  };
  const modem::TTimings timings;
  api.Device(kCom3).line.clear();

  Choose({L"&Transfer", L"XMODEM-&1K send..."});
  EXPECT_EQ(asked, std::vector<TForm1::TFileUse>{TForm1::TFileUse::Send});
  ASSERT_TRUE(form->Session().Transferring());
  const std::vector<std::wstring> going = Choose({}).entries;
  EXPECT_TRUE(Has(going, L"  &XMODEM send... (disabled)"));
  EXPECT_TRUE(Has(going, L"  &Cancel transfer"));
  MemorySink got;
  std::unique_ptr<modem::TModemTransfer> receiver =
      modem::MakeReceiver(modem::TProtocol::XModem1K, got, timings, ::GetTickCount());
  ASSERT_TRUE(Converse(api, *receiver, [&] {
    return !form->Session().Transferring() && receiver->State() != modem::TTransferState::Running;
  }));
  EXPECT_EQ(receiver->State(), modem::TTransferState::Succeeded) << receiver->Failure();
  EXPECT_EQ(got.data.substr(0, content.size()), content);
  EXPECT_EQ(Memo(), "") << "the protocol's bytes kept from the memo";
  ASSERT_FALSE(said.empty());
  EXPECT_EQ(said.back().rfind("xmodem: sent 1 file, ", 0), 0u) << said.back();
  Deliver({0x41, 0x0D});
  EXPECT_TRUE(PumpMessagesUntil([&] { return Memo().find("65.13.") != std::string::npos; }, 10000)) << Memo();

  // YMODEM into a folder.
  const std::string inbox = TempPath(L"ymr");
  ::CreateDirectoryW(std::wstring(inbox.begin(), inbox.end()).c_str(), nullptr);
  answer = inbox;
  asked.clear();
  Choose({L"&Transfer", L"YMODEM r&eceive..."});
  EXPECT_EQ(asked, std::vector<TForm1::TFileUse>{TForm1::TFileUse::Folder});
  ASSERT_TRUE(form->Session().Transferring());
  TFileSource files({source});
  ASSERT_EQ(files.Check(), "");
  std::unique_ptr<modem::TModemTransfer> sender =
      modem::MakeSender(modem::TProtocol::YModem, files, timings, ::GetTickCount());
  ASSERT_TRUE(Converse(api, *sender, [&] {
    return !form->Session().Transferring() && sender->State() != modem::TTransferState::Running;
  }));
  EXPECT_EQ(sender->State(), modem::TTransferState::Succeeded) << sender->Failure();
  const std::string kept = inbox + "\\" + source.substr(source.find_last_of('\\') + 1);
  EXPECT_EQ(FileText(kept), content) << kept;

  // An XMODEM receive cancelled after its first blocks.
  const std::string target = TempPath(L"xmr");
  answer = target;
  asked.clear();
  Choose({L"&Transfer", L"XMODEM &receive..."});
  EXPECT_EQ(asked, std::vector<TForm1::TFileUse>{TForm1::TFileUse::Receive});
  std::string big(200000, 'b');
  const std::string bigPath = TempPath(L"xmb");
  std::ofstream(bigPath, std::ios::binary) << big;
  TFileSource bigFile({bigPath});
  ASSERT_EQ(bigFile.Check(), "");
  sender = modem::MakeSender(modem::TProtocol::XModem1K, bigFile, timings, ::GetTickCount());
  ASSERT_TRUE(Converse(api, *sender, [&] { return sender->Progress().totalBytes >= 4096; }));
  Choose({L"&Transfer", L"&Cancel transfer"});
  EXPECT_FALSE(form->Session().Transferring());
  const std::vector<std::uint8_t>& line = api.Device(kCom3).line;
  EXPECT_NE(std::string(line.begin(), line.end()).find("\x18\x18"), std::string::npos);
  EXPECT_EQ(::GetFileAttributesW(std::wstring(target.begin(), target.end()).c_str()), INVALID_FILE_ATTRIBUTES);
  EXPECT_NE(said.back().find("cancelled"), std::string::npos) << said.back();
  for (const std::string& path : {source, bigPath, kept}) ::DeleteFileW(std::wstring(path.begin(), path.end()).c_str());
  ::RemoveDirectoryW(std::wstring(inbox.begin(), inbox.end()).c_str());
}

TEST_F(MonitorMenu, TheLogStartsAndStopsWhileRunningByTheRulesOfLog) {
  const std::string path = TempPath(L"log");
  { std::ofstream(path, std::ios::binary) << "earlier run\n"; }
  std::vector<TForm1::TFileUse> asked;
  std::string answer = "Z:\\nonexistent-folder\\x\\monitor.log";
  form->AskFileName = [&](TForm1::TFileUse use) {
    asked.push_back(use);
    return answer;
  };
  // A log that cannot be opened: --log's words.
  Choose({L"Lo&g to file..."});
  EXPECT_EQ(asked, std::vector<TForm1::TFileUse>{TForm1::TFileUse::Log});
  EXPECT_EQ(said, std::vector<std::string>{"cannot create the log file Z:\\nonexistent-folder\\x\\monitor.log: the "
                                           "folder Z:\\nonexistent-folder\\x does not exist; create it first, or "
                                           "name a file in a folder that exists"});
  EXPECT_FALSE(form->Logging());
  // A name Windows takes for a device: refused, as by --log.
  answer = "C:\\logs\\LPT1.log";
  Choose({L"Lo&g to file..."});
  EXPECT_EQ(said.back(),
            "cannot open the log file C:\\logs\\LPT1.log: to Windows that name is the device LPT1 (LPT1 "
            "with any extension, in any folder); name the file otherwise, e.g. LPT1-monitor.log");
  EXPECT_FALSE(form->Logging());

  Deliver({0x41});  // before the log: not in it
  answer = path;
  Choose({L"Lo&g to file..."});
  EXPECT_TRUE(form->Logging());
  const std::vector<std::wstring> entries = Choose({}).entries;
  EXPECT_TRUE(Has(entries, L"Stop lo&gging"));
  EXPECT_FALSE(Has(entries, L"Lo&g to file..."));
  Deliver({0xF6, 0x0D});
  // Appended, as UTF-8 with CR LF.
  EXPECT_EQ(FileTextOnce(path, "earlier run\nJ\xC3\xB6tt: 2 db byte\r\n246.13.\r\n"),
            "earlier run\nJ\xC3\xB6tt: 2 db byte\r\n246.13.\r\n");
  Choose({L"Stop lo&gging"});
  EXPECT_FALSE(form->Logging());
  Deliver({0x43});
  EXPECT_EQ(FileText(path), "earlier run\nJ\xC3\xB6tt: 2 db byte\r\n246.13.\r\n");
  EXPECT_TRUE(Has(Choose({}).entries, L"Lo&g to file..."));
  ::DeleteFileW(std::wstring(path.begin(), path.end()).c_str());
}

// On a COM port that Wine maps to a pseudo-terminal, which has no modem lines.
TEST(MonitorMenuOnAPty, ControlLinesThatTheDeviceCannotSetAreToldInWords) {
  if (!Peer::Available()) GTEST_SKIP() << "no peer for the COM port (run through wine_peer.py)";
  Peer peer;
  peer.Open();
  TForm1 form([&](TCommPortDriver& driver) { driver.SetPortName(peer.PortName()); });
  ASSERT_TRUE(form.CommPortDriver1->Connected());
  form.OfferMenuEntries();
  std::vector<std::string> said;
  form.OnMessage = [&](const std::string& line) { said.push_back(line); };
  form.Show();
  // Wine sets neither line on a pseudo-terminal (ERROR_NOT_SUPPORTED), but sends its break.
  for (const wchar_t* entry : {L"&DTR", L"&RTS"}) {
    const TMenuRun run = ChooseFromContextMenu(form.Memo1->Handle(), {L"Control &lines", entry});
    EXPECT_TRUE(run.chosen) << run.trouble;
    ASSERT_EQ(run.boxes.size(), 1u);
    ASSERT_FALSE(said.empty());
    EXPECT_EQ(run.boxes[0], L"Form1: " + std::wstring(said.back().begin(), said.back().end()));
  }
  EXPECT_EQ(said,
            (std::vector<std::string>{"DTR: this port does not support it (a network port, or a driver without it)",
                                      "RTS: this port does not support it (a network port, or a driver without it)"}));
  EXPECT_TRUE(form.CommPortDriver1->DTRRaised());  // as the driver left it at open
  const TMenuRun run = ChooseFromContextMenu(form.Memo1->Handle(), {L"Control &lines", L"Send &break"});
  EXPECT_TRUE(run.chosen) << run.trouble;
  EXPECT_TRUE(form.CommPortDriver1->BreakHeld());
  EXPECT_EQ(said.size(), 2u);
}

}  // namespace
