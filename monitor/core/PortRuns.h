// The runs a command line starts on the monitor's open port, the same on every system: an XMODEM
// or YMODEM transfer (TTransferRun), --send-file (TSendFileRun) and --send/--expect (TScriptRun).
// Each hooks itself to the driver and is driven by a timer of the system's (the Qt monitor's QTimer,
// the Win32 monitor's SetTimer) that calls Poll every IntervalMs(); deliveries come from the
// driver's tick. What a run sends goes out as the device's output queue has room, so neither the
// tick nor the window ever waits for the line. Progress is said once a second in words (bytes,
// total, rate, time left), the result at the end, each a line through Say.
#pragma once

#include "CPDrv.h"
#include "CommandLine.h"
#include "ModemTransfer.h"
#include "SendExpect.h"
#include "TransferFiles.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

// Puts as much of `pending` in the device's output queue as it has room for now and removes what
// went; never waits.
void SendWhatFits(TCommPortDriver& driver, std::string& pending);

// Bytes that go out paced (--char-delay, --line-delay; TPacer) and only as the output queue has
// room: a file sent raw, pasted text. Without delays everything that fits goes at once.
class TPacedOutput {
 public:
  TPacedOutput(std::uint32_t charDelayMs, std::uint32_t lineDelayMs) : FPacer(charDelayMs, lineDelayMs) {}
  void Add(std::string_view bytes) { FPending.append(bytes); }
  // Sends what the pacing allows at `nowMs` and the queue takes; answers how many bytes went.
  std::size_t Pump(TCommPortDriver& driver, std::uint64_t nowMs);
  std::size_t Pending() const { return FPending.size(); }
  bool Paced() const { return FPacer.Paced(); }
  void Clear() { FPending.clear(); }

 private:
  TPacer FPacer;
  std::string FPending;
};

// What drives a run from a system's timer (the Qt monitor's and the Win32 monitor's TRunTimer): the
// run is no longer driven once it is destroyed.
class TRunDriver {
 public:
  virtual ~TRunDriver() = default;
};

class TPortRun {
 public:
  using TClock = std::function<std::uint64_t()>;  // milliseconds, never going back
  using TWords = std::function<void(const std::string&)>;

  virtual ~TPortRun() = default;
  TPortRun(const TPortRun&) = delete;
  TPortRun& operator=(const TPortRun&) = delete;

  // Starts on `driver` (its port open). `done` gets the exit code once the run has ended and its
  // last bytes are on their way: 0 success, 1 failure, kExpectTimeoutExit for an expectation not
  // met in time.
  void Start(TCommPortDriver& driver, std::function<void(int)> done);
  // The timer's round; does nothing once finished.
  void Poll();
  // How often the system's timer is to call Poll.
  virtual std::uint32_t IntervalMs() const = 0;
  bool Finished() const { return FFinished; }
  // Ends a run still going, without calling `done` (the program is ending, the user cancelled): a
  // transfer tells the peer (CAN CAN) and drops its partial file; a transfer and a file sent say
  // how far they got; the others just stop.
  virtual void Stop(const std::string& why);

  // The time (a steady clock unless a test sets its own before Start) and where the run's lines
  // go (each begins "monitor: ").
  TClock Clock;
  TWords Say;
  // Where the run's progress goes as well, for a status line: the same words as its progress
  // lines, without "monitor: " ("send-file: log.txt: 40.0 KiB of 100.0 KiB, ..."), and empty once
  // the run has ended or stopped. Unset: nowhere.
  TWords OnProgress;
  // The result in words once a transfer or a file sent has ended, without "monitor: " ("send-file:
  // sent a.txt, 12.0 KiB in 3.1 s"); empty for the others.
  const std::string& Result() const { return FResult; }
  // The run says its result through Say (the command line's run); a window that tells it its own
  // way turns this off.
  bool SaysResult = true;

 protected:
  TPortRun();
  // Since Start.
  std::uint64_t Now() const { return Clock() - FStart; }
  virtual void Begin() = 0;
  virtual void Round() = 0;
  // Ends the run with `exitCode`: `done` is called (unless dropped).
  void End(int exitCode);
  void DropDone() { FDone = nullptr; }
  // A progress line: said, and handed to OnProgress.
  void Progress(const std::string& words);
  // The result in words: kept (Result), and said unless SaysResult is off.
  void Conclusion(const std::string& words);

  TCommPortDriver* FDriver = nullptr;

 private:
  std::uint64_t FStart = 0;
  bool FFinished = false;
  std::function<void(int)> FDone;
  std::string FResult;
};

