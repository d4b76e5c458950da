/*
 * Connects the window's events to the port, the display and the context menu, and leaves
 * everything a toolkit does to FWindow. Received bytes enter at Deliver, are formatted by FDisplay
 * and go on to the terminal, the memo, the outputs and the plot. Typed lines and macros meet in
 * SendToPort, which counts what went and turns a short send into words. A file or transfer started
 * from the menu occupies FMenuRun, and whether that run is still going decides which entries are
 * offered and whether typing is let through. FChoice holds the settings of the port in use: menu
 * runs start from it, and RememberChoice writes it out.
 */
#include "MonitorSession.h"

#include "Ansi.h"
#include "PortDialogModel.h"

#include <utility>

using namespace win32;

// The C++ literal stands for \\.\COM3, the device form Windows needs for ports from COM10 up and
// accepts for the lower ones too. Port and rate each take a custom selector and then the value
// that goes with it.
void SetUpCommPortDriver1(TCommPortDriver& driver) {
  driver.SetPort(pnCustom);
  driver.SetPortName("\\\\.\\COM3");
  driver.SetBaudRate(brCustom);
  driver.SetBaudRateValue(19200);
}

void TMonitorSession::SetInputHistoryFile(std::filesystem::path file) {
  FInputHistoryFile = std::move(file);
  FInput.history.Load(FInputHistoryFile);
}

void TMonitorSession::SetMacrosFile(std::filesystem::path file) {
  FMacrosFile = std::move(file);
  FMacros.Load(FMacrosFile);
}

// The answer speaks for the texts alone. Once Set has taken them they are in force, so a file that
// cannot be written is shown as a failure and the answer is still empty.
std::string TMonitorSession::SetMacros(const TMacros::TTexts& texts) {
  if (std::string why = FMacros.Set(texts); !why.empty()) return why;
  if (std::string error = FMacros.Save(FMacrosFile); !error.empty())
    FWindow.ShowFailure("The macros cannot be kept: " + error);
  return {};
}

// True means the key has a macro, not that its bytes went: the count from SendToPort is dropped,
// so a closed port also gives true.
bool TMonitorSession::SendMacro(int key) {
  const std::string& bytes = FMacros.Bytes(key);
  if (bytes.empty()) return false;
  SendToPort(bytes);
  return true;
}

bool TMonitorSession::SendTypedLine(std::u16string_view text) {
  const TTypedLine line = FInput.Bytes(text, FWindow.TerminalShown());
  if (!line.why.empty()) {
    FWindow.ShowFailure(line.why);
    return false;
  }
  // Added before the send, so a line that goes out short or not at all can still be recalled and
  // sent again.
  FInput.history.Add(text);
  if (!FInputHistoryFile.empty()) {
    const std::string error = FInput.history.Save(FInputHistoryFile);
    // Saving is tried again with every line, but only the first failure is told: the flag stays
    // set once it is true.
    if (!error.empty() && !FHistoryFailureTold) Tell("the input line's history is not kept: " + error);
    FHistoryFailureTold = FHistoryFailureTold || !error.empty();
  }
  // The echo shows what went, no more: a short send shows its part (and is told as short).
  const std::uint32_t sent = SendToPort(line.bytes);
  // With 4 of 6 bytes sent, the echo shows the first 4. With 0 sent (port closed, transfer
  // running) there is no echo line at all.
  if (FInput.echo && sent > 0) ShowSentLine(FDisplay.SentLine(std::string_view(line.bytes).substr(0, sent)));
  return true;
}

void TMonitorSession::Tell(const std::string& line) const {
  if (OnMessage) OnMessage(line);
}

