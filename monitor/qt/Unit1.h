// TForm1: the monitor window. Its memo shows every batch of bytes that its serial-port driver
// receives from "\\.\COM3" as a count line and a line of decimal byte values; two hidden buttons and
// a hidden entry field carry the send commands.
//
// Layout (Unit1.ui), for 96 pixels per inch: the window opens at (496, 293) with an outer size of
// 186 x 591 including frame and caption, taken as a client area of 178 x 557 (4-pixel borders and a
// 26-pixel caption, as the classic Windows frame this layout was made for). The window manager adds
// its own frame around the client area.
#pragma once

#include "CPDrv.h"
#include "LineOutput.h"
#include "MacrosDialog.h"
#include "MonitorSession.h"
#include "QtCommandLine.h"
#include "Memo.h"
#include "PlotWindow.h"
#include "PortDialog.h"
#include "PortRuns.h"
#include "RunTimer.h"
#include "StatusLine.h"
#include "TerminalView.h"
#include "WindowPlace.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStatusBar>
#include <QTimer>
#include <QWidget>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <vector>
#include <optional>
#include <string>
#include <string_view>

class TForm1 : public QWidget, public TMonitorWindow {
  // What the window shares with the Windows one; first, so that the members below may refer to it.
  TMonitorSession FSession{*this};

 public:
  // Builds the window: layout and controls, then the driver with its settings, then FormCreate.
  explicit TForm1(QWidget* parent = nullptr);
  // The same, with the device and line settings of a command line put over the window's own
  // settings (still while the port is closed) before FormCreate opens the port.
  explicit TForm1(const std::optional<MonitorOptions>& options, QWidget* parent = nullptr);
  ~TForm1() override;

  TMemo* Memo1 = nullptr;
  QPushButton* Button1 = nullptr;
  TCommPortDriver* CommPortDriver1 = nullptr;
  QPushButton* Button2 = nullptr;
  QLineEdit* Edit1 = nullptr;
  // The terminal view (--view terminal, View > Terminal), in the memo's place while it shows; made
  // the first time it is shown, and fed every delivery from then on.
  TTerminalView* TerminalView1 = nullptr;

  // Sends "?", LF, CR.
  void Button1Click(TObject* Sender);
  // Shows one delivery (TMonitorSession::Deliver): its count line and its value line (in the view
  // and with the timestamp DisplayLines() says) to the memo and each line output.
  void CommPortDriver1ReceiveData(TObject* Sender, const void* DataPtr, std::uint32_t DataSize);
  // Opens the port; a failure is ignored (the window works on, and nothing arrives).
  void FormCreate(TObject* Sender);
  // Sends the entry field's text as single bytes, then LF, CR.
  void Button2Click(TObject* Sender);

  // Every line the memo gets from now on also goes to `output` (standard output, a log file).
  void AddLineOutput(std::unique_ptr<TLineOutput> output);
  // Appends every line the memo gets from now on to the file `path` (created when absent), written
  // by a thread of its own and all of it at exit. Answers an empty text, or why the file cannot be
  // opened.
  QString OpenLog(const QString& path);

  // How deliveries are shown: the view, the timestamps and their clock (a command line sets the
  // first two; tests set the clock).
  TDisplayLines& DisplayLines() { return FSession.Display(); }

  // Puts `bytes` on the line in one SendData (TMonitorSession::SendToPort): a short send says on
  // standard error how many of the bytes went. Answers the count sent.
  std::uint32_t SendToPort(std::string_view bytes) { return FSession.SendToPort(bytes); }
  // The input line (--input): sends the entry field's text (TMonitorSession::SendTypedLine: the
  // line end, the mode, the escapes, the echo, the history) and empties the field; a text that
  // stands for no bytes stays in the field, and a box says why. Enter in the field and the send
  // button run it; Up and Down in the field walk through the lines sent before.
  void SendInputLine();
  // Where the input line's history is kept: with a command line InputHistoryPath() unless a test
  // says otherwise, without one nowhere. Read from it at once.
  void SetInputHistoryFile(const std::filesystem::path& file) { FSession.SetInputHistoryFile(file); }
  // What follows a typed line: LF, CR unless a command line says otherwise.
  const std::string& LineEnd() const { return FSession.LineEnd(); }

