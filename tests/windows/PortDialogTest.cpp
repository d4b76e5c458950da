// The Windows monitor's port dialog in this test's process: the window (TForm1) built here on a
// port that is not there, its dialog shown and driven by messages as a user's keys and clicks send
// them, and read back through WM_GETTEXT as assistive tools read it. The port opened from it is COM4,
// a pseudo-terminal whose far end wine_peer.py plays.
#include "CommandLineRun.h"
#include "Unit1.h"
#include "WindowsTestSupport.h"

#include <gtest/gtest.h>

#include <commctrl.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr unsigned kDeadlineMs = 60000;

std::string Text(HWND wnd) {
  wchar_t text[1024] = {};
  ::SendMessageW(wnd, WM_GETTEXT, std::size(text), reinterpret_cast<LPARAM>(text));
  std::string out;
  for (const wchar_t* c = text; *c != 0; ++c) out += *c < 0x80 ? static_cast<char>(*c) : '?';
  return out;
}

void SetText(HWND wnd, const char* text) {
  const std::wstring wide(text, text + std::char_traits<char>::length(text));
  ::SendMessageW(wnd, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(wide.c_str()));
}

// Picks the entry whose text is `text` in a drop-down list, as the user would.
void Pick(HWND box, const char* text) {
  const std::wstring wide(text, text + std::char_traits<char>::length(text));
  const LRESULT index =
      ::SendMessageW(box, CB_FINDSTRINGEXACT, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>(wide.c_str()));
  ASSERT_GE(index, 0) << text;
  ::SendMessageW(box, CB_SETCURSEL, static_cast<WPARAM>(index), 0);
}

std::string Cell(HWND list, int row, int column) {
  wchar_t text[512] = {};
  LVITEMW item{};
  item.iSubItem = column;
  item.pszText = text;
  item.cchTextMax = static_cast<int>(std::size(text));
  ::SendMessageW(list, LVM_GETITEMTEXTW, static_cast<WPARAM>(row), reinterpret_cast<LPARAM>(&item));
  std::string out;
  for (const wchar_t* c = text; *c != 0; ++c) out += static_cast<char>(*c);
  return out;
}

std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A key as the message loop gets it: posted to the control with the focus, and passed through the
// dialog's IsDialogMessage as the program's loop passes it.
void PressKey(TForm1& form, WPARAM key) {
  const HWND focus = ::GetFocus();
  ASSERT_NE(focus, nullptr);
  MSG down{focus, WM_KEYDOWN, key, 1, 0, {}};
  if (!form.TranslateDialogMessage(down)) ::DispatchMessageW(&down);
}

class PortDialog : public ::testing::Test {
 protected:
  void SetUp() override {
    // The window on a port that is not there; its choice COM4 at 115200 bit/s, 8N1.
    form_ = std::make_unique<TForm1>([](TCommPortDriver& driver) { driver.SetPortName("\\\\.\\COM199"); });
    folder_ = std::filesystem::temp_directory_path() / ("port-dialog-test-" + std::to_string(::GetCurrentProcessId()));
    form_->RememberedChoiceFile = folder_ / "serial-monitor" / "last-port.txt";
    MonitorOptions choice;
    choice.device = "COM4";
    choice.baudRate = 115200;
    form_->SetChoice(choice);
    form_->Show();
  }
  void TearDown() override {
    form_.reset();
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
  }
  // The peer's line behind COM4, fresh.
  bool OpenPeer() {
    if (!Peer::Available()) return false;
    peer_ = std::make_unique<Peer>();
    peer_->Open();
    return true;
  }
  std::string Title() const { return Text(form_->Handle()); }
  bool Connected() const { return form_->CommPortDriver1->Connected(); }

  std::unique_ptr<TForm1> form_;
  std::filesystem::path folder_;
  std::unique_ptr<Peer> peer_;
};

