#include "LineOutput.h"

#include "Ansi.h"

#include <QMetaObject>

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// A writer buffer that grew this large during a burst is given back once written.
constexpr std::size_t kKeepCapacity = 1u << 20;
// Largest write to a regular file.
constexpr std::size_t kFileChunk = 1u << 20;

struct Utf8Char {
  char bytes[3];
  std::uint8_t length;
};

// The UTF-8 form of each Windows-1252 byte.
const std::array<Utf8Char, 256>& Utf8Table() {
  static const std::array<Utf8Char, 256> table = [] {
    std::array<Utf8Char, 256> t{};
    for (int b = 0; b < 256; ++b) {
      const char16_t u = AnsiToUnicode(static_cast<std::uint8_t>(b));
      Utf8Char& c = t[static_cast<std::size_t>(b)];
      if (u < 0x80) {
        c = {{static_cast<char>(u), 0, 0}, 1};
      } else if (u < 0x800) {
        c = {{static_cast<char>(0xC0 | (u >> 6)), static_cast<char>(0x80 | (u & 0x3F)), 0}, 2};
      } else {
        c = {{static_cast<char>(0xE0 | (u >> 12)), static_cast<char>(0x80 | ((u >> 6) & 0x3F)),
              static_cast<char>(0x80 | (u & 0x3F))},
             3};
      }
    }
    return t;
  }();
  return table;
}

std::size_t CountLines(const char* data, std::size_t size) {
  return static_cast<std::size_t>(std::count(data, data + size, '\n'));
}

}  // namespace

TLineOutput::TLineOutput(int fd, bool ownsFd, Options options, QObject* context,
                         std::function<void(int error)> onFailure)
    : fd_(fd), ownsFd_(ownsFd), options_(std::move(options)), context_(context), onFailure_(std::move(onFailure)) {
  struct stat st {};
  regularFile_ = ::fstat(fd_, &st) == 0 && S_ISREG(st.st_mode);
  if (::pipe2(stopPipe_, O_CLOEXEC) != 0) stopPipe_[0] = stopPipe_[1] = -1;  // poll() skips it
  Utf8Table();  // built here rather than on the first delivery

  // The writer takes no signals: they stay with the GUI thread's handlers, and a write to a closed
  // pipe fails with EPIPE instead of raising SIGPIPE.
  sigset_t all;
  sigset_t previous;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &previous);
  thread_ = std::thread([this] { Run(); });
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
}

TLineOutput::~TLineOutput() {
  {
    std::unique_lock lock(mutex_);
    auto deadline = std::chrono::steady_clock::now() + options_.exitGrace;
    std::uint64_t seen = written_.load();
    while (!caughtUp_ && !ended_) {
      if (idle_.wait_until(lock, deadline) != std::cv_status::timeout) continue;
      // A log is written out for as long as it keeps taking bytes.
      if (!options_.drainAtExit || written_.load() == seen) break;
      seen = written_.load();
      deadline = std::chrono::steady_clock::now() + options_.exitGrace;
    }
    stop_ = true;
  }
  wake_.notify_all();
  if (stopPipe_[1] >= 0) {
    const char byte = 1;
    [[maybe_unused]] const ssize_t ignored = ::write(stopPipe_[1], &byte, 1);
  }
  thread_.join();

  const std::size_t lost = unwrittenLines_ + droppedLines_;
  if (lost > 0 && !failed_.load())
    Message("monitor: " + options_.name + " did not take its last " + std::to_string(lost) +
                " lines before the end; they were not written to it (the window had them)",
            false);
  for (int& fd : stopPipe_)
    if (fd >= 0) ::close(fd);
  if (ownsFd_) ::close(fd_);
}

std::unique_ptr<TLineOutput> TLineOutput::StandardOutput(QObject* context, std::function<void(int error)> onFailure) {
  return std::make_unique<TLineOutput>(STDOUT_FILENO, false, Options{}, context, std::move(onFailure));
}

std::unique_ptr<TLineOutput> TLineOutput::OpenLog(const std::string& path, std::string& error) {
  // Non-blocking, so that a FIFO without a reader is refused instead of hanging the open.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, 0644);
  if (fd < 0) {
    error = "cannot open the log file " + path + ": " + std::strerror(errno);
    return nullptr;
  }
  error.clear();
  Options options;
  options.name = "the log file " + path;
  options.drainAtExit = true;
  options.exitGrace = std::chrono::milliseconds(2000);
  return std::make_unique<TLineOutput>(fd, true, std::move(options));
}

