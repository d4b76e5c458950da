// TLineOutput: the memo's lines written to a file descriptor as UTF-8, one line each, by a thread of
// its own, so that a reader that stalls (a paused pager, a pipe nobody reads, a slow disk) never
// blocks the GUI thread and with it the line.
//
// The GUI thread only converts each line into a queue (a buffer that the writer swaps for its own
// empty one, so a steady stream allocates nothing). The queue is bounded: when a delivery's lines do
// not fit, they and everything after them are left out of this output until the writer has written
// everything queued; it then says on the message descriptor (standard error) how many lines were
// left out, and lines are taken again.
//
// The writer waits for room with poll(), together with a stop pipe, and writes at most PIPE_BUF
// bytes at a time to anything but a regular file. A terminal takes a write only once all of it fits,
// so a write can still wait for a reader that has stopped; the end therefore never relies on the
// writer returning by itself: once stopped, the writer is interrupted by a signal until it ends. At
// exit (destruction) it gets a grace time to write what is queued; a log (drain) keeps writing for
// as long as it makes progress, up to a limit in all (a reader that takes a little now and then must
// not hold the end up). What is then still queued is given up, with one line on the message
// descriptor, which gets a short time of its own before that write is interrupted too.
//
// A full disk (ENOSPC, EDQUOT) does not end the output. A line cut short by it is rolled back: the
// file is truncated to the end of its last whole line at once, rather than the line being completed
// later, because room may never come back and the file must not end in part of a line (which would
// read as a shorter line). The lines that come while the disk is full are counted and left out, and the writer tries again each `retryInterval`: once a write succeeds, the file gets one line
// saying how many lines were left out there, and whole lines follow.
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
#include <vector>
#include <cstdint>
#include <sys/types.h>

class TLineOutput {
 public:
  struct Options {
    // How messages on standard error name this output: "standard output", "the log file /tmp/x".
    std::string name = "standard output";
    // Most bytes queued and not yet written.
    std::size_t bound = 64u << 20;
    // At exit: when false, what is queued gets at most `exitGrace` to be written; when true, the
    // writer goes on while it makes progress and stops once it has written nothing for `exitGrace`,
    // or once `exitLimit` has passed since the end began (zero: no limit).
    bool drainAtExit = false;
    std::chrono::milliseconds exitGrace{300};
    std::chrono::milliseconds exitLimit{0};
    // Where the writer reports lines left out, unwritten lines and write errors; -1: nowhere.
    int messageFd = 2;
    // Whether a window shows the lines this output leaves out. Without one (a headless run) they
    // are gone, and the messages say so instead of pointing at the window.
    bool windowShown = true;
    // Lines are single-byte Windows-1252 text, written as UTF-8; false: written as they are.
    bool fromAnsi = true;
    // What follows each line: "\r\n" for a terminal in raw mode; empty passes bytes through as
    // they come (the terminal face's screen).
    std::string lineBreak = "\n";
    // While the disk is full, how often a write is tried again.
    std::chrono::milliseconds retryInterval{1000};
    // Every write to the descriptor goes through this (::write when empty): tests make it fail.
    std::function<ssize_t(int fd, const void* data, std::size_t size)> write;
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
  // The same for `count` lines from `first` (none: nothing is queued).
  void Append(const std::string_view* first, std::size_t count);
  void Append(const std::vector<std::string_view>& lines) { Append(lines.data(), lines.size()); }

  // Standard output, for the headless echo (no window shows what it leaves out): given up after a
  // short grace at exit.
  static std::unique_ptr<TLineOutput> StandardOutput(QObject* context, std::function<void(int error)> onFailure);
  // A log file opened for append (created with mode 0644 when absent); what is queued is written at
  // exit while the file takes it, for 2 s at most. Answers null and sets `error` to a one-line reason, with what to do, when the file
  // cannot be opened; a FIFO without a reader is refused at once, never waited for.
  static std::unique_ptr<TLineOutput> OpenLog(const std::string& path, std::string& error, bool windowShown = true);

  // For tests: lines left out since the last report, and bytes queued now.
  std::size_t DroppedLines() const;
  std::size_t QueuedBytes() const;

 private:
  enum class WriteResult { Done, Stopped, Failed, Full };

  void Run();
  // Writes `data` to `fd`. `toOutput`: the output's own descriptor, through the write seam, with the
  // full-disk handling. `untilStop`: gives up once stopped; else only once abandoned.
  WriteResult WriteAll(int fd, const char* data, std::size_t size, bool toOutput, bool untilStop, std::size_t* done,
                       int* error);
  // Takes a cut line back off the end of the file: `written` bytes of `data` went out before the disk
  // was full; answers where the last whole line ends in `data`.
  std::size_t RollBackCutLine(const char* data, std::size_t written);
  void Message(const std::string& text, bool untilStop);
  std::string LostLinesWords() const;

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
  bool full_ = false;             // guarded by mutex_: the disk was full; trying again each interval
  std::atomic<bool> stopping_{false};  // stop_, for the writer's checks between writes
  std::atomic<bool> lastWords_{false};  // the writer is writing its last message
  std::atomic<bool> abandon_{false};    // the last message took too long: give it up
  std::atomic<bool> failed_{false};
  std::atomic<std::size_t> inFlight_{0};  // swapped out and not yet written
  std::atomic<std::uint64_t> written_{0};

  std::string writing_;  // the writer's buffer
  std::size_t unwrittenLines_ = 0;  // lines given up at exit
  std::thread thread_;
};