TEST_F(PortDialog, ItsControlsReadThroughWmGetText) {
  TPortDialog* dialog = form_->ShowPortDialog();
  ASSERT_NE(dialog, nullptr);
  const HWND wnd = dialog->Handle();
  EXPECT_TRUE(::IsWindowVisible(wnd));
  EXPECT_EQ(Text(wnd), "Port");
  EXPECT_EQ(::GetWindow(wnd, GW_OWNER), form_->Handle());
  EXPECT_EQ(::GetFocus(), dialog->NameEdit);  // the name field, its text selected
  DWORD start = 0, end = 0;
  ::SendMessageW(dialog->NameEdit, EM_GETSEL, reinterpret_cast<WPARAM>(&start), reinterpret_cast<LPARAM>(&end));
  EXPECT_EQ(start, 0u);
  EXPECT_EQ(end, 4u);

  // The fields, from the window's choice.
  const std::pair<HWND, const char*> fields[] = {{dialog->NameEdit, "COM4"},
                                                 {dialog->RateBox, "115200"},
                                                 {dialog->DataBitsBox, "8"},
                                                 {dialog->ParityBox, "None"},
                                                 {dialog->StopBitsBox, "1"},
                                                 {dialog->FlowBox, "None"},
                                                 {dialog->ModemLabel, "CTS -  DSR -  RI -  DCD -"},
                                                 {dialog->OpenButton, "&Open"},
                                                 {dialog->ClosePortButton, "C&lose port"},
                                                 {dialog->CancelButton, "Cancel"}};
  for (const auto& [control, text] : fields) EXPECT_EQ(Text(control), text);
  EXPECT_EQ(::SendMessageW(dialog->RateBox, CB_GETCOUNT, 0, 0),
            static_cast<LRESULT>(TPortDialogModel::CommonRates().size()));
  EXPECT_EQ(::SendMessageW(dialog->FlowBox, CB_GETCOUNT, 0, 0), 3);
  // Each label names its field, with the letter that reaches it.
  EXPECT_EQ(Text(::GetDlgItem(wnd, TPortDialog::kNameLabelId)), "&Name:");
  EXPECT_EQ(Text(::GetDlgItem(wnd, TPortDialog::kRateLabelId)), "&Bit rate:");
  // Open is the default button (Enter); Close port is greyed while no port is open.
  EXPECT_EQ(LOWORD(::SendMessageW(wnd, DM_GETDEFID, 0, 0)), IDOK);
  EXPECT_EQ(::GetDlgCtrlID(dialog->OpenButton), IDOK);
  EXPECT_FALSE(::IsWindowEnabled(dialog->ClosePortButton));
  EXPECT_FALSE(::IsWindowVisible(dialog->ReasonLabel));

  // The list is what --list shows, one row a port, its row of the name field selected.
  const std::vector<TComPort> ports = ListComPorts();
  ASSERT_FALSE(ports.empty());
  ASSERT_EQ(::SendMessageW(dialog->PortList, LVM_GETITEMCOUNT, 0, 0), static_cast<LRESULT>(ports.size()));
  int com4 = -1, com3 = -1;
  for (std::size_t i = 0; i < ports.size(); ++i) {
    const int row = static_cast<int>(i);
    EXPECT_EQ(Cell(dialog->PortList, row, 0), ports[i].name);
    EXPECT_EQ(Cell(dialog->PortList, row, 1), ports[i].description.empty() ? ports[i].device : ports[i].description);
    if (ports[i].name == "COM4") com4 = row;
    if (ports[i].name == "COM3") com3 = row;
  }
  if (RunningUnderWine()) {
    ASSERT_GE(com3, 0);
    EXPECT_EQ(Cell(dialog->PortList, com3, 1), "\\Device\\Serial2");
  }
  if (com4 >= 0) {
    EXPECT_EQ(::SendMessageW(dialog->PortList, LVM_GETNEXTITEM, static_cast<WPARAM>(-1), LVNI_SELECTED), com4);
  }
  EXPECT_EQ(Text(dialog->NameEdit), "COM4");  // selecting its row left the field as it was

  // A row the user picks fills the name field.
  const int other = com3 >= 0 ? com3 : 0;
  LVITEMW state{};
  state.stateMask = LVIS_SELECTED | LVIS_FOCUSED;
  state.state = LVIS_SELECTED | LVIS_FOCUSED;
  ::SendMessageW(dialog->PortList, LVM_SETITEMSTATE, static_cast<WPARAM>(other), reinterpret_cast<LPARAM>(&state));
  EXPECT_EQ(Text(dialog->NameEdit), ports[static_cast<std::size_t>(other)].name);

  // Made once: shown again, it is the same dialog.
  dialog->Hide();
  EXPECT_FALSE(::IsWindowVisible(wnd));
  EXPECT_EQ(form_->ShowPortDialog(), dialog);
  EXPECT_EQ(dialog->Handle(), wnd);
}

