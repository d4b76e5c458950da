#include "ShareRun.h"

#include "Unit1.h"

TShareRun::TShareRun(TForm1* form, std::unique_ptr<TPortShare> share, TMessageSink messages)
    : QObject(form), FShare(std::move(share)) {
  FShare->OnMessage = [messages](const std::string& line) { messages("monitor: " + line); };
  FShare->Serve(*form->CommPortDriver1, [form](std::string_view bytes) { form->SendToPort(bytes); });
  FShare->Announce();
  FTimer.setInterval(PollMs);
  QObject::connect(&FTimer, &QTimer::timeout, this, [this] { FShare->Poll(); });
  FTimer.start();
}
