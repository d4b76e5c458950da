#include "LineWriter.h"

#include "Ansi.h"
#include "FileFailure.h"
#include "Printable.h"

#include <QMetaObject>

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <cstdio>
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

// A stopped writer that waits in a write is interrupted with this signal; its handler does nothing,
// and without SA_RESTART the write returns (with what it wrote, or EINTR).
int InterruptSignal() { return SIGRTMIN + 4; }

void InstallInterruptHandler() {
  static std::once_flag once;
  std::call_once(once, [] {
    struct sigaction action {};
    action.sa_handler = [](int) {};
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;
    sigaction(InterruptSignal(), &action, nullptr);
  });
}

bool DiskFull(int error) { return error == ENOSPC || error == EDQUOT; }

// How long the writer's last message (lines given up) may wait for standard error at exit.
constexpr std::chrono::milliseconds kLastWordsGrace{100};
// How often a stopped writer is interrupted until it ends.
constexpr std::chrono::milliseconds kInterruptEvery{10};

}  // namespace

TLineOutput::TLineOutput(int fd, bool ownsFd, Options options, QObject* context,
                         std::function<void(int error)> onFailure)
    : fd_(fd), ownsFd_(ownsFd), options_(std::move(options)), context_(context), onFailure_(std::move(onFailure)) {
  struct stat st {};
  regularFile_ = ::fstat(fd_, &st) == 0 && S_ISREG(st.st_mode);
  if (::pipe2(stopPipe_, O_CLOEXEC) != 0) stopPipe_[0] = stopPipe_[1] = -1;  // poll() skips it
  Utf8Table();  // built here rather than on the first delivery
  InstallInterruptHandler();

  // The writer takes no signals but the one that interrupts it: the others stay with the GUI
  // thread's handlers, and a write to a closed pipe fails with EPIPE instead of raising SIGPIPE.
  sigset_t blocked;
  sigset_t previous;
  sigfillset(&blocked);
  sigdelset(&blocked, InterruptSignal());
  pthread_sigmask(SIG_SETMASK, &blocked, &previous);
  thread_ = std::thread([this] { Run(); });
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
}

TLineOutput::~TLineOutput() {
  std::unique_lock lock(mutex_);
  const auto start = std::chrono::steady_clock::now();
  const auto limit = options_.exitLimit.count() > 0 ? start + options_.exitLimit
                                                    : std::chrono::steady_clock::time_point::max();
  auto deadline = std::min(start + options_.exitGrace, limit);
  std::uint64_t seen = written_.load();
  while (!caughtUp_ && !ended_) {
    if (idle_.wait_until(lock, deadline) != std::cv_status::timeout) continue;
    // A log is written out for as long as it keeps taking bytes, up to its limit.
    if (!options_.drainAtExit || written_.load() == seen || std::chrono::steady_clock::now() >= limit) break;
    seen = written_.load();
    deadline = std::min(std::chrono::steady_clock::now() + options_.exitGrace, limit);
  }
  stop_ = true;
  stopping_.store(true);
  lock.unlock();
  wake_.notify_all();
  if (stopPipe_[1] >= 0) {
    const char byte = 1;
    [[maybe_unused]] const ssize_t ignored = ::write(stopPipe_[1], &byte, 1);
  }

  // A write to a terminal that has stopped reading waits however it was polled for: the writer is
  // interrupted until it ends, and its last message gets a short time before it is given up too.
  lock.lock();
  std::chrono::steady_clock::time_point lastWordsDeadline{};
  while (!ended_) {
    if (idle_.wait_for(lock, kInterruptEvery, [this] { return ended_; })) break;
    if (lastWords_.load()) {
      const auto now = std::chrono::steady_clock::now();
      if (lastWordsDeadline == std::chrono::steady_clock::time_point{}) lastWordsDeadline = now + kLastWordsGrace;
      if (now < lastWordsDeadline) continue;
      abandon_.store(true);
    }
    pthread_kill(thread_.native_handle(), InterruptSignal());
  }
  lock.unlock();
  thread_.join();

  for (int& fd : stopPipe_)
    if (fd >= 0) ::close(fd);
  if (ownsFd_) ::close(fd_);
}

std::unique_ptr<TLineOutput> TLineOutput::StandardOutput(QObject* context, std::function<void(int error)> onFailure) {
  Options options;
  options.windowShown = false;
  return std::make_unique<TLineOutput>(STDOUT_FILENO, false, std::move(options), context, std::move(onFailure));
}

