// Receive throughput over a pseudo-terminal: a peer thread writes as fast as the master takes bytes,
// and TCommPortDriver delivers them through OnReceiveData to a handler that only counts, driven by
// its poll timer on a real Qt event loop. Measured at PollingDelay 50 (the default) and 5, beside a
// plain blocking `read` loop on the same kind of device, which is what the pty itself can carry.
//
//   receive_throughput_bench [megabytes]     (default 8)
#include "CPDrv.h"
#include "Pty.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>

#include <fcntl.h>
#include <termios.h>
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
    std::printf("driver, PollingDelay %3u   %8.0f KB/s  (%zu bytes in %.3f s)  ratio to plain %.3f\n",
                unsigned(delay), r.KBps(), r.bytes, r.seconds, plain.KBps() > 0 ? r.KBps() / plain.KBps() : 0);
    complete = complete && r.bytes == total;
  }
  if (!complete) std::printf("INCOMPLETE: a run ended short of its byte count\n");
  return complete ? 0 : 1;
}
