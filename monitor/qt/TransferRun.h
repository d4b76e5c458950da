// A file transfer by XMODEM or YMODEM on the window's port, as a command line asks for it: the
// engine (ModemTransfer.h) gets every delivery of the driver's tick and, from a timer on the same
// thread, the time; what it wants sent goes out as the device's output queue has room, so neither
// the tick nor the window ever waits for the line. Progress goes to standard error once a second,
// the result in words at the end.
#pragma once

#include "ModemTransfer.h"
#include "TransferFiles.h"

#include <QObject>
#include <QTimer>

#include <chrono>
#include <functional>
#include <memory>
#include <string>

class TCommPortDriver;
struct MonitorOptions;

class TTransferRun : public QObject {
 public:
  // Checks the files, before any port opens; on a problem answers null with `error` ("PATH: why").
  static std::unique_ptr<TTransferRun> Make(const MonitorOptions& options, std::string& error);
  ~TTransferRun() override;

  // Takes the deliveries of `driver` (its port open) from now on and starts the transfer; `done`
  // gets the exit code (0 success, 1 failure) once it has ended and its last bytes are on their way.
  void Start(TCommPortDriver& driver, std::function<void(int)> done);
  bool Finished() const { return FFinished; }
  // Ends a transfer still running: CAN CAN to the peer, the partial file dropped, the result said.
  // Called before the driver goes, when the program ends before the transfer did.
  void Stop(const std::string& why);

  // The transfer's clock and its time-outs (tests shorten them).
  modem::TTimings Timings;

 private:
  explicit TTransferRun(const MonitorOptions& options);
  std::uint64_t Now() const;
  void Pump();
  void Report(bool force);
  void End();

  TCommPortDriver* FDriver = nullptr;
  std::string FLabel;  // "xmodem", "ymodem"
  bool FSending;
  modem::TProtocol FProtocol;
  std::unique_ptr<TFileSource> FSource;
  std::unique_ptr<TFileSink> FSink;
  std::unique_ptr<modem::TModemTransfer> FEngine;
  std::string FPending;  // taken from the engine, not yet in the device's output queue
  std::unique_ptr<QTimer> FTimer;  // made by Start, once the application exists
  std::chrono::steady_clock::time_point FStart;
  std::uint64_t FLastReport = 0;
  std::size_t FSavedTold = 0;
  std::function<void(int)> FDone;
  bool FFinished = false;
};
