// Standard input to the port, for a monitor without a window (--input): a terminal line by line,
// anything else (a pipe, a file) byte for byte as it comes.
#pragma once

#include <QObject>

#include <string>

class QSocketNotifier;
class QTimer;
class TForm1;

class TStandardInput : public QObject {
 public:
  // Reads `fd` whenever it has something, on the GUI thread, and sends it through the window's
  // SendToPort. A terminal stays as it is (in canonical mode the user edits a line before Enter
  // hands it over); each whole line goes with `lineEnd` in place of its line break. From anything
  // else, what comes goes as it is, in pieces no larger than the room in the port's output queue
  // (at least a small one), so a slow line holds the window for little more than that piece.
  // At the end of the input (or a read error) the reading stops and the monitor runs on; a
  // terminal's unfinished line is sent then, with `lineEnd`. Owned by `form`.
  //
  // While the port is not open (waiting for its device to come back), a pipe or a file is left
  // unread, so that its writer waits, and is read again once the port opens: nothing of it is
  // lost. A terminal's lines typed meanwhile are dropped, and that is said once per wait.
  // `fdWasOpen` false (standard input was closed when the program started) reads nothing. A
  // terminal that the run is in the background of is read once the run is in the foreground
  // again (no stop by SIGTTIN), which is said once.
  TStandardInput(TForm1* form, int fd, std::string lineEnd, bool fdWasOpen = true);

  bool Terminal() const { return terminal_; }

 private:
  void ReadSome();
  void SendLines();
  void Stop();
  void ResumeWhenOpen();
  void Pause();
  bool Foreground() const;

  TForm1* form_;
  int fd_;
  bool terminal_;
  std::string lineEnd_;
  std::string line_;  // a terminal's line so far
  QSocketNotifier* notifier_;
  QTimer* resume_;               // while a pipe waits for the port to open: looks whether it has
  bool dropSaid_ = false;        // a terminal's dropped lines were told during this wait
  bool backgroundSaid_ = false;  // reading in the background of the terminal was told
};
