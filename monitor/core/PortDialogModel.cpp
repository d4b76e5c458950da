/*
 * Carries a port choice between the dialog's text fields, the serial driver and a settings file.
 * FillFrom loads the fields from options, Check turns them back into options, and Open applies
 * these to the driver, returning to the former port when the new one fails. Both Check and
 * ApplyRememberedChoice rebuild a command line and let ParseCommandLine judge it, so the dialog,
 * the file and the command line follow the same rules. The word tables and helpers at the top
 * serve the fields, the titles and the file alike, so a changed word affects all of them.
 */
#include "PortDialogModel.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <sstream>
#include <system_error>
#include <utility>

using namespace win32;

namespace {

constexpr char kPrefix[] = "monitor: ";

// `sizeof` counts the terminating zero, hence the minus one: "monitor: bad rate" becomes "bad
// rate". Text without the prefix comes back unchanged.
std::string WithoutPrefix(const std::string& text) {
  return text.rfind(kPrefix, 0) == 0 ? text.substr(sizeof kPrefix - 1) : text;
}

// Indexed by the numeric values of the parity and stop bits settings, so the order must follow
// those enumerations. ParseCommandLine has to accept the same words, as Check and the settings
// file feed them back to it.
const char* const kParityWords[] = {"none", "odd", "even", "mark", "space"};
const char* const kStopWords[] = {"1", "1.5", "2"};

// Hardware flow control wins when both kinds are set. Any other hardware state reads as "none", so
// the RTS level is not in the word; Check takes it from `kept_`.
std::string FlowWord(const MonitorOptions& o) {
  if (o.hwFlow == hfRTSCTS) return "hard";
  if (o.swFlow == sfXONXOFF) return "soft";
  return "none";
}

// The terminal view is a separate flag and has no word here; FormatRememberedChoice tests that
// flag first.
const char* ViewWord(TDisplayView view) {
  switch (view) {
    case TDisplayView::Hex: return "hex";
    case TDisplayView::Text: return "text";
    case TDisplayView::Lines: return "lines";
    default: return "dec";
  }
}

const char* TimestampsWord(TTimestamps timestamps) {
  switch (timestamps) {
    case TTimestamps::Time: return "time";
    case TTimestamps::Delta: return "delta";
    default: return "none";
  }
}

// "\\.\COM3" as the user would type it: COM3.
std::string TypedName(const std::string& device) {
  // The prefix is dropped only for names that IsComName accepts; another device path stays whole,
  // since without its prefix it would name something else.
  if (device.rfind("\\\\.\\", 0) == 0 && IsComName(device)) return device.substr(4);
  return device;
}

// The driver's port and line settings, as ApplyDriverSettings gives them: what a port that was open
// is opened again with.
struct TDriverPort {
  explicit TDriverPort(const TCommPortDriver& d)
      : port(d.Port()),
        portName(d.PortName()),
        baudRate(d.BaudRate()),
        baudRateValue(d.BaudRateValue()),
        dataBits(d.DataBits()),
        parity(d.Parity()),
        stopBits(d.StopBits()),
        hwFlow(d.HwFlow()),
        swFlow(d.SwFlow()),
        dtrOnOpen(d.EnableDTROnOpen()),
        pollingDelay(d.PollingDelay()) {}

  // Back into the closed driver, in ApplyDriverSettings' order.
  void ApplyTo(TCommPortDriver& d) const {
    // The numbered and the custom form exclude each other, for the port as for the rate: the name
    // or free value is used only when the enumeration says custom.
    if (port == pnCustom)
      d.SetPortName(portName);
    else
      d.SetPort(port);
    if (baudRate == brCustom)
      d.SetBaudRateValue(baudRateValue);
    else
      d.SetBaudRate(baudRate);
    d.SetDataBits(dataBits);
    d.SetParity(parity);
    d.SetStopBits(stopBits);
    d.SetHwFlow(hwFlow);
    d.SetSwFlow(swFlow);
    d.SetEnableDTROnOpen(dtrOnOpen);
    d.SetPollingDelay(pollingDelay);
  }

  // As the title names it.
  MonitorOptions Options() const {
    MonitorOptions o;
    o.device = portName;
    // MonitorOptions holds the rate as a plain number, so a listed rate is translated and a custom
    // one taken as it is.
    o.baudRate = baudRate == brCustom ? baudRateValue : BaudRateBits(baudRate);
    o.dataBits = dataBits;
    o.parity = parity;
    o.stopBits = stopBits;
    return o;
  }