// A file transfer by XMODEM or YMODEM: the engine (ModemTransfer.h) gets every delivery instead of
// the window, and the time every 20 ms; once it has ended the window gets the deliveries again.
// From the command line the run is the program's: it ends it with its result.
class TTransferRun : public TPortRun {
 public:
  // Checks the files, before any port opens; on a problem answers null with `error` ("PATH: why").
  static std::unique_ptr<TTransferRun> Make(const MonitorOptions& options, std::string& error);
  std::uint32_t IntervalMs() const override { return 20; }
  void Stop(const std::string& why) override;

  // The transfer's time-outs (tests shorten them).
  modem::TTimings Timings;

 private:
  explicit TTransferRun(const MonitorOptions& options);
  void Begin() override;
  void Round() override;
  void Pump();
  void Report(bool force);
  void Conclude();  // says the result and ends

  std::string FLabel;  // "xmodem", "ymodem"
  bool FSending;
  modem::TProtocol FProtocol;
  std::unique_ptr<TFileSource> FSource;
  std::unique_ptr<TFileSink> FSink;
  std::unique_ptr<modem::TModemTransfer> FEngine;
  TReceiveDataEvent FShown;  // the window's handler, kept from the deliveries while the run goes
  std::string FPending;      // taken from the engine, not yet in the device's output queue
  std::uint64_t FLastReport = 0;
  std::size_t FSavedTold = 0;
};

// --send-file: the file's bytes, paced, read a piece at a time (the file is never held whole). The
// monitor goes on as usual afterwards; `done` gets 0 once every byte went, 1 when it stopped.
class TSendFileRun : public TPortRun {
 public:
  // Checks and opens the file before any port opens; on a problem answers null with `error`.
  static std::unique_ptr<TSendFileRun> Make(const MonitorOptions& options, std::string& error);
  // The file `path`, paced as `pacing` says (its --char-delay and --line-delay): the window's and
  // the terminal face's Send file.
  static std::unique_ptr<TSendFileRun> Make(const MonitorOptions& pacing, const std::string& path, std::string& error);
  std::uint32_t IntervalMs() const override { return 1; }
  // Ends the send where it stands (the user cancelled it): its result says how far it got.
  void Stop(const std::string& why) override;

 private:
  explicit TSendFileRun(const MonitorOptions& options);
  void Begin() override {}
  void Round() override;
  void Finish(const std::string& failure);

  TFileSource FSource;
  modem::TSourceFile FFile;
  TPacedOutput FOutput;
  bool FAtEnd = false;
  std::uint64_t FSent = 0;
  std::uint64_t FLastReport = 0;
};

// --send and --expect: the script (SendExpect.h) sees every delivery after the window has shown
// it. `done` gets 0 once every step was done, kExpectTimeoutExit when an expectation was not met in
// time (with a line saying which).
class TScriptRun : public TPortRun {
 public:
  explicit TScriptRun(const MonitorOptions& options);
  std::uint32_t IntervalMs() const override { return 20; }

 private:
  void Begin() override;
  void Round() override;
  void Pump();

  std::vector<TScriptStep> FSteps;
  std::uint32_t FTimeoutMs;
  std::unique_ptr<TSendExpect> FScript;
  std::string FPending;
};

// Pasted text with --char-delay or --line-delay: the windows' terminal views hand the clipboard's
// bytes here instead of sending them at once, and they go through the pacer as the output queue
// has room, from the window's timer, so the window and the tick keep running. It runs as long as
// the window; a port that closes drops what was still to go.
class TPasteRun : public TPortRun {
 public:
  explicit TPasteRun(const MonitorOptions& options);
  std::uint32_t IntervalMs() const override { return FInterval; }
  // Queues `bytes` after what is still going; sends at once what may go now.
  void Paste(const std::string& bytes);
  std::size_t Pending() const { return FOutput.Pending(); }

 private:
  void Begin() override {}
  void Round() override;

  TPacedOutput FOutput;
  std::uint32_t FInterval;
};

// The runs a command line asks for, each checked before any port opens: a transfer, --send-file,
// the script. On a problem `error` says it ("PATH: why") and nothing is made.
struct TPortRuns {
  std::unique_ptr<TTransferRun> transfer;
  std::unique_ptr<TSendFileRun> sendFile;
  std::unique_ptr<TScriptRun> script;
  std::unique_ptr<TPasteRun> paste;  // with --char-delay or --line-delay
};
TPortRuns MakePortRuns(const MonitorOptions& options, std::string& error);
