// The port dialog's model, in plain C++ so that the Qt window and the Win32 window show the same
// dialog with the same rules: the ports present, the fields (as the user types them), what Open
// does, the window's title once a port opened from the dialog, and the choice remembered between
// runs. Every field is checked by the command line's own parser, so a field takes exactly what the
// matching option takes and a refusal says so in the same words.
#pragma once

#include "CommandLine.h"
#include "CPDrv.h"
#include "DisplayLines.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

// One port of the list, as --list shows it.
struct TPortListEntry {
  std::string name;         // what the name field takes: /dev/ttyUSB0, COM4
  std::string description;  // e.g. "USB 0403:6001 FTDI FT232R USB UART"
  std::string heldBy;       // who holds it open ("free", "held by minicom (pid 812)")
  friend bool operator==(const TPortListEntry& a, const TPortListEntry& b) {
    return a.name == b.name && a.description == b.description && a.heldBy == b.heldBy;
  }
};

// The choices a list offers for a field: the word a field holds and the text shown for it.
struct TFieldChoice {
  std::string word;  // as the command line takes it: "none", "1.5", "hard"
  std::string text;  // as the dialog shows it: "None", "1.5", "RTS/CTS"
};

// What Open did.
struct TOpenOutcome {
  bool opened = false;
  // Why not, in the dialog's words (a field refused, or the device did not open), and what became
  // of the port open before; the dialog stays open and shows it.
  std::string reason;
  MonitorOptions options;  // the settings the fields gave (valid when a field was not refused)
  // The new port did not open while another was open: that one was opened again with its
  // settings (Reopened), or did not open again (Lost: no port is open now).
  enum class TPrevious { None, Reopened, Lost };
  TPrevious previous = TPrevious::None;
};

class TPortDialogModel {
 public:
  // Fields as the user types them. Defaults: the window's own settings.
  std::string name = "COM3";
  std::string rate = "19200";
  std::string dataBits = "8";
  std::string parity = "none";
  std::string stopBits = "1";
  std::string flow = "none";

  static const std::vector<std::string>& CommonRates();
  static const std::vector<TFieldChoice>& DataBitsChoices();
  static const std::vector<TFieldChoice>& ParityChoices();
  static const std::vector<TFieldChoice>& StopBitsChoices();
  static const std::vector<TFieldChoice>& FlowChoices();

  // The fields from settings: the device (a port name as typed, "\\.\COM3" as COM3), the line.
  // DTR, RTS at open, the poll period, the view and the timestamps are kept for Open.
  void FillFrom(const MonitorOptions& options);

  // The fields checked by the command line's parser (`system`'s rules): the settings, or why not.
  TOpenOutcome Check(const CommandLineSystem& system) const;

  // Open: checks the fields; then closes the driver's port, sets its name and line settings while
  // it is closed, and connects. When the port does not open, `failure(GetLastError(), settings)`
  // says why (the command line's words, reworded for the dialog), the driver takes the settings it
  // had back, and the port that was open before, if any, is opened again with them; the reason then
  // says whether it is.
  // `openName` turns the device into the name the driver opens (Windows: COM12 -> \\.\COM12);
  // as it is when unset.
  using TFailureWords = std::function<std::string(win32::DWORD code, const MonitorOptions& options)>;
  using TOpenName = std::function<std::string(const std::string& device)>;
  TOpenOutcome Open(TCommPortDriver& driver, const CommandLineSystem& system, const TFailureWords& failure,
                    const TOpenName& openName = nullptr) const;

  // The list of ports, kept current by the view: true when it changed.
  bool SetPorts(std::vector<TPortListEntry> ports);
  const std::vector<TPortListEntry>& Ports() const { return ports_; }
  // The row of the list that names the name field's port, or -1.
  int SelectedPort() const;

 private:
  MonitorOptions kept_;  // what the fields do not show
  std::vector<TPortListEntry> ports_;
};

// The window's title while a port named by a command line or the dialog is open:
// "Form1 - /dev/ttyUSB0 115200 8N1". PortLabel is the part after "Form1 - ".
std::string PortTitle(const MonitorOptions& options);
std::string PortLabel(const MonitorOptions& options);
// The title while no port is open after the user was asked for one (--choose cancelled, Close
// port, a failed Open that could not reopen the port before): it says how to open one.
std::string NoPortTitle();
// What a title adds while a port is followed through a loss (--reconnect): `title` is the title of
// the open port, `at` the local time ("14:03:27"). Lost: "<title> - lost at 14:03:27, waiting for
// it to come back"; back: "<title> - lost at 14:03:27, back at 14:03:40" (or "back as COM5 at ...").
std::string LostPortTitle(const std::string& title, const std::string& lostAt);
std::string BackPortTitle(const std::string& title, const std::string& lostAt, const std::string& backAs,
                          const std::string& backAt);
// The local time of day of `wallMs` (milliseconds since 1970 UTC), "14:03:27"; now when negative.
std::string LocalTimeOfDay(std::int64_t wallMs = -1);

// A refusal or failure in the command line's words, as the dialog says it: the fields' names in
// place of the options ("Bit rate" for -b/--baud) and no pointers to other options (--list: the
// list above; --help; --reconnect).
std::string DialogWords(const std::string& commandLineWords);

// The modem inputs as the dialog shows them: "CTS on  DSR off  RI off  DCD on"; "-" for each
// while no port is open.
std::string ModemInputsText(const std::optional<TModemSignals>& inputs);

// Why a control line or a break could not be set, as one line: "DTR: this device has no modem
// control lines (a pseudo-terminal has none)". `what` is "DTR", "RTS" or "Break". A network port
// says why in words of its own (`detail`: "the server refused DTR off (it answered DTR on)"), which
// then stand for the code's.
std::string ControlLineFailure(const std::string& what, win32::DWORD code, const std::string& detail = {});

// ---- The remembered choice ----------------------------------------------------------------------
// The last port opened from the dialog, with its line settings, view (the terminal view one of them)
// and timestamps, kept per user
// in a small text file of "key=value" lines. Written when a port opens from the dialog; read only by
// --choose. Its values are read back through the command line's parser, so a file edited by hand
// can hold nothing the command line would refuse.

// The file: $XDG_CONFIG_HOME/serial-monitor/last-port (else ~/.config/...) on Linux,
// %APPDATA%\serial-monitor\last-port.txt on Windows; empty when neither is known.
std::filesystem::path RememberedChoicePath();
// Another settings file of the user's beside it: `name` on Linux, `name`.txt on Windows; empty when
// no folder is known.
std::filesystem::path SettingsFilePath(const std::string& name);

// The file's text for `options`.
std::string FormatRememberedChoice(const MonitorOptions& options);
// Writes the file (its folder made when missing; replaced whole, never left half-written). Empty,
// or why not.
std::string WriteRememberedChoice(const std::filesystem::path& file, const MonitorOptions& options);
// A small file of the user's settings written whole: `text` beside it, then put in its place (its
// folder made when missing), so that it is never left half-written. Empty, or why not.
std::string WriteSettingsFile(const std::filesystem::path& file, const std::string& text);

// The remembered choice put under `options` (--choose): every setting the command line did not give
// (MonitorOptions::given) comes from the file; the view, when neither says one, is Lines. A missing file changes
// nothing and says nothing; one that cannot be read or holds what the command line refuses changes nothing and answers
// one line for standard error ("monitor: <file>: ...; passed over").
std::string ApplyRememberedChoice(const std::filesystem::path& file, const CommandLineSystem& system,
                                  MonitorOptions& options);