  // The window Plot (--plot, the memo's context menu): made on first use, then shown and raised.
  // From then on every delivery goes to it too, shown or not.
  void ShowPlot() override;
  TPlotWindow* Plot() const { return FPlot; }
  // The menu's "Clear": the memo and the plot emptied.
  void Clear() override;

  // ---- The desktop start (--choose) ---------------------------------------------------------------
  // The window made for work: the memo fills it, the input line below it and the status line along
  // the bottom; the first time it holds about 80 x 24 characters of the memo's font, after that it
  // opens where and as large as it was when it was last closed (RememberedPlaceFile), on a screen
  // that is there now. Other starts have none of it.
  QStatusBar* StatusBar1 = nullptr;
  // The status line's model: the window adds what it receives, its re-plug (SetPortState) and its
  // line errors; RefreshStatusLine draws it (a timer does so while the window shows).
  TStatusLine& StatusLine() { return FSession.Status(); }
  void SetPortState(TPortState state, const std::string& backAs = {}) { FSession.SetPortState(state, backAs); }
  // What a longer piece of work is doing ("sending log.txt: 40%"), shown at once; empty: nothing.
  void SetActivity(const std::string& text) { FSession.SetActivity(text); }
  void RefreshStatusLine() override;
  QString StatusText() const { return FStatusText ? FStatusText->text() : QString(); }
  // Where the window's place is kept; set with --choose, written at the close.
  std::filesystem::path RememberedPlaceFile;

  // GetLastError right after FormCreate's Connect: why the port did not open (ERROR_SUCCESS when it did).
  win32::DWORD ConnectError = win32::ERROR_SUCCESS;

  // ---- What the memo's context menu adds (after the memo's own entries), with a command line ----
  // The entries, added to `menu` as it opens: Port..., View, Timestamps, Input line, Control lines,
  // Clear, Save text as..., Log to file... or Stop logging, Plot. A window built without a command
  // line offers none of them, nor the memo's "Follow new data".
  void AddMenuEntries(QMenu& menu);
  // The port dialog over the window, filled in from the open port's settings (else the last ones
  // chosen, else the window's own); not modal to the program, so the window goes on showing data.
  TPortDialog* ShowPortDialog();
  TPortDialog* PortDialog() const { return FPortDialog; }
  // Send > Macros...: the dialog of F1..F12's texts over the window (modal to it), filled from the
  // macros kept; OK takes them unless one is bad, which keeps the dialog open with the words why.
  // With a command line the keys F1..F12 in the memo, the input line and the terminal view send
  // their macros (a key without one does what it did before).
  TMacrosDialog* ShowMacrosDialog();
  TMacrosDialog* MacrosDialog() const { return FMacrosDialog; }
  // Where the macros are kept: with a command line MacrosPath() unless a test says otherwise.
  void SetMacrosFile(const std::filesystem::path& file) { FSession.SetMacrosFile(file); }
  const TMacros& Macros() const { return FSession.Macros(); }
  // The settings the dialog starts from: the command line's, then each port opened from the dialog.
  const MonitorOptions& Choice() const { return FSession.Choice(); }
  // Where a port opened from the dialog is remembered (empty: nowhere); with a command line
  // RememberedChoicePath() unless a test says otherwise, without one nowhere.
  std::filesystem::path& RememberedChoiceFile = FSession.RememberedChoiceFile;
  // Called once a port was opened or closed from the dialog, the title already set (a reconnector
  // follows the port chosen); unset: nothing.
  std::function<void()> OnPortChosen;
  // Where the terminal view's pastes go, when set (--char-delay, --line-delay: paced); else to the
  // port as typed text does.
  std::function<void(const std::string& bytes)> OnPaste;