  // Copies, not references: the driver's own settings are overwritten while these are still
  // needed.
  TPortNumber port;
  std::string portName;
  TBaudRate baudRate;
  std::uint32_t baudRateValue;
  TDataBits dataBits;
  TParity parity;
  TStopBits stopBits;
  THwFlowControl hwFlow;
  TSwFlowControl swFlow;
  bool dtrOnOpen;
  std::uint16_t pollingDelay;
};

}  // namespace

const std::vector<std::string>& TPortDialogModel::CommonRates() {
  static const std::vector<std::string> rates = {"300",    "1200",   "2400",   "4800",    "9600",    "19200",
                                                 "38400",  "57600",  "74880",  "115200",  "230400",  "250000",
                                                 "460800", "500000", "921600", "1000000", "2000000", "3000000"};
  return rates;
}

const std::vector<TFieldChoice>& TPortDialogModel::DataBitsChoices() {
  // The first string of each choice is the word that goes into the field and on to the parser, the
  // second is what the user sees. They may differ, as "hard" and "RTS/CTS" do, and only the first
  // must match the word tables.
  static const std::vector<TFieldChoice> choices = {{"5", "5"}, {"6", "6"}, {"7", "7"}, {"8", "8"}};
  return choices;
}

const std::vector<TFieldChoice>& TPortDialogModel::ParityChoices() {
  static const std::vector<TFieldChoice> choices = {
      {"none", "None"}, {"odd", "Odd"}, {"even", "Even"}, {"mark", "Mark"}, {"space", "Space"}};
  return choices;
}

const std::vector<TFieldChoice>& TPortDialogModel::StopBitsChoices() {
  static const std::vector<TFieldChoice> choices = {{"1", "1"}, {"1.5", "1.5"}, {"2", "2"}};
  return choices;
}

const std::vector<TFieldChoice>& TPortDialogModel::FlowChoices() {
  static const std::vector<TFieldChoice> choices = {{"none", "None"}, {"hard", "RTS/CTS"}, {"soft", "XON/XOFF"}};
  return choices;
}

// The whole of `options` is kept too, because the fields show only part of it and Check fills in
// the rest from there. Data bits are counted from 5, so the value 3 is shown as "8". The
// remainders keep a value out of range from reading past the word tables.
void TPortDialogModel::FillFrom(const MonitorOptions& options) {
  kept_ = options;
  name = TypedName(options.device);
  rate = std::to_string(options.baudRate);
  dataBits = std::to_string(options.dataBits + 5);
  parity = kParityWords[options.parity % 5];
  stopBits = kStopWords[options.stopBits % 3];
  flow = FlowWord(options);
}

// An empty `reason` means the fields were accepted; Open relies on that. On a refusal the parser's
// message is reworded for the dialog and the options stay at their defaults.
TOpenOutcome TPortDialogModel::Check(const CommandLineSystem& system) const {
  // The fields as a command line; the name last, after "--", so that no name is taken for an option.
  const std::vector<std::string> arguments = {"monitor", "-b",     rate, "-d", dataBits, "-p", parity,
                                              "-s",      stopBits, "-f", flow, "--",     name};
  const CommandLineResult parsed = ParseCommandLine(arguments, system);
  TOpenOutcome outcome;
  if (parsed.action != CommandLineAction::Run) {
    outcome.reason = DialogWords(WithoutPrefix(parsed.text));
    return outcome;
  }
  // What the fields do not show stays as it was given.
  outcome.options = kept_;
  const MonitorOptions& f = parsed.options;
  MonitorOptions& o = outcome.options;
  o.device = f.device;
  o.baudRate = f.baudRate;
  o.dataBits = f.dataBits;
  o.parity = f.parity;
  o.stopBits = f.stopBits;
  o.hwFlow = f.hwFlow;
  o.swFlow = f.swFlow;
  // RTS kept low at open (--rts off) unless the flow control now drives it.
  if (!kept_.rts && o.hwFlow == hfNONERTSON) o.hwFlow = hfNONE;
  return outcome;
}

