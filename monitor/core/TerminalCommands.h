// The terminal faces' shared part, for the Linux face (--terminal) and the Windows console's
// (monitor.com -t) alike: the keys typed, sent to the port or run as the command key's commands
// (quit, break, DTR, RTS, the hex view, timestamps, the log, the port's settings and counters, the
// list, sending a file), what the device sends as the screen shows it, and the face's own messages, lines of their
// own that start with "[monitor] " (in cyan on a terminal). What only a system can do (write to its
// terminal, send through its window, quit its loop, start and stop its log) it asks of the face
// through TTerminalFaceSystem.
#pragma once

#include "CPDrv.h"
#include "CommandLine.h"
#include "DisplayLines.h"
#include "TerminalKeys.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// What the shared part asks of the face that owns it.
class TTerminalFaceSystem {
 public:
  // How the face's messages name the port ("/dev/ttyUSB0", "COM4").
  virtual std::string PortLabel() = 0;
  // `bytes` to the user's terminal as they are.
  virtual void WriteScreen(std::string_view bytes) = 0;
  // `bytes` on the line through the window (its words for a short send); answers how many went.
  virtual std::uint32_t SendToPort(std::string_view bytes) = 0;
  // Ends the face's run (the quit key).
  virtual void Quit() = 0;
  // The log: started at `path` (UTF-8; empty, or why not in --log's words), stopped (what was
  // written reaches the file), running.
  virtual std::string StartLog(const std::string& path) = 0;
  virtual void StopLog() = 0;
  virtual bool Logging() const = 0;
  // The open port's line errors since it was opened, in words ("" for none); nullopt when the
  // system keeps no count of them.
  virtual std::optional<std::string> LineErrors() = 0;
  // Sending a file (the s command): whether the face can, a file started (UTF-8 path; empty, or
  // why not), whether one is going, and one stopped. Its progress and its end the face says itself.
  virtual bool CanSendFiles() const = 0;
  virtual std::string StartSendingFile(const std::string& path) = 0;
  virtual bool SendingFile() const = 0;
  virtual void StopSendingFile() = 0;

 protected:
  ~TTerminalFaceSystem() = default;
};

class TTerminalCommands {
 public:
  // `colour`: the screen is a terminal (messages in a colour of their own, lines ended CR LF for a
  // terminal in raw mode); `driver` is the window's, there for as long as this is.
  TTerminalCommands(TTerminalFaceSystem& face, TCommPortDriver& driver, const MonitorOptions& options, bool colour);

  // The first message: the port, its settings and the keys that quit and list the commands.
  void Greet();
  // Keys as the terminal delivered them: sent, or run as commands, in the order typed. While the
  // s command asks for a file's path, they edit the path on the message line instead: Backspace,
  // Ctrl-U (all of it), Enter (send it), Esc, Ctrl-C or the command key (no file).
  void Keys(const std::uint8_t* data, std::size_t size);
  // A delivery from the device, as the screen shows it: as it came, with the time before each
  // line, or (the hex view) as its count line and its bytes in hex.
  void Received(const std::uint8_t* data, std::uint32_t size);
  // One message of the face's own on the screen, on a line of its own.
  void Say(const std::string& text);

  // What F1..F12 send (the user's macros file, read by the face).
  void SetMacros(TMacros macros) { keys_.SetMacros(std::move(macros)); }
  // Where the timestamps are read from (SystemDeliveryTime unless set).
  void SetClock(TDeliveryClock clock);
  // The log's file: --log's, else the one the l command made up.
  const std::string& LogPath() const { return logPath_; }

 private:
  void Run(TTerminalCommand command, std::uint8_t key);
  void Show(const std::uint8_t* data, std::uint32_t size);
  void Send(std::string_view bytes);
  void ToggleLog();
  void ShowInfo();
  void SendFileCommand();
  // Takes keys for the path being asked for; answers how many of `data` it took (all, or up to
  // the Enter or cancel that ended the question).
  std::size_t PathKeys(const std::uint8_t* data, std::size_t size);
  void ShowPathLine(bool redraw);
  void Write(std::string_view bytes);

  TTerminalFaceSystem& face_;
  TCommPortDriver& driver_;
  MonitorOptions options_;
  bool colour_;
  std::string lineBreak_;  // "\r\n" on a terminal in raw mode
  TTerminalKeys keys_;
  TDisplayLines hexLines_;
  TDeliveryClock clock_ = SystemDeliveryTime;
  std::string logPath_;
  bool hex_ = false;
  bool timestamps_ = false;
  bool atLineStart_ = true;          // the last byte shown ended a line (or nothing was shown yet)
  bool closedSaid_ = false;          // keys typed while the port is not open were said to be dropped
  bool sendingSaid_ = false;         // keys typed while a file goes were said to be dropped
  std::optional<std::string> path_;  // the file's path being typed for the s command
  std::uint64_t received_ = 0;
  std::uint64_t sent_ = 0;
  std::string text_;  // reused for each delivery
};
