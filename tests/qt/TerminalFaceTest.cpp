// The monitor program as a serial terminal (--terminal), driven as a user's terminal drives it:
// the test owns a pseudo-terminal pair as the user's terminal (the monitor's standard input,
// output and error, and its controlling terminal) and another as the device. Keys typed reach the
// device as typed, what the device sends reaches the screen exactly, the command keys work, and
// the terminal's settings after the run are the ones it had before, however the run ends.
#include "Pty.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr auto kDeadline = std::chrono::seconds(20);

std::vector<std::uint8_t> Bytes(const std::string& text) { return {text.begin(), text.end()}; }

bool SameSettings(const termios& a, const termios& b) {
  return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag && a.c_lflag == b.c_lflag &&
         std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0 && cfgetispeed(&a) == cfgetispeed(&b) &&
         cfgetospeed(&a) == cfgetospeed(&b);
}

// The job of the session leader that runs the monitor as a shell would (TerminalRun's asJob).
pid_t shellJob = 0;
void BringJobToForeground(int) {
  ::tcsetpgrp(0, shellJob);
  ::kill(shellJob, SIGCONT);
}

// The monitor with `arguments` in a session of its own, the user's terminal its controlling
// terminal and its standard input, output and error. As a job (`asJob`), it runs as a shell runs
// one: in a process group of its own, the terminal's foreground group, under a session leader that
// waits for it (job control stops only a group that such a parent holds; the test is in another
// session), takes the terminal back when it stops, gives it back and continues it on SIGUSR1 (fg),
// and ends with its exit code.
class TerminalRun {
 public:
  explicit TerminalRun(const std::vector<std::string>& arguments, bool stdinIsTerminal = true, bool asJob = false) {
    EXPECT_TRUE(user.ok());
    EXPECT_EQ(::tcgetattr(user.slaveFd(), &before), 0);
    int monitorPipe[2] = {-1, -1};
    if (asJob) {
      EXPECT_EQ(::pipe(monitorPipe), 0);
    }
    pid = ::fork();
    if (pid == 0) {
      ::setsid();
      const int tty = ::open(user.slavePath().c_str(), O_RDWR);  // becomes the controlling terminal
      if (tty < 0) ::_exit(120);
      const int input = stdinIsTerminal ? tty : ::open("/dev/null", O_RDONLY);
      ::dup2(input, 0);
      ::dup2(tty, 1);
      ::dup2(tty, 2);
      if (asJob) {
        const pid_t job = ::fork();
        if (job > 0) {  // the session leader, as a shell: tells the test the monitor's pid, waits
          shellJob = job;
          sigset_t ttou;
          sigemptyset(&ttou);
          sigaddset(&ttou, SIGTTOU);
          ::sigprocmask(SIG_BLOCK, &ttou, nullptr);  // takes the terminal from the background
          struct sigaction fg {};
          fg.sa_handler = BringJobToForeground;
          sigemptyset(&fg.sa_mask);
          ::sigaction(SIGUSR1, &fg, nullptr);
          [[maybe_unused]] const ssize_t told = ::write(monitorPipe[1], &job, sizeof job);
          for (int fd = 3; fd < 1024; ++fd) ::close(fd);
          for (;;) {
            int status = 0;
            const pid_t r = ::waitpid(job, &status, WUNTRACED);
            if (r == -1 && errno == EINTR) continue;
            if (r != job) ::_exit(125);
            if (WIFSTOPPED(status)) {
              ::tcsetpgrp(0, ::getpgrp());
              continue;
            }
            ::_exit(WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status));
          }
        }
        ::setpgid(0, 0);
        sigset_t ttou;
        sigemptyset(&ttou);
        sigaddset(&ttou, SIGTTOU);
        ::sigprocmask(SIG_BLOCK, &ttou, nullptr);  // a group in the background takes the terminal
        ::tcsetpgrp(0, ::getpgrp());
        ::sigprocmask(SIG_UNBLOCK, &ttou, nullptr);
      }
      // The test's own ends (the device's far end above all) are the test's alone.
      for (int fd = 3; fd < 1024; ++fd) ::close(fd);
      for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) ::unsetenv(name);
      std::vector<char*> argv = {const_cast<char*>(MONITOR_BINARY)};
      for (const std::string& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
      argv.push_back(nullptr);
      ::execv(MONITOR_BINARY, argv.data());
      ::_exit(127);
    }
    monitor = pid;
    if (asJob) {
      ::close(monitorPipe[1]);
      if (::read(monitorPipe[0], &monitor, sizeof monitor) != static_cast<ssize_t>(sizeof monitor)) monitor = -1;
      ::close(monitorPipe[0]);
    }
  }
  ~TerminalRun() {
    if (pid > 0 && !ended) {
      if (monitor != pid && monitor > 0) ::kill(monitor, SIGKILL);
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
  }
  TerminalRun(const TerminalRun&) = delete;
  TerminalRun& operator=(const TerminalRun&) = delete;

  // Reads the screen until it holds `text` after what was read before (`from`), or the deadline.
  bool ScreenShows(const std::string& text, std::size_t from = 0) {
    const auto end = std::chrono::steady_clock::now() + kDeadline;
    while (screen.find(text, from) == std::string::npos) {
      if (std::chrono::steady_clock::now() > end) return false;
      ReadScreen(100);
    }
    return true;
  }
  void ReadScreen(int ms) {
    pollfd p{user.masterFd(), POLLIN, 0};
    if (::poll(&p, 1, ms) <= 0) return;
    char buffer[4096];
    const ssize_t n = ::read(user.masterFd(), buffer, sizeof buffer);
    if (n > 0) screen.append(buffer, static_cast<std::size_t>(n));
  }
  // Ready once the terminal is raw and the monitor has said hello.
  bool Ready() { return ScreenShows("[monitor] ") && ScreenShows("lists the commands"); }
  void Type(const std::string& keys) { ASSERT_EQ(user.WriteMaster(keys.data(), keys.size()), keys.size()); }

  // The exit code once the program has ended (reading the screen meanwhile); -1 if it did not end.
  int ExitCode() {
    const auto end = std::chrono::steady_clock::now() + kDeadline;
    int status = 0;
    while (std::chrono::steady_clock::now() < end) {
      const pid_t r = ::waitpid(pid, &status, WNOHANG);
      if (r == pid) {
        ended = true;
        ReadScreen(0);
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
      ReadScreen(50);
    }
    return -1;
  }
  // True once the monitor has stopped (job control), or runs again, reading the screen meanwhile.
  bool Stopped(bool stopped = true) {
    const auto end = std::chrono::steady_clock::now() + kDeadline;
    const std::string stat = "/proc/" + std::to_string(monitor) + "/stat";
    while (std::chrono::steady_clock::now() < end) {
      std::ifstream file(stat);
      std::string fields;
      std::getline(file, fields);
      // "pid (name) state ...": the state after the name's closing parenthesis.
      const std::size_t name = fields.rfind(')');
      if (name != std::string::npos && name + 2 < fields.size() && (fields[name + 2] == 'T') == stopped) return true;
      ReadScreen(50);
    }
    return false;
  }
  // The job stopped by `sig`, as a shell sees it: stopped, and the terminal the shell's again.
  bool StopBy(int sig) {
    ::kill(monitor, sig);
    return Stopped() && ShellHasTerminal();
  }
  // The shell's fg.
  void Foreground() { ::kill(pid, SIGUSR1); }
  // True once the shell has taken the terminal back from the stopped monitor.
  bool ShellHasTerminal() {
    const auto end = std::chrono::steady_clock::now() + kDeadline;
    while (::tcgetpgrp(user.masterFd()) == monitor) {
      if (std::chrono::steady_clock::now() > end) return false;
      ReadScreen(20);
    }
    return true;
  }
  // True once the terminal's settings are `settings`, within the deadline.
  bool Becomes(const termios& settings) {
    const auto end = std::chrono::steady_clock::now() + kDeadline;
    while (!SameSettings(Now(), settings)) {
      if (std::chrono::steady_clock::now() > end) return false;
      ReadScreen(20);
    }
    return true;
  }
  termios Now() const {
    termios t{};
    ::tcgetattr(user.slaveFd(), &t);
    return t;
  }

  Pty user;
  termios before{};
  pid_t pid = -1;      // the child the test waits for
  pid_t monitor = -1;  // the monitor itself (the child, or as a job its child)
  bool ended = false;
  std::string screen;
};

TEST(TerminalFace, KeysReachTheDeviceAsTyped) {
  struct Case {
    std::vector<std::string> options;
    std::string typed;
    std::string atDevice;
  };
  const Case cases[] = {
      // Enter as CR; Tab, Ctrl-C, Ctrl-Z, Backspace, an arrow key and UTF-8 as they are.
      {{}, "ls\t\x03\x1A\x7F\x1B[A\xE2\x82\xAC\r", "ls\t\x03\x1A\x7F\x1B[A\xE2\x82\xAC\r"},
      {{"--eol", "crlf"}, "AT\r", "AT\r\n"},
      {{"--eol", "lf"}, "a\rb\n", "a\nb\n"},
      // The command key twice sends it once; another command key leaves Ctrl-T alone.
      {{}, "x\x14\x14y", "x\x14y"},
      {{"--command-key", "^A"}, "\x14\x01\x01z", "\x14\x01z"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed);
    Pty device;
    ASSERT_TRUE(device.ok());
    std::vector<std::string> args = {"-t", device.slavePath()};
    args.insert(args.end(), c.options.begin(), c.options.end());
    TerminalRun run(args);
    ASSERT_TRUE(run.Ready()) << run.screen;
    run.Type(c.typed);
    EXPECT_EQ(device.ReadMaster(c.atDevice.size(), std::chrono::seconds(20)), Bytes(c.atDevice));
    EXPECT_TRUE(device.ReadMaster(1, Pty::Deadline(200)).empty());  // nothing more
  }
}

TEST(TerminalFace, FunctionKeysSendTheirMacros) {
  // The user's macros file, where the monitor looks for it.
  const std::string home = ::testing::TempDir() + "terminal-face-macros";
  std::filesystem::remove_all(home);
  std::filesystem::create_directories(home + "/serial-monitor");
  std::ofstream(home + "/serial-monitor/macros") << "F1=AT\\r\n"
                                                    "F12=\\x01\\x14q\n";
  ::setenv("XDG_CONFIG_HOME", home.c_str(), 1);
  Pty device;
  ASSERT_TRUE(device.ok());
  TerminalRun run({"-t", device.slavePath()});
  ::unsetenv("XDG_CONFIG_HOME");
  ASSERT_TRUE(run.Ready()) << run.screen;
  // xterm's F1, the Linux console's F1, F12; F2 has no macro and goes as it is.
  run.Type("\x1BOP");
  run.Type("\x1B[[A");
  run.Type("\x1B[24~");
  run.Type("\x1BOQ");
  const std::string expected = "AT\rAT\r\x01\x14q\x1BOQ";
  EXPECT_EQ(device.ReadMaster(expected.size(), std::chrono::seconds(20)), Bytes(expected));
  EXPECT_TRUE(device.ReadMaster(1, Pty::Deadline(200)).empty());
  std::filesystem::remove_all(home);
}

TEST(TerminalFace, WhatTheDeviceSendsReachesTheScreenExactly) {
  Pty device;
  ASSERT_TRUE(device.ok());
  TerminalRun run({"--terminal", device.slavePath()});
  ASSERT_TRUE(run.Ready()) << run.screen;
  const std::size_t from = run.screen.size();
  // A colour log line, UTF-8, a bare LF, a cursor move, and every byte value.
  std::string data =
      "\x1B[0;32mI (312) boot: ok\x1B[0m\r\nGr\xC3\xBC\xC3\x9F"
      "e \xE2\x82\xAC\n\x1B[2;5H";
  for (int b = 0; b < 256; ++b) data += static_cast<char>(b);
  data += "END";
  ASSERT_EQ(device.WriteMaster(data.data(), data.size()), data.size());
  ASSERT_TRUE(run.ScreenShows("END", from)) << run.screen.substr(from);
  EXPECT_EQ(run.screen.substr(from), data);
}

TEST(TerminalFace, CommandKeys) {
  Pty device;
  ASSERT_TRUE(device.ok());
  char folder[] = "/tmp/terminal-face-XXXXXX";
  ASSERT_NE(::mkdtemp(folder), nullptr);
  const std::string log = std::string(folder) + "/session.log";
  TerminalRun run({"-t", device.slavePath(), "--log", log});
  ASSERT_TRUE(run.Ready()) << run.screen;

  // ? lists every command.
  std::size_t from = run.screen.size();
  run.Type("\x14?");
  ASSERT_TRUE(run.ScreenShows("send Ctrl-T itself", from)) << run.screen.substr(from);
  for (const char* entry :
       {"q  quit", "b  send a break", "d  DTR", "r  RTS", "h  hex", "t  timestamps", "l  start", "i  the port"})
    EXPECT_NE(run.screen.find(entry, from), std::string::npos) << entry;
  // Messages are lines of their own, in a colour of their own, even after an open line.
  ASSERT_EQ(device.WriteMaster("prompt> ", 8), 8u);
  ASSERT_TRUE(run.ScreenShows("prompt> ", from));
  from = run.screen.size();
  run.Type("\x14x");
  ASSERT_TRUE(run.ScreenShows("is no command", from));
  EXPECT_EQ(
      run.screen.substr(from).rfind("\r\n\x1B[36m[monitor] Ctrl-T x is no command; Ctrl-T ? lists them\x1B[0m\r\n", 0),
      0u)
      << run.screen.substr(from);

  // h: the hex view of what comes, and back.
  run.Type("\x14h");
  ASSERT_TRUE(run.ScreenShows("hex view", from));
  from = run.screen.size();
  ASSERT_EQ(device.WriteMaster("AB\r\n", 4), 4u);
  ASSERT_TRUE(run.ScreenShows("41.42.0D.0A.", from)) << run.screen.substr(from);
  EXPECT_NE(run.screen.find("J\xC3\xB6tt: 4 db byte\r\n41.42.0D.0A.\r\n", from), std::string::npos);
  run.Type("\x14h");
  ASSERT_TRUE(run.ScreenShows("text view", from));

  // t: the time before each line.
  run.Type("\x14t");
  ASSERT_TRUE(run.ScreenShows("timestamps on", from));
  from = run.screen.size();
  ASSERT_EQ(device.WriteMaster("one\r\ntwo\r\n", 10), 10u);
  ASSERT_TRUE(run.ScreenShows("two\r\n", from));
  const std::string stamped = run.screen.substr(from);
  for (const char* line : {"one", "two"}) {
    const std::size_t at = stamped.find(line);
    ASSERT_NE(at, std::string::npos);
    // "HH:MM:SS.mmm " in faint, then the line.
    ASSERT_GE(at, 4u + 13u + 4u);
    const std::string before = stamped.substr(at - 4 - 13, 13);
    EXPECT_TRUE(before[2] == ':' && before[5] == ':' && before[8] == '.' && before[12] == ' ') << before;
  }
  run.Type("\x14t");
  ASSERT_TRUE(run.ScreenShows("timestamps off", from));

  // i: the settings and the counters.
  from = run.screen.size();
  run.Type("\x14i");
  ASSERT_TRUE(run.ScreenShows("bytes; text view", from)) << run.screen.substr(from);
  EXPECT_NE(run.screen.find("19200 bit/s, 8 data bits, no parity, 1 stop bit, no flow control; open", from),
            std::string::npos);
  EXPECT_NE(run.screen.find("received 22 bytes, sent ", from), std::string::npos) << run.screen.substr(from);

  // l: the log stops (written out whole) and starts again.
  run.Type("\x14l");
  ASSERT_TRUE(run.ScreenShows("log stopped: " + log, from));
  ASSERT_EQ(device.WriteMaster("Z", 1), 1u);  // not logged
  ASSERT_TRUE(run.ScreenShows("Z", from));
  run.Type("\x14l");
  ASSERT_TRUE(run.ScreenShows("logging to " + log, from));

  // q quits, with 0.
  run.Type("\x14q");
  EXPECT_EQ(run.ExitCode(), 0);
  std::ifstream file(log);
  std::stringstream logged;
  logged << file.rdbuf();
  // The log has the count and value lines of everything before the stop, in the command line's view.
  EXPECT_NE(logged.str().find("J\xC3\xB6tt: 8 db byte\n112.114.111.109.112.116.62.32.\n"), std::string::npos)
      << logged.str();
  EXPECT_NE(logged.str().find("111.110.101.13.10.116.119.111.13.10."), std::string::npos) << logged.str();
  EXPECT_EQ(logged.str().find("90."), std::string::npos) << logged.str();
  std::remove(log.c_str());
  ::rmdir(folder);
}

TEST(TerminalFace, TheTerminalIsRestoredOnEveryWayOut) {
  enum class Way { QuitKey, Terminate, HangUp, DeviceGone, FailedOpen, Crash, Abort };
  struct Case {
    const char* name;
    Way way;
    int exitCode;  // -2: any but 0 (a crash ends as its signal, or as a sanitizer makes it end)
  };
  const Case cases[] = {
      {"the quit key", Way::QuitKey, 0},
      {"SIGTERM", Way::Terminate, 0},
      {"SIGHUP", Way::HangUp, 0},
      {"the device gone", Way::DeviceGone, 1},
      {"a failed open", Way::FailedOpen, 1},
      {"a crash (SIGSEGV)", Way::Crash, -2},
      {"an abort (SIGABRT)", Way::Abort, -2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Pty device;
    ASSERT_TRUE(device.ok());
    TerminalRun run({"-t", c.way == Way::FailedOpen ? "/dev/no-such-serial-device" : device.slavePath()});
    if (c.way != Way::FailedOpen) {
      ASSERT_TRUE(run.Ready()) << run.screen;
      const termios raw = run.Now();
      EXPECT_EQ(raw.c_lflag & (ICANON | ECHO | ISIG), 0u);
      EXPECT_EQ(raw.c_oflag & OPOST, 0u);
    }
    switch (c.way) {
      case Way::QuitKey: run.Type("\x14q"); break;
      case Way::Terminate: ::kill(run.pid, SIGTERM); break;
      case Way::HangUp: ::kill(run.pid, SIGHUP); break;
      case Way::DeviceGone: device.CloseMaster(); break;
      case Way::FailedOpen: break;
      case Way::Crash: ::kill(run.pid, SIGSEGV); break;
      case Way::Abort: ::kill(run.pid, SIGABRT); break;
    }
    const int exitCode = run.ExitCode();
    if (c.exitCode == -2) {
      EXPECT_NE(exitCode, 0);
      EXPECT_NE(exitCode, -1);  // it ended
    } else {
      EXPECT_EQ(exitCode, c.exitCode) << run.screen;
    }
    EXPECT_TRUE(SameSettings(run.Now(), run.before));
    if (c.way == Way::DeviceGone) {
      EXPECT_NE(run.screen.find("[monitor] " + device.slavePath() + ": the device has gone away"), std::string::npos)
          << run.screen;
    }
    if (c.way == Way::FailedOpen) {
      EXPECT_NE(run.screen.find("monitor: "), std::string::npos) << run.screen;
    }
  }
}

// A stop by job control (kill -TSTP, or a read or write of the terminal from the background)
// gives the user's terminal its settings back while the program is stopped; continued, the program
// is raw again and its keys go to the device as before. (Ctrl-Z itself is a key for the device.)
TEST(TerminalFace, StoppedTheTerminalIsTheUsersAndContinuedItIsRawAgain) {
  for (const int stop : {SIGTSTP, SIGTTIN, SIGTTOU}) {
    SCOPED_TRACE(strsignal(stop));
    Pty device;
    ASSERT_TRUE(device.ok());
    TerminalRun run({"-t", device.slavePath()}, true, true);
    ASSERT_GT(run.monitor, 0);
    ASSERT_TRUE(run.Ready()) << run.screen;
    const termios raw = run.Now();
    ASSERT_FALSE(SameSettings(raw, run.before));
    for (int round = 0; round < 2; ++round) {  // and a second time: the handler is there again
      ASSERT_TRUE(run.StopBy(stop));
      EXPECT_TRUE(SameSettings(run.Now(), run.before));
      run.Foreground();
      EXPECT_TRUE(run.Becomes(raw));
      const std::string keys = "k" + std::to_string(round) + "\x1A\r";
      run.Type(keys);
      EXPECT_EQ(device.ReadMaster(keys.size(), std::chrono::seconds(20)), Bytes(keys));
    }
    run.Type("\x14q");
    EXPECT_EQ(run.ExitCode(), 0);
    EXPECT_TRUE(SameSettings(run.Now(), run.before));
  }
}

// Continued in the background (bg), the monitor leaves the terminal to the shell that has it: not
// raw, and a line typed there stops the monitor again (SIGTTIN) without being read; in the
// foreground again (fg) it is raw and the line goes to the device.
TEST(TerminalFace, ContinuedInTheBackgroundTheTerminalStaysTheShells) {
  Pty device;
  ASSERT_TRUE(device.ok());
  TerminalRun run({"-t", device.slavePath()}, true, true);
  ASSERT_GT(run.monitor, 0);
  ASSERT_TRUE(run.Ready()) << run.screen;
  const termios raw = run.Now();
  ASSERT_TRUE(run.StopBy(SIGTSTP));
  ::kill(run.monitor, SIGCONT);  // bg
  ASSERT_TRUE(run.Stopped(false));
  EXPECT_TRUE(SameSettings(run.Now(), run.before));
  run.Type("z\n");             // a line: the terminal is the shell's, in its line mode
  ASSERT_TRUE(run.Stopped());  // by SIGTTIN, reading the shell's terminal
  EXPECT_TRUE(SameSettings(run.Now(), run.before));
  EXPECT_TRUE(device.ReadMaster(1, Pty::Deadline(200)).empty());
  run.Foreground();
  EXPECT_TRUE(run.Becomes(raw));
  EXPECT_EQ(device.ReadMaster(2, std::chrono::seconds(20)), Bytes("z\n"));
  run.Type("\x14q");
  EXPECT_EQ(run.ExitCode(), 0);
  EXPECT_TRUE(SameSettings(run.Now(), run.before));
}

// Ctrl-T s asks for a path on the message line; the file goes to the device as it is, every byte,
// paced by --line-delay; its end is said on the screen, and keys go to the device again after it.
TEST(TerminalFace, SendsAFileAskedForOnTheMessageLine) {
  Pty device;
  ASSERT_TRUE(device.ok());
  char folder[] = "/tmp/terminal-face-XXXXXX";
  ASSERT_NE(::mkdtemp(folder), nullptr);
  const std::string path = std::string(folder) + "/lines.txt";
  std::string content = "first\nsecond\n";
  for (int b = 0; b < 256; ++b) content += static_cast<char>(b);
  std::ofstream(path, std::ios::binary) << content;
  TerminalRun run({"-t", device.slavePath(), "--line-delay", "20"});
  ASSERT_TRUE(run.Ready()) << run.screen;
  std::size_t from = run.screen.size();
  run.Type("\x14s");
  ASSERT_TRUE(run.ScreenShows("[monitor] send file: ", from)) << run.screen.substr(from);
  run.Type(path.substr(0, 5) + "x\x7F" + path.substr(5) + "\r");
  EXPECT_EQ(device.ReadMaster(content.size(), std::chrono::seconds(20)), Bytes(content));
  ASSERT_TRUE(run.ScreenShows("[monitor] send-file: sent lines.txt, ", from)) << run.screen.substr(from);
  EXPECT_NE(run.screen.find("send file: " + path, from), std::string::npos) << run.screen.substr(from);
  run.Type("k");
  EXPECT_EQ(device.ReadMaster(1, std::chrono::seconds(20)), Bytes("k"));
  // A path that names no file: said, nothing sent.
  from = run.screen.size();
  run.Type("\x14s" + std::string(folder) + "/none\r");
  ASSERT_TRUE(run.ScreenShows("[monitor] " + std::string(folder) + "/none: No such file or directory", from))
      << run.screen.substr(from);
  EXPECT_TRUE(device.ReadMaster(1, Pty::Deadline(200)).empty());
  run.Type("\x14q");
  EXPECT_EQ(run.ExitCode(), 0);
  std::remove(path.c_str());
  ::rmdir(folder);
}

// A file on its slow way stops at Ctrl-T s, which says how far it got; keys typed meanwhile are
// dropped, which is said once.
TEST(TerminalFace, ASlowFileStopsAtTheCommandAgain) {
  Pty device;
  ASSERT_TRUE(device.ok());
  char folder[] = "/tmp/terminal-face-XXXXXX";
  ASSERT_NE(::mkdtemp(folder), nullptr);
  const std::string path = std::string(folder) + "/slow.txt";
  std::ofstream(path, std::ios::binary) << std::string(2000, 'x');
  TerminalRun run({"-t", device.slavePath(), "--char-delay", "50"});
  ASSERT_TRUE(run.Ready()) << run.screen;
  run.Type("\x14s" + path + "\r");
  ASSERT_EQ(device.ReadMaster(1, std::chrono::seconds(20)), Bytes("x"));  // on its way
  run.Type("ab");
  ASSERT_TRUE(run.ScreenShows("[monitor] a file is being sent: what is typed is dropped until it ends")) << run.screen;
  run.Type("\x14s");
  ASSERT_TRUE(run.ScreenShows("[monitor] send-file: slow.txt stopped after ")) << run.screen;
  EXPECT_NE(run.screen.find(": Ctrl-T s pressed"), std::string::npos) << run.screen;
  run.Type("k");  // the keys go to the device again
  std::vector<std::uint8_t> rest;
  const auto end = std::chrono::steady_clock::now() + kDeadline;
  while ((rest.empty() || rest.back() != 'k') && std::chrono::steady_clock::now() < end) {
    const std::vector<std::uint8_t> more = device.ReadMaster(1, std::chrono::seconds(1));
    rest.insert(rest.end(), more.begin(), more.end());
  }
  ASSERT_FALSE(rest.empty());
  EXPECT_EQ(rest.back(), 'k');
  EXPECT_LT(rest.size(), 2000u);  // the file went no further
  EXPECT_EQ(std::count(rest.begin(), rest.end(), 'a'), 0);
  run.Type("\x14q");
  EXPECT_EQ(run.ExitCode(), 0);
  std::remove(path.c_str());
  ::rmdir(folder);
}

TEST(TerminalFace, WithReconnectAGoneDeviceIsWaitedForOnTheScreen) {
  auto device = std::make_unique<Pty>();
  ASSERT_TRUE(device->ok());
  // The device by a name of its own, which goes with it (a pty's own name may be reused meanwhile).
  char folder[] = "/tmp/terminal-face-XXXXXX";
  ASSERT_NE(::mkdtemp(folder), nullptr);
  const std::string path = std::string(folder) + "/ttyUSB0";
  ASSERT_EQ(::symlink(device->slavePath().c_str(), path.c_str()), 0);
  TerminalRun run({"-t", "--reconnect", path});
  ASSERT_TRUE(run.Ready()) << run.screen;
  ::unlink(path.c_str());
  device.reset();  // unplugged: the far end and the name go
  ASSERT_TRUE(run.ScreenShows("[monitor] " + path + ": lost; waiting for it to come back")) << run.screen;
  // Keys typed meanwhile are dropped, which is said once.
  std::size_t from = run.screen.size();
  run.Type("ab");
  ASSERT_TRUE(run.ScreenShows("[monitor] the port is not open: what is typed is dropped until it is", from));
  from = run.screen.size();
  run.Type("\x14i");
  ASSERT_TRUE(run.ScreenShows("; not open", from)) << run.screen.substr(from);
  EXPECT_EQ(run.screen.find("dropped", from), std::string::npos);
  ::kill(run.pid, SIGTERM);
  EXPECT_EQ(run.ExitCode(), 0);
  EXPECT_TRUE(SameSettings(run.Now(), run.before));
  ::rmdir(folder);
}

TEST(TerminalFace, NeedsATerminal) {
  Pty device;
  ASSERT_TRUE(device.ok());
  TerminalRun run({"-t", device.slavePath()}, false);
  EXPECT_EQ(run.ExitCode(), 2);
  EXPECT_NE(run.screen.find("--terminal needs a terminal"), std::string::npos) << run.screen;
  EXPECT_TRUE(SameSettings(run.Now(), run.before));
}

}  // namespace
