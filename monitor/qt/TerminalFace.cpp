#include "TerminalFace.h"

#include "FailureReason.h"
#include "LineErrorCounts.h"
#include "LineErrorReport.h"
#include "Unit1.h"

#include <QSocketNotifier>

#include <cerrno>
#include <unistd.h>

TTerminalFace::TTerminalFace(TForm1* form, const MonitorOptions& options, std::unique_ptr<TLineOutput> log,
                             std::function<void()> quit, int keyFd, int screenFd)
    : QObject(form),
      form_(form),
      driver_(form->CommPortDriver1),
      quit_(std::move(quit)),
      keyFd_(keyFd),
      raw_(keyFd),
      log_(std::move(log)),
      options_(options) {
  raw_.RestoreOnCrash();
  raw_.RestoreWhileStopped();
  TLineOutput::Options screen;
  screen.name = "the terminal";
  screen.fromAnsi = false;
  screen.lineBreak.clear();  // the device's bytes as they come
  screen.windowShown = false;
  screen_ = std::make_unique<TLineOutput>(screenFd, false, std::move(screen), this, [this](int) { quit_(); });
  commands_ = std::make_unique<TTerminalCommands>(static_cast<TTerminalFaceSystem&>(*this), *form_->CommPortDriver1,
                                                  options, ::isatty(screenFd) != 0);
  commands_->SetMacros(UserMacros());

  logLines_.SetView(options.view);
  logLines_.SetTimestamps(options.timestamps);

  form_->CommPortDriver1->SetOnReceiveData([this](TObject*, const void* data, std::uint32_t size) {
    Received(static_cast<const std::uint8_t*>(data), size);
  });
  keyNotifier_ = new QSocketNotifier(keyFd_, QSocketNotifier::Read, this);
  QObject::connect(keyNotifier_, &QSocketNotifier::activated, this, [this] { ReadKeys(); });
  commands_->Greet();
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

std::string TTerminalFace::PortLabel() { return DeviceLabel(form_->CommPortDriver1->PortName()); }

std::uint32_t TTerminalFace::SendToPort(std::string_view bytes) { return form_->SendToPort(bytes); }

std::string TTerminalFace::StartLog(const std::string& path) {
  std::string error;
  log_ = TLineOutput::OpenLog(path, error, false);
  return error;
}

std::optional<std::string> TTerminalFace::LineErrors() {
  win32::CommLineErrorCounts counts{};
  if (!win32::GetCommLineErrorCounts(form_->CommPortDriver1->PortHandle(), &counts)) return std::nullopt;
  return TLineErrorReport::Describe(counts);
}

std::string TTerminalFace::StartSendingFile(const std::string& path) {
  if (!form_->CommPortDriver1->Connected()) return "the port is not open: no file sent";
  std::string error;
  std::unique_ptr<TSendFileRun> run = TSendFileRun::Make(options_, path, error);
  if (!run) return error;
  sendFileTimer_.reset();
  sendFile_ = std::move(run);
  sendFile_->Say = Messages();
  sendFileTimer_ = std::make_unique<TRunTimer>(*sendFile_, *form_->CommPortDriver1, nullptr);
  return {};
}

void TTerminalFace::Received(const std::uint8_t* data, std::uint32_t size) {
  if (log_) {
    logLines_.Format(data, size);
    log_->Append(logLines_.Lines());
  }
  commands_->Received(data, size);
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
  commands_->Keys(buffer, static_cast<std::size_t>(n));
}
