#include "RawTerminal.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <unistd.h>

namespace {

constexpr int kCrashSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT};
std::atomic<TRawTerminal*> crashRestores{nullptr};
struct sigaction crashPrevious[sizeof kCrashSignals / sizeof kCrashSignals[0]];

// Puts the terminal back, then gives the signal to whatever handled it before (the default: the
// program ends, with a core dump where one is made; a sanitizer: its report).
void OnCrash(int sig) {
  if (TRawTerminal* terminal = crashRestores.exchange(nullptr)) terminal->Restore();
  for (std::size_t i = 0; i < sizeof kCrashSignals / sizeof kCrashSignals[0]; ++i)
    if (kCrashSignals[i] == sig) sigaction(sig, &crashPrevious[i], nullptr);
  raise(sig);  // delivered once this handler returns, the way the signal was handled before
}

}  // namespace

std::string TRawTerminal::Problem(int fd) {
  if (!::isatty(fd))
    return "--terminal needs a terminal: standard input is not one (to send a pipe or a file to the device, "
           "use --input)";
  const pid_t foreground = ::tcgetpgrp(fd);
  if (foreground != -1 && foreground != ::getpgrp())
    return "--terminal runs in the foreground of its terminal: start it without & (or bring it back with fg)";
  return {};
}

termios TRawTerminal::Raw(termios t) {
  t.c_iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON | IXOFF);
  t.c_oflag &= ~static_cast<tcflag_t>(OPOST);
  t.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
  t.c_cc[VMIN] = 1;
  t.c_cc[VTIME] = 0;
  return t;
}

TRawTerminal::TRawTerminal(int fd) : fd_(fd) {
  if (::tcgetattr(fd_, &saved_) != 0) return;
  const termios raw = Raw(saved_);
  while (::tcsetattr(fd_, TCSADRAIN, &raw) != 0)
    if (errno != EINTR) return;
  active_ = true;
}

TRawTerminal::~TRawTerminal() {
  TRawTerminal* self = this;
  if (crashRestores.compare_exchange_strong(self, nullptr))
    for (std::size_t i = 0; i < sizeof kCrashSignals / sizeof kCrashSignals[0]; ++i)
      sigaction(kCrashSignals[i], &crashPrevious[i], nullptr);
  Restore();
}

void TRawTerminal::RestoreOnCrash() {
  if (!active_ || crashRestores.load() != nullptr) return;
  struct sigaction action {};
  action.sa_handler = OnCrash;
  sigemptyset(&action.sa_mask);
  for (std::size_t i = 0; i < sizeof kCrashSignals / sizeof kCrashSignals[0]; ++i)
    sigaction(kCrashSignals[i], &action, &crashPrevious[i]);
  crashRestores.store(this);
}

void TRawTerminal::Restore() {
  if (!active_) return;
  active_ = false;
  // A terminal that has hung up takes nothing more; there is nothing left to restore then.
  while (::tcsetattr(fd_, TCSADRAIN, &saved_) != 0 && errno == EINTR) {
  }
}
