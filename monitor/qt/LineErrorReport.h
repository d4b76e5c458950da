// --line-errors: tells the user how many line errors (framing, parity, overrun, break) the device
// has counted, one line on standard error whenever the counts change:
//   "monitor: /dev/ttyUSB0: line errors: 2 framing, 1 overrun"
// Only the kinds that have happened are named. The counts are totals since the port was last
// opened (a device opened again, as --reconnect does, starts from 0): a line then says how the
// line has been doing all along, and a burst shows as a jump rather than as many small lines.
//
// The driver raises OnLineErrors with the kinds of error (the device's error mask) at the tick that
// finds them; the numbers come from the platform layer's counts since the open. A device whose
// driver keeps no counts (a pseudo-terminal, some USB adapters) is said once, when attached.
#pragma once

#include "CPDrv.h"
#include "LineErrorCounts.h"
#include "LineErrors.h"
#include "Reconnect.h"

#include <QObject>
#include <QPointer>

#include <string>

class TForm1;

class TLineErrorReport : public QObject {
 public:
  // Attaches to `form` as its child (so it goes with the window) and takes the driver's
  // OnLineErrors event.
  explicit TLineErrorReport(TForm1* form, TMessageSink messages = WriteLineToStandardError);
  // Leaves the driver's OnLineErrors unassigned again, if the driver is still there.
  ~TLineErrorReport() override;

  TLineErrorReport(const TLineErrorReport&) = delete;
  TLineErrorReport& operator=(const TLineErrorReport&) = delete;

  // "line errors: 2 framing, 1 overrun": the kinds with a count above 0, in the order framing,
  // parity, overrun (the UART's and the kernel buffer's together), break; empty when all are 0.
  static std::string Describe(const win32::CommLineErrorCounts& counts);
  // The same counts by kind, the two overruns as one.
  static TLineErrorKinds Kinds(const win32::CommLineErrorCounts& counts);

 private:
  void LineErrors();
  std::string DeviceName() const;

  QPointer<TCommPortDriver> FDriver;
  TMessageSink FMessages;
  win32::CommLineErrorCounts FShown{};  // the counts the last line gave, and the open they belong to
};
