// TMonitorSession: what the monitor window does the same way on every system, for the window
// (TForm1) that owns it: how deliveries are shown, the input line (its bytes, echo and history),
// sending with its words for every outcome, a port opened from the dialog and the remembered
// choice, the control lines and their failure words, and the entries a command line adds to the
// memo's context menu with their state. What only a toolkit can do (titles, boxes, dialogs, the
// plot, files) it asks of the window through TMonitorWindow.
#pragma once

#include "CPDrv.h"
#include "CommandLine.h"
#include "DisplayLines.h"
#include "InputLine.h"
#include "Macros.h"
#include "MenuBuilder.h"
#include "PortRuns.h"
#include "StatusLine.h"

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

// What the session asks of the window that owns it.
class TMonitorWindow {
 public:
  // Text, Log and Receive: a file to write (a save dialog); Send: a file to send (an open dialog);
  // Folder: a folder to receive into (a folder dialog).
  enum class TFileUse { Text, Log, Send, Receive, Folder };

  // The window's title (UTF-8), as it stands: names from outside kept literal.
  virtual void ShowTitle(const std::string& title) = 0;
  // A failure the user asked for by a menu entry, told where the window tells such things.
  virtual void ShowFailure(const std::string& text) = 0;
  virtual void OpenPortDialog() = 0;
  // The Macros dialog (Send > Macros...), filled from the session's Macros(); a window without one
  // offers no Send > Macros... entry.
  virtual bool HasMacrosDialog() const { return false; }
  virtual void OpenMacrosDialog() {}
  virtual bool InputLineShown() const = 0;
  virtual void SetInputLineShown(bool shown) = 0;
  // The terminal view in the memo's place, or the memo back in its own.
  virtual bool TerminalShown() const = 0;
  virtual void ShowTerminal(bool shown) = 0;
  // The memo and the plot emptied.
  virtual void Clear() = 0;
  virtual void ShowPlot() = 0;
  // The file a menu entry writes, from the system's dialog (UTF-8); empty when the user cancels.
  virtual std::string ChooseFile(TFileUse use) = 0;
  // The memo's text written to `path`, the log started at `path`: empty, or why not.
  virtual std::string SaveTextTo(const std::string& path) = 0;
  virtual std::string StartLogTo(const std::string& path) = 0;
  virtual bool Logging() const = 0;
  virtual void StopLog() = 0;
  // The status line drawn again from Status(), when the window has one (--choose); else nothing.
  virtual void RefreshStatusLine() = 0;
  // Starts `run` on the window's port and drives it from the window's timer until the answer is
  // destroyed; `done` as TPortRun::Start has it.
  virtual std::unique_ptr<TRunDriver> DriveRun(TPortRun& run, std::function<void(int)> done) = 0;
  // What a delivery goes to (TMonitorSession::Deliver), each as its view takes it: the terminal
  // view (none: nothing), the memo (a lines view's open line as it grows), the line outputs (the
  // log, standard output; none: nothing), the plot once shown (none: nothing), as the bytes or as
  // the device's closed lines.
  virtual void FeedTerminal(const std::uint8_t* bytes, std::size_t size) = 0;
  virtual void AppendToMemo(std::initializer_list<std::string_view> lines) = 0;
  virtual void AppendToMemoWithOpenLine(const std::vector<std::string_view>& closed, std::string_view open) = 0;
  virtual void AppendToOutputs(const std::string_view* lines, std::size_t count) = 0;
  virtual void FeedPlot(const std::uint8_t* bytes, std::size_t size) = 0;
  virtual void FeedPlotLines(const TDeviceLines& lines) = 0;

 protected:
  ~TMonitorWindow() = default;
};

// The window's own driver settings, in the order of its form, while the port is closed: a custom
// port "\\.\COM3" at a custom bit rate of 19200.
void SetUpCommPortDriver1(TCommPortDriver& driver);

class TMonitorSession {
 public:
  explicit TMonitorSession(TMonitorWindow& window) : FWindow(window) {}
  // The window's driver, made after the window's controls; the session needs it before it sends,
  // opens or builds the menu.
  void SetDriver(TCommPortDriver& driver) { FDriver = &driver; }

