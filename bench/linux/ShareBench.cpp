// What a shared port (--share) costs the driver: receive throughput over a pseudo-terminal, a peer
// thread writing as fast as the master takes bytes, TCommPortDriver delivering through
// OnReceiveData on a real Qt event loop at PollingDelay 5, with a TPortShare on the driver (polled
// every 20 ms as the monitor polls it) or without one, and 0 clients, 2 clients reading as fast as
// they can, or 2 reading and 1 that never reads (dropped at its 1 MiB bound). Deliveries reach the
// clients once the tick is over (SendSoon, as the Qt monitor sends them), or each at once (as the
// Windows monitor does). Each case runs `runs` times; the median MB/s and its ratio to the driver
// without a share are printed.
//
//   share_bench [megabytes] [runs]     (default 32 and 5)
#include "CPDrv.h"
#include "PortShare.h"
#include "Pty.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

int Connect(std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// MB/s the driver delivered `total` bytes at, with `readers` reading clients and `stalled` ones.
double Run(std::size_t total, bool shared, bool soon, int readers, int stalled) {
  Pty pty;
  if (!pty.ok()) return 0;
  TShareAddress address;
  ParseShareAddress("tcp:0", address);
  std::string error;
  std::unique_ptr<TPortShare> share = TPortShare::Open(address, error);
  if (!share) {
    std::fprintf(stderr, "share_bench: %s\n", error.c_str());
    return 0;
  }
  const auto port = static_cast<std::uint16_t>(std::stoi(share->Name().substr(share->Name().rfind(':') + 1)));

  TCommPortDriver driver(nullptr);
  driver.SetPortName(pty.slavePath());
  driver.SetBaudRateValue(115200);
  driver.SetPollingDelay(5);
  QEventLoop loop;
  std::size_t count = 0;
  driver.SetOnReceiveData([&](TObject*, const void*, std::uint32_t size) {
    count += size;
    if (count >= total) loop.quit();
  });
  if (!driver.Connect()) return 0;
  QTimer poll;
  if (shared) {
    share->Serve(driver, [](std::string_view) {});
    if (soon)
      share->SendSoon = [&] {
        QMetaObject::invokeMethod(
            &poll, [&] { share->SendQueued(); }, Qt::QueuedConnection);
      };
    QObject::connect(&poll, &QTimer::timeout, [&] { share->Poll(); });
    poll.start(20);
  }

  std::vector<int> clients;
  std::vector<std::thread> reading;
  for (int i = 0; i < readers + stalled; ++i) clients.push_back(Connect(port));
  for (int i = 0; i < readers; ++i)
    reading.emplace_back([fd = clients[static_cast<std::size_t>(i)]] {
      std::vector<char> buffer(64 * 1024);
      while (::read(fd, buffer.data(), buffer.size()) > 0) {
      }
    });
  const auto joined = Clock::now() + std::chrono::seconds(10);
  while (share->ClientCount() < clients.size() && Clock::now() < joined) share->Poll();

  QTimer::singleShot(120000, &loop, &QEventLoop::quit);  // a stuck run ends, short of its count
  const auto start = Clock::now();
  std::thread peer([&pty, total] {
    const std::vector<std::uint8_t> block(64 * 1024, 0x5A);
    for (std::size_t left = total; left > 0;) {
      const std::size_t n = std::min(left, block.size());
      if (pty.WriteMaster(block.data(), n, std::chrono::seconds(60)) != n) return;
      left -= n;
    }
  });
  loop.exec();
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  peer.join();
  share.reset();  // the readers' connections end
  for (std::thread& t : reading) t.join();
  for (int fd : clients) ::close(fd);
  return count >= total ? double(count) / (1024.0 * 1024.0) / seconds : 0;
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

}  // namespace

int main(int argc, char* argv[]) {
  QCoreApplication app(argc, argv);
  const std::size_t megabytes = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 32;
  const int runs = argc > 2 ? std::atoi(argv[2]) : 5;
  const std::size_t total = megabytes * 1024 * 1024;
  struct Case {
    const char* what;
    bool shared, soon;
    int readers, stalled;
  };
  const Case cases[] = {{"no share", false, false, 0, 0},
                        {"share, no client", true, true, 0, 0},
                        {"2 clients, after the tick", true, true, 2, 0},
                        {"2 clients, each at once", true, false, 2, 0},
                        {"2 + 1 stalled, after tick", true, true, 2, 1}};
  double base = 0;
  std::printf("%zu MB through a pty, PollingDelay 5, median of %d runs\n", megabytes, runs);
  for (const Case& c : cases) {
    std::vector<double> rates;
    for (int i = 0; i < runs; ++i) rates.push_back(Run(total, c.shared, c.soon, c.readers, c.stalled));
    const double median = Median(rates);
    if (base == 0) base = median;
    std::printf("  %-28s %8.1f MB/s  (x%.2f)\n", c.what, median, base > 0 ? median / base : 0.0);
  }
  return 0;
}
