// --send-file on the window's port: the file's bytes go out from a timer on the GUI thread, paced
// (TPacer) and only as far as the device's output queue has room, so the tick and the window keep
// running while it goes. Progress on standard error once a second, the result in words at the end;
// the monitor then goes on as usual.
#pragma once

#include "CommandLine.h"
#include "SendExpect.h"
#include "TransferFiles.h"

#include <QObject>
#include <QTimer>

#include <chrono>
#include <functional>
#include <memory>
#include <string>

class TCommPortDriver;

class TSendFileRun : public QObject {
 public:
  // Checks the file before any port opens; on a problem answers null with `error` ("PATH: why").
  static std::unique_ptr<TSendFileRun> Make(const MonitorOptions& options, std::string& error);
  // Sends from now on through `driver` (its port open).
  void Start(TCommPortDriver& driver);
  // Ends the sending where it stands, `why` said as the reason ("Ctrl-T s pressed").
  void Stop(const std::string& why) {
    if (!FFinished && FTimer) End(why);
  }
  bool Finished() const { return FFinished; }
  // Where the progress and the result go ("monitor: send-file: ..."); standard error unless set.
  std::function<void(const std::string& line)> OnMessage;

 private:
  explicit TSendFileRun(const MonitorOptions& options);
  std::uint64_t Now() const;
  void Round();
  void End(const std::string& failure);
  void Tell(const std::string& line) const;

  TFileSource FSource;
  modem::TSourceFile FFile;
  TPacer FPacer;
  TCommPortDriver* FDriver = nullptr;
  std::string FPending;  // read from the file, not yet sent
  bool FAtEnd = false;
  std::uint64_t FSent = 0;
  std::uint64_t FLastReport = 0;
  std::unique_ptr<QTimer> FTimer;
  std::chrono::steady_clock::time_point FStart;
  bool FFinished = false;
};
