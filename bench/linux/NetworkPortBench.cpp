// Network ports against the local path: a pseudo-terminal that the bench writes into, read (a) at the
// Win32-style API on the pty itself, (b) through ser2net as rfc2217:// and tcp:// network ports, and
// (c) as a plain socket read of ser2net's raw TCP stream, which is what the network alone carries.
// The reader polls as the driver does (ClearCommError, then ReadFile of what is queued) every 10 ms.
// First the throughput of a stream written as fast as the pty takes it; then paced runs at 11,520
// and 100,000 B/s (rate/100 bytes every 10 ms) with the CPU time per MB of this process without the
// writer's thread (the port's reader thread and the polling thread).
//
//   network_port_bench [megabytes] [paced seconds]     (default 8 and 3)
#include "NetServers.h"
#include "Pty.h"
#include "WinApi.h"

#include <pthread.h>
#include <sys/socket.h>
#include <arpa/inet.h>
#include <time.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

using namespace win32;

namespace {

double CpuSeconds(clockid_t clock) {
  timespec t{};
  ::clock_gettime(clock, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

struct Run {
  double seconds = 0;
  double cpuSeconds = 0;  // this process without the writer
  std::size_t bytes = 0;
};

// Writes `total` bytes to the pty (paced: `rate` B/s in 10 ms steps; 0: as fast as it takes them)
// while `read` takes them; `read` answers the count taken so far and is called until all came.
template <class Read>
Run Measure(Pty& pty, std::size_t total, std::size_t rate, Read read) {
  double writerCpu = 0;
  std::thread writer([&] {
    const std::vector<std::uint8_t> block(rate ? rate / 100 : 65536, 0x5A);
    std::size_t written = 0;
    auto next = std::chrono::steady_clock::now();
    while (written < total) {
      const std::size_t n = std::min(block.size(), total - written);
      written += pty.WriteMaster(block.data(), n);
      if (rate) {
        next += std::chrono::milliseconds(10);
        std::this_thread::sleep_until(next);
      }
    }
    clockid_t mine;
    ::pthread_getcpuclockid(::pthread_self(), &mine);
    writerCpu = CpuSeconds(mine);
  });
  const double cpu0 = CpuSeconds(CLOCK_PROCESS_CPUTIME_ID);
  const auto start = std::chrono::steady_clock::now();
  std::size_t got = 0;
  const auto end = start + std::chrono::seconds(120);
  while (got < total && std::chrono::steady_clock::now() < end) got = read();
  Run run;
  run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  writer.join();
  run.cpuSeconds = CpuSeconds(CLOCK_PROCESS_CPUTIME_ID) - cpu0 - writerCpu;
  run.bytes = got;
  return run;
}

// The driver's way: every 10 ms, what is queued.
Run ThroughApi(Pty& pty, const std::string& name, std::size_t total, std::size_t rate) {
  const HANDLE h = CreateFileA(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                               FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    std::fprintf(stderr, "cannot open %s (error %u)\n", name.c_str(), GetLastError());
    std::exit(1);
  }
  DCB dcb{};
  dcb.DCBlength = sizeof dcb;
  dcb.BaudRate = 115200;
  dcb.Flags = DCB_fBinary;
  dcb.ByteSize = 8;
  dcb.XonChar = 0x11;
  dcb.XoffChar = 0x13;
  SetCommState(h, &dcb);
  PurgeComm(h, PURGE_RXABORT | PURGE_RXCLEAR);
  COMMTIMEOUTS timeouts{1, 0, 1, 0, 10};
  SetCommTimeouts(h, &timeouts);
  std::vector<std::uint8_t> buffer(1 << 20);
  std::size_t got = 0;
  const Run run = Measure(pty, total, rate, [&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    COMSTAT stat{};
    DWORD errors = 0;
    if (!ClearCommError(h, &errors, &stat)) return got;
    DWORD queued = std::min<DWORD>(stat.cbInQue, static_cast<DWORD>(buffer.size()));
    DWORD n = 0;
    if (queued > 0 && ReadFile(h, buffer.data(), queued, &n, nullptr)) got += n;
    return got;
  });
  CloseHandle(h);
  return run;
}

// A plain blocking socket read of ser2net's raw stream.
Run PlainSocket(Pty& pty, std::uint16_t port, std::size_t total) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(port);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) std::exit(1);
  std::this_thread::sleep_for(std::chrono::milliseconds(200));  // ser2net opens the pty
  std::vector<std::uint8_t> buffer(1 << 16);
  std::size_t got = 0;
  const Run run = Measure(pty, total, 0, [&] {
    const ssize_t n = ::recv(fd, buffer.data(), buffer.size(), 0);
    if (n > 0) got += static_cast<std::size_t>(n);
    return got;
  });
  ::close(fd);
  return run;
}

void Report(const char* what, const Run& run) {
  const double mb = static_cast<double>(run.bytes) / 1e6;
  std::printf("%-34s %8.2f MB/s   %8.1f ms CPU per MB   (%zu bytes, %.2f s)\n", what, mb / run.seconds,
              1000.0 * run.cpuSeconds / mb, run.bytes, run.seconds);
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  const std::size_t megabytes = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 8;
  const double paced = argc > 2 ? std::strtod(argv[2], nullptr) : 3;
  const std::size_t total = megabytes << 20;
  Pty pty;
  netservers::Ser2net server(pty.slavePath());
  if (!server.running()) {
    std::fprintf(stderr, "ser2net did not start\n");
    return 1;
  }
  const std::string rawName = server.RawName();
  const auto rawPort = static_cast<std::uint16_t>(std::stoi(rawName.substr(rawName.rfind(':') + 1)));

  std::printf("Throughput, %zu MB as fast as the pty takes them:\n", megabytes);
  Report("local pty (CreateFileA on the slave)", ThroughApi(pty, pty.slavePath(), total, 0));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  Report("rfc2217:// through ser2net", ThroughApi(pty, server.Rfc2217Name(), total, 0));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  Report("tcp:// through ser2net", ThroughApi(pty, rawName, total, 0));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  Report("plain socket read of ser2net (raw)", PlainSocket(pty, rawPort, total));

  for (const std::size_t rate : {11520u, 100000u}) {
    const auto bytes = static_cast<std::size_t>(static_cast<double>(rate) * paced);
    std::printf("Paced at %zu B/s for %.0f s:\n", rate, paced);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    Report("local pty", ThroughApi(pty, pty.slavePath(), bytes, rate));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    Report("rfc2217:// through ser2net", ThroughApi(pty, server.Rfc2217Name(), bytes, rate));
  }
  return 0;
}
