// The monitor window's costs, on Qt's offscreen platform.
//
// Costs of deliveries are the CPU time of the GUI thread (so that other work on the machine does
// not count), as the median of many runs.
//
// 1. Delivery: one call of TForm1::CommPortDriver1ReceiveData with 2048 bytes (format and append,
//    including counting the rows of the new lines that keeping the caret in view needs), on an empty memo
//    and on a memo already holding 50 MB of text; with and without a repaint of the memo after it.
//    Bytes are 0xFF (the longest value line, 8192 characters) or cycle through 0..255. Medians of
//    many runs and the ratio full / empty.
// 2. Throughput: a thread writes into a pseudo-terminal as fast as the terminal takes it, or at a
//    set rate, while the monitor window (PollingDelay 50) reads it through the real platform layer
//    and shows it. Reports the rate shown in the memo and what was left behind at the end.
// 3. Memory: resident memory per character held in the memo, after filling it with 20 MB of text
//    (2048-byte deliveries, repainted like a visible window after each batch). Also the heap in use
//    per character, and the lines and rows the text takes.
//
// 4. Scrollback: with the memo bounded (SetScrollback), the median cost of a delivery once the memo
//    is at its bound beside one into an empty memo, for 2048 bytes of 0..255 and for 576 random
//    bytes (a 50 ms tick at 115200 bit/s); bounds of 1 M and 10 M characters. "no bound" is the same
//    memo, as large, with the bound lifted: what a memo of that size costs without any trimming.
// 5. Scrollback hour: an hour of 115200 bit/s (576 random bytes every 50 ms, 72,000 deliveries) fed
//    through the window's handler as fast as it goes, the window processing its events (painting)
//    once per simulated second, with the memo bounded to SCROLLBACK characters (default 10 M).
//    Prints the resident memory every simulated 5 minutes, and its spread once the bound is reached.
//
// 6. Unseen: delivery-unseen and memory-unseen measure 1 and 3 (0..255) for a memo that no one
//    sees (SetOnScreen(false), as on a run without a display).
// 7. Save: "Save text as..." of a memo of FILL_MB (default 225) MB of 0..255 deliveries: the peak
//    resident memory the save adds (VmHWM after it, the peak reset before it, minus the resident
//    memory before it) as a multiple of the memo's text, and the time the window is held, as the
//    median of 5 saves.
// 8. Terminal: the terminal view beside the decimal view (see BenchTerminal).
//
//    throughput-views: the same, unthrottled and at 400 KB/s, in the lines view beside the decimal
//    view, for bytes 0..255 and for a log of printable CR LF lines; the rate shown and the CPU per
//    MB of the GUI thread and of the process (the writer thread taken out), medians of RUNS (3).
// Run: build-monitor/bench/monitor_bench [delivery|throughput|throughput-views|memory|memory-mixed|scrollback|
//      scrollback-hour|delivery-unseen|memory-unseen|save|terminal]...
//      (offscreen unless QT_QPA_PLATFORM says otherwise; FILL_MB=n fills the full memo to n MB)
#include "FakeWinApi.h"
#include "Pty.h"
#include "Unit1.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTest>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <malloc.h>
#include <time.h>
#include <string>
#include <thread>
#include <vector>

using namespace win32;