  // How deliveries are shown: the view, the timestamps and their clock.
  TDisplayLines& Display() { return FDisplay; }
  const TDisplayLines& Display() const { return FDisplay; }
  // The view of later deliveries. Leaving the lines view ends the open line where it stands: the
  // window shows it whole.
  void SetView(TDisplayView view);

  // One delivery, as the window's OnReceiveData gets it: the terminal view, shown or not, takes the
  // bytes whatever the memo's view; the memo its count line and value line (in the view and with
  // the timestamp Display() says) in one edit, the line outputs the same lines, the plot the bytes.
  // In the lines view the memo shows the open line as it grows, and the outputs and the plot take
  // closed lines only.
  void Deliver(const std::uint8_t* data, std::uint32_t size);
  // The window's end: a line the device left open is written out whole to the line outputs.
  void EndDeliveries();

  // The input line: its line end (LF, CR unless a command line or the menu says otherwise), its
  // mode, the encoding of its text, the local echo and the history.
  TInputLine& Input() { return FInput; }
  const TInputLine& Input() const { return FInput; }
  const std::string& LineEnd() const { return FInput.lineEnd; }
  void SetLineEnd(std::string lineEnd) { FInput.lineEnd = std::move(lineEnd); }
  // Where the history is kept (empty, the start: nowhere); read from it at once.
  void SetInputHistoryFile(std::filesystem::path file);
  // Enter in the input line, its text (UTF-16, as the toolkits hold it) read once: a text that
  // stands for no bytes (a bad escape, a bad hex pair) is told through ShowFailure, nothing is sent
  // and the answer is false (the field keeps the text to mend). Else its bytes go to the port
  // (SendToPort), the text joins the history (and its file), what went is echoed (to the memo
  // before a line the device has not ended yet, and to the outputs; not to the plot)
  // while the echo is on, and the answer is true (the field is emptied).
  bool SendTypedLine(std::u16string_view text);

  // F1..F12 (with a command line): the macros and where they are kept (empty, the start: nowhere;
  // read from it at once).
  void SetMacrosFile(std::filesystem::path file);
  const TMacros& Macros() const { return FMacros; }
  // The dialog's texts: refused with the words of the first bad one (the macros unchanged), or
  // taken and written to the file (a failure to is told through ShowFailure) with an empty answer.
  std::string SetMacros(const TMacros::TTexts& texts);
  // F`key` pressed: its macro's bytes to the port (SendToPort); false, and nothing sent, for a key
  // without one.
  bool SendMacro(int key);

  // Where the session's own lines go ("COM8: send timed out: 0 of 6 bytes went"), without the
  // program's name; nowhere when unset.
  std::function<void(const std::string& line)> OnMessage;
  // How those lines name the port (the driver's PortName() given); unset: without "\\.\".
  std::function<std::string(const std::string& portName)> DeviceLabel;

  // Puts `bytes` on the line in one SendData (a stuck line holds the window for one time-out, not
  // one a byte). A short send is told through OnMessage, with how many of the bytes went: "not
  // open", "send timed out", or "send failed (error N)"; a device that went away during the send is
  // told by the tick that finds it gone, not here. While a transfer from the menu runs, nothing is
  // sent (its blocks would be broken), told once. Answers the count sent.
  std::uint32_t SendToPort(std::string_view bytes);

  // The settings the port dialog starts from: the command line's, then each port opened from it.
  const MonitorOptions& Choice() const { return FChoice; }
  void SetChoice(const MonitorOptions& choice) { FChoice = choice; }
  // Where a port opened from the dialog is remembered (empty: nowhere).
  std::filesystem::path RememberedChoiceFile;
  // A port opened from the dialog: it becomes the choice, with the window's view (the terminal view
  // one of them), timestamps, line end and input mode; the title names it ("Form1 - COM4 115200
  // 8N1"); it is remembered (a failure to is told).
  void PortOpened(const MonitorOptions& options);
  // The choice remembered again with the view, timestamps, line end and input mode the window has
  // now (the window's close calls it): once a port was opened from the dialog, or for a window that
  // was started to choose one (RememberViewFromStart). Else nothing is written.
  void RememberChoice();
  void RememberViewFromStart() { FRemembering = true; }

