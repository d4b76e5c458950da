/*
 * Connects a port share to the window's driver and drives it from the GUI thread. The listening
 * socket and a timer both lead to Poll, which also decides whether the timer runs.
 */
#include "ShareRun.h"

#include "Unit1.h"

#include <QSocketNotifier>

TShareRun::TShareRun(TForm1* form, std::unique_ptr<TPortShare> share, TMessageSink messages)
    : QObject(form),
      FShare(std::move(share)),
      FListening(new QSocketNotifier(static_cast<qintptr>(FShare->Listener()), QSocketNotifier::Read, this)) {
  FShare->OnMessage = [messages](const std::string& line) { messages("monitor: " + line); };
  FShare->Serve(*form->CommPortDriver1, [form](std::string_view bytes) { form->SendToPort(bytes); });
  // What a tick delivers goes out once the tick is over, in one send a client.
  FShare->SendSoon = [this] {
    // Queued, so the send runs from the event loop after the current handler has returned.
    QMetaObject::invokeMethod(
        this, [this] { FShare->SendQueued(); }, Qt::QueuedConnection);
  };
  FShare->Announce();
  FTimer.setInterval(PollMs);
  QObject::connect(&FTimer, &QTimer::timeout, this, [this] { Poll(); });
  QObject::connect(FListening, &QSocketNotifier::activated, this, [this] { Poll(); });
}

void TShareRun::Poll() {
  FShare->Poll();
  // The constructor leaves the timer stopped; the first connection starts it here.
  if (FShare->ClientCount() == 0)
    FTimer.stop();
  else if (!FTimer.isActive())
    FTimer.start();
}
