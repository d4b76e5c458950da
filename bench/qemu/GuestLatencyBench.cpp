// The latency from a byte the far end sends to the monitor's value line, on real kernel serial
// drivers: the 8250's ttyS1 and ftdi_sio's ttyUSB0 in the QEMU guest, at --poll 50 and --poll 5.
// Run it in the guest with `python3 tests/qemu/guest_stage.py build/bench --bench` (a build with
// -DSERIAL_BUILD_BENCH=ON). For each device and poll period it asks the host for 200 single bytes,
// one at a time, and times each from the request on the console to the monitor's value line on its
// standard output; beside it the same requests read straight from the device (poll() on a raw
// descriptor), which is the way of the request through the console, the host and QEMU alone. The
// monitor's share is the difference. Median and maximum, in ms, on the guest's clock; under TCG the
// guest runs many times slower than the machine, so the figures are upper bounds.
#include "GuestSupport.h"

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

using namespace guest;

namespace {

constexpr int kBytes = 200;
using Clock = std::chrono::steady_clock;

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

struct Figures {
  double median = 0, max = 0;
  int worst = -1;        // which byte took longest
  double maxOfRest = 0;  // the longest of all but the first
  int missing = 0;
};

Figures Summary(std::vector<double> ms, int missing) {
  Figures f;
  f.missing = missing;
  if (ms.empty()) return f;
  f.worst = static_cast<int>(std::max_element(ms.begin(), ms.end()) - ms.begin());
  if (ms.size() > 1) f.maxOfRest = *std::max_element(ms.begin() + 1, ms.end());
  std::sort(ms.begin(), ms.end());
  f.median = ms[ms.size() / 2];
  f.max = ms.back();
  return f;
}

// A pause of 0 to 59 ms before each request, the same series every run, so that the bytes come at
// every phase of the poll period rather than just after the tick that showed the byte before.
void PauseBefore(int i) {
  const unsigned ms = (static_cast<unsigned>(i) * 2654435761u >> 16) % 60;
  ::usleep(ms * 1000);
}

std::string Request(const std::string& end, int i) {
  return "send " + end + " " + Hex(std::string(1, static_cast<char>('A' + i % 26)));
}

// Each byte read straight from the device, as soon as poll() says it came.
Figures Direct(const std::string& device, const std::string& end) {
  const int fd = ::open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return Summary({}, kBytes);
  termios t{};
  ::tcgetattr(fd, &t);
  ::cfmakeraw(&t);
  t.c_cflag |= CLOCAL | CREAD;
  ::cfsetspeed(&t, B115200);
  ::tcsetattr(fd, TCSANOW, &t);
  ::tcflush(fd, TCIOFLUSH);
  std::vector<double> ms;
  int missing = 0;
  for (int i = 0; i < kBytes; ++i) {
    PauseBefore(i);
    const auto start = Clock::now();
    AskHost(Request(end, i));
    pollfd p{fd, POLLIN, 0};
    char c;
    if (::poll(&p, 1, 10000) == 1 && ::read(fd, &c, 1) == 1)
      ms.push_back(Ms(Clock::now() - start));
    else
      ++missing;
  }
  ::close(fd);
  return Summary(ms, missing);
}

// Each byte until the monitor's value line shows it.
Figures ThroughMonitor(const std::string& device, const std::string& end, int pollMs) {
  Monitor monitor({device, "-b", "115200", "--poll", std::to_string(pollMs), "--view", "hex", "--input"});
  // The far end echoes: a byte seen back says the port is open.
  if (!monitor.Write("!") || !monitor.WaitFor([&] { return HexViewBytes(monitor.out) == "!"; }, 60000))
    return Summary({}, kBytes);
  std::vector<double> ms;
  int missing = 0;
  for (int i = 0; i < kBytes; ++i) {
    const std::size_t want = static_cast<std::size_t>(i) + 2;
    PauseBefore(i);
    const auto start = Clock::now();
    AskHost(Request(end, i));
    if (monitor.WaitFor([&] { return HexViewBytes(monitor.out).size() >= want; }, 10000))
      ms.push_back(Ms(Clock::now() - start));
    else
      ++missing;
  }
  return Summary(ms, missing);
}

void Print(const std::string& what, const Figures& f) {
  std::printf("@@bench %-32s median %6.1f ms  max %6.1f ms (byte %d; after the first %.1f)%s\n", what.c_str(), f.median,
              f.max, f.worst, f.maxOfRest,
              f.missing ? ("  (" + std::to_string(f.missing) + " never came)").c_str() : "");
  std::fflush(stdout);
}

}  // namespace

int main() {
  struct Device {
    std::string path, end;
  };
  int failed = 0;
  for (const Device& d :
       {Device{EnvOr("GUEST_UART", "/dev/ttyS1"), "uart"}, Device{EnvOr("GUEST_ADAPTER", "/dev/ttyUSB0"), "ftdi"}}) {
    const Figures direct = Direct(d.path, d.end);
    Print(d.path + " read straight", direct);
    failed += direct.missing;
    for (int pollMs : {50, 5}) {
      const Figures monitor = ThroughMonitor(d.path, d.end, pollMs);
      Print(d.path + " monitor --poll " + std::to_string(pollMs), monitor);
      std::printf("@@bench %-32s median %7.1f ms beyond the straight read\n", (d.path + " the monitor's share").c_str(),
                  monitor.median - direct.median);
      failed += monitor.missing;
    }
  }
  return failed == 0 ? 0 : 1;
}
