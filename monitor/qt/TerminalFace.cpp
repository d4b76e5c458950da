#include "TerminalFace.h"

#include "TerminalCommands.h"

#include "Ansi.h"
#include "FailureReason.h"
#include "LineErrorReport.h"
#include "LineErrorCounts.h"
#include "NetworkFailure.h"
#include "PortDialogModel.h"
#include "Unit1.h"

#include <QDateTime>
#include <QDir>
#include <QSocketNotifier>
#include <QString>

#include <cerrno>
#include <unistd.h>

using namespace win32;

namespace {

// The monitor's messages: cyan, so they stand apart from the device's text; reset after.
constexpr char kMessageColour[] = "\x1B[36m";
constexpr char kTimestampColour[] = "\x1B[2m";  // faint
constexpr char kPlain[] = "\x1B[0m";
constexpr char kPrefix[] = "[monitor] ";

// A display line (Windows-1252) as UTF-8, for the screen.
std::string Utf8(std::string_view ansi) {
  QString text;
  text.reserve(static_cast<qsizetype>(ansi.size()));
  for (char c : ansi) text += QChar(AnsiToUnicode(static_cast<std::uint8_t>(c)));
  return text.toUtf8().toStdString();
}

std::string OnOff(bool on) { return on ? "on" : "off"; }

}  // namespace

TTerminalFace::TTerminalFace(TForm1* form, const MonitorOptions& options, std::unique_ptr<TLineOutput> log,
                             std::function<void()> quit, int keyFd, int screenFd)
    : QObject(form),
      form_(form),
      driver_(form->CommPortDriver1),
      options_(options),
      quit_(std::move(quit)),
      keyFd_(keyFd),
      colour_(::isatty(screenFd) != 0),
      lineBreak_(colour_ ? "\r\n" : "\n"),
      raw_(keyFd),
      log_(std::move(log)),
      logPath_(options.logFile),
      keys_(options.commandKey, options.lineEnd) {
  raw_.RestoreOnCrash();
  TLineOutput::Options screen;
  screen.name = "the terminal";
  screen.fromAnsi = false;
  screen.lineBreak.clear();  // the device's bytes as they come
  screen.windowShown = false;
  screen_ = std::make_unique<TLineOutput>(screenFd, false, std::move(screen), this, [this](int) { quit_(); });

  logLines_.SetView(options.view);
  logLines_.SetTimestamps(options.timestamps);
  hexLines_.SetView(TDisplayView::Hex);
  timestamps_ = options.timestamps != TTimestamps::None;
  hexLines_.SetTimestamps(timestamps_ ? TTimestamps::Time : TTimestamps::None);

  form_->CommPortDriver1->SetOnReceiveData([this](TObject*, const void* data, std::uint32_t size) {
    Received(static_cast<const std::uint8_t*>(data), size);
  });
  keyNotifier_ = new QSocketNotifier(keyFd_, QSocketNotifier::Read, this);
  QObject::connect(keyNotifier_, &QSocketNotifier::activated, this, [this] { ReadKeys(); });

  const std::string key = KeyName(options.commandKey);
  Say(DeviceLabel(form_->CommPortDriver1->PortName()) + ", " + DescribeLineSettings(options) + "; " + key +
      " q quits, " + key + " ? lists the commands");
}

TTerminalFace::~TTerminalFace() {
  // The window destroys its driver first; should it still be there, it delivers here no more.
  if (driver_) driver_->SetOnReceiveData(nullptr);
  // With --view lines, a line the device left open goes to the log whole.
  if (log_ && logLines_.HasOpenLine()) {
    logLines_.EndOpenLine();
    log_->Append(logLines_.Lines());
  }
  // The members go in reverse order: the log and the screen are written out, then the terminal
  // gets its settings back.
}

TMessageSink TTerminalFace::Messages() {
  // Their lines for standard error may start with "monitor: "; here the mark says it.
  return [this](const std::string& line) { Say(line.rfind("monitor: ", 0) == 0 ? line.substr(9) : line); };
}

void TTerminalFace::Write(std::string_view bytes) {
  if (bytes.empty()) return;
  screen_->Append({bytes});
  atLineStart_ = bytes.back() == '\n';
}

void TTerminalFace::Say(const std::string& text) {
  std::string line = atLineStart_ ? "" : lineBreak_;
  if (colour_) line += kMessageColour;
  line += kPrefix + text;
  if (colour_) line += kPlain;
  line += lineBreak_;
  Write(line);
}

