/*
 * Runs one XMODEM or YMODEM transfer over an open port, without blocking. Make prepares and checks
 * the files, and Start builds the protocol engine and connects it to the driver's deliveries and a
 * timer. Each of these hands the engine its input and the time, then calls Pump, which moves the
 * engine's output towards the port and notices the end. End tells the result and calls the
 * callback; Stop is the early way there and leaves the callback out.
 */
#include "TransferRun.h"

#include "CPDrv.h"
#include "CommandLine.h"
#include "MessageOutput.h"
#include "PortOutput.h"

#include <algorithm>

using namespace modem;

std::unique_ptr<TTransferRun> TTransferRun::Make(const MonitorOptions& options, std::string& error) {
  std::unique_ptr<TTransferRun> run(new TTransferRun(options));
  // The constructor makes either the source or the sink, so whichever exists is the one to check.
  // On an error the run is destroyed on return.
  error = run->FSource ? run->FSource->Check() : run->FSink->Check();
  if (!error.empty()) return nullptr;
  return run;
}

TTransferRun::TTransferRun(const MonitorOptions& options) {
  using T = MonitorOptions::TTransfer;
  const bool y = options.transfer == T::YModemSend || options.transfer == T::YModemReceive;
  FLabel = y ? "ymodem" : "xmodem";
  FSending = options.transfer == T::XModemSend || options.transfer == T::YModemSend;
  FProtocol = y ? TProtocol::YModem : options.xmodem1k ? TProtocol::XModem1K : TProtocol::XModem;
  if (FSending)
    FSource = std::make_unique<TFileSource>(options.transferPaths);
  else
    FSink = std::make_unique<TFileSink>(options.transferPaths.front(), y);
  // A byte with its start and stop bit takes ten bit times: 115200 baud give 11520 bytes a second.
  Timings.lineBytesPerSecond = options.baudRate / 10;
}

TTransferRun::~TTransferRun() = default;

std::uint64_t TTransferRun::Now() const {
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - FStart).count());
}

void TTransferRun::Start(TCommPortDriver& driver, std::function<void(int)> done) {
  FDriver = &driver;
  FDone = std::move(done);
  // Set before the engine is made: the engine is told it starts at time 0, and Now counts
  // milliseconds from this moment.
  FStart = std::chrono::steady_clock::now();
  FEngine = FSending ? MakeSender(FProtocol, *FSource, Timings, 0) : MakeReceiver(FProtocol, *FSink, Timings, 0);
  FDriver->SetOnReceiveData([this](TObject*, const void* data, std::uint32_t size) {
    // The handler stays installed after the end; bytes that come then are dropped.
    if (FFinished) return;
    FEngine->Receive(static_cast<const std::uint8_t*>(data), size, Now());
    Pump();
  });
  WriteMessageLine("monitor: " + FLabel + ": " + (FSending ? "waiting for the receiver" : "waiting for the sender") +
                   " on " + FDriver->PortName());
  // Time-outs are judged every 20 ms, whether bytes come or not.
  FTimer = std::make_unique<QTimer>();
  FTimer->setInterval(20);
  QObject::connect(FTimer.get(), &QTimer::timeout, this, [this] {
    FEngine->Poll(Now());
    Pump();
  });
  FTimer->start();
  // Whatever the engine wants to send first goes out now instead of at the first timer tick.
  Pump();
}

void TTransferRun::Pump() {
  if (FFinished || !FEngine) return;
  FPending += FEngine->TakeOutput();
  SendWhatFits(*FDriver, FPending);
  Report(false);
  // A finished engine may still have last bytes waiting for room in the output queue, so the timer
  // keeps pumping until they are handed over.
  if (FEngine->State() != TTransferState::Running && FPending.empty()) End();
}

void TTransferRun::Report(bool force) {
  // Saved files are told before the once-a-second limit applies; FSavedTold marks how far the list
  // has been told, so no entry is repeated.
  if (FSink)
    for (; FSavedTold < FSink->Saved.size(); ++FSavedTold)
      WriteMessageLine("monitor: " + FLabel + ": " + FSink->Saved[FSavedTold]);
  const std::uint64_t now = Now();
  // After a report at 1020 ms the next comes at 2020 ms or later.
  if (!force && now - FLastReport < 1000) return;
  FLastReport = now;
  const TProgress& p = FEngine->Progress();
  if (p.file.empty() && p.totalBytes == 0) return;  // not started yet
  const std::string file = p.file.empty() ? std::string() : " " + p.file;
  // When receiving, the bytes are a total over all files but the size is that of one file, so the
  // two can be compared only during the first YMODEM file.
  const std::string words = FSending ? DescribeProgress(p.totalBytes, p.totalSize, now)
                                     : DescribeProgress(p.totalBytes, FProtocol == TProtocol::YModem && p.filesDone == 0
                                                                          ? p.fileSize
                                                                          : std::nullopt,
                                                        now);
  WriteMessageLine("monitor: " + FLabel + ": " + (FSending ? "sending" : "receiving") + file + ": " + words +
                   (p.retries > 0 ? ", " + std::to_string(p.retries) + " repeated" : ""));
}

void TTransferRun::End() {
  // Set first, so that deliveries, Pump and Stop do nothing from here on.
  FFinished = true;
  if (FTimer) FTimer->stop();
  // Tells files saved since the last report, which the time limit does not hold back.
  Report(false);
  const TProgress& p = FEngine->Progress();
  const double seconds = static_cast<double>(Now()) / 1000.0;
  char time[32];
  std::snprintf(time, sizeof time, "%.1f s", seconds);
  const std::string files = std::to_string(p.filesDone) + (p.filesDone == 1 ? " file" : " files");
  // 10240 bytes in 2.0 s are given as 5120 bytes a second; at zero seconds the rate is left out,
  // as it would divide by zero.
  const std::string amount = DescribeBytes(p.totalBytes) + " in " + time +
                             (seconds > 0 ? " (" + DescribeBytes(static_cast<std::uint64_t>(
                                                       static_cast<double>(p.totalBytes) / seconds)) + "/s)"
                                          : std::string());
  const bool ok = FEngine->State() == TTransferState::Succeeded;
  if (ok)
    WriteMessageLine("monitor: " + FLabel + ": " + (FSending ? "sent " : "received ") + files + ", " + amount +
                     (p.retries > 0 ? ", " + std::to_string(p.retries) + " blocks repeated" : ""));
  else
    WriteMessageLine("monitor: " + FLabel + ": failed after " + amount + ": " + FEngine->Failure());
  if (FDone) FDone(ok ? 0 : 1);
}

void TTransferRun::Stop(const std::string& why) {
  // Nothing to stop before Start has made the engine, or once the result has been told.
  if (FFinished || !FEngine) return;
  FEngine->Cancel(why);
  FPending += FEngine->TakeOutput();
  // No later Pump will come, so the cancel bytes, behind any output still waiting, get one timed
  // send here and the remainder is dropped.
  if (FDriver->Connected()) FDriver->SendDataTimed(FPending.data(), static_cast<std::uint32_t>(FPending.size()), 200);
  FPending.clear();
  // Cleared before End, which then tells the result but calls nobody.
  FDone = nullptr;
  End();
}
