/*
 * Sends one file through the driver in small pieces. Make opens the file before a run exists, and
 * Start arms a 1 ms timer whose Round tops up FPending and hands on what the pacer and the output
 * queue allow. A closed port, a read error or the last byte sent leads to End, which stops the
 * timer and tells the result.
 */
#include "SendFileRun.h"

#include "CPDrv.h"
#include "MessageOutput.h"
#include "ModemTransfer.h"

#include <algorithm>
#include <cstdio>

std::unique_ptr<TSendFileRun> TSendFileRun::Make(const MonitorOptions& options, std::string& error) {
  std::unique_ptr<TSendFileRun> run(new TSendFileRun(options));
  error = run->FSource.Check();
  if (error.empty() && !run->FSource.Open(0, run->FFile, error)) return nullptr;
  if (!error.empty()) return nullptr;
  return run;
}

TSendFileRun::TSendFileRun(const MonitorOptions& options)
    : FSource({options.sendFile}), FPacer(options.charDelayMs, options.lineDelayMs) {}

std::uint64_t TSendFileRun::Now() const {
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - FStart).count());
}

void TSendFileRun::Start(TCommPortDriver& driver) {
  FDriver = &driver;
  FStart = std::chrono::steady_clock::now();
  FTimer = std::make_unique<QTimer>();
  FTimer->setTimerType(Qt::PreciseTimer);
  FTimer->setInterval(1);
  QObject::connect(FTimer.get(), &QTimer::timeout, this, [this] { Round(); });
  FTimer->start();
  Round();
}

void TSendFileRun::Round() {
  if (FFinished) return;
  if (!FDriver->Connected()) {
    End("the port closed");
    return;
  }
  // One time serves the whole round, so each piece in it is paced against the same moment.
  const std::uint64_t now = Now();
  // Read ahead a little: the file is never held whole.
  if (FPending.size() < 4096 && !FAtEnd) {
    std::string error;
    std::string chunk(65536, '\0');
    std::size_t got = 0;
    if (!FSource.Read(reinterpret_cast<std::uint8_t*>(chunk.data()), chunk.size(), got, error)) {
      End(error);
      return;
    }
    // A short read marks the end. A file of exactly 65536 bytes fills the first read, so a second
    // one that gets 0 bytes sets this.
    FAtEnd = got < chunk.size();
    FPending.append(chunk, 0, got);
  }
  // As the pacing allows and the output queue has room, a piece at a time.
  for (;;) {
    const std::size_t allowed = FPacer.Allowed(FPending, now);
    const std::uint16_t room = allowed == 0 ? 0 : FDriver->FreeOutputSpace();
    if (room == 0) break;
    const auto chunk = static_cast<std::uint32_t>(std::min<std::size_t>({allowed, room, FPending.size()}));
    const std::uint32_t sent = FDriver->SendDataTimed(FPending.data(), chunk, 0);
    FPacer.Sent(FPending, sent, now);
    FPending.erase(0, sent);
    FSent += sent;
    // A short send leaves the rest in FPending for a later tick, and a paced run sends at most one
    // piece a round.
    if (sent < chunk || FPacer.Paced()) break;
  }
  if (now - FLastReport >= 1000) {
    FLastReport = now;
    Tell("monitor: send-file: " + FFile.name + ": " + modem::DescribeProgress(FSent, FFile.size, now));
  }
  if (FAtEnd && FPending.empty()) End({});
}

void TSendFileRun::End(const std::string& failure) {
  // Set before the message goes out, so a Stop called from OnMessage does nothing.
  FFinished = true;
  FTimer->stop();
  char time[32];
  std::snprintf(time, sizeof time, "%.1f s", static_cast<double>(Now()) / 1000.0);
  if (failure.empty())
    Tell("monitor: send-file: sent " + FFile.name + ", " + modem::DescribeBytes(FSent) + " in " + time);
  else
    Tell("monitor: send-file: " + FFile.name + " stopped after " + modem::DescribeBytes(FSent) + ": " +
                     failure);
}

void TSendFileRun::Tell(const std::string& line) const {
  if (OnMessage)
    OnMessage(line);
  else
    WriteMessageLine(line);
}
