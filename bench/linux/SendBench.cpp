// Send throughput and the cost of waiting, over pseudo-terminals.
//
// 1. Throughput: a 1 MB block through TCommPortDriver::SendData, beside a plain blocking write
//    loop in 128 KiB pieces (what `cat` does), each into a fresh pseudo-terminal whose far end a
//    thread reads as fast as it can. The time runs from the first write until the reader has
//    every byte. Reported as MB/s (medians) and the ratio driver / plain. A pseudo-terminal
//    reports no queued output, so each write of the driver offers OutBufSize bytes: the default
//    2048 is measured, and the largest, 8192, for comparison.
// 2. Waiting: a send into a queue that is full and a far end that never reads, ending by its
//    OutputTimeout of 500 ms. Reported as the sending thread's CPU time beside the wall time.
//
// Run: build-send/bench/send_bench [repetitions]   (default 9)
#include "CPDrv.h"
#include "Pty.h"

#include <QCoreApplication>

#include <fcntl.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

using namespace win32;

namespace {

using Clock = std::chrono::steady_clock;
constexpr std::size_t BlockSize = 1024 * 1024;

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

double ThreadCpuSeconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// Reads `count` bytes from the master as fast as they come; false when they did not all come.
struct Reader {
  explicit Reader(const Pty& pty, std::size_t count)
      : thread([this, &pty, count] { ok = pty.ReadMaster(count, std::chrono::seconds(60)).size() == count; }) {}
  bool Join() {
    thread.join();
    return ok;
  }
  bool ok = false;
  std::thread thread;
};

// Seconds for the plain loop to move the block to the reader; negative on failure.
double PlainWrite(const std::vector<std::uint8_t>& block) {
  Pty pty;
  if (!pty.ok()) return -1;
  const int fd = ::open(pty.slavePath().c_str(), O_RDWR | O_NOCTTY);
  if (fd < 0) return -1;
  termios tio{};
  ::tcgetattr(fd, &tio);
  ::cfmakeraw(&tio);
  ::tcsetattr(fd, TCSANOW, &tio);

  const Clock::time_point start = Clock::now();
  Reader reader(pty, block.size());
  std::size_t done = 0;
  while (done < block.size()) {
    const ssize_t n = ::write(fd, block.data() + done, std::min<std::size_t>(128 * 1024, block.size() - done));
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  const bool ok = reader.Join() && done == block.size();
  const double s = Seconds(Clock::now() - start);
  ::close(fd);
  return ok ? s : -1;
}

// Seconds for SendData to move the block to the reader; negative on failure.
double DriverSend(const std::vector<std::uint8_t>& block, std::uint32_t outBufSize) {
  Pty pty;
  if (!pty.ok()) return -1;
  TCommPortDriver driver(nullptr);
  driver.SetPortName(pty.slavePath());
  driver.SetOutBufSize(outBufSize);
  if (!driver.Connect()) return -1;

  const Clock::time_point start = Clock::now();
  Reader reader(pty, block.size());
  const std::uint32_t sent = driver.SendData(block.data(), static_cast<std::uint32_t>(block.size()));
  const bool ok = reader.Join() && sent == block.size();
  return ok ? Seconds(Clock::now() - start) : -1;
}

struct Wait {
  double wall = -1;
  double cpu = -1;
  std::uint32_t sent = 0;
  std::uint16_t freeSpace = 0;
};

// A send that finds the queue full and nobody reading, timing out after OutputTimeout 500 ms.
Wait FullQueueWait(const std::vector<std::uint8_t>& block) {
  Wait w;
  Pty pty;
  if (!pty.ok()) return w;
  TCommPortDriver driver(nullptr);
  driver.SetPortName(pty.slavePath());
  if (!driver.Connect()) return w;
  // Fill the queue through the helper's own slave descriptor until the kernel takes no more.
  const int fd = pty.slaveFd();
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
  while (::write(fd, block.data(), 4096) > 0) {
  }
  w.freeSpace = driver.FreeOutputSpace();

  const Clock::time_point start = Clock::now();
  const double cpu0 = ThreadCpuSeconds();
  w.sent = driver.SendData(block.data(), static_cast<std::uint32_t>(block.size()));
  w.cpu = ThreadCpuSeconds() - cpu0;
  w.wall = Seconds(Clock::now() - start);
  return w;
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  const int reps = argc > 1 ? std::max(1, std::atoi(argv[1])) : 9;
  std::vector<std::uint8_t> block(BlockSize);
  for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<std::uint8_t>(i * 131 + i / 256);

  // The three runs of a round follow each other closely, so they see the same machine load.
  std::vector<double> plain, driver, driver8k, ratio, ratio8k;
  for (int r = 0; r < reps; ++r) {
    const double p = PlainWrite(block);
    const double d = DriverSend(block, 2048);
    const double d8 = DriverSend(block, 8192);
    if (p <= 0 || d <= 0 || d8 <= 0) {
      std::fprintf(stderr, "run %d failed (plain %.3f s, driver %.3f s, %.3f s)\n", r, p, d, d8);
      return 1;
    }
    plain.push_back(BlockSize / p / 1e6);
    driver.push_back(BlockSize / d / 1e6);
    driver8k.push_back(BlockSize / d8 / 1e6);
    ratio.push_back(p / d);
    ratio8k.push_back(p / d8);
  }
  auto row = [](const char* name, const std::vector<double>& v) {
    std::printf("  %-28s %8.1f MB/s  (min %.1f, max %.1f)\n", name, Median(v), *std::min_element(v.begin(), v.end()),
                *std::max_element(v.begin(), v.end()));
  };
  std::printf("throughput, 1 MB block over a pty, median of %d:\n", reps);
  row("plain write loop (128 KiB)", plain);
  row("SendData, OutBufSize 2048", driver);
  row("SendData, OutBufSize 8192", driver8k);
  std::printf("  ratio SendData / plain, median of per-round ratios: %.2f at 2048, %.2f at 8192 (aim: 0.50)\n",
              Median(ratio), Median(ratio8k));

  const int waitReps = std::min(reps, 3);
  std::vector<double> walls, cpus;
  for (int r = 0; r < waitReps; ++r) {
    const Wait w = FullQueueWait(block);
    if (w.wall < 0) {
      std::fprintf(stderr, "wait run %d failed\n", r);
      return 1;
    }
    walls.push_back(w.wall * 1000);
    cpus.push_back(w.cpu * 1000);
    std::printf("full-queue wait run %d: FreeOutputSpace %u, sent %u, wall %.1f ms, thread CPU %.1f ms\n", r,
                static_cast<unsigned>(w.freeSpace), static_cast<unsigned>(w.sent), w.wall * 1000, w.cpu * 1000);
  }
  std::printf("full-queue wait, OutputTimeout 500, median of %d: wall %.1f ms, thread CPU %.1f ms (%.0f%%)\n", waitReps,
              Median(walls), Median(cpus), 100 * Median(cpus) / Median(walls));
  return 0;
}
