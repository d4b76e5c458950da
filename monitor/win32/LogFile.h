// The monitor's log on Windows (--log, and the context menu's "Log to file..."): every line the
// memo gets, appended to a file as UTF-8 with CR LF line ends. The file is opened for appending
// (made when missing) and shared for reading, so that it can be watched meanwhile. Only a file on a
// disk is taken.
//
// The lines are written by a thread of its own, as the Linux monitor's log is: the GUI thread only
// converts each delivery's lines into a queue (a buffer the writer swaps for its own empty one).
// The queue is bounded: when a delivery's lines do not fit, they and everything after them are
// left out until the writer has written everything queued, and a message says how many.
//
// A full disk does not end the log. A line cut short by it is taken back off the file at once (the
// file never ends in part of a line), the lines that come meanwhile are counted and left out, and
// the writer tries again each `retryInterval`: once a write succeeds, the file gets one line saying
// how many lines were left out there, and whole lines follow. Any other write error ends the log,
// with a message. At the end (destruction) the writer goes on while it makes progress, for 2 s at
// most; what is then still queued is given up, with a message.
//
// Messages (one line each, without the program's name) go to OnMessage on the GUI thread: the
// writer keeps them until the next Write, StopLog or the end takes them.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

class TLogFile {
 public:
  struct Options {
    // Most bytes queued and not yet written.
    std::size_t bound = 64u << 20;
    // At the end: the writer goes on while it makes progress, stopping once it has written nothing
    // for `exitGrace` or once `exitLimit` has passed since the end began.
    std::chrono::milliseconds exitGrace{300};
    std::chrono::milliseconds exitLimit{2000};
    // While the disk is full, how often a write is tried again.
    std::chrono::milliseconds retryInterval{1000};
    // Asked before every write of `size` bytes to the file (nothing asked when empty): how many of
    // them the file takes (`allowed`, at most `size`), and the system's error that stops the write
    // after them (0: none). Tests make a disk full or failing with it, or slow.
    std::function<unsigned long(std::size_t size, std::size_t& allowed)> limit;
  };

  // Opens `path` (UTF-8); null, with `error` saying why not and what to do ("cannot create the log
  // file X: the folder Y does not exist; ..."), when it cannot be used.
  static std::unique_ptr<TLogFile> Open(const std::string& path, std::string& error);
  static std::unique_ptr<TLogFile> Open(const std::string& path, std::string& error, Options options);
  ~TLogFile();
  TLogFile(const TLogFile&) = delete;
  TLogFile& operator=(const TLogFile&) = delete;

  const std::string& Path() const { return path_; }
  // Queues each line (Windows-1252, as the memo holds it) as UTF-8 and a line break; all of a
  // delivery's lines or none. Never waits for the writer beyond the moment a swap takes.
  void Write(std::initializer_list<std::string_view> lines);
  // The same for `count` lines from `first`.
  void Write(const std::string_view* first, std::size_t count);
  void Write(const std::vector<std::string_view>& lines) { Write(lines.data(), lines.size()); }
  // Where messages go; nowhere while unset.
  std::function<void(const std::string& line)> OnMessage;
  // Hands the messages the writer has kept to OnMessage.
  void TakeMessages();

  // For tests: bytes queued and not yet written.
  std::size_t QueuedBytes() const;

 private:
  TLogFile(void* file, std::string path, Options options);
  void Run();
  // Writes `data` whole; the system's error when it could not (0: all of it written).
  unsigned long WriteAll(const char* data, std::size_t size, std::size_t* done);
  // Takes a cut line back off the end of the file (it ends at `fileEnd_` again).
  void RollBack();
  void Note(std::string message);  // kept for the GUI thread; takes mutex_

  void* const file_;  // HANDLE
  const std::string path_;
  const Options options_;
  std::uint64_t fileEnd_ = 0;  // the writer's: where the file's last whole line ends

  mutable std::mutex mutex_;
  std::condition_variable wake_;  // the writer: lines queued, or stop
  std::condition_variable idle_;  // the destructor: the writer caught up, made progress or ended
  std::string pending_;           // guarded by mutex_
  std::size_t droppedLines_ = 0;  // guarded: left out since the last message
  bool dropping_ = false;         // guarded: leave lines out until the writer catches up
  bool caughtUp_ = true;          // guarded: nothing queued or being written
  bool stop_ = false;             // guarded
  bool ended_ = false;            // guarded: the writer ended (stopped or failed)
  bool failed_ = false;           // guarded: a write error ended the log
  bool full_ = false;             // guarded: the disk was full; trying again each interval
  std::size_t fullLines_ = 0;     // guarded: lines left out while the disk was full
  std::uint64_t written_ = 0;     // guarded: bytes written, to see progress at the end
  std::vector<std::string> messages_;  // guarded
  void* writerThread_ = nullptr;  // HANDLE of the writer, for cancelling a write stuck at the end
  bool inWrite_ = false;          // guarded: the writer is in WriteFile

  std::string writing_;  // the writer's buffer
  std::thread thread_;
};

// Why a file the monitor writes (`what`: "the log file X") could not be opened or written with the
// system's error `error`, and what to do; `example` is a file name to suggest inside a folder given
// as the file.
std::string FileFailure(const std::string& what, const std::string& path, unsigned long error,
                        const std::string& example);
