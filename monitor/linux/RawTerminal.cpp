#include "RawTerminal.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <pthread.h>
#include <unistd.h>

namespace {

constexpr int kCrashSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT};
std::atomic<TRawTerminal*> crashRestores{nullptr};
struct sigaction crashPrevious[sizeof kCrashSignals / sizeof kCrashSignals[0]];

constexpr int kJobSignals[] = {SIGTSTP, SIGTTIN, SIGTTOU, SIGCONT};
std::atomic<TRawTerminal*> jobRestores{nullptr};
struct sigaction jobPrevious[sizeof kJobSignals / sizeof kJobSignals[0]];

// `handler` for each of `signals`, the handlers there were kept in `previous`. With `holdOthers`
// the handler runs with all of `signals` held back.
template <std::size_t N>
void Install(const int (&signals)[N], void (*handler)(int), struct sigaction (&previous)[N], bool holdOthers = false) {
  struct sigaction action {};
  action.sa_handler = handler;
  action.sa_flags = SA_RESTART;
  sigemptyset(&action.sa_mask);
  if (holdOthers)
    for (int sig : signals) sigaddset(&action.sa_mask, sig);
  for (std::size_t i = 0; i < N; ++i) sigaction(signals[i], &action, &previous[i]);
}

template <std::size_t N>
void Uninstall(const int (&signals)[N], const struct sigaction (&previous)[N]) {
  for (std::size_t i = 0; i < N; ++i) sigaction(signals[i], &previous[i], nullptr);
}

void SetSettings(int fd, const termios& settings) {
  while (::tcsetattr(fd, TCSADRAIN, &settings) != 0 && errno == EINTR) {
  }
}

// Puts the terminal back, then gives the signal to whatever handled it before (the default: the
// program ends, with a core dump where one is made; a sanitizer: its report).
void OnCrash(int sig) {
  if (TRawTerminal* terminal = crashRestores.exchange(nullptr)) terminal->Restore();
  Uninstall(kCrashSignals, crashPrevious);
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
  raw_ = Raw(saved_);
  while (::tcsetattr(fd_, TCSADRAIN, &raw_) != 0)
    if (errno != EINTR) return;
  active_ = true;
  rawNow_ = true;
}

TRawTerminal::~TRawTerminal() {
  TRawTerminal* self = this;
  if (jobRestores.compare_exchange_strong(self, nullptr)) Uninstall(kJobSignals, jobPrevious);
  self = this;
  if (crashRestores.compare_exchange_strong(self, nullptr)) Uninstall(kCrashSignals, crashPrevious);
  Restore();
}

void TRawTerminal::RestoreOnCrash() {
  if (!active_ || crashRestores.load() != nullptr) return;
  Install(kCrashSignals, OnCrash, crashPrevious);
  crashRestores.store(this);
}

void TRawTerminal::RestoreWhileStopped() {
  if (!active_ || jobRestores.load() != nullptr) return;
  jobRestores.store(this);
  // Each with the others held back: a stop and a continue never cross, and a restore from the
  // background is not itself stopped by SIGTTOU.
  Install(kJobSignals, OnJobControl, jobPrevious, true);
}

void TRawTerminal::OnJobControl(int sig) {
  const int savedErrno = errno;
  if (sig == SIGCONT) {
    if (TRawTerminal* terminal = jobRestores.load()) terminal->Resume();
  } else {
    Stop(sig);
  }
  errno = savedErrno;
}

// The user's settings back, then the stop as it would have been without this handler; the program
// goes on from here once continued, and SIGCONT's handler (held back until this one returns) puts
// raw mode back.
void TRawTerminal::Stop(int sig) {
  if (TRawTerminal* terminal = jobRestores.load(); terminal != nullptr && terminal->rawNow_) {
    SetSettings(terminal->fd_, terminal->saved_);
    terminal->rawNow_ = false;
  }
  struct sigaction ours {};
  struct sigaction stop {};
  stop.sa_handler = SIG_DFL;
  sigemptyset(&stop.sa_mask);
  sigaction(sig, &stop, &ours);
  sigset_t just;
  sigemptyset(&just);
  sigaddset(&just, sig);
  ::pthread_sigmask(SIG_UNBLOCK, &just, nullptr);
  raise(sig);  // stops the program here
  sigaction(sig, &ours, nullptr);
}

void TRawTerminal::Resume() {
  // In the background the terminal is another program's: raw mode waits for the foreground.
  if (!active_ || rawNow_ || ::tcgetpgrp(fd_) != ::getpgrp()) return;
  SetSettings(fd_, raw_);
  rawNow_ = true;
}

void TRawTerminal::Restore() {
  if (!active_) return;
  active_ = false;
  if (!rawNow_) return;  // stopped or in the background: the terminal has its settings already
  rawNow_ = false;
  // A terminal that has hung up takes nothing more; there is nothing left to restore then.
  SetSettings(fd_, saved_);
}
