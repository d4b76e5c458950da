#include "StandardInput.h"

#include "Unit1.h"

#include <QSocketNotifier>

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace {

constexpr std::size_t kReadMost = 4096;  // a terminal's longest line, too
constexpr std::size_t kReadLeast = 64;   // read even when the output queue is full: SendData waits for room

}  // namespace

TStandardInput::TStandardInput(TForm1* form, int fd, std::string lineEnd)
    : QObject(form),
      form_(form),
      fd_(fd),
      terminal_(::isatty(fd) == 1),
      lineEnd_(std::move(lineEnd)),
      notifier_(nullptr) {
  if (::fcntl(fd, F_GETFD) == -1) return;  // no standard input at all (closed): nothing to read
  notifier_ = new QSocketNotifier(fd, QSocketNotifier::Read, this);
  connect(notifier_, &QSocketNotifier::activated, this, &TStandardInput::ReadSome);
}

void TStandardInput::ReadSome() {
  std::size_t most = kReadMost;
  if (!terminal_) most = std::clamp<std::size_t>(form_->CommPortDriver1->FreeOutputSpace(), kReadLeast, kReadMost);
  char buffer[kReadMost];
  const ssize_t n = ::read(fd_, buffer, most);
  if (n < 0 && (errno == EINTR || errno == EAGAIN)) return;  // the notifier comes again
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
    form_->SendToPort(bytes);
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
