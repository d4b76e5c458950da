#include "RawTerminal.h"

#include <cerrno>
#include <cstring>
#include <unistd.h>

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

void TRawTerminal::Restore() {
  if (!active_) return;
  active_ = false;
  // A terminal that has hung up takes nothing more; there is nothing left to restore then.
  while (::tcsetattr(fd_, TCSADRAIN, &saved_) != 0 && errno == EINTR) {
  }
}