void TLineOutput::Append(std::initializer_list<std::string_view> lines) {
  if (failed_.load(std::memory_order_relaxed)) return;
  const auto& table = Utf8Table();
  {
    std::lock_guard lock(mutex_);
    if (ended_) return;
    if (!dropping_) {
      const std::size_t before = pending_.size();
      std::size_t most = 0;
      for (std::string_view line : lines) most += 3 * line.size() + 1;
      pending_.resize(before + most);  // keeps the capacity once it has grown
      char* out = pending_.data() + before;
      for (std::string_view line : lines) {
        for (char c : line) {
          const Utf8Char& u = table[static_cast<std::uint8_t>(c)];
          if (u.length == 1) {
            *out++ = u.bytes[0];
          } else {
            std::memcpy(out, u.bytes, u.length);
            out += u.length;
          }
        }
        *out++ = '\n';
      }
      pending_.resize(static_cast<std::size_t>(out - pending_.data()));
      if (pending_.size() + inFlight_.load(std::memory_order_relaxed) <= options_.bound) {
        caughtUp_ = false;
      } else {
        // Full: this delivery and the ones after it are left out until the writer catches up.
        pending_.resize(before);
        dropping_ = true;
      }
    }
    if (dropping_) droppedLines_ += lines.size();
  }
  wake_.notify_one();
}

std::size_t TLineOutput::DroppedLines() const {
  std::lock_guard lock(mutex_);
  return droppedLines_;
}

std::size_t TLineOutput::QueuedBytes() const {
  std::lock_guard lock(mutex_);
  return pending_.size() + inFlight_.load();
}

void TLineOutput::Run() {
  std::unique_lock lock(mutex_);
  for (;;) {
    if (stop_) break;
    if (!pending_.empty()) {
      writing_.swap(pending_);
      inFlight_.store(writing_.size());
      lock.unlock();
      int error = 0;
      std::size_t done = 0;
      const WriteResult result = WriteAll(fd_, writing_.data(), writing_.size(), &done, &error);
      const std::size_t unwritten = CountLines(writing_.data() + done, writing_.size() - done);
      writing_.clear();
      inFlight_.store(0);
      if (writing_.capacity() > kKeepCapacity) std::string().swap(writing_);
      if (result == WriteResult::Failed) {
        failed_.store(true);
        if (error != EPIPE || !onFailure_)
          Message("monitor: cannot write to " + options_.name + ": " + std::strerror(error) +
                      "; nothing more is written to it",
                  true);
        if (onFailure_ && context_)
          QMetaObject::invokeMethod(context_, [f = onFailure_, error] { f(error); }, Qt::QueuedConnection);
      }
      lock.lock();
      if (result != WriteResult::Done) {
        unwrittenLines_ += unwritten;
        break;
      }
      continue;
    }
    // Everything taken so far is written: the reader has caught up.
    if (droppedLines_ > 0) {
      const std::size_t dropped = std::exchange(droppedLines_, 0);
      dropping_ = false;
      lock.unlock();
      Message("monitor: " + options_.name + " did not keep up; " + std::to_string(dropped) +
                  " lines were left out of it (the window has them all)",
              true);
      lock.lock();
      continue;
    }
    caughtUp_ = true;
    idle_.notify_all();
    wake_.wait(lock, [this] { return stop_ || !pending_.empty() || droppedLines_ > 0; });
  }
  // Stopped, or the descriptor failed: whatever is still queued is given up.
  if (!failed_.load()) unwrittenLines_ += CountLines(pending_.data(), pending_.size());
  pending_.clear();
  ended_ = true;
  idle_.notify_all();
}

// Writes `data` to `fd`, waiting for room with poll() together with the stop pipe, and never more
// at a time than a pipe takes without blocking once poll() has reported room. `done` is what was
// written.
TLineOutput::WriteResult TLineOutput::WriteAll(int fd, const char* data, std::size_t size, std::size_t* done,
                                              int* error) {
  const bool progress = fd == fd_;
  const std::size_t chunk = progress && regularFile_ ? kFileChunk : PIPE_BUF;
  std::size_t offset = 0;
  while (offset < size) {
    pollfd fds[2] = {{fd, POLLOUT, 0}, {stopPipe_[0], POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      *error = errno;
      *done = offset;
      return WriteResult::Failed;
    }
    if (fds[1].revents != 0) {
      *done = offset;
      return WriteResult::Stopped;
    }
    if (fds[0].revents == 0) continue;
    const ssize_t n = ::write(fd, data + offset, std::min(chunk, size - offset));
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      *error = errno;
      *done = offset;
      return WriteResult::Failed;
    }
    offset += static_cast<std::size_t>(n);
    if (progress) {
      inFlight_.fetch_sub(static_cast<std::size_t>(n));
      written_.fetch_add(static_cast<std::uint64_t>(n));
    }
  }
  *done = offset;
  return WriteResult::Done;
}

// One line on the message descriptor. From the writer it waits for room (and can be stopped); at
// exit it is written only if there is room now, so a stalled standard error cannot hold the end up.
void TLineOutput::Message(const std::string& text, bool mayWait) {
  const std::string line = text + "\n";
  if (mayWait) {
    int error = 0;
    std::size_t done = 0;
    WriteAll(options_.messageFd, line.data(), line.size(), &done, &error);
    return;
  }
  pollfd p{options_.messageFd, POLLOUT, 0};
  if (::poll(&p, 1, 0) == 1 && (p.revents & POLLOUT))
    [[maybe_unused]] const ssize_t ignored = ::write(options_.messageFd, line.data(), std::min(line.size(), std::size_t{PIPE_BUF}));
}