namespace {

// Why the log file `path` cannot be opened (`error` from open()), and what to do about it.
std::string LogOpenError(const std::string& path, int error) {
  const std::string file = "the log file " + path;
  struct stat st {};
  const bool exists = ::stat(path.c_str(), &st) == 0;
  if (error == ENXIO && exists && S_ISFIFO(st.st_mode))
    return file + " is a FIFO that nobody reads; start its reader first (e.g. `cat " + path +
           "`), or name a regular file";
  if (error == ENXIO && exists && S_ISSOCK(st.st_mode)) return file + " is a socket; name a regular file";
  const auto words = [&](TFileProblem problem) { return FileProblemWords(problem, file, path, "monitor.log"); };
  switch (error) {
    case EISDIR: return words(TFileProblem::IsFolder);
    case ENOENT: return words(TFileProblem::NoFolder);
    case ENOTDIR: return words(TFileProblem::PathNotFolder);
    case EACCES:
    case EPERM: return words(TFileProblem::Denied);
    case EROFS: return words(TFileProblem::ReadOnly);
    case ENOSPC:
    case EDQUOT: return words(TFileProblem::DiskFull);
    default:
      return "cannot open " + file + ": " + std::strerror(error) + "; name another file";
  }
}

}  // namespace

std::unique_ptr<TLineOutput> TLineOutput::OpenLog(const std::string& path, std::string& error, bool windowShown) {
  // Non-blocking, so that a FIFO without a reader is refused instead of hanging the open.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, 0644);
  if (fd < 0) {
    error = LogOpenError(path, errno);
    return nullptr;
  }
  error.clear();
  Options options;
  options.name = "the log file " + path;
  options.drainAtExit = true;
  options.exitGrace = std::chrono::milliseconds(2000);
  options.exitLimit = std::chrono::milliseconds(2000);
  options.windowShown = windowShown;
  return std::make_unique<TLineOutput>(fd, true, std::move(options));
}

void TLineOutput::Append(std::initializer_list<std::string_view> lines) { Append(lines.begin(), lines.size()); }

