#include "Unit1.h"

#include "Ansi.h"
#include "CommandLineRun.h"
#include "DeviceNames.h"
#include "PortDialogModel.h"
#include "WideText.h"
#include "WindowPlacement.h"

#include <commctrl.h>
#include <commdlg.h>
#include <dbt.h>
#include <shlobj.h>

#include <algorithm>
#include <optional>
#include <string>

namespace {

// The layout's values are pixels at 96 DPI; the window scales them by its monitor's DPI / 96.
constexpr int kLeft = 496, kTop = 293;
constexpr int kClientWidth = 178, kClientHeight = 557;
constexpr int kFontHeight = 11;
// The parent does not paint over its controls: without WS_CLIPCHILDREN the frame's background erase
// after a resize (maximising) covers the input line's button until it is drawn again.
constexpr DWORD kStyle = WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN;
// The timer that draws the status line again (the bytes counted since, the line errors).
constexpr UINT_PTR kStatusTimer = 1;
constexpr UINT kStatusMs = 250;

// The program's icon at the size the system wants for `metric` (SM_CXICON, SM_CXSMICON), or
// Windows' own when the program has none.
HICON ProgramIcon(HINSTANCE instance, int metric) {
  const int size = ::GetSystemMetrics(metric);
  if (auto icon = static_cast<HICON>(::LoadImageW(instance, L"MAINICON", IMAGE_ICON, size, size, LR_SHARED)))
    return icon;
  return ::LoadIconW(nullptr, reinterpret_cast<LPCWSTR>(IDI_APPLICATION));
}

bool RegisterFormClass(HINSTANCE instance, WNDPROC proc) {
  static const bool registered = [&] {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = proc;
    wc.hInstance = instance;
    wc.hIcon = ProgramIcon(instance, SM_CXICON);
    wc.hIconSm = ProgramIcon(instance, SM_CXSMICON);
    wc.hCursor = ::LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW));
    wc.hbrBackground = reinterpret_cast<HBRUSH>(static_cast<INT_PTR>(COLOR_BTNFACE + 1));
    wc.lpszClassName = TForm1::kClassName;
    return ::RegisterClassExW(&wc) != 0;
  }();
  return registered;
}

HWND CreateChild(HWND parent, const wchar_t* className, const wchar_t* text, DWORD style, DWORD exStyle, int id,
                 HFONT font) {
  const HWND wnd =
      ::CreateWindowExW(exStyle, className, text, WS_CHILD | style, 0, 0, 0, 0, parent,
                        reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), ::GetModuleHandleW(nullptr), nullptr);
  ::SendMessageW(wnd, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
  return wnd;
}

void Place(HWND wnd, int left, int top, int width, int height) {
  ::SetWindowPos(wnd, nullptr, left, top, width, height, SWP_NOZORDER | SWP_NOACTIVATE);
}

}  // namespace

