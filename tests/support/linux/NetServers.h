// Servers for network port tests, on the loopback address only: a scripted server of the test's own
// (one connection, played by a function on a thread of its own), a port server of the test's own on
// top of it that speaks RFC 2217 and answers as the test says, and Debian's ser2net, started as a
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
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <mutex>
#include <set>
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

// How many sockets of the kernel's TCP table are in `state` (as the table writes it: "0A" listening,
// "02" waiting for the answer to a connect) with `port` as their local port (or, with `far`, as the
// port they connect to).
inline int TcpSockets(std::uint16_t port, const char* state, bool far = false) {
  std::ifstream table("/proc/net/tcp");
  std::string line;
  char wanted[8];
  std::snprintf(wanted, sizeof wanted, ":%04X", port);
  int count = 0;
  while (std::getline(table, line)) {
    // "  sl  local_address rem_address   st ...".
    std::istringstream fields(line);
    std::string slot, local, remote, st;
    fields >> slot >> local >> remote >> st;
    const std::string& address = far ? remote : local;
    if (st == state && address.size() > 5 && address.compare(address.size() - 5, 5, wanted) == 0) ++count;
  }
  return count;
}

// Whether process `pid` has a connection to the local TCP `port` that waits for its answer
// (SYN_SENT), as the kernel's table says: its sockets' inodes are looked up among the table's.
inline bool ConnectsTo(pid_t pid, std::uint16_t port) {
  std::set<std::string> inodes;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", error)) {
    const std::string target = std::filesystem::read_symlink(entry.path(), error).string();
    if (!error && target.rfind("socket:[", 0) == 0) inodes.insert(target.substr(8, target.size() - 9));
  }
  std::ifstream table("/proc/net/tcp");
  std::string line;
  char wanted[8];
  std::snprintf(wanted, sizeof wanted, ":%04X", port);
  while (std::getline(table, line)) {
    // "  sl  local_address rem_address   st tx_queue:rx_queue tr:tm->when retrnsmt   uid  timeout inode".
    std::istringstream fields(line);
    std::string slot, local, remote, st, queues, timer, retransmits, uid, timeout, inode;
    fields >> slot >> local >> remote >> st >> queues >> timer >> retransmits >> uid >> timeout >> inode;
    if (st == "02" && remote.size() > 5 && remote.compare(remote.size() - 5, 5, wanted) == 0 && inodes.count(inode))
      return true;
  }
  return false;
}

