// Servers for network port tests, on the loopback address only: a scripted server of the test's own
// (one connection, played by a function on a thread of its own) and Debian's ser2net, started as a
// plain process with a configuration of the test's own, its serial side a pseudo-terminal the test
// holds. Every wait has a deadline.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace netservers {

using Bytes = std::vector<std::uint8_t>;
using Clock = std::chrono::steady_clock;

// A listening socket on 127.0.0.1 at a port the system chose.
inline int Listen(std::uint16_t& port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = 0;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, 4) != 0) {
    ::close(fd);
    return -1;
  }
  socklen_t len = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  port = ntohs(a.sin_port);
  return fd;
}

// A port nobody listens on now (bound once and released).
inline std::uint16_t FreePort() {
  std::uint16_t port = 0;
  const int fd = Listen(port);
  ::close(fd);
  return port;
}

// Whether something listens on the local TCP `port`, as the kernel's table says: a connection to
// find out would make ser2net open its device, and the test's own open could then find it busy.
inline bool Listening(std::uint16_t port) {
  std::ifstream table("/proc/net/tcp");
  std::string line;
  char wanted[8];
  std::snprintf(wanted, sizeof wanted, ":%04X", port);
  while (std::getline(table, line)) {
    // "  sl  local_address rem_address   st ...": the local address's port, and state 0A (LISTEN).
    std::istringstream fields(line);
    std::string slot, local, remote, state;
    fields >> slot >> local >> remote >> state;
    if (state == "0A" && local.size() > 5 && local.compare(local.size() - 5, 5, wanted) == 0) return true;
  }
  return false;
}

// One connection's far end, for a script.
class Peer {
 public:
  explicit Peer(int fd) : fd_(fd) {}
  bool Send(const Bytes& b) const {
    std::size_t done = 0;
    while (done < b.size()) {
      const ssize_t n = ::send(fd_, b.data() + done, b.size() - done, MSG_NOSIGNAL);
      if (n <= 0) return false;
      done += static_cast<std::size_t>(n);
    }
    return true;
  }
  // Reads until `want` has been seen as a stretch of what came, or the deadline; true when seen.
  bool Expect(const Bytes& want, int ms = 10000) {
    const auto end = Clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
      if (std::search(got_.begin(), got_.end(), want.begin(), want.end()) != got_.end()) return true;
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
      if (left <= 0) return false;
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(left)) <= 0) return false;
      std::uint8_t buffer[4096];
      const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
      if (n <= 0) return false;
      got_.insert(got_.end(), buffer, buffer + n);
    }
  }
  // Waits until the client closes (or the deadline).
  void WaitClosed(int ms = 10000) {
    const auto end = Clock::now() + std::chrono::milliseconds(ms);
    while (Clock::now() < end) {
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, 50) > 0) {
        std::uint8_t buffer[4096];
        const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
        if (n <= 0) return;
        got_.insert(got_.end(), buffer, buffer + n);
      }
    }
  }
  const Bytes& got() const { return got_; }
  int fd() const { return fd_; }

 private:
  int fd_;
  Bytes got_;
};

// A server for one connection, played by `script`; the connection closes when the script returns.
class ScriptedServer {
 public:
  explicit ScriptedServer(std::function<void(Peer&)> script) {
    listener_ = Listen(port_);
    thread_ = std::thread([this, script] {
      pollfd p{listener_, POLLIN, 0};
      if (::poll(&p, 1, 30000) <= 0) return;
      const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) return;
      Peer peer(fd);
      script(peer);
      ::close(fd);
    });
  }
  ~ScriptedServer() {
    thread_.join();
    ::close(listener_);
  }
  std::uint16_t port() const { return port_; }
  std::string Name(const char* scheme = "rfc2217") const {
    return std::string(scheme) + "://127.0.0.1:" + std::to_string(port_);
  }

 private:
  int listener_ = -1;
  std::uint16_t port_ = 0;
  std::thread thread_;
};

// ser2net serving `device` on an RFC 2217 accepter and a raw one, each on a free local port.
class Ser2net {
 public:
  explicit Ser2net(const std::string& device) : device_(device) {
    rfc2217Port_ = FreePort();
    rawPort_ = FreePort();
    char folder[] = "/tmp/ser2net-test-XXXXXX";
    if (::mkdtemp(folder) != nullptr) folder_ = folder;
    Start();
  }
  ~Ser2net() {
    Stop();
    if (!folder_.empty()) {
      std::remove((folder_ + "/ser2net.yaml").c_str());
      std::remove((folder_ + "/ser2net.pid").c_str());
      ::rmdir(folder_.c_str());
    }
  }

  // Starts the server and waits until both accepters take connections; false when it did not come up.
  bool Start() {
    {
      std::ofstream config(folder_ + "/ser2net.yaml");
      config << "connection: &rfc2217\n"
             << "  accepter: telnet(rfc2217),tcp,127.0.0.1," << rfc2217Port_ << "\n"
             << "  connector: serialdev," << device_ << ",9600n81,local\n"
             << "  options:\n    kickolduser: true\n"
             << "connection: &raw\n"
             << "  accepter: tcp,127.0.0.1," << rawPort_ << "\n"
             << "  connector: serialdev," << device_ << ",9600n81,local\n"
             << "  options:\n    kickolduser: true\n";
    }
    pid_ = ::fork();
    if (pid_ == 0) {
      const int null = ::open("/dev/null", O_RDWR);
      ::dup2(null, 0);
      ::dup2(null, 1);
      ::dup2(null, 2);
      const std::string config = folder_ + "/ser2net.yaml";
      const std::string pidFile = folder_ + "/ser2net.pid";
      ::execlp("ser2net", "ser2net", "-n", "-c", config.c_str(), "-P", pidFile.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    const auto end = Clock::now() + std::chrono::seconds(30);
    while (Clock::now() < end) {
      if (Listening(rfc2217Port_) && Listening(rawPort_)) return true;
      int status = 0;
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        return false;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }

  void Stop() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

  bool running() const { return pid_ > 0; }
  std::string Rfc2217Name() const { return "rfc2217://127.0.0.1:" + std::to_string(rfc2217Port_); }
  std::string RawName() const { return "tcp://127.0.0.1:" + std::to_string(rawPort_); }

 private:
  std::string device_;
  std::string folder_;
  std::uint16_t rfc2217Port_ = 0;
  std::uint16_t rawPort_ = 0;
  pid_t pid_ = -1;
};

}  // namespace netservers
