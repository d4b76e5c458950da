// TLineWriter: the memo's lines written to an output (standard output, a log file, standard error)
// as UTF-8, one line each, by a thread of its own, so that a reader that stalls (a paused pager, a
// pipe nobody reads, a slow disk or network share) never blocks the GUI thread and with it the line.
// Both monitors write through it; what is particular to a system (its calls, waiting for room,
// interrupting a write, its error words, where messages go) is a TLineSink.
//
// The GUI thread only converts each line into a queue (a buffer that the writer swaps for its own
// empty one, so a steady stream allocates nothing). The queue is bounded: when a delivery's lines do
// not fit, they and everything after them are left out of this output until the writer has written
// everything queued; it then says how many lines were left out, and lines are taken again.
//
// The end never relies on the writer returning by itself (a terminal takes a write only once all of
// it fits, so a write can still wait for a reader that has stopped): once stopped, the writer is
// interrupted until it ends. At exit (destruction) it gets a grace time to write what is queued; a
// draining output (a log) keeps writing for as long as it makes progress, up to a limit in all (a
// reader that takes a little now and then must not hold the end up). What is then still queued is
// given up, with one message, which gets a short time of its own before it is given up too.
//
// A full disk does not end the output. A line cut short is taken back off the file at once (by a
// full disk, a write error or the end alike), rather than completed later, because room may never
// come back and the file must not end in part of a line (which would read as a shorter line). The
// lines that come while the disk is full are counted and left out, and the writer tries again each
// `retryInterval`: once a write succeeds, the file gets one line saying how many lines were left out
// there, and whole lines follow. Any other write error ends the output, with a message.
#pragma once

#include <atomic>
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

// One system's way of writing a line output. The writer calls everything but Stop and Interrupt on
// its own thread.
class TLineSink {
 public:
  enum class TOutcome { Done, Stopped, Failed, Full };
  struct TWritten {
    TOutcome outcome = TOutcome::Done;
    std::size_t done = 0;  // bytes written
    int error = 0;         // the system's error code, when Failed or Full
  };

  virtual ~TLineSink() = default;

  // Starts the writer's thread (a system may keep signals away from it).
  virtual std::thread Start(std::function<void()> run) { return std::thread(std::move(run)); }
  // On the writer's thread, before anything else.
  virtual void WriterStarted() {}
  // Writes a first part of `data` (at least a byte) to the output, waiting for room first, and
  // answers how much; or answers Stopped once `giveUp` is set (looked at before the write and
  // whenever a wait is interrupted), Full when the output's disk has no room, Failed on any other
  // error. `wakeOnStop`: a wait for room also ends at Stop().
  virtual TWritten WriteSome(std::string_view data, const std::atomic<bool>& giveUp, bool wakeOnStop) = 0;
  // Takes the last `size` bytes written back off the output's end, where it can (a file).
  virtual void TakeBack(std::size_t size) = 0;
  // One message line (`text`, without a line break) to wherever this system says them, under the
  // same rules as Write.
  virtual void Say(const std::string& text, const std::atomic<bool>& giveUp, bool wakeOnStop) = 0;
  // From another thread: ends the waits of writes made with `wakeOnStop`.
  virtual void Stop() {}
  // From another thread: interrupts whatever write the writer's thread waits in.
  virtual void Interrupt() = 0;
  // The system's words for `error`.
  virtual std::string ErrorWords(int error) const = 0;
  // Whether `error` says the output's reader went away (a pipe closed).
  virtual bool ReaderGone(int /*error*/) const { return false; }
};

class TLineWriter {
 public:
  struct Options {
    // How messages name this output: "standard output", "the log file /tmp/x".
    std::string name = "standard output";
    // Most bytes queued and not yet written.
    std::size_t bound = 64u << 20;
    // At exit: when false, what is queued gets at most `exitGrace` to be written; when true, the
    // writer goes on while it makes progress and stops once it has written nothing for `exitGrace`,
    // or once `exitLimit` has passed since the end began (zero: no limit).
    bool drainAtExit = false;
    std::chrono::milliseconds exitGrace{300};
    std::chrono::milliseconds exitLimit{0};
    // Whether a window shows the lines this output leaves out. Without one (a headless run) they
    // are gone, and the messages say so instead of pointing at the window.
    bool windowShown = true;
    // Lines are single-byte Windows-1252 text, written as UTF-8; false: written as they are.
    bool fromAnsi = true;
    // What follows each line: "\r\n" for a terminal in raw mode and for Windows' own files; empty
    // passes bytes through as they come (the terminal face's screen).
    std::string lineBreak = "\n";
    // While the disk is full, how often a write is tried again.
    std::chrono::milliseconds retryInterval{1000};
  };

  // Writes through `sink`. `onFailure` runs once, on the writer's thread, when a write fails with
  // `error` (the sink's code); a failure whose reader went away is said only when there is none.
  TLineWriter(std::unique_ptr<TLineSink> sink, Options options, std::function<void(int error)> onFailure = {});
  ~TLineWriter();
  TLineWriter(const TLineWriter&) = delete;
  TLineWriter& operator=(const TLineWriter&) = delete;

  // Queues each line of `lines` as UTF-8 followed by the line break. All of them or none: a
  // delivery's lines are never split. Never blocks on the writer beyond the moment it takes to swap
  // buffers.
  void Append(std::initializer_list<std::string_view> lines) { Append(lines.begin(), lines.size()); }
  // The same for `count` lines from `first` (none: nothing is queued).
  void Append(const std::string_view* first, std::size_t count);
  void Append(const std::vector<std::string_view>& lines) { Append(lines.data(), lines.size()); }

  // For tests: lines left out since the last report, and bytes queued now.
  std::size_t DroppedLines() const;
  std::size_t QueuedBytes() const;

 private:
  using TOutcome = TLineSink::TOutcome;

  void Run();
  // Writes `data` to the output; `done` in the answer is where its last whole line ends when a
  // line was cut short (that line is taken back off the output).
  TLineSink::TWritten WriteLines(std::string_view data);
  // One message line from the writer: while running it waits for room and gives up once stopped;
  // the last message (`last`) is given up only once abandoned.
  void Message(const std::string& text, bool last = false);
  std::string LostLinesWords() const;
  std::string FailureWords(int error) const;

  const std::unique_ptr<TLineSink> sink_;
  const Options options_;
  std::function<void(int)> onFailure_;

  mutable std::mutex mutex_;
  std::condition_variable wake_;        // the writer: lines queued, or stop
  std::condition_variable idle_;        // the destructor: the writer caught up, made progress or ended
  std::string pending_;                 // queued by Append, guarded by mutex_
  std::size_t droppedLines_ = 0;        // guarded by mutex_
  bool dropping_ = false;               // guarded by mutex_: leave lines out until the writer catches up
  bool caughtUp_ = true;                // guarded by mutex_: nothing queued or being written
  bool stop_ = false;                   // guarded by mutex_
  bool ended_ = false;                  // guarded by mutex_: the writer ended (stopped or failed)
  bool full_ = false;                   // guarded by mutex_: the disk was full; trying again each interval
  std::atomic<bool> stopping_{false};   // stop_, for the writer's checks between writes
  std::atomic<bool> lastWords_{false};  // the writer is writing its last message
  std::atomic<bool> abandon_{false};    // the last message took too long: give it up
  std::atomic<bool> failed_{false};
  std::atomic<std::size_t> inFlight_{0};  // swapped out and not yet written
  std::atomic<std::uint64_t> written_{0};

  std::string writing_;             // the writer's buffer
  std::size_t unwrittenLines_ = 0;  // lines given up at exit
  std::thread thread_;
};
