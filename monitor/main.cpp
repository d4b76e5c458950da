// The monitor's main routine: builds the window (which opens the port), shows it and runs the event
// loop until the window is closed. SIGTERM, SIGINT and SIGHUP close the window like its close box.
//
// Without a display (no DISPLAY or WAYLAND_DISPLAY, and no QT_QPA_PLATFORM chosen), the window runs
// on Qt's offscreen platform and every line it appends to the memo is also written to standard
// output as UTF-8, one line each, so the monitor works on a headless machine and can be piped.
#include "Unit1.h"

#include <QApplication>
#include <QMetaObject>
#include <QSocketNotifier>

#include <csignal>
#include <memory>
#include <cstdio>
#include <cstdlib>
#include <sys/socket.h>
#include <unistd.h>

namespace {

int signalPipe[2] = {-1, -1};

void OnCloseSignal(int) {
  const char byte = 1;
  [[maybe_unused]] const ssize_t ignored = ::write(signalPipe[1], &byte, 1);
}

bool HasDisplay() {
  return !qEnvironmentVariableIsEmpty("DISPLAY") || !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY") ||
         qEnvironmentVariableIsSet("QT_QPA_PLATFORM");
}

}  // namespace

int main(int argc, char* argv[]) {
  const bool headless = !HasDisplay();
  if (headless) qputenv("QT_QPA_PLATFORM", "offscreen");

  QApplication app(argc, argv);

  // Signals become a close of the window, handled by the event loop like any other.
  std::unique_ptr<QSocketNotifier> signalNotifier;
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, signalPipe) == 0) {
    signalNotifier = std::make_unique<QSocketNotifier>(signalPipe[0], QSocketNotifier::Read);
    struct sigaction action {};
    action.sa_handler = OnCloseSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int sig : {SIGTERM, SIGINT, SIGHUP}) sigaction(sig, &action, nullptr);
  }

  TForm1 Form1;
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
    Form1.Memo1->SetEcho(stdout, [&Form1] { QMetaObject::invokeMethod(&Form1, "close", Qt::QueuedConnection); });
  }
  Form1.show();
  app.exec();
  return 0;
}
