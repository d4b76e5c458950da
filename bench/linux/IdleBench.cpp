// The idle cost of the built monitor without a display: CPU per second and wake-ups per second
// while its port receives nothing.
//
// Each run starts the monitor program as a user would on a headless machine (no DISPLAY, no
// WAYLAND_DISPLAY, no QT_QPA_PLATFORM; COM3 pointed at a fresh pseudo-terminal, standard output to
// /dev/null), waits until it has the terminal open and one more second for its start-up to settle,
// then reads its CPU time over the measured span: utime+stime from /proc/PID/stat (10 ms steps) and
// the run time of each of its threads from /proc/PID/task/*/schedstat (nanoseconds), and the
// voluntary context switches of each thread (a sleeping thread that wakes counts one). Prints each
// run, then the medians over the runs. The poll timer ticks 20 times a second, so 20 wake-ups a
// second of the main thread is the floor; anything above it woke the loop for something else.
//
// Run: build/bench/bench/idle_bench [seconds [runs [monitor...]]]   (default 25 s, 3 runs, the
// monitor of this build). Several monitors (a build before and after a change) run side by side in
// each run, on the same machine load.
#include "Pty.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

std::string ReadAll(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// utime+stime of the process in seconds, from /proc/PID/stat (the fields after the command name).
double StatCpuSeconds(pid_t pid) {
  const std::string stat = ReadAll("/proc/" + std::to_string(pid) + "/stat");
  const std::size_t close = stat.rfind(')');
  if (close == std::string::npos) return 0;
  std::istringstream fields(stat.substr(close + 2));
  std::string field;
  unsigned long long utime = 0, stime = 0;
  for (int i = 3; fields >> field; ++i) {
    if (i == 14) utime = std::stoull(field);
    if (i == 15) {
      stime = std::stoull(field);
      break;
    }
  }
  return static_cast<double>(utime + stime) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

struct ThreadSample {
  std::string name;
  double cpuSeconds = 0;  // schedstat run time
  long long wakeups = 0;  // voluntary context switches
};

// Every thread of the process by thread id.
std::map<int, ThreadSample> SampleThreads(pid_t pid) {
  std::map<int, ThreadSample> threads;
  std::error_code error;
  const std::string base = "/proc/" + std::to_string(pid) + "/task";
  for (const auto& task : std::filesystem::directory_iterator(base, error)) {
    ThreadSample sample;
    const std::string dir = task.path().string();
    sample.name = ReadAll(dir + "/comm");
    if (!sample.name.empty() && sample.name.back() == '\n') sample.name.pop_back();
    std::istringstream schedstat(ReadAll(dir + "/schedstat"));
    unsigned long long runNs = 0;
    schedstat >> runNs;
    sample.cpuSeconds = static_cast<double>(runNs) / 1e9;
    std::istringstream status(ReadAll(dir + "/status"));
    for (std::string line; std::getline(status, line);)
      if (line.rfind("voluntary_ctxt_switches:", 0) == 0) sample.wakeups = std::stoll(line.substr(24));
    threads[std::stoi(task.path().filename().string())] = sample;
  }
  return threads;
}

// Whether the process has `path` open.
bool HasOpen(pid_t pid, const std::string& path) {
  std::error_code error;
  for (const auto& fd : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", error)) {
    std::error_code linkError;
    if (std::filesystem::read_symlink(fd.path(), linkError).string() == path) return true;
  }
  return false;
}

pid_t StartMonitor(const std::string& monitor, const std::string& device) {
  const pid_t pid = ::fork();
  if (pid != 0) return pid;
  ::unsetenv("DISPLAY");
  ::unsetenv("WAYLAND_DISPLAY");
  ::unsetenv("QT_QPA_PLATFORM");
  ::setenv("SERIAL_COM3", device.c_str(), 1);
  const int null = ::open("/dev/null", O_WRONLY);
  ::dup2(null, STDOUT_FILENO);
  ::execl(monitor.c_str(), monitor.c_str(), static_cast<char*>(nullptr));
  std::perror("exec");
  ::_exit(127);
}

struct RunResult {
  double statMsPerS = 0;
  double runMsPerS = 0;
  std::map<std::string, double> wakeupsPerS;  // by thread name, summed over threads of that name
};

// One monitor program on a terminal of its own.
struct Started {
  Pty pty;
  pid_t pid = -1;
  double stat0 = 0;
  std::map<int, ThreadSample> threads0;
};

// Starts every program at once, each on its own terminal, and measures them over the same span, so
// that load from elsewhere on the machine falls on all of them alike.
bool Run(const std::vector<std::string>& monitors, double seconds, std::vector<RunResult>& results) {
  std::vector<std::unique_ptr<Started>> started;
  bool ok = true;
  for (const std::string& monitor : monitors) {
    auto one = std::make_unique<Started>();
    if (!one->pty.ok()) return false;
    one->pid = StartMonitor(monitor, one->pty.slavePath());
    started.push_back(std::move(one));
  }
  const Clock::time_point openBy = Clock::now() + std::chrono::seconds(30);
  for (std::size_t i = 0; i < started.size(); ++i) {
    Started& one = *started[i];
    while (!HasOpen(one.pid, one.pty.slavePath()) && Clock::now() < openBy)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    if (!HasOpen(one.pid, one.pty.slavePath())) {
      std::fprintf(stderr, "%s did not open %s\n", monitors[i].c_str(), one.pty.slavePath().c_str());
      ok = false;
    }
  }
  if (ok) {
    std::this_thread::sleep_for(std::chrono::seconds(1));
    for (auto& one : started) {
      one->stat0 = StatCpuSeconds(one->pid);
      one->threads0 = SampleThreads(one->pid);
    }
    const Clock::time_point start = Clock::now();
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
    results.assign(started.size(), RunResult{});
    for (std::size_t i = 0; i < started.size(); ++i) {
      const Started& one = *started[i];
      RunResult& result = results[i];
      result.statMsPerS = (StatCpuSeconds(one.pid) - one.stat0) * 1000 / elapsed;
      double run = 0;
      for (const auto& [tid, after] : SampleThreads(one.pid)) {
        const auto before = one.threads0.find(tid);
        const double cpu0 = before == one.threads0.end() ? 0 : before->second.cpuSeconds;
        const long long wake0 = before == one.threads0.end() ? 0 : before->second.wakeups;
        run += after.cpuSeconds - cpu0;
        result.wakeupsPerS[after.name] += static_cast<double>(after.wakeups - wake0) / elapsed;
      }
      result.runMsPerS = run * 1000 / elapsed;
    }
  }
  for (auto& one : started) {
    ::kill(one->pid, SIGTERM);
    int status = 0;
    ::waitpid(one->pid, &status, 0);
  }
  return ok;
}

}  // namespace

int main(int argc, char* argv[]) {
  const double seconds = argc > 1 ? std::atof(argv[1]) : 25;
  const int runs = argc > 2 ? std::atoi(argv[2]) : 3;
  std::vector<std::string> monitors(argv + std::min(argc, 3), argv + argc);
  if (monitors.empty()) monitors.push_back(SERIAL_MONITOR_PROGRAM);
  std::printf("idle for %.0f s, %d runs, side by side:\n", seconds, runs);
  std::vector<std::vector<double>> stat(monitors.size()), run(monitors.size());
  std::vector<std::map<std::string, std::vector<double>>> wakeups(monitors.size());
  for (int r = 0; r < runs; ++r) {
    std::vector<RunResult> results;
    if (!Run(monitors, seconds, results)) return 1;
    for (std::size_t i = 0; i < monitors.size(); ++i) {
      const RunResult& result = results[i];
      stat[i].push_back(result.statMsPerS);
      run[i].push_back(result.runMsPerS);
      std::printf("run %d: %6.2f ms/s CPU (schedstat), %6.2f ms/s (utime+stime); wake-ups/s:", r + 1, result.runMsPerS,
                  result.statMsPerS);
      for (const auto& [name, rate] : result.wakeupsPerS) {
        std::printf(" %s %.1f", name.c_str(), rate);
        wakeups[i][name].push_back(rate);
      }
      std::printf("  %s\n", monitors[i].c_str());
    }
  }
  for (std::size_t i = 0; i < monitors.size(); ++i) {
    std::printf("median: %6.2f ms/s CPU (schedstat), %6.2f ms/s (utime+stime); wake-ups/s:", Median(run[i]),
                Median(stat[i]));
    for (const auto& [name, rates] : wakeups[i]) std::printf(" %s %.1f", name.c_str(), Median(rates));
    std::printf("  %s\n", monitors[i].c_str());
  }
  return 0;
}