// Refused fields return before the driver is touched, so a typing error does not interrupt an open
// port. Afterwards `opened` tells whether the new port is in use, and `previous` what became of
// the old one if it had been open.
TOpenOutcome TPortDialogModel::Open(TCommPortDriver& driver, const CommandLineSystem& system,
                                    const TFailureWords& failure, const TOpenName& openName) const {
  TOpenOutcome outcome = Check(system);
  if (!outcome.reason.empty()) return outcome;
  const MonitorOptions& o = outcome.options;
  // `failure` may be empty, in which case a plain text with the error number stands in. The
  // settings are passed along because the same words serve the new port and the old one.
  const auto why = [&failure](DWORD code, const MonitorOptions& settings) {
    return DialogWords(failure ? WithoutPrefix(failure(code, settings))
                               : settings.device + ": cannot be opened (error " + std::to_string(code) + ")");
  };
  // The port open now is closed first (the new one may be the same device, which opens only once),
  // and opened again should the new one not open: a failed Open leaves what worked working.
  const bool wasOpen = driver.Connected();
  // Must be taken before ApplyDriverSettings below replaces the settings it copies.
  const TDriverPort before(driver);
  driver.Disconnect();
  // Settings go in while the port is closed, so none reaches the old device or the new one early.
  ApplyDriverSettings(driver, o, openName ? openName(o.device) : o.device);
  // Cleared so that a failure that sets no code of its own is not explained by an older error.
  SetLastError(ERROR_SUCCESS);
  if (driver.Connect()) {
    outcome.opened = true;
    return outcome;
  }
  // The error code is read at once, before the restoring calls and the second Connect can change
  // it.
  outcome.reason = why(GetLastError(), o);
  // The driver gets its old settings back in any case: whatever waits for its port (a reconnect)
  // goes on waiting for that one, not for the name that failed.
  before.ApplyTo(driver);
  // With no port open before, the old settings are back but no connection is tried.
  if (!wasOpen) return outcome;
  const std::string label = PortLabel(before.Options());
  SetLastError(ERROR_SUCCESS);
  if (driver.Connect()) {
    outcome.previous = TOpenOutcome::TPrevious::Reopened;
    outcome.reason += "\n" + label + " is open again, as before.";
  } else {
    outcome.previous = TOpenOutcome::TPrevious::Lost;
    // The driver's port name may carry the device prefix, so the message gets the typed form, like
    // the label before it.
    MonitorOptions previous = before.Options();
    previous.device = TypedName(before.portName);
    outcome.reason += "\n" + label + " did not open again: " + why(GetLastError(), previous) + " No port is open.";
  }
  return outcome;
}

// The comparison includes the order of the entries. False means the list is as before, so a caller
// that polls can leave its display alone.
bool TPortDialogModel::SetPorts(std::vector<TPortListEntry> ports) {
  if (ports == ports_) return false;
  ports_ = std::move(ports);
  return true;
}

// The name must match exactly, and the first match counts. A typed name that is not in the list
// gives -1, which is no error.
int TPortDialogModel::SelectedPort() const {
  for (std::size_t i = 0; i < ports_.size(); ++i)
    if (ports_[i].name == name) return static_cast<int>(i);
  return -1;
}

// For example, data bits 3, parity 0 and stop bits 0 at 115200 give "COM3 115200 8N1". The letters
// stand in the same order as `kParityWords`.
std::string PortLabel(const MonitorOptions& o) {
  static const char parity[] = {'N', 'O', 'E', 'M', 'S'};
  return TypedName(o.device) + " " + std::to_string(o.baudRate) + " " + std::to_string(o.dataBits + 5) +
         parity[o.parity % 5] + kStopWords[o.stopBits % 3];
}

std::string PortTitle(const MonitorOptions& o) { return "Form1 - " + PortLabel(o); }

std::string NoPortTitle() { return "Form1 - no port open (right-click the memo, then Port...)"; }

std::string LostPortTitle(const std::string& title, const std::string& lostAt) {
  return title + " - lost at " + lostAt + ", waiting for it to come back";
}

// `backAs` is for a device that returned under another name: "COM7" gives "back as COM7 at
// 10:02:15", an empty one just "back at 10:02:15".
std::string BackPortTitle(const std::string& title, const std::string& lostAt, const std::string& backAs,
                          const std::string& backAt) {
  return title + " - lost at " + lostAt + ", back " + (backAs.empty() ? "" : "as " + backAs + " ") + "at " + backAt;
}