TForm1::TForm1(const TSettingsOverride& settings, bool openPort) : TComponent(nullptr) {
  SetName("Form1");
  const HINSTANCE instance = ::GetModuleHandleW(nullptr);
  RegisterFormClass(instance, &TForm1::WindowProc);

  // The window: its outer size is what the client area of the layout needs with this system's
  // frame, at the DPI of the screen. The monitor it lands on may have another; then it takes that.
  FDpi = WindowDpi(nullptr);
  const SIZE outer = OuterSize(Scale(kClientWidth), Scale(kClientHeight), FDpi, kStyle);
  FHandle = ::CreateWindowExW(0, kClassName, L"Form1", kStyle, Scale(kLeft), Scale(kTop), outer.cx, outer.cy, nullptr,
                              nullptr, instance, this);
  if (const int dpi = WindowDpi(FHandle); dpi != FDpi) {
    FDpi = dpi;
    const SIZE resized = OuterSize(Scale(kClientWidth), Scale(kClientHeight), FDpi, kStyle);
    ::SetWindowPos(FHandle, nullptr, 0, 0, resized.cx, resized.cy, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  }
  // The scaled place may put the window's foot below the screen (at 144 DPI it is 440 pixels down
  // and 880 tall): moved up, and cut only on a screen too small for it.
  KeepInWorkArea();
  MakeFont();

  // The controls, in the order of the layout; all but the memo hidden.
  FMemo = std::make_unique<TMemoControl>(FHandle, 0, 0, 0, 0, kMemo1Id);
  Memo1 = FMemo.get();
  AskFileName = [this](TFileUse use) { return AskWithDialog(use); };
  ::SendMessageW(Memo1->Handle(), WM_SETFONT, reinterpret_cast<WPARAM>(FFont), FALSE);
  Button1 = CreateChild(FHandle, L"BUTTON", L"Button1", WS_TABSTOP | BS_PUSHBUTTON, 0, kButton1Id, FFont);
  Button2 = CreateChild(FHandle, L"BUTTON", L"Button2", WS_TABSTOP | BS_PUSHBUTTON, 0, kButton2Id, FFont);
  Edit1 = CreateChild(FHandle, L"EDIT", L"Edit1", WS_TABSTOP | ES_AUTOHSCROLL, WS_EX_CLIENTEDGE, kEdit1Id, FFont);
  LayOut();
  for (HWND control : {Edit1, Button2})
    ::SetWindowSubclass(control, &TForm1::ControlProc, 0, reinterpret_cast<DWORD_PTR>(this));

  // The driver, created last and owned by the window; its settings go through the setters in this
  // order while the port is still closed, so none of them reaches a device.
  CommPortDriver1 = new TCommPortDriver(this);
  FSession.SetDriver(*CommPortDriver1);
  FSession.OnMessage = [this](const std::string& line) {
    if (OnMessage) OnMessage(line);
  };
  CommPortDriver1->SetName("CommPortDriver1");
  SetUpCommPortDriver1(*CommPortDriver1);
  CommPortDriver1->SetOnReceiveData([this](TObject* Sender, const void* DataPtr, std::uint32_t DataSize) {
    CommPortDriver1ReceiveData(Sender, DataPtr, DataSize);
  });
  if (settings) settings(*CommPortDriver1);

  // Everything is in place: open the port before the window is first shown.
  if (openPort) FormCreate(this);
}

int TForm1::Scale(int pixels) const { return ScaleForDpi(pixels, FDpi); }

void TForm1::KeepInWorkArea() {
  RECT outer{};
  ::GetWindowRect(FHandle, &outer);
  const RECT fitted = FitToWorkArea(outer);
  if (!::EqualRect(&fitted, &outer))
    ::SetWindowPos(FHandle, nullptr, fitted.left, fitted.top, fitted.right - fitted.left, fitted.bottom - fitted.top,
                   SWP_NOZORDER | SWP_NOACTIVATE);
  RECT client{};
  ::GetClientRect(FHandle, &client);
  FCut = std::max(0, Scale(kClientHeight) - static_cast<int>(client.bottom));
}

void TForm1::MakeFont() {
  const HFONT old = FFont;
  FFont =
      ::CreateFontW(-Scale(kFontHeight), 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE, DEFAULT_CHARSET, OUT_DEFAULT_PRECIS,
                    CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY, DEFAULT_PITCH | FF_DONTCARE, L"MS Sans Serif");
  if (old == nullptr) return;
  for (HWND child : {Memo1 != nullptr ? Memo1->Handle() : nullptr, Button1, Button2, Edit1, StatusBar1})
    if (child != nullptr) ::SendMessageW(child, WM_SETFONT, reinterpret_cast<WPARAM>(FFont), TRUE);
  ::DeleteObject(old);
}

// Puts the controls where the layout says, at the window's DPI: the fixed layout, with the input
// line in the row of the hidden buttons (--input), or the memo filling the window but an 8-pixel
// margin, the input line along its bottom (--fit). A window cut to fit a small screen keeps the
// fixed layout's row of buttons in view: the row moves up, and the memo is shorter, by what was cut.
void TForm1::LayOut() {
  if (Memo1 == nullptr) return;
  if (!FFit) {
    const int row = Scale(528) - FCut;
    Place(Button1, Scale(8), row, Scale(75), Scale(25));
    Place(Memo1->Handle(), Scale(40), Scale(40), Scale(97), std::max(0, Scale(481) - FCut));
    if (FInput) {
      Place(Edit1, Scale(8), row + Scale(2), Scale(108), Scale(21));
      Place(Button2, Scale(120), row, Scale(50), Scale(25));
    } else {
      Place(Button2, Scale(96), row, Scale(75), Scale(25));
      Place(Edit1, Scale(8), Scale(8), Scale(121), Scale(21));
    }
    return;
  }
  Place(Button1, Scale(8), Scale(528), Scale(75), Scale(25));
  RECT client{};
  ::GetClientRect(FHandle, &client);
  const int margin = Scale(8), row = FInputShown ? Scale(25) : 0, gap = FInputShown ? Scale(7) : 0;
  const int width = std::max(0, static_cast<int>(client.right) - 2 * margin);
  const int memoHeight = std::max(0, static_cast<int>(client.bottom) - StatusBarHeight() - 2 * margin - row - gap);
  Place(Memo1->Handle(), margin, margin, width, memoHeight);
  if (TerminalView1) Place(TerminalView1->Handle(), margin, margin, width, memoHeight);
  if (FInputShown) {
    // The button keeps its width at the right; the field takes the rest, centred in the row.
    const int top = margin + memoHeight + gap, button = Scale(50);
    Place(Button2, margin + std::max(0, width - button), top, button, row);
    Place(Edit1, margin, top + Scale(2), std::max(0, width - button - Scale(4)), Scale(21));
  }
}

void TForm1::ShowInputLine(const std::string& lineEnd) {
  // The row of the hidden buttons, below the memo, becomes the input line: the entry field, empty,
  // and the send button at its right, its caption saying what it does. The window keeps its size.
  FInput = FInputShown = true;
  FSession.SetLineEnd(lineEnd);
  ::SetWindowTextW(Edit1, L"");
  ::SendMessageW(Edit1, EM_SETCUEBANNER, TRUE, reinterpret_cast<LPARAM>(L"Line to send"));
  ::SetWindowTextW(Button2, L"Send");
  LayOut();
  ::ShowWindow(Edit1, SW_SHOWNA);
  ::ShowWindow(Button2, SW_SHOWNA);
}

void TForm1::SetInputLineShown(bool shown) {
  if (shown == FInputShown) return;
  if (shown && !FInput) {
    ShowInputLine(FSession.LineEnd());
  } else {
    FInputShown = shown;
    LayOut();
    ::ShowWindow(Edit1, shown ? SW_SHOWNA : SW_HIDE);
    ::ShowWindow(Button2, shown ? SW_SHOWNA : SW_HIDE);
  }
  // Typing goes where the user just asked for it: into the line shown, back to the memo once hidden
  // (the focus would otherwise stay on a hidden control).
  if (shown)
    ::SetFocus(Edit1);
  else if (const HWND focus = ::GetFocus(); focus == nullptr || focus == Edit1 || focus == Button2)
    ::SetFocus(TextControl());
}

void TForm1::FitMemo() {
  FFit = true;
  LayOut();
}

std::u16string TForm1::InputText() const {
  // wchar_t is UTF-16 on Windows.
  std::u16string text(static_cast<std::size_t>(::GetWindowTextLengthW(Edit1)) + 1, u'\0');
  text.resize(static_cast<std::size_t>(
      ::GetWindowTextW(Edit1, reinterpret_cast<wchar_t*>(text.data()), static_cast<int>(text.size()))));
  return text;
}

void TForm1::SendInputLine() {
  // The text is read once, before anything is sent.
  if (FSession.SendTypedLine(InputText())) ::SetWindowTextW(Edit1, L"");
}

void TForm1::WalkHistory(bool older) {
  TInputHistory& history = FSession.Input().history;
  const std::optional<std::u16string> line = older ? history.Older(InputText()) : history.Newer();
  if (!line) return;
  ::SetWindowTextW(Edit1, reinterpret_cast<const wchar_t*>(line->c_str()));
  const auto end = static_cast<WPARAM>(line->size());
  ::SendMessageW(Edit1, EM_SETSEL, end, static_cast<LPARAM>(end));
}

// Edit1 and Button2 (with a command line also the memo and the terminal view): Enter in the input
// line sends it; Scroll Lock switches the memo's following wherever the focus is in the window,
// when the memo offers the switch; F1..F12 send their macros.
LRESULT CALLBACK TForm1::ControlProc(HWND wnd, UINT msg, WPARAM wParam, LPARAM lParam, UINT_PTR, DWORD_PTR data) {
  auto* self = reinterpret_cast<TForm1*>(data);
  // F1..F12 with a macro send it (F10 comes as a system key); with Shift, Ctrl or Alt they are
  // other keys.
  if ((msg == WM_KEYDOWN || msg == WM_SYSKEYDOWN) && wParam >= VK_F1 && wParam <= VK_F12 && self->FMacroKeys &&
      ::GetKeyState(VK_SHIFT) >= 0 && ::GetKeyState(VK_CONTROL) >= 0 && ::GetKeyState(VK_MENU) >= 0 &&
      self->FSession.SendMacro(static_cast<int>(wParam - VK_F1) + 1))
    return 0;
  if (msg == WM_KEYDOWN && wParam == VK_SCROLL && self->Memo1->FollowSwitchOffered()) {
    self->Memo1->SetFollow(!self->Memo1->Follow());
    return 0;
  }
  if (wnd == self->Edit1 && self->FInput) {
    if (msg == WM_KEYDOWN && wParam == VK_RETURN) {
      self->SendInputLine();
      return 0;
    }
    if (msg == WM_KEYDOWN && (wParam == VK_UP || wParam == VK_DOWN) && ::GetKeyState(VK_SHIFT) >= 0 &&
        ::GetKeyState(VK_CONTROL) >= 0 && ::GetKeyState(VK_MENU) >= 0) {
      self->WalkHistory(wParam == VK_UP);
      return 0;
    }
    if (msg == WM_CHAR && (wParam == L'\r' || wParam == L'\n')) return 0;  // sent already; no beep
  }
  return ::DefSubclassProc(wnd, msg, wParam, lParam);
}

TForm1::~TForm1() {
  // A transfer from the menu still going: the peer is told (CAN CAN), a partial file dropped.
  FSession.StopMenuRun("the window was closed");
  // A line the device left open is written to the log whole.
  FSession.EndDeliveries();
  FPortDialog.reset();
  FMacrosDialog.reset();
  if (FHandle != nullptr) ::DestroyWindow(FHandle);
  FMemo.reset();
  if (FFont != nullptr) ::DeleteObject(FFont);
  // The driver, owned as a component, goes last (TComponent's destructor): it stops the poll timer
  // and closes the port.
}

void TForm1::Show(int showCommand) {
  ::ShowWindow(FHandle, showCommand);
  ::UpdateWindow(FHandle);
  ::SetFocus(FInputShown ? Edit1 : TextControl());
}

void TForm1::FormCreate(TObject*) {
  CommPortDriver1->Connect();
  ConnectError = CommPortDriver1->Connected() ? ERROR_SUCCESS : ::GetLastError();
}

void TForm1::CommPortDriver1ReceiveData(TObject*, const void* DataPtr, std::uint32_t DataSize) {
  FSession.Deliver(static_cast<const std::uint8_t*>(DataPtr), DataSize);
}

void TForm1::ShowTerminal(bool shown) {
  if (shown && !FTerminal) {
    FTerminal = std::make_unique<TTerminalControl>(FHandle, kTerminalView1Id, FScrollbackLines, FTerminalEnter, FDpi);
    TerminalView1 = FTerminal.get();
    TerminalView1->OnSend = [this](const std::string& bytes) { SendToPort(bytes); };
    TerminalView1->OnPaste = [this](const std::string& bytes) { OnPaste ? OnPaste(bytes) : void(SendToPort(bytes)); };
    TerminalView1->ExtendMenu = [this](TPopupMenu& menu) { FSession.AddMenuEntries(menu); };
    ::SetWindowSubclass(TerminalView1->Handle(), &TForm1::ControlProc, 0, reinterpret_cast<DWORD_PTR>(this));
  }
  if (!FTerminal || shown == TerminalShown()) return;
  const HWND focus = ::GetFocus();
  const bool focused = focus == Memo1->Handle() || focus == TerminalView1->Handle();
  if (shown) {
    // The view fills the window, which grows to hold 80 x 24 cells (within the work area).
    FFit = true;
    RECT client{}, outer{};
    ::GetClientRect(FHandle, &client);
    ::GetWindowRect(FHandle, &outer);
    const SIZE need = TerminalView1->SizeFor(80, 24);
    const int row = (FInputShown ? Scale(25) + Scale(7) : 0) + StatusBarHeight();
    const int width = std::max<int>(client.right, need.cx + 2 * Scale(8));
    const int height = std::max<int>(client.bottom, need.cy + 2 * Scale(8) + row);
    const int extraX = (outer.right - outer.left) - client.right, extraY = (outer.bottom - outer.top) - client.bottom;
    ::SetWindowPos(FHandle, nullptr, 0, 0, width + extraX, height + extraY, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    KeepInWorkArea();
  }
  ::ShowWindow(Memo1->Handle(), shown ? SW_HIDE : SW_SHOWNA);
  ::ShowWindow(TerminalView1->Handle(), shown ? SW_SHOWNA : SW_HIDE);
  LayOut();
  if (focused || !FInputShown) ::SetFocus(TextControl());
}

void TForm1::Clear() {
  Memo1->Clear();
  if (FPlot) FPlot->Clear();
}

void TForm1::ShowPlot() {
  // Over the time with timestamps, else over the sample count.
  if (!FPlot) FPlot = std::make_unique<TPlotWindow>(FSession.Display().Timestamps() != TTimestamps::None, FHandle);
  FPlot->Show();
}

TPortDialog* TForm1::ShowPortDialog() {
  if (!FPortDialog) {
    TPortDialog::TWindowSide side;
    side.driver = CommPortDriver1;
    side.system = WindowsCommandLineSystem();
    side.failure = [this](DWORD code, const MonitorOptions& o) {
      return ComFailureMessage(code, o.device, DescribeLineSettings(o), CommPortDriver1->FailureDetail());
    };
    side.openName = PortOpenName;
    side.listPorts = [] {
      // What --list shows of each port: SetupAPI's description, else the system's device.
      std::vector<TPortListEntry> ports;
      for (const TComPort& port : ListComPorts())
        ports.push_back({port.name, port.description.empty() ? port.device : port.description, ""});
      return ports;
    };
    side.opened = [this](const MonitorOptions& o) { PortOpened(o); };
    side.closed = [this] {
      ::SetWindowTextW(FHandle, Wide(NoPortTitle()).c_str());
      StatusLine().PortClosed();
      RefreshStatusLine();
    };
    FPortDialog = std::make_unique<TPortDialog>(FHandle, FDpi, std::move(side));
  }
  if (!FPortDialog->Visible()) FPortDialog->FillFrom(FSession.Choice());
  FPortDialog->Show();
  return FPortDialog.get();
}

TMacrosDialog* TForm1::ShowMacrosDialog() {
  if (!FMacrosDialog)
    FMacrosDialog = std::make_unique<TMacrosDialog>(
        FHandle, FDpi, [this](const TMacros::TTexts& texts) { return FSession.SetMacros(texts); });
  if (!FMacrosDialog->Visible()) FMacrosDialog->FillFrom(FSession.Macros());
  FMacrosDialog->Show();
  return FMacrosDialog.get();
}

void TForm1::PortOpened(const MonitorOptions& options) {
  FSession.PortOpened(options);
  if (OnPortChosen) OnPortChosen(FSession.Choice());
  RefreshStatusLine();
}

// ---- The desktop start ---------------------------------------------------------------------------

void TForm1::SetUpDesk() {
  if (!FInput) ShowInputLine(FSession.LineEnd());
  INITCOMMONCONTROLSEX controls{sizeof controls, ICC_BAR_CLASSES};
  ::InitCommonControlsEx(&controls);
  StatusBar1 = ::CreateWindowExW(0, STATUSCLASSNAMEW, L"", WS_CHILD | WS_VISIBLE | SBARS_SIZEGRIP, 0, 0, 0, 0, FHandle,
                                 reinterpret_cast<HMENU>(static_cast<INT_PTR>(kStatusBar1Id)),
                                 ::GetModuleHandleW(nullptr), nullptr);
  ::SendMessageW(StatusBar1, WM_SETFONT, reinterpret_cast<WPARAM>(FFont), FALSE);
  ::SendMessageW(StatusBar1, WM_SIZE, 0, 0);  // along the bottom, as tall as its font needs
  FFit = true;
  LayOut();
  RefreshStatusLine();
  ::SetTimer(FHandle, kStatusTimer, kStatusMs, nullptr);
  // The view and the timestamps the window has at its close are the ones it opens with next time.
  FSession.RememberViewFromStart();
  RememberedPlaceFile = RememberedPlacePath();
}

void TForm1::PlaceDesk() {
  // The first time: the memo as large as 80 x 24 characters of its font, the rest of the window
  // around it as the layout has it.
  RECT outer{}, memo{};
  ::GetWindowRect(FHandle, &outer);
  ::GetWindowRect(TextControl(), &memo);
  const SIZE cells = Memo1->SizeFor(80, 24);
  TWindowRect place{outer.left, outer.top,
                    outer.left + (outer.right - outer.left) - (memo.right - memo.left) + cells.cx,
                    outer.top + (outer.bottom - outer.top) - (memo.bottom - memo.top) + cells.cy};
  if (const std::optional<TWindowRect> kept = ReadWindowPlace(RememberedPlaceFile)) place = *kept;
  place = PlaceOnScreens(place, MonitorWorkAreas());
  ::SetWindowPos(FHandle, nullptr, place.left, place.top, place.Width(), place.Height(), SWP_NOZORDER | SWP_NOACTIVATE);
  // On a monitor of another DPI the window takes that one's (as WM_DPICHANGED does once it shows).
  if (const int dpi = WindowDpi(FHandle); dpi != FDpi) {
    FDpi = dpi;
    MakeFont();
    if (TerminalView1) TerminalView1->SetDpi(FDpi);
  }
  LayOut();
}

void TForm1::RememberPlace() {
  if (RememberedPlaceFile.empty()) return;
  RECT at{};
  ::GetWindowRect(FHandle, &at);
  WINDOWPLACEMENT placement{};
  placement.length = sizeof placement;
  if ((::IsZoomed(FHandle) || ::IsIconic(FHandle)) && ::GetWindowPlacement(FHandle, &placement)) {
    // Maximised or minimised, the place it comes back to is its normal one (given in the
    // coordinates of its monitor's work area).
    at = placement.rcNormalPosition;
    MONITORINFO monitor{};
    monitor.cbSize = sizeof monitor;
    if (::GetMonitorInfoW(::MonitorFromRect(&at, MONITOR_DEFAULTTONEAREST), &monitor))
      ::OffsetRect(&at, monitor.rcWork.left - monitor.rcMonitor.left, monitor.rcWork.top - monitor.rcMonitor.top);
  }
  const std::string error = WriteWindowPlace(RememberedPlaceFile, {at.left, at.top, at.right, at.bottom});
  if (!error.empty() && OnMessage) OnMessage("the window's place is not remembered: " + error);
}

int TForm1::StatusBarHeight() const {
  if (StatusBar1 == nullptr) return 0;
  RECT bar{};
  ::GetWindowRect(StatusBar1, &bar);
  return bar.bottom - bar.top;
}

void TForm1::RefreshStatusLine() {
  if (StatusBar1 == nullptr) return;
  const std::string text = StatusLine().Text();
  if (text == StatusText()) return;  // no flicker four times a second
  ::SendMessageW(StatusBar1, SB_SETTEXTW, 0, reinterpret_cast<LPARAM>(Wide(text).c_str()));
}

std::string TForm1::StatusText() const {
  if (StatusBar1 == nullptr) return {};
  std::wstring text(LOWORD(::SendMessageW(StatusBar1, SB_GETTEXTLENGTHW, 0, 0)) + 1u, L'\0');
  ::SendMessageW(StatusBar1, SB_GETTEXTW, 0, reinterpret_cast<LPARAM>(text.data()));
  text.resize(std::wcslen(text.c_str()));
  return Utf8(text);
}

void TForm1::ShowTitle(const std::string& title) { ::SetWindowTextW(FHandle, Wide(title).c_str()); }

bool TForm1::TranslateDialogMessage(MSG& msg) {
  return (FMacrosDialog && FMacrosDialog->TranslateMessage(msg)) || (FPortDialog && FPortDialog->TranslateMessage(msg));
}
// ---- The context menu's entries ------------------------------------------------------------------

void TForm1::OfferMenuEntries() {
  Memo1->OfferFollowSwitch(true);
  Memo1->SetMenuExtension([this](TPopupMenu& menu) { FSession.AddMenuEntries(menu); });
  RememberedChoiceFile = RememberedChoicePath();
  FSession.SetInputHistoryFile(InputHistoryPath());
  FSession.SetMacrosFile(MacrosPath());
  FMacroKeys = true;
  ::SetWindowSubclass(Memo1->Handle(), &TForm1::ControlProc, 0, reinterpret_cast<DWORD_PTR>(this));
}

TPortRun::TWords TForm1::RunWords() {
  return [this](const std::string& line) {
    constexpr std::string_view kProgram = "monitor: ";
    const std::string text = line.rfind(kProgram, 0) == 0 ? line.substr(kProgram.size()) : line;
    if (OnMessage) OnMessage(text);
    SetActivity(text);
  };
}

std::unique_ptr<TRunDriver> TForm1::DriveRun(TPortRun& run, std::function<void(int)> done) {
  return std::make_unique<TRunTimer>(run, *CommPortDriver1, std::move(done));
}

// A failure the user asked for by a menu entry: the line on standard error (with a command line),
// and a message box over the window while it is on screen.
void TForm1::ShowFailure(const std::string& text) {
  if (OnMessage) OnMessage(text);
  if (FHandle != nullptr && ::IsWindowVisible(FHandle))
    ::MessageBoxW(FHandle, Wide(text).c_str(), L"Form1", MB_OK | MB_ICONWARNING);
}

std::string TForm1::AskWithDialog(TFileUse use) const {
  std::wstring file(32768, L'\0');  // room for a long path
  OPENFILENAMEW dialog{};
  dialog.lStructSize = sizeof dialog;
  dialog.hwndOwner = FHandle;
  dialog.lpstrFile = file.data();
  dialog.nMaxFile = static_cast<DWORD>(file.size());
  dialog.Flags = OFN_EXPLORER | OFN_PATHMUSTEXIST | OFN_NOCHANGEDIR | OFN_HIDEREADONLY;
  if (use == TFileUse::Send) {
    dialog.lpstrTitle = L"Send file";
    dialog.lpstrFilter = L"All files (*.*)\0*.*\0";
    dialog.Flags |= OFN_FILEMUSTEXIST;
    if (!::GetOpenFileNameW(&dialog)) return {};
    file.resize(std::wcslen(file.c_str()));
    return Utf8(file);
  }
  if (use == TFileUse::Folder) {
    // A folder of the file system; the older form of the dialog needs no COM on this thread.
    BROWSEINFOW browse{};
    browse.hwndOwner = FHandle;
    browse.lpszTitle = L"Receive files into";
    browse.ulFlags = BIF_RETURNONLYFSDIRS;
    PIDLIST_ABSOLUTE chosen = ::SHBrowseForFolderW(&browse);
    if (chosen == nullptr) return {};
    const bool named = ::SHGetPathFromIDListW(chosen, file.data()) != FALSE;
    ::CoTaskMemFree(chosen);
    if (!named) return {};
    file.resize(std::wcslen(file.c_str()));
    return Utf8(file);
  }
  if (use == TFileUse::Receive) {
    dialog.lpstrTitle = L"Receive file as";
    dialog.lpstrFilter = L"All files (*.*)\0*.*\0";
    dialog.Flags |= OFN_OVERWRITEPROMPT;
  } else if (use == TFileUse::Text) {
    dialog.lpstrTitle = L"Save text as";
    dialog.lpstrFilter = L"Text files (*.txt)\0*.txt\0All files (*.*)\0*.*\0";
    dialog.lpstrDefExt = L"txt";
    dialog.Flags |= OFN_OVERWRITEPROMPT;
  } else {
    // A log is appended to, as --log does: choosing a file that exists asks nothing.
    dialog.lpstrTitle = L"Log to file";
    dialog.lpstrFilter = L"Log files (*.log, *.txt)\0*.log;*.txt\0All files (*.*)\0*.*\0";
    dialog.lpstrDefExt = L"log";
  }
  if (!::GetSaveFileNameW(&dialog)) return {};
  file.resize(std::wcslen(file.c_str()));
  return Utf8(file);
}

std::string TForm1::SaveTextAs(const std::string& path) const {
  const std::wstring target = Wide(path), part = target + L".part";
  const std::string what = "the file " + path;
  // COM4.txt, NUL, LPT1.txt ... would open the device, not a file: the text would go to the port.
  if (std::string refusal = DeviceNameRefusal(what, path, "memo.txt"); !refusal.empty()) return refusal;
  const HANDLE file =
      ::CreateFileW(part.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return FileFailure(what, path, ::GetLastError(), "memo.txt");
  DWORD error = ERROR_SUCCESS;
  // In pieces, with the line breaks the window shows (CR LF): the memo's text is never held
  // converted whole (a memo of hundreds of MB).
  WriteAnsiAsUtf8(Memo1->Model().Text(), "\r\n", [&](std::string_view piece) {
    for (std::size_t done = 0; done < piece.size();) {
      DWORD written = 0;
      if (!::WriteFile(file, piece.data() + done, static_cast<DWORD>(piece.size() - done), &written, nullptr)) {
        error = ::GetLastError();
        return false;
      }
      if (written == 0) {
        error = ERROR_WRITE_FAULT;
        return false;
      }
      done += written;
    }
    return true;
  });
  if (error == ERROR_SUCCESS && !::FlushFileBuffers(file)) error = ::GetLastError();
  ::CloseHandle(file);
  if (error == ERROR_SUCCESS &&
      !::MoveFileExW(part.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
    error = ::GetLastError();
  if (error == ERROR_SUCCESS) return {};
  ::DeleteFileW(part.c_str());
  return FileFailure(what, path, error, "memo.txt");
}

std::string TForm1::StartLog(const std::string& path) {
  std::string error;
  std::unique_ptr<TLogFile> log = TLogFile::Open(path, error);
  if (log) SetLog(std::move(log));
  return error;
}

void TForm1::SetLog(std::unique_ptr<TLogFile> log) {
  FLog = std::move(log);
  // The writer's messages (a full disk, a write error) are told as the window's own lines.
  if (FLog)
    FLog->OnMessage = [this](const std::string& line) {
      if (OnMessage) OnMessage(line);
    };
}

void TForm1::Button1Click(TObject*) {
  CommPortDriver1->SendByte(63);
  CommPortDriver1->SendByte(10);
  CommPortDriver1->SendByte(13);
}

void TForm1::Button2Click(TObject*) {
  // The text is read once, before anything is sent.
  std::wstring text(static_cast<std::size_t>(::GetWindowTextLengthW(Edit1)) + 1, L'\0');
  text.resize(static_cast<std::size_t>(::GetWindowTextW(Edit1, text.data(), static_cast<int>(text.size()))));
  for (wchar_t ch : text) CommPortDriver1->SendByte(UnicodeToAnsi(static_cast<char16_t>(ch)));
  CommPortDriver1->SendByte(10);
  CommPortDriver1->SendByte(13);
}

LRESULT CALLBACK TForm1::WindowProc(HWND wnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  if (msg == WM_NCCREATE) {
    auto* self = static_cast<TForm1*>(reinterpret_cast<CREATESTRUCTW*>(lParam)->lpCreateParams);
    self->FHandle = wnd;
    ::SetWindowLongPtrW(wnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
  }
  auto* self = reinterpret_cast<TForm1*>(::GetWindowLongPtrW(wnd, GWLP_USERDATA));
  if (self == nullptr) return ::DefWindowProcW(wnd, msg, wParam, lParam);
  if (msg == WM_NCDESTROY) {
    ::SetWindowLongPtrW(wnd, GWLP_USERDATA, 0);
    self->FHandle = nullptr;
    return ::DefWindowProcW(wnd, msg, wParam, lParam);
  }
  return self->Handle(msg, wParam, lParam);
}

LRESULT TForm1::Handle(UINT msg, WPARAM wParam, LPARAM lParam) {
  switch (msg) {
    case WM_COMMAND:
      if (HIWORD(wParam) == BN_CLICKED) {
        const auto from = reinterpret_cast<HWND>(lParam);
        if (from != nullptr && from == Button1)
          Button1Click(nullptr);
        else if (from != nullptr && from == Button2 && FInput)
          SendInputLine();
        else if (from != nullptr && from == Button2)
          Button2Click(nullptr);
        return 0;
      }
      break;
    case WM_DPICHANGED: {
      // Moved to a monitor of another DPI (or its DPI changed): the system suggests the window's
      // new place and size; the font and the controls follow.
      FDpi = HIWORD(wParam);
      MakeFont();
      if (TerminalView1) TerminalView1->SetDpi(FDpi);
      if (const auto* suggested = reinterpret_cast<const RECT*>(lParam))
        ::SetWindowPos(FHandle, nullptr, suggested->left, suggested->top, suggested->right - suggested->left,
                       suggested->bottom - suggested->top, SWP_NOZORDER | SWP_NOACTIVATE);
      KeepInWorkArea();
      LayOut();
      return 0;
    }
    case WM_DEVICECHANGE:
      // A device arrived (the COM-port interface the window registered for), or the system's
      // devices changed: whoever waits for a port tries it now.
      if ((wParam == DBT_DEVICEARRIVAL || wParam == DBT_DEVNODES_CHANGED) && OnDeviceChange) OnDeviceChange();
      return TRUE;
    case WM_SETFONT: return 0;  // the font is the window's own (FFont)
    case WM_GETFONT: return reinterpret_cast<LRESULT>(FFont);
    case WM_SETFOCUS:
      // The memo, first in the tab order and the only visible control, takes the focus; with the
      // input line, typing goes there.
      if (FInputShown)
        ::SetFocus(Edit1);
      else if (Memo1 != nullptr && Memo1->Handle() != nullptr)
        ::SetFocus(TextControl());
      return 0;
    case WM_SIZE:
      if (StatusBar1 != nullptr) ::SendMessageW(StatusBar1, WM_SIZE, 0, 0);
      if (FFit) LayOut();
      break;
    case WM_TIMER:
      if (wParam != kStatusTimer) break;
      RefreshStatusLine();
      return 0;
    case WM_CLOSE:
      FSession.RememberChoice();
      RememberPlace();
      // The main window: closing it asks nothing and ends the program (its message loop reads
      // WM_QUIT, and the exit code is 0).
      ::DestroyWindow(FHandle);
      ::PostQuitMessage(0);
      return 0;
    default: break;
  }
  return ::DefWindowProcW(FHandle, msg, wParam, lParam);
}
