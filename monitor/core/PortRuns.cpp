/*
 * Runs jobs on an open port in small steps: file transfers, a raw file, a send/expect script and
 * pasted text. Start fixes the zero of the run's clock, then calls Begin and a first Round; after
 * that Poll repeats Round until the run has finished. The transfer and the script also put a
 * receive handler on the driver, so they advance on deliveries as well, and their output waits in
 * FPending for SendWhatFits. The file and the paste go through TPacedOutput instead. Say is called
 * without a test, so it has to be set before Start, whereas OnProgress may stay unset.
 */
#include "PortRuns.h"

#include "CPDrv.h"

#include <algorithm>
#include <chrono>
#include <cstdio>

using namespace modem;

namespace {

// Only differences of this value are used, so its starting point doesn't matter; a steady clock
// keeps elapsed times right when the system's time is changed.
std::uint64_t SteadyMs() {
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
          .count());
}

// "12.3 s"
std::string Seconds(std::uint64_t ms) {
  char text[32];
  // One decimal: 12340 ms becomes 12.34 and prints as "12.3 s". Even the largest 64-bit count
  // needs only 21 characters, so the buffer can't cut it off.
  std::snprintf(text, sizeof text, "%.1f s", static_cast<double>(ms) / 1000.0);
  return text;
}

}  // namespace

// Asks for the room again after each piece, until nothing is pending, the queue is full or the
// port is closed. With 100 bytes pending and room for 64, it sends 64, and if the room is then 0
// it leaves 36 for a later round.
void SendWhatFits(TCommPortDriver& driver, std::string& pending) {
  while (!pending.empty() && driver.Connected()) {
    const std::uint16_t room = driver.FreeOutputSpace();
    if (room == 0) return;
    const auto chunk = static_cast<std::uint32_t>(std::min<std::size_t>(room, pending.size()));
    const std::uint32_t sent = driver.SendDataTimed(pending.data(), chunk, 0);
    pending.erase(0, sent);
    // A short send means the queue took less than it offered; leaving here keeps the loop from
    // spinning on it.
    if (sent < chunk) return;
  }
}

std::size_t TPacedOutput::Pump(TCommPortDriver& driver, std::uint64_t nowMs) {
  std::size_t total = 0;
  // As the pacing allows and the output queue has room, a piece at a time.
  while (driver.Connected()) {
    const std::size_t allowed = FPacer.Allowed(FPending, nowMs);
    // The driver is asked for room only when the pacing lets something go; either one being 0 ends
    // the loop.
    const std::uint16_t room = allowed == 0 ? 0 : driver.FreeOutputSpace();
    if (room == 0) break;
    const auto chunk = static_cast<std::uint32_t>(std::min<std::size_t>({allowed, room, FPending.size()}));
    const std::uint32_t sent = driver.SendDataTimed(FPending.data(), chunk, 0);
    // The pacer must see the bytes that went while they are still at the front of FPending, so
    // this comes before the erase.
    FPacer.Sent(FPending, sent, nowMs);
    FPending.erase(0, sent);
    total += sent;
    // With a delay set, one piece goes per call, because nowMs stands still within the loop;
    // without delays the loop goes on filling the queue.
    if (sent < chunk || FPacer.Paced()) break;
  }
  return total;
}

TPortRun::TPortRun() : Clock(SteadyMs) {}

void TPortRun::Start(TCommPortDriver& driver, std::function<void(int)> done) {
  FDriver = &driver;
  FDone = std::move(done);
  // Set before Begin, which may already read Now().
  FStart = Clock();
  Begin();
  // The first round runs at once rather than one timer period later, so a run can finish, and call
  // done, before Start returns.
  Round();
}

void TPortRun::Poll() {
  // FDriver is null until Start, so a timer that ticks earlier does no harm.
  if (!FFinished && FDriver != nullptr) Round();
}

void TPortRun::Progress(const std::string& words) {
  Say("monitor: " + words);
  if (OnProgress) OnProgress(words);
}

void TPortRun::Conclusion(const std::string& words) {
  FResult = words;
  if (SaysResult) Say("monitor: " + words);
}