// A field the command line would refuse, or a port that does not open: the dialog stays, saying
// why in the command line's words said for the dialog (its fields, its list), and nothing changes.
TEST_F(PortDialog, WhatDoesNotOpenKeepsTheDialogWithItsReason) {
  TPortDialog* dialog = form_->ShowPortDialog();
  struct Case {
    const char* name;
    const char* rate;
    const char* reason;
  };
  const Case cases[] = {
      {"COM199", "115200", "COM199: no such port. Check the name; the list above shows the serial ports present."},
      {"COM0", "115200", "COM0: COM names start at COM1; the list above shows the serial devices present"},
      {"COM4", "fast",
       "Bit rate: invalid value \"fast\"; give the bit rate as a positive whole number, e.g. 9600, "
       "115200 or 250000"},
      {"", "9600", "the device name is empty"},
  };
  for (const Case& c : cases) {
    SetText(dialog->NameEdit, c.name);
    SetText(dialog->RateBox, c.rate);
    EXPECT_FALSE(dialog->OpenPort()) << c.name;
    EXPECT_TRUE(::IsWindowVisible(dialog->Handle())) << c.name;
    EXPECT_TRUE(::IsWindowVisible(dialog->ReasonLabel)) << c.name;
    EXPECT_EQ(Text(dialog->ReasonLabel), c.reason) << c.name;
    EXPECT_EQ(::GetFocus(), dialog->NameEdit) << c.name;
    EXPECT_FALSE(Connected()) << c.name;
    EXPECT_EQ(Title(), "Form1") << c.name;
  }
  EXPECT_FALSE(std::filesystem::exists(form_->RememberedChoiceFile));
}

// Open with chosen settings on a pseudo-terminal: the line as chosen, the title, the data in the
// memo, the choice remembered and read back; Close port; shown again, the open port's fields.
TEST_F(PortDialog, OpensThePortWithTheChosenSettings) {
  if (!OpenPeer()) GTEST_SKIP() << "no peer for the COM port (run through wine_peer.py)";
  ASSERT_EQ(peer_->PortName(), "\\\\.\\COM4");
  TPortDialog* dialog = form_->ShowPortDialog();
  SetText(dialog->RateBox, " 57600 ");  // typed, not in the list's order
  Pick(dialog->FlowBox, "RTS/CTS");
  // Enter in the name field: the dialog's default button.
  ::SetFocus(dialog->NameEdit);
  PressKey(*form_, VK_RETURN);
  ASSERT_TRUE(Connected()) << Text(dialog->ReasonLabel);
  EXPECT_FALSE(::IsWindowVisible(dialog->Handle()));
  EXPECT_EQ(form_->CommPortDriver1->PortName(), "\\\\.\\COM4");
  EXPECT_EQ(Title(), "Form1 - COM4 57600 8N1");
  auto attributes = peer_->Attributes();
  EXPECT_EQ(attributes["speed"], "57600");
  EXPECT_EQ(attributes["crtscts"], "1");

  peer_->Write({7, 8});
  const HWND memo = form_->Memo1->Handle();
  EXPECT_TRUE(PumpMessagesUntil([&] { return Text(memo) == "J?tt: 2 db byte\r\n7.8.\r\n"; }, kDeadlineMs))
      << Text(memo);

  // Remembered, and read back by the command line's rules.
  EXPECT_EQ(ReadFile(form_->RememberedChoiceFile),
            "device=COM4\nbaud=57600\ndatabits=8\nparity=none\nstopbits=1\nflow=hard\nview=dec\ntimestamps=none\neol="
            "lfcr\ninput=text\n");
  MonitorOptions next = ParseCommandLine({"monitor", "--choose"}, WindowsCommandLineSystem()).options;
  ASSERT_EQ(ApplyRememberedChoice(form_->RememberedChoiceFile, WindowsCommandLineSystem(), next), "");
  EXPECT_EQ(next.device, "COM4");
  EXPECT_EQ(next.baudRate, 57600u);
  EXPECT_EQ(next.hwFlow, hfRTSCTS);

  // Shown again: the open port's settings, its modem inputs read, Close port usable.
  form_->ShowPortDialog();
  EXPECT_EQ(Text(dialog->NameEdit), "COM4");
  EXPECT_EQ(Text(dialog->RateBox), "57600");
  EXPECT_EQ(Text(dialog->FlowBox), "RTS/CTS");
  EXPECT_EQ(Text(dialog->ModemLabel).find('-'), std::string::npos) << Text(dialog->ModemLabel);
  ASSERT_TRUE(::IsWindowEnabled(dialog->ClosePortButton));
  ::SendMessageW(dialog->ClosePortButton, BM_CLICK, 0, 0);
  EXPECT_FALSE(Connected());
  EXPECT_EQ(Title(), NoPortTitle());
  EXPECT_EQ(Text(dialog->ModemLabel), "CTS -  DSR -  RI -  DCD -");
  EXPECT_FALSE(::IsWindowEnabled(dialog->ClosePortButton));
  EXPECT_TRUE(::IsWindowVisible(dialog->Handle()));  // Close port leaves the dialog open
}

