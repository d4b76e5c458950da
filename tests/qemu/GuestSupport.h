// What the programs that run inside the QEMU guest share (tests/qemu/guest_stage.py boots it): the
// requests to the host side on the console, and the monitor program run as a child and read back.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

namespace guest {

inline std::string EnvOr(const char* name, const char* fallback) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0' ? value : fallback;
}

inline const std::string kMonitor = EnvOr("GUEST_MONITOR", "/guest/monitor");

inline std::string Hex(const std::string& bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string hex;
  for (unsigned char c : bytes) {
    hex += digits[c >> 4];
    hex += digits[c & 15];
  }
  return hex;
}

// Asks the host side for something (see guest_stage.py), on the console.
inline void AskHost(const std::string& request) {
  std::printf("\n@@host %s\n", request.c_str());
  std::fflush(stdout);
}

// The monitor program as a child, its standard input, output and error on pipes.
class Monitor {
 public:
  explicit Monitor(const std::vector<std::string>& args) {
    int inPipe[2], outPipe[2], errPipe[2];
    if (::pipe2(inPipe, O_CLOEXEC) != 0 || ::pipe2(outPipe, O_CLOEXEC) != 0 || ::pipe2(errPipe, O_CLOEXEC) != 0)
      std::abort();
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(inPipe[0], STDIN_FILENO);
      ::dup2(outPipe[1], STDOUT_FILENO);
      ::dup2(errPipe[1], STDERR_FILENO);
      std::vector<char*> argv{const_cast<char*>(kMonitor.c_str())};
      for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
      argv.push_back(nullptr);
      ::execv(kMonitor.c_str(), argv.data());
      ::_exit(127);
    }
    ::close(inPipe[0]);
    ::close(outPipe[1]);
    ::close(errPipe[1]);
    in_ = inPipe[1];
    out_ = outPipe[0];
    err_ = errPipe[0];
  }
  ~Monitor() {
    if (pid_ > 0) Stop();
    ::close(in_);
    ::close(out_);
    ::close(err_);
  }

  // Writes to its standard input; false when not all of it went.
  bool Write(const std::string& bytes) { return ::write(in_, bytes.data(), bytes.size()) == ssize_t(bytes.size()); }

  // Reads what comes until `done` holds or `ms` pass; answers `done`.
  bool WaitFor(const std::function<bool()>& done, int ms) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!done()) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0 || !ReadSome(static_cast<int>(left.count()))) return done();
    }
    return true;
  }
  // Reads until nothing more comes for `quietMs` (what the monitor's output threads still hold).
  void Drain(int quietMs) {
    while (ReadSome(quietMs)) {
    }
  }
  bool ErrorSays(const std::string& text) const { return err.find(text) != std::string::npos; }

  // SIGTERM; answers the exit code (-1 when it did not end within 10 s or ended otherwise).
  int Stop() {
    ::kill(pid_, SIGTERM);
    int status = 0;
    for (int i = 0; i < 1000; ++i) {
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      }
      ::usleep(10000);
    }
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
    return -1;
  }

  std::string out, err;

 private:
  // Waits up to `ms` for output; false when none came (or both pipes ended).
  bool ReadSome(int ms) {
    pollfd fds[2] = {{out_, POLLIN, 0}, {err_, POLLIN, 0}};
    if (::poll(fds, 2, ms) <= 0) return false;
    bool got = false;
    char buffer[65536];
    for (int i = 0; i < 2; ++i) {
      if ((fds[i].revents & (POLLIN | POLLHUP)) == 0) continue;
      const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
      if (n > 0) {
        (i == 0 ? out : err).append(buffer, static_cast<std::size_t>(n));
        got = true;
      }
    }
    return got;
  }

  pid_t pid_ = -1;
  int in_ = -1, out_ = -1, err_ = -1;
};

// The bytes of the value lines of the hex view ("41.0D.") in `out`, in order.
inline std::string HexViewBytes(const std::string& out) {
  std::string bytes;
  std::stringstream in(out);
  for (std::string line; std::getline(in, line);) {
    if (line.empty() || line.size() % 3 != 0) continue;
    std::string values;
    bool hex = true;
    for (std::size_t i = 0; hex && i < line.size(); i += 3) {
      hex = std::isxdigit(static_cast<unsigned char>(line[i])) &&
            std::isxdigit(static_cast<unsigned char>(line[i + 1])) && line[i + 2] == '.';
      if (hex) values += static_cast<char>(std::stoi(line.substr(i, 2), nullptr, 16));
    }
    if (hex) bytes += values;
  }
  return bytes;
}

inline bool Contains(const std::string& haystack, const std::string& needle) {
  return haystack.find(needle) != std::string::npos;
}

}  // namespace guest
