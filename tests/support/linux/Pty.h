// A pseudo-terminal pair for device tests: the slave stands in for a serial port (open it by its
// path), the master is the far end of the line. The helper keeps its own slave descriptor open so
// that the pair stays connected while the code under test opens and closes the slave, and so that
// a test can read the slave's line settings back. Link with `util` (openpty).
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

class Pty {
 public:
  using Deadline = std::chrono::milliseconds;

  Pty() {
    int master = -1;
    int slave = -1;
    if (::openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) return;
    char name[128] = {};
    if (::ttyname_r(slave, name, sizeof name) != 0) {
      ::close(master);
      ::close(slave);
      return;
    }
    ::fcntl(master, F_SETFL, ::fcntl(master, F_GETFL) | O_NONBLOCK);
    // Programs the test starts must not hold the far end: closing it would then hang up nothing.
    ::fcntl(master, F_SETFD, FD_CLOEXEC);
    ::fcntl(slave, F_SETFD, FD_CLOEXEC);
    master_ = master;
    slave_ = slave;
    slavePath_ = name;
  }
  ~Pty() {
    CloseMaster();
    if (slave_ >= 0) ::close(slave_);
  }
  Pty(const Pty&) = delete;
  Pty& operator=(const Pty&) = delete;

  bool ok() const { return slave_ >= 0; }
  const std::string& slavePath() const { return slavePath_; }
  int slaveFd() const { return slave_; }
  int masterFd() const { return master_; }

  // The far end hangs up: the slave then reads as hung up.
  void CloseMaster() {
    if (master_ >= 0) ::close(master_);
    master_ = -1;
  }

  // Writes all of `data` to the master, waiting for room until the deadline. Answers the count written.
  std::size_t WriteMaster(const void* data, std::size_t size, Deadline deadline = Deadline(5000)) const {
    const auto end = std::chrono::steady_clock::now() + deadline;
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    std::size_t done = 0;
    while (done < size) {
      const ssize_t n = ::write(master_, bytes + done, size - done);
      if (n > 0) {
        done += static_cast<std::size_t>(n);
      } else if (n < 0 && errno != EAGAIN && errno != EINTR) {
        break;
      } else if (!WaitFor(master_, POLLOUT, end)) {
        break;
      }
    }
    return done;
  }
  std::size_t WriteMaster(const std::vector<std::uint8_t>& data, Deadline deadline = Deadline(5000)) const {
    return WriteMaster(data.data(), data.size(), deadline);
  }

  // Reads from the master until `count` bytes came or the deadline passed; answers what came.
  std::vector<std::uint8_t> ReadMaster(std::size_t count, Deadline deadline = Deadline(5000)) const {
    const auto end = std::chrono::steady_clock::now() + deadline;
    std::vector<std::uint8_t> got(count);
    std::size_t done = 0;
    while (done < count) {
      const ssize_t n = ::read(master_, got.data() + done, count - done);
      if (n > 0) {
        done += static_cast<std::size_t>(n);
      } else if (n < 0 && errno != EAGAIN && errno != EINTR) {
        break;
      } else if (!WaitFor(master_, POLLIN, end)) {
        break;
      }
    }
    got.resize(done);
    return got;
  }

  // The far end hangs up as soon as the slave's input queue holds nothing (whoever reads the slave
  // has taken every byte written so far), and at the latest `latest` after the call, whatever the
  // queue still holds: a device that resets or is unplugged does not wait for its reader. A hang-up
  // discards what the queue holds. Answers the bytes it held at the hang-up.
  int HangUpOnceTaken(Deadline latest) {
    const auto end = std::chrono::steady_clock::now() + latest;
    int held = WaitSlaveQueued(0, {});
    while (held > 0 && std::chrono::steady_clock::now() < end) {
      ::usleep(200);
      held = WaitSlaveQueued(0, {});
    }
    CloseMaster();
    return held;
  }

  // Waits until the slave's input queue holds at least `count` bytes; answers the count it holds.
  int WaitSlaveQueued(int count, Deadline deadline = Deadline(5000)) const {
    const auto end = std::chrono::steady_clock::now() + deadline;
    int queued = 0;
    for (;;) {
      // A poll on the slave moves bytes still in flight from the master into the input queue.
      WaitFor(slave_, POLLIN, std::chrono::steady_clock::now());
      if (::ioctl(slave_, FIONREAD, &queued) != 0) return -1;
      if (queued >= count || std::chrono::steady_clock::now() >= end) return queued;
      ::usleep(1000);
    }
  }

 private:
  static bool WaitFor(int fd, short events, std::chrono::steady_clock::time_point end) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
    pollfd p{fd, events, 0};
    const int r = ::poll(&p, 1, left.count() > 0 ? static_cast<int>(left.count()) : 0);
    return r > 0 && (p.revents & events) != 0;
  }

  int master_ = -1;
  int slave_ = -1;
  std::string slavePath_;
};
