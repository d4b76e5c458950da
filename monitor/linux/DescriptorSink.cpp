#include "DescriptorSink.h"

#include "Printable.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Largest write to a regular file.
constexpr std::size_t kFileChunk = 1u << 20;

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

}  // namespace

TDescriptorSink::TDescriptorSink(int fd, bool ownsFd, int messageFd, TWrite write)
    : fd_(fd), ownsFd_(ownsFd), messageFd_(messageFd), write_(std::move(write)) {
  struct stat st {};
  regularFile_ = ::fstat(fd_, &st) == 0 && S_ISREG(st.st_mode);
  if (::pipe2(stopPipe_, O_CLOEXEC) != 0) stopPipe_[0] = stopPipe_[1] = -1;  // poll() skips it
  InstallInterruptHandler();
}

TDescriptorSink::~TDescriptorSink() {
  for (int& fd : stopPipe_)
    if (fd >= 0) ::close(fd);
  if (ownsFd_) ::close(fd_);
}

std::thread TDescriptorSink::Start(std::function<void()> run) {
  // The writer takes no signals but the one that interrupts it: the others stay with the GUI
  // thread's handlers, and a write to a closed pipe fails with EPIPE instead of raising SIGPIPE.
  sigset_t blocked;
  sigset_t previous;
  sigfillset(&blocked);
  sigdelset(&blocked, InterruptSignal());
  pthread_sigmask(SIG_SETMASK, &blocked, &previous);
  std::thread thread(std::move(run));
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  writer_ = thread.native_handle();
  return thread;
}

void TDescriptorSink::Stop() {
  if (stopPipe_[1] < 0) return;
  const char byte = 1;
  [[maybe_unused]] const ssize_t ignored = ::write(stopPipe_[1], &byte, 1);
}

void TDescriptorSink::Interrupt() { pthread_kill(writer_, InterruptSignal()); }

std::string TDescriptorSink::ErrorWords(int error) const { return std::strerror(error); }

bool TDescriptorSink::ReaderGone(int error) const { return error == EPIPE; }

TLineSink::TWritten TDescriptorSink::WriteSome(std::string_view data, const std::atomic<bool>& giveUp,
                                               bool wakeOnStop) {
  return WriteSomeTo(fd_, data, giveUp, wakeOnStop, true);
}

// Waits for room with poll() (together with the stop pipe when `wakeOnStop`), then writes once,
// never more than a pipe takes without blocking once poll() has reported room. An interruption
// returns here, which ends the write once `giveUp` is set.
TLineSink::TWritten TDescriptorSink::WriteSomeTo(int fd, std::string_view data, const std::atomic<bool>& giveUp,
                                                 bool wakeOnStop, bool toOutput) {
  const std::size_t chunk = toOutput && regularFile_ ? kFileChunk : PIPE_BUF;
  for (;;) {
    if (giveUp.load()) return {TOutcome::Stopped, 0, 0};
    pollfd fds[2] = {{fd, POLLOUT, 0}, {wakeOnStop ? stopPipe_[0] : -1, POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;  // stopped or not, looked at above
      return {TOutcome::Failed, 0, errno};
    }
    if (fds[1].revents != 0) return {TOutcome::Stopped, 0, 0};
    if (fds[0].revents == 0) continue;
    const std::size_t count = std::min(chunk, data.size());
    const ssize_t n = toOutput && write_ ? write_(fd, data.data(), count) : ::write(fd, data.data(), count);
    if (n >= 0) return {TOutcome::Done, static_cast<std::size_t>(n), 0};
    if (errno == EINTR || errno == EAGAIN) continue;
    return {toOutput && DiskFull(errno) ? TOutcome::Full : TOutcome::Failed, 0, errno};
  }
}

// Only a regular file can take bytes back: its end is where the next write goes.
void TDescriptorSink::TakeBack(std::size_t size) {
  if (!regularFile_) return;
  const off_t end = ::lseek(fd_, 0, SEEK_CUR);
  if (end < static_cast<off_t>(size)) return;
  const off_t lineStart = end - static_cast<off_t>(size);
  if (::ftruncate(fd_, lineStart) == 0) ::lseek(fd_, lineStart, SEEK_SET);
}

void TDescriptorSink::Say(const std::string& text, const std::atomic<bool>& giveUp, bool wakeOnStop) {
  if (messageFd_ < 0) return;
  const std::string line = "monitor: " + EscapeControls(text) + "\n";  // it names the output: a path from outside
  for (std::string_view rest = line; !rest.empty();) {
    const TWritten part = WriteSomeTo(messageFd_, rest, giveUp, wakeOnStop, false);
    if (part.outcome != TOutcome::Done) return;
    rest.remove_prefix(part.done);
  }
}