void TLineOutput::Append(const std::string_view* first, std::size_t count) {
  if (count == 0 || failed_.load(std::memory_order_relaxed)) return;
  const std::string_view* const last = first + count;
  const auto& table = Utf8Table();
  {
    std::lock_guard lock(mutex_);
    if (ended_) return;
    if (!dropping_) {
      const std::size_t before = pending_.size();
      std::size_t most = 0;
      for (const std::string_view* line = first; line != last; ++line) most += (options_.fromAnsi ? 3 : 1) * line->size() + options_.lineBreak.size();
      pending_.resize(before + most);  // keeps the capacity once it has grown
      char* out = pending_.data() + before;
      for (const std::string_view* line = first; line != last; ++line) {
        if (!options_.fromAnsi) {
          std::memcpy(out, line->data(), line->size());
          out += line->size();
        } else {
          for (char c : *line) {
            const Utf8Char& u = table[static_cast<std::uint8_t>(c)];
            if (u.length == 1) {
              *out++ = u.bytes[0];
            } else {
              std::memcpy(out, u.bytes, u.length);
              out += u.length;
            }
          }
        }
        std::memcpy(out, options_.lineBreak.data(), options_.lineBreak.size());
        out += options_.lineBreak.size();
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
    if (dropping_) droppedLines_ += count;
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

std::string TLineOutput::LostLinesWords() const {
  return options_.windowShown ? " (the window has them all)" : "; they are lost";
}

void TLineOutput::Run() {
  std::unique_lock lock(mutex_);
  for (;;) {
    if (stop_) break;
    if (full_) {
      // The disk was full: once a write goes through again, the file says how many lines it lacks.
      if (wake_.wait_for(lock, options_.retryInterval, [this] { return stop_; })) break;
      const std::size_t left = std::exchange(droppedLines_, 0);
      dropping_ = false;  // lines from now on queue behind the note
      lock.unlock();
      const std::string note = "monitor: " + std::to_string(left) +
                               " lines were left out here: there was no room on the disk for them\n";
      int error = 0;
      std::size_t done = 0;
      const WriteResult result = WriteAll(fd_, note.data(), note.size(), true, true, &done, &error);
      lock.lock();
      if (result == WriteResult::Done) {
        full_ = false;
        lock.unlock();
        Message("monitor: " + options_.name + " has room again; " + std::to_string(left) +
                    " lines were left out of it, and a line in it says so",
                true);
        lock.lock();
        continue;
      }
      // Still full (or stopped, or failed): the note and the lines queued behind it are left out.
      droppedLines_ += left + CountLines(pending_.data(), pending_.size());
      pending_.clear();
      dropping_ = true;
      if (result == WriteResult::Full) continue;
      if (result == WriteResult::Failed) {
        failed_.store(true);
        lock.unlock();
        Message("monitor: cannot write to " + options_.name + ": " + std::strerror(error) +
                    "; nothing more is written to it",
                true);
        lock.lock();
      }
      break;
    }
    if (!pending_.empty()) {
      writing_.swap(pending_);
      inFlight_.store(writing_.size());
      lock.unlock();
      int error = 0;
      std::size_t done = 0;
      const WriteResult result = WriteAll(fd_, writing_.data(), writing_.size(), true, true, &done, &error);
      const std::size_t unwritten = CountLines(writing_.data() + done, writing_.size() - done);
      writing_.clear();
      inFlight_.store(0);
      if (writing_.capacity() > kKeepCapacity) std::string().swap(writing_);
      if (result == WriteResult::Full) {
        lock.lock();
        // What was not written, and what came meanwhile, is left out; what comes next too, until
        // there is room again.
        full_ = true;
        dropping_ = true;
        droppedLines_ += unwritten + CountLines(pending_.data(), pending_.size());
        pending_.clear();
        caughtUp_ = true;
        idle_.notify_all();
        lock.unlock();
        Message("monitor: " + options_.name + ": " + std::strerror(error) +
                    "; lines are left out of it until there is room again (tried each second)",
                true);
        lock.lock();
        continue;
      }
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
                  " lines were left out of it" + LostLinesWords(),
              true);
      lock.lock();
      continue;
    }
    caughtUp_ = true;
    idle_.notify_all();
    wake_.wait(lock, [this] { return stop_ || !pending_.empty() || droppedLines_ > 0; });
  }
  // Stopped, or the descriptor failed: whatever is still queued is given up, and said so.
  const bool failed = failed_.load();
  if (!failed) unwrittenLines_ += CountLines(pending_.data(), pending_.size());
  pending_.clear();
  const std::size_t lost = unwrittenLines_ + droppedLines_;
  lastWords_.store(true);
  lock.unlock();
  if (lost > 0 && !failed)
    Message("monitor: " + options_.name + " did not take its last " + std::to_string(lost) +
                " lines before the end; they were not written to it" +
                (options_.windowShown ? " (the window had them)" : " and are lost"),
            false);
  lock.lock();
  ended_ = true;
  idle_.notify_all();
}

// Writes `data` to `fd`, waiting for room with poll() (together with the stop pipe when `untilStop`),
// and never more at a time than a pipe takes without blocking once poll() has reported room. An
// interruption returns here, which ends the write once stopped (or abandoned). `done` is what was
// written.
TLineOutput::WriteResult TLineOutput::WriteAll(int fd, const char* data, std::size_t size, bool toOutput,
                                              bool untilStop, std::size_t* done, int* error) {
  const std::size_t chunk = toOutput && regularFile_ ? kFileChunk : PIPE_BUF;
  const std::atomic<bool>& giveUp = untilStop ? stopping_ : abandon_;
  std::size_t offset = 0;
  while (offset < size) {
    // Once stopped, no further write starts; the last message is given up only when interrupted
    // while it waits, so a reader with room always gets it.
    if (untilStop && giveUp.load()) {
      *done = offset;
      return WriteResult::Stopped;
    }
    pollfd fds[2] = {{fd, POLLOUT, 0}, {untilStop ? stopPipe_[0] : -1, POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR && !giveUp.load()) continue;
      if (errno == EINTR) {
        *done = offset;
        return WriteResult::Stopped;
      }
      *error = errno;
      *done = offset;
      return WriteResult::Failed;
    }
    if (fds[1].revents != 0) {
      *done = offset;
      return WriteResult::Stopped;
    }
    if (fds[0].revents == 0) continue;
    const std::size_t count = std::min(chunk, size - offset);
    const ssize_t n = toOutput && options_.write ? options_.write(fd, data + offset, count)
                                                 : ::write(fd, data + offset, count);
    if (n < 0) {
      if (errno == EINTR && giveUp.load()) {
        *done = offset;
        return WriteResult::Stopped;
      }
      if (errno == EINTR || errno == EAGAIN) continue;
      *error = errno;
      if (toOutput && DiskFull(errno)) {
        *done = RollBackCutLine(data, offset);
        return WriteResult::Full;
      }
      *done = offset;
      return WriteResult::Failed;
    }
    offset += static_cast<std::size_t>(n);
    if (toOutput) {
      inFlight_.fetch_sub(std::min(static_cast<std::size_t>(n), inFlight_.load()));
      written_.fetch_add(static_cast<std::uint64_t>(n));
    }
  }
  *done = offset;
  return WriteResult::Done;
}

// Buffers hold whole lines, so the bytes written since the last line break in `data` are the start
// of a line the disk had no room for. Taking them back off the end of a file (where the next write
// goes) keeps the file a sequence of whole lines; on anything but a file they cannot be taken back.
std::size_t TLineOutput::RollBackCutLine(const char* data, std::size_t written) {
  std::size_t lineEnd = written;
  while (lineEnd > 0 && data[lineEnd - 1] != '\n') --lineEnd;
  const std::size_t cut = written - lineEnd;
  if (cut == 0 || !regularFile_) return cut == 0 ? written : lineEnd;
  const off_t end = ::lseek(fd_, 0, SEEK_CUR);
  if (end >= static_cast<off_t>(cut)) {
    const off_t lineStart = end - static_cast<off_t>(cut);
    if (::ftruncate(fd_, lineStart) == 0) ::lseek(fd_, lineStart, SEEK_SET);
  }
  return lineEnd;
}

// One line on the message descriptor, from the writer. While running it waits for room and gives up
// once stopped; the last message (`untilStop` false) is given up only once abandoned.
void TLineOutput::Message(const std::string& text, bool untilStop) {
  if (options_.messageFd < 0) return;
  const std::string line = EscapeControls(text) + "\n";  // it names the output: a path from outside
  int error = 0;
  std::size_t done = 0;
  WriteAll(options_.messageFd, line.data(), line.size(), false, untilStop, &done, &error);
}