void TTerminalFace::Received(const std::uint8_t* data, std::uint32_t size) {
  received_ += size;
  if (log_) {
    logLines_.Format(data, size);
    log_->Append(logLines_.Lines());
  }
  if (hex_) {
    hexLines_.Format(data, size);
    Write((atLineStart_ ? "" : lineBreak_) + Utf8(hexLines_.CountLine()) + lineBreak_ + std::string(hexLines_.ValueLine()) +
          lineBreak_);
    return;
  }
  const auto* bytes = reinterpret_cast<const char*>(data);
  if (!timestamps_) {
    Write({bytes, size});
    return;
  }
  // The time of the delivery before each line that starts in it.
  char stamp[16];
  const std::string_view time(stamp, static_cast<std::size_t>(WriteTimeOfDay(stamp, SystemDeliveryTime().wallMs) - stamp));
  const std::string marked = colour_ ? kTimestampColour + std::string(time) + " " + kPlain : std::string(time) + " ";
  text_.clear();
  AppendStampedLines(text_, {bytes, size}, marked, atLineStart_);
  Write(text_);
}

void TTerminalFace::ReadKeys() {
  std::uint8_t buffer[1024];
  const ssize_t n = ::read(keyFd_, buffer, sizeof buffer);
  if (n < 0 && (errno == EINTR || errno == EAGAIN)) return;
  if (n <= 0) {
    // The terminal is gone (hung up): nobody is left to type or to read.
    keyNotifier_->setEnabled(false);
    quit_();
    return;
  }
  for (const TTerminalAction& action : keys_.Feed(buffer, static_cast<std::size_t>(n))) {
    if (action.command)
      Run(*action.command, static_cast<std::uint8_t>(action.bytes.front()));
    else
      Send(action.bytes);
  }
}

void TTerminalFace::Send(const std::string& bytes) {
  if (!form_->CommPortDriver1->Connected()) {
    if (!closedSaid_) Say("the port is not open: what is typed is dropped until it is");
    closedSaid_ = true;
    return;
  }
  closedSaid_ = false;
  sent_ += form_->SendToPort(bytes);
}

void TTerminalFace::Run(TTerminalCommand command, std::uint8_t key) {
  if (IsPortCommand(command)) {
    Say(RunPortCommand(*form_->CommPortDriver1, command));
    return;
  }
  switch (command) {
    case TTerminalCommand::Quit:
      quit_();
      return;
    case TTerminalCommand::ToggleHex:
      hex_ = !hex_;
      Say(hex_ ? "hex view: each delivery as its count line and its bytes in hex" : "text view: the bytes as they come");
      return;
    case TTerminalCommand::ToggleTimestamps:
      timestamps_ = !timestamps_;
      hexLines_.SetTimestamps(timestamps_ ? TTimestamps::Time : TTimestamps::None);
      Say(std::string("timestamps ") + OnOff(timestamps_));
      return;
    case TTerminalCommand::ToggleLog:
      ToggleLog();
      return;
    case TTerminalCommand::Info:
      ShowInfo();
      return;
    case TTerminalCommand::Help:
      ShowHelp();
      return;
    case TTerminalCommand::Unknown:
      Say(UnknownCommandWords(options_.commandKey, key));
      return;
    default:  // the port's commands, run above
      return;
  }
}

void TTerminalFace::ToggleLog() {
  if (log_) {
    log_.reset();  // written out whole
    Say("log stopped: " + logPath_);
    return;
  }
  if (logPath_.empty())
    logPath_ = QDir::current()
                   .absoluteFilePath(QDateTime::currentDateTime().toString(QStringLiteral("'monitor-'yyyyMMdd-HHmmss'.log'")))
                   .toStdString();
  std::string error;
  log_ = TLineOutput::OpenLog(logPath_, error, false);
  Say(log_ ? "logging to " + logPath_ : error);
}

void TTerminalFace::ShowInfo() {
  TCommPortDriver& driver = *form_->CommPortDriver1;
  const bool open = driver.Connected();
  Say(DeviceLabel(driver.PortName()) + ": " + DescribeLineSettings(options_) + (open ? "; open" : "; not open"));
  if (open) {
    Say(DescribeModemLines(driver));
    CommLineErrorCounts counts{};
    if (GetCommLineErrorCounts(driver.PortHandle(), &counts)) {
      const std::string errors = TLineErrorReport::Describe(counts);
      Say(errors.empty() ? "no line errors since the port was opened" : errors);
    }
  }
  Say("received " + std::to_string(received_) + " bytes, sent " + std::to_string(sent_) + " bytes; " +
      (hex_ ? "hex view" : "text view") + ", timestamps " + OnOff(timestamps_) + ", log " +
      (log_ ? logPath_ : std::string("off")));
}

void TTerminalFace::ShowHelp() {
  for (const std::string& line : TerminalHelpLines(options_.commandKey)) Say(line);
}
