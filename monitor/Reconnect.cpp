#include "Reconnect.h"

#include "DeviceNames.h"
#include "Unit1.h"

#include <cstdio>

TReconnector::TReconnector(TForm1* form, int retryMs, TMessageSink messages)
    : QObject(form),
      FForm(form),
      FDriver(form->CommPortDriver1),
      FTitle(form->windowTitle()),
      FMessages(std::move(messages)) {
  FRetryTimer.setInterval(retryMs);
  QObject::connect(&FRetryTimer, &QTimer::timeout, this, [this] { Retry(); });
  FDriver->SetOnConnectionLost([this](TObject*) { ConnectionLost(); });
  if (!FDriver->Connected()) {
    FMessages(DeviceName() + ": cannot be opened now; trying again every second until it can");
    FRetryTimer.start();
  }
  ShowState();
}

TReconnector::~TReconnector() {
  if (FDriver) FDriver->SetOnConnectionLost(nullptr);
}

std::string TReconnector::DeviceName() const {
  return FDriver ? win32::ResolveCommDeviceName(FDriver->PortName().c_str()) : std::string();
}

void TReconnector::WriteToStandardError(const std::string& line) {
  std::fprintf(stderr, "%s\n", line.c_str());
  std::fflush(stderr);
}

// Raised from inside a tick once the device has failed and everything it sent has been delivered.
void TReconnector::ConnectionLost() {
  // Close at once: a device node still held open keeps the kernel from giving the returning device
  // the same name.
  FDriver->Disconnect();
  FMessages(DeviceName() + ": lost; waiting for it to come back");
  FRetryTimer.start();
  ShowState();
}

void TReconnector::Retry() {
  if (!FDriver) {
    FRetryTimer.stop();
    return;
  }
  // The driver keeps every setting, so the device comes back as it was.
  if (!FDriver->Connected() && !FDriver->Connect()) return;
  FRetryTimer.stop();
  FMessages(DeviceName() + ": back; receiving again");
  ShowState();
}

void TReconnector::ShowState() {
  const bool open = FDriver && FDriver->Connected();
  FForm->setWindowTitle(open ? FTitle
                             : FTitle + QStringLiteral(" - waiting for ") + QString::fromStdString(DeviceName()));
}