void TPortRun::End(int exitCode) {
  FFinished = true;
  if (OnProgress) OnProgress({});
  if (FDone) {
    // Moved to a local and cleared first, so that done is called once at most; FFinished is
    // already set, so a Poll from inside it does nothing. No member is touched after the call.
    const std::function<void(int)> done = std::move(FDone);
    FDone = nullptr;
    done(exitCode);
  }
}

void TPortRun::Stop(const std::string&) {
  FDone = nullptr;
  FFinished = true;
  if (OnProgress) OnProgress({});
}

// --- the transfer -------------------------------------------------------------------------------

std::unique_ptr<TTransferRun> TTransferRun::Make(const MonitorOptions& options, std::string& error) {
  std::unique_ptr<TTransferRun> run(new TTransferRun(options));
  // The constructor makes exactly one of the two: a source when sending, a sink when receiving.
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
  // Ten bits on the line for each byte (start, eight data, stop): 115200 baud gives 11520 bytes a
  // second.
  Timings.lineBytesPerSecond = options.baudRate / 10;
}

void TTransferRun::Begin() {
  // The engine's time starts at 0 because Now() counts from Start.
  FEngine = FSending ? MakeSender(FProtocol, *FSource, Timings, 0) : MakeReceiver(FProtocol, *FSink, Timings, 0);
  // Kept so that Conclude can give it back; until then deliveries go to the engine alone.
  FShown = FDriver->OnReceiveData();
  FDriver->SetOnReceiveData([this](TObject*, const void* data, std::uint32_t size) {
    if (Finished()) return;
    FEngine->Receive(static_cast<const std::uint8_t*>(data), size, Now());
    Pump();
  });
  Say("monitor: " + FLabel + ": " + (FSending ? "waiting for the receiver" : "waiting for the sender") + " on " +
      FDriver->PortName());
}

// Time-outs are judged every round, whether bytes come or not.
void TTransferRun::Round() {
  FEngine->Poll(Now());
  Pump();
}

void TTransferRun::Pump() {
  if (Finished()) return;
  FPending += FEngine->TakeOutput();
  SendWhatFits(*FDriver, FPending);
  Report(false);
  // The engine's last bytes may still wait for room after it has ended, so the run concludes only
  // once FPending is empty.
  if (FEngine->State() != TTransferState::Running && FPending.empty()) Conclude();
}

void TTransferRun::Report(bool force) {
  if (FSink)
    for (; FSavedTold < FSink->Saved.size(); ++FSavedTold) Say("monitor: " + FLabel + ": " + FSink->Saved[FSavedTold]);
  const std::uint64_t now = Now();
  if (!force && now - FLastReport < 1000) return;
  // Noted even when nothing is said below, so the next look at the progress is a second away.
  // Saved files are told above this limit and never wait for it.
  FLastReport = now;
  const TProgress& p = FEngine->Progress();
  if (p.file.empty() && p.totalBytes == 0) return;  // not started yet
  const std::string file = p.file.empty() ? std::string() : " " + p.file;
  // A receiver knows the whole only from a YMODEM batch's first header.
  const std::optional<std::uint64_t> total = FSending                                             ? p.totalSize
                                             : FProtocol == TProtocol::YModem && p.filesDone == 0 ? p.fileSize
                                                                                                  : std::nullopt;
  Progress(FLabel + ": " + (FSending ? "sending" : "receiving") + file + ": " +
           DescribeProgress(p.totalBytes, total, now) +
           (p.retries > 0 ? ", " + std::to_string(p.retries) + " repeated" : ""));
}