namespace {

using Clock = std::chrono::steady_clock;

// CPU time of this thread in ms: other processes on a busy machine do not count.
double CpuMs() {
  timespec t{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

double Mean(const std::vector<double>& v) {
  double sum = 0;
  for (double x : v) sum += x;
  return v.empty() ? 0 : sum / static_cast<double>(v.size());
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// A field of /proc/self/status in KiB ("VmRSS:", the resident memory; "VmHWM:", its peak).
long StatusKiB(const std::string& field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind(field, 0) == 0) return std::atol(line.c_str() + field.size());
  return -1;
}

long RssKiB() { return StatusKiB("VmRSS:"); }
long PeakRssKiB() { return StatusKiB("VmHWM:"); }

std::vector<std::uint8_t> Batch(bool cycle) {
  std::vector<std::uint8_t> bytes(2048, 0xFF);
  if (cycle)
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i * 7);
  return bytes;
}

// The CPU cost in ms of each of `runs` deliveries into `form`, each optionally followed by a repaint.
std::vector<double> DeliveryTimes(TForm1& form, const std::vector<std::uint8_t>& bytes, int runs, bool repaint) {
  std::vector<double> times;
  times.reserve(static_cast<std::size_t>(runs));
  for (int i = 0; i < runs; ++i) {
    const double start = CpuMs();
    form.CommPortDriver1ReceiveData(form.CommPortDriver1, bytes.data(), static_cast<std::uint32_t>(bytes.size()));
    if (repaint) form.Memo1->viewport()->repaint();
    times.push_back(CpuMs() - start);
  }
  return times;
}

double DeliveryMedian(TForm1& form, const std::vector<std::uint8_t>& bytes, int runs, bool repaint) {
  return Median(DeliveryTimes(form, bytes, runs, repaint));
}

// Deliveries to a memo no one sees (a run without a display): empty and filled to 50 MB.
void BenchDeliveryUnseen() {
  FakeWinApi fake;
  ScopedWinApi use(fake);
  std::printf("== Delivery of 2048 bytes to an unseen memo: median CPU ms (runs of 400)\n");
  std::printf("%-10s %10s %12s %8s\n", "bytes", "empty", "50 MB memo", "ratio");
  for (bool cycle : {false, true}) {
    const std::vector<std::uint8_t> bytes = Batch(cycle);
    TForm1 form;
    form.Memo1->SetOnScreen(false);
    form.show();
    QApplication::processEvents();
    std::vector<double> times;
    for (int i = 0; i < 400; ++i) {
      form.Memo1->clear();
      times.push_back(DeliveryMedian(form, bytes, 1, false));
    }
    const double e = Median(times);
    const std::size_t target =
        std::getenv("FILL_MB") ? std::strtoul(std::getenv("FILL_MB"), nullptr, 10) * 1000000u : 50u * 1000u * 1000u;
    int deliveries = 0;
    while (static_cast<std::size_t>(form.Memo1->Length()) < target) {
      form.CommPortDriver1ReceiveData(form.CommPortDriver1, bytes.data(), 2048);
      if (++deliveries % 8 == 0) QApplication::processEvents();
    }
    QApplication::processEvents();
    const double f = DeliveryMedian(form, bytes, 400, false);
    std::printf("%-10s %10.3f %12.3f %8.2f\n", cycle ? "0..255" : "0xFF", e, f, f / e);
  }
}

void BenchDelivery() {
  FakeWinApi fake;
  ScopedWinApi use(fake);
  std::printf("== Delivery of 2048 bytes: median CPU ms (runs of 200)\n");
  std::printf("%-10s %-8s %10s %12s %8s\n", "bytes", "repaint", "empty", "50 MB memo", "ratio");
  TForm1 full;
  full.show();
  const std::vector<std::uint8_t> fill = Batch(false);
  const std::size_t target =
      std::getenv("FILL_MB") ? std::strtoul(std::getenv("FILL_MB"), nullptr, 10) * 1000000u : 50u * 1000u * 1000u;
  while (static_cast<std::size_t>(full.Memo1->Length()) < target)
    full.CommPortDriver1ReceiveData(full.CommPortDriver1, fill.data(), 2048);
  QApplication::processEvents();
  for (bool cycle : {false, true}) {
    for (bool repaint : {false, true}) {
      const std::vector<std::uint8_t> bytes = Batch(cycle);
      TForm1 empty;
      empty.show();
      QApplication::processEvents();
      // Each run on the "empty" memo starts from a cleared one.
      std::vector<double> times;
      for (int i = 0; i < 200; ++i) {
        empty.Memo1->clear();
        times.push_back(DeliveryMedian(empty, bytes, 1, repaint));
      }
      const double e = Median(times);
      const double f = DeliveryMedian(full, bytes, 200, repaint);
      std::printf("%-10s %-8s %10.3f %12.3f %8.2f\n", cycle ? "0..255" : "0xFF", repaint ? "yes" : "no", e, f, f / e);
    }
  }
  std::printf("(memo of %lld characters)\n", static_cast<long long>(full.Memo1->Length()));
}

double ProcessCpuMs() {
  timespec t{};
  ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

// What the writer of a throughput run sends, over and over.
std::vector<std::uint8_t> CycleChunk() {
  std::vector<std::uint8_t> chunk(4096);
  for (std::size_t i = 0; i < chunk.size(); ++i) chunk[i] = static_cast<std::uint8_t>(i);
  return chunk;
}
// A device's log: lines of 20 to 119 printable characters, ending in CR LF.
std::vector<std::uint8_t> LogChunk() {
  std::vector<std::uint8_t> chunk;
  std::uint32_t seed = 7;
  while (chunk.size() < 4000) {
    seed = seed * 1664525u + 1013904223u;
    const std::size_t length = 20 + (seed >> 24) % 100;
    for (std::size_t i = 0; i < length; ++i) chunk.push_back(static_cast<std::uint8_t>(' ' + (i * 7 + seed) % 95));
    chunk.push_back('\r');
    chunk.push_back('\n');
  }
  return chunk;
}

struct ThroughputResult {
  double shownKBs = 0;
  double guiMsPerMB = 0;      // the GUI thread: the driver's ticks, formatting, the memo, painting
  double processMsPerMB = 0;  // the whole process but the writer thread (the reader thread too)
};

// Runs the window on a pseudo-terminal for `seconds` while a thread writes `chunk` over and over at
// `rate` bytes/s (0: as fast as the terminal takes it), the window in `view`. Prints the rate shown,
// the CPU per MB shown, and the backlog at the end.
ThroughputResult RunThroughput(double rate, double seconds, TDisplayView view = TDisplayView::Dec,
                               const std::vector<std::uint8_t>& chunk = CycleChunk()) {
  Pty pty;
  if (!pty.ok()) {
    std::printf("no pseudo-terminal\n");
    return {};
  }
  ::setenv("SERIAL_COM3", pty.slavePath().c_str(), 1);
  TForm1 form;
  form.SetView(view);
  form.show();
  if (!form.CommPortDriver1->Connected()) {
    std::printf("could not open %s\n", pty.slavePath().c_str());
    return {};
  }
  std::uint64_t shown = 0;
  form.CommPortDriver1->SetOnReceiveData([&](TObject* s, const void* p, std::uint32_t n) {
    shown += n;
    form.CommPortDriver1ReceiveData(s, p, n);
  });

  std::atomic<bool> stop{false};
  std::atomic<std::uint64_t> written{0};
  std::atomic<double> writerCpuAtStart{0}, writerCpuAtEnd{0};
  std::atomic<bool> measuring{false};
  std::thread writer([&] {
    const auto start = Clock::now();
    while (!stop) {
      std::size_t size = chunk.size();
      if (rate > 0) {
        const double due = rate * std::chrono::duration<double>(Clock::now() - start).count();
        if (due < static_cast<double>(written) + 512) {
          std::this_thread::sleep_for(std::chrono::milliseconds(1));
          continue;
        }
        size = std::min<std::size_t>(size, static_cast<std::size_t>(due - static_cast<double>(written)));
      }
      written += pty.WriteMaster(chunk.data(), size, std::chrono::milliseconds(100));
      if (measuring && writerCpuAtStart == 0) writerCpuAtStart = CpuMs();
      if (!measuring && writerCpuAtStart != 0 && writerCpuAtEnd == 0) writerCpuAtEnd = CpuMs();
    }
    if (writerCpuAtEnd == 0) writerCpuAtEnd = CpuMs();
  });
  QElapsedTimer timer;
  timer.start();
  // Measure over the steady part: from one second in to the end.
  QTest::qWait(1000);
  const std::uint64_t shownAtStart = shown;
  const double guiAtStart = CpuMs(), processAtStart = ProcessCpuMs();
  measuring = true;
  const auto t0 = Clock::now();
  QTest::qWait(static_cast<int>(seconds * 1000));
  const std::uint64_t shownAtEnd = shown;
  const double gui = CpuMs() - guiAtStart, process = ProcessCpuMs() - processAtStart;
  measuring = false;
  const double elapsed = std::chrono::duration<double>(Clock::now() - t0).count();
  stop = true;
  writer.join();
  const std::uint64_t total = written;
  int queued = 0;
  ::ioctl(pty.slaveFd(), FIONREAD, &queued);
  std::printf("%-16s shown %8.0f KB/s   written %8.1f KB, shown %8.1f KB, left in queue %d B, memo %lld chars\n",
              rate > 0 ? (std::to_string(static_cast<int>(rate / 1000)) + " KB/s").c_str() : "unthrottled",
              static_cast<double>(shownAtEnd - shownAtStart) / elapsed / 1000.0, static_cast<double>(total) / 1000.0,
              static_cast<double>(shown) / 1000.0, queued, static_cast<long long>(form.Memo1->Length()));
  ::unsetenv("SERIAL_COM3");
  ThroughputResult result;
  const double mb = static_cast<double>(shownAtEnd - shownAtStart) / 1e6;
  result.shownKBs = static_cast<double>(shownAtEnd - shownAtStart) / elapsed / 1000.0;
  if (mb > 0) {
    result.guiMsPerMB = gui / mb;
    result.processMsPerMB = (process - (writerCpuAtEnd - writerCpuAtStart)) / mb;
  }
  return result;
}

// The lines view beside the decimal view, unthrottled and at 400 KB/s, for bytes 0..255 and for a
// log of printable lines: the rate shown and the CPU per MB, medians of RUNS (3) runs each.
void BenchThroughputViews() {
  const int runs = std::getenv("RUNS") ? std::atoi(std::getenv("RUNS")) : 3;
  std::printf("== Throughput by view: pseudo-terminal -> memo, PollingDelay 50, 5 s a run, medians of %d\n", runs);
  const std::pair<const char*, std::vector<std::uint8_t>> contents[] = {{"0..255", CycleChunk()},
                                                                        {"log lines", LogChunk()}};
  for (const auto& [name, chunk] : contents) {
    for (double rate : {0.0, 400e3}) {
      ThroughputResult byView[2];
      const TDisplayView views[] = {TDisplayView::Dec, TDisplayView::Lines};
      for (int v = 0; v < 2; ++v) {
        std::vector<double> kbs, gui, process;
        for (int r = 0; r < runs; ++r) {
          const ThroughputResult one = RunThroughput(rate, 5.0, views[v], chunk);
          kbs.push_back(one.shownKBs);
          gui.push_back(one.guiMsPerMB);
          process.push_back(one.processMsPerMB);
        }
        byView[v] = {Median(kbs), Median(gui), Median(process)};
      }
      std::printf(
          "%-10s %-12s dec: %8.0f KB/s %7.1f GUI ms/MB %7.1f process ms/MB | lines: %8.0f KB/s %7.1f GUI ms/MB %7.1f "
          "process ms/MB | lines/dec CPU %.2fx (GUI) %.2fx (process)\n",
          name, rate > 0 ? "400 KB/s" : "unthrottled", byView[0].shownKBs, byView[0].guiMsPerMB,
          byView[0].processMsPerMB, byView[1].shownKBs, byView[1].guiMsPerMB, byView[1].processMsPerMB,
          byView[1].guiMsPerMB / byView[0].guiMsPerMB, byView[1].processMsPerMB / byView[0].processMsPerMB);
    }
  }
}

void BenchThroughput() {
  std::printf("== Throughput pseudo-terminal -> memo, PollingDelay 50, 5 s each\n");
  for (double rate : {400e3, 800e3, 0.0}) RunThroughput(rate, 5.0);
}

// Run in a fresh process: memory freed earlier would be reused and hide part of the growth.
void BenchMemory(bool cycle, bool unseen = false) {
  FakeWinApi fake;
  ScopedWinApi use(fake);
  std::printf("== Memory for 20 MB of text in the %smemo\n", unseen ? "unseen " : "");
  {
    {
      TForm1 form;
      form.Memo1->SetOnScreen(!unseen);
      form.show();
      QApplication::processEvents();
      const long start = RssKiB();
      const std::size_t heapStart = mallinfo2().uordblks;
      const std::vector<std::uint8_t> bytes = Batch(cycle);
      int deliveries = 0;
      while (form.Memo1->Length() < 20 * 1000 * 1000) {
        form.CommPortDriver1ReceiveData(form.CommPortDriver1, bytes.data(), 2048);
        if (++deliveries % 8 == 0) QApplication::processEvents();
      }
      QApplication::processEvents();
      const long end = RssKiB();
      const std::size_t heapEnd = mallinfo2().uordblks;
      const double chars = form.Memo1->Length();
      std::printf("bytes %-7s %.1f M chars: RSS +%ld KiB = %.2f bytes/char\n", cycle ? "0..255" : "0xFF", chars / 1e6,
                  end - start, static_cast<double>(end - start) * 1024.0 / chars);
      // Where it goes: the heap in use, and the rows the text takes.
      const double heap = static_cast<double>(heapEnd) - static_cast<double>(heapStart);
      std::printf("  heap in use %+.2f bytes/char; %lld lines, %lld rows (%.1f chars/row)\n", heap / chars,
                  static_cast<long long>(form.Memo1->LineCount()), static_cast<long long>(form.Memo1->RowCount()),
                  chars / static_cast<double>(form.Memo1->RowCount()));
    }
  }
}

std::vector<std::uint8_t> RandomBytes(std::size_t size, std::uint32_t& seed) {
  std::vector<std::uint8_t> bytes(size);
  for (std::uint8_t& b : bytes) {
    seed = seed * 1664525u + 1013904223u;
    b = static_cast<std::uint8_t>(seed >> 24);
  }
  return bytes;
}

void BenchScrollback() {
  FakeWinApi fake;
  ScopedWinApi use(fake);
  std::printf("== Delivery with the memo bounded: median CPU ms, empty memo (400 runs) vs at the bound (2000 runs)\n");
  std::printf("%-12s %-8s %10s %10s %8s %12s\n", "bound", "bytes", "empty", "at bound", "ratio", "no bound");
  std::uint32_t seed = 1;
  for (qsizetype bound : {qsizetype(1000000), qsizetype(10000000)}) {
    for (std::size_t size : {std::size_t(2048), std::size_t(576)}) {
      const std::vector<std::uint8_t> bytes = RandomBytes(size, seed);
      // One window for both, so that both memos are in the same state (shown, focused).
      TForm1 bounded;
      bounded.Memo1->SetScrollback(bound);
      bounded.show();
      QApplication::processEvents();
      std::vector<double> times;
      for (int i = 0; i < 400; ++i) {
        bounded.Memo1->clear();
        times.push_back(DeliveryMedian(bounded, bytes, 1, false));
      }
      const double e = Median(times);
      // Past the bound, so that every further delivery trims.
      while (static_cast<qsizetype>(bounded.Memo1->Length()) + 8300 < bound) {
        const std::vector<std::uint8_t> fill = RandomBytes(2048, seed);
        bounded.CommPortDriver1ReceiveData(bounded.CommPortDriver1, fill.data(), 2048);
      }
      // Then as much again, so that the trimmed front has been given back once and the text's
      // buffer is in the state it keeps from then on (a first pass writes to fresh memory).
      for (qsizetype appended = 0; appended < bound + 100 * 4 * static_cast<qsizetype>(size);
           appended += 4 * static_cast<qsizetype>(size))
        bounded.CommPortDriver1ReceiveData(bounded.CommPortDriver1, bytes.data(), static_cast<std::uint32_t>(size));
      QApplication::processEvents();
      const std::vector<double> at = DeliveryTimes(bounded, bytes, 2000, false);
      const double b = Median(at);
      // The same memo with the bound lifted: as large, but nothing trimmed.
      bounded.Memo1->SetScrollback(0);
      const double u = DeliveryMedian(bounded, bytes, 400, false);
      std::printf("%-12lld %-8zu %10.3f %10.3f %8.2f %12.3f   mean %.3f / %.3f\n", static_cast<long long>(bound), size,
                  e, b, b / e, u, Mean(times), Mean(at));
    }
  }
}

void BenchScrollbackHour() {
  FakeWinApi fake;
  ScopedWinApi use(fake);
  const qsizetype bound = std::getenv("SCROLLBACK") ? std::strtoll(std::getenv("SCROLLBACK"), nullptr, 10) : 10000000;
  std::printf("== An hour at 115200 bit/s (576 bytes every 50 ms), memo bounded to %lld characters\n",
              static_cast<long long>(bound));
  TForm1 form;
  form.Memo1->SetScrollback(bound);
  form.show();
  QApplication::processEvents();
  std::uint32_t seed = 7;
  const long start = RssKiB();
  long low = -1, high = -1;
  int boundReachedAt = -1;
  const auto t0 = Clock::now();
  for (int second = 1; second <= 3600; ++second) {
    for (int tick = 0; tick < 20; ++tick) {
      const std::vector<std::uint8_t> bytes = RandomBytes(576, seed);
      form.CommPortDriver1ReceiveData(form.CommPortDriver1, bytes.data(), 576);
    }
    QApplication::processEvents();
    const bool full = form.Memo1->Length() + 2500 > bound;
    if (full && boundReachedAt < 0) boundReachedAt = second;
    // Spread from one simulated minute after the bound is first reached.
    if (boundReachedAt > 0 && second >= boundReachedAt + 60 && second % 10 == 0) {
      const long rss = RssKiB();
      low = low < 0 ? rss : std::min(low, rss);
      high = std::max(high, rss);
    }
    if (second % 300 == 0)
      std::printf("  minute %2d: RSS %7ld KiB (+%ld), memo %lld chars, %.0f s so far\n", second / 60, RssKiB(),
                  RssKiB() - start, static_cast<long long>(form.Memo1->Length()),
                  std::chrono::duration<double>(Clock::now() - t0).count());
  }
  std::printf("bound reached at simulated second %d; RSS from a minute later: %ld .. %ld KiB, max/min %.3f\n",
              boundReachedAt, low, high, low > 0 ? static_cast<double>(high) / static_cast<double>(low) : 0.0);
}

void BenchSave() {
  FakeWinApi fake;
  ScopedWinApi use(fake);
  const long mb = qEnvironmentVariableIsSet("FILL_MB") ? qEnvironmentVariableIntValue("FILL_MB") : 225;
  std::printf("== Save text as... of a memo of %ld MB\n", mb);
  TForm1 form;
  form.Memo1->SetOnScreen(false);
  const std::vector<std::uint8_t> bytes = Batch(true);
  while (form.Memo1->Length() < mb * 1000 * 1000)
    form.CommPortDriver1ReceiveData(form.CommPortDriver1, bytes.data(), 2048);
  const QString path = QDir::temp().filePath(QStringLiteral("monitor-save-bench.txt"));
  std::vector<double> seconds, peaks;
  for (int run = 0; run < 5; ++run) {
    { std::ofstream("/proc/self/clear_refs") << "5"; }  // resets VmHWM to the resident memory now
    const long before = RssKiB();
    const auto t0 = Clock::now();
    const QString error = form.SaveTextAs(path);
    seconds.push_back(std::chrono::duration<double>(Clock::now() - t0).count());
    peaks.push_back(static_cast<double>(PeakRssKiB() - before) * 1024.0 / static_cast<double>(form.Memo1->Length()));
    if (!error.isEmpty()) std::printf("error: %s\n", error.toUtf8().constData());
  }
  QFile::remove(path);
  std::sort(seconds.begin(), seconds.end());
  std::sort(peaks.begin(), peaks.end());
  std::printf("memo %.1f M chars: the save adds a peak of %.3f x the memo's text, holds the window %.3f s (medians)\n",
              static_cast<double>(form.Memo1->Length()) / 1e6, peaks[2], seconds[2]);
}

// 8. Terminal: a colour log (ESP-IDF style lines, UTF-8 among them) of 16 MB fed to the window in
//    2048-byte deliveries, the window processing its events (painting what changed) after every 4
//    of them, that is 8 KB a pass, about what a 115200 bit/s line brings in half a second; the decimal
//    view (the memo) beside the terminal view (--view terminal). CPU ms per MB of the GUI thread and
//    MB/s of that CPU time, as the median of 5 runs, and the ratio terminal / decimal.
void BenchTerminal() {
  FakeWinApi fake;
  ScopedWinApi use(fake);
  std::string log;
  for (int i = 0; log.size() < 64 * 1024; ++i) {
    static const char* const kinds[] = {"\x1b[0;32mI (", "\x1b[0;33mW (", "\x1b[0;31mE ("};
    log += kinds[i % 3] + std::to_string(1000 + i) +
           ") wifi: connected, Gr\xC3\xBC\xC3\x9F"
           "e, \xE2\x82\xAC, "
           "\xE6\xB8\xA9\xE5\xBA\xA6 23.5 \xC2\xB0"
           "C\x1b[0m\r\n";
  }
  constexpr std::size_t kTotal = 16u * 1000u * 1000u;
  std::printf("== Terminal view: a colour log of %zu MB, 2048-byte deliveries, events every 4: median of 5\n",
              kTotal / 1000000u);
  std::printf("%-10s %12s %10s\n", "view", "CPU ms/MB", "MB/s");
  double perMb[2] = {};
  for (bool terminal : {false, true}) {
    std::vector<double> runs;
    for (int run = 0; run < 5; ++run) {
      MonitorOptions options;
      options.terminalView = terminal;
      TForm1 form(options);
      form.show();
      QApplication::processEvents();
      const double start = CpuMs();
      std::size_t fed = 0, at = 0;
      for (int delivery = 0; fed < kTotal; ++delivery) {
        if (at + 2048 > log.size()) at = 0;
        form.CommPortDriver1ReceiveData(form.CommPortDriver1, log.data() + at, 2048);
        at += 2048;
        fed += 2048;
        if (delivery % 4 == 3) QApplication::processEvents();
      }
      QApplication::processEvents();
      runs.push_back((CpuMs() - start) / (static_cast<double>(fed) / 1e6));
    }
    const double ms = Median(runs);
    perMb[terminal ? 1 : 0] = ms;
    std::printf("%-10s %12.1f %10.1f\n", terminal ? "terminal" : "decimal", ms, 1000.0 / ms);
  }
  std::printf("ratio terminal / decimal: %.2f\n", perMb[1] / perMb[0]);
  // What one frame costs: the whole screen repainted, full of the coloured log, as the median of
  // 200; the view draws at most one a frame (16 ms) however fast data comes.
  MonitorOptions options;
  options.terminalView = true;
  TForm1 form(options);
  form.resize(1000, 700);
  form.show();
  QApplication::processEvents();
  form.CommPortDriver1ReceiveData(form.CommPortDriver1, log.data(), 16384);
  std::vector<double> paints;
  for (int i = 0; i < 200; ++i) {
    const double start = CpuMs();
    form.TerminalView1->viewport()->repaint();
    paints.push_back(CpuMs() - start);
  }
  const TTerminalScreen& screen = form.TerminalView1->Model().Screen();
  std::printf("one repaint of %d x %d cells: %.3f ms CPU (median of 200)\n", screen.Columns(), screen.Rows(),
              Median(paints));
}

}  // namespace

int main(int argc, char* argv[]) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  std::vector<std::string> what(argv + 1, argv + argc);
  if (what.empty()) what = {"delivery", "throughput", "memory"};  // memory-mixed: 0..255
  for (const std::string& w : what) {
    if (w == "delivery")
      BenchDelivery();
    else if (w == "throughput")
      BenchThroughput();
    else if (w == "throughput-views")
      BenchThroughputViews();
    else if (w == "memory")
      BenchMemory(false);
    else if (w == "memory-mixed")
      BenchMemory(true);
    else if (w == "scrollback")
      BenchScrollback();
    else if (w == "delivery-unseen")
      BenchDeliveryUnseen();
    else if (w == "memory-unseen")
      BenchMemory(true, true);
    else if (w == "scrollback-hour")
      BenchScrollbackHour();
    else if (w == "save")
      BenchSave();
    else if (w == "terminal")
      BenchTerminal();
    else
      std::fprintf(stderr, "unknown: %s\n", w.c_str());
  }
  return 0;
}
