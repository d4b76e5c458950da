// vserial: a virtual serial device for trying the monitor without hardware.
//
//   vserial [--interval MS]   Opens a pseudo-terminal, prints the path of its device (the slave
//                             side) on the first line of standard output, waits until a program
//                             has opened the device and set its line up, then writes a short
//                             sample line to it every MS milliseconds (default 1000) until it gets
//                             SIGTERM, SIGINT or SIGHUP, or its parent process ends. What a program
//                             writes to the device is read and dropped.
//   vserial --probe [NAME]    Exits with 0 when the serial device NAME (default "\\.\COM3", which
//                             SERIAL_COM3 can point anywhere) can be opened now, else with 1 after
//                             saying why on standard error.
#include "FailureReason.h"
#include "WinApi.h"
#include "win32.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <sys/prctl.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

using namespace win32;

namespace {

volatile std::sig_atomic_t stopRequested = 0;

void OnStop(int) { stopRequested = 1; }

int Probe(const char* name) {
  const HANDLE h =
      CreateFileA(name, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    const FailureFacts facts = GatherFailureFacts(name, "19200 bit/s, 8 data bits, no parity, 1 stop bit");
    std::fprintf(stderr, "%s\n",
                 ConnectFailureMessage(error, name, facts, GetFailureDetail(INVALID_HANDLE_VALUE)).c_str());
    return 1;
  }
  CloseHandle(h);
  return 0;
}

// The line settings of a pseudo-terminal are shared by both of its sides, so the master sees an
// opener of the device configure it. Before anyone does, they are vserial's own: raw, at a bit rate
// no program asks for, so that any setup of the line shows as a change.
bool SameLine(const termios& a, const termios& b) {
  return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag && a.c_lflag == b.c_lflag &&
         cfgetispeed(&a) == cfgetispeed(&b) && cfgetospeed(&a) == cfgetospeed(&b) &&
         std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0;
}

long long NowMs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<long long>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

int Serve(int intervalMs) {
  const int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) {
    std::perror("vserial: pseudo-terminal");
    return 1;
  }
  const char* slaveName = ptsname(master);
  if (slaveName == nullptr) {
    std::perror("vserial: ptsname");
    return 1;
  }
  const std::string slavePath = slaveName;
  // Holding the device open keeps the pseudo-terminal alive between openers, and raw mode keeps
  // the terminal from echoing the samples back or changing them before an opener configures it.
  const int slave = open(slavePath.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (slave < 0) {
    std::perror("vserial: open device");
    return 1;
  }
  termios raw{};
  bool waitForOpener = false;
  if (tcgetattr(slave, &raw) == 0) {
    cfmakeraw(&raw);
    cfsetispeed(&raw, B50);
    cfsetospeed(&raw, B50);
    waitForOpener = tcsetattr(slave, TCSANOW, &raw) == 0 && tcgetattr(slave, &raw) == 0;
  }
  fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK);

  std::printf("%s\n", slavePath.c_str());
  std::fflush(stdout);

  // The first sample waits for an opener: one sent earlier would sit in the queue until the opener
  // purges it while setting the line up. Once the line changes, the opener is given a moment to
  // finish that setup (the purge comes right after it). A program that never sets the line up
  // gets its samples after kOpenerWaitMs all the same.
  constexpr long long kOpenerWaitMs = 10000;
  constexpr long long kSettleMs = 200;
  const long long waitEnd = NowMs() + kOpenerWaitMs;
  while (waitForOpener && !stopRequested && NowMs() < waitEnd) {
    termios now{};
    if (tcgetattr(master, &now) == 0 && !SameLine(now, raw)) {
      usleep(kSettleMs * 1000);
      break;
    }
    usleep(20 * 1000);
  }

  unsigned counter = 0;
  long long next = NowMs();
  while (!stopRequested) {
    const long long now = NowMs();
    if (now >= next) {
      char line[64];
      const int n = std::snprintf(line, sizeof line, "Hello from vserial #%u\r\n", ++counter);
      // A full queue (nobody reading) drops the sample; the device must never block us.
      [[maybe_unused]] const ssize_t written = write(master, line, static_cast<std::size_t>(n));
      next = now + intervalMs;
    }
    pollfd p{master, POLLIN, 0};
    const int ready = poll(&p, 1, static_cast<int>(next - NowMs() > 0 ? next - NowMs() : 0));
    if (ready > 0 && (p.revents & POLLIN)) {
      char sink[4096];
      while (read(master, sink, sizeof sink) > 0) {
      }
    }
  }
  close(slave);
  close(master);
  return 0;
}

}  // namespace

int main(int argc, char* argv[]) {
  if (argc >= 2 && std::strcmp(argv[1], "--probe") == 0) return Probe(argc >= 3 ? argv[2] : "\\\\.\\COM3");

  int intervalMs = 1000;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--interval") == 0 && i + 1 < argc) {
      intervalMs = std::atoi(argv[++i]);
    } else {
      std::fprintf(stderr, "usage: vserial [--interval MS] | vserial --probe [NAME]\n");
      return 2;
    }
  }
  if (intervalMs < 1) intervalMs = 1;

  struct sigaction action {};
  action.sa_handler = OnStop;
  sigemptyset(&action.sa_mask);
  for (int sig : {SIGTERM, SIGINT, SIGHUP}) sigaction(sig, &action, nullptr);
  // Ends with the program that started it, however that one ends (a parent gone before this
  // took effect shows as a new parent).
  const pid_t parent = getppid();
  prctl(PR_SET_PDEATHSIG, SIGTERM);
  if (getppid() != parent) return 0;
  return Serve(intervalMs);
}