  // A memo view: the terminal view, if it showed, gives the memo its place back; leaving the lines
  // view ends the open line there (the memo, the outputs and the plot get it whole).
  void SetView(TDisplayView view);
  // The terminal view shown in the memo's place (the window grown to hold 80 x 24 of its cells), or
  // the memo back.
  void ShowTerminal(bool shown) override;
  bool TerminalShown() const override { return TerminalView1 != nullptr && TerminalView1->isVisibleTo(this); }
  void SetTimestamps(TTimestamps timestamps) { FSession.Display().SetTimestamps(timestamps); }
  // The input line shown or hidden (the first showing sets it up as --input does).
  void SetInputLineShown(bool shown) override;
  bool InputLineShown() const override { return Edit1->isVisibleTo(this); }
  // DTR and RTS switched, a break of 250 ms sent; a refusal is said on standard error and in a box.
  void SetControlLine(bool dtr, bool raised) { FSession.SetControlLine(dtr, raised); }
  void SendBreak() { FSession.SendBreak(); }
  const std::string& LastControlLineFailure() const { return FControlLineFailure; }
  // The memo's text to `path` as UTF-8: empty, or why not.
  QString SaveTextAs(const QString& path) const;
  // The log (--log, or one started from the menu): appends from now on; stopped, written out whole.
  QString StartLog(const QString& path);
  void SetLog(std::unique_ptr<TLineOutput> log);
  void StopLog() override;
  bool Logging() const override { return FLog != nullptr; }
  // The menu's file sent and transfers (the session's SendFile, StartTransfer), driven by a
  // TRunTimer; progress in the status line (with --choose) and on standard error.
  std::unique_ptr<TRunDriver> DriveRun(TPortRun& run, std::function<void(int)> done) override;
  TMonitorSession& Session() { return FSession; }
  // Where a command line's run's lines go ("monitor: send-file: a.bin: 4.0 KiB of 12.1 KiB ..."):
  // standard error, and the status line's activity while there is one.
  TPortRun::TWords RunWords();

 protected:
  void closeEvent(QCloseEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void SetUpDesk();
  void PlaceDesk();
  // The memo's context menu gains the window's entries and the switch of following; the dialog's
  // choice is remembered.
  void OfferMenuEntries();
  void ShowInputLine();  // --input
  void FitMemo();        // --fit
  void PortOpened(const MonitorOptions& options);
  void PortChosen();
  // What the session asks of the window.
  void ShowTitle(const std::string& title) override;
  void ShowFailure(const std::string& text) override;
  void OpenPortDialog() override { ShowPortDialog(); }
  bool HasMacrosDialog() const override { return true; }
  void OpenMacrosDialog() override { ShowMacrosDialog(); }
  std::string ChooseFile(TFileUse use) override;
  std::string SaveTextTo(const std::string& path) override {
    return SaveTextAs(QString::fromStdString(path)).toStdString();
  }
  std::string StartLogTo(const std::string& path) override {
    return StartLog(QString::fromStdString(path)).toStdString();
  }
  void FeedTerminal(const std::uint8_t* bytes, std::size_t size) override {
    if (TerminalView1) TerminalView1->Feed(bytes, size);
  }
  void AppendToMemo(std::initializer_list<std::string_view> lines) override { Memo1->AppendLines(lines); }
  void AppendToMemoWithOpenLine(const std::vector<std::string_view>& closed, std::string_view open) override {
    Memo1->AppendWithOpenLine(closed, open);
  }
  void AppendToOutputs(const std::string_view* lines, std::size_t count) override;
  void FeedPlot(const std::uint8_t* bytes, std::size_t size) override {
    if (FPlot) FPlot->Feed(bytes, size);
  }
  void FeedPlotLines(const TDeviceLines& lines) override {
    if (FPlot) FPlot->FeedLines(lines);
  }
  // Up and Down in the input line: the history.
  bool eventFilter(QObject* watched, QEvent* event) override;

  std::string FTerminalEnter = "\r";    // what Enter sends in the terminal view
  std::size_t FScrollbackLines = 1000;  // the terminal view's scrollback
  std::vector<std::unique_ptr<TLineOutput>> FLineOutputs;
  TPlotWindow* FPlot = nullptr;  // a window of its own, owned by this one
  TLineOutput* FLog = nullptr;   // one of FLineOutputs
  TPortDialog* FPortDialog = nullptr;
  TMacrosDialog* FMacrosDialog = nullptr;
  bool FMacroKeys = false;  // F1..F12 send their macros (with a command line)
  bool FInputLineSetUp = false;
  std::string FControlLineFailure;
  QLabel* FStatusText = nullptr;  // the status line's text, in StatusBar1
  QTimer FStatusTimer;
};
