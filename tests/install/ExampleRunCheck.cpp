// Runs a built portcat (examples/portcat.cpp) against a pseudo-terminal and checks what it does:
//
//   example_run_check PORTCAT
//
// 1. Stream mode: a line typed on portcat's standard input reaches the far end of the line, and
//    bytes sent from the far end come out as hexadecimal values.
// 2. Packet mode (--packet 4 --timeout 200): ten bytes come out as two packets of four and, once the
//    time-out has run out, the last two bytes marked incomplete.
// 3. A device that does not exist: exit code 2 and a message that names the device.
// Exits with 0 when all of it holds; otherwise says what went wrong and exits with 1. Waits are
// generous (a loaded machine builds beside it) and bounded.
#include "Pty.h"

#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kWait = std::chrono::seconds(30);

// A running portcat with pipes on its standard input, output and error.
class Child {
 public:
  explicit Child(const std::vector<std::string>& args) {
    int in[2], out[2], err[2];
    if (::pipe(in) != 0 || ::pipe(out) != 0 || ::pipe(err) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(in[0], STDIN_FILENO);
      ::dup2(out[1], STDOUT_FILENO);
      ::dup2(err[1], STDERR_FILENO);
      for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1]}) ::close(fd);
      std::vector<char*> argv;
      for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
      argv.push_back(nullptr);
      ::execv(argv[0], argv.data());
      std::perror("execv");
      ::_exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    ::close(err[1]);
    stdin_ = in[1];
    stdout_ = out[0];
    stderr_ = err[0];
  }
  ~Child() {
    if (pid_ > 0 && !reaped_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    for (int fd : {stdin_, stdout_, stderr_})
      if (fd >= 0) ::close(fd);
  }

  bool started() const { return pid_ > 0; }
  void Type(const std::string& text) const {
    if (::write(stdin_, text.data(), text.size()) != static_cast<ssize_t>(text.size())) std::perror("write");
  }

  // Reads standard output until `done` holds for what came so far, or the wait runs out.
  template <typename Done>
  std::string ReadOutputUntil(Done done) {
    const auto end = Clock::now() + kWait;
    while (!done(output_) && Clock::now() < end) {
      pollfd p{stdout_, POLLIN, 0};
      if (::poll(&p, 1, 100) <= 0) continue;
      char buffer[1024];
      const ssize_t n = ::read(stdout_, buffer, sizeof buffer);
      if (n <= 0) break;
      output_.append(buffer, static_cast<std::size_t>(n));
    }
    return output_;
  }

  // Waits for the exit (killing after the wait) and answers its exit status; its error output in `err`.
  int Finish(std::string& err) {
    const auto end = Clock::now() + kWait;
    int status = 0;
    while (::waitpid(pid_, &status, WNOHANG) == 0) {
      if (Clock::now() >= end) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, &status, 0);
        break;
      }
      ::usleep(10000);
    }
    reaped_ = true;
    char buffer[1024];
    ssize_t n;
    while ((n = ::read(stderr_, buffer, sizeof buffer)) > 0) err.append(buffer, static_cast<std::size_t>(n));
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }
  void Stop() const { ::kill(pid_, SIGTERM); }

 private:
  pid_t pid_ = -1;
  bool reaped_ = false;
  int stdin_ = -1, stdout_ = -1, stderr_ = -1;
  std::string output_;
};

int failures = 0;
void Check(bool ok, const std::string& what, const std::string& detail = "") {
  if (ok) return;
  ++failures;
  std::fprintf(stderr, "FAILED: %s\n%s%s", what.c_str(), detail.c_str(), detail.empty() ? "" : "\n");
}

// The hexadecimal values of all lines, whatever deliveries they came in.
std::vector<std::string> Tokens(const std::string& text) {
  std::istringstream in(text);
  std::vector<std::string> tokens;
  for (std::string token; in >> token;) tokens.push_back(token);
  return tokens;
}

// Starts portcat on a fresh pseudo-terminal and waits until it is connected: a line typed on its
// standard input has crossed the line (it only reads standard input once the device is open).
bool StartConnected(Pty& pty, Child& child) {
  Check(pty.ok(), "a pseudo-terminal opens");
  Check(child.started(), "portcat starts");
  if (!pty.ok() || !child.started()) return false;
  const std::string ping = "ping\n";
  child.Type(ping);
  const auto got = pty.ReadMaster(ping.size(), std::chrono::duration_cast<Pty::Deadline>(kWait));
  Check(std::string(got.begin(), got.end()) == ping, "a typed line reaches the far end of the line",
        "got: \"" + std::string(got.begin(), got.end()) + "\"");
  return got.size() == ping.size();
}

void StreamMode(const std::string& portcat) {
  Pty pty;
  Child child({portcat, "--baud", "19200", pty.slavePath()});
  if (!StartConnected(pty, child)) return;
  const std::vector<std::uint8_t> bytes = {0x48, 0x69, 0x00, 0xFF, 0x0D, 0x0A};
  pty.WriteMaster(bytes);
  const std::vector<std::string> expected = {"48", "69", "00", "ff", "0d", "0a"};
  const std::string out =
      child.ReadOutputUntil([&](const std::string& s) { return Tokens(s).size() >= expected.size(); });
  Check(Tokens(out) == expected, "stream mode prints the bytes that arrive as hexadecimal values", "got: " + out);
  child.Stop();
  std::string err;
  child.Finish(err);
}

void PacketMode(const std::string& portcat) {
  Pty pty;
  Child child({portcat, "--packet", "4", "--timeout", "200", pty.slavePath()});
  if (!StartConnected(pty, child)) return;
  std::vector<std::uint8_t> bytes;
  for (std::uint8_t b = 0; b < 10; ++b) bytes.push_back(b);
  pty.WriteMaster(bytes);
  const std::string expected = "00 01 02 03\n04 05 06 07\n08 09 (incomplete)\n";
  const std::string out = child.ReadOutputUntil([&](const std::string& s) { return s.size() >= expected.size(); });
  Check(out == expected, "packet mode prints whole packets, then the incomplete one after the time-out", "got: " + out);
  child.Stop();
  std::string err;
  child.Finish(err);
}

void MissingDevice(const std::string& portcat) {
  const std::string device = "/dev/no-such-serial-device";
  Child child({portcat, device});
  if (!child.started()) return;
  std::string err;
  const int status = child.Finish(err);
  Check(status == 2, "a device that cannot be opened ends the program with code 2",
        "exit status " + std::to_string(status));
  Check(err.find("cannot open " + device) != std::string::npos, "the failure names the device", "stderr: " + err);
}

}  // namespace

int main(int argc, char* argv[]) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: example_run_check PORTCAT\n");
    return 2;
  }
  ::signal(SIGPIPE, SIG_IGN);
  const std::string portcat = argv[1];
  StreamMode(portcat);
  PacketMode(portcat);
  MissingDevice(portcat);
  if (failures == 0) std::printf("%s: stream, packets and a missing device as expected\n", portcat.c_str());
  return failures == 0 ? 0 : 1;
}