std::uint32_t TMonitorSession::SendToPort(std::string_view bytes) {
  // Leaving here first keeps an empty send from using up the one refusal that is told during a
  // transfer.
  if (bytes.empty()) return 0;
  // Bytes typed into a transfer's blocks would break it: dropped while it runs (told once).
  if (Transferring()) {
    // StartMenuRun clears the flag, so each new transfer tells its first refusal again.
    if (!FTypingRefusedTold) Tell("a transfer is running: nothing typed is sent while it runs");
    FTypingRefusedTold = true;
    return 0;
  }
  const auto size = static_cast<std::uint32_t>(bytes.size());
  const bool open = FDriver->Connected();
  // A closed port is not asked to send. It counts as 0 bytes sent and falls through to the same
  // short-send message as a failed send.
  const std::uint32_t sent = open ? FDriver->SendData(bytes.data(), size) : 0;
  FStatus.AddOut(sent);
  if (sent == size) return sent;
  // The last error means something only after SendData was called. With the port closed, a code
  // left by some earlier call could pass for a lost device and silence the message.
  const DWORD reason = open ? GetLastError() : ERROR_SUCCESS;
  // A device that went away during the send: its loss is told as a loss, by the next tick.
  if (reason == ERROR_DEVICE_NOT_CONNECTED) return sent;
  // Without a DeviceLabel the prefix is cut only where it starts the name: rfind with position 0
  // looks nowhere else.
  std::string device = FDriver->PortName();
  if (DeviceLabel)
    device = DeviceLabel(device);
  else if (device.rfind("\\\\.\\", 0) == 0)
    device.erase(0, 4);  // as the user names it: COM12
  // The closed port is tested first, because its reason is ERROR_SUCCESS and would otherwise read
  // as "send failed (error 0)".
  const std::string what = !open                         ? ": not open: "
                           : reason == ERROR_SEM_TIMEOUT ? ": send timed out: "
                                                         : ": send failed (error " + std::to_string(reason) + "): ";
  // The plural follows the size asked for, not the count sent: "0 of 1 byte went", "1 of 6 bytes
  // went".
  Tell(device + what + std::to_string(sent) + " of " + std::to_string(size) + (size == 1 ? " byte" : " bytes") +
       " went");
  return sent;
}

void TMonitorSession::SetView(TDisplayView view) {
  // Asked before SetView, which ends the open line: afterwards there would be none to find, and
  // its last state would not reach the outputs and the plot.
  const bool ending = FDisplay.HasOpenLine() && view != TDisplayView::Lines;
  FDisplay.SetView(view);
  if (ending) ShowDeviceLines();
}

void TMonitorSession::Deliver(const std::uint8_t* data, std::uint32_t size) {
  FStatus.AddIn(size);
  // Has to come before the reads below: CountLine, ValueLine and Lines give the result of the
  // latest Format.
  FDisplay.Format(data, size);
  FWindow.FeedTerminal(data, size);
  // One delivery can close no line, one or several in this view, so it takes a path of its own.
  // The other views give exactly two lines a delivery.
  if (FDisplay.View() == TDisplayView::Lines) {
    ShowDeviceLines();
    return;
  }
  const std::string_view lines[] = {FDisplay.CountLine(), FDisplay.ValueLine()};
  FWindow.AppendToMemo({lines[0], lines[1]});
  FWindow.AppendToOutputs(lines, 2);
  FWindow.FeedPlot(data, size);
}

void TMonitorSession::ShowSentLine(std::string_view line) {
  FWindow.AppendToMemoWithOpenLine({line}, FDisplay.OpenLine());
  FWindow.AppendToOutputs(&line, 1);
}

// Lines() is empty when a delivery only lengthened the open line. The memo needs the call even
// then, to show the line as it has grown.
void TMonitorSession::ShowDeviceLines() {
  FWindow.AppendToMemoWithOpenLine(FDisplay.Lines(), FDisplay.OpenLine());
  FWindow.AppendToOutputs(FDisplay.Lines().data(), FDisplay.Lines().size());
  FWindow.FeedPlotLines(FDisplay.DeviceLines());
}

void TMonitorSession::EndDeliveries() {
  // With no open line there is nothing left to write, and Lines() may still hold lines that went
  // to the outputs with the last delivery.
  if (!FDisplay.HasOpenLine()) return;
  FDisplay.EndOpenLine();
  FWindow.AppendToOutputs(FDisplay.Lines().data(), FDisplay.Lines().size());
}