void TTransferRun::Conclude() {
  // Names files saved since the last report; a progress line joins them only when a second has
  // passed.
  Report(false);
  const TProgress& p = FEngine->Progress();
  const std::uint64_t ms = Now();
  // A run that ends within its first millisecond has 0 seconds, and the rate is then left out to
  // avoid dividing by zero. Otherwise 12288 bytes in 3000 ms give 4096 a second.
  const double seconds = static_cast<double>(ms) / 1000.0;
  const std::string files = std::to_string(p.filesDone) + (p.filesDone == 1 ? " file" : " files");
  const std::string amount =
      DescribeBytes(p.totalBytes) + " in " + Seconds(ms) +
      (seconds > 0
           ? " (" + DescribeBytes(static_cast<std::uint64_t>(static_cast<double>(p.totalBytes) / seconds)) + "/s)"
           : std::string());
  const bool ok = FEngine->State() == TTransferState::Succeeded;
  if (ok)
    Conclusion(FLabel + ": " + (FSending ? "sent " : "received ") + files + ", " + amount +
               (p.retries > 0 ? ", " + std::to_string(p.retries) + " blocks repeated" : ""));
  else
    Conclusion(FLabel + ": failed after " + amount + ": " + FEngine->Failure());
  // The driver holds its handler while it runs: replacing it from inside is safe.
  FDriver->SetOnReceiveData(FShown);
  // Last, since it calls done: the result is stored and the window's handler is back by then.
  End(ok ? 0 : 1);
}

void TTransferRun::Stop(const std::string& why) {
  // Without an engine the run was never begun, and there is no peer to tell.
  if (Finished() || !FEngine) return;
  FEngine->Cancel(why);
  FPending += FEngine->TakeOutput();
  // No later round will empty FPending, so this send gets a limit of 200 instead of the 0 used
  // elsewhere.
  if (FDriver->Connected()) FDriver->SendDataTimed(FPending.data(), static_cast<std::uint32_t>(FPending.size()), 200);
  FPending.clear();
  // Must come before Conclude, whose End would otherwise call done.
  DropDone();  // the program is ending
  Conclude();
}

// --- --send-file --------------------------------------------------------------------------------

std::unique_ptr<TSendFileRun> TSendFileRun::Make(const MonitorOptions& options, std::string& error) {
  std::unique_ptr<TSendFileRun> run(new TSendFileRun(options));
  error = run->FSource.Check();
  if (error.empty()) run->FSource.Open(0, run->FFile, error);
  if (!error.empty()) return nullptr;
  return run;
}

std::unique_ptr<TSendFileRun> TSendFileRun::Make(const MonitorOptions& pacing, const std::string& path,
                                                 std::string& error) {
  // A copy, so the caller's settings keep their own sendFile.
  MonitorOptions options = pacing;
  options.sendFile = path;
  return Make(options, error);
}

TSendFileRun::TSendFileRun(const MonitorOptions& options)
    : FSource({options.sendFile}), FOutput(options.charDelayMs, options.lineDelayMs) {}

void TSendFileRun::Round() {
  if (!FDriver->Connected()) {
    Finish("the port closed");
    return;
  }
  // One time serves the pacing and the progress of the whole round.
  const std::uint64_t now = Now();
  // Read ahead a little: the file is never held whole.
  if (FOutput.Pending() < 4096 && !FAtEnd) {
    std::string error;
    std::string chunk(65536, '\0');
    std::size_t got = 0;
    if (!FSource.Read(reinterpret_cast<std::uint8_t*>(chunk.data()), chunk.size(), got, error)) {
      Finish(error);
      return;
    }
    // A read that comes back short marks the end. A file of exactly 65536 bytes therefore takes a
    // second read, which gets 0 bytes.
    FAtEnd = got < chunk.size();
    FOutput.Add(std::string_view(chunk.data(), got));
  }
  FSent += FOutput.Pump(*FDriver, now);
  if (now - FLastReport >= 1000) {
    FLastReport = now;
    Progress("send-file: " + FFile.name + ": " + DescribeProgress(FSent, FFile.size, now));
  }
  // Reading to the end isn't enough: the run ends when the output queue has taken the last byte.
  if (FAtEnd && FOutput.Pending() == 0) Finish({});
}

// An empty failure means success and exit code 0; any other text is the reason given and the code
// is 1.
void TSendFileRun::Finish(const std::string& failure) {
  const std::string time = Seconds(Now());
  Conclusion(failure.empty() ? "send-file: sent " + FFile.name + ", " + DescribeBytes(FSent) + " in " + time
                             : "send-file: " + FFile.name + " stopped after " + DescribeBytes(FSent) + ": " + failure);
  End(failure.empty() ? 0 : 1);
}