// A negative `wallMs` stands for the present moment. Milliseconds are cut off, not rounded, so
// 1999 counts as second 1.
std::string LocalTimeOfDay(std::int64_t wallMs) {
  if (wallMs < 0)
    wallMs = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
                 .count();
  const auto whole = static_cast<std::time_t>(wallMs / 1000);
  std::tm local{};
#if defined(_WIN32)
  // The two systems' functions take their arguments in opposite order. Both fill the caller's
  // `local` instead of a shared buffer.
  localtime_s(&local, &whole);
#else
  localtime_r(&whole, &local);
#endif
  char text[16];
  std::snprintf(text, sizeof text, "%02d:%02d:%02d", local.tm_hour, local.tm_min, local.tm_sec);
  return text;
}

// Turns messages written for the command line into words that fit the dialog, where options cannot
// be typed. A phrase is found only if it matches letter for letter, so rewording a message
// elsewhere means changing its entry here too.
std::string DialogWords(const std::string& words) {
  // Longer phrases first: each is replaced where it stands, once per occurrence.
  static const std::pair<const char*, const char*> kRewords[] = {
      {" (run as root, --list shows which)", " (run as root to see which)"},
      {"--list shows the serial devices present", "the list above shows the serial devices present"},
      {"--list shows the serial ports present", "the list above shows the serial ports present"},
      {"--list shows those present", "the list above shows those present"},
      {"Plug it in again and restart, or use --reconnect.", "Plug it in again and choose Open."},
      {"Connect again, or use --reconnect.", "Choose Open to connect again."},
      {" (see --help)", ""},
      {"-b/--baud", "Bit rate"},
      {"-d/--databits", "Data bits"},
      {"-p/--parity", "Parity"},
      {"-s/--stopbits", "Stop bits"},
      {"-f/--flow", "Flow control"},
  };
  std::string text = words;
  for (const auto& [from, to] : kRewords) {
    const std::string f = from, t = to;
    // The search goes on after the inserted text, so a replacement that contained its own phrase
    // could not loop forever. Later entries do see text inserted by earlier ones.
    for (std::size_t at = text.find(f); at != std::string::npos; at = text.find(f, at + t.size()))
      text.replace(at, f.size(), t);
  }
  return text;
}

// Without signals each input shows "-" instead of "off", so an unknown state is not taken for a
// low line. Otherwise the text reads like "CTS on  DSR off  RI off  DCD on".
std::string ModemInputsText(const std::optional<TModemSignals>& signals) {
  const std::pair<const char*, TModemSignal> inputs[] = {
      {"CTS", msCTS}, {"DSR", msDSR}, {"RI", msRING}, {"DCD", msRLSD}};
  std::string text;
  for (const auto& [label, signal] : inputs) {
    if (!text.empty()) text += "  ";
    text += std::string(label) + (!signals ? " -" : signals->Contains(signal) ? " on" : " off");
  }
  return text;
}

// A `detail` from the caller takes precedence over the code. `what` begins the message and also
// selects its wording: exactly "Break" gets the break text for ERROR_INVALID_FUNCTION, anything
// else the one about modem lines.
std::string ControlLineFailure(const std::string& what, DWORD code, const std::string& detail) {
  if (!detail.empty()) return what + ": " + detail;
  const bool isBreak = what == "Break";
  switch (code) {
    case ERROR_INVALID_FUNCTION:
      return what + (isBreak ? ": this device cannot send a break"
                             : ": this device has no modem control lines (a pseudo-terminal has none)");
    case ERROR_INVALID_HANDLE: return what + ": no port is open";
    case ERROR_DEVICE_NOT_CONNECTED: return what + ": the device has gone";
    case ERROR_ACCESS_DENIED: return what + ": not permitted by the device";
    // A network port; on Windows also a COM port whose driver has no such control.
    case ERROR_NOT_SUPPORTED: return what + ": this port does not support it (a network port, or a driver without it)";
    default: return what + ": the device refused it (error " + std::to_string(code) + ")";
  }
}

// ---- The remembered choice ----------------------------------------------------------------------