void TMonitorSession::PortOpened(const MonitorOptions& options) {
  FChoice = options;
  FStatus.PortOpened(PortLabel(options));
  FWindow.ShowTitle(PortTitle(options));
  // Set before the call below, which does nothing without it. It stays set, so the call at the
  // window's close writes the choice again.
  FRemembering = true;
  RememberChoice();
}

void TMonitorSession::RememberChoice() {
  if (!FRemembering) return;
  // The window's present settings replace those that came with the options. This happens before
  // the test for a file, so the port dialog starts from them even when nothing is written to disk.
  FChoice.view = FDisplay.View();
  FChoice.terminalView = FWindow.TerminalShown();
  FChoice.timestamps = FDisplay.Timestamps();
  FChoice.lineEnd = FInput.lineEnd;
  FChoice.inputMode = FInput.mode;
  if (RememberedChoiceFile.empty()) return;
  const std::string error = WriteRememberedChoice(RememberedChoiceFile, FChoice);
  if (!error.empty()) Tell("the port chosen is not remembered: " + error);
}

void TMonitorSession::ControlLineRefused(const char* what) {
  // Read before anything else is called, since a later system call could replace the code of the
  // refused one.
  const DWORD code = GetLastError();
  // A network port says why in words of its own (the server's answer), kept by the driver.
  FWindow.ShowFailure(ControlLineFailure(what, code, FDriver->FailureDetail()));
}

// Both values are set each time, so a call without backAs clears the other name given earlier.
void TMonitorSession::SetPortState(TPortState state, const std::string& backAs) {
  FStatus.SetState(state);
  FStatus.SetBackAs(backAs);
  FWindow.RefreshStatusLine();
}

void TMonitorSession::SetActivity(const std::string& text) {
  FStatus.SetActivity(text);
  FWindow.RefreshStatusLine();
}

// The answer covers only the start, such as a file that Make refuses. How the run ends is told
// later, by the callback given to DriveRun.
std::string TMonitorSession::SendFile(const std::string& path) {
  std::string error;
  std::unique_ptr<TSendFileRun> run = TSendFileRun::Make(FChoice, path, error);  // the choice's pacing
  if (run) StartMenuRun(std::move(run), false);
  return error;
}

std::string TMonitorSession::StartTransfer(const MonitorOptions& options) {
  std::string error;
  std::unique_ptr<TTransferRun> run = TTransferRun::Make(options, error);
  if (run) StartMenuRun(std::move(run), true);
  return error;
}

void TMonitorSession::StartMenuRun(std::unique_ptr<TPortRun> run, bool transfer) {
  // The old driver has to go before the next line destroys the run it refers to. No other run may
  // be going at this point; the menu sees to that by greying or replacing its entries.
  FMenuRunDriver.reset();
  FMenuRun = std::move(run);
  FMenuTransfer = transfer;
  FTypingRefusedTold = false;
  // The callback keeps this reference. It stays valid because a finished run is left in FMenuRun
  // until the next start, which is why MenuRunGoing asks Finished() as well as testing the
  // pointer.
  TPortRun& started = *FMenuRun;
  started.SaysResult = false;  // told here, a failure in a box
  started.OnProgress = [this](const std::string& words) { SetActivity(words); };
  // The result stays in the status line, where the user looked while it went.
  FMenuRunDriver = FWindow.DriveRun(started, [this, &started](int code) {
    SetActivity(started.Result());
    if (code == 0)
      Tell(started.Result());
    else
      FWindow.ShowFailure(started.Result());
  });
}

void TMonitorSession::StopMenuRun(const std::string& why) {
  // Makes the call harmless when no run is going, so the window can make it at its close without
  // asking first.
  if (!MenuRunGoing()) return;
  FMenuRun->Stop(why);
  SetActivity(FMenuRun->Result());
  Tell(FMenuRun->Result());
}

void TMonitorSession::SetControlLine(bool dtr, bool raised) {
  if (!(dtr ? FDriver->SetDTR(raised) : FDriver->SetRTS(raised))) ControlLineRefused(dtr ? "DTR" : "RTS");
}

void TMonitorSession::SendBreak() {
  if (!FDriver->SendBreak(250)) ControlLineRefused("Break");
}

