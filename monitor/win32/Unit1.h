// TForm1 on Windows: the monitor window as a native Win32 window. Its memo shows every batch of
// bytes that its serial-port driver receives from "\\.\COM3" as a count line and a line of decimal
// byte values; two hidden buttons and a hidden entry field carry the send commands.
//
// Layout, for 96 pixels per inch (at other DPIs every place, size and the font scale by DPI / 96,
// following the monitor the window is on): the window opens at (496, 293) with a client area of 178 x 557
// (the outer size 186 x 591 of a classic frame with 4-pixel borders and a 26-pixel caption), in
// "MS Sans Serif" with a character height of 11 pixels; Memo1 at (40, 40), 97 x 481; the hidden
// Button1 at (8, 528) and Button2 at (96, 528), 75 x 25; the hidden Edit1 at (8, 8), 121 x 21.
#pragma once

// The driver's header comes before <windows.h>, whose macros would take the names it declares.
#include "CPDrv.h"

#include "DisplayLines.h"
#include "LogFile.h"
#include "MacrosDialog.h"
#include "MemoControl.h"
#include "MonitorSession.h"
#include "PlotWindow.h"
#include "PortDialog.h"
#include "PortRuns.h"
#include "RunTimer.h"
#include "StatusLine.h"
#include "TerminalControl.h"
#include "WindowPlace.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

class TForm1 : public TComponent, public TMonitorWindow {
  // What the window shares with the Linux one; first, so that the members below may refer to it.
  TMonitorSession FSession{*this};

 public:
  // Changes the driver's settings after the window's own have been applied and before FormCreate
  // opens the port (a command line's device and line settings).
  using TSettingsOverride = std::function<void(TCommPortDriver& driver)>;

  // Builds the window (hidden until Show): layout and controls, then the driver with its settings,
  // then FormCreate (unless `openPort` is false: --choose leaves the open to the port dialog).
  explicit TForm1(const TSettingsOverride& settings = nullptr, bool openPort = true);
  ~TForm1() override;

  HWND Handle() const { return FHandle; }
  // The DPI the window is laid out for, and a length of the 96-DPI layout at it.
  int Dpi() const { return FDpi; }
  int Scale(int pixels) const;
  void Show(int showCommand = SW_SHOWNORMAL);

  TMemoControl* Memo1 = nullptr;
  HWND Button1 = nullptr;
  TCommPortDriver* CommPortDriver1 = nullptr;
  HWND Button2 = nullptr;
  HWND Edit1 = nullptr;
  // The terminal view (--view terminal, View > Terminal), in the memo's place while it shows; made
  // the first time it is shown, and fed every delivery from then on.
  TTerminalControl* TerminalView1 = nullptr;

  // Sends "?", LF, CR.
  void Button1Click(TObject* Sender);
  // Shows one delivery (TMonitorSession::Deliver): its count line and its value line to the memo and
  // the log.
  void CommPortDriver1ReceiveData(TObject* Sender, const void* DataPtr, std::uint32_t DataSize);
  // Opens the port; a failure is ignored (the window works on, and nothing arrives).
  void FormCreate(TObject* Sender);
  // Sends the entry field's text as single bytes, then LF, CR.
  void Button2Click(TObject* Sender);

