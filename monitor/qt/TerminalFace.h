// The terminal face (--terminal): the monitor as a serial terminal in the terminal it runs in.
//
// The terminal goes into raw mode (TRawTerminal). What the device sends goes to standard output as
// it is, so the user's terminal renders its colours, cursor moves and UTF-8; every key goes to the
// port as it is typed (Enter as the chosen line end, CR unless --eol says otherwise). The command
// key (Ctrl-T unless --command-key says otherwise) and one more key give the monitor's own
// commands: q quit, b send a break, d and r toggle DTR and RTS, h the hex view of what comes, t
// timestamps, l the log, i the port's settings and counters, s send a file (TSendFileRun), ? the
// list; the command key twice sends it. The monitor's own messages are lines of their own that
// start with "[monitor] ", in a colour of their own when standard output is a terminal. The keys,
// the commands and the screen are TTerminalCommands', shared with the Windows console's face; this
// face gives it the system's part (TTerminalFaceSystem).
//
// Standard output is written by a TLineOutput thread of its own (a terminal that stops reading
// holds up neither the keys nor the port). The log (--log, or started with the l command) gets the
// count and value lines the other faces show, in the --view and --timestamps of the command line;
// the h and t commands change only what the terminal shows.
//
// The terminal's settings are put back when the face goes, which is on every way out of the
// program: the quit key, SIGTERM, SIGHUP (each closes the window, which owns the face), the device
// gone, or its end of input; a crash puts them back from its signal's handler. While job control
// stops the program (SIGTSTP, SIGTTIN, SIGTTOU) the terminal has its settings, and raw mode comes
// back with SIGCONT.
#pragma once

#include "CommandLine.h"
#include "DisplayLines.h"
#include "LineOutput.h"
#include "RawTerminal.h"
#include "Reconnect.h"
#include "RunTimer.h"
#include "TerminalCommands.h"

#include <QObject>
#include <QPointer>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

class QSocketNotifier;
class TForm1;

class TTerminalFace : public QObject, private TTerminalFaceSystem {
 public:
  // Takes over `form`'s deliveries and reads keys from `keyFd` (standard input), writing to
  // `screenFd` (standard output). `log` (--log) may be null. `quit` ends the program.
  TTerminalFace(TForm1* form, const MonitorOptions& options, std::unique_ptr<TLineOutput> log,
                std::function<void()> quit, int keyFd = 0, int screenFd = 1);
  ~TTerminalFace() override;
  TTerminalFace(const TTerminalFace&) = delete;
  TTerminalFace& operator=(const TTerminalFace&) = delete;

  // Where the other parts' messages (reconnecting, the device gone, line errors) go: the screen,
  // marked as the monitor's.
  TMessageSink Messages();
  // One message of the monitor's own on the screen, on a line of its own.
  void Say(const std::string& text) { commands_->Say(text); }

 private:
  void Received(const std::uint8_t* data, std::uint32_t size);
  void ReadKeys();

  // TTerminalFaceSystem
  std::string PortLabel() override;
  void WriteScreen(std::string_view bytes) override { screen_->Append({bytes}); }
  std::uint32_t SendToPort(std::string_view bytes) override;
  void Quit() override { quit_(); }
  std::string StartLog(const std::string& path) override;
  void StopLog() override { log_.reset(); }  // written out whole
  bool Logging() const override { return log_ != nullptr; }
  std::optional<std::string> LineErrors() override;
  bool CanSendFiles() const override { return true; }
  std::string StartSendingFile(const std::string& path) override;
  bool SendingFile() const override { return sendFile_ && !sendFile_->Finished(); }
  void StopSendingFile() override { sendFile_->Stop(KeyName(options_.commandKey) + " s pressed"); }

  TForm1* form_;
  QPointer<TCommPortDriver> driver_;  // the window's, which it destroys before this face
  std::function<void()> quit_;
  int keyFd_;
  TRawTerminal raw_;
  std::unique_ptr<TLineOutput> screen_;
  std::unique_ptr<TLineOutput> log_;
  TDisplayLines logLines_;  // the log's lines, in the command line's view
  MonitorOptions options_;
  std::unique_ptr<TSendFileRun> sendFile_;  // the s command's file, while it goes and after
  std::unique_ptr<TRunTimer> sendFileTimer_;
  std::unique_ptr<TTerminalCommands> commands_;
  QSocketNotifier* keyNotifier_ = nullptr;
};