void TMonitorSession::AddTransferEntries(TMenuBuilder& menu) {
  using T = MonitorOptions::TTransfer;
  using U = TMonitorWindow::TFileUse;
  struct TEntry {
    const char* text;
    T kind;
    bool oneK;
    U use;
  };
  // Static because the commands below keep a reference to their entry and run long after this
  // method has returned.
  static const TEntry entries[] = {{"&XMODEM send...", T::XModemSend, false, U::Send},
                                   {"XMODEM-&1K send...", T::XModemSend, true, U::Send},
                                   {"&YMODEM send...", T::YModemSend, false, U::Send},
                                   {"XMODEM &receive...", T::XModemReceive, false, U::Receive},
                                   {"YMODEM r&eceive...", T::YModemReceive, false, U::Folder}};
  TMonitorWindow& window = FWindow;
  // Both conditions are needed: a transfer must have an open port, and must not share the line
  // with a file or another transfer.
  const bool idle = FDriver->Connected() && !MenuRunGoing();
  const std::unique_ptr<TMenuBuilder> level = menu.AddSubmenuLevel("&Transfer");
  for (const TEntry& entry : entries)
    level->AddCommand(entry.text,
                      [this, &window, &entry] {
                        const std::string path = window.ChooseFile(entry.use);
                        if (path.empty()) return;
                        // A copy, so the transfer's kind and path do not get into FChoice, which
                        // is remembered and fills the port dialog.
                        MonitorOptions options = FChoice;  // the port's rate sets the transfer's time-outs
                        options.transfer = entry.kind;
                        options.xmodem1k = entry.oneK;
                        options.transferPaths = {path};
                        const std::string error = StartTransfer(options);
                        if (!error.empty()) window.ShowFailure(error);
                      },
                      {TMenuLook::Plain, false, idle});
  if (Transferring()) {
    level->AddSeparatorLine();
    level->AddCommand("&Cancel transfer", [this] { StopMenuRun(); }, {});
  }
}

