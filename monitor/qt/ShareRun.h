// --share on the Qt monitor: the port shared with other programs (TPortShare) on the window's
// driver. Every delivery goes to the clients after the window (or the terminal face) has shown it;
// what a client sends goes through the window's SendToPort, as typed input does. What one tick
// delivers goes to each client in one send once the tick is over. The sockets are non-blocking,
// on the GUI thread: a client never holds up the driver's tick. The share is polled every 20 ms
// while it has clients; without any, only a connection that comes wakes it.
#pragma once

#include "PortShare.h"
#include "Reconnect.h"

#include <QObject>
#include <QTimer>

#include <memory>

class QSocketNotifier;
class TForm1;

class TShareRun : public QObject {
 public:
  static constexpr int PollMs = 20;

  // Starts serving at once and says where it listens through `messages`. Owned by `form`, and
  // made after its driver, so that the driver (which delivers here) goes first.
  TShareRun(TForm1* form, std::unique_ptr<TPortShare> share, TMessageSink messages = WriteLineToStandardError);

 private:
  void Poll();

  std::unique_ptr<TPortShare> FShare;
  QTimer FTimer;
  QSocketNotifier* FListening;
};
