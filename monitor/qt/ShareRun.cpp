#include "ShareRun.h"

#include "Unit1.h"

TShareRun::TShareRun(TForm1* form, std::unique_ptr<TPortShare> share, TMessageSink messages)
    : QObject(form), FShare(std::move(share)) {
  TCommPortDriver& driver = *form->CommPortDriver1;
  FShare->OnMessage = [messages](const std::string& line) { messages("monitor: " + line); };
  FShare->PortRoom = [&driver] { return TypedInputRoom(driver, TShareLimits{}.readBytes); };
  FShare->ToPort = [form](std::string_view bytes) { form->SendToPort(bytes); };
  const TReceiveDataEvent shown = driver.OnReceiveData();
  driver.SetOnReceiveData([this, shown](TObject* sender, const void* data, std::uint32_t size) {
    if (shown) shown(sender, data, size);
    FShare->Received(data, size);
  });
  FShare->Announce();
  FTimer.setInterval(PollMs);
  QObject::connect(&FTimer, &QTimer::timeout, this, [this] { FShare->Poll(); });
  FTimer.start();
}