// Checks and greying show the state at the moment the menu is built, so it has to be built anew
// for each opening. Input line, DTR and RTS set the opposite of the state captured then, while
// Local echo flips whatever holds when it is chosen.
void TMonitorSession::AddMenuEntries(TMenuBuilder& menu) {
  TMonitorWindow& window = FWindow;
  menu.AddSeparatorLine();
  menu.AddCommand("P&ort...", [&window] { window.OpenPortDialog(); }, {});

  const std::unique_ptr<TMenuBuilder> view = menu.AddSubmenuLevel("&View");
  const std::pair<const char*, TDisplayView> views[] = {{"&Decimal", TDisplayView::Dec},
                                                        {"&Hexadecimal", TDisplayView::Hex},
                                                        {"&Text", TDisplayView::Text},
                                                        {"&Lines", TDisplayView::Lines}};
  // The memo keeps its view while the terminal covers it. The test on this flag leaves only
  // Terminal checked then, not the covered view as well.
  const bool terminal = window.TerminalShown();
  for (const auto& [text, value] : views)
    view->AddCommand(text,
                     [this, &window, v = value] {
                       SetView(v);
                       window.ShowTerminal(false);
                     },
                     {TMenuLook::Radio, FDisplay.View() == value && !terminal});
  view->AddCommand("T&erminal", [&window] { window.ShowTerminal(true); }, {TMenuLook::Radio, terminal});
  const std::unique_ptr<TMenuBuilder> times = menu.AddSubmenuLevel("Ti&mestamps");
  const std::pair<const char*, TTimestamps> stamps[] = {
      {"&Off", TTimestamps::None}, {"Time of &day", TTimestamps::Time}, {"&Since previous", TTimestamps::Delta}};
  for (const auto& [text, value] : stamps)
    times->AddCommand(text, [this, t = value] { FDisplay.SetTimestamps(t); },
                      {TMenuLook::Radio, FDisplay.Timestamps() == value});

  const bool shown = window.InputLineShown();
  menu.AddCommand("&Input line", [&window, shown] { window.SetInputLineShown(!shown); }, {TMenuLook::Check, shown});
  // What the input line sends: its line end, its mode, and whether it shows what it sent.
  const std::unique_ptr<TMenuBuilder> ends = menu.AddSubmenuLevel("Line &end");
  // Checked by comparing bytes, so a line end that is not in the list leaves every entry
  // unchecked. Each command holds its own copy of the bytes.
  for (const TLineEndChoice& end : LineEndChoices())
    ends->AddCommand(end.text, [this, bytes = end.bytes] { FInput.lineEnd = bytes; },
                     {TMenuLook::Radio, FInput.lineEnd == end.bytes});
  const std::unique_ptr<TMenuBuilder> modes = menu.AddSubmenuLevel("I&nput");
  const std::pair<const char*, TInputMode> inputModes[] = {{"&Text", TInputMode::Text}, {"&Hex", TInputMode::Hex}};
  for (const auto& [text, value] : inputModes)
    modes->AddCommand(text, [this, m = value] { FInput.mode = m; }, {TMenuLook::Radio, FInput.mode == value});
  menu.AddCommand("Local ec&ho", [this] { FInput.echo = !FInput.echo; }, {TMenuLook::Check, FInput.echo});
  // Send and cancel share one place in the menu. A running transfer does not count as sending a
  // file: the entry then stays "Send file...", greyed, and the cancel is in the Transfer submenu.
  if (SendingFile()) {
    menu.AddCommand("Cancel sending &file", [this] { StopMenuRun(); }, {});
  } else {
    menu.AddCommand("Send &file...",
                    [this, &window] {
                      const std::string path = window.ChooseFile(TMonitorWindow::TFileUse::Send);
                      if (path.empty()) return;
                      const std::string error = SendFile(path);
                      if (!error.empty()) window.ShowFailure(error);
                    },
                    {TMenuLook::Plain, false, FDriver->Connected() && !Transferring()});
  }
  AddTransferEntries(menu);
  if (window.HasMacrosDialog()) {
    const std::unique_ptr<TMenuBuilder> send = menu.AddSubmenuLevel("&Send");
    send->AddCommand("&Macros...", [&window] { window.OpenMacrosDialog(); }, {});
  }

  const std::unique_ptr<TMenuBuilder> lines = menu.AddSubmenuLevel("Control &lines");
  const bool open = FDriver->Connected();
  // Kept by value in the two commands below, since these locals are gone by the time an entry is
  // chosen.
  const bool dtr = FDriver->DTRRaised(), rts = FDriver->RTSRaised();
  lines->AddCommand("&DTR", [this, dtr] { SetControlLine(true, !dtr); }, {TMenuLook::Check, dtr, open});
  // Under RTS/CTS flow the device drives RTS itself.
  lines->AddCommand("&RTS", [this, rts] { SetControlLine(false, !rts); },
                    {TMenuLook::Check, rts, open && FDriver->HwFlow() != hfRTSCTS});
  lines->AddCommand("Send &break", [this] { SendBreak(); }, {TMenuLook::Plain, false, open});

  menu.AddSeparatorLine();
  menu.AddCommand("C&lear", [&window] { window.Clear(); }, {});
  menu.AddCommand("&Save text as...",
                  [&window] {
                    const std::string path = window.ChooseFile(TMonitorWindow::TFileUse::Text);
                    // An empty path means the user cancelled the dialog, which is no failure and
                    // shows nothing.
                    if (path.empty()) return;
                    const std::string error = window.SaveTextTo(path);
                    if (!error.empty()) window.ShowFailure(error);
                  },
                  {});
  if (window.Logging()) {
    menu.AddCommand("Stop lo&gging", [&window] { window.StopLog(); }, {});
  } else {
    menu.AddCommand("Lo&g to file...",
                    [&window] {
                      const std::string path = window.ChooseFile(TMonitorWindow::TFileUse::Log);
                      if (path.empty()) return;
                      const std::string error = window.StartLogTo(path);
                      if (!error.empty()) window.ShowFailure(error);
                    },
                    {});
  }

  // Last, "Plot" opens the window Plot (or shows it again).
  menu.AddSeparatorLine();
  menu.AddCommand("&Plot", [&window] { window.ShowPlot(); }, {});
}
