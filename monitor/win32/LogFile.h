// The monitor's log on Windows (--log, and the context menu's "Log to file..."): every line the
// memo gets, appended to a file as UTF-8 with CR LF line ends. The file is opened for appending
// (made when missing) and shared for reading, so that it can be watched meanwhile. Only a file on a
// disk is taken.
//
// The lines are written by the line writer both monitors use (TLineWriter: a thread of its own, a
// bounded queue, the full-disk and error rules, the end's grace), here through Windows' file calls.
// At the end (destruction) the writer goes on while it makes progress, for 2 s at most; what is then
// still queued is given up, with a message. A write that still waits then (a file on a slow network
// share) is cancelled.
//
// Messages (one line each, without the program's name) go to OnMessage on the GUI thread: the
// writer keeps them until the next Write, StopLog or the end takes them.
#pragma once

#include "LineWriter.h"

#include <chrono>
#include <cstddef>
#include <functional>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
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
    using TLimit = std::function<unsigned long(std::size_t size, std::size_t& allowed)>;
    TLimit limit;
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
  void Write(std::initializer_list<std::string_view> lines) { Write(lines.begin(), lines.size()); }
  // The same for `count` lines from `first`.
  void Write(const std::string_view* first, std::size_t count);
  void Write(const std::vector<std::string_view>& lines) { Write(lines.data(), lines.size()); }
  // Where messages go; nowhere while unset.
  std::function<void(const std::string& line)> OnMessage;
  // Hands the messages the writer has kept to OnMessage.
  void TakeMessages();

  // For tests: bytes queued and not yet written.
  std::size_t QueuedBytes() const { return writer_->QueuedBytes(); }

  // The messages the writer keeps for the GUI thread.
  struct TKeptMessages {
    std::mutex mutex;
    std::vector<std::string> lines;  // guarded by mutex
  };

 private:
  TLogFile(void* file, std::string path, Options options);

  const std::string path_;
  TKeptMessages messages_;
  std::unique_ptr<TLineWriter> writer_;  // ended before messages_ goes
};

// Why a file the monitor writes (`what`: "the log file X") could not be opened or written with the
// system's error `error`, and what to do; `example` is a file name to suggest inside a folder given
// as the file.
std::string FileFailure(const std::string& what, const std::string& path, unsigned long error,
                        const std::string& example);
