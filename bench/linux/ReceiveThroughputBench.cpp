// Receive throughput over a pseudo-terminal: a peer thread writes as fast as the master takes bytes,
// and TCommPortDriver delivers them through OnReceiveData to a handler that only counts, driven by
// its poll timer on a real Qt event loop. Measured at PollingDelay 50 (the default) and 5, beside a
// plain blocking `read` loop on the same kind of device, which is what the pty itself can carry.
// Then paced runs: the peer writes rate/1000 bytes every millisecond for a few seconds, as a UART
// brings bytes in, or rate/100 bytes every 10 ms, as a USB adapter's packets or a peer's writes do;
// each run reports the receiving thread's CPU time per MB and how often it went to sleep and woke
// again (voluntary context switches) per second, and the same for the device's own input thread
// (the platform layer's "serial-input"), which takes the bytes off the terminal.
//
//   receive_throughput_bench [megabytes] [paced seconds]     (default 8 and 3)
#include "CPDrv.h"
#include "Pty.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>

#include <fcntl.h>
#include <sys/resource.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

using namespace win32;

namespace {

using Clock = std::chrono::steady_clock;

struct Result {
  std::size_t bytes = 0;
  double seconds = 0;
  double KBps() const { return seconds > 0 ? bytes / 1024.0 / seconds : 0; }
};

// Writes `total` bytes to the master in 64 KB blocks, each as soon as the master takes it.
std::thread Peer(const Pty& pty, std::size_t total) {
  return std::thread([&pty, total] {
    const std::vector<std::uint8_t> block(64 * 1024, 0x5A);
    for (std::size_t left = total; left > 0;) {
      const std::size_t n = std::min(left, block.size());
      if (pty.WriteMaster(block.data(), n, std::chrono::seconds(60)) != n) return;
      left -= n;
    }
  });
}

Result ThroughDriver(std::uint16_t pollingDelay, std::size_t total) {
  Pty pty;
  if (!pty.ok()) return {};
  TCommPortDriver driver(nullptr);
  driver.SetPortName(pty.slavePath());
  driver.SetBaudRateValue(115200);
  driver.SetPollingDelay(pollingDelay);
  QEventLoop loop;
  std::size_t count = 0;
  driver.SetOnReceiveData([&](TObject*, const void*, std::uint32_t size) {
    count += size;
    if (count >= total) loop.quit();
  });
  if (!driver.Connect()) return {};

  QTimer::singleShot(120000, &loop, &QEventLoop::quit);  // a stuck run ends, short of its count
  const auto start = Clock::now();
  std::thread peer = Peer(pty, total);
  loop.exec();
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  peer.join();
  return {count, seconds};
}

double ThreadCpuSeconds() {
  timespec t{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

long ThreadWakeUps() {
  rusage u{};
  ::getrusage(RUSAGE_THREAD, &u);
  return u.ru_nvcsw;
}

// CPU seconds and voluntary context switches of this process's threads named `name`, summed.
struct ThreadUse {
  double cpu = 0;
  long wakeUps = 0;
};
ThreadUse NamedThreadsUse(const std::string& name) {
  ThreadUse use;
  std::error_code error;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", error)) {
    std::ifstream comm(task.path() / "comm");
    std::string taskName;
    if (!std::getline(comm, taskName) || taskName != name) continue;
    std::ifstream schedstat(task.path() / "schedstat");
    double ns = 0;
    if (schedstat >> ns) use.cpu += ns / 1e9;
    std::ifstream status(task.path() / "status");
    for (std::string line; std::getline(status, line);)
      if (line.rfind("voluntary_ctxt_switches:", 0) == 0) use.wakeUps += std::atol(line.c_str() + 24);
  }
  return use;
}

struct Paced {
  std::size_t bytes = 0;
  double cpuMsPerMB = 0;
  double wakeUpsPerSecond = 0;
  double deviceCpuMsPerMB = 0;
  double deviceWakeUpsPerSecond = 0;
};

// The peer writes `rate` bytes per second, a write every `everyMs` milliseconds (on schedule, so a
// late wake-up catches up), for `seconds`; the driver polls at its default 50 ms.
Paced PacedThroughDriver(std::size_t rate, int everyMs, double seconds) {
  Pty pty;
  if (!pty.ok()) return {};
  TCommPortDriver driver(nullptr);
  driver.SetPortName(pty.slavePath());
  driver.SetBaudRateValue(115200);
  std::size_t count = 0;
  driver.SetOnReceiveData([&](TObject*, const void*, std::uint32_t size) { count += size; });
  if (!driver.Connect()) return {};

  const std::size_t total = static_cast<std::size_t>(double(rate) * seconds);
  std::thread peer([&pty, rate, everyMs, total] {
    const std::vector<std::uint8_t> block(rate * std::size_t(everyMs) / 1000 + 1, 0x5A);
    const auto start = Clock::now();
    std::size_t sent = 0;
    for (int ms = everyMs; sent < total; ms += everyMs) {
      std::this_thread::sleep_until(start + std::chrono::milliseconds(ms));
      const std::size_t due = std::min(total, rate * std::size_t(ms) / 1000);
      if (due > sent && pty.WriteMaster(block.data(), std::min(due - sent, block.size())) == 0) return;
      sent += std::min(due - sent, block.size());
    }
  });
  QEventLoop loop;
  QTimer stop;
  QObject::connect(&stop, &QTimer::timeout, [&] {
    if (count >= total) loop.quit();
  });
  stop.start(100);
  QTimer::singleShot(int(seconds * 1000) + 30000, &loop, &QEventLoop::quit);
  const double cpu0 = ThreadCpuSeconds();
  const long wake0 = ThreadWakeUps();
  const ThreadUse device0 = NamedThreadsUse("serial-input");
  const auto start = Clock::now();
  loop.exec();
  const double wall = std::chrono::duration<double>(Clock::now() - start).count();
  const double cpu = ThreadCpuSeconds() - cpu0;
  const long wakes = ThreadWakeUps() - wake0;
  const ThreadUse device1 = NamedThreadsUse("serial-input");
  peer.join();
  Paced r;
  r.bytes = count;
  const double megabytes = double(count) / 1e6;
  r.cpuMsPerMB = count > 0 ? cpu * 1000.0 / megabytes : 0;
  r.wakeUpsPerSecond = wall > 0 ? double(wakes) / wall : 0;
  r.deviceCpuMsPerMB = count > 0 ? (device1.cpu - device0.cpu) * 1000.0 / megabytes : 0;
  r.deviceWakeUpsPerSecond = wall > 0 ? double(device1.wakeUps - device0.wakeUps) / wall : 0;
  return r;
}

Result ThroughPlainRead(std::size_t total) {
  Pty pty;
  if (!pty.ok()) return {};
  const int fd = ::open(pty.slavePath().c_str(), O_RDWR | O_NOCTTY);
  if (fd < 0) return {};
  termios t{};
  ::tcgetattr(fd, &t);
  ::cfmakeraw(&t);
  t.c_cc[VMIN] = 1;
  t.c_cc[VTIME] = 0;
  ::tcsetattr(fd, TCSANOW, &t);

  std::vector<std::uint8_t> buffer(64 * 1024);
  std::size_t count = 0;
  const auto start = Clock::now();
  std::thread peer = Peer(pty, total);
  while (count < total) {
    const ssize_t n = ::read(fd, buffer.data(), buffer.size());
    if (n <= 0) break;
    count += static_cast<std::size_t>(n);
  }
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  peer.join();
  ::close(fd);
  return {count, seconds};
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  const std::size_t megabytes = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 8;
  const std::size_t total = megabytes * 1024 * 1024;

  // The plain loop is fast enough that a short run is mostly noise: give it at least 64 MB.
  const Result plain = ThroughPlainRead(std::max<std::size_t>(total, std::size_t{64} << 20));
  std::printf("plain read loop            %8.0f KB/s  (%zu bytes in %.3f s)\n", plain.KBps(), plain.bytes,
              plain.seconds);
  bool complete = plain.bytes >= total;
  for (std::uint16_t delay : {std::uint16_t(50), std::uint16_t(5)}) {
    const Result r = ThroughDriver(delay, total);
    std::printf("driver, PollingDelay %3u   %8.0f KB/s  (%zu bytes in %.3f s)  ratio to plain %.3f\n", unsigned(delay),
                r.KBps(), r.bytes, r.seconds, plain.KBps() > 0 ? r.KBps() / plain.KBps() : 0);
    complete = complete && r.bytes == total;
  }
  const double pacedSeconds = argc > 2 ? std::strtod(argv[2], nullptr) : 3.0;
  for (int everyMs : {1, 10}) {
    for (std::size_t rate : {std::size_t(11520), std::size_t(100000)}) {
      const Paced r = PacedThroughDriver(rate, everyMs, pacedSeconds);
      std::printf(
          "paced %6zu B/s, a write every %2d ms, PD 50   CPU %7.1f ms/MB   %6.0f wake-ups/s   "
          "device thread %7.1f ms/MB %6.0f wake-ups/s  (%zu bytes)\n",
          rate, everyMs, r.cpuMsPerMB, r.wakeUpsPerSecond, r.deviceCpuMsPerMB, r.deviceWakeUpsPerSecond, r.bytes);
      complete = complete && r.bytes == std::size_t(double(rate) * pacedSeconds);
    }
  }
  if (!complete) std::printf("INCOMPLETE: a run ended short of its byte count\n");
  return complete ? 0 : 1;
}