// Whether something listens on the local TCP `port`, as the kernel's table says: a connection to
// find out would make ser2net open its device, and the test's own open could then find it busy.
inline bool Listening(std::uint16_t port) { return TcpSockets(port, "0A") > 0; }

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
  [[nodiscard]] bool Expect(const Bytes& want, int ms = 10000) {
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

// What a ComPortServer does with SET-CONTROL requests for DTR, RTS and the break (flow control is
// always answered as asked): answer the state asked, answer the other state, or leave them
// unanswered as ser2net serving a pseudo-terminal does.
enum class ControlAnswers { Same, Contrary, None };

// One COM port request as the client sent it: the command and its value, unescaped.
struct ComPortRequest {
  std::uint8_t command;
  Bytes value;
};

// A port server for one connection that speaks RFC 2217 as far as a client needs: it agrees to COM
// port control and binary, answers the line settings and purges with what was asked (a query, a
// value of 0, with what it holds), answers control requests as `controls` says and baud rate
// queries unless `answersQueries` is false, and passes on what the test gives to Send. It keeps the
// requests and the data bytes that came, in order, until the client closes.
class ComPortServer {
 public:
  explicit ComPortServer(ControlAnswers controls = ControlAnswers::Same, bool answersQueries = true)
      : controls_(controls), answersQueries_(answersQueries), server_([this](Peer& peer) { Serve(peer); }) {}
  // A client still connected is left: the connection closes.
  ~ComPortServer() { stop_ = true; }

  std::string Name() const { return server_.Name(); }

  // Queues bytes for the client as they are (Telnet commands written by the test, or data).
  void Send(const Bytes& b) {
    const std::lock_guard<std::mutex> lock(mutex_);
    outbox_.insert(outbox_.end(), b.begin(), b.end());
  }
  // While paused the server reads nothing (what the client sends waits in the sockets), nor sends.
  void PauseReading(bool paused) { paused_ = paused; }
  // Sends a COM port command of the server's (the number the client's request has plus 100).
  void SendCommand(std::uint8_t command, const Bytes& value) { Send(Command(command, value)); }

  std::vector<ComPortRequest> Requests() const {
    const std::lock_guard<std::mutex> lock(mutex_);
    return requests_;
  }
  // The values of the SET-CONTROL requests, in order.
  Bytes ControlValues() const {
    Bytes values;
    for (const ComPortRequest& r : Requests())
      if (r.command == 5 && !r.value.empty()) values.push_back(r.value[0]);
    return values;
  }
  Bytes Data() const {
    const std::lock_guard<std::mutex> lock(mutex_);
    return data_;
  }
  // Waits until `done` holds of the server (or the deadline); true when it did.
  bool WaitUntil(const std::function<bool(const ComPortServer&)>& done, int ms = 30000) const {
    const auto end = Clock::now() + std::chrono::milliseconds(ms);
    while (!done(*this)) {
      if (Clock::now() >= end) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
  }

  static Bytes Command(std::uint8_t command, const Bytes& value) {
    Bytes b{255, 250, 44, static_cast<std::uint8_t>(command + 100)};
    for (std::uint8_t v : value) {
      b.push_back(v);
      if (v == 255) b.push_back(255);
    }
    b.insert(b.end(), {255, 240});
    return b;
  }

 private:
  void Serve(Peer& peer) {
    enum class State { Data, Iac, Verb, Sb, SbIac } state = State::Data;
    std::uint8_t verb = 0;
    Bytes sb;
    const auto end = Clock::now() + std::chrono::seconds(120);
    while (!stop_ && Clock::now() < end) {
      if (paused_) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        continue;
      }
      Bytes out;
      {
        const std::lock_guard<std::mutex> lock(mutex_);
        out.swap(outbox_);
      }
      if (!out.empty() && !peer.Send(out)) return;
      pollfd p{peer.fd(), POLLIN, 0};
      if (::poll(&p, 1, 10) <= 0) continue;
      std::uint8_t buffer[4096];
      const ssize_t n = ::recv(peer.fd(), buffer, sizeof buffer, 0);
      if (n <= 0) return;  // the client closed
      for (ssize_t i = 0; i < n; ++i) {
        const std::uint8_t c = buffer[i];
        switch (state) {
          case State::Data:
            if (c == 255) {
              state = State::Iac;
            } else {
              const std::lock_guard<std::mutex> lock(mutex_);
              data_.push_back(c);
            }
            break;
          case State::Iac:
            if (c == 255) {
              const std::lock_guard<std::mutex> lock(mutex_);
              data_.push_back(c);
              state = State::Data;
            } else if (c == 250) {
              sb.clear();
              state = State::Sb;
            } else if (c >= 251) {
              verb = c;
              state = State::Verb;
            } else {
              state = State::Data;
            }
            break;
          case State::Verb:
            // The client will do COM port control: agreed, and binary both ways.
            if (verb == 251 && c == 44) peer.Send({255, 253, 44, 255, 253, 0, 255, 251, 0});
            state = State::Data;
            break;
          case State::Sb:
            if (c == 255)
              state = State::SbIac;
            else
              sb.push_back(c);
            break;
          case State::SbIac:
            if (c == 255) {
              sb.push_back(c);
              state = State::Sb;
            } else {
              if (sb.size() >= 2 && sb[0] == 44) Answer(peer, sb[1], Bytes(sb.begin() + 2, sb.end()));
              state = State::Data;
            }
            break;
        }
      }
    }
  }

  void Answer(Peer& peer, std::uint8_t command, const Bytes& value) {
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      requests_.push_back({command, value});
    }
    if (command == 1 && value.size() == 4) {  // SET-BAUDRATE
      const bool query = value == Bytes{0, 0, 0, 0};
      if (!query) rate_ = value;
      if (!query || answersQueries_) peer.Send(Command(1, rate_));
    } else if ((command >= 2 && command <= 4) || command == 12) {  // data size, parity, stop size, purge
      if (value.size() == 1) peer.Send(Command(command, value));
    } else if (command == 5 && value.size() == 1) {  // SET-CONTROL
      const std::uint8_t v = value[0];
      if (v <= 3) {
        peer.Send(Command(5, value));  // flow control
      } else if (controls_ == ControlAnswers::Same) {
        peer.Send(Command(5, value));
      } else if (controls_ == ControlAnswers::Contrary) {
        // 5 and 6 are the break on and off, 8 and 9 DTR, 11 and 12 RTS.
        const std::uint8_t other = v == 5 ? 6 : v == 6 ? 5 : v == 8 ? 9 : v == 9 ? 8 : v == 11 ? 12 : v == 12 ? 11 : v;
        peer.Send(Command(5, {other}));
      }
    }
  }

  const ControlAnswers controls_;
  const bool answersQueries_;
  std::atomic<bool> stop_{false};
  std::atomic<bool> paused_{false};
  mutable std::mutex mutex_;
  std::vector<ComPortRequest> requests_;
  Bytes data_;
  Bytes outbox_;
  Bytes rate_{0, 0, 0x25, 0x80};  // 9600 until set
  ScriptedServer server_;         // last: its thread stops before the members it uses go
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