// A working port, then a name that does not open, Enter and Esc: the working port is open again
// with its settings, the dialog said so, the title still names it, and its data shows.
TEST_F(PortDialog, AFailedOpenKeepsTheWorkingPort) {
  if (!OpenPeer()) GTEST_SKIP() << "no peer for the COM port (run through wine_peer.py)";
  TPortDialog* dialog = form_->ShowPortDialog();
  ASSERT_TRUE(dialog->OpenPort()) << Text(dialog->ReasonLabel);
  EXPECT_EQ(Title(), "Form1 - COM4 115200 8N1");
  form_->ShowPortDialog();
  SetText(dialog->NameEdit, "COM199");
  SetText(dialog->RateBox, "9600");
  ::SetFocus(dialog->NameEdit);
  PressKey(*form_, VK_RETURN);
  ASSERT_TRUE(::IsWindowVisible(dialog->Handle()));
  EXPECT_EQ(Text(dialog->ReasonLabel),
            "COM199: no such port. Check the name; the list above shows the serial ports present.\n"
            "COM4 115200 8N1 is open again, as before.");
  PressKey(*form_, VK_ESCAPE);
  EXPECT_FALSE(::IsWindowVisible(dialog->Handle()));

  ASSERT_TRUE(Connected());
  EXPECT_EQ(form_->CommPortDriver1->PortName(), "\\\\.\\COM4");
  EXPECT_EQ(peer_->Attributes()["speed"], "115200");
  EXPECT_EQ(Title(), "Form1 - COM4 115200 8N1");
  peer_->Write({9});
  const HWND memo = form_->Memo1->Handle();
  EXPECT_TRUE(PumpMessagesUntil([&] { return Text(memo).find("9.\r\n") != std::string::npos; }, kDeadlineMs))
      << Text(memo);
}

// Cancel, Esc and the close box: the port, the title and the choice stay as they were; shown again
// the dialog has the choice's fields, not what was typed.
TEST_F(PortDialog, CancelEscAndTheCloseBoxChangeNothing) {
  if (!OpenPeer()) GTEST_SKIP() << "no peer for the COM port (run through wine_peer.py)";
  TPortDialog* dialog = form_->ShowPortDialog();
  ASSERT_TRUE(dialog->OpenPort()) << Text(dialog->ReasonLabel);
  const std::string title = Title();
  EXPECT_EQ(title, "Form1 - COM4 115200 8N1");
  const std::string remembered = ReadFile(form_->RememberedChoiceFile);

  const std::function<void()> dismissals[] = {
      [&] { ::SendMessageW(dialog->CancelButton, BM_CLICK, 0, 0); },
      [&] { PressKey(*form_, VK_ESCAPE); },
      [&] { ::SendMessageW(dialog->Handle(), WM_CLOSE, 0, 0); },
  };
  for (std::size_t i = 0; i < std::size(dismissals); ++i) {
    form_->ShowPortDialog();
    SetText(dialog->NameEdit, "COM199");
    SetText(dialog->RateBox, "300");
    Pick(dialog->ParityBox, "Even");
    dismissals[i]();
    EXPECT_FALSE(::IsWindowVisible(dialog->Handle())) << i;
    EXPECT_TRUE(Connected()) << i;
    EXPECT_EQ(form_->CommPortDriver1->PortName(), "\\\\.\\COM4") << i;
    EXPECT_EQ(form_->CommPortDriver1->BaudRateValue(), 115200u) << i;
    EXPECT_EQ(Title(), title) << i;
    EXPECT_EQ(ReadFile(form_->RememberedChoiceFile), remembered) << i;
    form_->ShowPortDialog();
    EXPECT_EQ(Text(dialog->NameEdit), "COM4") << i;
    EXPECT_EQ(Text(dialog->RateBox), "115200") << i;
    EXPECT_EQ(Text(dialog->ParityBox), "None") << i;
    dialog->Hide();
  }
}

}  // namespace
