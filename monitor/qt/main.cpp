// The monitor's main routine: builds the window (which opens the port), shows it and runs the event
// loop until the window is closed. SIGTERM, SIGINT and SIGHUP close the window like its close box;
// a second one ends the program at once.
//
// Without a display (no DISPLAY or WAYLAND_DISPLAY, and no QT_QPA_PLATFORM chosen), the window runs
// on Qt's offscreen platform and every line it appends to the memo is also written to standard
// output as UTF-8, one line each, so the monitor works on a headless machine and can be piped. A
// thread writes them: a reader that stalls never holds up the window or the line. With --input,
// standard input then goes to the port (a window shows an input line instead).
//
// Started without arguments it watches "\\.\COM3" at 19200 bit/s, 8N1, says nothing when the
// device cannot be opened, and its memo's context menu holds the editing entries alone. A command
// line (see --help; any, even a lone option, also brings the window's own entries to that menu)
// names the device and the line settings; then a device that cannot be opened is reported on
// standard error, with what to do about it, and ends the program with exit code 1; without
// --reconnect, a device that goes away is reported too, and a run without a window then ends with 1
// (a window stays, with what it received).
//
// With --terminal the monitor is a serial terminal in the terminal it was started in (TTerminalFace):
// no window is shown, whatever display there is.
#include "CommandLine.h"
#include "FailureReason.h"
#include "LineErrorReport.h"
#include "LineOutput.h"
#include "MessageOutput.h"
#include "NetworkFailure.h"
#include "PlatformReports.h"
#include "PortDialogModel.h"
#include "Printable.h"
#include "Reconnect.h"
#include "RunTimer.h"
#include "SerialDevices.h"
#include "ShareRun.h"
#include "StandardInput.h"
#include "RawTerminal.h"
#include "TerminalFace.h"
#include "Unit1.h"

#include <QApplication>
#include <QDir>
#include <QMetaObject>
#include <QSocketNotifier>
#include <QThread>

#include <atomic>
#include <csignal>
#include <filesystem>
#include <memory>
#include <optional>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>
#include <sys/socket.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace win32;

namespace {

int signalPipe[2] = {-1, -1};
std::atomic<int> closeSignals{0};

// The first SIGTERM, SIGINT or SIGHUP closes the window, through the event loop. A second one ends
// the program at once, by that signal: the end waits for nothing more (a log still being written
// out, a device that does not let go).
void OnCloseSignal(int sig) {
  if (closeSignals.fetch_add(1) > 0) {
    ::signal(sig, SIG_DFL);
    ::raise(sig);  // taken as soon as this handler returns
    return;
  }
  const char byte = 1;
  [[maybe_unused]] const ssize_t ignored = ::write(signalPipe[1], &byte, 1);
}

// Runs while an open of a network port waits for the network on the GUI thread (name lookup,
// connect, the server's answers). Inside the event loop the window goes on meanwhile: its events
// are dispatched, all but user input (which waits for the open to end: the port is half open). A
// close signal gives the open up, so that the monitor ends at once; the signal's byte stays in the
// pipe for the event loop.
bool WhileOpening() {
  if (closeSignals.load() > 0) return false;
  if (QThread::currentThread()->loopLevel() > 0) QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
  return closeSignals.load() == 0;
}

bool HasDisplay() {
  return !qEnvironmentVariableIsEmpty("DISPLAY") || !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY") ||
         qEnvironmentVariableIsSet("QT_QPA_PLATFORM");
}

// Qt wants a private runtime folder in XDG_RUNTIME_DIR and warns on every start without one (a
// headless machine, a service, su). Without one, this gives it the folder it would pick itself,
// <tmp>/runtime-<uid>, made private to this user; when that one belongs to someone else, a fresh
// one, removed again at the end.
class RuntimeDirectory {
 public:
  RuntimeDirectory() { Ensure(); }
  ~RuntimeDirectory() {
    std::error_code ignored;
    if (!created.empty()) std::filesystem::remove_all(created, ignored);
  }
  RuntimeDirectory(const RuntimeDirectory&) = delete;
  RuntimeDirectory& operator=(const RuntimeDirectory&) = delete;