void TSendFileRun::Stop(const std::string& why) {
  if (Finished() || FDriver == nullptr) return;
  // Dropped first, because Finish goes through End.
  DropDone();
  Finish(why);
}

// --- --send and --expect ------------------------------------------------------------------------

TScriptRun::TScriptRun(const MonitorOptions& options) : FSteps(options.script), FTimeoutMs(options.expectTimeoutMs) {}

void TScriptRun::Begin() {
  FScript = std::make_unique<TSendExpect>(FSteps, FTimeoutMs, Now());
  // The window goes on showing every delivery; the script sees it afterwards.
  TReceiveDataEvent shown = FDriver->OnReceiveData();
  // This handler stays on the driver after the script ends and then only passes deliveries on to
  // the earlier one, so the run has to live as long as the driver can call it.
  FDriver->SetOnReceiveData([this, shown](TObject* sender, const void* data, std::uint32_t size) {
    if (shown) shown(sender, data, size);
    if (Finished()) return;
    FScript->Receive(static_cast<const std::uint8_t*>(data), size, Now());
    Pump();
  });
}

void TScriptRun::Round() {
  FScript->Poll(Now());
  Pump();
}

void TScriptRun::Pump() {
  if (Finished()) return;
  FPending += FScript->TakeOutput();
  SendWhatFits(*FDriver, FPending);
  const TSendExpect::TState state = FScript->State();
  // A finished script stays open until its last bytes are in the queue; one that timed out ends at
  // once, whatever is still pending.
  if (state == TSendExpect::TState::Running || (state == TSendExpect::TState::Done && !FPending.empty())) return;
  if (state == TSendExpect::TState::TimedOut) Say("monitor: " + FScript->Failure());
  End(state == TSendExpect::TState::Done ? 0 : kExpectTimeoutExit);
}

// --- pasted text -------------------------------------------------------------------------------

// A byte every --char-delay (the timer at that period, 10 ms at most), else the next line once the
// line delay has passed (judged every 10 ms).
TPasteRun::TPasteRun(const MonitorOptions& options)
    : FOutput(options.charDelayMs, options.lineDelayMs),
      FInterval(std::clamp<std::uint32_t>(options.charDelayMs > 0 ? options.charDelayMs : 10, 1, 10)) {}

// Does nothing before Start. On a closed port the text is refused with a line rather than kept for
// later.
void TPasteRun::Paste(const std::string& bytes) {
  if (FDriver == nullptr) return;
  if (!FDriver->Connected()) {
    std::string device = FDriver->PortName();
    if (device.rfind("\\\\.\\", 0) == 0) device.erase(0, 4);  // as the user names it: COM12
    Say("monitor: " + device + ": not open: the pasted " + DescribeBytes(bytes.size()) + " not sent");
    return;
  }
  FOutput.Add(bytes);
  Round();
}

void TPasteRun::Round() {
  // Without this, text left from before a loss would go out when the port opens again.
  if (!FDriver->Connected()) FOutput.Clear();
  if (FOutput.Pending() > 0) FOutput.Pump(*FDriver, Now());
}

TPortRuns MakePortRuns(const MonitorOptions& options, std::string& error) {
  TPortRuns runs;
  error.clear();
  if (options.transfer != MonitorOptions::TTransfer::None) {
    runs.transfer = TTransferRun::Make(options, error);
    // Returning an empty set also destroys the runs already made, so a bad --send-file leaves no
    // transfer behind.
    if (!runs.transfer) return {};
  }
  if (!options.sendFile.empty()) {
    runs.sendFile = TSendFileRun::Make(options, error);
    if (!runs.sendFile) return {};
  }
  if (!options.script.empty()) runs.script = std::make_unique<TScriptRun>(options);
  // Without a delay paste stays null, and the caller has to test for it.
  if (options.charDelayMs > 0 || options.lineDelayMs > 0) runs.paste = std::make_unique<TPasteRun>(options);
  return runs;
}