std::filesystem::path RememberedChoicePath() {
#if defined(_WIN32)
  // Read as wide characters, so a user folder with letters outside the system's code page keeps
  // its name.
  const wchar_t* appData = ::_wgetenv(L"APPDATA");
  if (appData == nullptr || *appData == 0) return {};
  return std::filesystem::path(appData) / L"serial-monitor" / L"last-port.txt";
#else
  const char* config = std::getenv("XDG_CONFIG_HOME");
  std::filesystem::path base;
  // Only an absolute path counts; a relative one would depend on the directory the program was
  // started in. An unusable XDG_CONFIG_HOME falls back to HOME, and if that is unusable too the
  // empty path means that nothing is kept.
  if (config != nullptr && config[0] == '/') {
    base = config;
  } else {
    const char* home = std::getenv("HOME");
    if (home == nullptr || home[0] != '/') return {};
    base = std::filesystem::path(home) / ".config";
  }
  return base / "serial-monitor" / "last-port";
#endif
}

// Puts the file beside the remembered choice, so both share one folder; an empty path is passed on
// when that folder is unknown. `name` comes without extension and is read as UTF-8 on Windows.
std::filesystem::path SettingsFilePath(const std::string& name) {
  const std::filesystem::path choice = RememberedChoicePath();
  if (choice.empty()) return {};
#if defined(_WIN32)
  return choice.parent_path() / std::filesystem::u8path(name + ".txt");
#else
  return choice.parent_path() / name;
#endif
}

// The keys must stay those that ApplyRememberedChoice knows, and several of them are also option
// names that it passes to the parser. The terminal flag overrides the view, so only one of the two
// is written.
std::string FormatRememberedChoice(const MonitorOptions& o) {
  return "device=" + TypedName(o.device) + "\nbaud=" + std::to_string(o.baudRate) +
         "\ndatabits=" + std::to_string(o.dataBits + 5) + "\nparity=" + kParityWords[o.parity % 5] +
         "\nstopbits=" + kStopWords[o.stopBits % 3] + "\nflow=" + FlowWord(o) +
         "\nview=" + (o.terminalView ? "terminal" : ViewWord(o.view)) + "\ntimestamps=" + TimestampsWord(o.timestamps) +
         "\neol=" + LineEndWord(o.lineEnd) + "\ninput=" + InputModeWord(o.inputMode) + "\n";
}

// Returns an empty string on success, else the reason. The text goes to a neighbouring ".new" file
// that then takes the place of the old one, so a write that fails halfway leaves the earlier
// settings intact.
std::string WriteSettingsFile(const std::filesystem::path& file, const std::string& text) {
  if (file.empty()) return "no folder for settings is known (neither XDG_CONFIG_HOME nor HOME, or APPDATA, is set)";
  std::error_code error;
  std::filesystem::create_directories(file.parent_path(), error);
  if (error) return file.parent_path().u8string() + ": " + error.message();
  std::filesystem::path temporary = file;
  temporary += ".new";
  {
    // The braces close the stream before the rename, which Windows refuses for a file still open
    // this way. Binary mode keeps the line ends as given.
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    out << text;
    // Buffered text may fail only when it is written out, so the flush has to come before the
    // test.
    out.flush();
    if (!out) {
      out.close();
      std::filesystem::remove(temporary, error);
      return temporary.u8string() + ": cannot be written";
    }
  }
  std::filesystem::rename(temporary, file, error);
  if (error) {
    // A separate code, so that cleaning up does not overwrite the rename's error, which the
    // message below still needs.
    std::error_code ignored;
    std::filesystem::remove(temporary, ignored);
    return file.u8string() + ": " + error.message();
  }
  return {};
}

// An empty `file` skips the name check, leaving it to WriteSettingsFile to report that no folder
// is known.
std::string WriteRememberedChoice(const std::filesystem::path& file, const MonitorOptions& options) {
  // A name with a line break cannot be kept in a file of lines; such a choice is not remembered.
  if (!file.empty() && options.device.find_first_of("\r\n") != std::string::npos)
    return "the device name holds a line break";
  return WriteSettingsFile(file, FormatRememberedChoice(options));
}