  // The input line (--input, the context menu's "Input line"): Edit1, emptied, and Button2 as
  // "Send" below the memo, in the row of the hidden buttons; Enter in the field or the button sends
  // the field's text as single bytes, then `lineEnd`, and empties the field. The field takes the
  // keyboard focus.
  void ShowInputLine(const std::string& lineEnd);
  // --fit: the memo fills the window but an 8-pixel margin (the input line along its bottom) and
  // follows its size.
  void FitMemo();
  // Enter or Send: the field's text sent (TMonitorSession::SendTypedLine: the line end, the mode,
  // the escapes, the echo, the history) and the field emptied; a text that stands for no bytes
  // stays in the field, and the window says why. Up and Down in the field walk through the lines
  // sent before.
  void SendInputLine();
  // The input line's line end, mode, encoding and echo (a command line sets them).
  TInputLine& InputLine() { return FSession.Input(); }
  // Where the input line's history is kept: with a command line (OfferMenuEntries)
  // InputHistoryPath() unless a test says otherwise, without one nowhere. Read from it at once.
  void SetInputHistoryFile(const std::filesystem::path& file) { FSession.SetInputHistoryFile(file); }
  // With a command line F1..F12 in the memo, the input line and the terminal view send their
  // macros (MacrosPath(), unless a test says otherwise; read at once); a key without one does
  // what it did before. Send > Macros... edits them.
  void SetMacrosFile(const std::filesystem::path& file) { FSession.SetMacrosFile(file); }
  // Shows or hides the input line (set up as ShowInputLine does the first time it shows, with the
  // line end --eol gave, else LF CR); the field keeps its text while hidden. Showing it gives it the
  // keyboard focus; hiding it gives the focus back to the memo.
  void SetInputLineShown(bool shown) override;
  bool InputLineShown() const override { return FInputShown; }
  // Puts `bytes` on the line in one SendData (TMonitorSession::SendToPort): a short send says
  // through OnMessage how many of the bytes went. Answers the count sent.
  std::uint32_t SendToPort(std::string_view bytes) { return FSession.SendToPort(bytes); }
  // Called when the system says a device arrived or devices changed (WM_DEVICECHANGE); unset: nothing.
  std::function<void()> OnDeviceChange;
  // Where the window's own lines go ("COM8: send timed out: 0 of 6 bytes went"); nowhere when unset.
  std::function<void(const std::string& line)> OnMessage;

  // The terminal view shown in the memo's place, filling the window (grown to hold 80 x 24 of its
  // cells), or the memo back. Made with `scrollbackLines` kept and Enter sending `enter`.
  void ShowTerminal(bool shown) override;
  bool TerminalShown() const override {
    return TerminalView1 != nullptr && (::GetWindowLongW(TerminalView1->Handle(), GWL_STYLE) & WS_VISIBLE) != 0;
  }
  void SetTerminalSettings(std::size_t scrollbackLines, std::string enter) {
    FScrollbackLines = scrollbackLines;
    FTerminalEnter = std::move(enter);
  }

  // How deliveries are shown: the view, the timestamps and their clock (a command line sets them).
  TDisplayLines& DisplayLines() { return FSession.Display(); }
  // The view of later deliveries; leaving the lines view ends the open line there (the memo, the
  // log and the plot get it whole).
  void SetView(TDisplayView view) { FSession.SetView(view); }

  // The window Plot (--plot, the memo's context menu): made on first use, then shown. From then on
  // every delivery goes to it too, shown or not.
  void ShowPlot() override;
  TPlotWindow* Plot() const { return FPlot.get(); }
  // The menu's "Clear": the memo and the plot emptied.
  void Clear() override;

  // The dialog Port (--choose, the memo's context menu): made on first use, owned by this window,
  // then shown again; filled from the current choice when it was hidden.
  TPortDialog* ShowPortDialog();
  TPortDialog* PortDialog() const { return FPortDialog.get(); }
  // Send > Macros...: the dialog of F1..F12's texts, modal over the window, filled from the macros
  // kept when it was hidden; OK takes them (and writes the file) unless one is bad, which keeps the
  // dialog open with the words why. Made on first use, owned by this window.
  TMacrosDialog* ShowMacrosDialog();
  TMacrosDialog* MacrosDialog() const { return FMacrosDialog.get(); }
  const TMacros& Macros() const { return FSession.Macros(); }
  // What the dialog is filled from: the command line's settings, then each port opened from it.
  void SetChoice(const MonitorOptions& choice) { FSession.SetChoice(choice); }
  const MonitorOptions& Choice() const { return FSession.Choice(); }
  // A port opened from the dialog: the title names it ("Form1 - COM4 115200 8N1"), it becomes the
  // choice, with the window's view and timestamps, and is remembered in RememberedChoiceFile.
  void PortOpened(const MonitorOptions& options);
  // Where a port opened from the dialog is remembered (empty, the start: nowhere); OfferMenuEntries
  // makes it RememberedChoicePath(), and a test may say otherwise.
  std::filesystem::path& RememberedChoiceFile = FSession.RememberedChoiceFile;
  // Called once a port opened from the dialog, with the new choice; unset: nothing.
  std::function<void(const MonitorOptions& choice)> OnPortChosen;
  // Where the terminal view's pastes go, when set (--char-delay, --line-delay: paced); else to the
  // port as typed text does.
  std::function<void(const std::string& bytes)> OnPaste;
  // For the message loop: true when `msg` was a key of one of the window's dialogs (Tab, Enter, Esc) and
  // has been handled.
  bool TranslateDialogMessage(MSG& msg);

