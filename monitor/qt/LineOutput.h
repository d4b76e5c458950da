// TLineOutput: the Linux monitor's line outputs (standard output, --log, the terminal face's screen
// and standard error): a TLineWriter on a file descriptor (TDescriptorSink), whose failure is told
// on the GUI thread.
#pragma once

#include "DescriptorSink.h"
#include "LineWriter.h"

#include <QObject>

#include <cstddef>
#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

class TLineOutput {
 public:
  struct Options : TLineWriter::Options {
    // Where the writer reports lines left out, unwritten lines and write errors; -1: nowhere.
    int messageFd = 2;
    // Every write to the descriptor goes through this (::write when empty): tests make it fail.
    TDescriptorSink::TWrite write;
  };

  // Writes to `fd`, which it closes at the end when `ownsFd`. `onFailure` runs once, queued to the
  // thread of `context` (which outlives this output), when a write fails; `error` is the errno
  // (EPIPE: the reader went away). Errors other than EPIPE are also reported on the message fd.
  TLineOutput(int fd, bool ownsFd, Options options, QObject* context = nullptr,
              std::function<void(int error)> onFailure = {});

  // Queues each line of `lines` (single-byte Windows-1252 text, as the memo takes it) as UTF-8
  // followed by the line break; all of them or none (TLineWriter::Append).
  void Append(std::initializer_list<std::string_view> lines) { writer_.Append(lines); }
  void Append(const std::string_view* first, std::size_t count) { writer_.Append(first, count); }
  void Append(const std::vector<std::string_view>& lines) { writer_.Append(lines); }

  // Standard output, for the headless echo (no window shows what it leaves out): given up after a
  // short grace at exit.
  static std::unique_ptr<TLineOutput> StandardOutput(QObject* context, std::function<void(int error)> onFailure);
  // A log file opened for append (created with mode 0644 when absent); what is queued is written at
  // exit while the file takes it, for 2 s at most. Answers null and sets `error` to a one-line
  // reason, with what to do, when the file cannot be opened; a FIFO without a reader is refused at
  // once, never waited for.
  static std::unique_ptr<TLineOutput> OpenLog(const std::string& path, std::string& error, bool windowShown = true);

  // For tests: lines left out since the last report, and bytes queued now.
  std::size_t DroppedLines() const { return writer_.DroppedLines(); }
  std::size_t QueuedBytes() const { return writer_.QueuedBytes(); }

 private:
  TLineWriter writer_;
};