  // The status line of a desktop window (--choose): a port opened from the dialog and every byte
  // SendToPort put on the line are counted here; the window adds what it receives and the state.
  TStatusLine& Status() { return FStatus; }
  // What the port is doing (the re-plug words; `backAs`: the other name it came back under) and
  // what a longer piece of work is doing ("send-file: log.txt: 40 KiB of 100 KiB, ..."; empty:
  // nothing), each drawn at once.
  void SetPortState(TPortState state, const std::string& backAs = {});
  void SetActivity(const std::string& text);

  // A file sent raw from the menu (paced as the choice says) or an XMODEM or YMODEM transfer
  // (`options`: the choice with the transfer and its path), one at a time, driven by the window's
  // timer (TMonitorWindow::DriveRun): started (empty, or why not: "PATH: why"), its progress in the
  // status line and then its result, which is told through OnMessage, a failure through ShowFailure.
  std::string SendFile(const std::string& path);
  std::string StartTransfer(const MonitorOptions& options);
  bool SendingFile() const { return MenuRunGoing() && !FMenuTransfer; }
  bool Transferring() const { return MenuRunGoing() && FMenuTransfer; }
  // The one going stopped where it stands, its result told: the user cancelled it ("cancelled"), or
  // the window closes. A transfer tells the peer (CAN CAN) and drops its partial file.
  void StopMenuRun(const std::string& why = "cancelled");

  // DTR or RTS switched, a break of 250 ms sent; a refusal goes to the window's ShowFailure in
  // ControlLineFailure's words, a network port's own explanation standing for the code's.
  void SetControlLine(bool dtr, bool raised);
  void SendBreak();

  // The entries a command line adds to the memo's context menu, after the memo's own: Port...,
  // View (Decimal, Hexadecimal, Text: the memo in that view; Terminal: the terminal view in its
  // place; one of them checked), Timestamps, Input line, Line end (None, CR, LF, CR LF, LF CR), Input (Text, Hex),
  // Local echo, Send file... (greyed while no port is open or a transfer goes) or Cancel sending
  // file, Transfer (XMODEM send..., XMODEM-1K send..., YMODEM send..., XMODEM receive..., YMODEM
  // receive..., greyed while no port is open or a file or a transfer goes; Cancel transfer while
  // one goes), Send (Macros..., where the window has the dialog), Control lines (DTR, RTS, Send
  // break, greyed while no port is open; RTS also under RTS/CTS flow, which drives it), Clear,
  // Save text as..., Log to file... or
  // Stop logging, and Plot.
  void AddMenuEntries(TMenuBuilder& menu);

 private:
  void Tell(const std::string& line) const;
  // The lines view's lines of the display's last change: the closed lines to the memo, the outputs
  // and the plot, the open line to the memo alone.
  void ShowDeviceLines();
  // The local echo of a typed line (TDisplayLines::SentLine): to the memo, before a line the
  // device has not ended yet, and to the outputs (the log); not to the plot.
  void ShowSentLine(std::string_view line);
  void ControlLineRefused(const char* what);
  // The Transfer submenu.
  void AddTransferEntries(TMenuBuilder& menu);
  void StartMenuRun(std::unique_ptr<TPortRun> run, bool transfer);
  bool MenuRunGoing() const { return FMenuRun && !FMenuRun->Finished(); }

  TCommPortDriver* FDriver = nullptr;
  TMonitorWindow& FWindow;
  TDisplayLines FDisplay;  // reused for every delivery
  TInputLine FInput;
  std::filesystem::path FInputHistoryFile;
  TMacros FMacros;
  std::filesystem::path FMacrosFile;
  bool FHistoryFailureTold = false;  // a history that cannot be kept is told once
  MonitorOptions FChoice;
  TStatusLine FStatus;
  bool FRemembering = false;           // the choice is to be remembered again at the window's close
  std::unique_ptr<TPortRun> FMenuRun;  // the menu's last file sent or transfer
  bool FMenuTransfer = false;
  bool FTypingRefusedTold = false;             // a transfer from the menu refused typed bytes, and said so
  std::unique_ptr<TRunDriver> FMenuRunDriver;  // destroyed before the run it drives
};