  // What a command line brings (TCommandLineRun::Attach): the memo's "Follow new data" (and Scroll
  // Lock), then the window's entries in its context menu after the memo's own: Port..., View,
  // Timestamps, Input line, Control lines (DTR, RTS, Send break), Clear, Save text as..., Log to
  // file... or Stop logging, and Plot; and the remembered choice (RememberedChoiceFile). Without it
  // the menu holds the memo's editing entries alone and nothing is written. A control line or a
  // file that fails is told in words through OnMessage and, while the window is on screen, in a
  // message box.
  void OfferMenuEntries();
  // Writes the memo's text to `path` (UTF-8), as UTF-8 with CR LF between lines: written beside it
  // and then put in its place, so that a failure leaves what was there. Empty, or why not.
  std::string SaveTextAs(const std::string& path) const;
  // The log of every line the memo gets from now on (--log, "Log to file..."), in place of any
  // before it. StartLog opens `path` by --log's rules; empty, or why not in --log's words.
  std::string StartLog(const std::string& path);
  void SetLog(std::unique_ptr<TLogFile> log);
  void StopLog() override { FLog.reset(); }
  bool Logging() const override { return FLog != nullptr; }
  // The menu's file sent and transfers (the session's SendFile, StartTransfer), driven by a
  // TRunTimer; progress in the status line (with --choose) and on standard error.
  std::unique_ptr<TRunDriver> DriveRun(TPortRun& run, std::function<void(int)> done) override;
  TMonitorSession& Session() { return FSession; }
  // Where a command line's run's lines go ("monitor: send-file: a.bin: 4.0 KiB of 12.1 KiB ..."):
  // OnMessage (the program's lines, without "monitor: "), and the status line's activity while
  // there is one.
  TPortRun::TWords RunWords();
  TLogFile* Log() const { return FLog.get(); }
  // The file the menu's "Save text as..." and "Log to file..." write (the system's Save As dialog)
  // and the one "Send file..." sends (its Open dialog), answering the path chosen (UTF-8) or empty
  // when the user cancels. A test may answer instead.
  std::function<std::string(TFileUse use)> AskFileName;

  // ---- The desktop start (--choose, TCommandLineRun::Attach) -----------------------------------------
  // The window made for work: the memo fills it, the input line below it and the status bar along
  // the bottom (SetUpDesk); the first time it holds about 80 x 24 characters of the memo's font,
  // after that it opens where and as large as it was when last closed (RememberedPlaceFile), on a
  // monitor that is there now (PlaceDesk). Other starts have none of it.
  void SetUpDesk();
  void PlaceDesk();
  HWND StatusBar1 = nullptr;
  // The status line's model: the window adds what it receives; the run its re-plug states
  // (SetPortState) and line errors; RefreshStatusLine draws it (a timer does so while it shows).
  TStatusLine& StatusLine() { return FSession.Status(); }
  void SetPortState(TPortState state, const std::string& backAs = {}) { FSession.SetPortState(state, backAs); }
  // What a longer piece of work is doing ("sending log.txt: 40%"), shown at once; empty: nothing.
  void SetActivity(const std::string& text) { FSession.SetActivity(text); }
  void RefreshStatusLine() override;
  std::string StatusText() const;  // UTF-8
  // Where the window's place is kept; set by SetUpDesk, written at the close.
  std::filesystem::path RememberedPlaceFile;

