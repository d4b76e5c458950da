// TReconnector: keeps a monitor window's port coming back when its device goes away and returns, as
// a USB adapter does when it is unplugged and plugged in again.
//
// Attached to a TForm1 (after the window has tried to open its port), it takes the driver's
// OnConnectionLost event. When the device is lost, it closes the port at once, so that the kernel can
// give the returning device the same name, says so on standard error, and tries Connect again about
// every second with the settings the driver keeps. A port that is not open when it attaches (the
// device absent, held or refusing at start) is waited for the same way. When Connect succeeds it says
// the device is back, and deliveries reach the memo as before.
//
// The window title tells the state: "<title> - waiting for <device>" while the port is not open, and
// the window's own title ("Form1") while it is open.
//
// Nothing of this exists unless it is attached: without it the driver's OnConnectionLost stays
// unassigned and the window behaves as it always has.
#pragma once

#include "CPDrv.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>

#include <functional>
#include <string>

class TForm1;

class TReconnector : public QObject {
 public:
  // Where the one-line state messages go (one call per line, without a line break).
  using TMessageSink = std::function<void(const std::string& line)>;

  static constexpr int DefaultRetryMs = 1000;

  // Attaches to `form` as its child (so it goes with the window) and starts waiting at once when the
  // port is not open. `retryMs` is the time between attempts to open the port again.
  explicit TReconnector(TForm1* form, int retryMs = DefaultRetryMs, TMessageSink messages = WriteToStandardError);
  // Leaves the driver's OnConnectionLost unassigned again, if the driver is still there.
  ~TReconnector() override;

  TReconnector(const TReconnector&) = delete;
  TReconnector& operator=(const TReconnector&) = delete;

  // True while the port is closed and being retried.
  bool Waiting() const { return FRetryTimer.isActive(); }
  // The device as the user knows it: the path that the driver's port name stands for.
  std::string DeviceName() const;

  // The default message sink: the line and a line break on standard error.
  static void WriteToStandardError(const std::string& line);

 private:
  void ConnectionLost();
  void Retry();
  void ShowState();

  TForm1* FForm;
  QPointer<TCommPortDriver> FDriver;
  QString FTitle;  // the window's own title, shown while the port is open
  QTimer FRetryTimer;
  TMessageSink FMessages;
};
