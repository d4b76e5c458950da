// Standard input to the port, for a monitor without a window (--input): a terminal line by line,
// anything else (a pipe, a file) byte for byte as it comes.
#pragma once

#include <QObject>

#include <string>

class QSocketNotifier;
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
  TStandardInput(TForm1* form, int fd, std::string lineEnd);

  bool Terminal() const { return terminal_; }

 private:
  void ReadSome();
  void SendLines();
  void Stop();

  TForm1* form_;
  int fd_;
  bool terminal_;
  std::string lineEnd_;
  std::string line_;  // a terminal's line so far
  QSocketNotifier* notifier_;
};