  // GetLastError right after FormCreate's Connect: why the port did not open (ERROR_SUCCESS when it did).
  DWORD ConnectError = ERROR_SUCCESS;

  // The window's class, and the control ids of its children (their tab order plus one).
  static constexpr const wchar_t* kClassName = L"TForm1";
  enum : int { kMemo1Id = 1, kButton1Id, kButton2Id, kEdit1Id, kTerminalView1Id, kStatusBar1Id };

 private:
  static LRESULT CALLBACK WindowProc(HWND wnd, UINT msg, WPARAM wParam, LPARAM lParam);
  LRESULT Handle(UINT msg, WPARAM wParam, LPARAM lParam);

  static LRESULT CALLBACK ControlProc(HWND wnd, UINT msg, WPARAM wParam, LPARAM lParam, UINT_PTR id, DWORD_PTR data);
  void MakeFont();
  void KeepInWorkArea();
  void LayOut();
  int StatusBarHeight() const;
  void RememberPlace();
  // What the session asks of the window.
  void ShowTitle(const std::string& title) override;
  void ShowFailure(const std::string& text) override;
  void OpenPortDialog() override { ShowPortDialog(); }
  bool HasMacrosDialog() const override { return true; }
  void OpenMacrosDialog() override { ShowMacrosDialog(); }
  std::string ChooseFile(TFileUse use) override { return AskFileName ? AskFileName(use) : std::string(); }
  std::string SaveTextTo(const std::string& path) override { return SaveTextAs(path); }
  std::string StartLogTo(const std::string& path) override { return StartLog(path); }
  void FeedTerminal(const std::uint8_t* bytes, std::size_t size) override {
    if (FTerminal) FTerminal->Feed(bytes, size);
  }
  void AppendToMemo(std::initializer_list<std::string_view> lines) override { Memo1->AppendLines(lines); }
  void AppendToMemoWithOpenLine(const std::vector<std::string_view>& closed, std::string_view open) override {
    Memo1->AppendWithOpenLine(closed, open);
  }
  void AppendToOutputs(const std::string_view* lines, std::size_t count) override {
    if (FLog) FLog->Write(lines, count);
  }
  void FeedPlot(const std::uint8_t* bytes, std::size_t size) override {
    if (FPlot) FPlot->Feed(bytes, size);
  }
  void FeedPlotLines(const TDeviceLines& lines) override {
    if (FPlot) FPlot->FeedLines(lines);
  }
  // Up or Down in the input line: the line before or after in the history, the caret at its end.
  void WalkHistory(bool older);
  std::u16string InputText() const;  // the input line's text
  std::string AskWithDialog(TFileUse use) const;

  bool FInput = false;       // the input line is set up (it sends what Enter or Send finds in it)
  bool FInputShown = false;  // and it shows
  bool FFit = false;         // the memo fills the window
  // The memo, or the terminal view while it shows: where the keys go.
  HWND TextControl() const { return TerminalShown() ? TerminalView1->Handle() : Memo1->Handle(); }
  std::unique_ptr<TTerminalControl> FTerminal;
  std::size_t FScrollbackLines = 1000;
  std::string FTerminalEnter = "\r";

  HWND FHandle = nullptr;
  int FDpi = 96;
  int FCut = 0;  // how much less tall than its layout the window was made to fit the screen
  HFONT FFont = nullptr;
  std::unique_ptr<TMemoControl> FMemo;
  std::unique_ptr<TPlotWindow> FPlot;            // a window this one owns
  std::unique_ptr<TPortDialog> FPortDialog;      // a window this one owns
  std::unique_ptr<TMacrosDialog> FMacrosDialog;  // a window this one owns
  bool FMacroKeys = false;                       // F1..F12 send their macros (with a command line)

  std::unique_ptr<TLogFile> FLog;
};
