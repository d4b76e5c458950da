// The user's terminal in raw mode for the terminal face: every key reaches the program as it is
// typed (no line editing, no echo, no signals from Ctrl-C or Ctrl-Z, CR not turned into LF, no
// XON/XOFF), and what the program writes reaches the screen as it is (no LF to CR LF). The line's
// own settings (speed, framing) are left alone, since the user's terminal can itself be a serial
// line. Restore() puts back exactly the settings found.
#pragma once

#include <csignal>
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
  // While this is the raw terminal, job control finds the user's terminal as it was: a stop
  // (SIGTSTP from kill, SIGTTIN, SIGTTOU; Ctrl-Z itself is a key for the device) puts the settings
  // back before the program stops, and SIGCONT puts raw mode back once the program is in the
  // foreground again (in the background it waits: reading the terminal stops it again, until fg).
  void RestoreWhileStopped();
  // Puts back the settings noted, once what was written has reached the terminal. Safe to call
  // again, and from a signal handler (tcsetattr only).
  void Restore();

  // The raw form of `settings`.
  static termios Raw(termios settings);

 private:
  // Raw mode back after a stop, when this program is in the foreground of the terminal. From a
  // signal handler (tcsetattr only).
  void Resume();

  static void OnJobControl(int sig);
  static void Stop(int sig);

  int fd_;
  volatile sig_atomic_t active_ = false;  // raw mode was set, and Restore() has not been called
  volatile sig_atomic_t rawNow_ = false;  // the raw settings are on the terminal now
  termios saved_{};
  termios raw_{};
};
