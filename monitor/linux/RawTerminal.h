// The user's terminal in raw mode for the terminal face: every key reaches the program as it is
// typed (no line editing, no echo, no signals from Ctrl-C or Ctrl-Z, CR not turned into LF, no
// XON/XOFF), and what the program writes reaches the screen as it is (no LF to CR LF). The line's
// own settings (speed, framing) are left alone, since the user's terminal can itself be a serial
// line. Restore() puts back exactly the settings found.
#pragma once

#include <string>
#include <termios.h>

class TRawTerminal {
 public:
  // Why `fd` cannot be the terminal face's terminal (not a terminal; the program is in the
  // background of its terminal), as a sentence for the user; empty when it can.
  static std::string Problem(int fd);

  // Notes the settings of the terminal on `fd` and puts it in raw mode; Active() says whether it did.
  explicit TRawTerminal(int fd);
  ~TRawTerminal();
  TRawTerminal(const TRawTerminal&) = delete;
  TRawTerminal& operator=(const TRawTerminal&) = delete;

  bool Active() const { return active_; }
  // While this is the raw terminal, a fatal signal (a crash: SIGSEGV, SIGBUS, SIGILL, SIGFPE,
  // SIGABRT) puts the settings back before the program ends as it would have.
  void RestoreOnCrash();
  // Puts back the settings noted, once what was written has reached the terminal. Safe to call
  // again, and from a signal handler (tcsetattr only).
  void Restore();

  // The raw form of `settings`.
  static termios Raw(termios settings);

 private:
  int fd_;
  bool active_ = false;
  termios saved_{};
};