 private:
  void Ensure();
  std::string created;
};

void RuntimeDirectory::Ensure() {
  if (!qEnvironmentVariableIsEmpty("XDG_RUNTIME_DIR")) return;
  const uid_t uid = ::geteuid();
  const std::string tmp = QDir::tempPath().toStdString();
  const std::string usual = tmp + "/runtime-" + std::to_string(uid);
  ::mkdir(usual.c_str(), 0700);
  struct stat st {};
  if (::lstat(usual.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == uid &&
      ((st.st_mode & 07777) == 0700 || ::chmod(usual.c_str(), 0700) == 0)) {
    qputenv("XDG_RUNTIME_DIR", QByteArray::fromStdString(usual));
    return;
  }
  std::string pattern = tmp + "/runtime-" + std::to_string(uid) + "-XXXXXX";
  if (::mkdtemp(pattern.data()) != nullptr) {
    created = pattern;
    qputenv("XDG_RUNTIME_DIR", QByteArray::fromStdString(created));
  }
}

// Qt's own messages (warnings of its platform plugins, its fonts ...) go the way of the monitor's
// own lines on standard error, beginning "monitor: " as those do: through their thread while it
// exists, so that a standard error nobody reads holds up no thread of Qt's either. A fatal one is
// written at once: the program ends right after it.
// Outside the thread's lifetime (after it has ended: Qt tears down its plugins after main) a message
// is written only when standard error takes it now, and dropped otherwise.
std::atomic<bool> qtMessagesQueued{false};

void RouteQtMessage(QtMsgType type, const QMessageLogContext& context, const QString& text) {
  // Said as the monitor's, like every line it writes.
  const QByteArray line = "monitor: " + qFormatLogMessage(type, context, text).toLocal8Bit();
  if (type != QtFatalMsg && qtMessagesQueued.load()) {
    // A message of several lines stays several lines.
    for (const QByteArray& part : line.split('\n'))
      WriteMessageLine(std::string_view(part.constData(), static_cast<std::size_t>(part.size())));
    return;
  }
  pollfd out{STDERR_FILENO, POLLOUT, 0};
  if (type != QtFatalMsg && (::poll(&out, 1, 0) != 1 || (out.revents & POLLOUT) == 0)) return;
  std::fprintf(stderr, "%s\n", line.constData());
  std::fflush(stderr);
}

// Sends Qt's messages to the message thread for its own lifetime.
struct QtMessagesQueued {
  QtMessagesQueued() { qtMessagesQueued.store(true); }
  ~QtMessagesQueued() { qtMessagesQueued.store(false); }
};

}  // namespace

int main(int argc, char* argv[]) {
  // Standard input closed at the start (`<&-`): descriptor 0 goes to /dev/null, so that nothing
  // opened later (the message thread's pipe, a log) takes its number and is read as input.
  const bool stdinWasOpen = ::fcntl(STDIN_FILENO, F_GETFD) != -1;
  if (!stdinWasOpen) {
    const int null = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (null > STDIN_FILENO) ::close(null);
  }

  // The command line is read before anything of the window exists: help, the device list and a
  // refused option never open a window or a device.
  std::optional<MonitorOptions> options;
  if (argc > 1) {
    const std::vector<std::string> arguments(argv, argv + argc);
    const CommandLineResult parsed = ParseCommandLine(arguments, QDir::currentPath().toStdString());
    switch (parsed.action) {
      case CommandLineAction::Help:
      case CommandLineAction::Version: std::fputs(parsed.text.c_str(), stdout); return 0;
      case CommandLineAction::Error:
        std::fprintf(stderr, "%s\n", EscapeControls(parsed.text).c_str());
        return parsed.exitCode;
      case CommandLineAction::List: std::fputs(FormatSerialDeviceList(ListSerialDevices()).c_str(), stdout); return 0;
      case CommandLineAction::Run:
        options = parsed.options;
        for (const std::string& warning : parsed.warnings) std::fprintf(stderr, "%s\n", warning.c_str());
        break;
    }
  }
  // --choose: what the command line leaves open comes from the last port opened from the dialog.
  if (options && options->choose) {
    const std::string passedOver = ApplyRememberedChoice(
        RememberedChoicePath(), LinuxCommandLineSystem(QDir::currentPath().toStdString()), *options);
    if (!passedOver.empty()) std::fprintf(stderr, "%s\n", EscapeControls(passedOver).c_str());
  }
  const bool choose = options && options->choose;
  const bool terminal = options && options->terminal;
  if (terminal) {
    const std::string problem = TRawTerminal::Problem(STDIN_FILENO);
    if (!problem.empty()) {
      std::fprintf(stderr, "monitor: %s\n", problem.c_str());
      return kCommandLineErrorExit;
    }
  }
  const bool windowShown = HasDisplay() && !terminal;

  // A log that cannot be opened is refused like a bad option: before any window or device.
  std::unique_ptr<TLineOutput> log;
  if (options && !options->logFile.empty()) {
    std::string error;
    log = TLineOutput::OpenLog(options->logFile, error, windowShown);
    if (!log) {
      std::fprintf(stderr, "monitor: %s\n", EscapeControls(error).c_str());
      return 2;
    }
  }

  // So are the files of a transfer and of --send-file: what is to be sent must be readable, what
  // comes must have a place.
  std::string runError;
  TPortRuns runs;
  if (options) {
    runs = MakePortRuns(*options, runError);
    if (!runError.empty()) {
      std::fprintf(stderr, "monitor: %s\n", runError.c_str());
      return 2;
    }
  }

  // And so is a share that cannot listen where it was told to.
  std::unique_ptr<TPortShare> share;
  if (options && options->share) {
    std::string error;
    share = TPortShare::Open(*options->share, error);
    if (!share) {
      std::fprintf(stderr, "monitor: --share %s\n", EscapeControls(error).c_str());
      return 2;
    }
  }

  // From here on the monitor's own lines on standard error go through a thread of their own: a
  // standard error nobody reads holds up neither the window nor the end.
  // A terminal in raw mode takes CR LF to start a line.
  TMessageOutput messages(STDERR_FILENO, terminal && ::isatty(STDERR_FILENO) ? "\r\n" : "\n");
  const QtMessagesQueued qtMessagesQueuedNow;
  qInstallMessageHandler(RouteQtMessage);
  // What a network port notices and goes on with is the monitor's to say, as its own lines are.
  SetNetworkPortNotes([](const std::string& line) { WriteMessageLine("monitor: " + line); });
  // So are the platform's reports (an exception a handler let escape), on the same thread.
  SetPlatformReports([](const std::string& line) { WriteMessageLine(line); });

  const bool headless = !windowShown;
  if (headless) qputenv("QT_QPA_PLATFORM", "offscreen");
  RuntimeDirectory runtimeDirectory;
  // Qt's own event loop: less CPU per wake-up than GLib's.
  if (!qEnvironmentVariableIsSet("QT_NO_GLIB")) qputenv("QT_NO_GLIB", "1");

  // Signals become a close of the window, handled by the event loop like any other. The handlers
  // are in place before anything else starts up, so a signal that comes early waits in the pipe for
  // the event loop instead of ending the program with it.
  const bool signalsCaught = ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, signalPipe) == 0;
  if (signalsCaught) {
    struct sigaction action {};
    action.sa_handler = OnCloseSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int sig : {SIGTERM, SIGINT, SIGHUP}) sigaction(sig, &action, nullptr);
  }

  // Qt's own command-line options are not part of the monitor's: Qt sees the program name only.
  int qtArgc = 1;
  QApplication app(qtArgc, argv);

  if (signalsCaught) win32::SetNetworkWaitHook(WhileOpening);
  std::unique_ptr<QSocketNotifier> signalNotifier;
  if (signalsCaught) signalNotifier = std::make_unique<QSocketNotifier>(signalPipe[0], QSocketNotifier::Read);

  TForm1 Form1(options);
  // Silent without a command line; with one, the person who started it learns why nothing comes.
  if (options && !choose && !Form1.CommPortDriver1->Connected()) {
    const FailureFacts facts = GatherFailureFacts(options->device, DescribeLineSettings(*options));
    WriteMessageLine("monitor: " + ConnectFailureMessage(Form1.ConnectError, options->device, facts,
                                                         Form1.CommPortDriver1->FailureDetail()));
    // A run that names its device is about that device: without it (and not told to wait for it)
    // there is nothing to watch.
    if (!options->reconnect) return 1;
  }
  // The terminal face puts the terminal in raw mode only now: a device that did not open leaves it
  // as it was. From here on the messages of the parts below go to its screen.
  TMessageSink messageSink = WriteLineToStandardError;
  if (terminal) {
    auto* face =
        new TTerminalFace(&Form1, *options, std::move(log), [&Form1] { Form1.close(); });  // owned by the window
    messageSink = face->Messages();
  }
  // A command line's run without --reconnect ends with 1 when its device goes away, unless a
  // window keeps showing what came.
  int exitCode = 0;
  if (options && options->reconnect) {
    if (!choose) {
      new TReconnector(&Form1, TReconnector::DefaultRetryMs, messageSink);  // owned by the window
    } else {
      // With the dialog, the port to follow is the first one opened from it.
      Form1.OnPortChosen = [&Form1] {
        if (Form1.CommPortDriver1->Connected()) new TReconnector(&Form1);  // takes over OnPortChosen
      };
    }
  }
  if (options && options->lineErrors) new TLineErrorReport(&Form1, messageSink);  // owned by the window
  if (options && !options->reconnect)
    new TLossNotice(
        &Form1,
        [&] {  // owned by the window
          if (!headless) return;
          exitCode = 1;
          Form1.close();
        },
        messageSink);
  if (log) Form1.SetLog(std::move(log));
  if (options && options->scrollback) Form1.Memo1->SetScrollback(static_cast<qsizetype>(*options->scrollback));
  if (signalNotifier)
    QObject::connect(signalNotifier.get(), &QSocketNotifier::activated, &Form1, [&] {
      char buffer[16];
      [[maybe_unused]] const ssize_t ignored = ::read(signalPipe[0], buffer, sizeof buffer);
      Form1.close();
    });
  if (headless) {
    // A reader that goes away (a closed pipe) ends the program as a close of the window would.
    std::signal(SIGPIPE, SIG_IGN);
    Form1.Memo1->SetOnScreen(false);  // no one can see it: keep the text, lay out and paint nothing
    if (!terminal) Form1.AddLineOutput(TLineOutput::StandardOutput(&Form1, [&Form1](int) { Form1.close(); }));
    // --input without a window: what comes on standard input goes to the port.
    if (options && options->input) {
      if (!stdinWasOpen) WriteMessageLine("monitor: --input: standard input is closed; nothing will be sent");
      new TStandardInput(&Form1, STDIN_FILENO, options->lineEnd, stdinWasOpen);  // owned by the window
    }
  }
  // A transfer is the run, and so is the script (--send, --expect): each ends the program with its
  // result. A file sent (--send-file) leaves the monitor going on as usual.
  const auto endsTheRun = [&](int code) {
    exitCode = code;
    QMetaObject::invokeMethod(
        &Form1, [&Form1] { Form1.close(); }, Qt::QueuedConnection);
  };
  // Their progress and results also in the status line (the window's, with --choose).
  for (TPortRun* run : {static_cast<TPortRun*>(runs.transfer.get()), static_cast<TPortRun*>(runs.sendFile.get()),
                        static_cast<TPortRun*>(runs.script.get())})
    if (run != nullptr && !terminal) run->Say = Form1.RunWords();
  if (runs.transfer) new TRunTimer(*runs.transfer, *Form1.CommPortDriver1, endsTheRun, &Form1);  // owned by the window
  if (runs.sendFile) new TRunTimer(*runs.sendFile, *Form1.CommPortDriver1, nullptr, &Form1);
  if (runs.script) new TRunTimer(*runs.script, *Form1.CommPortDriver1, endsTheRun, &Form1);
  // --char-delay, --line-delay: the terminal view's pastes go paced (no one pastes without a window).
  if (runs.paste && !headless) {
    new TRunTimer(*runs.paste, *Form1.CommPortDriver1, nullptr, &Form1);
    Form1.OnPaste = [&runs](const std::string& bytes) { runs.paste->Paste(bytes); };
  }
  // Made last, so that clients get every delivery after all the others have seen it.
  if (share) new TShareRun(&Form1, std::move(share), messageSink);  // owned by the window
  Form1.show();
  if (options && options->plot) Form1.ShowPlot();
  if (choose) Form1.ShowPortDialog();
  app.exec();
  if (runs.transfer && !runs.transfer->Finished()) {
    runs.transfer->Stop("the monitor was closed");
    exitCode = 1;
  }
  return exitCode;
}
