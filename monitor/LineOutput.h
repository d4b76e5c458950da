// TLineOutput: the memo's lines written to a file descriptor as UTF-8, one line each, by a thread of
// its own, so that a reader that stalls (a paused pager, a pipe nobody reads, a slow disk) never
// blocks the GUI thread and with it the line.
//
// The GUI thread only converts each line into a queue (a buffer that the writer swaps for its own
// empty one, so a steady stream allocates nothing). The queue is bounded: when a delivery's lines do
// not fit, they and everything after them are left out of this output (the memo keeps them) until
// the writer has written everything queued; it then says on the message descriptor (standard error)
// how many lines were left out, and lines are taken again.
//
// The writer waits for room with poll(), together with a stop pipe, and writes at most PIPE_BUF
// bytes at a time to anything but a regular file, so it can always be stopped at once. At exit
// (destruction) it gets a grace time to write what is queued; a log (drain) keeps writing for as long
// as it makes progress. What is then still queued is given up, with one line on standard error.
#pragma once

#include <QObject>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <cstdint>

class TLineOutput {
 public:
  struct Options {
    // How messages on standard error name this output: "standard output", "the log file /tmp/x".
    std::string name = "standard output";
    // Most bytes queued and not yet written.
    std::size_t bound = 64u << 20;
    // At exit: when false, what is queued gets at most `exitGrace` to be written; when true, the
    // writer goes on while it makes progress and stops once it has written nothing for `exitGrace`.
    bool drainAtExit = false;
    std::chrono::milliseconds exitGrace{300};
    // Where the writer reports lines left out, unwritten lines and write errors.
    int messageFd = 2;
  };

  // Writes to `fd`, which it closes at the end when `ownsFd`. `onFailure` runs once, queued to the
  // thread of `context` (which outlives this output), when a write fails; `error` is the errno
  // (EPIPE: the reader went away). Errors other than EPIPE are also reported on the message fd.
  TLineOutput(int fd, bool ownsFd, Options options, QObject* context = nullptr,
              std::function<void(int error)> onFailure = {});
  ~TLineOutput();
  TLineOutput(const TLineOutput&) = delete;
  TLineOutput& operator=(const TLineOutput&) = delete;

  // Queues each line of `lines` (single-byte Windows-1252 text, as the memo takes it) as UTF-8
  // followed by "\n". All of them or none: a delivery's lines are never split. Never blocks on the
  // writer beyond the moment it takes to swap buffers.
  void Append(std::initializer_list<std::string_view> lines);

  // Standard output, for the headless echo: given up after a short grace at exit.
  static std::unique_ptr<TLineOutput> StandardOutput(QObject* context, std::function<void(int error)> onFailure);
  // A log file opened for append (created with mode 0644 when absent); everything queued is written
  // at exit. Answers null and sets `error` to a one-line reason when the file cannot be opened.
  static std::unique_ptr<TLineOutput> OpenLog(const std::string& path, std::string& error);

  // For tests: lines left out since the last report, and bytes queued now.
  std::size_t DroppedLines() const;
  std::size_t QueuedBytes() const;

 private:
  enum class WriteResult { Done, Stopped, Failed };

  void Run();
  WriteResult WriteAll(int fd, const char* data, std::size_t size, std::size_t* done, int* error);
  void Message(const std::string& text, bool mayWait);

  const int fd_;
  const bool ownsFd_;
  const Options options_;
  QObject* const context_;
  std::function<void(int)> onFailure_;
  bool regularFile_ = false;  // no poll, large writes
  int stopPipe_[2] = {-1, -1};

  mutable std::mutex mutex_;
  std::condition_variable wake_;  // the writer: lines queued, or stop
  std::condition_variable idle_;  // the destructor: the writer caught up, made progress or ended
  std::string pending_;           // queued by Append, guarded by mutex_
  std::size_t droppedLines_ = 0;  // guarded by mutex_
  bool dropping_ = false;         // guarded by mutex_: leave lines out until the writer catches up
  bool caughtUp_ = true;          // guarded by mutex_: nothing queued or being written
  bool stop_ = false;             // guarded by mutex_
  bool ended_ = false;            // guarded by mutex_: the writer ended (stopped or failed)
  std::atomic<bool> failed_{false};
  std::atomic<std::size_t> inFlight_{0};  // swapped out and not yet written
  std::atomic<std::uint64_t> written_{0};

  std::string writing_;  // the writer's buffer
  std::size_t unwrittenLines_ = 0;  // lines given up at exit
  std::thread thread_;
};
