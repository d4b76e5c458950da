#include "StandardInput.h"

#include "FailureReason.h"
#include "MessageOutput.h"
#include "PortShare.h"
#include "Unit1.h"

#include <QSocketNotifier>
#include <QTimer>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace {

constexpr std::size_t kReadMost = 4096;  // a terminal's longest line, too
constexpr int kResumeCheckMs = 50;       // how often a paused input looks whether the port is open again

}  // namespace

TStandardInput::TStandardInput(TForm1* form, int fd, std::string lineEnd, bool fdWasOpen)
    : QObject(form),
      form_(form),
      fd_(fd),
      terminal_(::isatty(fd) == 1),
      lineEnd_(std::move(lineEnd)),
      notifier_(nullptr),
      resume_(new QTimer(this)) {
  resume_->setInterval(kResumeCheckMs);
  connect(resume_, &QTimer::timeout, this, &TStandardInput::ResumeWhenOpen);
  // No standard input at all (closed): nothing to read.
  if (!fdWasOpen || ::fcntl(fd, F_GETFD) == -1) return;
  // A run in the background of its terminal would be stopped by SIGTTIN at its first read there.
  // Ignored, the read fails with EIO instead: the input then waits until the run is in the
  // foreground again (fg), and says so once.
  if (terminal_) std::signal(SIGTTIN, SIG_IGN);
  notifier_ = new QSocketNotifier(fd, QSocketNotifier::Read, this);
  connect(notifier_, &QSocketNotifier::activated, this, &TStandardInput::ReadSome);
}

void TStandardInput::ResumeWhenOpen() {
  if (!form_->CommPortDriver1->Connected() || (terminal_ && !Foreground())) return;
  resume_->stop();
  notifier_->setEnabled(true);
}

bool TStandardInput::Foreground() const { return ::tcgetpgrp(fd_) == ::getpgrp(); }

void TStandardInput::Pause() {
  notifier_->setEnabled(false);
  resume_->start();
}

void TStandardInput::ReadSome() {
  if (!form_->CommPortDriver1->Connected()) {
    if (!terminal_) {
      // Left unread until the port opens: the writer waits, and nothing of it is lost.
      Pause();
      return;
    }
  } else {
    dropSaid_ = false;
  }
  std::size_t most = kReadMost;
  if (!terminal_) most = TypedInputRoom(*form_->CommPortDriver1, kReadMost);  // the port is open here
  char buffer[kReadMost];
  const ssize_t n = ::read(fd_, buffer, most);
  if (n < 0 && (errno == EINTR || errno == EAGAIN)) return;  // the notifier comes again
  if (n < 0 && errno == EIO && terminal_ && !Foreground()) {
    if (!backgroundSaid_)
      WriteMessageLine(
          "monitor: --input: running in the background of its terminal; what is typed there is "
          "read once it is in the foreground again (fg)");
    backgroundSaid_ = true;
    Pause();
    return;
  }
  if (n <= 0) {
    Stop();
    return;
  }
  if (!terminal_) {
    form_->SendToPort(std::string_view(buffer, static_cast<std::size_t>(n)));
    return;
  }
  line_.append(buffer, static_cast<std::size_t>(n));
  SendLines();
}

void TStandardInput::SendLines() {
  std::size_t start = 0;
  for (std::size_t end; (end = line_.find('\n', start)) != std::string::npos; start = end + 1) {
    std::string bytes = line_.substr(start, end - start);
    bytes += lineEnd_;
    if (form_->CommPortDriver1->Connected()) {
      form_->SendToPort(bytes);
    } else if (!dropSaid_) {
      // A person typing sees this at once; holding the lines back would send stale ones later.
      dropSaid_ = true;
      WriteMessageLine("monitor: " + DeviceLabel(form_->CommPortDriver1->PortName()) +
                       ": not open: typed lines are dropped until it is back");
    }
  }
  line_.erase(0, start);
}

void TStandardInput::Stop() {
  notifier_->setEnabled(false);
  if (terminal_ && !line_.empty()) {
    line_ += lineEnd_;
    form_->SendToPort(line_);
    line_.clear();
  }
}