// Options given on the command line win over the file's, and the file's win over the defaults. An
// empty result means the file was applied or does not exist; otherwise the text says why it was
// passed over. Apart from the view set first, `options` changes only after the whole file has been
// accepted, so a faulty file is never half applied.
std::string ApplyRememberedChoice(const std::filesystem::path& file, const CommandLineSystem& system,
                                  MonitorOptions& options) {
  // The desktop start is for reading a device's lines, unless the user chose another view.
  if (!options.Given("view")) {
    options.view = TDisplayView::Lines;
    options.terminalView = false;
  }
  if (file.empty()) return {};
  std::error_code error;
  const auto status = std::filesystem::status(file, error);
  // Tested before `error`, which may be set for a missing file as well; a first start without a
  // file is no fault.
  if (status.type() == std::filesystem::file_type::not_found) return {};
  const std::string label = std::string(kPrefix) + file.u8string() + ": ";
  if (error) return label + error.message() + "; passed over";
  if (status.type() != std::filesystem::file_type::regular) return label + "not a file; passed over";
  std::ifstream in(file, std::ios::binary);
  if (!in) return label + "cannot be read; passed over";
  std::stringstream text;
  text << in.rdbuf();
  if (in.bad()) return label + "cannot be read; passed over";

  // The values, read back as the command line they stand for.
  std::vector<std::string> arguments = {"monitor"};
  std::string device;
  bool hasDevice = false, hasView = false;
  // The input line's line end and mode have no option of their own here: read by their words.
  const TLineEndChoice* lineEnd = nullptr;
  std::optional<TInputMode> inputMode;
  std::string line;
  int number = 0;
  while (std::getline(text, line)) {
    ++number;
    // Lets a file saved with Windows line ends be read on any system.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty() || line[0] == '#') continue;
    // Only the first equals sign divides, so "device=/dev/a=b" keeps "/dev/a=b" as its value.
    const std::size_t equals = line.find('=');
    if (equals == std::string::npos) return label + "line " + std::to_string(number) + " is not key=value; passed over";
    const std::string key = line.substr(0, equals);
    const std::string value = line.substr(equals + 1);
    if (key == "device") {
      device = value;
      hasDevice = true;
    } else if (key == "timestamps") {
      if (value != "none") arguments.push_back("--timestamps=" + value);
    } else if (key == "eol") {
      lineEnd = LineEndFromWord(value);
      if (lineEnd == nullptr)
        return label + "eol=" + value + " is not a line end (lf, cr, crlf, lfcr or none); passed over";
    } else if (key == "input") {
      inputMode = InputModeFromWord(value);
      if (!inputMode) return label + "input=" + value + " is not an input mode (text or hex); passed over";
    } else if (key == "baud" || key == "databits" || key == "parity" || key == "stopbits" || key == "flow" ||
               key == "view") {
      // Key and value form a single argument, so a value beginning with a dash cannot turn into an
      // option of its own.
      arguments.push_back("--" + key + "=" + value);
      hasView = hasView || key == "view";
    }
    // Other keys are left for whatever later version wrote them.
  }
  // Added after the loop because everything behind "--" is taken as a name, wherever the device
  // line stood in the file. If there are several, the last one counts.
  if (hasDevice) {
    arguments.push_back("--");
    arguments.push_back(device);
  }
  const CommandLineResult parsed = ParseCommandLine(arguments, system);
  if (parsed.action != CommandLineAction::Run) return label + WithoutPrefix(parsed.text) + "; passed over";

  const MonitorOptions& r = parsed.options;
  if (hasDevice && !options.Given("device")) options.device = r.device;
  // A key the file lacks gets the parser's own value here, not the one `options` came with. Device
  // and view are guarded by their flags instead.
  if (!options.Given("baud")) options.baudRate = r.baudRate;
  // Taken together or not at all, since the stop bits allowed depend on the data bits: 1.5 goes
  // with 5 data bits, not with 8. Remembered 5 and 1.5 would otherwise clash with a given "-d 8".
  if (!options.Given("databits") && !options.Given("stopbits")) {
    options.dataBits = r.dataBits;
    options.stopBits = r.stopBits;
  }
  if (!options.Given("parity")) options.parity = r.parity;
  // The RTS level at open is part of `hwFlow`, so a given "rts" must also keep the remembered flow
  // control out.
  if (!options.Given("flow") && !options.Given("rts")) {
    options.hwFlow = r.hwFlow;
    options.swFlow = r.swFlow;
  }
  // Without a view line the parser's default would replace the lines view chosen at the start.
  if (!options.Given("view") && hasView) {
    options.view = r.view;
    options.terminalView = r.terminalView;
  }
  if (!options.Given("timestamps")) options.timestamps = r.timestamps;
  if (lineEnd != nullptr && !options.Given("eol")) options.lineEnd = lineEnd->bytes;
  if (inputMode) options.inputMode = *inputMode;
  return {};
}
