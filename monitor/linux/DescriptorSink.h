// The line writer's output on a POSIX file descriptor: standard output, standard error, a log file,
// a FIFO, a terminal.
//
// The writer waits for room with poll(), together with a stop pipe, and writes at most PIPE_BUF
// bytes at a time to anything but a regular file (a pipe then takes a write without blocking once
// poll() has reported room). A terminal takes a write only once all of it fits, so a write can still
// wait for a reader that has stopped: the writer's thread takes no signals but one, whose handler
// does nothing, and Interrupt sends it that signal so that the write returns. A write to a closed
// pipe fails with EPIPE instead of raising SIGPIPE.
//
// A full disk is ENOSPC or EDQUOT. A cut line is taken back off a regular file with ftruncate().
// Messages go to a second descriptor (standard error), "monitor: " first, their control characters
// written out, since they name things from outside.
#pragma once

#include "LineWriter.h"

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <sys/types.h>

class TDescriptorSink : public TLineSink {
 public:
  // Every write to the output's descriptor goes through this (::write when empty): tests make it fail.
  using TWrite = std::function<ssize_t(int fd, const void* data, std::size_t size)>;

  // Writes to `fd`, which it closes at the end when `ownsFd`; messages to `messageFd` (-1: nowhere).
  TDescriptorSink(int fd, bool ownsFd, int messageFd, TWrite write = {});
  ~TDescriptorSink() override;
  TDescriptorSink(const TDescriptorSink&) = delete;
  TDescriptorSink& operator=(const TDescriptorSink&) = delete;

  std::thread Start(std::function<void()> run) override;
  TWritten WriteSome(std::string_view data, const std::atomic<bool>& giveUp, bool wakeOnStop) override;
  void TakeBack(std::size_t size) override;
  void Say(const std::string& text, const std::atomic<bool>& giveUp, bool wakeOnStop) override;
  void Stop() override;
  void Interrupt() override;
  std::string ErrorWords(int error) const override;
  bool ReaderGone(int error) const override;

 private:
  // One write to `fd` once poll() says it has room; `toOutput`: the output's own descriptor, through
  // the write seam, with its chunk size and the full-disk rule.
  TWritten WriteSomeTo(int fd, std::string_view data, const std::atomic<bool>& giveUp, bool wakeOnStop, bool toOutput);

  const int fd_;
  const bool ownsFd_;
  const int messageFd_;
  const TWrite write_;
  bool regularFile_ = false;  // no poll, large writes
  int stopPipe_[2] = {-1, -1};
  pthread_t writer_{};
};
